// The quick-search window: one search box; Escape dismisses the window.
import { el, replaceChildren } from './dom.js';
import { invoke, listen, errorText } from './bridge.js';
import * as service from './service.js';

export function mountQuickSearchView(root) {
  const input = el('input', {
    type: 'search', id: 'quick-search-input', placeholder: '快速搜索', autocomplete: 'off', spellcheck: 'false',
    'aria-label': '快速搜索',
  });
  const message = el('p', { class: 'muted', id: 'quick-search-message' });
  const results = el('ul', { class: 'results', id: 'quick-search-results' });

  replaceChildren(root,
    el('div', { class: 'quick-search' },
      el('form', { class: 'quick-search-box', onsubmit: (e) => { e.preventDefault(); run(); } },
        el('img', { class: 'brand', src: '/assets/brand.svg', alt: '', width: 24, height: 24 }),
        input),
      message,
      results));

  async function run() {
    const query = input.value.trim();
    if (!query) return;
    message.textContent = '正在搜索…';
    try {
      const answer = await service.search(query);
      if (!answer.results) {
        message.textContent = answer.message;
        replaceChildren(results);
        return;
      }
      message.textContent = answer.results.length ? '' : '没有找到结果';
      replaceChildren(results, answer.results.map((r) => el('li', { text: r.title || r.path })));
    } catch (error) {
      message.textContent = errorText(error);
    }
  }

  function dismiss() {
    // A close request hides the window and gives the focus back.
    invoke('plugin:window|close').catch((error) => { message.textContent = errorText(error); });
  }

  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      dismiss();
    }
  });
  listen('quick-search-shown', () => {
    input.focus();
    input.select();
  });
  input.focus();
}
