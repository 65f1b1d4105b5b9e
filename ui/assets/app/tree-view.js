// The library's folder tree as one flat list of rows of a fixed height, of
// which only those on screen (and a few around them) are in the page: a
// folder of a hundred thousand entries costs one pass to lay out its rows'
// offsets, and scrolling re-renders a window of a few dozen rows. The rows
// that stay in the window across a scroll are kept as they are, so that the
// pointer's place and the keyboard's focus survive it.
import { el } from '../dom.js';

// Rows drawn above and below the visible ones.
const OVERSCAN = 12;

// `options`:
//   rowHeight       px of one row; a root takes `rootUnits(root)` rows
//   rootUnits(root) rows of height a root's row takes (its state lines)
//   renderRoot(root, api), renderEntry(entry, depth, api)
//                   the row's contents; `api.toggle()` folds or unfolds it
//   list(path)      the entries of a folder (a promise of an array, or
//                   undefined when the listing failed)
export function virtualTree(options) {
  const { rowHeight, rootUnits, renderRoot, renderEntry, list } = options;
  const spacer = el('div', { class: 'tree-spacer-height' });
  const body = el('ul', { class: 'tree roots', id: 'roots', role: 'tree' });
  const scroller = el('div', { class: 'tree-scroll', id: 'tree-scroll' }, spacer, body);

  let roots = [];
  const expanded = new Set();
  const listings = new Map();   // folder path -> its entries, while it is unfolded
  const loading = new Map();    // folder path -> the listing under way
  let rows = [];                // { kind, item, depth, node }
  let offsets = new Uint32Array(1);  // row i starts offsets[i] rows of height down
  let first = 0;                // the rows [first, last) are in the page
  let last = 0;
  let focused = null;           // the path and kind of the row holding the focus
  let frame = 0;

  function flatten() {
    const out = [];
    const walk = (path, depth) => {
      const entries = listings.get(path);
      if (!entries) return;
      for (const entry of entries) {
        out.push({ kind: 'entry', item: entry, depth, node: null });
        if (entry.directory && expanded.has(entry.path)) walk(entry.path, depth + 1);
      }
    };
    for (const root of roots) {
      out.push({ kind: 'root', item: root, depth: 0, node: null });
      if (expanded.has(root.path)) walk(root.path, 1);
    }
    const starts = new Uint32Array(out.length + 1);
    for (let i = 0; i < out.length; i += 1) {
      starts[i + 1] = starts[i] + (out[i].kind === 'root' ? rootUnits(out[i].item) : 1);
    }
    rows = out;
    offsets = starts;
    spacer.style.height = `${starts[out.length] * rowHeight}px`;
    // Every row is new: the window is drawn again from nothing.
    body.replaceChildren();
    first = 0;
    last = 0;
    render();
  }

  // The first row whose bottom lies below `units` rows of height.
  function rowAt(units) {
    let lo = 0;
    let hi = rows.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (offsets[mid + 1] <= units) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  function nodeOf(index) {
    const row = rows[index];
    if (row.node) return row.node;
    const api = { toggle: () => toggle(row) };
    const node = row.kind === 'root' ? renderRoot(row.item, api) : renderEntry(row.item, row.depth, api);
    node.dataset.index = String(index);
    node.setAttribute('aria-level', String(row.depth + 1));
    const folder = row.kind === 'root' || row.item.directory;
    if (folder) node.setAttribute('aria-expanded', String(expanded.has(row.item.path)));
    node.style.setProperty('--depth', String(row.depth));
    node.style.height = `${(offsets[index + 1] - offsets[index]) * rowHeight}px`;
    row.node = node;
    return node;
  }

  function release(from, to) {
    for (let i = from; i < to; i += 1) {
      const row = rows[i];
      if (row.node) {
        row.node.remove();
        row.node = null;
      }
    }
  }

  function render() {
    frame = 0;
    const top = scroller.scrollTop;
    const height = scroller.clientHeight || rowHeight * 20;
    const from = Math.max(0, rowAt(Math.floor(top / rowHeight)) - OVERSCAN);
    const to = Math.min(rows.length, rowAt(Math.floor((top + height) / rowHeight)) + 1 + OVERSCAN);
    if (from === first && to === last && (to === 0 || body.firstChild)) return;
    if (to <= first || from >= last) {
      release(first, last);
      const nodes = [];
      for (let i = from; i < to; i += 1) nodes.push(nodeOf(i));
      body.replaceChildren(...nodes);
    } else {
      if (from > first) release(first, from);
      if (to < last) release(to, last);
      if (from < first) {
        const nodes = [];
        for (let i = from; i < first; i += 1) nodes.push(nodeOf(i));
        body.prepend(...nodes);
      }
      if (to > last) {
        const nodes = [];
        for (let i = last; i < to; i += 1) nodes.push(nodeOf(i));
        body.append(...nodes);
      }
    }
    first = from;
    last = to;
    body.style.transform = `translateY(${offsets[from] * rowHeight}px)`;
    restoreFocus();
  }

  function schedule() {
    if (!frame) frame = requestAnimationFrame(render);
  }
  scroller.addEventListener('scroll', schedule, { passive: true });
  if (typeof ResizeObserver === 'function') new ResizeObserver(schedule).observe(scroller);

  async function load(path) {
    if (loading.has(path)) return loading.get(path);
    const task = (async () => {
      const entries = await list(path);
      loading.delete(path);
      // The moment the last listing reached the page, for measuring what
      // the tree makes of it (one mark, replaced by the next).
      performance.clearMarks('tree-listing');
      performance.mark('tree-listing', { detail: { path, size: Array.isArray(entries) ? entries.length : -1 } });
      // Folded again meanwhile: the listing is not wanted.
      if (!expanded.has(path) || !Array.isArray(entries)) return false;
      const before = listings.get(path);
      if (before && JSON.stringify(before) === JSON.stringify(entries)) return false;
      listings.set(path, entries);
      return true;
    })();
    loading.set(path, task);
    return task;
  }

  function dropUnder(path) {
    const prefix = `${path}/`;
    for (const key of [...listings.keys()]) if (key === path || key.startsWith(prefix)) listings.delete(key);
    for (const key of [...expanded]) if (key.startsWith(prefix)) expanded.delete(key);
  }

  async function toggle(row) {
    const path = row.item.path;
    if (expanded.has(path)) {
      expanded.delete(path);
      dropUnder(path);
      flatten();
      return;
    }
    expanded.add(path);
    if (row.node) {
      row.node.setAttribute('aria-expanded', 'true');
      row.node.classList.add('loading');
    }
    await load(path);
    flatten();
  }

  // ---- the keyboard: one row holds the focus, the arrows move it ----
  function indexOfNode(node) {
    const li = node && node.closest ? node.closest('li[data-index]') : null;
    return li && body.contains(li) ? Number(li.dataset.index) : -1;
  }

  function restoreFocus() {
    if (!focused || body.contains(document.activeElement)) return;
    for (let i = first; i < last; i += 1) {
      const row = rows[i];
      if (row.kind === focused.kind && row.item.path === focused.path && row.node) {
        const target = row.node.querySelector('.tree-name');
        if (target && document.activeElement === document.body) target.focus({ preventScroll: true });
        return;
      }
    }
  }

  function focusRow(index) {
    if (index < 0 || index >= rows.length) return;
    const top = offsets[index] * rowHeight;
    const bottom = offsets[index + 1] * rowHeight;
    if (top < scroller.scrollTop) scroller.scrollTop = top;
    else if (bottom > scroller.scrollTop + scroller.clientHeight) scroller.scrollTop = bottom - scroller.clientHeight;
    render();
    const row = rows[index];
    focused = { kind: row.kind, path: row.item.path };
    const target = nodeOf(index).querySelector('.tree-name');
    if (target) target.focus({ preventScroll: true });
  }

  body.addEventListener('focusin', (event) => {
    const index = indexOfNode(event.target);
    if (index >= 0) focused = { kind: rows[index].kind, path: rows[index].item.path };
  });
  body.addEventListener('keydown', (event) => {
    const index = indexOfNode(event.target);
    if (index < 0 || event.altKey || event.ctrlKey || event.metaKey) return;
    const row = rows[index];
    const folder = row.kind === 'root' || row.item.directory;
    const page = Math.max(1, Math.floor(scroller.clientHeight / rowHeight) - 1);
    let to = -1;
    switch (event.key) {
      case 'ArrowDown': to = index + 1; break;
      case 'ArrowUp': to = index - 1; break;
      case 'PageDown': to = Math.min(rows.length - 1, index + page); break;
      case 'PageUp': to = Math.max(0, index - page); break;
      case 'Home': to = 0; break;
      case 'End': to = rows.length - 1; break;
      case 'ArrowRight':
        if (folder && !expanded.has(row.item.path)) toggle(row);
        else if (folder) to = index + 1 < rows.length && rows[index + 1].depth > row.depth ? index + 1 : -1;
        break;
      case 'ArrowLeft':
        if (folder && expanded.has(row.item.path)) {
          toggle(row);
        } else {
          for (let i = index - 1; i >= 0; i -= 1) {
            if (rows[i].depth < row.depth) { to = i; break; }
          }
        }
        break;
      default: return;
    }
    event.preventDefault();
    if (to >= 0) focusRow(to);
  });

  return {
    node: scroller,
    body,
    // New roots: the unfolded ones keep their place and are listed again.
    setRoots(list, relist = true) {
      roots = list;
      const paths = new Set(list.map((r) => r.path));
      for (const path of [...expanded]) {
        if (!paths.has(path) && !list.some((r) => path.startsWith(`${r.path}/`))) {
          expanded.delete(path);
          listings.delete(path);
        }
      }
      flatten();
      if (!relist) return Promise.resolve();
      const open = rows.filter((r) => (r.kind === 'root' || r.item.directory) && expanded.has(r.item.path));
      return Promise.all(open.map((r) => load(r.item.path))).then((fresh) => {
        if (fresh.some(Boolean)) flatten();
      });
    },
    expanded: (path) => expanded.has(path),
    rowCount: () => rows.length,
    // Scrolls the row of `path` into view (the first one with that path).
    reveal(path) {
      const index = rows.findIndex((r) => r.item.path === path);
      if (index >= 0) focusRow(index);
      return index >= 0;
    },
  };
}
