// The exploration graph of a scope: documents as nodes, related documents
// joined by edges (explore_overview and explore_graph), laid out by
// d3-force and drawn as SVG. Drag the background to pan, the wheel zooms;
// selecting a document lists its neighbours (explore_neighbors, page by
// page) and selecting a neighbour or an edge shows why the two are
// related (explore_evidence).
import { el, replaceChildren } from '../dom.js';
import { t, tx, onLanguage } from './texts.js';
import { button, newId, fileName, parentOf, cutName } from './common.js';
import { call, attempt } from '../commands.js';
import { graphLibrary } from './libs.js';

const SVG = 'http://www.w3.org/2000/svg';
// Links drawn at first and added by each "more": a graph one can read.
const EDGE_STEP = 60;
// A scope of at most this many documents is drawn whole; a larger one
// without links shows this many.
const NODE_FLOOR = 80;
function svg(tag, attrs = {}) {
  const node = document.createElementNS(SVG, tag);
  for (const [key, value] of Object.entries(attrs)) node.setAttribute(key, String(value));
  return node;
}

// ctx.app: what the view needs of the main window.
export function mount(container, ctx) {
  const { app } = ctx;
  const scope = el('select', { id: 'explore-scope' });
  tx(scope, 'scope', 'aria-label');
  const load = button('exploreLoad', () => draw(), { class: 'quiet small', id: 'explore-load' });
  const stats = el('p', { class: 'muted small', id: 'explore-stats', 'aria-live': 'polite' });
  const hint = tx(el('p', { class: 'muted small explore-hint' }), 'exploreHint');
  const canvas = svg('svg', { class: 'explore-canvas', id: 'explore-canvas', role: 'img' });
  const layer = svg('g', { class: 'explore-layer' });
  canvas.append(layer);
  const detail = el('div', { class: 'explore-detail', id: 'explore-detail' });
  let graph = null;       // {scope, snapshot, nodes, links}
  let selected = null;
  let view = { x: 0, y: 0, k: 1 };
  let simulation = null;
  const cancel = button('exploreCancel', () => {
    stopRunning();
    stats.textContent = t('exploreCancelled');
  }, { class: 'quiet small', id: 'explore-cancel' });
  // (Shown and hidden by its style: the row's own display would beat `hidden`.)
  const progress = el('div', { class: 'row explore-progress', id: 'explore-progress', style: 'display: none' },
    el('progress', { class: 'explore-bar' }), cancel);
  const more_ = button('exploreMore', () => { if (graph) grow(EDGE_STEP); }, { class: 'quiet small', id: 'explore-more-links', hidden: true });

  // The scopes: every root, each root on its own, and the folder in view
  // (or the folder of the document in view) when it is not a root.
  function fillScopes(start) {
    const roots = app.rootList();
    const value = start !== undefined ? start : scope.value;
    const options = [el('option', { value: '', text: t('allRoots') }),
      ...roots.map((r) => el('option', { value: r.path, text: r.name || fileName(r.path), title: r.path }))];
    if (value && !roots.some((r) => r.path === value)) {
      options.push(el('option', { value, text: t('exploreFolder', fileName(value)), title: value }));
    }
    replaceChildren(scope, ...options);
    if ([...scope.options].some((o) => o.value === value)) scope.value = value;
  }

  // Where the graph starts: the folder or document the user last opened,
  // else the first root; all roots at once only when asked for.
  function startingScope() {
    const place = app.place ? app.place() : {};
    const inRoot = (path) => app.rootList().some((r) => path === r.path || path.startsWith(`${r.path}/`));
    if (place.folder && inRoot(place.folder)) return place.folder;
    if (place.document && inRoot(place.document)) return parentOf(place.document);
    const roots = app.rootList();
    return roots.length ? roots[0].path : '';
  }

  function applyView() {
    layer.setAttribute('transform', `translate(${view.x},${view.y}) scale(${view.k})`);
    canvas.dataset.zoom = view.k.toFixed(3);
    canvas.dataset.pan = `${Math.round(view.x)},${Math.round(view.y)}`;
  }

  // One graph computation at a time: a newer one, a cancel or leaving the
  // view stops the one under way, whose late answer is then dropped.
  let running = null;  // {id, timer}
  function stopRunning() {
    if (!running) return;
    clearInterval(running.timer);
    call('cancel_query', { id: running.id });
    running = null;
    progress.style.display = 'none';
  }

  async function draw(start) {
    stopRunning();
    fillScopes(start);
    const chosen = scope.value;
    // A fresh UUID for each graph: what cancel_query names to stop it.
    const id = globalThis.crypto && crypto.randomUUID ? crypto.randomUUID() : newId('graph');
    const began = Date.now();
    const tick = () => { stats.textContent = t('exploreProgress', Math.floor((Date.now() - began) / 1000)); };
    running = { id, timer: setInterval(tick, 1000) };
    tick();
    progress.style.display = '';
    const [overview, whole] = await Promise.all([
      attempt('explore_overview', { scope: chosen, query: '', visible: [] }),
      attempt('explore_graph', { scope: chosen, requestId: id }),
    ]);
    if (!running || running.id !== id) return;  // cancelled or overtaken
    clearInterval(running.timer);
    running = null;
    progress.style.display = 'none';
    if (!whole.ok || !whole.value || typeof whole.value !== 'object') {
      stats.textContent = whole.ok ? '' : whole.error;
      return;
    }
    const documents = new Map();
    for (const d of [...(overview.ok && overview.value && overview.value.documents) || [], ...(whole.value.documents || [])]) documents.set(d.id, d);
    const allNodes = [...documents.values()];
    const byId = new Map(allNodes.map((n) => [n.id, n]));
    // Strongest first: what is drawn is taken from the front.
    const allLinks = (whole.value.edges || []).filter((e) => byId.has(e.source) && byId.has(e.target))
      .sort((a, b) => (b.score || 0) - (a.score || 0));
    graph = { scope: chosen, snapshot: whole.value.snapshot || '', allNodes, allLinks, shown: 0, nodes: [], links: [] };
    selected = null;
    replaceChildren(detail);
    await grow(EDGE_STEP);
    const place = app.place ? app.place() : {};
    const focus = place.document && graph.nodes.find((n) => n.path === place.document);
    if (focus) select(focus.id);
  }

  // Draws the strongest `more` links beyond those shown, with their
  // documents; a small scope is drawn whole, and a large one without links
  // shows its first documents alone.
  async function grow(more) {
    const shown = Math.min(graph.allLinks.length, graph.shown + more);
    graph.shown = shown;
    const links = graph.allLinks.slice(0, shown);
    const wanted = new Set();
    for (const l of links) { wanted.add(l.source); wanted.add(l.target); }
    if (!links.length || graph.allNodes.length <= NODE_FLOOR) {
      for (const n of graph.allNodes.slice(0, NODE_FLOOR)) wanted.add(n.id);
    }
    const place = app.place ? app.place() : {};
    for (const n of graph.allNodes) if (n.path === place.document) wanted.add(n.id);
    const old = new Map(graph.nodes.map((n) => [n.id, n]));
    graph.nodes = graph.allNodes.filter((n) => wanted.has(n.id)).map((d) => old.get(d.id) || { ...d });
    graph.links = links.map((e) => ({ ...e, sourceId: e.source, targetId: e.target }));
    showStats();
    more_.hidden = graph.shown >= graph.allLinks.length;
    await layout();
  }

  function showStats() {
    if (!graph) return;
    stats.textContent = graph.allNodes.length
      ? t('exploreShown', graph.nodes.length, graph.allNodes.length, graph.links.length, graph.allLinks.length)
      : t('exploreEmpty');
  }

  async function layout() {
    const d3 = await graphLibrary();
    if (simulation) simulation.stop();
    const { nodes, links } = graph;
    const width = canvas.clientWidth || 800;
    const height = canvas.clientHeight || 500;
    view = { x: width / 2, y: height / 2, k: 1 };
    applyView();
    layer.replaceChildren();
    const edgeLayer = svg('g', { class: 'edges' });
    const nodeLayer = svg('g', { class: 'nodes' });
    layer.append(edgeLayer, nodeLayer);
    for (const link of links) {
      link.line = svg('line', { class: 'edge', 'data-source': link.sourceId, 'data-target': link.targetId });
      link.line.addEventListener('click', (event) => {
        event.stopPropagation();
        evidence(link.sourceId, link.targetId);
      });
      edgeLayer.append(link.line);
    }
    for (const node of nodes) {
      const g = svg('g', { class: 'node', 'data-id': node.id, tabindex: '0', role: 'button' });
      const circle = svg('circle', { r: 9 });
      const label = svg('text', { x: 12, y: 4 });
      label.textContent = node.name || fileName(node.path);
      const tip = svg('title');
      tip.textContent = node.path;
      g.append(circle, label, tip);
      g.addEventListener('click', (event) => {
        event.stopPropagation();
        select(node.id);
      });
      g.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          select(node.id);
        }
      });
      node.g = g;
      nodeLayer.append(g);
    }
    simulation = d3.forceSimulation(nodes)
      .force('charge', d3.forceManyBody().strength(-220))
      .force('link', d3.forceLink(links.map((l) => ({ source: l.sourceId, target: l.targetId, ref: l })))
        .id((n) => n.id).distance(90))
      .force('center', d3.forceCenter(0, 0))
      .force('collide', d3.forceCollide(24))
      // A weak pull to the middle keeps documents without a link in sight
      // instead of pushed to the far edges.
      .force('x', d3.forceX(0).strength(0.06))
      .force('y', d3.forceY(0).strength(0.06))
      .on('tick', paint);
    // Settle quickly: a few hundred steps at once, then let it cool.
    simulation.stop();
    for (let i = 0; i < 200; i += 1) simulation.tick();
    paint();
    fit(width, height);
    simulation.alpha(0.05).restart();
  }

  // The whole graph in sight: zoomed out (never in) until every document
  // and most of its name fit, centred on their middle.
  function fit(width, height) {
    if (!graph.nodes.length) return;
    let minX = Infinity, maxX = -Infinity, minY = Infinity, maxY = -Infinity;
    for (const n of graph.nodes) {
      minX = Math.min(minX, n.x); maxX = Math.max(maxX, n.x);
      minY = Math.min(minY, n.y); maxY = Math.max(maxY, n.y);
    }
    const margin = 30;
    const nameRoom = 140;
    minX -= margin; maxX += margin + nameRoom; minY -= margin; maxY += margin;
    const k = Math.max(0.2, Math.min(1, width / (maxX - minX), height / (maxY - minY)));
    view = { x: width / 2 - (k * (minX + maxX)) / 2, y: height / 2 - (k * (minY + maxY)) / 2, k };
    applyView();
  }

  function paint() {
    if (!graph) return;
    const byId = new Map(graph.nodes.map((n) => [n.id, n]));
    for (const link of graph.links) {
      const a = byId.get(link.sourceId);
      const b = byId.get(link.targetId);
      link.line.setAttribute('x1', a.x.toFixed(1));
      link.line.setAttribute('y1', a.y.toFixed(1));
      link.line.setAttribute('x2', b.x.toFixed(1));
      link.line.setAttribute('y2', b.y.toFixed(1));
    }
    for (const node of graph.nodes) node.g.setAttribute('transform', `translate(${node.x.toFixed(1)},${node.y.toFixed(1)})`);
  }

  function mark(centerId, neighbourIds) {
    for (const node of graph.nodes) {
      node.g.classList.toggle('selected', node.id === centerId);
      node.g.classList.toggle('neighbour', neighbourIds.has(node.id));
      node.g.classList.toggle('faded', centerId !== null && node.id !== centerId && !neighbourIds.has(node.id));
    }
    for (const link of graph.links) {
      const on = link.sourceId === centerId || link.targetId === centerId;
      link.line.classList.toggle('active', on);
    }
  }

  async function select(id, offset = 0, shown = []) {
    if (!graph) return;
    selected = id;
    const page = await call('explore_neighbors', {
      scope: graph.scope, centerId: id, snapshot: graph.snapshot || null, offset, requestId: newId('neighbours'),
    });
    if (!page || typeof page !== 'object' || selected !== id) return;
    const documents = [...shown, ...(page.documents || [])];
    const edges = page.edges || [];
    mark(id, new Set(documents.map((d) => d.id)));
    const center = page.center && page.center.path ? page.center : graph.nodes.find((n) => n.id === id) || {};
    const list = el('ul', { class: 'rows neighbours', id: 'explore-neighbours' }, documents.map((d) => {
      const edge = edges.find((e) => (e.source === id && e.target === d.id) || (e.target === id && e.source === d.id));
      return el('li', { 'data-id': d.id, 'data-path': d.path },
        el('button', { type: 'button', class: 'link neighbour-open', title: d.path, onclick: () => select(d.id) },
          cutName(d.name || fileName(d.path))),
        edge && edge.terms && edge.terms.length ? el('span', { class: 'muted small terms', text: edge.terms.slice(0, 4).join(' · ') }) : null,
        button('relatedBy', () => evidence(id, d.id), { class: 'quiet small neighbour-evidence' }));
    }));
    replaceChildren(detail,
      el('div', { class: 'row' },
        el('h3', { class: 'cut', id: 'explore-center', title: center.path || '', text: center.name || fileName(center.path || '') }),
        center.path ? button('read', () => app.openReader(center.path), { class: 'quiet small', id: 'explore-read' }) : null),
      el('h4', { text: t('neighbours') }),
      list,
      page.has_more ? button('moreNeighbours', () => select(id, page.next_offset, documents), { class: 'quiet small', id: 'explore-more' }) : null,
      el('div', { class: 'explore-evidence', id: 'explore-evidence' }));
  }

  async function evidence(source, target) {
    if (!graph) return;
    const answer = await call('explore_evidence', { scope: graph.scope, snapshot: graph.snapshot, source, target });
    if (!answer || typeof answer !== 'object') return;
    let box = detail.querySelector('#explore-evidence');
    if (!box) {
      box = el('div', { class: 'explore-evidence', id: 'explore-evidence' });
      detail.append(box);
    }
    replaceChildren(box,
      el('h4', { text: `${t('relatedBy')}: ${answer.left ? answer.left.name : ''} — ${answer.right ? answer.right.name : ''}` }),
      el('ol', { class: 'evidence' }, (answer.pairs || []).map((pair) => el('li', { class: 'evidence-pair' },
        el('button', { type: 'button', class: 'link evidence-open', text: `${pair.left.title} · ${t('line', pair.left.start_line)}`,
          onclick: () => app.openReader(pair.left.path, { line: pair.left.start_line }) }),
        el('span', { class: 'evidence-text small', text: pair.left.content }),
        el('button', { type: 'button', class: 'link evidence-open', text: `${pair.right.title} · ${t('line', pair.right.start_line)}`,
          onclick: () => app.openReader(pair.right.path, { line: pair.right.start_line }) }),
        el('span', { class: 'evidence-text small', text: pair.right.content }),
        pair.terms && pair.terms.length ? el('span', { class: 'muted small', text: pair.terms.join(' · ') }) : null))));
  }

  // Pan by dragging the background, zoom with the wheel around the pointer.
  let drag = null;
  canvas.addEventListener('pointerdown', (event) => {
    if (event.target.closest && event.target.closest('.node')) return;
    drag = { x: event.clientX, y: event.clientY, vx: view.x, vy: view.y };
    canvas.setPointerCapture(event.pointerId);
  });
  canvas.addEventListener('pointermove', (event) => {
    if (!drag) return;
    view.x = drag.vx + event.clientX - drag.x;
    view.y = drag.vy + event.clientY - drag.y;
    applyView();
  });
  const endDrag = () => { drag = null; };
  canvas.addEventListener('pointerup', endDrag);
  canvas.addEventListener('pointercancel', endDrag);
  canvas.addEventListener('wheel', (event) => {
    event.preventDefault();
    const box = canvas.getBoundingClientRect();
    const px = event.clientX - box.left;
    const py = event.clientY - box.top;
    const k = Math.min(4, Math.max(0.2, view.k * Math.exp(-event.deltaY / 400)));
    view.x = px - ((px - view.x) * k) / view.k;
    view.y = py - ((py - view.y) * k) / view.k;
    view.k = k;
    applyView();
  }, { passive: false });
  canvas.addEventListener('click', () => {
    if (!graph) return;
    selected = null;
    mark(null, new Set());
  });

  const zoomIn = el('button', { type: 'button', class: 'icon', id: 'explore-zoom-in', text: '+', 'aria-label': '+',
    onclick: () => { view.k = Math.min(4, view.k * 1.25); applyView(); } });
  const zoomOut = el('button', { type: 'button', class: 'icon', id: 'explore-zoom-out', text: '−', 'aria-label': '−',
    onclick: () => { view.k = Math.max(0.2, view.k / 1.25); applyView(); } });

  onLanguage(() => {
    fillScopes();
    if (running) stats.textContent = t('exploreProgress', 0);
    else showStats();
  });
  scope.addEventListener('change', () => draw());

  const node = el('section', { class: 'view explore', id: 'view-explore', hidden: true },
    el('div', { class: 'view-head' }, tx(el('h2', { class: 'view-title' }), 'explore'),
      el('div', { class: 'toolbar' }, scope, load, zoomOut, zoomIn)),
    // The progress, its cancel, the counts and "more links" share one line
    // of a kept height: the graph and the buttons beside it stay where they
    // are while each comes and goes.
    el('div', { class: 'explore-status', id: 'explore-status' }, stats, progress, more_),
    hint,
    el('div', { class: 'explore-split' }, el('div', { class: 'explore-stage' }, canvas), detail));
  let drawnFrom = null;
  let stale = false;
  container.append(node);
  return {
    node,
    // Opened again from another folder or document, the graph starts there.
    enter() {
      const start = startingScope();
      if (!graph || stale || start !== drawnFrom) {
        stale = false;
        drawnFrom = start;
        draw(start);
      } else {
        fillScopes();
      }
    },
    // Leaving stops the graph under way; coming back draws it again rather
    // than leaving its progress text standing over the graph before it.
    leave() {
      if (!running) return;
      stopRunning();
      stale = true;
    },
    // The data changed: the graph of the same scope is drawn again.
    refresh() {
      if (graph && !node.hidden) draw();
      else if (graph) stale = true;
    },
  };
}
