// Importing notes: the export files the user chooses are converted into
// Markdown inside the import frame (which has no network and no command
// channel), written into an import session and copied into the
// destination, which the service then indexes.
import { el } from '../dom.js';
import { label, relabel } from './texts.js';

const CHANNEL = 'raz-note-import';
const SOURCES = ['notion', 'evernote', 'keep'];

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
  const list = el('ul', { id: 'import-converted' });
  const status = el('p', { id: 'import-status' });
  const frame = el('iframe', { id: 'import-frame', src: '/importer/frame.html', style: 'display:none' });
  const ready = frameReady(frame);

  async function chooseFolder() {
    try {
      const chosen = await ctx.invoke('choose_note_import_folder', {});
      if (chosen) destination.value = chosen;
    } catch (error) {
      status.textContent = ctx.errorText(error);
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
    const chosen = Array.from(files.files || []);
    if (!chosen.length) {
      status.append(label(el('span'), 'noFiles'));
      relabel(status, ctx);
      return;
    }
    try {
      await closeSession();
      const prepared = await ctx.invoke('prepare_note_import', {
        source: source.value, destination: destination.value.trim() || null });
      session = prepared.session;
      const payload = [];
      for (const file of chosen) {
        payload.push({ path: file.webkitRelativePath || file.name, bytes: await file.arrayBuffer() });
      }
      await ready;
      const converted = await frameRequest(frame, { type: 'convert-files', source: source.value, files: payload });
      for (const file of converted.files) {
        await ctx.invoke('write_note_import_file', { session, path: file.path, data: file.data });
        list.append(el('li', { class: 'import-file', text: file.path }));
      }
      status.append(el('span', { class: 'import-destination-shown', text: prepared.destination }));
    } catch (error) {
      status.textContent = typeof error === 'string' ? error : ctx.errorText(error);
    }
  }

  async function finish() {
    if (session === null) return;
    try {
      const folder = await ctx.invoke('finish_note_import', { session });
      session = null;
      status.replaceChildren(label(el('span'), 'finished'), el('span', { id: 'import-finished', text: folder }));
      relabel(status, ctx);
    } catch (error) {
      status.textContent = ctx.errorText(error);
    }
  }

  const view = el('section', { class: 'tools-view' },
    label(el('h2'), 'importTitle'),
    el('p', {}, el('label', {}, label(el('span'), 'source'), ' ', source)),
    el('p', {}, el('label', {}, label(el('span'), 'destination'), ' ', destination), ' ',
      label(el('button', { id: 'import-choose', type: 'button', onclick: chooseFolder }), 'chooseFolder')),
    el('p', {}, el('label', {}, label(el('span'), 'exportFiles'), ' ', files), ' ',
      label(el('button', { id: 'import-convert', type: 'button', onclick: convert }), 'convert')),
    label(el('h3'), 'converted'), list,
    el('p', {}, label(el('button', { id: 'import-finish', type: 'button', onclick: finish }), 'finish'), ' ',
      label(el('button', { id: 'import-cancel', type: 'button', onclick: () => { closeSession(); list.replaceChildren(); } }),
            'cancel')),
    status, frame);
  container.append(view);
  relabel(view, ctx);
  const off = ctx.onLanguage(() => relabel(view, ctx));
  return { unmount() { off(); closeSession(); } };
}
