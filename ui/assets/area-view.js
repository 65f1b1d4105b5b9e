// What the views of areas.js share: texts that follow the language, a
// command whose failure is shown where the view asks, and the file dialog.
import { el } from './dom.js';
import { textOf, textTable } from './text-tables.js';
import { callShown } from './commands.js';

// The texts of `table` ({ zh: {...}, en: {...}, 'zh-TW': {...}, ja, ko,
// es }) in the current language. `t` always reads the language of the
// moment (a key the language lacks reads the Chinese text, and is recorded
// for the check); label() and hint() make nodes whose text or placeholder
// is set again when the language changes, and follow(after) starts doing
// so, calling after() for what the view draws itself; it gives the
// function that stops it.
export function viewTexts(ctx, table) {
  textTable(table, ctx.area && `area ${ctx.area}`);
  let language = ctx.lang();
  const t = new Proxy({}, { get: (_, key) => (typeof key === 'string' ? textOf(table, language, key) : undefined) });
  const labelled = [];  // [node, key, attribute or undefined]
  const apply = (node, key, attribute) => {
    const value = textOf(table, language, key);
    if (attribute) node.setAttribute(attribute, value);
    else node.textContent = value;
  };
  const text = (node, key, attribute) => {
    labelled.push([node, key, attribute]);
    apply(node, key, attribute);
    return node;
  };
  return {
    t,
    text,
    label: (tag, key, props = {}) => text(el(tag, props), key),
    hint: (input, key) => text(input, key, 'placeholder'),
    follow(after = () => {}) {
      return ctx.onLanguage((lang) => {
        language = lang;
        for (const [node, key, attribute] of labelled) apply(node, key, attribute);
        after();
      });
    },
  };
}

// A text field for a name, a path or a code: no completion, no spelling.
export function textInput(props = {}) {
  return el('input', { type: 'text', autocomplete: 'off', spellcheck: 'false', ...props });
}

export const ONE_FOLDER = { directory: true, multiple: false };
export const ONE_NOTE = { directory: false, multiple: false, filters: [{ name: 'Markdown', extensions: ['md'] }] };

// The path the user chose in the file dialog opened with `options`, or null
// when the dialog was cancelled or failed (see callShown()).
export async function choosePath(ctx, options, status) {
  const picked = await callShown(ctx, 'plugin:dialog|open', { options }, status);
  return picked.ok && typeof picked.value === 'string' ? picked.value : null;
}
