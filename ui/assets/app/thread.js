// A conversation as a thread: each question with its answer and the
// evidence it rests on (opening the document at its line), progress while
// the answer comes, a stop that says it stopped, the service's request to
// approve a tool call, a summary of an answer's results, keeping an
// answer as a note, editing or deleting a question of the thread, and
// images attached to the next question (chosen, pasted or dropped, stored
// by the desktop and sent with the question). A message is placed whole,
// its answer's Markdown drawn before it is shown, so that its actions never
// move under the pointer; an edited question is asked again in its place
// (what came after it replaced too, once the user agrees), and an answer
// kept for a question edited before says that it belongs to the question
// as it was, and offers to ask it again.
import { el, replaceChildren } from '../dom.js';
import { listen, invoke, errorText } from '../bridge.js';
import { imageChooser, imageFiles, storeImageFile, storeImagePath } from '../tools/chat-image.js';
import { t, tx, onLanguage } from './texts.js';
import { viewTexts } from '../i18n.js';
import { button, newId, confirmAction } from './common.js';
import { call, attempt, report } from '../commands.js';
import { renderSnippet, followLinks } from './markdown.js';

// The texts of editing a thread's messages and of attached images.
const EDIT_TEXTS = {
  zh: { edit: '编辑问题', delete: '删除', save: '保存', cancel: '取消', confirm: '删除这条问题和它的回答？',
        images: (n) => `附有 ${n} 张图片`, attachImages: '附加图片…', imageFilter: '图片', removeImage: '移除图片',
        attaching: '正在附加图片…' },
  en: { edit: 'Edit question', delete: 'Delete', save: 'Save', cancel: 'Cancel', confirm: 'Delete this question and its answer?',
        images: (n) => (n === 1 ? '1 image attached' : `${n} images attached`), attachImages: 'Attach images…',
        imageFilter: 'Images', removeImage: 'Remove image', attaching: 'Attaching images…' },
  'zh-TW': { edit: '編輯問題', delete: '刪除', save: '儲存', cancel: '取消', confirm: '要刪除這則問題和它的回答嗎？',
             images: (n) => `附有 ${n} 張圖片`, attachImages: '附加圖片…', imageFilter: '圖片', removeImage: '移除圖片',
             attaching: '正在附加圖片…' },
  ja: { edit: '質問を編集', delete: '削除', save: '保存', cancel: 'キャンセル', confirm: 'この質問とその回答を削除しますか？',
        images: (n) => `${n} 枚の画像を添付`, attachImages: '画像を添付…', imageFilter: '画像', removeImage: '画像を削除',
        attaching: '画像を添付しています…' },
  ko: { edit: '질문 편집', delete: '삭제', save: '저장', cancel: '취소', confirm: '이 질문과 답변을 삭제할까요?',
        images: (n) => `이미지 ${n}개 첨부됨`, attachImages: '이미지 첨부…', imageFilter: '이미지', removeImage: '이미지 제거',
        attaching: '이미지를 첨부하는 중…' },
  es: { edit: 'Editar la pregunta', delete: 'Eliminar', save: 'Guardar', cancel: 'Cancelar', confirm: '¿Eliminar esta pregunta y su respuesta?',
        images: (n) => `${n} ${n === 1 ? 'imagen adjunta' : 'imágenes adjuntas'}`, attachImages: 'Adjuntar imágenes…',
        imageFilter: 'Imágenes', removeImage: 'Quitar la imagen', attaching: 'Adjuntando imágenes…' },
};
const { t: et } = viewTexts(EDIT_TEXTS, 'conversation editing');

// The texts of a question edited after its answer.
const AGAIN_TEXTS = {
  zh: { earlier: (q) => `这个回答属于修改前的问题：“${q}”`, askAgain: '重新提问',
    replaceLater: (n) => `重新提问会替换它后面的 ${n} 个问题和回答。继续？` },
  en: { earlier: (q) => `This answer belongs to the question as it was: “${q}”`, askAgain: 'Ask again',
    replaceLater: (n) => `Asking again replaces the ${n === 1 ? 'question' : `${n} questions`} after it, with ${n === 1 ? 'its answer' : 'their answers'}. Go on?` },
  'zh-TW': { earlier: (q) => `這個回答屬於修改前的問題：「${q}」`, askAgain: '重新提問',
    replaceLater: (n) => `重新提問會取代它後面的 ${n} 個問題和回答。要繼續嗎？` },
  ja: { earlier: (q) => `この回答は編集前の質問「${q}」への回答です`, askAgain: 'もう一度質問',
    replaceLater: (n) => `もう一度質問すると、その後の ${n} 件の質問と回答が置き換えられます。続けますか？` },
  ko: { earlier: (q) => `이 답변은 수정하기 전의 질문 “${q}”에 대한 답변입니다`, askAgain: '다시 질문',
    replaceLater: (n) => `다시 질문하면 그 뒤의 질문과 답변 ${n}개가 바뀝니다. 계속할까요?` },
  es: { earlier: (q) => `Esta respuesta es de la pregunta anterior: «${q}»`, askAgain: 'Preguntar de nuevo',
    replaceLater: (n) => `Preguntar de nuevo sustituye ${n === 1 ? 'la pregunta siguiente' : `las ${n} preguntas siguientes`} y sus respuestas. ¿Continuar?` },
};
const { t: at } = viewTexts(AGAIN_TEXTS, 'conversation asked again');

// The question an answer was found for, when the question shown has been
// edited since.
function earlierQuestion(m) {
  if (!m.answer || m.status === 'pending') return '';
  const asked = typeof m.retrieval_question === 'string' ? m.retrieval_question : '';
  return asked && asked !== m.question ? asked : '';
}

// ctx.app: what the view needs of the main window.
export function mount(container, ctx) {
  const { app } = ctx;
  const title = el('h2', { class: 'view-title cut', id: 'thread-title' });
  const titleInput = el('input', { type: 'text', id: 'thread-title-input', hidden: true });
  tx(titleInput, 'conversationTitle', 'aria-label');
  const rename = button('rename', () => startRename(), { class: 'quiet small', id: 'thread-rename' });
  const remove = button('remove', () => removeConversation(), { class: 'quiet small', id: 'thread-delete' });
  const clearAll = button('clearConversations', () => clearConversations(), { class: 'quiet small', id: 'conversations-clear' });
  const messages = el('ol', { class: 'thread', id: 'thread-messages' });
  const empty = tx(el('p', { class: 'muted thread-empty', id: 'thread-empty' }), 'threadEmpty');
  const progress = el('p', { class: 'muted progress', id: 'query-progress', 'aria-live': 'polite' });
  const approval = el('div', { class: 'tool-approval', id: 'tool-approval', hidden: true, role: 'alertdialog' });
  const input = tx(el('input', { type: 'text', id: 'question', autocomplete: 'off', spellcheck: 'false' }),
    'askPlaceholder', 'placeholder');
  tx(input, 'askPlaceholder', 'aria-label');
  const ask = tx(el('button', { type: 'submit', id: 'ask' }), 'ask');
  const cancel = tx(el('button', { type: 'button', class: 'quiet', id: 'ask-cancel', hidden: true }), 'stop');
  const message = el('p', { class: 'muted', id: 'ask-message', 'aria-live': 'polite' });

  let conversation = null;   // the conversation shown ({id, title, messages})
  let running = null;        // id of the query under way
  let stage = null;
  let pendingImages = [];    // stored images ({id, name, width, height, path}) for the next question
  const imageList = el('ul', { class: 'composer-images', id: 'question-images' });
  const attachButton = el('button', { type: 'button', class: 'quiet', id: 'question-attach', text: et('attachImages'),
    onclick: () => chooseImages() });

  function renderPending() {
    imageList.hidden = !pendingImages.length;
    replaceChildren(imageList, pendingImages.map((image) => el('li', { class: 'question-image', 'data-id': image.id,
      title: image.path || image.name },
    el('span', { class: 'question-image-name cut', text: image.name }),
    image.width ? el('span', { class: 'muted small question-image-size', text: `${image.width}×${image.height}` }) : null,
    el('button', { type: 'button', class: 'icon question-image-remove', text: '×', 'aria-label': et('removeImage'),
      title: et('removeImage'), onclick: () => { pendingImages = pendingImages.filter((i) => i !== image); renderPending(); } }))));
  }

  // Stores each picture in turn; the first refusal is said and the rest
  // are still tried.
  async function attachImages(stores) {
    message.textContent = et('attaching');
    let failure = '';
    for (const store of stores) {
      try {
        const image = await store();
        if (image && typeof image === 'object' && image.id) pendingImages.push(image);
      } catch (error) {
        failure = failure || (typeof error === 'string' ? error : errorText(error));
      }
      renderPending();
    }
    message.textContent = failure;
  }

  async function chooseImages() {
    const picked = await attempt('plugin:dialog|open', { options: imageChooser(et('imageFilter')) });
    if (!picked.ok) {
      message.textContent = picked.error;
      return;
    }
    const paths = Array.isArray(picked.value) ? picked.value : typeof picked.value === 'string' ? [picked.value] : [];
    if (!paths.length) return;  // the chooser was closed
    await attachImages(paths.map((path) => () => storeImagePath(invoke, path)));
  }

  listen('query-progress', (payload) => {
    if (!running || !payload || payload.id !== running) return;
    stage = payload.stage;
    progress.textContent = t('stage')[payload.stage] || payload.stage || '';
    progress.dataset.count = String(payload.count ?? '');
  });

  listen('tool-approval', (payload) => {
    if (!payload || typeof payload !== 'object') return;
    showApproval(payload);
  });

  function showApproval(request) {
    let args = '';
    try {
      args = JSON.stringify(request.arguments, null, 2);
    } catch {
      args = String(request.arguments);
    }
    async function answer(allow) {
      approval.hidden = true;
      const done = await call('resolve_tool_approval', { id: request.id, allow });
      if (done !== undefined) message.textContent = allow ? t('toolAllowed') : t('toolDenied');
    }
    replaceChildren(approval,
      el('p', { class: 'tool-question', id: 'tool-approval-text', text: t('toolAsk', request.tool_name, request.server_name) }),
      el('pre', { class: 'tool-arguments', text: args }),
      el('div', { class: 'row' },
        button('deny', () => answer(false), { class: 'quiet', id: 'tool-deny' }),
        button('allow', () => answer(true), { id: 'tool-allow' })));
    approval.dataset.id = request.id;
    approval.hidden = false;
    if (app.currentView() !== 'thread') app.show('thread');
  }

  // The messages of the conversation shown now, each built whole (its
  // answer drawn) before any is placed; a later drawing overtakes one
  // still under way. Gives a promise of the placing.
  let drawing = 0;
  function renderMessages() {
    const mine = ++drawing;
    const shown = conversation;
    const list = shown && Array.isArray(shown.messages) ? shown.messages : [];
    const built = list.map((m, index) => messageItem(m, index, index === list.length - 1));
    const place = () => {
      if (mine !== drawing) return;
      title.textContent = shown ? (shown.title || shown.id) : t('newConversation');
      title.title = title.textContent;
      rename.hidden = !shown;
      remove.hidden = !shown;
      empty.hidden = list.length > 0;
      replaceChildren(messages, built.map((b) => b.item));
      const last = list[list.length - 1];
      app.aside.setEvidence(last && Array.isArray(last.evidence) ? last.evidence : [], openEvidence);
      const lastNode = messages.lastElementChild;
      if (lastNode) lastNode.scrollIntoView({ block: 'nearest' });
    };
    return Promise.all(built.map((b) => b.ready)).then(place, place);
  }

  // The links of an answer open their document, at the line they name.
  function followAnswerLinks(container) {
    followLinks(container, {
      openFile: (path, line) => app.openReader(path, { line }),
      openExternal: (url) => call('open_external_link', { url }),
    });
  }

  function openEvidence(c) {
    app.openReader(c.path, { line: c.start_line });
  }

  function messageItem(m, index, isLast) {
    const answer = el('div', { class: 'answer markdown-body' });
    if (isLast) answer.id = 'answer';
    let ready = Promise.resolve();
    if (m.answer) ready = renderSnippet(answer, m.answer).then(() => followAnswerLinks(answer));
    else if (m.status !== 'pending') answer.textContent = t('noAnswer');
    const earlier = earlierQuestion(m);
    if (earlier) answer.classList.add('answer-earlier');
    const evidence = el('ol', { class: 'evidence' }, (m.evidence || []).map((c) => el('li', {
      'data-path': c.path, 'data-line': String(c.start_line) },
    el('button', { type: 'button', class: 'link evidence-open', title: c.path,
      text: `${c.title || c.path} · ${t('line', c.start_line)}`, onclick: () => openEvidence(c) }),
    el('span', { class: 'evidence-text', text: c.content }))));
    if (isLast) evidence.id = 'evidence';
    const summary = el('div', { class: 'summary', hidden: true });
    const actions = el('div', { class: 'message-actions row' });
    // Only an answer that exists can be kept.
    if (m.answer && m.answer.trim()) {
      const save = button('saveNote', () => saveNote(index), { class: 'quiet small save-note' });
      if (isLast) save.id = 'save-note';
      actions.append(save);
    }
    if ((m.evidence || []).length) {
      actions.append(button('summarize', async () => {
        const result = await call('summarize_search', { id: newId('summary'), question: m.question, results: m.evidence });
        if (!result || typeof result !== 'object') return;
        // Drawn first, then placed (below the actions, which stay put).
        const text = el('div', { class: 'summary-text' });
        await renderSnippet(text, result.text || '');
        replaceChildren(summary, el('h3', { text: t('summary') }), text);
        summary.hidden = false;
        followAnswerLinks(summary);
      }, { class: 'quiet small summarize' }));
    }
    // Nothing of the thread is changed while a question of it is under way.
    if (conversation && conversation.id && m.status !== 'pending' && !running) {
      if (earlier) {
        actions.append(el('button', { type: 'button', class: 'small message-ask-again', text: at('askAgain'),
          onclick: () => askAgain(m, index) }));
      }
      actions.append(
        el('button', { type: 'button', class: 'quiet small message-edit', text: et('edit'), onclick: () => editQuestion(index, item) }),
        el('button', { type: 'button', class: 'quiet small message-delete', text: et('delete'), onclick: () => deleteMessage(index) }));
    }
    const images = (m.images || []).length
      ? el('p', { class: 'muted message-images', text: et('images', m.images.length),
        title: m.images.map((image) => image.name || image.id).join('\n') }) : null;
    const item = el('li', { class: 'message', 'data-index': String(index) },
      el('p', { class: 'question', text: m.question }),
      images,
      earlier ? el('p', { class: 'muted small message-earlier', text: at('earlier', earlier) }) : null,
      answer,
      (m.evidence || []).length ? el('details', { class: 'evidence-box', open: isLast },
        el('summary', { text: `${t('evidence')} (${m.evidence.length})` }), evidence) : null,
      actions,
      summary);
    return { item, ready };
  }

  // The whole list of messages goes back with one changed or left out.
  async function replaceMessages(next) {
    const answer = await call('replace_messages', { id: conversation.id, messages: next });
    if (!answer || typeof answer !== 'object') return;
    conversation = answer;
    renderMessages();
    app.conversationChanged(conversation.id);
  }

  function editQuestion(index, item) {
    const shown = item.querySelector('.question');
    const box = el('input', { type: 'text', class: 'message-edit-input', value: conversation.messages[index].question });
    let settling = false;
    const done = async (commit) => {
      if (settling) return;
      const m = conversation.messages[index];
      const text = box.value.trim();
      if (!commit || !text || text === m.question || running) return renderMessages();
      // The edited question is asked in its place: its answer gives way to
      // the new one's progress, then to the new answer.
      settling = true;
      const asked = await askAgain({ ...m, question: text }, index);
      settling = false;
      if (!asked) renderMessages();
    };
    box.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') done(true);
      if (event.key === 'Escape') done(false);
    });
    shown.replaceWith(el('div', { class: 'inline-form message-edit-form' }, box,
      el('button', { type: 'button', class: 'small message-edit-save', text: et('save'), onclick: () => done(true) }),
      el('button', { type: 'button', class: 'quiet small', text: et('cancel'), onclick: () => done(false) })));
    box.focus();
  }

  async function deleteMessage(index) {
    if (!(await confirmAction(et('confirm')))) return;
    await replaceMessages(conversation.messages.filter((_, i) => i !== index));
  }

  // The chat-image tool hands its images here, with its question when it
  // has one: the question is asked at once, else the images wait for the
  // question written here.
  window.addEventListener('raz-ask-with-images', (event) => {
    const detail = event.detail || {};
    const handed = (Array.isArray(detail.images) ? detail.images : []).filter((image) => image && image.id);
    pendingImages = [...pendingImages, ...handed];
    renderPending();
    app.show('thread');
    // A question handed over while another runs waits in the box.
    if (detail.question) input.value = String(detail.question);
    if (detail.question && !running) run();
    else input.focus();
  });

  // Pictures pasted into the question or dropped on the composer are attached.
  input.addEventListener('paste', (event) => {
    const files = imageFiles(event.clipboardData);
    if (!files.length) return;
    event.preventDefault();
    attachImages(files.map((file) => () => storeImageFile(invoke, file)));
  });

  // A question asked again in its place (just edited, or kept from an
  // earlier edit with the answer of the question as it was): what came
  // after it in the thread is replaced too, which the user agrees to
  // first. Gives whether it was asked.
  async function askAgain(m, index) {
    const later = ((conversation && conversation.messages) || []).length - index - 1;
    if (later > 0 && !(await confirmAction(at('replaceLater', later)))) return false;
    if (running) return false;
    await run({ question: m.question, replaceFrom: index, images: (m.images || []).map((image) => image.id).filter(Boolean) });
    return true;
  }

  // Asks the question of the box, or `again.question` in place of the
  // messages from `again.replaceFrom` on (a question edited after its answer).
  async function run(again = null) {
    const question = again ? again.question : input.value.trim();
    if (!question || running) return;
    const id = newId('query');
    running = id;
    stage = null;
    ask.disabled = true;
    cancel.hidden = false;
    message.textContent = '';
    progress.textContent = t('sent');
    // The question shows at once, the answer below it when it comes. A
    // question asked again keeps its own images; those waiting in the box
    // wait for the next question.
    const images = again ? [] : pendingImages;
    const pending = { question, answer: '', evidence: [], status: 'pending' };
    const kept = conversation ? (conversation.messages || []).slice(0, again ? again.replaceFrom : undefined) : [];
    const shown = conversation ? { ...conversation, messages: [...kept, pending] }
      : { id: null, title: question, messages: [pending] };
    const keep = conversation;
    conversation = shown;
    renderMessages();
    conversation = keep;
    const query = {
      id, kind: 'ask', question, scope: app.roots(), references: [], model: '',
      conversation_id: conversation ? conversation.id : null, replace_from: again ? again.replaceFrom : null, page: null,
      images: again ? again.images : images.map((image) => image.id),
    };
    if (!again) pendingImages = [];
    renderPending();
    const result = await attempt('run_query', { query });
    const output = result.ok ? result.value : null;
    // A question that was not answered keeps its images for the next try.
    if (!again && (!output || typeof output !== 'object')) {
      pendingImages = [...images, ...pendingImages];
      renderPending();
    }
    if (running !== id) return;  // stopped meanwhile: its refusal is expected
    finish();
    if (!result.ok) report(result.error);
    if (!output || typeof output !== 'object') {
      progress.textContent = '';
      renderMessages();
      return;
    }
    progress.textContent = t('stage').done;
    if (!again) input.value = '';
    if (output.conversation) {
      conversation = output.conversation;
      app.conversationChanged(conversation.id);
    }
    renderMessages();
  }

  function finish() {
    running = null;
    ask.disabled = false;
    cancel.hidden = true;
  }

  cancel.addEventListener('click', async () => {
    if (!running) return;
    const id = running;
    finish();
    progress.textContent = t('stopped');
    approval.hidden = true;
    await call('cancel_query', { id });
    renderMessages();
  });

  async function saveNote(index) {
    if (!conversation) return;
    const note = await call('save_note', {
      conversationId: conversation.id, messageIndex: index, target: null, fileName: null,
      expectedHash: null, remember: false,
    });
    if (note === undefined) return;
    message.textContent = t('noteSaved');
    app.notesChanged();
  }

  function startRename() {
    if (!conversation) return;
    titleInput.value = conversation.title || '';
    titleInput.hidden = false;
    title.hidden = true;
    titleInput.focus();
  }

  async function endRename(commit) {
    if (titleInput.hidden) return;
    titleInput.hidden = true;
    title.hidden = false;
    if (!commit || !conversation) return;
    const next = titleInput.value.trim();
    if (!next || next === conversation.title) return;
    const answer = await call('edit_conversation', { id: conversation.id, title: next, deleted: null });
    if (answer && typeof answer === 'object') conversation = answer;
    renderMessages();
    app.conversationChanged(conversation.id);
  }
  titleInput.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') endRename(true);
    if (event.key === 'Escape') endRename(false);
  });
  titleInput.addEventListener('blur', () => endRename(true));

  async function removeConversation() {
    if (!conversation) return;
    if (await call('edit_conversation', { id: conversation.id, title: null, deleted: true }) === undefined) return;
    conversation = null;
    renderMessages();
    app.conversationChanged(null);
  }

  async function clearConversations() {
    if (!(await confirmAction(t('confirmClearConversations')))) return;
    if (await call('clear_conversations') === undefined) return;
    conversation = null;
    renderMessages();
    app.conversationChanged(null);
  }

  onLanguage(() => {
    attachButton.textContent = et('attachImages');
    renderPending();
    renderMessages();
    if (running && stage) progress.textContent = t('stage')[stage] || stage;
  });

  const composer = el('form', { class: 'composer', onsubmit: (e) => { e.preventDefault(); run(); } },
    imageList,
    el('div', { class: 'inline-form' }, attachButton, input, ask, cancel),
    // One line kept for the progress and the message, so that the question
    // box and its buttons keep their place when either comes or goes.
    el('div', { class: 'composer-status' }, progress, message));
  composer.addEventListener('dragover', (event) => {
    if (event.dataTransfer && [...event.dataTransfer.types].includes('Files')) event.preventDefault();
  });
  composer.addEventListener('drop', (event) => {
    // A dropped file never replaces the page; only pictures are attached.
    if (event.dataTransfer && [...event.dataTransfer.types].includes('Files')) event.preventDefault();
    const files = imageFiles(event.dataTransfer);
    if (!files.length) return;
    attachImages(files.map((file) => () => storeImageFile(invoke, file)));
  });
  renderPending();

  const node = el('section', { class: 'view thread-view', id: 'view-thread', hidden: true },
    el('div', { class: 'view-head' }, title, titleInput, el('div', { class: 'toolbar' }, rename, remove, clearAll)),
    el('div', { class: 'thread-scroll' }, empty, messages),
    approval,
    composer);

  container.append(node);
  return {
    node,
    // Shows conversation `c` (null: a new one).
    show(c) {
      if (running) return;
      conversation = c || null;
      message.textContent = '';
      progress.textContent = '';
      renderMessages();
      app.show('thread');
      input.focus();
    },
    current: () => (conversation ? conversation.id : null),
  };
}
