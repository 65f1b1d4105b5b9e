// The folder browser: places and volumes to start from, and the child
// folders of the folder shown; the folder shown and each child can be
// added to the library or opened in the media preview.
import { el } from '../dom.js';
import { label, relabel } from './texts.js';
import { previewFolder } from './media.js';

export function mount(container, ctx) {
  let listing = null;
  const hidden = el('input', { id: 'folders-hidden', type: 'checkbox' });
  const places = el('ul', { id: 'folders-places' });
  const volumes = el('ul', { id: 'folders-volumes' });
  const where = el('p', { id: 'folders-path' });
  const children = el('ul', { id: 'folders-children' });
  const actions = el('div', { id: 'folders-actions' });
  const status = el('p', { class: 'tools-status', id: 'folders-status' });
  let roots = new Set();

  async function readRoots() {
    try {
      const listed = await ctx.invoke('list_roots', {});
      roots = new Set((listed || []).map((root) => root.path));
    } catch {
      roots = new Set();  // unknown: every folder is offered
    }
  }

  async function addRoot(path) {
    try {
      await ctx.invoke('add_root', { path });
    } catch (error) {
      status.textContent = ctx.errorText(error);
      return;
    }
    roots.add(path);
    status.replaceChildren(label(el('span'), 'addedToLibrary'), el('span', { text: path }));
    relabel(status);
    drawActions();
  }

  // What can be done with `path`: add it as a root (unless it is one), or
  // preview its media.
  function folderActions(path) {
    const add = roots.has(path)
      ? label(el('span', { class: 'folders-in-library muted' }), 'inLibrary')
      : label(el('button', { type: 'button', class: 'quiet small folders-add-root', 'data-path': path,
                             onclick: () => addRoot(path) }), 'addToLibrary');
    return [add, ' ', label(el('button', { type: 'button', class: 'quiet small folders-media', 'data-path': path,
                                           onclick: () => previewFolder(ctx, path) }), 'previewMedia')];
  }

  function drawActions() {
    if (!listing) return;
    actions.replaceChildren(label(el('span'), 'thisFolder'), ...folderActions(listing.path));
    for (const row of children.querySelectorAll('li[data-path]')) {
      row.querySelector('.folders-row-actions').replaceChildren(...folderActions(row.dataset.path));
    }
    relabel(actions);
    relabel(children);
  }

  async function show(path) {
    try {
      [listing] = await Promise.all([
        ctx.invoke('browse_folders', { path: path ?? null, showHidden: hidden.checked }), readRoots()]);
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
      children.append(el('li', { 'data-path': folder.path },
        el('button', { type: 'button', class: 'folders-child', 'data-path': folder.path,
                       text: folder.name, onclick: () => show(folder.path) }),
        ' ', el('span', { class: 'folders-row-actions' })));
    }
    drawActions();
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
      relabel(places);
      relabel(volumes);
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
        el('label', {}, hidden, label(el('span'), 'showHidden')), where, actions, children, status)));
  container.append(view);
  relabel(view);
  locations();
  show(null);
  const off = ctx.onLanguage(() => relabel(view));
  return { unmount: off };
}
