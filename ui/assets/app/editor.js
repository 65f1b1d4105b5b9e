// The editor of drafts and Markdown files: CodeMirror with a live preview.
// A draft is kept by put_draft; a file is saved with save_document and the
// hash it was read with, so that a file changed on disk meanwhile is
// reported and not overwritten.
import { el } from '../dom.js';
import { t, tx, onLanguage } from './texts.js';
import { button, confirmAction, fileName } from './common.js';
import { call, attempt } from '../commands.js';
import { renderMarkdown } from './markdown.js';
import { editorLibrary } from './libs.js';

const PREVIEW_PAUSE_MS = 200;

// ctx.app: what the view needs of the main window.
export function mount(container, ctx) {
  const { app } = ctx;
  const heading = el('h2', { class: 'view-title cut', id: 'editor-title' });
  const name = tx(el('input', { type: 'text', id: 'draft-name', autocomplete: 'off' }), 'draftName', 'placeholder');
  tx(name, 'draftName', 'aria-label');
  const host = el('div', { class: 'editor-host', id: 'draft-body' });
  const preview = el('div', { class: 'editor-preview markdown-body', id: 'editor-preview', 'aria-live': 'off' });
  const message = el('p', { class: 'muted', id: 'editor-message', 'aria-live': 'polite' });
  const save = tx(el('button', { type: 'button', id: 'draft-save' }), 'save');
  const remove = button('deleteDraft', () => removeDraft(), { class: 'quiet small', id: 'draft-delete' });
  const togglePreview = button('preview', () => node.classList.toggle('no-preview'), { class: 'quiet small', id: 'editor-preview-toggle' });
  let cm = null;
  let fallback = null;  // a plain text area when the editor cannot load
  let state = null;     // {kind: 'draft', draft} | {kind: 'file', path, hash}
  let timer = null;

  async function ensureEditor() {
    if (cm || fallback) return;
    try {
      const CodeMirror = await editorLibrary();
      cm = CodeMirror(host, { mode: 'markdown', lineWrapping: true, lineNumbers: false, viewportMargin: 50 });
      cm.on('change', schedulePreview);
    } catch {
      fallback = el('textarea', { class: 'editor-fallback', rows: 20 });
      fallback.addEventListener('input', schedulePreview);
      host.append(fallback);
    }
  }

  function value() {
    return cm ? cm.getValue() : fallback ? fallback.value : '';
  }

  function setValue(text) {
    if (cm) {
      cm.setValue(text);
      cm.clearHistory();
      setTimeout(() => cm.refresh(), 0);
    } else if (fallback) {
      fallback.value = text;
    }
    schedulePreview();
  }

  function schedulePreview() {
    clearTimeout(timer);
    timer = setTimeout(() => renderMarkdown(preview, value(), { loadImage: async () => null }), PREVIEW_PAUSE_MS);
  }

  function setMessage(text, error = false) {
    message.textContent = text;
    message.classList.toggle('error-text', error);
  }

  async function open(target) {
    app.show('editor');
    await ensureEditor();
    setMessage('');
    if (target.path) {
      const doc = await call('read_document', { path: target.path });
      if (!doc || typeof doc !== 'object') return;
      state = { kind: 'file', path: target.path, hash: doc.hash };
      heading.textContent = t('editing', fileName(target.path));
      heading.title = target.path;
      name.hidden = true;
      remove.hidden = true;
      save.dataset.key = 'save';
      save.textContent = t('save');
      setValue(doc.body || '');
    } else {
      const draft = target.draft || null;
      state = { kind: 'draft', draft };
      heading.textContent = draft ? t('editing', draft.name) : t('newDraft');
      heading.title = draft ? draft.path : '';
      name.hidden = false;
      name.value = draft ? draft.name : '';
      remove.hidden = !draft;
      save.textContent = t('saveDraft');
      setValue(draft ? draft.body : '');
      if (!draft) name.focus();
    }
  }

  async function saveNow() {
    if (!state) return;
    if (state.kind === 'file') {
      const result = await attempt('save_document', { path: state.path, body: value(), expectedHash: state.hash ?? null });
      if (!result.ok) {
        setMessage(`${t('conflict')} ${result.error}`, true);
        return;
      }
      if (result.value && typeof result.value.hash === 'string') state.hash = result.value.hash;
      setMessage(t('saved'));
      return;
    }
    const title = name.value.trim();
    if (!title) {
      name.focus();
      return;
    }
    const old = state.draft;
    // A new draft's file is named after it inside the drafts folder; the
    // service keeps it there whatever the name holds.
    const draft = old
      ? { path: old.path, name: title, body: value(), hash: old.hash || '', is_new: false }
      : { path: `drafts/${title.replace(/[/\\]/g, '-')}.md`, name: title, body: value(), hash: '', is_new: true };
    const answer = await call('put_draft', { draft });
    if (answer === undefined) return;
    const saved = Array.isArray(answer) ? answer.find((d) => d.path === draft.path) : null;
    state.draft = saved || { ...draft, is_new: false };
    heading.textContent = t('editing', state.draft.name);
    remove.hidden = false;
    setMessage(t('draftSaved'));
    app.draftsChanged();
  }

  async function removeDraft() {
    if (!state || state.kind !== 'draft' || !state.draft) return;
    if (!(await confirmAction(t('confirmDeleteDraft', state.draft.name)))) return;
    if (await call('delete_draft', { path: state.draft.path }) === undefined) return;
    state = { kind: 'draft', draft: null };
    open({ draft: null });
    app.draftsChanged();
  }

  save.addEventListener('click', saveNow);
  host.addEventListener('keydown', (event) => {
    if ((event.ctrlKey || event.metaKey) && event.key === 's') {
      event.preventDefault();
      saveNow();
    }
  });
  onLanguage(() => {
    if (!state) return;
    save.textContent = state.kind === 'file' ? t('save') : t('saveDraft');
    if (state.kind === 'file') heading.textContent = t('editing', fileName(state.path));
    else heading.textContent = state.draft ? t('editing', state.draft.name) : t('newDraft');
  });

  const node = el('section', { class: 'view editor', id: 'view-editor', hidden: true },
    el('div', { class: 'view-head' }, heading, el('div', { class: 'toolbar' }, togglePreview, remove, save)),
    name,
    el('div', { class: 'editor-split' }, host, preview),
    message);
  container.append(node);
  return { node, open, refresh: () => cm && cm.refresh() };
}
