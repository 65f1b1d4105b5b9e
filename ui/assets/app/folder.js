// The folder view: the entries of one folder; folders open in place, files
// are read, edited, opened with their program or shown in the file manager.
import { el, replaceChildren } from '../dom.js';
import { t, onLanguage } from './texts.js';
import { button, cutName, parentOf, formatTime } from './common.js';
import { call } from '../commands.js';

// ctx.app: what the view needs of the main window.
export function mount(container, ctx) {
  const { app } = ctx;
  const title = el('h2', { class: 'view-title cut', id: 'entries-path' });
  const up = button('up', () => { if (current && current !== top) { app.remember(); show(parentOf(current)); } },
    { class: 'quiet', id: 'entries-up', hidden: true });
  const list = el('ul', { class: 'entries rows', id: 'entries' });
  let current = null;
  let top = null;
  let drawn = null;
  // A folder's rows are of one height and only those on screen (and a few
  // around them) are in the page, placed over a list as tall as all of
  // them: a folder of a hundred thousand entries opens and scrolls as
  // quickly as one of a hundred.
  const ROW = 40;
  const OVERSCAN = 10;
  let entries = [];
  let shown = new Map();  // index -> its row in the page
  let scroller = null;
  let frame = 0;

  function draw() {
    frame = 0;
    if (!scroller) {
      scroller = list.closest('.main-area');
      if (scroller) {
        scroller.addEventListener('scroll', later, { passive: true });
        if (typeof ResizeObserver === 'function') new ResizeObserver(later).observe(scroller);
      }
    }
    if (!entries.length) return;
    let from = 0;
    let to = Math.min(entries.length, 60);
    if (scroller) {
      const offset = list.getBoundingClientRect().top - scroller.getBoundingClientRect().top;
      const height = scroller.clientHeight;
      from = Math.max(0, Math.floor(-offset / ROW) - OVERSCAN);
      to = Math.min(entries.length, Math.ceil((height - offset) / ROW) + OVERSCAN);
      if (to < from) to = from;
    }
    const next = new Map();
    const added = [];
    for (let i = from; i < to; i += 1) {
      let node = shown.get(i);
      if (!node) {
        node = row(entries[i]);
        node.style.top = `${i * ROW}px`;
        added.push(node);
      }
      next.set(i, node);
    }
    for (const [i, node] of shown) if (!next.has(i)) node.remove();
    shown = next;
    if (added.length) list.append(...added);
  }

  function later() {
    if (!frame && !list.closest('[hidden]')) frame = requestAnimationFrame(draw);
  }

  function fill(answer) {
    entries = answer;
    shown = new Map();
    list.classList.toggle('virtual-rows', answer.length > 0);
    list.style.height = answer.length ? `${answer.length * ROW}px` : '';
    if (!answer.length) {
      replaceChildren(list, el('li', { class: 'muted', text: t('emptyFolder') }));
      return;
    }
    list.replaceChildren();
    draw();
  }

  async function show(path, rootPath) {
    if (rootPath) top = rootPath;
    else if (!top || !path.startsWith(top)) top = app.rootOf(path) || path;
    const answer = await call('list_entries', { path, folderTimes: true });
    if (!Array.isArray(answer)) return;
    // The same listing again is left as it is.
    const text = JSON.stringify([path, answer]);
    if (text === drawn) {
      // The main area may have scrolled for another view meanwhile.
      draw();
      return;
    }
    drawn = text;
    current = path;
    title.textContent = path;
    title.title = path;
    up.hidden = path === top;
    fill(answer);
  }

  function row(entry) {
    const name = entry.directory
      ? el('button', { type: 'button', class: 'link entry-name', title: entry.path,
        onclick: () => { app.remember(); show(entry.path); } },
        cutName(`${entry.name}/`))
      : el('button', { type: 'button', class: 'link entry-name', title: entry.path, onclick: () => app.openReader(entry.path) },
        cutName(entry.name));
    const actions = entry.directory ? [] : [
      button('read', () => app.openReader(entry.path), { class: 'quiet small' }),
      button('open', () => call('open_source_file', { path: entry.path }), { class: 'quiet small' }),
    ];
    return el('li', { class: 'entry', 'data-path': entry.path },
      name,
      el('span', { class: 'muted small entry-time', text: formatTime(entry.modified_ms) }),
      ...actions,
      button('reveal', () => call('reveal_path', { path: entry.path }), { class: 'quiet small' }));
  }

  onLanguage(() => {
    drawn = null;
    if (current) show(current);
  });
  const node = el('section', { class: 'view', id: 'view-folder', hidden: true },
    el('div', { class: 'view-head' }, title, up), list);
  container.append(node);
  // Going back to a folder: the same listing stays as it is.
  const where = () => ({ path: current, top });
  const goBack = (state) => (state.path ? show(state.path, state.top) : undefined);
  return { node, show, refresh: () => (current ? show(current) : undefined), current: () => current, where, goBack };
}
