// The proxy of the application's own requests (update checks and
// downloads, sharing). It is the same proxy record the service uses for
// model requests, kept in the whole configuration: this view reads it with
// get_settings, saves it with save_settings and tests it. The password is
// never shown; an empty password field keeps the saved one.
import { el } from '../dom.js';
import { viewTexts } from '../area-view.js';
import { proxyForm, saveSettingsPart } from './settings-record.js';
import { checkedField, checkTexts, proxyProblem } from '../input-check.js';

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
};

export function mount(container, ctx) {
  const { t: words, text: t, follow } = viewTexts(ctx, TEXTS);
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
      say(typeof answer === 'string' ? answer : '');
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
