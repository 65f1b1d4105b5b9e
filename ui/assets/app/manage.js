// Library management: each root's index options (and a rebuild), refresh
// and reindex, pausing the index, conversion workers, the index status
// with failed documents and a retry, the index history with its logs and
// files, removed directories, moving a folder to the trash, importing
// files, verifying notes, the library's files, and the two destructive
// actions that empty the library. Destructive actions ask first.
import { el, replaceChildren } from '../dom.js';
import { t, tm, tx, lang, onLanguage } from './texts.js';
import { button, confirmAction, cutName, fileName, formatTime } from './common.js';
import { call, attempt } from '../commands.js';
import { optionsForm } from './options-form.js';
import { rootForm } from './root-form.js';

// ctx.app: what the view needs of the main window.
export function mount(container, ctx) {
  const { app } = ctx;
  const rootsBox = el('div', { class: 'manage-roots', id: 'manage-roots' });
  const statusBox = el('div', { class: 'index-status-box', id: 'manage-index-status' });
  const historyBox = el('div', { class: 'history-box', id: 'manage-history' });
  const logBox = el('pre', { class: 'history-log', id: 'manage-history-log', hidden: true });
  const removedBox = el('ul', { class: 'rows', id: 'manage-removed' });
  const filesBox = el('ul', { class: 'rows', id: 'manage-files' });
  const message = el('p', { class: 'muted', id: 'manage-message', 'aria-live': 'polite' });
  const pause = el('button', { type: 'button', class: 'quiet', id: 'manage-pause' });
  const workers = el('input', { type: 'number', min: '1', max: '16', step: '1', value: '2', id: 'manage-workers' });
  tx(workers, 'workers', 'aria-label');
  const importRoot = el('select', { id: 'manage-import-root' });
  tx(importRoot, 'importTo', 'aria-label');
  const importPaths = tx(el('textarea', { id: 'manage-import-paths', rows: 3 }), 'importPaths', 'placeholder');
  let paused = false;
  // A root is added by choosing its folder in the system's chooser, or by
  // typing its path.
  const rootAdd = rootForm({
    ids: { path: 'manage-root-path', choose: 'manage-root-choose', add: 'manage-root-add', message: 'manage-root-message' },
    add: (path) => attempt('add_root', { path }),
    added: () => app.rootsChanged(),
  });

  function say(text) {
    message.textContent = text;
  }

  async function renderRoots() {
    const roots = app.rootList();
    replaceChildren(importRoot, roots.map((r) => el('option', { value: r.path, text: r.name || fileName(r.path), title: r.path })));
    replaceChildren(rootsBox, roots.length ? roots.map(rootCard) : [el('p', { class: 'muted', text: t('noRoots') })]);
  }

  function rootCard(root) {
    const form = optionsForm(`manage-${btoa(unescape(encodeURIComponent(root.path))).replace(/[^a-z0-9]/gi, '')}`, lang);
    const card = el('details', { class: 'manage-root', 'data-path': root.path },
      el('summary', {},
        cutName(root.name || fileName(root.path), { class: 'manage-root-name' }),
        el('span', { class: 'muted small', text: `${tm('status', root.status || '') || root.status || ''} · ${t('files', root.count ?? 0)}` })),
      el('p', { class: 'muted small cut', title: root.path, text: root.path }),
      form.node,
      el('div', { class: 'row wrap' },
        button('saveOptions', () => saveOptions(root, form, false), { class: 'quiet small manage-save-options' }),
        button('rebuild', () => saveOptions(root, form, true), { class: 'quiet small manage-rebuild' }),
        button('refresh', async () => { if (await call('refresh_root', { path: root.path }) !== undefined) say(t('done')); },
          { class: 'quiet small manage-refresh' }),
        button('trash', async () => {
          if (!(await confirmAction(t('confirmTrash', root.path)))) return;
          if (await call('trash_folder', { path: root.path }) !== undefined) app.rootsChanged();
        }, { class: 'quiet small danger-text manage-trash' })));
    card.addEventListener('toggle', async () => {
      if (!card.open) return;
      const options = await call('get_folder_index_options', { path: root.path });
      if (options && typeof options === 'object') form.set(options);
    });
    return card;
  }

  async function saveOptions(root, form, rebuild) {
    const saved = await call('save_folder_index_options', { path: root.path, options: form.get(), rebuild });
    if (saved !== undefined) say(t('optionsSaved'));
  }

  async function renderStatus() {
    const status = await attempt('get_index_status');
    if (!status.ok || !status.value) {
      replaceChildren(statusBox, el('p', { class: 'muted', text: status.ok ? '' : status.error }));
      return;
    }
    const s = status.value;
    paused = Boolean(s.paused);
    pause.textContent = paused ? t('resumeIndexing') : t('pauseIndexing');
    const tasks = s.tasks || [];
    const failed = s.failed_documents || [];
    replaceChildren(statusBox,
      el('p', { class: 'muted', id: 'manage-status-line',
        text: paused ? t('indexPaused') : tasks.length ? '' : t('indexIdle') }),
      tasks.length ? el('ul', { class: 'rows' }, tasks.map((task) => el('li', {},
        cutName(task.path || task.id), el('span', { class: 'muted small', text: `${task.stage} ${task.completed}/${task.total}` })))) : null,
      s.failed_files ? el('p', { class: 'error-text', text: t('failedFiles', s.failed_files) }) : null,
      failed.length ? el('ul', { class: 'rows', id: 'manage-failed' }, failed.map((f) => el('li', {},
        cutName(f.path), el('span', { class: 'error-text small cut', title: f.error, text: f.error }),
        button('reindexFile', () => call('reindex_file', { path: f.path }), { class: 'quiet small' })))) : null);
  }

  async function renderHistory() {
    const history = await call('get_index_history');
    const runs = Array.isArray(history) ? history : [];
    replaceChildren(historyBox, runs.length ? el('ul', { class: 'rows' }, runs.map((run) => el('li', { 'data-id': String(run.id) },
      cutName(run.name || run.path),
      el('span', { class: 'muted small', text: `${run.status} · ${run.completed}/${run.total} · ${formatTime((run.finished_at || 0) * 1000)}` }),
      button('showLog', () => showLog(run), { class: 'quiet small' }),
      run.path ? button('openFile', () => call('open_index_history_file', { id: run.id, path: run.path }), { class: 'quiet small' }) : null)))
      : el('p', { class: 'muted', id: 'manage-history-empty', text: t('noHistory') }));
  }

  async function showLog(run) {
    const log = await call('get_index_history_log', { id: run.id });
    logBox.hidden = false;
    logBox.textContent = log && typeof log === 'object' && log.raw ? log.raw : t('noLog');
  }

  async function renderRemoved() {
    const removed = await call('list_removed_directories');
    const list = Array.isArray(removed) ? removed : [];
    replaceChildren(removedBox, list.length ? list.map((d) => {
      const path = typeof d === 'string' ? d : d.path || JSON.stringify(d);
      return el('li', {}, cutName(path));
    }) : [el('li', { class: 'muted', text: t('noneRemoved') })]);
  }

  async function renderFiles() {
    const files = await call('list_files');
    const list = Array.isArray(files) ? files : [];
    replaceChildren(filesBox, list.slice(0, 500).map((f) => el('li', { 'data-path': f.path },
      el('button', { type: 'button', class: 'link', title: f.path, onclick: () => app.openReader(f.path) }, cutName(f.name || fileName(f.path))),
      el('span', { class: f.index_error ? 'error-text small' : 'muted small', text: f.index_error || f.index_status || '' }),
      button('reindexFile', () => call('reindex_file', { path: f.path }), { class: 'quiet small' }))));
  }

  async function refresh() {
    await Promise.all([renderRoots(), renderStatus(), renderHistory(), renderRemoved(), renderFiles()]);
  }

  pause.addEventListener('click', async () => {
    if (await call('set_index_paused', { paused: !paused }) === undefined) return;
    await renderStatus();
    app.rootsChanged();
  });

  const section = (id, key, ...children) => el('section', { class: 'manage-section card', id },
    tx(el('h3'), key), ...children);

  const node = el('section', { class: 'view manage', id: 'view-manage', hidden: true },
    el('div', { class: 'view-head' }, tx(el('h2', { class: 'view-title' }), 'manage'),
      el('div', { class: 'toolbar' }, button('refresh', () => refresh(), { class: 'quiet small', id: 'manage-reload' }))),
    message,
    section('manage-roots-section', 'manageRoots',
      el('form', { class: 'inline-form wrap', id: 'manage-root-form', onsubmit: (e) => { e.preventDefault(); rootAdd.addRoot(); } },
        rootAdd.input, rootAdd.choose, rootAdd.submit),
      rootAdd.message, rootsBox),
    section('manage-index-section', 'indexStatus',
      el('div', { class: 'row wrap' },
        pause,
        button('reindexAll', async () => { if (await call('reindex_all') !== undefined) say(t('done')); }, { class: 'quiet', id: 'manage-reindex-all' }),
        button('retryFailed', async () => { if (await call('retry_failed_indexes') !== undefined) { say(t('done')); renderStatus(); } },
          { class: 'quiet', id: 'manage-retry' }),
        el('label', { class: 'inline-label' }, tx(el('span'), 'workers'), workers,
          button('setWorkers', async () => {
            const n = Math.max(1, Math.min(16, Number(workers.value) || 1));
            if (await call('set_conversion_workers', { workers: n }) !== undefined) say(t('done'));
          }, { class: 'quiet small', id: 'manage-workers-set' })),
        button('doclingLog', () => call('reveal_docling_log'), { class: 'quiet small', id: 'manage-docling-log' })),
      statusBox),
    section('manage-history-section', 'history',
      historyBox, logBox,
      button('clearHistory', async () => {
        if (!(await confirmAction(t('confirmClearHistory')))) return;
        if (await call('clear_index_history') !== undefined) renderHistory();
      }, { class: 'quiet small', id: 'manage-clear-history' })),
    section('manage-removed-section', 'removedDirs', removedBox),
    section('manage-import-section', 'importFiles',
      importPaths,
      el('div', { class: 'row' }, importRoot,
        button('importRun', async () => {
          const paths = importPaths.value.split('\n').map((p) => p.trim()).filter(Boolean);
          if (!paths.length || !importRoot.value) return;
          if (await call('import_files', { root: importRoot.value, paths }) !== undefined) {
            importPaths.value = '';
            say(t('imported'));
            app.rootsChanged();
          }
        }, { class: 'quiet', id: 'manage-import' }))),
    section('manage-files-section', 'libraryFiles',
      button('verifyNotes', async () => {
        const notes = await call('list_notes', { scope: null });
        const paths = Array.isArray(notes) ? notes.map((n) => n.path) : [];
        const checked = await call('verify_notes', { paths });
        if (Array.isArray(checked)) say(t('verified', checked.length));
        app.notesChanged();
      }, { class: 'quiet small', id: 'manage-verify-notes' }),
      filesBox),
    section('manage-danger-section', 'dangerZone',
      el('div', { class: 'row wrap' },
        button('removeAllRoots', async () => {
          if (!(await confirmAction(t('confirmRemoveAll')))) return;
          if (await call('remove_all_roots') !== undefined) app.rootsChanged();
        }, { class: 'danger', id: 'manage-remove-all' }),
        button('clearAllData', async () => {
          if (!(await confirmAction(t('confirmClearAll')))) return;
          if (await call('clear_all_data') !== undefined) app.everythingChanged();
        }, { class: 'danger', id: 'manage-clear-all' }))));

  onLanguage(() => { if (!node.hidden) refresh(); });
  container.append(node);
  return { node, enter: refresh, refresh: () => (node.hidden ? undefined : refresh()) };
}
