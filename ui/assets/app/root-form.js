// Adding a library root, as the side panel and management both offer it:
// a typed path, or the folder chosen in the system's folder chooser, which
// is added at once. Each view lays the parts out its own way and says how
// a path is added (with index options or without).
import { el } from '../dom.js';
import { t, tx } from './texts.js';
import { button, fileName } from './common.js';
import { attempt } from '../commands.js';
import { describeError } from '../bridge.js';

// How long "folder added" stays: long enough to be read after the tree
// below it has been drawn again.
const ADDED_SHOWN_MS = 8000;

// ids: { path, choose, add, message } element ids; add(path) adds the root
// and gives {ok, error}; added(path) follows a root that was added.
export function rootForm({ ids, add, added = () => {}, messageClass = 'muted small' }) {
  const input = tx(el('input', { type: 'text', id: ids.path, autocomplete: 'off', spellcheck: 'false' }),
    'rootPathPlaceholder', 'placeholder');
  tx(input, 'rootPathPlaceholder', 'aria-label');
  const message = el('p', { class: messageClass, id: ids.message, 'aria-live': 'polite' });
  const submit = tx(el('button', { type: 'submit', id: ids.add }), 'addRoot');
  const choose = button('rootChoose', () => chooseRoot(), { type: 'button', class: 'quiet', id: ids.choose });
  let busy = false;
  let fading = null;

  // `lasting`: a report of what was done, which goes after a while (unless
  // something else was said meanwhile); a refusal stays until the next try.
  function say(text, error = false, lasting = 0) {
    clearTimeout(fading);
    message.textContent = text;
    message.classList.toggle('error-text', error);
    if (lasting) fading = setTimeout(() => { if (message.textContent === text) message.textContent = ''; }, lasting);
  }

  async function chooseRoot() {
    const picked = await attempt('plugin:dialog|open', { options: { directory: true, multiple: false } });
    if (!picked.ok) {
      say(describeError(picked.error), true);
      return;
    }
    if (typeof picked.value !== 'string' || !picked.value) return;  // the chooser was closed
    input.value = picked.value;
    await addRoot();
  }

  async function addRoot() {
    const path = input.value.trim();
    if (!path) {
      say(t('rootPathEmpty'), true);
      input.focus();
      return;
    }
    if (busy) return;
    setBusy(true);
    let result;
    say(t('adding'));
    try {
      result = await add(path);
    } finally {
      setBusy(false);
    }
    if (!result.ok) {
      say(describeError(result.error), true);
      return;
    }
    input.value = '';
    say(t('rootAdded', fileName(path)), false, ADDED_SHOWN_MS);
    // The root is added: the lists that follow it are refreshed while the
    // next folder can already be added.
    await added(path);
  }

  // While a root is being added the button says so by being disabled: a
  // second click then is not taken and silently dropped.
  function setBusy(value) {
    busy = value;
    submit.disabled = value;
    choose.disabled = value;
  }

  return { input, choose, submit, message, say, addRoot, chooseRoot };
}
