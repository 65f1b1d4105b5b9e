// Importing notes: the export files the user chooses (as they are, in ZIP
// archives, or as a whole folder, whose sub-folders keep the pages' images
// beside them) are converted into
// Markdown inside the import frame (which has no network and no command
// channel), written into an import session and copied into the
// destination, which the service then indexes. Apple Notes are read from a
// copy of the Notes database the session makes, where one is found; what
// the destination already holds is read first, so that no new note takes
// the name of one there.
import { el } from '../dom.js';
import { failure } from '../commands.js';
import { label, relabel, texts } from './texts.js';
import { ACCOUNTS_SQL, NOTES_SQL, ATTACHMENTS_SQL, noteText, noteHtml, attachmentsMarkdown, uniquePath } from './apple-notes.js';

const CHANNEL = 'raz-note-import';
const SOURCES = ['notion', 'evernote', 'keep', 'apple'];

function frameRequest(frame, message) {
  return new Promise((resolve, reject) => {
    const id = `${Date.now()}-${Math.random()}`;
    function onMessage(event) {
      if (event.source !== frame.contentWindow || event.origin !== location.origin) return;
      const data = event.data;
      if (!data || data.channel !== CHANNEL || data.id !== id) return;
      window.removeEventListener('message', onMessage);
      if (data.type === 'failed') reject(data.message);
      else resolve(data);
    }
    window.addEventListener('message', onMessage);
    frame.contentWindow.postMessage({ ...message, channel: CHANNEL, id }, location.origin);
  });
}

function frameReady(frame) {
  return new Promise((resolve) => {
    function onMessage(event) {
      if (event.source !== frame.contentWindow) return;
      if (event.data && event.data.channel === CHANNEL && event.data.type === 'ready') {
        window.removeEventListener('message', onMessage);
        resolve();
      }
    }
    window.addEventListener('message', onMessage);
  });
}

export function mount(container, ctx) {
  let session = null;
  const source = el('select', { id: 'import-source' },
    ...SOURCES.map((s) => label(el('option', { value: s }), s)));
  const destination = label(el('input', { id: 'import-destination', type: 'text', size: 50 }), 'defaultDestination');
  const files = el('input', { id: 'import-files', type: 'file', multiple: true });
  const folderFiles = el('input', { id: 'import-folder', type: 'file', multiple: true });
  folderFiles.webkitdirectory = true;
  // Choosing one kind of input clears the other: what is converted is what
  // was chosen last.
  files.addEventListener('change', () => { if (files.files && files.files.length) folderFiles.value = ''; showChosen(); });
  folderFiles.addEventListener('change', () => { if (folderFiles.files && folderFiles.files.length) files.value = ''; showChosen(); });
  // The engine's own file inputs speak its language, not the interface's:
  // each is a button of the view's own, and what was chosen is said here.
  const chosenNote = el('span', { id: 'import-chosen', class: 'muted' });
  function showChosen() {
    const count = (folderFiles.files && folderFiles.files.length) || (files.files && files.files.length) || 0;
    chosenNote.replaceChildren(count ? el('span', { text: texts().filesChosen(count) }) : label(el('span'), 'noFiles'));
    relabel(chosenNote);
  }
  const applePath = label(el('input', { id: 'import-apple-path', type: 'text', size: 50, spellcheck: 'false' }), 'appleDefault');
  const appleRow = el('p', { id: 'import-apple', hidden: true },
    el('label', {}, label(el('span'), 'appleFolder'), ' ', applePath), ' ',
    label(el('button', { id: 'import-apple-find', type: 'button', onclick: () => convertApple() }), 'appleFind'));
  const appleWhy = el('p', { id: 'import-apple-why', class: 'muted', hidden: true });
  const filesRow = el('p', { class: 'wrap-row', id: 'import-files-row' });
  const existing = el('p', { id: 'import-existing', class: 'muted' });
  const list = el('ul', { id: 'import-converted' });
  const status = el('p', { id: 'import-status' });
  const frame = el('iframe', { id: 'import-frame', src: '/importer/frame.html', style: 'display:none' });
  const ready = frameReady(frame);

  async function chooseFolder() {
    try {
      const chosen = await ctx.invoke('choose_note_import_folder', {});
      if (chosen) destination.value = chosen;
    } catch (error) {
      status.textContent = failure(ctx, error);
    }
  }

  async function closeSession() {
    if (session === null) return;
    const id = session;
    session = null;
    await ctx.invoke('close_note_import', { session: id }).catch(() => {});
  }

  async function convert() {
    status.textContent = '';
    list.replaceChildren();
    const fromFolder = Array.from(folderFiles.files || []);
    const chosen = fromFolder.length ? fromFolder : Array.from(files.files || []);
    if (!chosen.length) {
      status.append(label(el('span'), 'noFiles'));
      relabel(status);
      return;
    }
    try {
      await closeSession();
      const prepared = await ctx.invoke('prepare_note_import', {
        source: source.value, destination: destination.value.trim() || null });
      session = prepared.session;
      await showExisting();
      const payload = [];
      for (const file of chosen) {
        // A folder's files carry their path below it, the folder's own name
        // first: the export's pages and their sub-folders are what is kept.
        const relative = fromFolder.length && file.webkitRelativePath
          ? file.webkitRelativePath.split('/').slice(1).join('/') : '';
        payload.push({ path: relative || file.name, bytes: await file.arrayBuffer() });
      }
      await ready;
      const converted = await frameRequest(frame, { type: 'convert-files', source: source.value, files: payload });
      for (const file of converted.files) {
        await ctx.invoke('write_note_import_file', { session, path: file.path, data: file.data });
        list.append(el('li', { class: 'import-file', text: file.path }));
      }
      status.append(el('span', { class: 'import-destination-shown', text: prepared.destination }));
    } catch (error) {
      status.textContent = failure(ctx, error);
    }
  }

  // What the destination already holds, as the session reads it.
  async function showExisting() {
    const present = await ctx.invoke('read_note_import_files', { session });
    existing.replaceChildren();
    if (present.length) {
      existing.append(label(el('span'), 'existing'), String(present.length));
      relabel(existing);
    }
    return new Set(present.map((file) => file.path));
  }

  function toBase64(text) {
    const bytes = new TextEncoder().encode(text);
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(binary);
  }

  async function readAttachment(accounts, row) {
    const path = `Media/${row.IDENT}/${row.NAME}`;
    let failure = null;
    for (const account of accounts) {
      try {
        return await ctx.invoke('read_apple_attachment', { session, account, path });
      } catch (error) {
        failure = error;
      }
    }
    throw failure || path;
  }

  // Apple Notes: the session copies the Notes database; each note's text
  // and attachments are read through it and converted in the frame.
  async function convertApple() {
    status.textContent = '';
    list.replaceChildren();
    appleWhy.hidden = true;
    try {
      await closeSession();
      const prepared = await ctx.invoke('prepare_note_import', {
        source: 'apple', destination: destination.value.trim() || null, applePath: applePath.value.trim() || null });
      session = prepared.session;
      const taken = await showExisting();
      const folders = new Map((prepared.folders || []).map((f) => [f.ID, f.NAME]));
      const accounts = (await ctx.invoke('query_apple_notes', { session, sql: ACCOUNTS_SQL, params: [] })).map((a) => a.ID);
      const rows = await ctx.invoke('query_apple_notes', { session, sql: NOTES_SQL, params: [] });
      const notes = [];
      const media = [];
      for (const row of rows) {
        const attachments = [];
        for (const a of await ctx.invoke('query_apple_notes', { session, sql: ATTACHMENTS_SQL, params: [row.ID] })) {
          const file = uniquePath('attachments', a.NAME.replace(/\.[^.]*$/, ''), (/\.[^.]*$/.exec(a.NAME) || [''])[0], taken);
          media.push({ file, data: await readAttachment(accounts, a) });
          attachments.push({ name: a.NAME, file: `../${file}` });
        }
        const folder = folders.get(row.FOLDER) || '';
        notes.push({ id: row.ID, folder, title: row.TITLE, html: noteHtml(await noteText(row.DATA)), attachments });
      }
      await ready;
      const converted = await frameRequest(frame, { type: 'convert', notes });
      for (const item of media) await ctx.invoke('write_note_import_file', { session, path: item.file, data: item.data });
      for (const note of converted.notes) {
        const source = notes.find((n) => n.id === note.id);
        const folder = (source && source.folder ? source.folder.replace(/[\\/]/g, ' ') : 'Notes');
        const path = uniquePath(folder, note.title, '.md', taken);
        const extra = source ? attachmentsMarkdown(source.attachments) : '';
        await ctx.invoke('write_note_import_file', { session, path, data: toBase64(`# ${note.title}\n\n${note.markdown}${extra ? `\n\n${extra}\n` : ''}`) });
        list.append(el('li', { class: 'import-file', text: path }));
      }
      status.append(el('span', { class: 'import-destination-shown', text: prepared.destination }));
    } catch (error) {
      status.textContent = failure(ctx, error);
      appleWhy.replaceChildren(label(el('span'), 'appleWhy'));
      relabel(appleWhy);
      appleWhy.hidden = false;
    }
  }

  function showSource() {
    const apple = source.value === 'apple';
    appleRow.hidden = !apple;
    filesRow.hidden = apple;
    if (!apple) appleWhy.hidden = true;
  }
  source.addEventListener('change', showSource);

  async function finish() {
    if (session === null) return;
    try {
      const folder = await ctx.invoke('finish_note_import', { session });
      session = null;
      status.replaceChildren(label(el('span'), 'finished'), el('span', { id: 'import-finished', text: folder }));
      relabel(status);
    } catch (error) {
      status.textContent = failure(ctx, error);
    }
  }

  const view = el('section', { class: 'tools-view' },
    label(el('h2'), 'importTitle'),
    el('p', {}, el('label', {}, label(el('span'), 'source'), ' ', source)),
    el('p', {}, el('label', {}, label(el('span'), 'destination'), ' ', destination), ' ',
      label(el('button', { id: 'import-choose', type: 'button', onclick: chooseFolder }), 'chooseFolder')),
    appleRow, appleWhy,
    filesRow,
    existing,
    label(el('h3'), 'converted'), list,
    el('p', {}, label(el('button', { id: 'import-finish', type: 'button', onclick: finish }), 'finish'), ' ',
      label(el('button', { id: 'import-cancel', type: 'button', onclick: () => { closeSession(); list.replaceChildren(); } }),
            'cancel')),
    status, frame);
  filesRow.append(label(el('span'), 'exportFiles'), ' ',
    el('label', { class: 'file-button', id: 'import-files-button' }, label(el('span'), 'chooseFiles'), files), ' ',
    label(el('span'), 'exportFolder'), ' ',
    el('label', { class: 'file-button', id: 'import-folder-button' }, label(el('span'), 'chooseExportFolder'), folderFiles), ' ',
    chosenNote, ' ',
    label(el('button', { id: 'import-convert', type: 'button', onclick: convert }), 'convert'));
  container.append(view);
  showChosen();
  relabel(view);
  const off = ctx.onLanguage(() => { showChosen(); relabel(view); });
  return { unmount() { off(); closeSession(); } };
}
