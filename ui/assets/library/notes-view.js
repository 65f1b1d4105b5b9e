// Saved notes: the list, and one note read back.
import { el, replaceChildren } from '../dom.js';
import { card, call } from './common.js';

const STATE_TEXT = { intact: '完好', moved: '已移动', changed: '已改动', missing: '来源缺失', unverified: '未核对' };

export function notesView({ report }) {
  const list = el('ul', { class: 'notes', id: 'notes' });
  const message = el('p', { class: 'muted', id: 'notes-message' });
  const detail = el('div', { class: 'note-detail', id: 'note-detail' });

  async function open(path) {
    const note = await call(report, 'get_note', { path });
    if (!note || typeof note !== 'object') return;
    const s = note.summary || note;
    replaceChildren(detail,
      el('h3', { class: 'note-title', text: s.title || s.path }),
      el('p', { class: 'muted', text: s.path }),
      el('p', { class: 'note-question', text: s.question ? `问题：${s.question}` : '' }),
      el('p', { class: 'muted', text: `状态：${STATE_TEXT[s.state] || s.state || ''}` }));
  }

  async function refresh() {
    const answer = await call(report, 'list_notes', { scope: null });
    if (!Array.isArray(answer)) return;
    message.textContent = answer.length ? '' : '还没有笔记';
    replaceChildren(list, answer.map((n) => el('li', { class: 'note', 'data-path': n.path },
      el('button', { type: 'button', class: 'link', text: n.title || n.path, onclick: () => open(n.path) }),
      el('span', { class: 'muted', text: STATE_TEXT[n.state] || '' }))));
  }

  return { node: card('notes-card', '笔记', message, list, detail), refresh };
}
