// Searching the indexed folders by name and text.
import { el, replaceChildren } from '../dom.js';
import { card, call, newId } from './common.js';

export function searchView({ report, scope, onRead }) {
  const input = el('input', {
    type: 'search', id: 'search', placeholder: '搜索文档和笔记', autocomplete: 'off', spellcheck: 'false',
  });
  const results = el('ul', { class: 'results', id: 'search-results' });
  const message = el('p', { class: 'muted', id: 'search-message' });

  async function run() {
    const query = input.value.trim();
    if (!query) return;
    message.textContent = '正在搜索…';
    const answer = await call(report, 'search_entries', { id: newId('search'), query, scope: scope(), page: 0 });
    if (!answer || !Array.isArray(answer.entries)) {
      message.textContent = '';
      return;
    }
    const total = answer.pagination ? answer.pagination.total : answer.entries.length;
    message.textContent = total ? `找到 ${total} 个结果` : '没有找到结果';
    replaceChildren(results, answer.entries.map((entry) => el('li', { class: 'result', 'data-path': entry.path },
      el('button', { type: 'button', class: 'link', text: entry.name, onclick: () => onRead(entry.path) }),
      el('span', { class: 'muted result-path', text: entry.path }),
      el('button', { type: 'button', class: 'quiet', text: '显示位置',
        onclick: () => call(report, 'reveal_path', { path: entry.path }) }))));
  }

  const node = card('search-card', '搜索',
    el('form', { class: 'inline-form', onsubmit: (e) => { e.preventDefault(); run(); } },
      input,
      el('button', { type: 'submit', id: 'search-run', text: '搜索' })),
    message,
    results);
  return { node };
}
