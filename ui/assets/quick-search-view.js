// The quick-search window: searches the indexed folders as the user types,
// opens the chosen hit in the main window, brings the main window up on
// request, and dismisses itself on Escape.
import { el, replaceChildren } from './dom.js';
import { invoke, listen, describeError, watchServiceAnswers, waitingTexts } from './bridge.js';
import { changeLanguage, viewTexts } from './i18n.js';

const TEXTS = {
  zh: {
    placeholder: '快速搜索', main: '主窗口', mainTitle: '打开主窗口', searching: '正在搜索…',
    found: (n) => `找到 ${n} 个结果`, notFound: '没有找到结果',
  },
  en: {
    placeholder: 'Quick search', main: 'Main window', mainTitle: 'Open the main window', searching: 'Searching…',
    found: (n) => `${n} ${n === 1 ? 'result' : 'results'}`, notFound: 'Nothing found',
  },
  'zh-TW': {
    placeholder: '快速搜尋', main: '主視窗', mainTitle: '開啟主視窗', searching: '正在搜尋…',
    found: (n) => `找到 ${n} 個結果`, notFound: '找不到結果',
  },
  ja: {
    placeholder: 'すばやく検索', main: 'メインウィンドウ', mainTitle: 'メインウィンドウを開く', searching: '検索中…',
    found: (n) => `${n} 件見つかりました`, notFound: '見つかりませんでした',
  },
  ko: {
    placeholder: '빠른 검색', main: '기본 창', mainTitle: '기본 창 열기', searching: '검색하는 중…',
    found: (n) => `결과 ${n}개`, notFound: '검색 결과가 없습니다',
  },
  es: {
    placeholder: 'Búsqueda rápida', main: 'Ventana principal', mainTitle: 'Abrir la ventana principal', searching: 'Buscando…',
    found: (n) => `${n} ${n === 1 ? 'resultado' : 'resultados'}`, notFound: 'No se encontró nada',
  },
};
const { t } = viewTexts(TEXTS, 'quick search');

// Typing pauses this long before a search goes out.
const TYPING_PAUSE_MS = 150;

let searchCount = 0;
function searchId() {
  searchCount += 1;
  return `quick-search-${Date.now()}-${searchCount}`;
}

function baseName(path) {
  const parts = String(path).split('/').filter(Boolean);
  return parts.length ? parts[parts.length - 1] : String(path);
}

// What one hit shows: a title line and a detail line.
function describe(hit) {
  if (hit.entry) {
    const entry = hit.entry;
    return { title: entry.directory ? `${entry.name}/` : entry.name, detail: entry.path, path: entry.path };
  }
  const candidate = hit.candidate;
  const title = candidate.title || baseName(candidate.path);
  const heading = candidate.heading ? ` · ${candidate.heading}` : '';
  return { title: `${title}${heading}`, detail: candidate.content || candidate.path, path: candidate.path };
}

export function mountQuickSearchView(root) {
  const input = el('input', {
    type: 'search', id: 'quick-search-input', autocomplete: 'off', spellcheck: 'false',
    'aria-controls': 'quick-search-results',
  });
  const mainButton = el('button', { type: 'button', class: 'quiet', id: 'quick-search-main', onclick: () => revealMain() });
  const message = el('p', { class: 'muted', id: 'quick-search-message', 'aria-live': 'polite' });
  const results = el('ul', { class: 'quick-search-results', id: 'quick-search-results', role: 'listbox' });

  replaceChildren(root,
    el('div', { class: 'quick-search' },
      el('form', { class: 'quick-search-box', onsubmit: (e) => { e.preventDefault(); openSelected(); } },
        el('img', { class: 'brand', src: '/assets/brand.svg', alt: '', width: 24, height: 24 }),
        input,
        mainButton),
      message,
      results));

  // What the message says now, drawn again in another language.
  let said = null;
  function say(key, ...args) {
    said = key ? [key, args] : null;
    message.textContent = key ? t(key, ...args) : '';
  }
  function sayText(text) {
    said = null;
    message.textContent = text;
  }
  function relabel() {
    input.placeholder = t('placeholder');
    input.setAttribute('aria-label', t('placeholder'));
    mainButton.textContent = t('main');
    mainButton.title = t('mainTitle');
    if (said) message.textContent = t(said[0], ...said[1]);
  }
  relabel();
  // The window speaks the language the user chose, as the main window does:
  // the settings' language now, and every change the application announces.
  function useLanguage(code) {
    changeLanguage(typeof code === 'string' ? code : '').finally(relabel);
  }
  listen('interface-language-changed', useLanguage);
  invoke('get_settings').then((settings) => {
    if (settings && typeof settings.language === 'string' && settings.language) useLanguage(settings.language);
  }, () => {});

  let scope = [];
  let hits = [];
  let selected = -1;
  let latest = null;
  let timer = null;

  async function refreshScope() {
    try {
      const roots = await invoke('list_roots');
      if (Array.isArray(roots)) scope = roots.map((r) => r.path);
    } catch {
      // The search itself reports what is wrong with the service.
    }
  }

  function select(index) {
    selected = hits.length ? Math.max(0, Math.min(index, hits.length - 1)) : -1;
    Array.from(results.children).forEach((item, i) => {
      item.setAttribute('aria-selected', i === selected ? 'true' : 'false');
      if (i === selected) item.scrollIntoView({ block: 'nearest' });
    });
  }

  function show(query, page) {
    hits = Array.isArray(page.hits) ? page.hits.filter((h) => h && (h.entry || h.candidate)) : [];
    const total = page.pagination ? page.pagination.total : hits.length;
    if (hits.length) say('found', total);
    else say('notFound');
    replaceChildren(results, hits.map((hit, index) => {
      const shown = describe(hit);
      return el('li', {
        class: 'quick-search-hit', role: 'option', 'aria-selected': 'false', 'data-path': shown.path,
        'data-kind': hit.entry ? 'entry' : 'candidate',
        onclick: () => open(query, hit), onmousemove: () => { if (selected !== index) select(index); },
      },
      el('span', { class: 'quick-search-hit-title', text: shown.title }),
      el('span', { class: 'quick-search-hit-detail muted', text: shown.detail }));
    }));
    select(0);
  }

  async function search() {
    const query = input.value.trim();
    if (!query) {
      latest = null;
      hits = [];
      selected = -1;
      say(null);
      replaceChildren(results);
      return;
    }
    const id = searchId();
    latest = id;
    say('searching');
    try {
      const page = await invoke('search_quick', { id, query, scope, page: 0 });
      if (latest !== id) return;  // a later search has taken over
      show(query, page && typeof page === 'object' ? page : {});
    } catch (error) {
      if (latest !== id) return;
      hits = [];
      selected = -1;
      replaceChildren(results);
      sayText(describeError(error));
    }
  }

  function searchSoon() {
    clearTimeout(timer);
    timer = setTimeout(search, TYPING_PAUSE_MS);
  }

  async function open(query, hit) {
    const request = { query, candidate: hit.candidate || null, entry: hit.entry || null, deep: false };
    try {
      // The window hides and the main window shows the request.
      await invoke('open_quick_search_result', { request });
    } catch (error) {
      sayText(describeError(error));
    }
  }

  function openSelected() {
    if (selected >= 0 && hits[selected]) open(input.value.trim(), hits[selected]);
  }

  async function revealMain() {
    try {
      await invoke('reveal_main_window');
      await invoke('hide_quick_search');
    } catch (error) {
      sayText(describeError(error));
    }
  }

  function dismiss() {
    invoke('hide_quick_search').catch((error) => { sayText(describeError(error)); });
  }

  // A service that holds a search back is said in the message line until
  // it answers; what the line said before comes back then.
  let before = null;
  watchServiceAnswers((stuck) => {
    if (stuck) {
      before = message.textContent;
      message.textContent = waitingTexts().notice;
    } else if (before !== null) {
      if (message.textContent === waitingTexts().notice) message.textContent = before;
      before = null;
    }
  });

  input.addEventListener('input', searchSoon);
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      dismiss();
    } else if (event.key === 'ArrowDown') {
      event.preventDefault();
      select(selected + 1);
    } else if (event.key === 'ArrowUp') {
      event.preventDefault();
      select(selected - 1);
    }
  });
  // Each showing starts from what was typed last, selected, so that typing
  // replaces it; the folders may have changed meanwhile.
  listen('quick-search-shown', () => {
    input.focus();
    input.select();
    refreshScope().then(() => { if (input.value.trim()) search(); });
  });
  // Folders added or removed while the window is away count at once.
  listen('data-changed', refreshScope);
  refreshScope();
  input.focus();
}
