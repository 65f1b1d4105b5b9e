// Asking the knowledge base: the question goes out as a query, the
// service's progress shows while it works, then the answer and the
// passages it rests on. An answer can be kept as a note.
import { el, replaceChildren } from '../dom.js';
import { listen } from '../bridge.js';
import { card, call, newId } from './common.js';

const STAGE_TEXT = { searching: '正在检索…', answering: '正在生成回答…', done: '已完成' };

export function askView({ report, scope, onAnswered }) {
  const input = el('input', {
    type: 'text', id: 'question', placeholder: '向知识库提问', autocomplete: 'off', spellcheck: 'false',
  });
  const ask = el('button', { type: 'submit', id: 'ask', text: '提问' });
  const cancel = el('button', { type: 'button', class: 'quiet', id: 'ask-cancel', text: '停止', hidden: true });
  const progress = el('p', { class: 'muted', id: 'query-progress', 'aria-live': 'polite' });
  const answer = el('div', { class: 'answer', id: 'answer' });
  const evidence = el('ol', { class: 'evidence', id: 'evidence' });
  const saveNote = el('button', { type: 'button', id: 'save-note', text: '保存为笔记', hidden: true });
  const message = el('p', { class: 'muted', id: 'ask-message' });
  let running = null;
  let last = null;

  listen('query-progress', (payload) => {
    if (!running || !payload || payload.id !== running) return;
    progress.textContent = STAGE_TEXT[payload.stage] || payload.stage || '';
    progress.dataset.count = String(payload.count ?? '');
  });

  async function run() {
    const question = input.value.trim();
    if (!question || running) return;
    const id = newId('query');
    running = id;
    ask.disabled = true;
    cancel.hidden = false;
    saveNote.hidden = true;
    message.textContent = '';
    progress.textContent = '已发送问题…';
    replaceChildren(answer);
    replaceChildren(evidence);
    const query = {
      id, kind: 'ask', question, scope: scope(), references: [], model: '',
      conversation_id: last ? last.conversation : null, replace_from: null, page: null, images: [],
    };
    const output = await call(report, 'run_query', { query });
    running = null;
    ask.disabled = false;
    cancel.hidden = true;
    if (!output || typeof output !== 'object') {
      progress.textContent = '';
      return;
    }
    progress.textContent = STAGE_TEXT.done;
    const conversation = output.conversation;
    const messages = conversation && Array.isArray(conversation.messages) ? conversation.messages : [];
    const latest = messages[messages.length - 1];
    answer.textContent = latest && latest.answer ? latest.answer : '（没有回答）';
    replaceChildren(evidence, (output.results || []).map((c) => el('li', {},
      el('span', { class: 'evidence-title', text: `${c.title} · 第 ${c.start_line} 行` }),
      el('span', { class: 'evidence-text', text: c.content }))));
    if (conversation) {
      last = { conversation: conversation.id, index: messages.length - 1 };
      saveNote.hidden = false;
    }
    onAnswered();
  }

  cancel.addEventListener('click', () => {
    if (running) call(report, 'cancel_query', { id: running });
  });

  saveNote.addEventListener('click', async () => {
    if (!last) return;
    const note = await call(report, 'save_note', {
      conversationId: last.conversation, messageIndex: last.index, target: null, fileName: null,
      expectedHash: null, remember: false,
    });
    if (note === undefined) return;
    message.textContent = '已保存为笔记';
    onAnswered();
  });

  const node = card('ask-card', '提问',
    el('form', { class: 'inline-form', onsubmit: (e) => { e.preventDefault(); run(); } }, input, ask, cancel),
    progress,
    answer,
    evidence,
    el('div', { class: 'row' }, saveNote, message));
  return { node, newConversation: () => { last = null; } };
}
