// What the main window's views share: the link failures,
// identifiers, names, times and the confirmation asked before anything
// destructive.
import { el } from '../dom.js';
import { t, tx } from './texts.js';
import { currentFormat } from '../i18n.js';

// Failures that belong to the link with the service (lost, refused,
// timed out, not started, its state not restored): they end once the
// service answers again, and their banners with them.
const LINK_STATE = /^(RAZ 服务|连接 RAZ 服务|无法启动 RAZ 服务|无法恢复 RAZ 状态|RAZ 事件连接)/;
export function linkFailure(text) {
  return LINK_STATE.test(String(text));
}

// The notice of a service that does not answer (see bridge.js).
export { watchServiceAnswers, waitingTexts, WAIT_MS, PROBE_MS } from '../bridge.js';

export function newId(prefix) {
  if (globalThis.crypto && crypto.randomUUID) return `${prefix}-${crypto.randomUUID()}`;
  return `${prefix}-${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

export function fileName(path) {
  const parts = String(path).split('/').filter(Boolean);
  return parts.length ? parts[parts.length - 1] : String(path);
}

export function parentOf(path) {
  const cut = String(path).replace(/\/+$/, '').lastIndexOf('/');
  return cut > 0 ? path.slice(0, cut) : '/';
}

export function extensionOf(path) {
  const name = fileName(path);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

export function formatTime(ms) {
  if (typeof ms !== 'number' || !ms) return '';
  try {
    return new Date(ms).toLocaleString(currentFormat());
  } catch {
    return '';
  }
}

// A button whose label follows the language.
export function button(key, onclick, props = {}) {
  return tx(el('button', { type: 'button', ...props, onclick }), key);
}

// A name cut with an ellipsis, shown whole on hover.
export function cutName(text, props = {}) {
  return el('span', { class: `cut ${props.class || ''}`.trim(), title: text, text });
}

// Asks before a destructive action: resolves true only on "OK".
export function confirmAction(message) {
  return new Promise((resolve) => {
    const previous = document.activeElement;
    const ok = el('button', { type: 'button', class: 'danger', id: 'confirm-ok', text: t('confirm') });
    const no = el('button', { type: 'button', class: 'quiet', id: 'confirm-cancel', text: t('cancel') });
    const dialog = el('div', { class: 'modal', role: 'alertdialog', 'aria-modal': 'true', id: 'confirm-dialog',
      'aria-labelledby': 'confirm-title', 'aria-describedby': 'confirm-text' },
    el('div', { class: 'modal-box' },
      el('h2', { id: 'confirm-title', text: t('confirmTitle') }),
      el('p', { id: 'confirm-text', text: message }),
      el('div', { class: 'modal-actions' }, no, ok)));
    function finish(answer) {
      dialog.remove();
      document.removeEventListener('keydown', onKey, true);
      if (previous && previous.focus) previous.focus();
      resolve(answer);
    }
    function onKey(event) {
      if (event.key === 'Escape') {
        event.preventDefault();
        finish(false);
      }
    }
    ok.addEventListener('click', () => finish(true));
    no.addEventListener('click', () => finish(false));
    document.addEventListener('keydown', onKey, true);
    document.body.append(dialog);
    no.focus();
  });
}

// Keeps the last value of an asynchronous producer: calls that a later
// one overtook resolve to `undefined`.
export function latest() {
  let ticket = 0;
  return async (promise) => {
    const mine = ++ticket;
    const value = await promise;
    return mine === ticket ? value : undefined;
  };
}
