// Markdown to safe HTML: CommonMark with tables and task lists (markdown-it),
// code highlighted (highlight.js), math typeset by KaTeX ($…$ and $$…$$),
// every block marked with its first source line, and the whole result
// passed through DOMPurify before it meets the page. Images are not
// fetched by the page: their sources are kept aside and handed to a
// loader (load_image) once the HTML is in place.
import { libraries } from './libs.js';

let renderer = null;

// $…$ inside a paragraph, $$…$$ as a block of its own.
function mathPlugin(md, katex) {
  const typeset = (tex, displayMode) => {
    try {
      return katex.renderToString(tex, { displayMode, throwOnError: false, output: 'html' });
    } catch {
      return md.utils.escapeHtml(tex);
    }
  };
  md.inline.ruler.after('escape', 'math_inline', (state, silent) => {
    const start = state.pos;
    if (state.src[start] !== '$' || state.src[start + 1] === '$') return false;
    const end = state.src.indexOf('$', start + 1);
    if (end < 0 || end === start + 1) return false;
    const tex = state.src.slice(start + 1, end);
    if (/^\s|\s$/.test(tex)) return false;
    if (!silent) {
      const token = state.push('math_inline', 'math', 0);
      token.content = tex;
    }
    state.pos = end + 1;
    return true;
  });
  md.block.ruler.after('fence', 'math_block', (state, startLine, endLine, silent) => {
    const lineStart = state.bMarks[startLine] + state.tShift[startLine];
    const lineEnd = state.eMarks[startLine];
    const first = state.src.slice(lineStart, lineEnd);
    if (!first.startsWith('$$')) return false;
    if (silent) return true;
    let body = first.slice(2);
    let line = startLine;
    let closed = body.trimEnd().endsWith('$$') && body.trim().length >= 2;
    if (closed) body = body.trimEnd().slice(0, -2);
    const lines = [body];
    while (!closed && ++line < endLine) {
      const text = state.src.slice(state.bMarks[line] + state.tShift[line], state.eMarks[line]);
      if (text.trimEnd().endsWith('$$')) {
        lines.push(text.trimEnd().slice(0, -2));
        closed = true;
      } else {
        lines.push(text);
      }
    }
    const token = state.push('math_block', 'math', 0);
    token.block = true;
    token.content = lines.join('\n');
    token.map = [startLine, line + 1];
    state.line = line + 1;
    return true;
  }, { alt: ['paragraph', 'reference', 'blockquote', 'list'] });
  md.renderer.rules.math_inline = (tokens, i) => typeset(tokens[i].content, false);
  md.renderer.rules.math_block = (tokens, i) =>
    `<div class="math-block" data-line="${tokens[i].map ? tokens[i].map[0] + 1 : ''}">${typeset(tokens[i].content, true)}</div>\n`;
}

// Highlighted code cut into its lines: a span still open at the end of a
// line (a comment or a string over several lines) is closed there and
// opened again on the next, so that each line stands alone.
export function htmlLines(html) {
  const lines = [];
  const open = [];
  let line = '';
  for (const [piece] of html.matchAll(/<span[^>]*>|<\/span>|\n|[^<\n]+|</g)) {
    if (piece === '\n') {
      lines.push(line + '</span>'.repeat(open.length));
      line = open.join('');
      continue;
    }
    if (piece.startsWith('<span')) open.push(piece);
    else if (piece === '</span>') open.pop();
    line += piece;
  }
  lines.push(line + '</span>'.repeat(open.length));
  return lines;
}

// Each line of highlighted code in a span of its own that carries its
// source line: a hit inside a code block is shown at its own line.
export function codeLines(html, firstLine) {
  return htmlLines(html)
    .map((text, i) => `<span class="code-line" data-line="${firstLine + i}">${text}</span>`)
    .join('\n');
}

// Code blocks, fenced or indented, with an anchor for each of their lines.
function codePlugin(md) {
  const block = (tokens, i, options) => {
    const token = tokens[i];
    const info = token.info ? md.utils.unescapeAll(token.info).trim() : '';
    const language = info.split(/\s+/)[0] || '';
    const code = token.content.endsWith('\n') ? token.content.slice(0, -1) : token.content;
    const highlighted = (token.type === 'fence' && options.highlight && options.highlight(code, language, ''))
      || md.utils.escapeHtml(code);
    const start = token.map ? token.map[0] + 1 : 0;
    // A fenced block's code starts on the line after its fence.
    const first = token.type === 'fence' ? start + 1 : start;
    const lines = start ? codeLines(highlighted, first) : highlighted;
    const cls = language ? ` class="language-${md.utils.escapeHtml(language)}"` : '';
    return `<pre${start ? ` data-line="${start}"` : ''}><code${cls}>${lines}</code></pre>\n`;
  };
  md.renderer.rules.fence = block;
  md.renderer.rules.code_block = block;
}

// Marks each block's opening tag with its source line (1-based) and gives
// headings an identifier for the outline.
function linePlugin(md) {
  md.core.ruler.push('source_lines', (state) => {
    let heading = 0;
    for (const token of state.tokens) {
      if (token.map && token.nesting === 1) token.attrSet('data-line', String(token.map[0] + 1));
      if (token.type === 'heading_open') token.attrSet('id', `heading-${++heading}`);
    }
  });
}

async function build() {
  const { markdownit, katex, hljs, taskLists, DOMPurify } = await libraries();
  const md = markdownit({
    html: false,
    linkify: true,
    highlight(code, language) {
      if (!hljs) return '';
      try {
        if (language && hljs.getLanguage(language)) return hljs.highlight(language, code, true).value;
        return hljs.highlightAuto(code).value;
      } catch {
        return '';
      }
    },
  });
  md.use(taskLists, { enabled: false, label: true });
  mathPlugin(md, katex);
  codePlugin(md);
  linePlugin(md);
  return { md, DOMPurify };
}

export async function markdown() {
  if (!renderer) renderer = build();
  return renderer;
}

// Renders `source` into `container`. Gives the outline ({level, text, id,
// line}) and the tokens' headings; images get their data from
// `loadImage(src)` (a promise of a URL the page may show, or null).
export async function renderMarkdown(container, source, { loadImage } = {}) {
  const { md, DOMPurify } = await markdown();
  const tokens = md.parse(source, {});
  const outline = [];
  tokens.forEach((token, i) => {
    if (token.type !== 'heading_open') return;
    const inline = tokens[i + 1];
    outline.push({
      level: Number(token.tag.slice(1)),
      text: inline ? inline.content : '',
      id: token.attrGet('id'),
      line: token.map ? token.map[0] + 1 : 1,
    });
  });
  const html = md.renderer.render(tokens, md.options, {});
  // (KaTeX lays formulas out with style attributes, which stay.)
  const clean = DOMPurify.sanitize(html, { ADD_ATTR: ['data-line', 'aria-hidden'] });
  const template = document.createElement('template');
  template.innerHTML = clean;
  // Images are shown from data the application hands over, never by the
  // page fetching an address from the document.
  for (const img of template.content.querySelectorAll('img')) {
    const src = img.getAttribute('src') || '';
    img.removeAttribute('src');
    img.dataset.source = src;
    img.classList.add('md-image');
  }
  for (const a of template.content.querySelectorAll('a[href]')) {
    a.dataset.href = a.getAttribute('href');
    a.removeAttribute('href');
    a.setAttribute('role', 'link');
    a.tabIndex = 0;
  }
  container.replaceChildren(template.content);
  if (loadImage) {
    for (const img of container.querySelectorAll('img.md-image')) {
      loadImage(img.dataset.source).then((url) => {
        if (url) img.src = url;
        else img.classList.add('md-image-missing');
      }, () => img.classList.add('md-image-missing'));
    }
  }
  return { outline };
}

// A short text (an answer) as sanitized Markdown, without images.
export async function renderSnippet(container, source) {
  await renderMarkdown(container, source, { loadImage: async () => null });
}

// Makes the links of rendered Markdown work: web and mail addresses go to
// the desktop's browser, "#…" to a heading of `container`, anything else is
// a file (relative to the folder of `base`, when given), opened through
// `openFile(path, line)`; a trailing "#L<n>" names the line.
export function followLinks(container, { base = null, openFile, openExternal } = {}) {
  for (const a of container.querySelectorAll('a[data-href]')) {
    if (a.dataset.wired) continue;
    a.dataset.wired = '1';
    a.addEventListener('click', (event) => {
      event.preventDefault();
      const target = linkTarget(a.dataset.href, base);
      if (!target) return;
      if (target.external) openExternal(target.external);
      else if (target.anchor) {
        const heading = container.querySelector(`[id="${CSS.escape(target.anchor)}"]`);
        if (heading) heading.scrollIntoView({ block: 'start' });
      } else openFile(target.path, target.line);
    });
  }
}

// What a link of a document points at: {external}, {anchor} or {path, line}.
export function linkTarget(href, base) {
  if (/^(https?|mailto):/i.test(href)) return { external: href };
  if (href.startsWith('#')) return { anchor: href.slice(1) };
  let rest = href;
  if (/^file:\/\//i.test(rest)) rest = rest.replace(/^file:\/\/(localhost)?/i, '');
  else if (/^[a-z][a-z0-9+.-]*:/i.test(rest)) return null;
  const hash = rest.indexOf('#');
  const fragment = hash >= 0 ? rest.slice(hash + 1) : '';
  let file = hash >= 0 ? rest.slice(0, hash) : rest;
  try { file = decodeURIComponent(file); } catch { /* as written */ }
  if (!file) return fragment ? { anchor: fragment } : null;
  if (!file.startsWith('/')) {
    if (!base) return null;
    file = `${base.replace(/\/[^/]*$/, '')}/${file}`;
  }
  const parts = [];
  for (const part of file.split('/')) {
    if (!part || part === '.') continue;
    if (part === '..') parts.pop();
    else parts.push(part);
  }
  const line = /^L(\d+)/.exec(fragment);
  return { path: `/${parts.join('/')}`, line: line ? Number(line[1]) : undefined };
}
