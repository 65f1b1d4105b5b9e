// Checks of the addresses and required fields that the user types before
// they are saved or sent: a message beside the field, in the interface's
// language, from the first wrong character on; a form whose check fails
// saves nothing and says which field to mend.
import { el } from './dom.js';
import { languageKey } from './bridge.js';
import { textTable } from './text-tables.js';

const PROXY_SCHEMES = ['http:', 'https:', 'socks5:', 'socks5h:'];
// The example the service's own message for a malformed address gives.
const PROXY_EXAMPLE = 'http://proxy.example.com:8080';

const TEXTS = {
  zh: {
    required: '请填写此项',
    proxyAddress: `代理地址须为 http://、https:// 或 socks5:// 地址，例如 ${PROXY_EXAMPLE}`,
    proxyCredentials: '代理地址不能包含用户名或密码',
    webAddress: '地址格式不正确，请填写以 http:// 或 https:// 开头的完整地址',
    fix: '请先改正标出的内容，尚未保存',
  },
  en: {
    required: 'Please fill in this field',
    proxyAddress: `The proxy address must be an http://, https:// or socks5:// address, for example ${PROXY_EXAMPLE}`,
    proxyCredentials: 'The proxy address cannot hold a user name or password',
    webAddress: 'The address is not valid; enter a full address starting with http:// or https://',
    fix: 'Please correct the marked fields first; nothing was saved',
  },
  'zh-TW': {
    required: '請填寫此欄位',
    proxyAddress: `代理位址須為 http://、https:// 或 socks5:// 位址，例如 ${PROXY_EXAMPLE}`,
    proxyCredentials: '代理位址不能包含使用者名稱或密碼',
    webAddress: '位址格式不正確，請填寫以 http:// 或 https:// 開頭的完整位址',
    fix: '請先修正標示的內容，尚未儲存',
  },
  ja: {
    required: 'この項目を入力してください',
    proxyAddress: `プロキシのアドレスは http://、https://、socks5:// のいずれかで始めてください。例：${PROXY_EXAMPLE}`,
    proxyCredentials: 'プロキシのアドレスにユーザー名やパスワードを含めることはできません',
    webAddress: 'アドレスが正しくありません。http:// または https:// で始まる完全なアドレスを入力してください',
    fix: '印の付いた項目を先に修正してください。まだ保存されていません',
  },
  ko: {
    required: '이 항목을 입력하세요',
    proxyAddress: `프록시 주소는 http://, https:// 또는 socks5:// 주소여야 합니다. 예: ${PROXY_EXAMPLE}`,
    proxyCredentials: '프록시 주소에는 사용자 이름이나 비밀번호를 넣을 수 없습니다',
    webAddress: '주소 형식이 올바르지 않습니다. http:// 또는 https://로 시작하는 전체 주소를 입력하세요',
    fix: '표시된 항목을 먼저 고치세요. 아직 저장되지 않았습니다',
  },
  es: {
    required: 'Rellene este campo',
    proxyAddress: `La dirección del proxy debe ser http://, https:// o socks5://, por ejemplo ${PROXY_EXAMPLE}`,
    proxyCredentials: 'La dirección del proxy no puede contener usuario ni contraseña',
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

// A proxy address read as the service reads it when it resolves a custom
// proxy: without "://" it is taken as http, and the rest is a URL whose
// port may be left to the scheme's default. Refused is only what the
// service refuses: an address that does not parse, a scheme other than
// http, https, socks5 or socks5h, no host, a path other than "/", a query
// (an empty one too) or a fragment; and then a user name or password in
// the address (they belong in their own fields). Gives the problem, or
// null.
export function proxyProblem(text) {
  const value = String(text).trim();
  if (!value) return { key: 'required' };
  let url;
  try {
    url = new URL(value.includes('://') ? value : `http://${value}`);
  } catch {
    return { key: 'proxyAddress' };
  }
  const path = url.pathname;
  // `search` and `hash` are empty for a lone "?" or "#" too; the
  // serialized address still holds them (elsewhere they are encoded).
  if (!PROXY_SCHEMES.includes(url.protocol) || !url.hostname || (path !== '' && path !== '/') ||
      /[?#]/.test(url.href)) {
    return { key: 'proxyAddress' };
  }
  if (url.username || url.password) return { key: 'proxyCredentials' };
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
