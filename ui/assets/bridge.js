// The page's side of the command channel: commands of the application and
// events from it. Outside the application (an ordinary browser) there is no
// channel; calls then fail with a readable message.

import { languageOf, textTable } from './text-tables.js';
import { addLanguageLoader } from './i18n.js';

// The system's own texts in the interface languages (system-texts.js) are
// needed only by a window that speaks another language than the system's
// Chinese: loaded before it first does.
let systemTexts = null;
addLanguageLoader((key) => {
  if (key === 'zh' || systemTexts) return null;
  return import('./system-texts.js').then((module) => { systemTexts = module; });
});
const systemText = (text, key) => (systemTexts ? systemTexts.systemText(text, key) : null);

const channel = window.__RAZ__;

export const windowLabel = channel ? channel.window : null;

export function available() {
  return Boolean(channel);
}

// Commands that wait for the user (a file dialog) rather than for the
// service: how long they take says nothing about it.
const WAITS_FOR_THE_USER = /^(plugin:dialog\||choose_|quit_application$)/;

// When each command still waiting for its answer was sent.
const waiting = new Map();
let calls = 0;
// Those who look at the waiting commands (watchServiceAnswers): woken when
// a command starts to wait, so that an idle window keeps no timer going.
const lookers = new Set();

export function invoke(command, args = {}) {
  if (!channel) return Promise.reject('此页面不在 RAZ Zodu 应用中运行');
  if (WAITS_FOR_THE_USER.test(command)) return channel.invoke(command, args);
  const call = ++calls;
  waiting.set(call, Date.now());
  for (const wake of lookers) wake();
  return channel.invoke(command, args).finally(() => waiting.delete(call));
}

// The same, not counted among the waiting commands (a question about the
// service's own state).
export function invokeUnwatched(command, args = {}) {
  if (!channel) return Promise.reject('此页面不在 RAZ Zodu 应用中运行');
  return channel.invoke(command, args);
}

// How long the oldest command still waiting has waited, in ms (0: none).
export function longestWait(now = Date.now()) {
  let oldest = now;
  for (const since of waiting.values()) oldest = Math.min(oldest, since);
  return now - oldest;
}

export function listen(event, handler) {
  if (!channel) return () => {};
  return channel.listen(event, (message) => handler(message.payload));
}

// A rejection as one line of text for the user.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

// The table key of an interface language code ("zh-CN", "en-US", "zh-TW",
// "ja", …): one of the six the interface speaks, Simplified Chinese when
// the code names none of them.
export function languageKey(code = document.documentElement.lang) {
  return languageOf(String(code || '')).key;
}

// The sentence said in place of a system's own text, and the label of
// that text shown beside it.
const SYSTEM_WORDS = {
  zh: { failure: '操作未能完成，系统报告了一个错误。', detail: '系统信息：' },
  en: { failure: 'The action could not be completed; the system reported an error.', detail: 'System message: ' },
  'zh-TW': { failure: '操作未能完成，系統回報了一個錯誤。', detail: '系統訊息：' },
  ja: { failure: '操作を完了できませんでした。システムがエラーを報告しました。', detail: 'システムメッセージ：' },
  ko: { failure: '작업을 완료하지 못했습니다. 시스템에서 오류를 보고했습니다.', detail: '시스템 메시지: ' },
  es: { failure: 'No se pudo completar la acción; el sistema informó de un error.', detail: 'Mensaje del sistema: ' },
};

const HAN = /[\u3400-\u9fff]/;
const KANA = /[\u3040-\u30ff]/;
const HANGUL = /[\uac00-\ud7af]/;

// Whether `text` is already written for a reader of `key`: the messages of
// this application are Chinese sentences (a library's text inside one is
// their detail); a text with no Chinese at all is a system's own (an
// operating-system or network library's English). A Korean or Japanese
// reader gets a Chinese text wrapped as well; an English or Spanish one
// too.
function speaks(text, key) {
  if (key === 'zh' || key === 'zh-TW') return HAN.test(text);
  if (key === 'ja') return KANA.test(text);
  if (key === 'ko') return HANGUL.test(text);
  return false;
}

// A failure as the user reads it: { main, detail } where `main` is the
// text itself when it is already in the interface's words, and otherwise
// the interface's own sentence, with the text in `detail` ("System
// message: …"). `text` is the failure's one line as it came.
export function errorParts(error, code) {
  const text = errorText(error);
  const key = languageKey(code);
  // A text said in these words already (handed on by a view) stays as it is.
  const said = Object.values(SYSTEM_WORDS).some((w) => text.startsWith(w.failure));
  if (!text || said) return { text, main: text, detail: null };
  // One of the system's own texts: its sentence in the interface's
  // language, the text as it came kept as the detail.
  const known = key === 'zh' ? null : systemText(text, key);
  if (known !== null) return { text, main: known, detail: known === text ? null : `${SYSTEM_WORDS[key].detail}${text}` };
  if (speaks(text, key)) return { text, main: text, detail: null };
  const words = SYSTEM_WORDS[key];
  return { text, main: words.failure, detail: `${words.detail}${text}` };
}

// A text the system answered with (not a failure: "代理设置有效：…"): a
// known one in the interface's language, any other as it came.
export function answerText(text, code) {
  const key = languageKey(code);
  if (typeof text !== 'string' || key === 'zh') return text;
  return systemText(text, key) ?? text;
}

// The same as one line, for a status line under a form.
export function describeError(error, code) {
  const parts = errorParts(error, code);
  return parts.detail ? `${parts.main} ${parts.detail}` : parts.main;
}

// ---- a service that does not answer ----
// A command still waiting after WAIT_MS - PROBE_MS makes the window ask the
// service how it is; when that question is not answered within PROBE_MS,
// the command has waited WAIT_MS and the service is taken as not answering
// until it answers again. A service that answers the question is busy with
// the command, not gone, and is asked again a moment later.
export const WAIT_MS = 5000;
export const PROBE_MS = 3000;
const ASK_AGAIN_MS = 1000;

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

textTable(SYSTEM_WORDS, 'system errors');
textTable(WAITING_TEXTS, 'service not answering');

export function waitingTexts() {
  return WAITING_TEXTS[languageKey()] || WAITING_TEXTS.zh;
}

// Watches the commands in flight; calls `onChange(true)` when the service
// is found not answering and `onChange(false)` once it answers (or fails
// at once: a link that is gone is the service state's to show). Gives
// { stuck(), ask() }: ask() puts the question now, which also starts the
// service again when it is not running (every relayed command does).
export function watchServiceAnswers(onChange, { waitMs = WAIT_MS, probeMs = PROBE_MS, everyMs = 250 } = {}) {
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
  // Looks only while a command waits (or the question is out): a window at
  // rest wakes nobody.
  let looking = null;
  const look = () => {
    if (!waiting.size && !asking) {
      clearInterval(looking);
      looking = null;
      return;
    }
    // A long command of a service that answers (an answer being written)
    // is asked about once a second, not at every look.
    if (!asking && longestWait() >= waitMs - probeMs && Date.now() - answeredAt >= ASK_AGAIN_MS) ask();
  };
  lookers.add(() => {
    if (!looking) looking = setInterval(look, everyMs);
  });
  if (waiting.size) looking = setInterval(look, everyMs);
  return { stuck: () => stuck, ask };
}
