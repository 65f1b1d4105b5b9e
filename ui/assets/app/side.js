// The side panel: the roots as a folder tree with their index status (and
// the form that adds one, with its index options), the notes, the drafts,
// the conversations, and the entries of the other views and areas.
import { el, replaceChildren } from '../dom.js';
import { t, tm, tx, lang, onLanguage } from './texts.js';
import { button, cutName, confirmAction, fileName } from './common.js';
import { call, attempt } from '../commands.js';
import { optionsForm } from './options-form.js';
import { rootForm } from './root-form.js';
import { areaTitle } from '../area-host.js';
import { virtualTree } from './tree-view.js';

export function sidePanel(app) {
  // ---- roots ----
  // A root is added by typing its path or choosing its folder, with the
  // index options when they are open.
  const options = optionsForm('root-add', lang);
  const details = el('details', { class: 'root-options', id: 'root-options' },
    tx(el('summary', { id: 'root-options-toggle' }), 'indexOptions'), options.node);
  const rootAdd = rootForm({
    ids: { path: 'root-path', choose: 'root-choose', add: 'root-add', message: 'roots-message' },
    add: (path) => (details.open
      ? attempt('add_root_with_options', { path, options: options.get() })
      : attempt('add_root', { path })),
    added: async () => {
      details.open = false;
      await refreshRoots();
      app.rootsChanged();
    },
  });
  const message = rootAdd.message;
  rootAdd.choose.classList.add('small', 'root-choose');
  const status = el('p', { class: 'muted small', id: 'index-status' });
  let roots = [];

  // The tree's rows are of one height: a root takes two (three with an
  // error line), every entry one.
  const ROW = 26;
  const tree = virtualTree({
    rowHeight: ROW,
    rootUnits: (root) => (root.error ? 3 : 2),
    list: (path) => call('list_entries', { path, folderTimes: false }),
    renderRoot: rootRow,
    renderEntry: treeNode,
  });

  async function removeRoot(root) {
    if (!(await confirmAction(t('confirmRemoveRoot', root.path)))) return;
    if (await call('remove_root', { path: root.path }) === undefined) return;
    await refreshRoots();
    app.rootsChanged();
  }

  function toggleButton(open, api) {
    return el('button', { type: 'button', class: 'tree-toggle', 'aria-expanded': String(open),
      text: open ? '▾' : '▸', 'aria-label': t('expand'), onclick: () => api.toggle() });
  }

  function treeNode(entry, depth, api) {
    const item = el('li', { class: entry.directory ? 'tree-folder' : 'tree-file', 'data-path': entry.path,
      role: 'treeitem' });
    const row = el('div', { class: 'tree-row' });
    if (entry.directory) {
      row.append(toggleButton(tree.expanded(entry.path), api), el('button', { type: 'button', class: 'link tree-name',
        title: entry.path, onclick: () => app.openFolder(entry.path) }, cutName(entry.name)));
    } else {
      row.append(el('span', { class: 'tree-spacer' }), el('button', { type: 'button', class: 'link tree-name',
        title: entry.path, onclick: () => app.openReader(entry.path) }, cutName(entry.name)));
    }
    item.append(row);
    return item;
  }

  function rootRow(root, api) {
    const state = tm('status', root.status || '') || root.status || '';
    return el('li', { class: 'root', 'data-path': root.path, role: 'treeitem' },
      el('div', { class: 'tree-row' },
        toggleButton(tree.expanded(root.path), api),
        el('button', { type: 'button', class: 'link root-open tree-name', title: root.path,
          onclick: () => app.openFolder(root.path, root.path) }, cutName(root.name || fileName(root.path))),
        el('span', { class: `badge status-${root.status || 'none'}`, title: `${state} · ${t('files', root.count ?? 0)}`,
          text: `${root.count ?? 0}` }),
        el('button', { type: 'button', class: 'icon root-remove', title: t('remove'), 'aria-label': t('remove'),
          text: '×', onclick: () => removeRoot(root) })),
      root.error ? el('p', { class: 'root-error small', title: root.error, text: root.error }) : null,
      el('p', { class: 'root-state muted small', text: `${state}${state ? ' · ' : ''}${t('files', root.count ?? 0)}` }));
  }

  // A list is drawn again only when what it shows changed (or the
  // language did): a redraw would fold the tree and lose the pointer's place.
  const drawn = new Map();
  function changed(name, answer, force) {
    const text = JSON.stringify(answer);
    if (!force && drawn.get(name) === text) return false;
    drawn.set(name, text);
    return true;
  }

  async function refreshRoots(force = false) {
    const answer = await call('list_roots');
    if (!Array.isArray(answer)) {
      message.textContent = '';
      return;
    }
    if (!changed('roots', answer, force)) {
      await refreshIndexState();
      return;
    }
    roots = answer;
    // A refusal of the last folder typed stays until the next attempt, and
    // what an addition said stays its while (the form clears it); only the
    // note of an empty library follows the roots.
    const shown = message.textContent;
    if (!message.classList.contains('error-text') && (!shown || shown === t('noRoots'))) {
      message.textContent = roots.length ? '' : t('noRoots');
    }
    tree.setRoots(roots);
    await refreshIndexState();
  }

  async function refreshIndexState() {
    const index = await attempt('get_index_status');
    status.textContent = index.ok && index.value && index.value.paused ? t('indexPaused') : '';
  }

  // ---- notes, drafts, conversations ----
  const notes = el('ul', { class: 'side-list notes', id: 'notes' });
  const notesMessage = el('p', { class: 'muted small', id: 'notes-message' });
  const drafts = el('ul', { class: 'side-list drafts', id: 'drafts' });
  const draftsMessage = el('p', { class: 'muted small', id: 'drafts-message' });
  const conversations = el('ul', { class: 'side-list conversations', id: 'conversations' });
  const conversationsMessage = el('p', { class: 'muted small', id: 'conversations-message' });
  let conversationList = [];

  async function refreshNotes(force = false) {
    const answer = await call('list_notes', { scope: null });
    if (!Array.isArray(answer) || !changed('notes', answer, force)) return;
    notesMessage.textContent = answer.length ? '' : t('noNotes');
    replaceChildren(notes, answer.map((n) => el('li', { class: 'note', 'data-path': n.path },
      el('button', { type: 'button', class: 'link', title: n.title || n.path, text: n.title || n.path,
        onclick: () => app.openNote(n.path) }))));
  }

  async function refreshDrafts(force = false) {
    const answer = await call('list_drafts');
    if (!Array.isArray(answer) || !changed('drafts', answer, force)) return;
    draftsMessage.textContent = answer.length ? '' : t('noDrafts');
    replaceChildren(drafts, answer.map((d) => el('li', { class: 'draft', 'data-path': d.path },
      el('button', { type: 'button', class: 'link', title: d.name, text: d.name,
        onclick: () => app.openEditor({ draft: d }) }))));
  }

  async function refreshConversations(force = false) {
    const answer = await call('list_conversations');
    if (!Array.isArray(answer) || !changed('conversations', [answer, app.currentConversation()], force)) return;
    conversationList = answer.filter((c) => !c.deleted);
    conversationsMessage.textContent = conversationList.length ? '' : t('noConversations');
    const sorted = [...conversationList].sort((a, b) => (b.updated || 0) - (a.updated || 0));
    replaceChildren(conversations, sorted.map((c) => el('li', {
      class: `conversation${app.currentConversation() === c.id ? ' current' : ''}`, 'data-id': c.id },
    el('button', { type: 'button', class: 'link', title: c.title || c.id, text: c.title || c.id,
      onclick: () => app.openThread(c.id) }),
    el('span', { class: 'muted small count', text: String(Array.isArray(c.messages) ? c.messages.length : 0) }))));
  }

  // ---- the entries of the views and the areas ----
  const viewNav = el('ul', { class: 'side-list side-nav', id: 'view-nav' },
    el('li', {}, button('explore', () => app.show('explore'), { class: 'link', id: 'nav-explore' })),
    el('li', {}, button('manage', () => app.show('manage'), { class: 'link', id: 'nav-manage' })),
    el('li', {}, button('application', () => app.show('app'), { class: 'link', id: 'nav-app' })));
  const areaNav = el('ul', { class: 'side-list side-nav', id: 'area-nav' });
  const settingsNav = el('ul', { class: 'side-list side-nav', id: 'settings-nav' });
  function renderAreas() {
    const entry = (area) => el('li', {}, el('button', { type: 'button', class: 'link', 'data-area': area.id,
      title: areaTitle(area), text: areaTitle(area),
      onclick: () => {
        // The area shown already gets no new address: it is shown again
        // (which folds the panel away on a narrow window).
        if (location.hash === `#/area/${area.id}`) app.show('area');
        else location.hash = `#/area/${area.id}`;
      } }));
    replaceChildren(areaNav, app.areas.filter((a) => a.place !== 'settings').map(entry));
    replaceChildren(settingsNav, app.areas.filter((a) => a.place === 'settings').map(entry));
  }
  renderAreas();

  function section(id, key, action, ...children) {
    return el('section', { class: 'side-section', id, 'data-key': key },
      el('div', { class: 'side-head' }, tx(el('h2'), key), action), ...children);
  }

  const sections = [
    section('side-library', 'library', null,
      el('form', { class: 'root-form', onsubmit: (e) => { e.preventDefault(); rootAdd.addRoot(); } },
        el('div', { class: 'inline-form' }, rootAdd.input, rootAdd.submit), rootAdd.choose, details),
      message, status, tree.node),
    section('side-conversations', 'conversations',
      button('newConversation', () => app.newConversation(), { class: 'quiet small', id: 'new-conversation' }),
      conversationsMessage, conversations),
    section('side-notes', 'notes', null, notesMessage, notes),
    section('side-drafts', 'drafts',
      button('newDraft', () => app.newDraft(), { class: 'quiet small', id: 'draft-new' }),
      draftsMessage, drafts),
    section('side-views', 'views', null, viewNav),
    section('side-areas', 'tools', null, areaNav),
    section('side-settings', 'settings', null, settingsNav)];
  const scroll = el('div', { class: 'side-scroll', id: 'side-scroll' }, ...sections);

  // The areas of the panel stay in one bar above it, whatever the tree
  // below holds: each brings its part of the panel to the top.
  function go(target) {
    scroll.scrollTop = target.offsetTop - parseFloat(getComputedStyle(scroll).paddingTop || '0');
  }
  const bar = el('div', { class: 'side-bar', id: 'side-bar' },
    ...sections.map((target) => {
      const key = target.dataset.key;
      const jump = tx(el('button', { type: 'button', class: 'side-go', 'data-section': target.id,
        onclick: () => go(target) }), key);
      tx(jump, key, 'title');
      return jump;
    }));
  const node = el('nav', { class: 'side', id: 'side', 'aria-label': t('library') }, bar, scroll);

  // While the panel reads what it lists it says so (aria-busy): what
  // arrives moves the sections below, the first time most of all.
  let reading = 0;
  async function refreshAll() {
    reading += 1;
    node.setAttribute('aria-busy', 'true');
    try {
      await Promise.all([refreshRoots(), refreshNotes(), refreshDrafts(), refreshConversations()]);
    } finally {
      reading -= 1;
      if (!reading) node.removeAttribute('aria-busy');
    }
  }

  onLanguage(() => {
    options.relabel();
    renderAreas();
    refreshRoots(true);
    refreshNotes(true);
    refreshDrafts(true);
    refreshConversations(true);
  });

  return {
    node,
    roots: () => roots.map((r) => r.path),
    rootList: () => roots,
    conversation: (id) => conversationList.find((c) => c.id === id),
    refreshRoots,
    refreshNotes,
    refreshDrafts,
    refreshConversations,
    refreshAll,
  };
}
