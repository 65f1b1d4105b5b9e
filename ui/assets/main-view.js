// The main window: a side panel (the roots as a folder tree, conversations,
// notes, drafts, and the entries of the other views and areas), one main
// area that shows one view at a time (folder, search results, reader,
// editor, conversation, note, graph, management, application, or an area
// of areas.js), and a narrow aside with the outline and the evidence where
// the window has room. Errors the application reports ("app-error") show
// above the main area.
import { el } from './dom.js';
import { invoke, listen, errorText, errorParts } from './bridge.js';
import * as service from './service.js';
import { mountAreaHost, viewContext } from './area-host.js';
import { t, tx, useLanguage, onLanguage } from './app/texts.js';
import { linkFailure, watchServiceAnswers, waitingTexts } from './app/common.js';
import { setReporter } from './commands.js';
import { onQuickSearchRequest } from './shell-events.js';
import { sidePanel } from './app/side.js';
import { asidePanel } from './app/aside.js';
import * as folderView from './app/folder.js';
import * as searchView from './app/search.js';
import * as readerView from './app/reader.js';
import * as editorView from './app/editor.js';
import * as threadView from './app/thread.js';
import * as noteView from './app/note.js';
import * as exploreView from './app/explore.js';
import * as manageView from './app/manage.js';
import * as appView from './app/app-view.js';
import { languageSelect } from './app/app-view.js';

const MAX_ERRORS = 5;
// Below this width the side panel folds away and opens over the main area.
const NARROW = 900;

export function mountMainView(root) {
  const errors = el('ul', { class: 'errors', id: 'errors', role: 'alert', 'aria-live': 'assertive' });
  // A banner per text: the same text again brings its banner to the top
  // instead of adding another. A text of the system's own (no word of the
  // interface's languages in it) is said in the interface's words, with the
  // system's text as the detail. Banners of a lost link go once the service
  // answers again.
  function showError(text) {
    text = String(text);
    for (const old of errors.children) {
      if (old.dataset.text === text) {
        errors.prepend(old);
        return;
      }
    }
    const said = errorParts(text);
    const item = el('li', { 'data-text': text, 'data-link': service.linkLost(text) || linkFailure(text) ? '1' : null },
      el('span', { class: 'error-main' },
        said.main,
        said.detail ? el('span', { class: 'error-detail small', text: said.detail }) : null),
      el('button', { type: 'button', class: 'dismiss', 'aria-label': t('close'), text: '×', onclick: () => item.remove() }));
    errors.prepend(item);
    while (errors.children.length > MAX_ERRORS) errors.lastElementChild.remove();
  }
  function linkBack() {
    for (const item of [...errors.children]) if (item.dataset.link) item.remove();
  }
  // A service that holds its answers back: a notice above the others with
  // the offer to connect again, while it lasts; the pill says so too.
  const waitingMain = el('span', { class: 'error-main' });
  const reconnect = el('button', { type: 'button', id: 'service-reconnect', onclick: () => {
    reconnect.disabled = true;
    reconnect.textContent = waitingTexts().reconnecting;
    answers.ask();
  } });
  const waitingNotice = el('li', { class: 'service-waiting', id: 'service-waiting' }, waitingMain, reconnect);
  function showWaiting() {
    const words = waitingTexts();
    waitingMain.textContent = words.notice;
    reconnect.disabled = false;
    reconnect.textContent = words.reconnect;
    if (answers.stuck()) errors.prepend(waitingNotice);
    else waitingNotice.remove();
    showService(serviceShown);
  }
  const answers = watchServiceAnswers(() => showWaiting());
  setReporter(showError);

  const serviceState = el('span', { class: 'pill pill-waiting', id: 'service-state', text: t('checking') });
  const serviceMessage = el('p', { class: 'muted small', id: 'service-message' });
  const searchInput = tx(el('input', { type: 'search', id: 'search', autocomplete: 'off', spellcheck: 'false' }),
    'searchPlaceholder', 'placeholder');
  tx(searchInput, 'searchPlaceholder', 'aria-label');
  const sideToggle = el('button', { type: 'button', class: 'icon side-toggle', id: 'side-toggle', text: '☰',
    'aria-controls': 'side', 'aria-expanded': 'true' });
  tx(sideToggle, 'toggleSide', 'aria-label');
  tx(sideToggle, 'toggleSide', 'title');

  const views = {};
  let currentView = null;
  let place = { folder: null, document: null };
  const aside = asidePanel();
  const areaBody = el('div', { class: 'area-body', id: 'area-body' });

  const app = {
    aside,
    areas: [],
    roots: () => side.roots(),
    rootList: () => side.rootList(),
    rootOf: (path) => side.roots().filter((r) => path === r || path.startsWith(`${r}/`)).sort((a, b) => b.length - a.length)[0],
    currentView: () => currentView,
    currentConversation: () => (views.thread ? views.thread.current() : null),
    show,
    openFolder: (path, rootPath) => { place = { folder: path, document: null }; show('folder'); views.folder.show(path, rootPath); },
    openReader: (path, options) => { place = { folder: null, document: path }; return views.reader.open(path, options); },
    // The folder or document the user last opened: where the graph starts.
    place: () => place,
    openEditor: (target) => views.editor.open(target),
    openNote: (path) => views.note.open(path),
    openThread: (id) => views.thread.show(side.conversation(id) || null),
    newConversation: () => views.thread.show(null),
    newDraft: () => views.editor.open({ draft: null }),
    rootsChanged: () => {
      side.refreshRoots().then(() => {
        views.search.refresh();
        views.folder.refresh();
        views.explore.refresh();
        views.manage.refresh();
      });
    },
    draftsChanged: () => side.refreshDrafts(),
    notesChanged: () => side.refreshNotes(),
    conversationChanged: () => side.refreshConversations(),
    everythingChanged: () => refreshAll(),
  };

  const side = sidePanel(app);
  // Every view of the main area is mounted as the areas are (README).
  const slot = el('div', { class: 'quick-search-slot', 'data-quick-search-slot': '' });
  const mainArea = el('main', { class: 'main-area', id: 'main' }, errors, slot);
  const ctx = viewContext({ report: showError, app });
  views.folder = folderView.mount(mainArea, ctx);
  views.search = searchView.mount(mainArea, ctx);
  views.reader = readerView.mount(mainArea, ctx);
  views.editor = editorView.mount(mainArea, ctx);
  views.thread = threadView.mount(mainArea, ctx);
  views.note = noteView.mount(mainArea, ctx);
  views.explore = exploreView.mount(mainArea, ctx);
  views.manage = manageView.mount(mainArea, ctx);
  views.app = appView.mount(mainArea, ctx);
  views.area = { node: el('section', { class: 'view area-view', id: 'view-area', hidden: true }, areaBody) };

  const welcome = el('section', { class: 'view welcome', id: 'view-welcome' },
    el('img', { class: 'brand', src: '/assets/brand.svg', alt: '', width: 56, height: 56 }),
    tx(el('h2'), 'appName'),
    tx(el('p', { class: 'muted' }), 'threadEmpty'),
    serviceMessage);
  views.welcome = { node: welcome };

  mainArea.append(views.area.node, welcome);
  const shell = el('div', { class: 'main-view', id: 'main-view', 'data-view': 'welcome' },
    el('header', { class: 'titlebar' },
      sideToggle,
      el('img', { class: 'brand', src: '/assets/brand.svg', alt: '', width: 24, height: 24 }),
      el('h1', { text: 'RAZ Zodu' }),
      el('form', { class: 'top-search', role: 'search', onsubmit: (e) => { e.preventDefault(); views.search.run(searchInput.value); } },
        searchInput, tx(el('button', { type: 'submit', id: 'search-run' }), 'searchRun')),
      languageSelect('language-select'),
      serviceState),
    el('div', { class: 'workspace' }, side.node, mainArea, aside.node),
    el('div', { class: 'side-scrim', id: 'side-scrim', onclick: () => setSide(false) }));
  root.replaceChildren(shell);

  // An emptied search box clears the results.
  searchInput.addEventListener('input', () => {
    if (!searchInput.value.trim()) {
      views.search.clear();
      if (currentView === 'search') show('welcome');
    }
  });

  function show(name) {
    if (!views[name]) return;
    if (name !== 'area' && /^#\/area\//.test(location.hash)) {
      history.replaceState(null, '', location.pathname + location.search);
    }
    if (currentView && currentView !== name && views[currentView].leave) views[currentView].leave();
    currentView = name;
    shell.dataset.view = name;
    for (const [key, view] of Object.entries(views)) view.node.hidden = key !== name;
    if (views[name].enter) views[name].enter();
    if (name === 'editor') views.editor.refresh();
    if (narrow()) setSide(false);
    mainArea.scrollTop = 0;
  }

  // ---- the side panel folds away on narrow windows ----
  const narrow = () => window.innerWidth < NARROW;
  let sideOpen = !narrow();
  function setSide(open) {
    sideOpen = open;
    shell.dataset.side = open ? 'open' : 'closed';
    sideToggle.setAttribute('aria-expanded', String(open));
  }
  setSide(sideOpen);
  sideToggle.addEventListener('click', () => setSide(!sideOpen));
  let wasNarrow = narrow();
  window.addEventListener('resize', () => {
    const now = narrow();
    if (now !== wasNarrow) setSide(!now);
    wasNarrow = now;
  });

  // ---- the areas of areas.js, opened by "#/area/<id>" ----
  const host = mountAreaHost(areaBody, { report: showError });
  app.areas = host.areas;
  function route() {
    if (/^#\/area\/[\w-]+$/.test(location.hash)) {
      show('area');
      for (const b of side.node.querySelectorAll('[data-area]')) {
        b.classList.toggle('current', `#/area/${b.dataset.area}` === location.hash);
      }
    }
  }
  window.addEventListener('hashchange', route);

  let serviceShown = { checking: true };
  function showService(state) {
    serviceShown = state;
    if (state.checking) {
      serviceState.textContent = t('checking');
      serviceState.className = 'pill pill-waiting';
      return;
    }
    if (state.connected) linkBack();
    if (state.connected && answers.stuck()) {
      serviceState.textContent = waitingTexts().pill;
      serviceState.className = 'pill pill-off';
    } else {
      serviceState.textContent = state.connected ? t('connected') : t('disconnected');
      serviceState.className = `pill ${state.connected ? 'pill-ok' : 'pill-off'}`;
    }
    serviceMessage.textContent = state.connected ? t('version', state.version ?? '?') : state.message;
  }

  function refreshAll() {
    side.refreshAll().then(() => {
      views.search.refresh();
      views.explore.refresh();
      views.manage.refresh();
    });
  }

  // A hit chosen in the quick-search window opens here like a switcher: a
  // document in the reader (at the passage's line, its terms marked), a
  // folder in the folder view.
  onQuickSearchRequest((request) => {
    const terms = String(request.query || '').split(/\s+/).filter(Boolean);
    if (request.candidate && request.candidate.path) {
      views.reader.open(request.candidate.path, { line: request.candidate.start_line || undefined, terms });
    } else if (request.entry && request.entry.path) {
      if (request.entry.directory) app.openFolder(request.entry.path);
      else views.reader.open(request.entry.path, { terms });
    }
  });

  listen('app-error', (payload) => showError(typeof payload === 'string' ? payload : errorText(payload)));
  listen('data-changed', refreshAll);
  listen('interface-language-changed', (code) => useLanguage(code));
  // The application holds a quit back until the interface agrees.
  listen('quit-requested', () => {
    serviceState.textContent = t('quitting');
    invoke('quit_application').catch((error) => showError(errorText(error)));
  });

  // The language of the settings, once they can be read.
  invoke('get_settings').then((settings) => {
    if (settings && typeof settings.language === 'string' && settings.language) useLanguage(settings.language);
  }, () => {});

  onLanguage(() => {
    side.node.setAttribute('aria-label', t('library'));
    showWaiting();
  });
  service.watchService(showService);
  refreshAll();
  show('welcome');
  route();
}
