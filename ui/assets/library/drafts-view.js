// Drafts kept by the service: write one, list them, delete one.
import { el, replaceChildren } from '../dom.js';
import { card, call } from './common.js';

export function draftsView({ report }) {
  const name = el('input', { type: 'text', id: 'draft-name', placeholder: '草稿名称', autocomplete: 'off' });
  const body = el('textarea', { id: 'draft-body', rows: 4, placeholder: '正文' });
  const list = el('ul', { class: 'drafts', id: 'drafts' });
  const message = el('p', { class: 'muted', id: 'drafts-message' });
  let editing = null;

  async function save() {
    const title = name.value.trim();
    if (!title) return;
    const draft = editing
      ? { ...editing, name: title, body: body.value, is_new: false }
      : { path: `drafts/${title}.md`, name: title, body: body.value, hash: '', is_new: true };
    const answer = await call(report, 'put_draft', { draft });
    if (answer === undefined) return;
    editing = null;
    name.value = '';
    body.value = '';
    refresh();
  }

  async function refresh() {
    const answer = await call(report, 'list_drafts');
    if (!Array.isArray(answer)) return;
    message.textContent = answer.length ? '' : '还没有草稿';
    replaceChildren(list, answer.map((d) => el('li', { class: 'draft', 'data-path': d.path },
      el('button', { type: 'button', class: 'link', text: d.name, onclick: () => {
        editing = d;
        name.value = d.name;
        body.value = d.body;
      } }),
      el('button', { type: 'button', class: 'quiet', text: '删除', onclick: async () => {
        await call(report, 'delete_draft', { path: d.path });
        refresh();
      } }))));
  }

  const node = card('drafts-card', '草稿',
    el('form', { class: 'stack-form', onsubmit: (e) => { e.preventDefault(); save(); } },
      name, body, el('button', { type: 'submit', id: 'draft-save', text: '保存草稿' })),
    message,
    list);
  return { node, refresh };
}
