// The indexed folders with their index status: add one by its path,
// remove one, and open one in the folder view.
import { el, replaceChildren } from '../dom.js';
import { card, call } from './common.js';

const STATUS_TEXT = {
  ready: '已就绪', indexing: '正在索引', scanning: '正在扫描', failed: '索引失败', paused: '已暂停',
};

export function rootsView({ report, onOpen, onChange }) {
  const input = el('input', {
    type: 'text', id: 'root-path', placeholder: '文件夹的完整路径，例如 /home/me/笔记', autocomplete: 'off', spellcheck: 'false',
  });
  const list = el('ul', { class: 'roots', id: 'roots' });
  const message = el('p', { class: 'muted', id: 'roots-message', text: '正在读取…' });
  const status = el('p', { class: 'muted', id: 'index-status' });
  let roots = [];

  async function add() {
    const path = input.value.trim();
    if (!path) return;
    message.textContent = '正在添加…';
    const answer = await call(report, 'add_root', { path });
    if (answer === undefined) {
      message.textContent = '';
      return;
    }
    input.value = '';
    await refresh();
    onChange();
  }

  async function remove(path) {
    if (await call(report, 'remove_root', { path }) === undefined) return;
    await refresh();
    onChange();
  }

  function row(root) {
    const state = STATUS_TEXT[root.status] || root.status || '';
    return el('li', { class: 'root', 'data-path': root.path },
      el('button', { type: 'button', class: 'link root-open', title: root.path, text: root.name || root.path,
        onclick: () => onOpen(root.path) }),
      el('span', { class: 'root-path muted', text: root.path }),
      el('span', { class: 'pill', text: `${state} · ${root.count ?? 0} 个文件` }),
      root.error ? el('span', { class: 'root-error', text: root.error }) : null,
      el('button', { type: 'button', class: 'quiet', text: '移除', onclick: () => remove(root.path) }));
  }

  async function refresh() {
    const answer = await call(report, 'list_roots');
    if (!Array.isArray(answer)) {
      message.textContent = '无法读取文件夹';
      return;
    }
    roots = answer;
    message.textContent = roots.length ? '' : '还没有添加文件夹';
    replaceChildren(list, roots.map(row));
    const index = await call(() => {}, 'get_index_status');
    status.textContent = index && typeof index === 'object' && index.paused ? '索引已暂停' : '';
  }

  const node = card('roots-card', '文件夹',
    el('form', { class: 'inline-form', onsubmit: (e) => { e.preventDefault(); add(); } },
      input,
      el('button', { type: 'submit', id: 'root-add', text: '添加文件夹' })),
    message,
    status,
    list);

  return { node, refresh, roots: () => roots.map((r) => r.path) };
}
