// A very long text shown as lines of one height, of which only those on
// screen (and a few around them) are in the page: opening is one pass over
// the text to find the line starts, scrolling re-renders a window of lines.
import { el } from '../dom.js';

const OVERSCAN = 40;
// Browsers cap an element's height; beyond this the scroll position is
// scaled onto the lines.
const MAX_HEIGHT = 8_000_000;

export function lineStarts(text) {
  let count = 1;
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) count += 1;
  const starts = new Uint32Array(count + 1);
  let n = 1;
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) starts[n++] = i + 1;
  starts[count] = text.length + 1;
  return starts;
}

export function virtualText(text, { lineHeight = 20, className = 'virtual-text' } = {}) {
  const starts = lineStarts(text);
  const total = starts.length - 1;
  const fullHeight = total * lineHeight;
  const height = Math.min(fullHeight, MAX_HEIGHT);
  const scale = fullHeight > MAX_HEIGHT ? (fullHeight - 1) / (MAX_HEIGHT - 1) : 1;
  const spacer = el('div', { class: 'virtual-spacer' });
  spacer.style.height = `${height}px`;
  const win = el('div', { class: 'virtual-window' });
  const gutter = el('div', { class: 'virtual-gutter', 'aria-hidden': 'true' });
  const lines = el('div', { class: 'virtual-lines' });
  win.append(gutter, lines);
  const node = el('div', { class: className, tabindex: '0', 'data-lines': String(total) }, spacer, win);
  let marks = new Map();  // line -> [from, to] ranges in that line
  let current = -1;
  let first = -1;
  let last = -1;

  function line(i) {
    return text.slice(starts[i], starts[i + 1] - 1);
  }

  function row(i) {
    const content = line(i);
    const div = document.createElement('div');
    div.className = 'vline';
    div.dataset.line = String(i + 1);
    const ranges = marks.get(i);
    if (!ranges) {
      div.textContent = content;
    } else {
      let at = 0;
      for (const [from, to] of ranges) {
        div.append(content.slice(at, from));
        const mark = document.createElement('mark');
        if (i === current) mark.className = 'current';
        mark.textContent = content.slice(from, to);
        div.append(mark);
        at = to;
      }
      div.append(content.slice(at));
    }
    return div;
  }

  function render(force = false) {
    const top = node.scrollTop * scale;
    const view = node.clientHeight || 600;
    const from = Math.max(0, Math.floor(top / lineHeight) - OVERSCAN);
    const to = Math.min(total, Math.ceil((top + view * scale) / lineHeight) + OVERSCAN);
    if (!force && from === first && to === last) return;
    first = from;
    last = to;
    const numbers = document.createDocumentFragment();
    const rows = document.createDocumentFragment();
    for (let i = from; i < to; i += 1) {
      const number = document.createElement('div');
      number.textContent = String(i + 1);
      numbers.append(number);
      rows.append(row(i));
    }
    gutter.replaceChildren(numbers);
    lines.replaceChildren(rows);
    // The window sits where its first line belongs in the scaled space.
    win.style.transform = `translateY(${from * lineHeight / scale}px)`;
  }

  let pending = false;
  node.addEventListener('scroll', () => {
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => {
      pending = false;
      render();
    });
  }, { passive: true });

  return {
    node,
    lines: total,
    render: () => render(true),
    // Scrolls so that `n` (1-based) is near the top.
    goToLine(n, { mark = false } = {}) {
      const i = Math.max(0, Math.min(total - 1, n - 1));
      node.scrollTop = Math.max(0, (i * lineHeight - 3 * lineHeight) / scale);
      if (mark) {
        current = i;
        marks = new Map([[i, [[0, line(i).length]]]]);
      }
      render(true);
    },
    // Marks the given matches ({line, from, to}, lines 0-based) and which
    // one is current.
    setMarks(matches, currentIndex) {
      marks = new Map();
      for (const m of matches) {
        if (!marks.has(m.line)) marks.set(m.line, []);
        marks.get(m.line).push([m.from, m.to]);
      }
      current = matches[currentIndex] ? matches[currentIndex].line : -1;
      render(true);
    },
  };
}
