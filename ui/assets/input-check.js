// Checks of the addresses and required fields that the user types before
// they are saved or sent: a message beside the field, in the interface's
// language, from the first wrong character on; a form whose check fails
// saves nothing and says which field to mend.
import { el } from './dom.js';
import { languageKey } from './bridge.js';
import { textTable } from './text-tables.js';

const PROXY_SCHEMES = ['http', 'https', 'socks5', 'socks5h'];

const TEXTS = {
  zh: {
    required: '请填写此项',
    proxyAddress: '代理地址格式不正确，应为“协议://主机:端口”，例如 http://127.0.0.1:7890',
    proxyScheme: (scheme) => `不支持的代理协议：${scheme}（可用 http、https、socks5、socks5h）`,
    webAddress: '地址格式不正确，请填写以 http:// 或 https:// 开头的完整地址',
    fix: '请先改正标出的内容，尚未保存',
  },
  en: {
    required: 'Please fill in this field',
    proxyAddress: 'The proxy address is not valid; use "scheme://host:port", for example http://127.0.0.1:7890',
    proxyScheme: (scheme) => `Unsupported proxy scheme: ${scheme} (use http, https, socks5 or socks5h)`,
    webAddress: 'The address is not valid; enter a full address starting with http:// or https://',
    fix: 'Please correct the marked fields first; nothing was saved',
  },
  'zh-TW': {
    required: '請填寫此欄位',
    proxyAddress: '代理伺服器位址格式不正確，應為「協定://主機:連接埠」，例如 http://127.0.0.1:7890',
    proxyScheme: (scheme) => `不支援的代理協定：${scheme}（可用 http、https、socks5、socks5h）`,
    webAddress: '位址格式不正確，請填寫以 http:// 或 https:// 開頭的完整位址',
    fix: '請先修正標示的內容，尚未儲存',
  },
  ja: {
    required: 'この項目を入力してください',
    proxyAddress: 'プロキシのアドレスが正しくありません。「プロトコル://ホスト:ポート」の形式で入力してください（例：http://127.0.0.1:7890）',
    proxyScheme: (scheme) => `対応していないプロキシのプロトコルです：${scheme}（http、https、socks5、socks5h が使えます）`,
    webAddress: 'アドレスが正しくありません。http:// または https:// で始まる完全なアドレスを入力してください',
    fix: '印の付いた項目を先に修正してください。まだ保存されていません',
  },
  ko: {
    required: '이 항목을 입력하세요',
    proxyAddress: '프록시 주소 형식이 올바르지 않습니다. "프로토콜://호스트:포트" 형식으로 입력하세요(예: http://127.0.0.1:7890)',
    proxyScheme: (scheme) => `지원하지 않는 프록시 프로토콜입니다: ${scheme} (http, https, socks5, socks5h 사용 가능)`,
    webAddress: '주소 형식이 올바르지 않습니다. http:// 또는 https://로 시작하는 전체 주소를 입력하세요',
    fix: '표시된 항목을 먼저 고치세요. 아직 저장되지 않았습니다',
  },
  es: {
    required: 'Rellene este campo',
    proxyAddress: 'La dirección del proxy no es válida; use «protocolo://host:puerto», por ejemplo http://127.0.0.1:7890',
    proxyScheme: (scheme) => `Protocolo de proxy no admitido: ${scheme} (use http, https, socks5 o socks5h)`,
    webAddress: 'La dirección no es válida; escriba una dirección completa que empiece por http:// o https://',
    fix: 'Corrija primero los campos marcados; no se ha guardado nada',
  },
};
textTable(TEXTS, 'field checks');

// The words of the language `code` (the document's language when none).
export function checkTexts(code) {
  return TEXTS[languageKey(code)] || TEXTS.zh;
}

const required = (text) => (String(text).trim() ? null : { key: 'required' });

const validHost = (host) => /^\[[0-9A-Fa-f:.]+\]$/.test(host) || /^[A-Za-z0-9._\u0080-\uffff-]+$/.test(host);

// A proxy address as the user is asked to write one:
// "scheme://[user[:password]@]host:port[/]", the scheme http, https, socks5
// or socks5h, the port 1 to 65535. The service would read an address
// without a scheme as http and one without a port with the scheme's usual
// port (none for SOCKS), a guess the user did not make: both are refused
// here. Gives the problem, or null.
export function proxyProblem(text) {
  const value = String(text).trim();
  if (!value) return { key: 'required' };
  let rest = value;
  const cut = rest.indexOf('://');
  if (cut < 0) return { key: 'proxyAddress' };
  const scheme = rest.slice(0, cut).toLowerCase();
  rest = rest.slice(cut + 3);
  if (!PROXY_SCHEMES.includes(scheme)) return { key: 'proxyScheme', arg: scheme };
  const at = rest.lastIndexOf('@');
  if (at >= 0) rest = rest.slice(at + 1);
  const slash = rest.indexOf('/');
  if (slash >= 0) {
    if (/[^/]/.test(rest.slice(slash))) return { key: 'proxyAddress' };
    rest = rest.slice(0, slash);
  }
  let host = rest;
  let port = null;
  const colon = rest.lastIndexOf(':');
  if (colon >= 0 && rest.indexOf(']', colon) < 0) {
    host = rest.slice(0, colon);
    port = rest.slice(colon + 1);
  }
  if (!validHost(host)) return { key: 'proxyAddress' };
  if (port === null || !(/^\d{1,5}$/.test(port) && Number(port) >= 1 && Number(port) <= 65535)) {
    return { key: 'proxyAddress' };
  }
  return null;
}

// A web address: http or https, a host, no spaces. Gives the problem, or
// null.
export function webProblem(text) {
  const value = String(text).trim();
  if (!value) return { key: 'required' };
  if (/\s/.test(value)) return { key: 'webAddress' };
  let url;
  try {
    url = new URL(value);
  } catch {
    return { key: 'webAddress' };
  }
  if ((url.protocol !== 'http:' && url.protocol !== 'https:') || !url.hostname) return { key: 'webAddress' };
  return null;
}

// A field that must not be left empty.
export const requiredProblem = required;

// Watches `input` with `problemOf(value)`; `box` holds the input and its
// message, to be put where the input would stand. While `applies()` is
// false (a proxy address in another mode) the field has no problem. The
// message shows as the text is typed, except that an empty field is only
// called out once the user tried to save or send: `check()` does that and
// gives whether the field is right.
export function checkedField(input, problemOf, { applies = () => true, lang } = {}) {
  const note = el('p', { class: 'field-error', id: `${input.id}-error`, role: 'alert', hidden: true });
  const box = el('div', { class: 'checked-field' }, input, note);
  let problem = null;
  let tried = false;

  function draw() {
    if (!problem) {
      note.hidden = true;
      note.textContent = '';
      input.removeAttribute('aria-invalid');
      input.removeAttribute('aria-describedby');
      input.classList.remove('invalid');
      return;
    }
    const words = checkTexts(lang ? lang() : undefined);
    const said = words[problem.key];
    note.textContent = typeof said === 'function' ? said(problem.arg) : said;
    note.hidden = false;
    input.setAttribute('aria-invalid', 'true');
    input.setAttribute('aria-describedby', note.id);
    input.classList.add('invalid');
  }

  function evaluate() {
    const found = applies() ? problemOf(input.value) : null;
    problem = found && found.key === 'required' && !tried ? null : found;
    draw();
    return !found;
  }

  input.addEventListener('input', evaluate);
  return {
    box,
    note,
    check() {
      tried = true;
      const right = evaluate();
      if (!right) input.focus();
      return right;
    },
    // Forgets an earlier attempt (after a successful save or add).
    reset() {
      tried = false;
      problem = null;
      draw();
    },
    // Shows the message again in the language of the moment.
    relabel: draw,
    refresh: evaluate,
  };
}

// Checks every field of a form, all of them (each shows its message);
// gives whether all are right.
export function checkAll(fields) {
  let right = true;
  for (const field of [...fields].reverse()) right = field.check() && right;
  return right;
}
