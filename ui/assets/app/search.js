// The search view: the results of the search box, by lines or by names.
import { el, replaceChildren } from '../dom.js';
import { t, tx, onLanguage } from './texts.js';
import { button, cutName, newId, fileName, latest } from './common.js';
import { call, attempt } from '../commands.js';

// `text` with every occurrence of the terms (case ignored) in <mark>.
export function marked(text, terms) {
  const words = (terms || []).filter((w) => typeof w === 'string' && w).map((w) => w.toLowerCase());
  const lower = text.toLowerCase();
  const out = [];
  let at = 0;
  while (at < text.length) {
    let best = -1;
    let size = 0;
    for (const w of words) {
      const i = lower.indexOf(w, at);
      if (i >= 0 && (best < 0 || i < best || (i === best && w.length > size))) {
        best = i;
        size = w.length;
      }
    }
    if (best < 0) break;
    if (best > at) out.push(text.slice(at, best));
    out.push(el('mark', { class: 'hit-mark', text: text.slice(best, best + size) }));
    at = best + size;
  }
  if (at < text.length) out.push(text.slice(at));
  return out;
}

// A long line is cut around its first match, so that the match shows.
function around(text, terms, room = 160) {
  if (text.length <= room) return text;
  const lower = text.toLowerCase();
  const first = Math.min(...(terms || []).map((w) => lower.indexOf(String(w).toLowerCase())).filter((i) => i >= 0), text.length);
  const start = Math.max(0, Math.min(first - 40, text.length - room));
  return `${start > 0 ? '…' : ''}${text.slice(start, start + room)}${start + room < text.length ? '…' : ''}`;
}

// ctx.app: what the view needs of the main window.
export function mount(container, ctx) {
  const { app } = ctx;
  const message = el('p', { class: 'muted', id: 'search-message', 'aria-live': 'polite' });
  const results = el('ul', { class: 'results rows', id: 'search-results' });
  const heading = tx(el('h2', { class: 'view-title' }), 'searchResults');
  const pager = el('div', { class: 'pager', id: 'search-pager', hidden: true });
  // Names only: the hits are the files and folders whose names match
  // (search_entries) rather than the lines that do (search_quick).
  const namesOnly = el('input', { type: 'checkbox', id: 'search-names-only',
    onchange: () => { if (query) run(query, false, 0); } });
  const namesLabel = el('label', { class: 'check small' }, namesOnly, tx(el('span'), 'searchNamesOnly'));
  let query = '';
  let page = 0;
  // What the hits listed were found for ({query, namesOnly}), so that a
  // search for something else never shows them under its own progress.
  let listed = null;
  const fresh = latest();
  // A search under way: its progress (the time it has taken so far) and a
  // way to stop it. Stopping drops the answer and asks the service to stop
  // the request's work; the rest of the window never waits for it.
  const progressText = el('span', { class: 'muted small', id: 'search-progress-text' });
  const stopButton = button('searchStop', () => stop(), { class: 'quiet small', id: 'search-stop' });
  const progress = el('div', { class: 'search-progress', id: 'search-progress', hidden: true, role: 'status' },
    el('span', { class: 'spinner', 'aria-hidden': 'true' }), progressText, stopButton);
  let running = null;  // { id, started, timer }

  function showProgress() {
    if (!running) return;
    progressText.textContent = t('searchingFor', Math.floor((Date.now() - running.started) / 1000));
  }

  function startProgress(id) {
    // A search overtaken by a newer one is not worked on any longer.
    if (running) attempt('cancel_query', { id: running.id });
    endProgress();
    running = { id, started: Date.now(), timer: setInterval(showProgress, 1000) };
    showProgress();
    progress.hidden = false;
  }

  function endProgress() {
    if (running) clearInterval(running.timer);
    running = null;
    progress.hidden = true;
  }

  function stop() {
    if (!running) return;
    const { id } = running;
    endProgress();
    fresh(Promise.resolve(undefined));
    attempt('cancel_query', { id });
    message.textContent = t('searchStopped');
  }

  function hitRow(hit, terms) {
    if (hit.entry) {
      const entry = hit.entry;
      return el('li', { class: 'result', 'data-path': entry.path },
        el('button', { type: 'button', class: 'link result-name', title: entry.path,
          onclick: () => app.openReader(entry.path, { terms }) }, marked(entry.name || fileName(entry.path), terms)),
        cutName(entry.path, { class: 'muted small result-path' }),
        button('reveal', () => call('reveal_path', { path: entry.path }), { class: 'quiet small' }));
    }
    const c = hit.candidate;
    const line = c.start_line || 0;
    const open = () => app.openReader(c.path, { line, terms });
    return el('li', { class: 'result', 'data-path': c.path, 'data-line': String(line) },
      el('button', { type: 'button', class: 'link result-name', title: c.path, onclick: open },
        marked(fileName(c.path), terms)),
      cutName(c.path, { class: 'muted small result-path' }),
      el('button', { type: 'button', class: 'result-snippet', onclick: open },
        line ? el('span', { class: 'muted small result-line', text: t('line', line) }) : null,
        el('span', { class: 'snippet-text' }, marked(around(c.content || '', terms), terms))),
      button('reveal', () => call('reveal_path', { path: c.path }), { class: 'quiet small' }));
  }

  async function run(text, reveal = true, at = 0) {
    query = text.trim();
    if (!query) {
      clear();
      return;
    }
    if (reveal) app.show('search');
    // Hits of another query (or of the other kind) go at once; those of
    // this one (another page, asked again) stay until the answer.
    if (listed && (listed.query !== query || listed.namesOnly !== namesOnly.checked)) clearHits();
    message.textContent = t('searching');
    const command = namesOnly.checked ? 'search_entries' : 'search_quick';
    const id = newId('search');
    startProgress(id);
    let answer = await fresh(call(command, { id, query, scope: app.roots(), page: at }).finally(() => {
      if (running && running.id === id) endProgress();
    }));
    if (answer === undefined) {
      // Overtaken or stopped (what follows says so), or reported.
      if (!running && message.textContent === t('searching')) message.textContent = '';
      return;
    }
    // Entries found by name are shown as the entry hits of a search.
    if (answer && Array.isArray(answer.entries)) {
      answer = { hits: answer.entries.map((entry) => ({ entry })), pagination: answer.pagination, terms: [query] };
    }
    if (!answer || !Array.isArray(answer.hits)) {
      message.textContent = '';
      return;
    }
    const hits = answer.hits.filter((h) => h && (h.entry || h.candidate));
    const p = answer.pagination || { total: hits.length, page: at, page_size: hits.length || 1 };
    const size = p.page_size || hits.length || 1;
    const pages = Math.max(1, Math.ceil(p.total / size));
    // A page past the end (the hits shrank meanwhile) goes to the last one.
    if (!hits.length && p.total > 0 && at > 0) return run(query, false, pages - 1);
    page = at;
    const first = page * size + 1;
    message.textContent = !p.total ? t('notFound')
      : pages > 1 ? t('foundRange', first, first + hits.length - 1, p.total) : t('found', p.total);
    replaceChildren(results, hits.map((hit) => hitRow(hit, answer.terms || [query])));
    listed = { query, namesOnly: namesOnly.checked };
    pager.hidden = pages <= 1;
    replaceChildren(pager,
      button('prevPage', () => run(query, false, page - 1), { class: 'quiet small', id: 'search-prev', disabled: page === 0 }),
      el('span', { class: 'muted small', id: 'search-page', text: t('pageOf', page + 1, pages) }),
      button('nextPage', () => run(query, false, page + 1),
        { class: 'quiet small', id: 'search-next', disabled: page + 1 >= pages }));
    if (!reveal) results.scrollIntoView({ block: 'start' });
  }

  function clear() {
    query = '';
    page = 0;
    fresh(Promise.resolve(null));
    endProgress();
    message.textContent = '';
    clearHits();
  }

  function clearHits() {
    listed = null;
    results.replaceChildren();
    pager.hidden = true;
  }

  onLanguage(() => {
    if (running) showProgress();
    else if (query) run(query, false, page);
  });
  const node = el('section', { class: 'view', id: 'view-search', hidden: true },
    el('div', { class: 'view-head' }, heading, namesLabel), message, progress, results, pager);
  // The roots changed: the hits are asked again, so that those of removed
  // roots go.
  container.append(node);
  // Where the results stand, and going back there: the page still shown
  // is kept as it is, another is asked for again.
  const where = () => ({ query, page, namesOnly: namesOnly.checked });
  async function goBack(state) {
    if (state.query === query && state.page === page && state.namesOnly === namesOnly.checked) return;
    namesOnly.checked = Boolean(state.namesOnly);
    if (state.query) await run(state.query, false, state.page || 0);
    else clear();
  }
  return { node, run, clear, refresh: () => (query ? run(query, false, page) : undefined), query: () => query, where, goBack };
}
