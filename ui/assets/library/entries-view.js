// The entries of one folder: folders open in place, files can be read,
// opened with their application or shown in the file manager.
import { el, replaceChildren } from '../dom.js';
import { card, call, fileName, formatTime } from './common.js';

export function entriesView({ report, onRead }) {
  const title = el('p', { class: 'muted', id: 'entries-path', text: '在上方选择一个文件夹' });
  const list = el('ul', { class: 'entries', id: 'entries' });
  const up = el('button', { type: 'button', class: 'quiet', id: 'entries-up', text: '上一级', hidden: true });
  let current = null;
  let top = null;

  async function show(path, rootPath = top) {
    top = rootPath ?? path;
    const answer = await call(report, 'list_entries', { path, folderTimes: true });
    if (!Array.isArray(answer)) return;
    current = path;
    title.textContent = path;
    up.hidden = path === top;
    replaceChildren(list, answer.length ? answer.map(row) : [el('li', { class: 'muted', text: '此文件夹是空的' })]);
  }

  function row(entry) {
    const actions = entry.directory
      ? [el('button', { type: 'button', class: 'link', text: `${entry.name}/`, onclick: () => show(entry.path) })]
      : [
        el('span', { class: 'entry-name', text: entry.name }),
        el('button', { type: 'button', class: 'quiet', text: '阅读', onclick: () => onRead(entry.path) }),
        el('button', { type: 'button', class: 'quiet', text: '打开',
          onclick: () => call(report, 'open_source_file', { path: entry.path }) }),
      ];
    return el('li', { class: 'entry', 'data-path': entry.path },
      ...actions,
      el('span', { class: 'muted', text: formatTime(entry.modified_ms) }),
      el('button', { type: 'button', class: 'quiet', text: '显示位置',
        onclick: () => call(report, 'reveal_path', { path: entry.path }) }));
  }

  up.addEventListener('click', () => {
    if (!current) return;
    const parent = current.slice(0, current.length - fileName(current).length - 1) || '/';
    show(parent);
  });

  const node = card('entries-card', '文件夹内容', el('div', { class: 'row' }, title, up), list);
  return { node, show, refresh: () => (current ? show(current) : undefined) };
}
