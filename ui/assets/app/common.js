// What the main window's views share: calls whose failure is reported,
// identifiers, names, times and the confirmation asked before anything
// destructive.
import { el } from '../dom.js';
import { invoke, invokeUnwatched, errorText, languageKey, longestWait } from '../bridge.js';
import { t, tx, lang } from './i18n.js';

let reporter = () => {};
export function setReporter(report) {
  reporter = report;
}
export function report(text) {
  reporter(text);
}

// Failures that belong to the link with the service (lost, refused,
// timed out, not started, its state not restored): they end once the
// service answers again, and their banners with them.
const LINK_STATE = /^(RAZ 服务|连接 RAZ 服务|无法启动 RAZ 服务|无法恢复 RAZ 状态|RAZ 事件连接)/;
export function linkFailure(text) {
  return LINK_STATE.test(String(text));
}

// ---- a service that does not answer ----
// A command that has waited WAIT_MS makes the window ask the service how
// it is; when that question is not answered within PROBE_MS either, the
// service is taken as not answering until it answers again.
export const WAIT_MS = 5000;
export const PROBE_MS = 3000;

const WAITING_TEXTS = {
  zh: {
    pill: '未响应',
    notice: 'RAZ 服务没有响应：请求已等待超过 5 秒。服务恢复后这条提示会自动消失。',
    reconnect: '重新连接服务',
    reconnecting: '正在重新连接…',
  },
  en: {
    pill: 'Not answering',
    notice: 'The RAZ service is not answering: a request has been waiting for more than 5 seconds. This notice goes away once the service answers again.',
    reconnect: 'Reconnect to the service',
    reconnecting: 'Reconnecting…',
  },
  'zh-TW': {
    pill: '未回應',
    notice: 'RAZ 服務沒有回應：請求已等待超過 5 秒。服務恢復後這則提示會自動消失。',
    reconnect: '重新連線服務',
    reconnecting: '正在重新連線…',
  },
  ja: {
    pill: '応答なし',
    notice: 'RAZ サービスが応答していません。リクエストが 5 秒以上待機しています。サービスが応答するとこの通知は自動的に消えます。',
    reconnect: 'サービスに再接続',
    reconnecting: '再接続しています…',
  },
  ko: {
    pill: '응답 없음',
    notice: 'RAZ 서비스가 응답하지 않습니다. 요청이 5초 넘게 기다리고 있습니다. 서비스가 다시 응답하면 이 알림은 자동으로 사라집니다.',
    reconnect: '서비스에 다시 연결',
    reconnecting: '다시 연결하는 중…',
  },
  es: {
    pill: 'Sin respuesta',
    notice: 'El servicio RAZ no responde: una solicitud lleva más de 5 segundos esperando. Este aviso desaparecerá cuando el servicio vuelva a responder.',
    reconnect: 'Volver a conectar con el servicio',
    reconnecting: 'Volviendo a conectar…',
  },
};

export function waitingTexts() {
  return WAITING_TEXTS[languageKey()] || WAITING_TEXTS.zh;
}

// Watches the commands in flight; calls `onChange(true)` when the service
// is found not answering and `onChange(false)` once it answers (or fails
// at once: a link that is gone is the service state's to show). Gives
// { stuck(), ask() }: ask() puts the question now, which also starts the
// service again when it is not running (every relayed command does).
export function watchServiceAnswers(onChange, { waitMs = WAIT_MS, probeMs = PROBE_MS, everyMs = 1000 } = {}) {
  let stuck = false;
  let asking = null;
  const set = (next) => {
    if (next === stuck) return;
    stuck = next;
    onChange(stuck);
  };
  let answeredAt = 0;
  const ask = () => {
    if (asking) return asking;
    const late = setTimeout(() => set(true), probeMs);
    asking = invokeUnwatched('get_service_info').then(() => {}, () => {}).then(() => {
      clearTimeout(late);
      asking = null;
      answeredAt = Date.now();
      set(false);
    });
    return asking;
  };
  setInterval(() => {
    // A long command of a service that answers (an answer being written)
    // is asked about once per wait, not every time.
    if (!asking && longestWait() >= waitMs && Date.now() - answeredAt >= waitMs) ask();
  }, everyMs);
  return { stuck: () => stuck, ask };
}

// Invokes `command`; a failure is reported and gives undefined.
export async function call(command, args = {}) {
  try {
    return await invoke(command, args);
  } catch (error) {
    reporter(errorText(error));
    return undefined;
  }
}

// Invokes `command`; gives {ok, value} or {ok: false, error} unreported.
export async function attempt(command, args = {}) {
  try {
    return { ok: true, value: await invoke(command, args) };
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
}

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
    return new Date(ms).toLocaleString(lang() === 'en' ? 'en-US' : 'zh-CN');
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
