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
  const heading = el('h2', { id: 'quick-search-request-title', text: '快捷搜索' });
  const query = el('p', { class: 'muted', id: 'quick-search-request-query' });
  const body = el('div', { class: 'quick-search-request-body', id: 'quick-search-request-body' });
  const message = el('p', { class: 'muted', id: 'quick-search-request-message' });
  const close = el('button', { type: 'button', class: 'quiet', id: 'quick-search-request-close', text: '关闭' });
  const panel = el('section', {
    class: 'card card-wide quick-search-request', id: 'quick-search-request', hidden: true,
    'aria-labelledby': 'quick-search-request-title',
  }, el('div', { class: 'row' }, heading, close), query, body, message);
  close.addEventListener('click', () => { panel.hidden = true; });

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

  function show(request) {
    query.textContent = `搜索：${request.query}`;
    message.textContent = '';
    const hit = hitOf(request);
    if (!hit) {
      replaceChildren(body, el('p', { class: 'muted', text: '没有选中的结果' }));
    } else {
      const actions = [el('button', { type: 'button', class: 'quiet', text: '显示位置',
        onclick: () => act('reveal_path', hit.path) })];
      if (!hit.directory) {
        actions.unshift(el('button', { type: 'button', class: 'quiet', text: '打开',
          onclick: () => act('open_source_file', hit.path) }));
      }
      replaceChildren(body,
        el('p', { class: 'quick-search-request-hit', 'data-path': hit.path, text: hit.title }),
        hit.detail ? el('p', { class: 'muted quick-search-request-detail', text: hit.detail }) : null,
        el('div', { class: 'row quick-search-request-actions' }, ...actions));
    }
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
