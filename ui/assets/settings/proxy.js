// The proxy of the application's own requests (update checks and
// downloads, sharing). It is the same proxy record the service uses for
// model requests, kept in the whole configuration: this view reads it with
// get_settings, saves it with save_settings and tests it. The password is
// never shown; an empty password field keeps the saved one.
import { el } from '../dom.js';
import { proxyForm, saveSettingsPart } from './settings-record.js';
import { checkedField, checkTexts, proxyProblem } from '../input-check.js';
import { answerText } from '../bridge.js';

const TEXTS = {
  zh: {
    heading: '应用网络代理',
    explain: '更新检查、更新下载和分享都通过这里的代理连接；本机地址始终直接连接。',
    mode: '代理方式',
    system: '系统代理（桌面设置与环境变量）',
    custom: '自定义代理',
    none: '不使用代理',
    url: '代理地址',
    username: '用户名',
    password: '密码',
    passwordKept: '已保存密码；留空则保留',
    bypass: '不走代理的地址',
    save: '保存代理设置',
    saved: '代理设置已保存',
    test: '测试代理',
    testing: '正在测试…',
  },
  en: {
    heading: 'Application proxy',
    explain: 'Update checks, update downloads and sharing connect through this proxy; local addresses always go direct.',
    mode: 'Proxy',
    system: 'System proxy (desktop settings and environment)',
    custom: 'Custom proxy',
    none: 'No proxy',
    url: 'Proxy address',
    username: 'User name',
    password: 'Password',
    passwordKept: 'A password is saved; leave empty to keep it',
    bypass: 'Addresses without proxy',
    save: 'Save proxy settings',
    saved: 'Proxy settings saved',
    test: 'Test proxy',
    testing: 'Testing…',
  },
  'zh-TW': {
    heading: '應用程式網路代理',
    explain: '更新檢查、更新下載和分享都透過這裡的代理伺服器連線；本機位址一律直接連線。',
    mode: '代理方式',
    system: '系統代理（桌面設定與環境變數）',
    custom: '自訂代理',
    none: '不使用代理',
    url: '代理位址',
    username: '使用者名稱',
    password: '密碼',
    passwordKept: '已儲存密碼；留空則保留',
    bypass: '不經代理的位址',
    save: '儲存代理設定',
    saved: '代理設定已儲存',
    test: '測試代理',
    testing: '正在測試…',
  },
  ja: {
    heading: 'アプリケーションのプロキシ',
    explain: '更新の確認、更新のダウンロード、共有はこのプロキシを経由して接続します。ローカルのアドレスには常に直接接続します。',
    mode: 'プロキシ',
    system: 'システムのプロキシ（デスクトップの設定と環境変数）',
    custom: 'カスタムプロキシ',
    none: 'プロキシを使用しない',
    url: 'プロキシのアドレス',
    username: 'ユーザー名',
    password: 'パスワード',
    passwordKept: 'パスワードは保存済みです。空欄のままにするとそのまま使います',
    bypass: 'プロキシを使わないアドレス',
    save: 'プロキシの設定を保存',
    saved: 'プロキシの設定を保存しました',
    test: 'プロキシをテスト',
    testing: 'テスト中…',
  },
  ko: {
    heading: '애플리케이션 프록시',
    explain: '업데이트 확인, 업데이트 다운로드, 공유는 이 프록시를 거쳐 연결합니다. 로컬 주소는 항상 직접 연결합니다.',
    mode: '프록시',
    system: '시스템 프록시(데스크톱 설정 및 환경 변수)',
    custom: '사용자 지정 프록시',
    none: '프록시 사용 안 함',
    url: '프록시 주소',
    username: '사용자 이름',
    password: '비밀번호',
    passwordKept: '비밀번호가 저장되어 있습니다. 비워 두면 그대로 유지됩니다',
    bypass: '프록시를 거치지 않을 주소',
    save: '프록시 설정 저장',
    saved: '프록시 설정을 저장했습니다',
    test: '프록시 테스트',
    testing: '테스트 중…',
  },
  es: {
    heading: 'Proxy de la aplicación',
    explain: 'Las comprobaciones y descargas de actualizaciones y el uso compartido se conectan a través de este proxy; las direcciones locales siempre se conectan directamente.',
    mode: 'Proxy',
    system: 'Proxy del sistema (configuración del escritorio y entorno)',
    custom: 'Proxy personalizado',
    none: 'Sin proxy',
    url: 'Dirección del proxy',
    username: 'Nombre de usuario',
    password: 'Contraseña',
    passwordKept: 'Hay una contraseña guardada; déjelo vacío para conservarla',
    bypass: 'Direcciones sin proxy',
    save: 'Guardar la configuración del proxy',
    saved: 'Configuración del proxy guardada',
    test: 'Probar el proxy',
    testing: 'Probando…',
  },
};

export function mount(container, ctx) {
  const { t: words, tx: t, follow } = ctx.texts(TEXTS);
  let settings = null;
  const mode = el('select', { id: 'proxy-mode' },
    t(el('option', { value: 'system' }), 'system'), t(el('option', { value: 'custom' }), 'custom'),
    t(el('option', { value: 'none' }), 'none'));
  const url = el('input', { type: 'text', id: 'proxy-url', autocomplete: 'off', spellcheck: 'false', placeholder: 'http://127.0.0.1:7890' });
  const username = el('input', { type: 'text', id: 'proxy-username', autocomplete: 'off', spellcheck: 'false' });
  const password = el('input', { type: 'password', id: 'proxy-password', autocomplete: 'off' });
  const bypass = el('input', { type: 'text', id: 'proxy-bypass', autocomplete: 'off', spellcheck: 'false', placeholder: 'localhost, 127.0.0.1, *.lan, <local>' });
  const status = el('p', { class: 'result', id: 'proxy-status', role: 'status', 'aria-live': 'polite' });
  const form = proxyForm({ mode, url, username, password, bypass });
  // The address is checked as it is typed; a wrong one is neither saved
  // nor tested.
  const urlCheck = checkedField(url, proxyProblem, { applies: () => mode.value === 'custom', lang: ctx.lang });

  function say(text, failed = false) {
    status.textContent = text;
    status.classList.toggle('failed', failed);
  }

  const record = () => form.record(settings && settings.model_proxy);

  function showMode() {
    for (const input of [url, username, password]) input.closest('.field').hidden = mode.value !== 'custom';
    bypass.closest('.field').hidden = mode.value === 'none';
  }

  async function load() {
    try {
      settings = await ctx.invoke('get_settings');
    } catch (error) {
      say(ctx.errorText(error), true);
      return;
    }
    password.placeholder = form.fill(settings.model_proxy || {}) ? words.passwordKept : '';
    urlCheck.reset();
    showMode();
  }

  async function save() {
    if (!settings) return;
    if (!urlCheck.check()) {
      say(checkTexts(ctx.lang()).fix, true);
      return;
    }
    try {
      await saveSettingsPart(ctx, settings, 'model_proxy', record());
      await load();
      say(words.saved);
    } catch (error) {
      say(ctx.errorText(error), true);
    }
  }

  async function test() {
    if (!urlCheck.check()) {
      say(checkTexts(ctx.lang()).fix, true);
      return;
    }
    say(words.testing);
    try {
      const answer = await ctx.invoke('test_proxy_connection', { proxy: record() });
      say(typeof answer === 'string' ? answerText(answer) : '');
    } catch (error) {
      say(ctx.errorText(error), true);
    }
  }

  const field = (key, input, shown = input) => el('div', { class: 'field' }, t(el('label', { for: input.id }), key), shown);
  mode.addEventListener('change', () => {
    showMode();
    urlCheck.refresh();
  });
  const view = el('section', { class: 'settings-section network-proxy', id: 'proxy-view' },
    t(el('h3'), 'heading'),
    t(el('p', { class: 'muted' }), 'explain'),
    el('div', { class: 'fields' },
      field('mode', mode), field('url', url, urlCheck.box), field('username', username), field('password', password),
      field('bypass', bypass)),
    el('div', { class: 'actions' },
      t(el('button', { type: 'button', id: 'proxy-save', onclick: save }), 'save'),
      t(el('button', { type: 'button', id: 'proxy-test', class: 'quiet', onclick: test }), 'test')),
    status);
  container.append(view);
  const stopLanguage = follow(() => urlCheck.relabel());
  load();
  return {
    unmount() {
      stopLanguage();
      view.remove();
    },
  };
}
