// Calling a command of the table from a view: the one place that turns a
// failure into the interface's words (bridge.js) and shows or reports it.
import { invoke, errorText, describeError } from './bridge.js';

let reporter = () => {};

// Where failures nobody shows in place go (the main window's banners).
export function setReporter(report) {
  reporter = report;
}

export function report(text) {
  reporter(text);
}

// Invokes `command`: { ok: true, value } or { ok: false, error } with the
// failure's text as it came, shown nowhere.
export async function attempt(command, args = {}, send = invoke) {
  try {
    return { ok: true, value: await send(command, args) };
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
}

// Invokes `command`: its value, or undefined after the failure was
// reported (the banner says it in the interface's words).
export async function call(command, args = {}, send = invoke) {
  const result = await attempt(command, args, send);
  if (result.ok) return result.value;
  reporter(result.error);
  return undefined;
}

// Invokes `command` for a view of areas.js: { ok: true, value } or
// { ok: false }, the failure in the interface's words put in `status`, or
// reported through the view's ctx when there is none.
export async function callShown(ctx, command, args, status) {
  const result = await attempt(command, args, ctx.invoke);
  if (result.ok) return result;
  const text = describeError(result.error);
  if (status) status.textContent = text;
  else ctx.report(text);
  return { ok: false };
}

// The message of a failed command in the interface's words: a known text
// of the system said in its language (the text kept beside it), a text
// already in that language as it is.
// A text with no Chinese in it is a view's own, already written in the
// interface's language (the note-import frame's messages): it stays as it
// is rather than being taken for a foreign system's text.
export function failure(ctx, error) {
  if (typeof error === 'string' && !/[\u3400-\u9fff]/.test(error)) return error;
  return ctx.errorText(error);
}
