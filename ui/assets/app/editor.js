// The editor of drafts and Markdown files: CodeMirror with a live preview.
// A draft is kept by put_draft; a file is saved with save_document and the
// hash it was read with, so that a file changed on disk meanwhile is
// reported and not overwritten. Nothing typed is dropped without the user
// choosing it: leaving the editor (another view, another document) with
// unsaved text asks first; a save refused because the file changed on disk
// offers to read the file again or to keep the edits as a draft; quitting
// keeps unsaved text as a draft, found again among the drafts.
import { el, replaceChildren } from '../dom.js';
import { t, tx, onLanguage } from './texts.js';
import { button, confirmAction, fileName } from './common.js';
import { call, attempt } from '../commands.js';
import { renderMarkdown } from './markdown.js';
import { editorLibrary } from './libs.js';
import { viewTexts } from '../i18n.js';

const PREVIEW_PAUSE_MS = 200;
// The system's own words for a save refused because the file changed on
// disk since it was read.
const CHANGED_ON_DISK = '文件已在磁盘上改动，未覆盖：';

// The texts of unsaved edits: the question before leaving them, a file
// changed on disk meanwhile, and the edits kept as a draft.
const UNSAVED_TEXTS = {
  zh: { title: '未保存的修改', leave: (name) => `“${name}”有未保存的修改。`, save: '保存', discard: '不保存',
        stay: '继续编辑', changed: '文件在打开后已在磁盘上改动，你的修改还没有保存。', reload: '从磁盘重新载入（放弃修改）',
        keepDraft: '把修改保存为草稿', kept: (name) => `修改已保存为草稿“${name}”。`, reloaded: '已从磁盘重新载入。',
        draftOf: (name) => `${name}（未保存的修改）`, untitled: '未命名草稿' },
  en: { title: 'Unsaved changes', leave: (name) => `“${name}” has changes that are not saved.`, save: 'Save',
        discard: 'Don’t save', stay: 'Keep editing',
        changed: 'The file changed on disk after it was opened; your changes are not saved yet.',
        reload: 'Reload from disk (drop my changes)', keepDraft: 'Keep my changes as a draft',
        kept: (name) => `Your changes were kept as the draft “${name}”.`, reloaded: 'Reloaded from disk.',
        draftOf: (name) => `${name} (unsaved changes)`, untitled: 'Untitled draft' },
  'zh-TW': { title: '未儲存的修改', leave: (name) => `「${name}」有未儲存的修改。`, save: '儲存', discard: '不儲存',
             stay: '繼續編輯', changed: '檔案在開啟後已在磁碟上變更，你的修改尚未儲存。', reload: '從磁碟重新載入（放棄修改）',
             keepDraft: '把修改儲存為草稿', kept: (name) => `修改已儲存為草稿「${name}」。`, reloaded: '已從磁碟重新載入。',
             draftOf: (name) => `${name}（未儲存的修改）`, untitled: '未命名草稿' },
  ja: { title: '保存されていない変更', leave: (name) => `「${name}」に保存されていない変更があります。`, save: '保存',
        discard: '保存しない', stay: '編集を続ける',
        changed: 'ファイルは開いた後にディスク上で変更されました。あなたの変更はまだ保存されていません。',
        reload: 'ディスクから読み込み直す（変更を破棄）', keepDraft: '変更を下書きとして保存',
        kept: (name) => `変更を下書き「${name}」として保存しました。`, reloaded: 'ディスクから読み込み直しました。',
        draftOf: (name) => `${name}（保存されていない変更）`, untitled: '無題の下書き' },
  ko: { title: '저장하지 않은 변경 사항', leave: (name) => `“${name}”에 저장하지 않은 변경 사항이 있습니다.`, save: '저장',
        discard: '저장 안 함', stay: '계속 편집',
        changed: '파일을 연 뒤 디스크에서 파일이 변경되었습니다. 변경 사항은 아직 저장되지 않았습니다.',
        reload: '디스크에서 다시 불러오기(변경 사항 버림)', keepDraft: '변경 사항을 초안으로 저장',
        kept: (name) => `변경 사항을 초안 “${name}”(으)로 저장했습니다.`, reloaded: '디스크에서 다시 불러왔습니다.',
        draftOf: (name) => `${name} (저장하지 않은 변경 사항)`, untitled: '제목 없는 초안' },
  es: { title: 'Cambios sin guardar', leave: (name) => `«${name}» tiene cambios sin guardar.`, save: 'Guardar',
        discard: 'No guardar', stay: 'Seguir editando',
        changed: 'El archivo cambió en el disco después de abrirlo; sus cambios aún no están guardados.',
        reload: 'Volver a cargar del disco (descartar mis cambios)', keepDraft: 'Guardar mis cambios como borrador',
        kept: (name) => `Sus cambios se guardaron como el borrador «${name}».`, reloaded: 'Se volvió a cargar del disco.',
        draftOf: (name) => `${name} (cambios sin guardar)`, untitled: 'Borrador sin título' },
};
const { t: ut } = viewTexts(UNSAVED_TEXTS, 'editor unsaved changes');

// Asks which of `choices` ([{key, text, id, primary}]) to take, in a dialog
// of the page; Escape is the first choice. Resolves to the key chosen.
function choose(title, text, choices) {
  return new Promise((resolve) => {
    const previous = document.activeElement;
    const buttons = choices.map((c) => el('button', { type: 'button', id: c.id, class: c.primary ? '' : 'quiet',
      text: c.text, onclick: () => finish(c.key) }));
    const dialog = el('div', { class: 'modal', role: 'alertdialog', 'aria-modal': 'true', id: 'unsaved-dialog',
      'aria-labelledby': 'unsaved-title', 'aria-describedby': 'unsaved-text' },
    el('div', { class: 'modal-box' },
      el('h2', { id: 'unsaved-title', text: title }),
      el('p', { id: 'unsaved-text', text }),
      el('div', { class: 'modal-actions' }, buttons)));
    function finish(key) {
      dialog.remove();
      document.removeEventListener('keydown', onKey, true);
      if (previous && previous.focus) previous.focus();
      resolve(key);
    }
    function onKey(event) {
      if (event.key === 'Escape') {
        event.preventDefault();
        finish(choices[0].key);
      }
    }
    document.addEventListener('keydown', onKey, true);
    document.body.append(dialog);
    buttons[buttons.length - 1].focus();
  });
}

// A draft's file inside the drafts folder, named after it (the service
// keeps it there whatever the name holds).
function draftPath(title) {
  return `drafts/${title.replace(/[/\\]/g, '-')}.md`;
}

// The same, made unique by the time (to the millisecond: two saves a
// moment apart are two drafts): for a name that more drafts than one may
// carry (the untitled one, a file's edits kept aside).
function stampedDraftPath(title) {
  const stamp = new Date().toISOString().replace(/Z$/, '').replace('T', ' ').replace(/[:.]/g, '-');
  return draftPath(`${title} ${stamp}`);
}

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
  let clean = { body: '', name: '' };  // the text as last read or kept
  let asking = null;    // the question about unsaved edits on screen
  const conflict = el('div', { class: 'editor-conflict', id: 'editor-conflict', role: 'alert', hidden: true });

  // Whether the text (or a draft's name) differs from what was last read
  // or kept.
  function dirty() {
    if (!state) return false;
    if (value() !== clean.body) return true;
    return state.kind === 'draft' && name.value.trim() !== clean.name;
  }

  function markClean() {
    clean = { body: value(), name: state && state.kind === 'draft' ? name.value.trim() : '' };
  }

  // The name a draft is kept under, for every way it is saved (the save
  // button, Ctrl+S, the question before leaving, the quit) and for the
  // question itself: the name typed, else the one it was kept under, else
  // the untitled one.
  function draftTitle() {
    return name.value.trim() || (state && state.draft && state.draft.name) || ut('untitled');
  }

  function shownName() {
    if (!state) return '';
    if (state.kind === 'file') return fileName(state.path);
    return draftTitle();
  }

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

  // Opens `target`, once unsaved edits of what is open are saved or
  // dropped as the user chooses.
  async function open(target) {
    app.show('editor');
    await ensureEditor();
    if (!(await settle())) return;
    setMessage('');
    conflict.hidden = true;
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
      markClean();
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
      markClean();
      if (!draft) name.focus();
    }
  }

  // Settles unsaved edits before they would be left: asks whether to save
  // them, drop them, or stay. Resolves true when they may be left (saved,
  // dropped, or there were none).
  async function settle() {
    if (!dirty()) return true;
    if (!asking) {
      asking = choose(ut('title'), ut('leave', shownName()), [
        { key: 'stay', text: ut('stay'), id: 'unsaved-stay' },
        { key: 'discard', text: ut('discard'), id: 'unsaved-discard' },
        { key: 'save', text: ut('save'), id: 'unsaved-save', primary: true },
      ]).finally(() => { asking = null; });
    }
    const answer = await asking;
    if (answer === 'save') return saveNow();
    if (answer === 'discard') {
      setValue(clean.body);
      if (state && state.kind === 'draft') name.value = clean.name;
      conflict.hidden = true;
      return true;
    }
    app.show('editor');
    return false;
  }

  // Keeps the text as a new draft (named after `title`, made unique by the
  // time) and shows it in the editor; gives whether it was kept.
  async function keepAsDraft(title) {
    const draft = { path: stampedDraftPath(title), name: title, body: value(), hash: '', is_new: true };
    const answer = await attempt('put_draft', { draft });
    if (!answer.ok) {
      setMessage(answer.error, true);
      return false;
    }
    const saved = Array.isArray(answer.value) ? answer.value.find((d) => d.path === draft.path) : null;
    state = { kind: 'draft', draft: saved || { ...draft, is_new: false } };
    heading.textContent = t('editing', state.draft.name);
    heading.title = state.draft.path;
    name.hidden = false;
    name.value = state.draft.name;
    remove.hidden = false;
    save.textContent = t('saveDraft');
    conflict.hidden = true;
    markClean();
    setMessage(ut('kept', state.draft.name));
    app.draftsChanged();
    return true;
  }

  // A save refused because the file changed on disk: said once, with the
  // two ways on: the file as it is now, or the edits kept as a draft.
  function showConflict() {
    setMessage('');
    replaceChildren(conflict,
      el('p', { class: 'error-text', id: 'editor-conflict-text', text: ut('changed') }),
      el('button', { type: 'button', class: 'quiet small', id: 'editor-reload', text: ut('reload'), onclick: () => reload() }),
      el('button', { type: 'button', class: 'small', id: 'editor-keep-draft', text: ut('keepDraft'),
        onclick: () => keepAsDraft(ut('draftOf', fileName(state.path))) }));
    conflict.hidden = false;
  }

  async function reload() {
    if (!state || state.kind !== 'file') return;
    const doc = await call('read_document', { path: state.path });
    if (!doc || typeof doc !== 'object') return;
    state.hash = doc.hash;
    setValue(doc.body || '');
    markClean();
    conflict.hidden = true;
    setMessage(ut('reloaded'));
  }

  // Saves what is open; gives whether it was saved.
  async function saveNow() {
    if (!state) return false;
    if (state.kind === 'file') {
      const body = value();
      const result = await attempt('save_document', { path: state.path, body, expectedHash: state.hash ?? null });
      if (!result.ok) {
        if (String(result.error).startsWith(CHANGED_ON_DISK)) showConflict();
        else setMessage(result.error, true);
        return false;
      }
      if (result.value && typeof result.value.hash === 'string') state.hash = result.value.hash;
      clean = { body, name: '' };
      conflict.hidden = true;
      setMessage(t('saved'));
      return true;
    }
    const title = draftTitle();
    const old = state.draft;
    const body = value();
    // A new draft's file is named after it inside the drafts folder; an
    // untitled one's after the time as well, so that it never takes the
    // place of an earlier untitled draft.
    const path = name.value.trim() ? draftPath(title) : stampedDraftPath(title);
    const draft = old
      ? { path: old.path, name: title, body, hash: old.hash || '', is_new: false }
      : { path, name: title, body, hash: '', is_new: true };
    const answer = await attempt('put_draft', { draft });
    if (!answer.ok) {
      setMessage(answer.error, true);
      return false;
    }
    // The name field shows the name it was kept under (typed meanwhile: what was typed).
    if (!name.value.trim()) name.value = title;
    clean = { body, name: title };
    const saved = Array.isArray(answer.value) ? answer.value.find((d) => d.path === draft.path) : null;
    state.draft = saved || { ...draft, is_new: false };
    heading.textContent = t('editing', state.draft.name);
    heading.title = state.draft.path;
    remove.hidden = false;
    setMessage(t('draftSaved'));
    app.draftsChanged();
    return true;
  }

  // Before the application quits: unsaved text is kept as a draft (a file's
  // edits as a new draft named after it, a draft as itself), with no
  // question, since the window may be hidden and the system may be ending
  // the session. Resolves once it is kept.
  async function beforeQuit() {
    if (!dirty()) return;
    if (state.kind === 'file') {
      await keepAsDraft(ut('draftOf', fileName(state.path)));
      return;
    }
    await saveNow();
  }

  async function removeDraft() {
    if (!state || state.kind !== 'draft' || !state.draft) return;
    if (!(await confirmAction(t('confirmDeleteDraft', state.draft.name)))) return;
    if (await call('delete_draft', { path: state.draft.path }) === undefined) return;
    state = { kind: 'draft', draft: null };
    name.value = '';
    setValue('');
    markClean();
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
    conflict,
    el('div', { class: 'editor-split' }, host, preview),
    message);
  container.append(node);
  return {
    node,
    open,
    refresh: () => cm && cm.refresh(),
    // Whether the main window may show another view now; when not, the
    // user is asked about the unsaved edits and `proceed` is called once
    // they are saved or dropped.
    mayLeave(proceed) {
      if (!dirty()) return true;
      settle().then((done) => { if (done) proceed(); });
      return false;
    },
    beforeQuit,
  };
}
