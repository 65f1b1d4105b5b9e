// The reader: Markdown rendered, text and code shown as text (a long text
// drawn only where it is on screen), PDF pages and other documents through
// the service's previews, images through load_image. The outline of the
// headings and the reading levels (fold_document) go beside it, the folded
// document itself shown by the reading-levels page in a frame; searching
// inside the document runs in a worker.
import { el, replaceChildren } from '../dom.js';
import { t, tx, onLanguage, languageCode } from './texts.js';
import { button, newId, fileName, parentOf, extensionOf } from './common.js';
import { call, attempt, report } from '../commands.js';
import { renderMarkdown, followLinks, linkTarget, codeLines } from './markdown.js';
import { virtualText } from './virtual-text.js';
import { libraries } from './libs.js';

const MARKDOWN = new Set(['md', 'markdown', 'mdown', 'mkd']);
const IMAGES = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg', 'avif', 'heic']);
const CODE = new Set(['js', 'mjs', 'ts', 'tsx', 'jsx', 'py', 'rs', 'go', 'c', 'h', 'cc', 'cpp', 'hpp', 'java', 'kt',
  'swift', 'rb', 'php', 'sh', 'bash', 'zsh', 'css', 'scss', 'json', 'yaml', 'yml', 'toml', 'xml', 'sql', 'lua', 'cs',
  'html', 'htm', 'ini', 'cfg', 'conf', 'cmake']);
const PREVIEWED = new Set(['docx', 'doc', 'pptx', 'ppt', 'xlsx', 'xls', 'odt', 'odp', 'ods', 'epub', 'rtf', 'pages',
  'numbers', 'key']);
// Played in the window through the media scheme, as video or as sound.
const VIDEO = new Set(['mp4', 'mov']);
const AUDIO = new Set(['mp3', 'wav', 'm4a']);
// Files that are never text: not read at all, offered to the system instead.
const BINARY = new Set(['zip', '7z', 'rar', 'gz', 'tgz', 'bz2', 'xz', 'tar', 'dmg', 'iso', 'exe', 'bin', 'so', 'dll',
  'o', 'a', 'class', 'jar', 'apk', 'deb', 'rpm', 'sqlite', 'db', 'ttf', 'otf', 'woff', 'woff2', 'mkv', 'avi', 'webm',
  'flac', 'ogg', 'opus', 'aac', 'wma', 'wmv', 'psd', 'ai', 'sketch', 'tif', 'tiff', 'ico', 'icns']);
// Above this a Markdown file is shown as text: rendering it whole would
// stall the window.
const LARGEST_RENDERED = 2 * 1024 * 1024;
// Code up to this size is highlighted.
const LARGEST_HIGHLIGHTED = 256 * 1024;
// The page that shows a folded document at its reading levels, and the
// levels of the side column's choice that stand for its levels 1 to 4.
const LEVELS_PAGE = '/vellumry/reader.html';
const FOLD_LEVELS = ['topic', 'takeaway', 'detail', 'text'];
const READY_WITHIN_MS = 20000;
// The main page's colours that the frame takes as its own.
const PALETTE = { ink: '--ink', paper: '--card', muted: '--muted', accent: '--accent', line: '--line' };

// ctx.app: what the view needs of the main window.
export function mount(container, ctx) {
  const { app } = ctx;
  const title = el('h2', { class: 'view-title document-title', id: 'document-path' },
    tx(el('span', { class: 'title-name' }), 'documentPick'));
  // The path in the title: where room lacks, its folder is cut and the
  // file's name stays whole; the whole path is the title's tooltip.
  function showTitle(path) {
    const name = fileName(path);
    const folder = path.slice(0, path.length - name.length);
    title.title = path;
    title.dataset.path = path;
    replaceChildren(title, el('span', { class: 'title-folder', text: folder }), el('span', { class: 'title-name', text: name }));
  }
  const findInput = tx(el('input', { type: 'search', id: 'find-input', autocomplete: 'off', spellcheck: 'false' }),
    'findPlaceholder', 'placeholder');
  tx(findInput, 'findPlaceholder', 'aria-label');
  const findCount = el('span', { class: 'muted small', id: 'find-count', 'aria-live': 'polite' });
  const prev = button('findPrev', () => step(-1), { class: 'quiet small', id: 'find-prev' });
  const next = button('findNext', () => step(1), { class: 'quiet small', id: 'find-next' });
  const edit = button('edit', () => current && app.openEditor({ path: current.path }), { class: 'quiet small', id: 'reader-edit' });
  const openButton = button('open', () => current && call('open_source_file', { path: current.path }), { class: 'quiet small' });
  const reveal = button('reveal', () => current && call('reveal_path', { path: current.path }), { class: 'quiet small' });
  const reindex = button('reindexFile', () => current && call('reindex_file', { path: current.path }), { class: 'quiet small', id: 'reader-reindex' });
  const pager = el('div', { class: 'pager', id: 'pdf-pager', hidden: true });
  const body = el('div', { class: 'document-body', id: 'document-body', tabindex: '-1' });
  const message = el('p', { class: 'muted', id: 'reader-message' });
  // Searching inside makes sense only for what is shown as text.
  const findBar = el('div', { class: 'find-bar', id: 'find-bar' }, findInput, findCount, prev, next);

  let current = null;       // {path, kind, text, outline, view (virtual)}
  let matches = [];
  let matchIndex = 0;
  let findId = 0;
  let worker = null;
  let level = 'full';
  let media = null;         // the identifier of the preview being played
  let levels = null;        // the reading-levels frame shown: {node, mine, level, timer}

  function ensureWorker() {
    if (worker !== null) return worker;
    try {
      worker = new Worker('/assets/app/find-worker.js');
      worker.onmessage = (event) => found(event.data);
      // A worker that cannot start: the same search runs here instead.
      worker.onerror = () => {
        worker = false;
        find();
      };
    } catch {
      worker = false;
    }
    return worker;
  }

  function clearFind() {
    matches = [];
    matchIndex = 0;
    findCount.textContent = '';
  }

  async function open(path, { line, terms } = {}) {
    app.show('reader');
    const ext = extensionOf(path);
    showTitle(path);
    openButton.hidden = false;
    reveal.hidden = false;
    message.textContent = '';
    pager.hidden = true;
    pager.replaceChildren();
    level = 'full';
    if (levels) clearTimeout(levels.timer);
    levels = null;
    clearFind();
    app.aside.setOutline([], null);
    app.aside.setFold(null);
    body.className = 'document-body';
    body.replaceChildren(el('p', { class: 'muted', text: t('loading') }));
    current = { path, kind: 'loading' };
    const mine = current;
    stopMedia();
    findBar.hidden = IMAGES.has(ext) || VIDEO.has(ext) || AUDIO.has(ext) || BINARY.has(ext) || ext === 'pdf';
    edit.hidden = !(MARKDOWN.has(ext) || CODE.has(ext) || ext === 'txt' || ext === 'text' || ext === '');
    if (IMAGES.has(ext)) return showImage(mine, path);
    if (VIDEO.has(ext) || AUDIO.has(ext)) return showMedia(mine, path, VIDEO.has(ext));
    if (BINARY.has(ext)) return showUnpreviewable(mine, '');
    if (ext === 'pdf') return showPdf(mine, path, 0);
    if (PREVIEWED.has(ext)) {
      const doc = await call('preview_document', { path });
      if (mine !== current) return;
      return showMarkdown(mine, doc && typeof doc.body === 'string' ? doc.body : '', line, terms);
    }
    const answer = await attempt('read_document', { path });
    if (mine !== current) return;
    const doc = answer.ok ? answer.value : null;
    // A file that cannot be read as text (a binary one, or one the service
    // refuses) is offered to the system's own program instead.
    if (!doc || typeof doc !== 'object') return showUnpreviewable(mine, answer.ok ? '' : answer.error);
    const text = typeof doc.body === 'string' ? doc.body : '';
    mine.hash = doc.hash;
    if (MARKDOWN.has(ext) && text.length <= LARGEST_RENDERED) return showMarkdown(mine, text, line, terms);
    if (CODE.has(ext) && text.length <= LARGEST_HIGHLIGHTED) return showCode(mine, text, ext, line, terms);
    return showText(mine, text, line, terms);
  }

  function sendText(text) {
    const w = ensureWorker();
    if (w) w.postMessage({ type: 'text', text });
  }

  async function showMarkdown(mine, text, line, terms) {
    mine.kind = 'markdown';
    mine.text = text;
    body.className = 'document-body markdown-body';
    const { outline } = await renderMarkdown(body, text, { loadImage: (src) => imageData(mine.path, src) });
    if (mine !== current) return;
    mine.outline = outline;
    mine.html = Array.from(body.childNodes);
    app.aside.setOutline(outline, (item) => scrollToHeading(item));
    app.aside.setFold({ run: () => fold(mine), choose: (value) => chooseLevel(mine, value) });
    wireLinks(mine);
    sendText(text);
    if (line) goToLine(line);
    if (terms && terms.length) markTerms(line ? body.querySelector('.target-line') || body : body, terms);
    findTerms(terms, line);
  }

  async function showCode(mine, text, ext, line, terms) {
    mine.kind = 'code';
    mine.text = text;
    const { hljs } = await libraries();
    if (mine !== current) return;
    const code = el('code', { class: `hljs language-${ext}` });
    let html = null;
    try {
      const language = hljs.getLanguage(ext) ? ext : null;
      html = language ? hljs.highlight(language, text, true).value : hljs.highlightAuto(text).value;
    } catch {
      html = null;
    }
    // Each line in a span of its own, so that a line can be gone to and
    // marked.
    if (html === null) {
      const escaped = el('div');
      escaped.textContent = text;
      html = escaped.innerHTML;
    }
    code.innerHTML = codeLines(html, 1);
    const lines = el('div', { class: 'code-lines', 'aria-hidden': 'true' });
    const count = text.split('\n').length;
    lines.textContent = Array.from({ length: count }, (_, i) => i + 1).join('\n');
    body.className = 'document-body code-body';
    replaceChildren(body, el('div', { class: 'code-frame' }, lines, el('pre', {}, code)));
    sendText(text);
    if (line) goToLine(line);
    if (terms && terms.length) markTerms(line ? body.querySelector('.target-line') || code : code, terms, { scroll: !line });
    findTerms(terms, line);
  }

  function showText(mine, text, line, terms) {
    mine.kind = 'text';
    mine.text = text;
    body.className = 'document-body text-body';
    const view = virtualText(text);
    mine.view = view;
    replaceChildren(body, view.node);
    view.render();
    message.textContent = t('lines', view.lines);
    sendText(text);
    if (line) view.goToLine(line, { mark: true });
    if (line && terms && terms.length) view.setMarks(lineMatches(text, line, terms), 0);
    findTerms(terms, line);
  }

  async function showImage(mine, path) {
    mine.kind = 'image';
    const url = await call('load_image', { path });
    if (mine !== current) return;
    body.className = 'document-body image-body';
    replaceChildren(body, url ? el('img', { src: url, alt: fileName(path), class: 'document-image' })
      : el('p', { class: 'muted', text: fileName(path) }));
  }

  function stopMedia() {
    if (media === null) return;
    const id = media;
    media = null;
    for (const element of body.querySelectorAll('audio, video')) {
      element.pause();
      element.removeAttribute('src');
      element.load();
    }
    call('close_media_preview', { id });
  }

  async function showMedia(mine, path, video) {
    mine.kind = 'media';
    const id = newId('reader-media');
    const opened = await attempt('open_media_preview', { path, id });
    if (mine !== current) {
      if (opened.ok) call('close_media_preview', { id });
      return;
    }
    if (!opened.ok) return showUnpreviewable(mine, opened.error);
    media = id;
    body.className = 'document-body media-body';
    const player = el(video ? 'video' : 'audio', { class: 'document-media', id: 'document-media', controls: true,
      preload: 'metadata', src: `raz-media://localhost/${encodeURIComponent(id)}` });
    replaceChildren(body, player);
  }

  // What the window cannot show: said so, with the system's own program
  // beside it; `detail` is the reason the service gave, when it gave one.
  // A file that is gone is said to be gone, with nothing offered to open.
  async function showUnpreviewable(mine, detail) {
    mine.kind = 'none';
    edit.hidden = true;
    findBar.hidden = true;
    const gone = Boolean(detail) && !(await stillThere(mine.path));
    if (mine !== current) return;
    body.className = 'document-body none-body';
    openButton.hidden = gone;
    reveal.hidden = gone;
    replaceChildren(body, el('div', { class: 'unpreviewable', id: 'reader-unpreviewable', 'data-gone': gone ? 'yes' : 'no' },
      tx(el('p', { class: 'unpreviewable-text' }), gone ? 'fileGone' : 'cannotPreview'),
      detail ? el('p', { class: 'muted small unpreviewable-detail', text: detail }) : null,
      gone ? null : button('openWithSystem', () => call('open_source_file', { path: mine.path }),
        { class: 'primary', id: 'reader-open-system' })));
  }

  // Whether `path` is still listed in its folder (asked only after a
  // failure: a folder that cannot be listed counts as holding it).
  async function stillThere(path) {
    const listed = await attempt('list_entries', { path: parentOf(path), folderTimes: false });
    if (!listed.ok || !Array.isArray(listed.value)) return true;
    return listed.value.some((entry) => entry && entry.path === path);
  }


  // The page count rides on the picture's type: "data:image/png;pages=N;…".
  function pdfPages(url) {
    const found = /^data:image\/[\w.+-]+((?:;[^;,]*)*)[;,]/.exec(url);
    const pages = found ? /;pages=(\d+)/.exec(found[1]) : null;
    return pages ? Number(pages[1]) : 0;
  }

  // One page of a PDF, drawn by the service; the page bar belongs to this
  // document and goes with it. A page that cannot be drawn says why.
  async function showPdf(mine, path, index) {
    if (mine !== current) return;
    mine.kind = 'pdf';
    mine.page = index;
    for (const b of pager.querySelectorAll('button')) b.disabled = true;
    const answer = await attempt('preview_pdf_page', { path, index });
    if (mine !== current) return;
    body.className = 'document-body pdf-body';
    const url = answer.ok && typeof answer.value === 'string' && answer.value.startsWith('data:image/') ? answer.value : '';
    if (url) mine.pages = pdfPages(url) || mine.pages || 0;
    if (!url) {
      replaceChildren(body, el('div', { class: 'unpreviewable', id: 'pdf-failure' },
        el('p', { class: 'unpreviewable-text', text: t('pdfPageFailed', index + 1) }),
        answer.ok ? null : el('p', { class: 'muted small unpreviewable-detail', text: answer.error }),
        button('openWithSystem', () => call('open_source_file', { path: mine.path }),
          { class: 'primary', id: 'reader-open-system' })));
    } else {
      replaceChildren(body, el('img', { src: url, alt: t('page', index + 1), class: 'pdf-page', id: 'pdf-page' }));
    }
    const pages = mine.pages || 0;
    // Without a page drawn, nothing says how many there are: no bar.
    if (!pages) {
      pager.replaceChildren();
      pager.hidden = true;
      return;
    }
    replaceChildren(pager,
      button('prevPage', () => showPdf(mine, path, index - 1),
        { class: 'quiet small', id: 'pdf-prev', disabled: index === 0 }),
      el('span', { class: 'muted small', id: 'pdf-page-number', text: t('pageOf', index + 1, pages) }),
      button('nextPage', () => showPdf(mine, path, index + 1),
        { class: 'quiet small', id: 'pdf-next', disabled: index + 1 >= pages }));
    pager.hidden = false;
  }

  // Relative image sources are files beside the document; addresses on
  // the network are not loaded.
  async function imageData(docPath, src) {
    if (!src || /^[a-z][a-z0-9+.-]*:/i.test(src)) return src.startsWith('data:image/') ? src : null;
    let decoded = src;
    try {
      decoded = decodeURIComponent(src);
    } catch {
      // kept as written
    }
    const path = decoded.startsWith('/') ? decoded : normalise(`${parentOf(docPath)}/${decoded}`);
    const answer = await attempt('load_image', { path });
    return answer.ok && typeof answer.value === 'string' && answer.value ? answer.value : null;
  }

  function normalise(path) {
    const out = [];
    for (const part of path.split('/')) {
      if (!part || part === '.') continue;
      if (part === '..') out.pop();
      else out.push(part);
    }
    return `/${out.join('/')}`;
  }

  // Links to other files open in the reader; web addresses go to the
  // desktop's browser.
  function wireLinks(mine) {
    followLinks(body, {
      base: mine.path,
      openFile: (path, line) => {
        app.remember();
        open(path, { line });
      },
      openExternal: (url) => call('open_external_link', { url }),
    });
  }

  function scrollToHeading(item) {
    if (level !== 'full' && current) chooseLevel(current, 'full');
    const target = body.querySelector(`[id="${CSS.escape(item.id)}"]`);
    if (target) target.scrollIntoView({ block: 'start' });
  }

  // Wraps the occurrences of the terms (case ignored) inside `root` in
  // <mark>, at most a few hundred, and brings the first into view.
  function markTerms(root, terms, { scroll = true } = {}) {
    const words = terms.filter((w) => typeof w === 'string' && w).map((w) => w.toLowerCase());
    if (!words.length) return;
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    const found = [];
    for (let node = walker.nextNode(); node && found.length < 300; node = walker.nextNode()) {
      if (node.parentElement && node.parentElement.closest('mark')) continue;
      const lower = node.data.toLowerCase();
      for (const w of words) {
        if (lower.includes(w)) {
          found.push(node);
          break;
        }
      }
    }
    let first = null;
    for (const node of found) {
      let rest = node;
      for (;;) {
        const lower = rest.data.toLowerCase();
        let at = -1;
        let size = 0;
        for (const w of words) {
          const i = lower.indexOf(w);
          if (i >= 0 && (at < 0 || i < at)) { at = i; size = w.length; }
        }
        if (at < 0) break;
        const hit = rest.splitText(at);
        rest = hit.splitText(size);
        const mark = el('mark', { class: 'hit-mark' });
        hit.replaceWith(mark);
        mark.append(hit);
        first = first || mark;
      }
    }
    if (first && scroll) first.scrollIntoView({ block: 'center' });
  }

  // The occurrences of the terms on line `n` (1-based) of `text`.
  function lineMatches(text, n, terms) {
    let start = 0;
    for (let i = 1; i < n && start >= 0; i += 1) {
      start = text.indexOf('\n', start);
      if (start >= 0) start += 1;
    }
    if (start < 0) return [];
    const end = text.indexOf('\n', start);
    const content = text.slice(start, end < 0 ? text.length : end).toLowerCase();
    const out = [];
    for (const w of terms.map((x) => String(x).toLowerCase()).filter(Boolean)) {
      for (let at = content.indexOf(w); at >= 0; at = content.indexOf(w, at + w.length)) {
        out.push({ line: n - 1, from: at, to: at + w.length });
      }
    }
    out.sort((a, b) => a.from - b.from);
    return out.filter((m, i) => i === 0 || m.from >= out[i - 1].to);
  }

  // Brings line `n` (1-based) of the source into view and marks it.
  function goToLine(n) {
    if (!current) return;
    if (levels) chooseLevel(current, 'full');
    if (current.view) {
      current.view.goToLine(n, { mark: true });
      return;
    }
    const blocks = body.querySelectorAll('[data-line]');
    let best = null;
    for (const block of blocks) {
      if (Number(block.dataset.line) <= n) best = block;
      else break;
    }
    const target = best || body.firstElementChild;
    if (!target) return;
    for (const old of body.querySelectorAll('.target-line')) old.classList.remove('target-line');
    target.classList.add('target-line');
    // A line of code is shown with some of the code above it.
    target.scrollIntoView({ block: target.classList.contains('code-line') ? 'center' : 'start' });
  }

  // ---- in-document search ----
  let findTimer = null;
  findInput.addEventListener('input', () => {
    findAt = 0;
    clearTimeout(findTimer);
    findTimer = setTimeout(find, 120);
  });
  findInput.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      step(event.shiftKey ? -1 : 1);
    }
  });

  function find() {
    if (!current || !current.text) return;
    const query = findInput.value;
    findId += 1;
    if (!query) {
      clearFind();
      if (current.view) current.view.setMarks([], -1);
      return;
    }
    const w = ensureWorker();
    if (w) {
      w.postMessage({ type: 'find', id: findId, query });
    } else {
      // No worker: the same search, here.
      const hay = current.text.toLowerCase();
      const needle = query.toLowerCase();
      const starts = [0];
      for (let i = hay.indexOf('\n'); i >= 0; i = hay.indexOf('\n', i + 1)) starts.push(i + 1);
      const out = [];
      let lineNo = 0;
      for (let at = hay.indexOf(needle); at >= 0 && out.length < 10000; at = hay.indexOf(needle, at + needle.length)) {
        while (lineNo + 1 < starts.length && starts[lineNo + 1] <= at) lineNo += 1;
        out.push({ line: lineNo, from: at - starts[lineNo], to: at - starts[lineNo] + needle.length });
      }
      found({ id: findId, matches: out });
    }
  }

  // A document opened from a search hit: its terms stand in the find bar
  // and are counted, the count starting at the hit's line, which stays in
  // view.
  let findAt = 0;
  function findTerms(terms, line) {
    const words = (terms || []).filter((w) => typeof w === 'string' && w);
    if (!words.length) return;
    findInput.value = words.join(' ');
    findAt = line || 0;
    find();
  }

  function found(data) {
    if (data.id !== findId) return;
    matches = data.matches || [];
    matchIndex = 0;
    if (findAt) {
      const at = findAt;
      findAt = 0;
      const index = matches.findIndex((m) => m.line + 1 >= at);
      matchIndex = index < 0 ? 0 : index;
      findCount.textContent = t('findCount', matches.length ? matchIndex + 1 : 0, matches.length);
      return;
    }
    showMatch();
  }

  function step(delta) {
    if (!matches.length) return;
    matchIndex = (matchIndex + delta + matches.length) % matches.length;
    showMatch();
  }

  function showMatch() {
    findCount.textContent = t('findCount', matches.length ? matchIndex + 1 : 0, matches.length);
    if (!matches.length || !current) return;
    const m = matches[matchIndex];
    if (current.view) {
      current.view.setMarks(matches.slice(Math.max(0, matchIndex - 500), matchIndex + 500), Math.min(matchIndex, 500));
      current.view.goToLine(m.line + 1);
    } else {
      goToLine(m.line + 1);
    }
  }

  // ---- reading levels ----
  // The document cut into sections and units for fold_document, and what
  // each unit was in the document (`sources`): its text whole, since the
  // sentences lose the spaces between them, and its links as written.
  function foldInput(mine) {
    const sections = [];
    const sources = new Map();
    let section = { id: 0, title: fileName(mine.path), depth: 0, units: [], tables: [] };
    let unitId = 0;
    for (const block of mine.html || []) {
      if (!(block instanceof Element)) continue;
      if (/^H[1-6]$/.test(block.tagName)) {
        sections.push(section);
        section = { id: sections.length, title: block.textContent, depth: Number(block.tagName[1]), units: [], tables: [] };
        continue;
      }
      if (block.tagName === 'TABLE') {
        section.tables.push(block.textContent.trim());
        continue;
      }
      const text = block.textContent.trim();
      if (!text) continue;
      const sentences = text.split(/(?<=[。！？.!?])\s*/).map((s) => s.trim()).filter(Boolean);
      const links = Array.from(block.querySelectorAll('a[data-href]'), (a) => ({ text: a.textContent, href: a.dataset.href }));
      sources.set(unitId, { text, links });
      section.units.push({ id: unitId++, kind: block.tagName.toLowerCase(), sentences });
    }
    sections.push(section);
    // The part before the first heading counts only when it holds text.
    const document = { title: fileName(mine.path), sections: sections.filter((s, i) => i > 0 || s.units.length || s.tables.length) };
    return { document, sources };
  }

  async function fold(mine) {
    app.aside.foldState(t('folding'));
    const { document, sources } = foldInput(mine);
    const answer = await attempt('fold_document', { id: newId('fold'), document });
    if (mine !== current) return;
    if (!answer.ok) {
      app.aside.foldState(t('foldFailed', answer.error));
      return;
    }
    const result = answer.value;
    if (!result || typeof result !== 'object') {
      app.aside.foldState(t('foldFailed', t('foldNoResult')));
      return;
    }
    mine.fold = { document, result, sources };
    // A new fold is a new frame, even at the level already shown.
    showLevels(mine, FOLD_LEVELS.indexOf('takeaway') + 1);
  }

  // The folded document as the reading-levels page reads it. A suppressed
  // unit is left out, a hidden takeaway is not shown, and a unit's topic
  // that only repeats its section's is not said again.
  function levelsDocument(mine) {
    const { document, result, sources } = mine.fold;
    // The service's answer is passed through unchecked: only its objects count.
    const records = (list) => (Array.isArray(list) ? list.filter((x) => x && typeof x === 'object') : []);
    const sectionOf = new Map(records(result.sections).map((s) => [s.id, s]));
    const unitOf = new Map(records(result.units).map((u) => [u.id, u]));
    const text = (value) => (typeof value === 'string' ? value : '');
    return {
      title: document.title,
      sections: document.sections.map((section) => {
        const folded = sectionOf.get(section.id) || {};
        const topic = text(folded.topic) || section.title;
        return {
          topic,
          takeaway: text(folded.takeaway),
          units: section.units.flatMap((unit) => {
            const done = unitOf.get(unit.id) || {};
            if (done.suppressed === true) return [];
            const source = sources.get(unit.id) || { text: unit.sentences.join(' '), links: [] };
            return [{
              topic: text(done.topic) === topic ? '' : text(done.topic),
              takeaway: done.hide_takeaway === true ? '' : text(done.takeaway),
              text: source.text,
              links: source.links,
            }];
          }),
        };
      }),
    };
  }

  function palette() {
    const style = getComputedStyle(window.document.documentElement);
    const out = {};
    for (const [name, variable] of Object.entries(PALETTE)) {
      const value = style.getPropertyValue(variable).trim();
      if (value) out[name] = value;
    }
    return out;
  }

  // Shows the folded document in a new frame at `n` (1 to 4). The frame
  // takes one opening message, so another level chosen here, or another
  // language, is a new frame.
  function showLevels(mine, n) {
    const node = el('iframe', { class: 'fold-frame', id: 'fold-frame', src: LEVELS_PAGE, title: t('foldLevels') });
    const shown = { node, mine, level: n, timer: 0 };
    if (levels) clearTimeout(levels.timer);
    levels = shown;
    level = FOLD_LEVELS[n - 1];
    // A frame that never says it runs (its scripts refused or failing
    // before they can speak) is given up.
    shown.timer = setTimeout(() => {
      if (levels === shown) levelsFailed(shown, t('foldFrameSilent'));
    }, READY_WITHIN_MS);
    node.addEventListener('load', () => {
      if (levels !== shown || !node.contentWindow) return;
      node.contentWindow.postMessage({
        type: 'raz-fold-init',
        palette: palette(),
        theme: window.document.documentElement.dataset.theme === 'dark' ? 'dark' : 'light',
        document: levelsDocument(mine),
        level: n,
        language: languageCode(),
      }, window.location.origin);
    }, { once: true });
    body.className = 'document-body fold-body';
    replaceChildren(body, node);
    app.aside.foldState('');
    app.aside.foldLevel(level);
  }

  function chooseLevel(mine, value) {
    const n = FOLD_LEVELS.indexOf(value) + 1;
    if (value === 'full' || n === 0 || !mine.fold) {
      level = 'full';
      if (levels) {
        clearTimeout(levels.timer);
        levels = null;
        body.className = 'document-body markdown-body';
        body.replaceChildren(...(mine.html || []));
      }
      if (mine.fold) app.aside.foldLevel('full');
      return;
    }
    if (levels && levels.mine === mine && levels.level === n) return;
    showLevels(mine, n);
  }

  // A frame that cannot show the levels gives the document back, with why.
  function levelsFailed(shown, text) {
    chooseLevel(shown.mine, 'full');
    app.aside.foldState(t('foldShowFailed', typeof text === 'string' && text ? text : t('foldNoResult')));
  }

  // A link in the frame: a file opens in this reader, a web address in the
  // desktop's browser, a heading of the document in the document itself.
  function followLevelsLink(mine, href) {
    const target = linkTarget(href, mine.path);
    if (!target) return;
    if (target.external) {
      call('open_external_link', { url: target.external });
    } else if (target.anchor) {
      chooseLevel(mine, 'full');
      const heading = body.querySelector(`[id="${CSS.escape(target.anchor)}"]`);
      if (heading) heading.scrollIntoView({ block: 'start' });
    } else {
      app.remember();
      open(target.path, { line: target.line });
    }
  }

  // Only the frame shown now, of this page's own origin, is listened to.
  window.addEventListener('message', (event) => {
    const shown = levels;
    if (!shown || !shown.node.contentWindow || event.source !== shown.node.contentWindow
      || event.origin !== window.location.origin) return;
    const data = event.data;
    if (!data || typeof data !== 'object') return;
    if (data.type === 'raz-fold-ready') {
      clearTimeout(shown.timer);
      shown.node.dataset.ready = '1';
    } else if (data.type === 'raz-fold-level') {
      const n = Number(data.level);
      if (!Number.isInteger(n) || n < 1 || n > FOLD_LEVELS.length) return;
      shown.level = n;
      level = FOLD_LEVELS[n - 1];
      app.aside.foldLevel(level);
    } else if (data.type === 'raz-fold-error') {
      levelsFailed(shown, data.message);
    } else if (data.type === 'raz-fold-link') {
      if (typeof data.href === 'string' && data.href) followLevelsLink(shown.mine, data.href);
    }
  });

  onLanguage(() => {
    if (current && current.view) message.textContent = t('lines', current.view.lines);
    if (levels) showLevels(levels.mine, levels.level);
    if (current && current.kind === 'pdf') showPdf(current, current.path, current.page || 0);
  });

  const node = el('section', { class: 'view reader', id: 'view-reader', hidden: true },
    el('div', { class: 'view-head' }, title,
      el('div', { class: 'toolbar' }, edit, openButton, reveal, reindex)),
    findBar,
    pager, message, body);
  container.append(node);
  // Where the reader stands (its document, page and scroll), and going
  // back there: the document still shown is left as it is.
  function where() {
    if (!current) return null;
    return { path: current.path, page: current.page || 0, scroll: body.scrollTop };
  }
  async function goBack(state) {
    if (!state || !state.path) return;
    if (!current || current.path !== state.path) await open(state.path);
    if (current && current.kind === 'pdf' && state.page && current.page !== state.page) {
      await showPdf(current, current.path, state.page);
    }
    body.scrollTop = state.scroll || 0;
  }
  return { node, open, goToLine, current: () => current, where, goBack };
}
