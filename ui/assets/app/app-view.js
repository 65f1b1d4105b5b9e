// The application's own commands: the interface language, the data
// directory (shown, opened, moved), quick-search preferences and its
// shortcut, the about links and other web addresses, and the help
// documents, read in the reader frame.
import { el, replaceChildren } from '../dom.js';
import { invoke } from '../bridge.js';
import { t, tx, LANGUAGES, languageCode, useLanguage, onLanguage } from './texts.js';
import { button, confirmAction } from './common.js';
import { call, attempt } from '../commands.js';
import { renderMarkdown } from './markdown.js';
import { languageSelect } from './language.js';

const ABOUT = ['project', 'company', 'docling', 'morvo-console', '302-api-keys'];

// ctx.app: what the view needs of the main window.
export function mount(container, ctx) {
  const { app } = ctx;
  const dataDir = el('p', { class: 'mono cut', id: 'app-data-directory' });
  const service = el('p', { class: 'muted small', id: 'app-service-version' });
  const moveInput = tx(el('input', { type: 'text', id: 'app-move-path', autocomplete: 'off', spellcheck: 'false' }),
    'movePlaceholder', 'placeholder');
  tx(moveInput, 'movePlaceholder', 'aria-label');
  const enabled = el('input', { type: 'checkbox', id: 'app-quick-enabled' });
  const shortcut = el('input', { type: 'text', id: 'app-quick-shortcut', autocomplete: 'off', spellcheck: 'false' });
  tx(shortcut, 'shortcut', 'aria-label');
  const message = el('p', { class: 'muted', id: 'app-message', 'aria-live': 'polite' });
  const quickMessage = el('p', { class: 'muted small', id: 'app-quick-message', 'aria-live': 'polite' });
  const quickHint = tx(el('p', { class: 'muted small', id: 'app-quick-hint' }), 'shortcutHint');
  const quickSave = button('save', () => saveQuickSearch(), { id: 'app-quick-save', disabled: true });
  // What the service last answered for the preferences: a save writes only
  // over preferences that were read, never over defaults shown in their place.
  let quickRead = false;
  const about = el('ul', { class: 'side-list', id: 'app-about' });
  const external = tx(el('input', { type: 'url', id: 'app-external-url', autocomplete: 'off' }), 'externalPlaceholder', 'placeholder');
  tx(external, 'externalLink', 'aria-label');
  const helpPath = tx(el('input', { type: 'text', id: 'app-help-path', autocomplete: 'off', value: 'index.md' }), 'helpPath', 'placeholder');
  tx(helpPath, 'helpPath', 'aria-label');
  const help = el('div', { class: 'markdown-body help-body', id: 'app-help' });

  function say(text, error = false) {
    message.textContent = text;
    message.classList.toggle('error-text', error);
  }

  function renderAbout() {
    const names = t('aboutLinks');
    replaceChildren(about, ABOUT.map((target) => el('li', {},
      el('button', { type: 'button', class: 'link', 'data-target': target, text: names[target] || target,
        onclick: () => call('open_about_link', { target }) }))));
  }

  async function refresh() {
    const info = await attempt('get_service_info');
    if (info.ok && info.value && typeof info.value === 'object') {
      dataDir.textContent = info.value.data_directory || '';
      dataDir.title = dataDir.textContent;
      service.textContent = info.value.version ? t('version', info.value.version) : '';
    } else {
      service.textContent = info.error || '';
    }
    const prefs = await attempt('get_quick_search');
    const saved = prefs.ok && prefs.value && typeof prefs.value === 'object' ? prefs.value.preferences : null;
    quickRead = Boolean(saved && typeof saved === 'object' && typeof saved.shortcut === 'string');
    quickSave.disabled = !quickRead;
    enabled.disabled = !quickRead;
    shortcut.disabled = !quickRead;
    if (!quickRead) {
      quickSay([t('quickSearchUnread'), prefs.ok ? '' : t('systemDetail', prefs.error)], true);
      return;
    }
    enabled.checked = Boolean(saved.enabled);
    shortcut.value = saved.shortcut;
    // A shortcut that could not be registered at start is said as such.
    const failure = prefs.value.error;
    quickSay(failure ? shortcutError(failure) : [], Boolean(failure));
  }

  function quickSay(lines, error = false) {
    replaceChildren(quickMessage, lines.filter(Boolean).map((line) => el('span', { class: 'line', text: line })));
    quickMessage.classList.toggle('error-text', error);
  }

  // The application's refusal in the interface's words, its own text kept
  // as the detail.
  function shortcutError(text) {
    const detail = t('systemDetail', text);
    // The accepted form stands below the field already.
    if (text.startsWith('快捷键格式不正确')) return [t('shortcutInvalid'), detail];
    if (text.startsWith('无法注册全局快捷键')) return [t('shortcutUnregistered'), detail];
    return [text];
  }

  async function saveQuickSearch() {
    if (!quickRead) return;
    const answer = await attempt('save_quick_search', { preferences: { enabled: enabled.checked, shortcut: shortcut.value.trim() } });
    if (answer.ok) quickSay([t('saved')]);
    else quickSay(shortcutError(answer.error), true);
  }

  async function move() {
    const directory = moveInput.value.trim();
    if (!directory) return;
    if (!(await confirmAction(t('confirmMigrate', directory)))) return;
    const answer = await attempt('migrate_data_directory', { directory });
    if (!answer.ok) say(answer.error, true);
  }

  async function readHelp() {
    const path = helpPath.value.trim();
    if (!path) return;
    const doc = await call('read_help_document', { path });
    if (!doc || typeof doc !== 'object') return;
    await renderMarkdown(help, doc.body || '', { loadImage: async () => null });
  }

  renderAbout();
  onLanguage(() => {
    renderAbout();
    if (!node.hidden) refresh();
  });

  const section = (id, key, ...children) => el('section', { class: 'manage-section card', id }, tx(el('h3'), key), ...children);
  const node = el('section', { class: 'view app-view', id: 'view-app', hidden: true },
    el('div', { class: 'view-head' }, tx(el('h2', { class: 'view-title' }), 'application')),
    message,
    section('app-language-section', 'language', languageSelect('app-language')),
    section('app-data-section', 'dataDirectory',
      dataDir, service,
      el('div', { class: 'row wrap' }, button('openFolder', () => call('open_data_directory'), { class: 'quiet', id: 'app-open-data' })),
      el('form', { class: 'inline-form', onsubmit: (e) => { e.preventDefault(); move(); } },
        moveInput, tx(el('button', { type: 'submit', id: 'app-move' }), 'move'))),
    section('app-quick-section', 'quickSearch',
      el('label', { class: 'check' }, enabled, tx(el('span'), 'quickSearchEnabled')),
      el('div', { class: 'inline-form' }, shortcut, quickSave),
      quickHint, quickMessage,
      button('showQuickSearch', () => invoke('show_quick_search').catch((e) => say(String(e), true)), { class: 'quiet', id: 'app-quick-show' })),
    section('app-about-section', 'about', about,
      el('form', { class: 'inline-form', onsubmit: (e) => { e.preventDefault(); if (external.value.trim()) call('open_external_link', { url: external.value.trim() }); } },
        external, tx(el('button', { type: 'submit', id: 'app-external-open' }), 'open'))),
    section('app-help-section', 'help',
      el('form', { class: 'inline-form', onsubmit: (e) => { e.preventDefault(); readHelp(); } },
        helpPath, tx(el('button', { type: 'submit', id: 'app-help-read' }), 'read')),
      help));
  container.append(node);
  return { node, enter: refresh };
}
