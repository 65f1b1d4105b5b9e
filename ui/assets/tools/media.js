// Media preview: the audio and video files of an indexed folder, or one
// file, chosen in the system's chooser or typed, played in the window
// through the media scheme once the service has authorised the file.
import { el } from '../dom.js';
import { choosePath, ONE_FOLDER } from '../area-view.js';
import { label, relabel, texts } from './texts.js';

// What the preview command registers, by extension, and so what the player
// is handed; a file of another type is refused there.
const PLAYABLE = { mp3: 'audio', wav: 'audio', m4a: 'audio', mp4: 'video', mov: 'video' };
// Audio and video the preview cannot play: listed with the reason rather
// than left out, so that a folder of them does not look empty.
const OTHER_MEDIA = new Set(['webm', 'ogg', 'oga', 'ogv', 'opus', 'flac', 'aac', 'wma', 'mkv', 'avi', 'wmv',
  'flv', 'm4v', '3gp', 'mpg', 'mpeg', 'aiff', 'aif']);
let counter = 0;
// A folder handed over by another view, listed when the view opens.
let pendingFolder = null;

function extension(path) {
  const name = String(path).split('/').pop();
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

export const playable = (path) => Object.hasOwn(PLAYABLE, extension(path));

// Opens the media preview on `folder`, listed at once.
export function previewFolder(ctx, folder) {
  pendingFolder = folder;
  ctx.open('tools-media');
}

export function mount(container, ctx) {
  let current = null;
  const folder = label(el('input', { id: 'media-folder', type: 'text', size: 50, spellcheck: 'false' }), 'mediaPath');
  const list = el('ul', { id: 'media-list' });
  const player = el('div', { id: 'media-player' });
  const status = el('p', { id: 'media-status' });

  async function stop() {
    player.replaceChildren();
    if (current) {
      const id = current;
      current = null;
      await ctx.invoke('close_media_preview', { id }).catch(() => {});
    }
  }

  async function play(path) {
    await stop();
    const id = `preview-${Date.now()}-${++counter}`;
    try {
      await ctx.invoke('open_media_preview', { path, id });
    } catch (error) {
      status.textContent = ctx.errorText(error);
      return;
    }
    current = id;
    const media = el(PLAYABLE[extension(path)] === 'video' ? 'video' : 'audio',
      { id: 'media-element', controls: true, preload: 'auto' });
    media.src = `raz-media://localhost/${encodeURIComponent(id)}`;
    const name = path.split('/').pop();
    status.replaceChildren(label(el('span'), 'playing'), el('span', { text: name }));
    relabel(status);
    player.replaceChildren(media, label(el('button', { type: 'button', onclick: stop }), 'close'));
    relabel(player);
  }

  async function listFolder(path) {
    list.replaceChildren();
    status.textContent = '';
    try {
      const entries = await ctx.invoke('list_entries', { path });
      const files = (entries || []).filter((e) => !e.directory);
      const shown = files.filter((e) => playable(e.path || e.name || '') || OTHER_MEDIA.has(extension(e.path || e.name || '')));
      if (!shown.some((e) => playable(e.path || e.name || ''))) list.append(label(el('li'), 'noMedia'));
      for (const entry of shown) {
        const item = el('li', { class: 'media-entry', 'data-path': entry.path },
          el('span', { class: 'media-name', text: entry.name }), ' ');
        if (playable(entry.path)) {
          item.append(label(el('button', { type: 'button', class: 'media-play', 'data-path': entry.path,
                                           onclick: () => play(entry.path) }), 'play'));
        } else {
          item.append(label(el('span', { class: 'media-unplayable muted' }), 'unplayable'));
        }
        list.append(item);
      }
      relabel(list);
    } catch (error) {
      status.textContent = ctx.errorText(error);
    }
  }

  // A typed path: a file the player takes is played, anything else is
  // listed as a folder.
  function openTyped() {
    const path = folder.value.trim();
    if (!path) return;
    if (playable(path)) {
      list.replaceChildren();
      play(path);
    } else listFolder(path);
  }

  async function chooseFolder() {
    const path = await choosePath(ctx, ONE_FOLDER, status);
    if (!path) return;
    folder.value = path;
    listFolder(path);
  }

  async function chooseFile() {
    const options = { directory: false, multiple: false,
      filters: [{ name: texts().mediaFiles, extensions: Object.keys(PLAYABLE) }] };
    const path = await choosePath(ctx, options, status);
    if (!path) return;
    folder.value = path;
    list.replaceChildren();
    play(path);
  }

  folder.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') openTyped();
  });
  const view = el('section', { class: 'tools-view' },
    label(el('h2'), 'mediaTitle'),
    el('div', {}, folder, ' ',
      label(el('button', { id: 'media-list-button', type: 'button', onclick: openTyped }), 'mediaList')),
    el('div', {},
      label(el('button', { id: 'media-choose-folder', type: 'button', onclick: chooseFolder }), 'mediaChooseFolder'), ' ',
      label(el('button', { id: 'media-choose-file', type: 'button', onclick: chooseFile }), 'mediaChooseFile')),
    list, status, player);
  container.append(view);
  relabel(view);
  if (pendingFolder) {
    folder.value = pendingFolder;
    pendingFolder = null;
    listFolder(folder.value);
  }
  const off = ctx.onLanguage(() => relabel(view));
  return { play, unmount() { off(); stop(); } };
}
