// What the views of areas.js share: a text field and the file dialog.
import { el } from './dom.js';
import { callShown } from './commands.js';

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
