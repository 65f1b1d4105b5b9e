// The folder browser: places and volumes to start from, and the child
// folders of the folder shown.
import { el } from '../dom.js';
import { label, relabel, texts } from './texts.js';

export function mount(container, ctx) {
  let listing = null;
  const hidden = el('input', { id: 'folders-hidden', type: 'checkbox' });
  const places = el('ul', { id: 'folders-places' });
  const volumes = el('ul', { id: 'folders-volumes' });
  const where = el('p', { id: 'folders-path' });
  const children = el('ul', { id: 'folders-children' });
  const status = el('p', { class: 'tools-status' });

  async function show(path) {
    try {
      listing = await ctx.invoke('browse_folders', { path: path ?? null, showHidden: hidden.checked });
    } catch (error) {
      status.textContent = ctx.errorText(error);
      return;
    }
    status.textContent = '';
    where.textContent = listing.path;
    children.replaceChildren();
    if (listing.parent !== null) {
      children.append(el('li', {}, label(el('button', { type: 'button', class: 'folders-up',
                                                         onclick: () => show(listing.parent) }), 'up')));
    }
    for (const folder of listing.folders) {
      children.append(el('li', {}, el('button', { type: 'button', class: 'folders-child', 'data-path': folder.path,
                                                  text: folder.name, onclick: () => show(folder.path) })));
    }
    relabel(children, ctx);
  }

  function locationButton(location) {
    const button = el('button', { type: 'button', class: 'folders-location', 'data-kind': location.kind,
                                  'data-path': location.path, onclick: () => show(location.path) });
    if (location.name) button.textContent = location.name;
    else label(button, location.kind);
    return el('li', {}, button);
  }

  async function locations() {
    try {
      const found = await ctx.invoke('folder_locations', {});
      places.replaceChildren(...found.places.map(locationButton));
      volumes.replaceChildren(...found.volumes.map(locationButton));
      relabel(places, ctx);
      relabel(volumes, ctx);
    } catch (error) {
      status.textContent = ctx.errorText(error);
    }
  }

  hidden.addEventListener('change', () => show(listing ? listing.path : null));
  const view = el('section', { class: 'tools-view' },
    label(el('h2'), 'foldersTitle'),
    el('div', { class: 'folders-columns', style: 'display:flex;gap:1.5em;flex-wrap:wrap' },
      el('div', {}, label(el('h3'), 'places'), places, label(el('h3'), 'volumes'), volumes),
      el('div', { style: 'flex:1;min-width:300px' },
        el('label', {}, hidden, label(el('span'), 'showHidden')), where, children, status)));
  container.append(view);
  relabel(view, ctx);
  void texts;
  locations();
  show(null);
  const off = ctx.onLanguage(() => relabel(view, ctx));
  return { unmount: off };
}
