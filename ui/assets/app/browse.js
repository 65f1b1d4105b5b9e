// The folder view (the entries of one folder: folders open in place, files
// are read, edited, opened with their program or shown in the file
// manager) and the search results.
import { el, replaceChildren } from '../dom.js';
import { t, tx, onLanguage } from './i18n.js';
import { call, button, cutName, newId, fileName, parentOf, formatTime, latest } from './common.js';

export function folderView(app) {
  const title = el('h2', { class: 'view-title cut', id: 'entries-path' });
  const up = button('up', () => { if (current && current !== top) show(parentOf(current)); },
    { class: 'quiet', id: 'entries-up', hidden: true });
  const list = el('ul', { class: 'entries rows', id: 'entries' });
  let current = null;
  let top = null;
  let drawn = null;

  async function show(path, rootPath) {
    if (rootPath) top = rootPath;
    else if (!top || !path.startsWith(top)) top = app.rootOf(path) || path;
    const answer = await call('list_entries', { path, folderTimes: true });
    if (!Array.isArray(answer)) return;
    // The same listing again is left as it is.
    const text = JSON.stringify([path, answer]);
    if (text === drawn) return;
    drawn = text;
    current = path;
    title.textContent = path;
    title.title = path;
    up.hidden = path === top;
    replaceChildren(list, answer.length ? answer.map(row) : [el('li', { class: 'muted', text: t('emptyFolder') })]);
  }

  function row(entry) {
    const name = entry.directory
      ? el('button', { type: 'button', class: 'link entry-name', title: entry.path, onclick: () => show(entry.path) },
        cutName(`${entry.name}/`))
      : el('button', { type: 'button', class: 'link entry-name', title: entry.path, onclick: () => app.openReader(entry.path) },
        cutName(entry.name));
    const actions = entry.directory ? [] : [
      button('read', () => app.openReader(entry.path), { class: 'quiet small' }),
      button('open', () => call('open_source_file', { path: entry.path }), { class: 'quiet small' }),
    ];
    return el('li', { class: 'entry', 'data-path': entry.path },
      name,
      el('span', { class: 'muted small entry-time', text: formatTime(entry.modified_ms) }),
      ...actions,
      button('reveal', () => call('reveal_path', { path: entry.path }), { class: 'quiet small' }));
  }

  onLanguage(() => {
    drawn = null;
    if (current) show(current);
  });
  const node = el('section', { class: 'view', id: 'view-folder', hidden: true },
    el('div', { class: 'view-head' }, title, up), list);
  return { node, show, refresh: () => (current ? show(current) : undefined), current: () => current };
}

export function searchView(app) {
  const message = el('p', { class: 'muted', id: 'search-message', 'aria-live': 'polite' });
  const results = el('ul', { class: 'results rows', id: 'search-results' });
  const heading = tx(el('h2', { class: 'view-title' }), 'searchResults');
  let query = '';
  const fresh = latest();

  async function run(text, reveal = true) {
    query = text.trim();
    if (!query) {
      clear();
      return;
    }
    if (reveal) app.show('search');
    message.textContent = t('searching');
    const answer = await fresh(call('search_entries', { id: newId('search'), query, scope: app.roots(), page: 0 }));
    if (answer === undefined) return;  // overtaken, or reported
    if (!answer || !Array.isArray(answer.entries)) {
      message.textContent = '';
      return;
    }
    const total = answer.pagination ? answer.pagination.total : answer.entries.length;
    message.textContent = total ? t('found', total) : t('notFound');
    replaceChildren(results, answer.entries.map((entry) => el('li', { class: 'result', 'data-path': entry.path },
      el('button', { type: 'button', class: 'link', title: entry.path, text: entry.name || fileName(entry.path),
        onclick: () => app.openReader(entry.path) }),
      cutName(entry.path, { class: 'muted small result-path' }),
      button('reveal', () => call('reveal_path', { path: entry.path }), { class: 'quiet small' }))));
  }

  function clear() {
    query = '';
    fresh(Promise.resolve(null));
    message.textContent = '';
    results.replaceChildren();
  }

  onLanguage(() => { if (query) run(query, false); });
  const node = el('section', { class: 'view', id: 'view-search', hidden: true },
    el('div', { class: 'view-head' }, heading), message, results);
  // The roots changed: the hits are asked again, so that those of removed
  // roots go.
  return { node, run, clear, refresh: () => (query ? run(query, false) : undefined), query: () => query };
}
