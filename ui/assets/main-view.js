// The main window: the state of the RAZ service, the indexed folders, a
// search box, and the errors the application reports ("app-error").
import { el, replaceChildren } from './dom.js';
import { invoke, listen, errorText } from './bridge.js';
import * as service from './service.js';

const MAX_ERRORS = 5;

export function mountMainView(root) {
  const errors = el('ul', { class: 'errors', role: 'alert', 'aria-live': 'assertive' });
  const serviceState = el('span', { class: 'pill pill-waiting', id: 'service-state', text: '正在检查…' });
  const serviceMessage = el('p', { class: 'muted', id: 'service-message' });
  const roots = el('ul', { class: 'roots', id: 'roots' });
  const rootsMessage = el('p', { class: 'muted', id: 'roots-message', text: '正在读取…' });
  const searchInput = el('input', {
    type: 'search', id: 'search', placeholder: '搜索文档、笔记和对话', autocomplete: 'off', spellcheck: 'false',
  });
  const searchResults = el('ul', { class: 'results', id: 'search-results' });
  const searchMessage = el('p', { class: 'muted', id: 'search-message' });

  replaceChildren(root,
    el('div', { class: 'main-view' },
      el('header', { class: 'titlebar' },
        el('img', { class: 'brand', src: '/assets/brand.svg', alt: '', width: 28, height: 28 }),
        el('h1', { text: 'RAZ Zodu' }),
        serviceState),
      errors,
      el('main', { class: 'cards' },
        el('section', { class: 'card', 'aria-labelledby': 'service-title' },
          el('h2', { id: 'service-title', text: 'RAZ 服务' }),
          serviceMessage),
        el('section', { class: 'card', 'aria-labelledby': 'roots-title' },
          el('h2', { id: 'roots-title', text: '文件夹' }),
          rootsMessage,
          roots),
        el('section', { class: 'card card-wide', 'aria-labelledby': 'search-title' },
          el('h2', { id: 'search-title', text: '搜索' }),
          el('form', { class: 'search', onsubmit: (e) => { e.preventDefault(); runSearch(); } },
            searchInput,
            el('button', { type: 'submit', text: '搜索' })),
          searchMessage,
          searchResults))));

  function showError(text) {
    const item = el('li', {},
      el('span', { text }),
      el('button', { type: 'button', class: 'dismiss', 'aria-label': '关闭', text: '×', onclick: () => item.remove() }));
    errors.prepend(item);
    while (errors.children.length > MAX_ERRORS) errors.lastElementChild.remove();
  }

  async function refreshService() {
    try {
      const info = await service.serviceInfo();
      serviceState.textContent = info.connected ? '已连接' : '未连接';
      serviceState.className = `pill ${info.connected ? 'pill-ok' : 'pill-off'}`;
      serviceMessage.textContent = info.connected ? `版本 ${info.version}` : info.message;
    } catch (error) {
      showError(errorText(error));
    }
  }

  async function refreshRoots() {
    try {
      const answer = await service.listRoots();
      if (!answer.roots) {
        rootsMessage.textContent = answer.message;
        replaceChildren(roots);
        return;
      }
      rootsMessage.textContent = answer.roots.length ? '' : '还没有添加文件夹';
      replaceChildren(roots, answer.roots.map((r) => el('li', { text: r.path, title: r.path })));
    } catch (error) {
      showError(errorText(error));
    }
  }

  async function runSearch() {
    const query = searchInput.value.trim();
    if (!query) return;
    searchMessage.textContent = '正在搜索…';
    try {
      const answer = await service.search(query);
      if (!answer.results) {
        searchMessage.textContent = answer.message;
        replaceChildren(searchResults);
        return;
      }
      searchMessage.textContent = answer.results.length ? '' : '没有找到结果';
      replaceChildren(searchResults, answer.results.map((r) => el('li', { text: r.title || r.path })));
    } catch (error) {
      searchMessage.textContent = '';
      showError(errorText(error));
    }
  }

  listen('app-error', (payload) => showError(typeof payload === 'string' ? payload : errorText(payload)));
  listen('data-changed', () => refreshRoots());
  listen('settings-changed', () => refreshService());
  // The application holds a quit back until the interface agrees.
  listen('quit-requested', () => {
    serviceState.textContent = '正在退出…';
    invoke('quit_application').catch((error) => showError(errorText(error)));
  });

  refreshService();
  refreshRoots();
}
