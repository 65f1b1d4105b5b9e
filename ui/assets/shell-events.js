// The main window's side of quick search: a hit chosen in the quick-search
// window is announced with "quick-search-open" and fetched, once, with
// take_quick_search_request. A request made before this page listened is
// announced again once it does (quick_search_main_ready).
//
// By default the request is shown in a panel of its own at the top of the
// main area; a view that wants to show it itself registers with
// onQuickSearchRequest.
import { el, replaceChildren } from './dom.js';
import { invoke, listen, describeError } from './bridge.js';
import { onLanguage, viewTexts } from './i18n.js';

const TEXTS = {
  zh: { title: '快捷搜索', close: '关闭', query: (q) => `搜索：${q}`, none: '没有选中的结果', reveal: '显示位置', open: '打开' },
  en: { title: 'Quick search', close: 'Close', query: (q) => `Search: ${q}`, none: 'No result chosen', reveal: 'Show in folder',
        open: 'Open' },
  'zh-TW': { title: '快捷搜尋', close: '關閉', query: (q) => `搜尋：${q}`, none: '沒有選取的結果', reveal: '顯示位置', open: '開啟' },
  ja: { title: 'ショートカット検索', close: '閉じる', query: (q) => `検索: ${q}`, none: '選択された結果はありません', reveal: '場所を表示',
        open: '開く' },
  ko: { title: '단축키 검색', close: '닫기', query: (q) => `검색: ${q}`, none: '선택한 결과가 없습니다', reveal: '위치 보기', open: '열기' },
  es: { title: 'Búsqueda rápida', close: 'Cerrar', query: (q) => `Búsqueda: ${q}`, none: 'No se eligió ningún resultado',
        reveal: 'Mostrar en la carpeta', open: 'Abrir' },
};
const { t } = viewTexts(TEXTS, 'quick-search request');

const handlers = new Set();

// `handler(request)` receives each request ({query, candidate, entry?,
// deep}); while at least one handler is registered the panel stays hidden.
// Gives the function that unregisters it.
export function onQuickSearchRequest(handler) {
  handlers.add(handler);
  return () => handlers.delete(handler);
}

function hitOf(request) {
  if (request.entry) {
    const entry = request.entry;
    return { path: entry.path, title: entry.name, detail: entry.path, directory: Boolean(entry.directory) };
  }
  if (request.candidate) {
    const c = request.candidate;
    const title = c.heading ? `${c.title} · ${c.heading}` : c.title;
    return { path: c.path, title: title || c.path, detail: c.content || '', directory: false };
  }
  return null;
}

export function mountQuickSearchRequests(root) {
  const heading = el('h2', { id: 'quick-search-request-title' });
  const query = el('p', { class: 'muted', id: 'quick-search-request-query' });
  const body = el('div', { class: 'quick-search-request-body', id: 'quick-search-request-body' });
  const message = el('p', { class: 'muted', id: 'quick-search-request-message' });
  const close = el('button', { type: 'button', class: 'quiet', id: 'quick-search-request-close' });
  const panel = el('section', {
    class: 'card card-wide quick-search-request', id: 'quick-search-request', hidden: true,
    'aria-labelledby': 'quick-search-request-title',
  }, el('div', { class: 'row' }, heading, close), query, body, message);
  close.addEventListener('click', () => { panel.hidden = true; });
  let shown = null;
  function relabel() {
    heading.textContent = t('title');
    close.textContent = t('close');
    if (shown) draw(shown);
  }
  relabel();
  onLanguage(relabel);

  const cards = root.querySelector('[data-quick-search-slot]') || root.querySelector('main.cards');
  if (cards) cards.prepend(panel);
  else root.append(panel);

  async function act(command, path) {
    message.textContent = '';
    try {
      await invoke(command, { path });
    } catch (error) {
      message.textContent = describeError(error);
    }
  }

  function draw(request) {
    query.textContent = t('query', request.query);
    const hit = hitOf(request);
    if (!hit) {
      replaceChildren(body, el('p', { class: 'muted', text: t('none') }));
    } else {
      const actions = [el('button', { type: 'button', class: 'quiet', text: t('reveal'),
        onclick: () => act('reveal_path', hit.path) })];
      if (!hit.directory) {
        actions.unshift(el('button', { type: 'button', class: 'quiet', text: t('open'),
          onclick: () => act('open_source_file', hit.path) }));
      }
      replaceChildren(body,
        el('p', { class: 'quick-search-request-hit', 'data-path': hit.path, text: hit.title }),
        hit.detail ? el('p', { class: 'muted quick-search-request-detail', text: hit.detail }) : null,
        el('div', { class: 'row quick-search-request-actions' }, ...actions));
    }
  }

  function show(request) {
    shown = request;
    message.textContent = '';
    draw(request);
    panel.hidden = false;
    panel.scrollIntoView({ block: 'nearest' });
  }

  async function take() {
    let request;
    try {
      request = await invoke('take_quick_search_request');
    } catch (error) {
      message.textContent = describeError(error);
      panel.hidden = false;
      return;
    }
    if (!request || typeof request !== 'object') return;  // already taken
    if (handlers.size) {
      for (const handler of handlers) handler(request);
      return;
    }
    show(request);
  }

  listen('quick-search-open', take);
  // Listening now: a request that waits is announced again.
  invoke('quick_search_main_ready').catch(() => {});
}
