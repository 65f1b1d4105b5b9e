// Media preview: the audio and video files of an indexed folder, played
// in the window through the media scheme once the service has authorised
// the file.
import { el } from '../dom.js';
import { label, relabel } from './texts.js';

const MEDIA = /\.(mp3|wav|m4a|mp4|mov)$/i;
const VIDEO = /\.(mp4|mov)$/i;
let counter = 0;

export function mount(container, ctx) {
  let current = null;
  const folder = label(el('input', { id: 'media-folder', type: 'text', size: 50 }), 'mediaFolder');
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
    const media = el(VIDEO.test(path) ? 'video' : 'audio', { id: 'media-element', controls: true, preload: 'auto' });
    media.src = `raz-media://localhost/${encodeURIComponent(id)}`;
    const name = path.split('/').pop();
    status.replaceChildren(label(el('span'), 'playing'), el('span', { text: name }));
    relabel(status, ctx);
    player.replaceChildren(media, label(el('button', { type: 'button', onclick: stop }), 'close'));
    relabel(player, ctx);
  }

  async function listFolder() {
    list.replaceChildren();
    try {
      const entries = await ctx.invoke('list_entries', { path: folder.value.trim() });
      const media = (entries || []).filter((e) => !e.directory && MEDIA.test(e.name || e.path || ''));
      if (!media.length) list.append(label(el('li'), 'noMedia'));
      for (const entry of media) {
        list.append(el('li', {},
          el('span', { class: 'media-name', text: entry.name }),
          label(el('button', { type: 'button', class: 'media-play', 'data-path': entry.path,
                               onclick: () => play(entry.path) }), 'play')));
      }
      relabel(list, ctx);
    } catch (error) {
      status.textContent = ctx.errorText(error);
    }
  }

  const view = el('section', { class: 'tools-view' },
    label(el('h2'), 'mediaTitle'),
    el('div', {}, folder, label(el('button', { id: 'media-list-button', type: 'button', onclick: listFolder }),
                                'mediaList')),
    list, status, player);
  container.append(view);
  relabel(view, ctx);
  const off = ctx.onLanguage(() => relabel(view, ctx));
  return { play, unmount() { off(); stop(); } };
}
