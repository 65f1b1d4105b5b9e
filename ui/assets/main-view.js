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
import { languageSelect } from './app/language.js';

// The views of the main area, in the order of their place in it. Each is
// made, its module fetched, when it is first shown or first asked for:
// the first screen is the side panel and the welcome.
const VIEWS = {
  folder: () => import('./app/folder.js'),
  search: () => import('./app/search.js'),
  reader: () => import('./app/reader.js'),
  editor: () => import('./app/editor.js'),
  thread: () => import('./app/thread.js'),
  note: () => import('./app/note.js'),
  explore: () => import('./app/explore.js'),
  manage: () => import('./app/manage.js'),
  app: () => import('./app/app-view.js'),
};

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
  const backButton = el('button', { type: 'button', class: 'icon nav-back', id: 'nav-back', text: '←', disabled: true,
    onclick: () => back() });
  tx(backButton, 'goBack', 'aria-label');
  tx(backButton, 'goBack', 'title');

  // Where the window is too narrow for the aside, this opens it over the
  // reader (or the conversation) instead.
  const asideToggle = el('button', { type: 'button', class: 'icon aside-toggle', id: 'aside-toggle', text: '☷',
    'aria-controls': 'aside', 'aria-expanded': 'false' });
  tx(asideToggle, 'toggleAside', 'aria-label');
  tx(asideToggle, 'toggleAside', 'title');

  const views = {};
  let currentView = null;
  let place = { folder: null, document: null };
  // The place as it was when the view in front was shown: where the graph
  // drawn then started, and where going back returns to.
  let shownPlace = { ...place };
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
    openFolder: (path, rootPath) => {
      if (currentView === 'folder') remember();
      place = { folder: path, document: null };
      return use('folder').then((v) => { show('folder'); v.show(path, rootPath); });
    },
    openReader: (path, options) => {
      if (currentView === 'reader') remember();
      place = { folder: null, document: path };
      return use('reader').then((v) => v.open(path, options));
    },
    // A view about to show another folder or document of its own leaves
    // the one it shows on the way back.
    remember: () => remember(),
    // The folder or document the user last opened: where the graph starts.
    place: () => place,
    openEditor: (target) => use('editor').then((v) => v.open(target)),
    openNote: (path) => use('note').then((v) => v.open(path)),
    openThread: (id) => use('thread').then((v) => v.show(side.conversation(id) || null)),
    newConversation: () => use('thread').then((v) => v.show(null)),
    newDraft: () => use('editor').then((v) => v.open({ draft: null })),
    rootsChanged: () => {
      side.refreshRoots().then(() => refresh('search', 'folder', 'explore', 'manage'));
    },
    draftsChanged: () => side.refreshDrafts(),
    notesChanged: () => side.refreshNotes(),
    conversationChanged: () => side.refreshConversations(),
    everythingChanged: () => refreshAll(),
  };

  const side = sidePanel(app);
  // Every view of the main area is mounted as the areas are (README), with
  // the one context of the views.
  const ctx = viewContext({ report: showError, app });
  views.area = { node: el('section', { class: 'view area-view', id: 'view-area', hidden: true }, areaBody) };

  // The first screen asks for a question, as it says: asked, it becomes a
  // new conversation, handed to the conversation view as a question
  // handed over by a tool is.
  const welcomeQuestion = tx(el('input', { type: 'text', id: 'welcome-question', autocomplete: 'off', spellcheck: 'false' }),
    'askPlaceholder', 'placeholder');
  tx(welcomeQuestion, 'askPlaceholder', 'aria-label');
  const welcomeAsk = el('form', { class: 'inline-form welcome-ask', id: 'welcome-ask', onsubmit: (e) => {
    e.preventDefault();
    const question = welcomeQuestion.value.trim();
    if (!question) {
      welcomeQuestion.focus();
      return;
    }
    app.newConversation().then(() => {
      welcomeQuestion.value = '';
      window.dispatchEvent(new CustomEvent('raz-ask-with-images', { detail: { images: [], question } }));
    }, () => {});
  } }, welcomeQuestion, tx(el('button', { type: 'submit', id: 'welcome-ask-run' }), 'ask'));
  const welcome = el('section', { class: 'view welcome', id: 'view-welcome' },
    el('img', { class: 'brand', src: '/assets/brand.svg', alt: '', width: 56, height: 56 }),
    tx(el('h2'), 'appName'),
    tx(el('p', { class: 'muted' }), 'threadEmpty'),
    welcomeAsk,
    serviceMessage);
  views.welcome = { node: welcome };

  const slot = el('div', { class: 'quick-search-slot', 'data-quick-search-slot': '' });
  const mainArea = el('main', { class: 'main-area', id: 'main' }, errors, slot,
    ...Object.values(views).map((v) => v.node));

  // A view not made yet is made (once) on its first use, hidden, in its
  // place among the others; a view that is never opened costs nothing.
  const making = {};
  function use(name) {
    if (views[name]) return Promise.resolve(views[name]);
    if (!making[name]) {
      making[name] = VIEWS[name]().then((module) => {
        const view = module.mount(document.createDocumentFragment(), ctx);
        view.node.hidden = true;
        const names = Object.keys(VIEWS);
        const next = names.slice(names.indexOf(name) + 1).find((n) => views[n]);
        mainArea.insertBefore(view.node, next ? views[next].node : views.area.node);
        views[name] = view;
        return view;
      }, (error) => {
        delete making[name];
        showError(errorText(error));
        throw error;
      });
    }
    return making[name];
  }
  // The views made so far are brought up to date; the others read what
  // they show when they are made.
  function refresh(...names) {
    for (const name of names) if (views[name]) views[name].refresh();
  }
  const shell = el('div', { class: 'main-view', id: 'main-view', 'data-view': 'welcome' },
    el('header', { class: 'titlebar' },
      sideToggle,
      backButton,
      el('img', { class: 'brand', src: '/assets/brand.svg', alt: '', width: 24, height: 24 }),
      el('h1', { text: 'RAZ Zodu' }),
      el('form', { class: 'top-search', role: 'search', onsubmit: (e) => { e.preventDefault(); use('search').then((v) => v.run(searchInput.value)); } },
        searchInput, tx(el('button', { type: 'submit', id: 'search-run' }), 'searchRun')),
      asideToggle,
      languageSelect('language-select'),
      serviceState),
    el('div', { class: 'workspace' }, side.node, mainArea, aside.node,
      el('div', { class: 'aside-scrim', id: 'aside-scrim', onclick: () => setAside(false) })),
    el('div', { class: 'side-scrim', id: 'side-scrim', onclick: () => setSide(false) }));
  root.replaceChildren(shell);

  // An emptied search box clears the results.
  searchInput.addEventListener('input', () => {
    if (!searchInput.value.trim()) {
      if (views.search) views.search.clear();
      if (currentView === 'search') show('welcome');
    }
  });

  // The view asked for last: a view whose module arrives after another
  // was asked for is made but not shown.
  let wanted = null;
  function show(name) {
    wanted = name;
    if (!views[name]) {
      if (VIEWS[name]) use(name).then(() => { if (wanted === name) show(name); }, () => {});
      return;
    }
    // A view holding what the user has not kept yet (the editor's unsaved
    // text) is asked first; it calls back once the user has chosen.
    const leaving = currentView && currentView !== name ? views[currentView] : null;
    if (leaving && leaving.mayLeave && !leaving.mayLeave(() => show(name))) return;
    if (name !== 'area' && /^#\/area\//.test(location.hash)) {
      history.replaceState(null, '', location.pathname + location.search);
    }
    if (currentView && currentView !== name) remember();
    if (currentView && currentView !== name && views[currentView].leave) views[currentView].leave();
    const first = currentView === null;
    currentView = name;
    shownPlace = { ...place };
    shell.dataset.view = name;
    setAside(false);
    for (const [key, view] of Object.entries(views)) view.node.hidden = key !== name;
    if (views[name].enter) views[name].enter();
    if (name === 'editor') views.editor.refresh();
    if (narrow()) setSide(false);
    // The first view is shown in a main area made a moment ago, at its top
    // already: setting the scroll would lay the whole page out before its
    // first picture is even asked for.
    if (!first) mainArea.scrollTop = 0;
  }

  // ---- going back ----
  // Each move to another view, folder or document leaves where the user
  // was (the view, what it showed, how far it was scrolled) on a trail;
  // going back (the button, Alt+Left, the mouse's back button, Backspace
  // outside a field) returns there as it was left, without asking again
  // for what is still shown.
  const MAX_TRAIL = 50;
  const trail = [];
  let returning = false;
  let shownArea = '';  // the address of the area shown
  function remember() {
    if (returning || !currentView || !views[currentView]) return;
    const view = views[currentView];
    const entry = {
      view: currentView,
      place: { ...shownPlace },
      scroll: mainArea.scrollTop,
      hash: currentView === 'area' ? shownArea : '',
      state: view.where ? view.where() : null,
    };
    const last = trail[trail.length - 1];
    if (last && JSON.stringify(last) === JSON.stringify(entry)) return;
    trail.push(entry);
    if (trail.length > MAX_TRAIL) trail.shift();
    backButton.disabled = false;
  }
  async function back() {
    const entry = trail.pop();
    backButton.disabled = !trail.length;
    if (!entry) return;
    returning = true;
    try {
      place = entry.place;
      if (entry.view === 'area') {
        if (currentView && currentView !== 'area' && views[currentView].leave) views[currentView].leave();
        history.replaceState(null, '', location.pathname + location.search + entry.hash);
        window.dispatchEvent(new HashChangeEvent('hashchange'));
      } else {
        const view = await use(entry.view).catch(() => null) || views[entry.view];
        if (!view) return;
        if (entry.view === 'search' && entry.state && entry.state.query) searchInput.value = entry.state.query;
        show(entry.view);
        if (view.goBack && entry.state) await view.goBack(entry.state);
      }
      mainArea.scrollTop = entry.scroll;
    } finally {
      returning = false;
    }
  }
  const editable = (target) => target instanceof Element
    && Boolean(target.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"], .CodeMirror'));
  window.addEventListener('keydown', (event) => {
    if (event.defaultPrevented || event.ctrlKey || event.metaKey) return;
    if (editable(event.target)) return;
    const altLeft = event.key === 'ArrowLeft' && event.altKey && !event.shiftKey;
    const backspace = event.key === 'Backspace' && !event.altKey && !event.shiftKey;
    if (!altLeft && !backspace) return;
    event.preventDefault();
    back();
  });
  // The mouse's back button: button 3 where the engine says so; this
  // engine hands it over as a press of no button (which 0), which no
  // primary click is.
  window.addEventListener('mouseup', (event) => {
    const pressed = event.button === 3 || (event.isTrusted && event.button === 0 && event.which === 0);
    if (!pressed) return;
    event.preventDefault();
    back();
  });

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
  function setAside(open) {
    shell.dataset.aside = open ? 'open' : 'closed';
    asideToggle.setAttribute('aria-expanded', String(open));
  }
  asideToggle.addEventListener('click', () => {
    const open = shell.dataset.aside !== 'open';
    setAside(open);
    // The side panel, lying over the same place on a narrow window, folds.
    if (open && narrow()) setSide(false);
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && shell.dataset.aside === 'open') setAside(false);
  });
  // Where the aside lies over the text, a jump from it (a heading of the
  // outline, an evidence line) closes it, so that the place jumped to is
  // seen.
  const asideOverlaid = window.matchMedia('(max-width: 1180px)');
  aside.node.addEventListener('click', (event) => {
    if (asideOverlaid.matches && event.target.closest('.outline-item button, .evidence-open')) setAside(false);
  });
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
      // Another area is another place too.
      if (currentView === 'area' && !returning) remember();
      show('area');
      shownArea = location.hash;
      // The area is made a moment later on its first opening; the panel
      // folds away now, as it does for every view on a narrow window.
      if (narrow()) setSide(false);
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
    side.refreshAll().then(() => refresh('search', 'explore', 'manage'));
  }

  // A hit chosen in the quick-search window opens here like a switcher: a
  // document in the reader (at the passage's line, its terms marked), a
  // folder in the folder view.
  onQuickSearchRequest((request) => {
    remember();
    const terms = String(request.query || '').split(/\s+/).filter(Boolean);
    if (request.candidate && request.candidate.path) {
      use('reader').then((v) => v.open(request.candidate.path, { line: request.candidate.start_line || undefined, terms }));
    } else if (request.entry && request.entry.path) {
      if (request.entry.directory) app.openFolder(request.entry.path);
      else use('reader').then((v) => v.open(request.entry.path, { terms }));
    }
  });

  // The chat-image tool asks the conversation view its question: made
  // first if it is not yet, it then hears the question itself.
  window.addEventListener('raz-ask-with-images', (event) => {
    if (views.thread) return;
    use('thread').then(() => window.dispatchEvent(new CustomEvent(event.type, { detail: event.detail })), () => {});
  });

  listen('app-error', (payload) => showError(typeof payload === 'string' ? payload : errorText(payload)));
  listen('data-changed', refreshAll);
  listen('interface-language-changed', (code) => useLanguage(code));
  // The application holds a quit back until the interface agrees.
  // What a view has not kept yet is kept first (the editor's unsaved text
  // as a draft).
  listen('quit-requested', async () => {
    serviceState.textContent = t('quitting');
    for (const view of Object.values(views)) {
      if (!view.beforeQuit) continue;
      try {
        await view.beforeQuit();
      } catch (error) {
        showError(errorText(error));
      }
    }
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
