// What the library views share: a card with a title, and a call to the
// application whose failure is shown to the user instead of thrown.
import { el } from '../dom.js';
import { invoke, errorText } from '../bridge.js';

export function card(id, title, ...children) {
  return el('section', { class: 'card', id, 'aria-labelledby': `${id}-title` },
    el('h2', { id: `${id}-title`, text: title }),
    ...children);
}

// Invokes `command`; on failure reports the message through `report` and
// gives undefined.
export async function call(report, command, args = {}) {
  try {
    return await invoke(command, args);
  } catch (error) {
    report(errorText(error));
    return undefined;
  }
}

// A fresh identifier for a query or a search.
export function newId(prefix) {
  if (globalThis.crypto && crypto.randomUUID) return `${prefix}-${crypto.randomUUID()}`;
  return `${prefix}-${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

export function fileName(path) {
  const parts = String(path).split('/').filter(Boolean);
  return parts.length ? parts[parts.length - 1] : String(path);
}

export function formatTime(ms) {
  if (typeof ms !== 'number') return '';
  try {
    return new Date(ms).toLocaleString('zh-CN');
  } catch {
    return '';
  }
}
