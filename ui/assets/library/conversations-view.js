// The conversations the service keeps: rename, delete, clear.
import { el, replaceChildren } from '../dom.js';
import { card, call } from './common.js';

export function conversationsView({ report }) {
  const list = el('ul', { class: 'conversations', id: 'conversations' });
  const message = el('p', { class: 'muted', id: 'conversations-message' });

  async function refresh() {
    const answer = await call(report, 'list_conversations');
    if (!Array.isArray(answer)) return;
    const shown = answer.filter((c) => !c.deleted);
    message.textContent = shown.length ? '' : '还没有对话';
    replaceChildren(list, shown.map(row));
  }

  function row(conversation) {
    const title = el('input', { type: 'text', class: 'conversation-title', value: conversation.title, 'aria-label': '对话标题' });
    const count = Array.isArray(conversation.messages) ? conversation.messages.length : 0;
    return el('li', { class: 'conversation', 'data-id': conversation.id },
      title,
      el('span', { class: 'muted', text: `${count} 条消息` }),
      el('button', { type: 'button', class: 'quiet', text: '重命名', onclick: async () => {
        await call(report, 'edit_conversation', { id: conversation.id, title: title.value, deleted: null });
        refresh();
      } }),
      el('button', { type: 'button', class: 'quiet', text: '删除', onclick: async () => {
        await call(report, 'edit_conversation', { id: conversation.id, title: null, deleted: true });
        refresh();
      } }));
  }

  const clear = el('button', { type: 'button', class: 'quiet', id: 'conversations-clear', text: '清空对话' });
  clear.addEventListener('click', async () => {
    await call(report, 'clear_conversations');
    refresh();
  });

  return { node: card('conversations-card', '对话', el('div', { class: 'row' }, message, clear), list), refresh };
}
