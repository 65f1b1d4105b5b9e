// The import frame's conversion, away from the page's thread: a runaway
// export stops only this worker, never the window, and the frame ends it
// when it takes too long. Workers have no DOM parser, so the exports are
// read by the small parsers below, which expand no declared entities: a
// document that declares any is refused, so the output grows only in step
// with the input.
//
// In:  {type: 'convert-files', source, files: [{path, bytes}]}
//      {type: 'convert', notes: [{id, title, html}]}
// Out: {type: 'done', result} or {type: 'failed', code, path} (code names a
//      text of the frame) or {type: 'failed', message}.
'use strict';

var MIB = 1024 * 1024;
// Characters of converted output (base64 files, Markdown notes) one request
// may hand back.
var MAX_OUTPUT = 512 * MIB;
// Elements deeper than this in an export's XML make it unreadable; in a
// note's HTML they are kept, but their content joins the element above.
var XML_DEPTH = 64;
var HTML_DEPTH = 100;
// Nodes one export file's XML, or one note's HTML, may hold: the trees are
// many times the size of their text, and markup made of nothing but tags
// would otherwise take gigabytes.
var MAX_NODES = 1000000;

function Failure(code, path) {
  this.code = code;
  this.path = path;
}

// --- the tree the parsers build ---------------------------------------------

var ELEMENT = 1;
var TEXT = 3;

function Element(name, attrs) {
  this.nodeType = ELEMENT;
  this.name = name;
  this.tagName = name.toUpperCase();
  this.attrs = attrs || {};
  this.childNodes = [];
  this.parent = null;
}
function Text(value) {
  this.nodeType = TEXT;
  this.nodeValue = value;
  this.parent = null;
}
function append(parent, node) {
  node.parent = parent;
  parent.childNodes.push(node);
}
function attr(node, name) {
  return Object.prototype.hasOwnProperty.call(node.attrs, name) ? node.attrs[name] : null;
}
function textContent(node) {
  var parts = [];
  var todo = [node];
  while (todo.length) {
    var next = todo.pop();
    if (next.nodeType === TEXT) { parts.push(next.nodeValue); continue; }
    for (var i = next.childNodes.length - 1; i >= 0; i--) todo.push(next.childNodes[i]);
  }
  return parts.join('');
}
// Descendants of `node` named `name` (as written), in document order.
function descendants(node, name) {
  var found = [];
  var todo = node.childNodes.slice().reverse();
  while (todo.length) {
    var next = todo.pop();
    if (next.nodeType !== ELEMENT) continue;
    if (next.name === name) found.push(next);
    for (var i = next.childNodes.length - 1; i >= 0; i--) todo.push(next.childNodes[i]);
  }
  return found;
}
function first(node, name) {
  return descendants(node, name)[0] || null;
}

// --- character references -----------------------------------------------------

var NAMED = {
  amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0', shy: '\u00ad', copy: '\u00a9',
  reg: '\u00ae', trade: '\u2122', hellip: '\u2026', mdash: '\u2014', ndash: '\u2013', lsquo: '\u2018',
  rsquo: '\u2019', sbquo: '\u201a', ldquo: '\u201c', rdquo: '\u201d', bdquo: '\u201e', laquo: '\u00ab',
  raquo: '\u00bb', lsaquo: '\u2039', rsaquo: '\u203a', middot: '\u00b7', bull: '\u2022', deg: '\u00b0',
  plusmn: '\u00b1', times: '\u00d7', divide: '\u00f7', euro: '\u20ac', pound: '\u00a3', yen: '\u00a5',
  cent: '\u00a2', sect: '\u00a7', para: '\u00b6', iexcl: '\u00a1', iquest: '\u00bf', frac12: '\u00bd',
  frac14: '\u00bc', frac34: '\u00be', sup1: '\u00b9', sup2: '\u00b2', sup3: '\u00b3', micro: '\u00b5',
  ensp: '\u2002', emsp: '\u2003', thinsp: '\u2009', zwnj: '\u200c', zwj: '\u200d', lrm: '\u200e',
  rlm: '\u200f', larr: '\u2190', uarr: '\u2191', rarr: '\u2192', darr: '\u2193', harr: '\u2194',
  rArr: '\u21d2', lArr: '\u21d0', hArr: '\u21d4', minus: '\u2212', le: '\u2264', ge: '\u2265',
  ne: '\u2260', infin: '\u221e', prime: '\u2032', Prime: '\u2033', dagger: '\u2020', Dagger: '\u2021',
  permil: '\u2030', hearts: '\u2665', spades: '\u2660', clubs: '\u2663', diams: '\u2666',
};
var REFERENCE = /&(?:#([0-9]+)|#[xX]([0-9a-fA-F]+)|([A-Za-z][A-Za-z0-9]*));/g;
var STRAY_AMPERSAND = /&(?!#[0-9]+;|#[xX][0-9a-fA-F]+;|[A-Za-z][A-Za-z0-9]*;)/;

function codePoint(digits, radix) {
  var cp = digits.length > 8 ? Infinity : parseInt(digits, radix);
  if (!(cp > 0) || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return '\ufffd';
  return String.fromCodePoint(cp);
}

// Character references of `text`. In XML (strict) a reference to an unknown
// name or a bare "&" makes the document unreadable; in HTML they stay as
// written.
function decode(text, strict) {
  if (text.indexOf('&') < 0) return text;
  if (strict && STRAY_AMPERSAND.test(text)) throw new Failure('parse');
  return text.replace(REFERENCE, function (all, decimal, hex, name) {
    if (decimal !== undefined) return codePoint(decimal, 10);
    if (hex !== undefined) return codePoint(hex, 16);
    if (Object.prototype.hasOwnProperty.call(NAMED, name)) return NAMED[name];
    if (strict) throw new Failure('parse');
    return all;
  });
}

// --- markup reading shared by both parsers --------------------------------------

var NAME = /[^\s\/>=<"'&]+/y;
var SPACE = /\s*/y;

function skipSpace(text, pos) {
  SPACE.lastIndex = pos;
  SPACE.exec(text);
  return SPACE.lastIndex;
}
function nameAt(text, pos) {
  NAME.lastIndex = pos;
  var m = NAME.exec(text);
  return m ? m[0] : null;
}

// A declaration "<!…>" starting at `pos`: an entity declaration, or a
// document type with an internal subset ("[", where entities are declared),
// is refused; anything else is passed over. Gives the position after it, or
// -1 when it never ends.
function skipDeclaration(text, pos) {
  var head = text.slice(pos, pos + 9).toUpperCase();
  if (head.startsWith('<!ENTITY')) throw new Failure('entities');
  if (head !== '<!DOCTYPE') {
    var end = text.indexOf('>', pos + 2);
    return end < 0 ? -1 : end + 1;
  }
  for (var i = pos + 9; i < text.length; i++) {
    var c = text.charCodeAt(i);
    if (c === 62 /* > */) return i + 1;
    if (c === 91 /* [ */) throw new Failure('entities');
    if (c === 34 || c === 39 /* quotes */) {
      var close = text.indexOf(text[i], i + 1);
      if (close < 0) return -1;
      i = close;
    }
  }
  return -1;
}

// A start tag at `pos` ("<name attributes… >" or "…/>"). Gives
// {name, attrs, selfClosing, end} or null when it is malformed (strict) or
// never ends.
function readTag(text, pos, strict) {
  var name = nameAt(text, pos + 1);
  var attrs = {};
  var i = pos + 1 + name.length;
  for (;;) {
    i = skipSpace(text, i);
    if (i >= text.length) return null;
    var c = text[i];
    if (c === '>') return { name: name, attrs: attrs, selfClosing: false, end: i + 1 };
    if (c === '/' && text[i + 1] === '>') return { name: name, attrs: attrs, selfClosing: true, end: i + 2 };
    var key = nameAt(text, i);
    if (!key) {
      if (strict) return null;
      i++;
      continue;
    }
    i = skipSpace(text, i + key.length);
    var value = '';
    if (text[i] === '=') {
      i = skipSpace(text, i + 1);
      var quote = text[i];
      if (quote === '"' || quote === "'") {
        var close = text.indexOf(quote, i + 1);
        if (close < 0) return null;
        value = text.slice(i + 1, close);
        i = close + 1;
      } else if (strict) {
        return null;
      } else {
        var m = /[^\s>]*/y;
        m.lastIndex = i;
        value = m.exec(text)[0];
        i = m.lastIndex;
      }
    } else if (strict) {
      return null;
    }
    key = strict ? key : key.toLowerCase();
    if (strict && Object.prototype.hasOwnProperty.call(attrs, key)) return null;
    attrs[key] = decode(value, strict);
  }
}

function normalise(text) {
  if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
  return text.indexOf('\r') < 0 ? text : text.replace(/\r\n?/g, '\n');
}

// --- XML (the export files) --------------------------------------------------------

function parseXml(source) {
  var text = normalise(source);
  var documentNode = new Element('#document');
  var stack = [documentNode];
  var seenRoot = false;
  var n = text.length;
  var pos = 0;
  var nodes = 0;
  function fail() { throw new Failure('parse'); }
  function add(parent, node) {
    if (++nodes > MAX_NODES) throw new Failure('input');
    append(parent, node);
  }
  function addText(value) {
    if (stack.length === 1) {
      if (/\S/.test(value)) fail();
      return;
    }
    add(stack[stack.length - 1], new Text(value));
  }
  while (pos < n) {
    var lt = text.indexOf('<', pos);
    if (lt < 0) lt = n;
    if (lt > pos) addText(decode(text.slice(pos, lt), true));
    if (lt >= n) break;
    pos = lt;
    var end;
    if (text.startsWith('<?', pos)) {
      end = text.indexOf('?>', pos + 2);
      if (end < 0) fail();
      pos = end + 2;
    } else if (text.startsWith('<!--', pos)) {
      end = text.indexOf('-->', pos + 4);
      if (end < 0) fail();
      pos = end + 3;
    } else if (text.startsWith('<![CDATA[', pos)) {
      end = text.indexOf(']]>', pos + 9);
      if (end < 0 || stack.length === 1) fail();
      addText(text.slice(pos + 9, end));
      pos = end + 3;
    } else if (text.startsWith('<!', pos)) {
      if (/^<!ENTITY/.test(text.slice(pos, pos + 8))) throw new Failure('entities');
      if (!text.startsWith('<!DOCTYPE', pos) || seenRoot) fail();
      pos = skipDeclaration(text, pos);
      if (pos < 0) fail();
    } else if (text[pos + 1] === '/') {
      var name = nameAt(text, pos + 2);
      if (!name || stack.length === 1 || stack[stack.length - 1].name !== name) fail();
      end = skipSpace(text, pos + 2 + name.length);
      if (text[end] !== '>') fail();
      stack.pop();
      pos = end + 1;
    } else {
      if (!nameAt(text, pos + 1)) fail();
      var tag = readTag(text, pos, true);
      if (!tag) fail();
      if (stack.length === 1 && seenRoot) fail();
      seenRoot = true;
      var element = new Element(tag.name, tag.attrs);
      add(stack[stack.length - 1], element);
      if (!tag.selfClosing) {
        if (stack.length > XML_DEPTH) fail();
        stack.push(element);
      }
      pos = tag.end;
    }
  }
  if (stack.length !== 1 || !seenRoot) fail();
  return documentNode;
}

// --- HTML (a note's content) -------------------------------------------------------

function set(words) {
  var out = {};
  words.split(' ').forEach(function (w) { out[w] = true; });
  return out;
}
var VOID = set('area base br col embed hr img input link meta param source track wbr');
// Elements whose content is no part of the note.
var DROPPED = set('script style title textarea noscript template');
// The document's own wrappers: their content belongs to the note.
var WRAPPERS = set('html head body');
// Start tags that end an open paragraph.
var ENDS_PARAGRAPH = set('p div ul ol li h1 h2 h3 h4 h5 h6 pre blockquote table section article hr');
// Elements a paragraph or a list item cannot reach past when one is ended.
var CONTAINERS = set('#document div ul ol li td th tr table blockquote section article en-note pre h1 h2 h3 h4 h5 h6');

// Reads HTML the way a browser does for the markup notes hold: unknown end
// tags are ignored, open elements close with the element that holds them,
// "/>" closes any element, a new block ends an open paragraph and a new
// list item an open one.
function parseHtml(source) {
  var text = normalise(String(source || ''));
  var documentNode = new Element('#document');
  var stack = [documentNode];
  var n = text.length;
  var pos = 0;
  var nodes = 0;
  function top() { return stack[stack.length - 1]; }
  function add(parent, node) {
    if (++nodes > MAX_NODES) throw new Failure('input');
    append(parent, node);
  }
  function addText(value) {
    if (!value) return;
    var parent = top();
    if (parent.name === 'pre' && parent.childNodes.length === 0 && value[0] === '\n') value = value.slice(1);
    if (value) add(parent, new Text(value));
  }
  function closeTo(index) { stack.length = index; }
  function endOpen(name) {
    for (var i = stack.length - 1; i > 0; i--) {
      if (stack[i].name === name) { closeTo(i); return; }
      if (CONTAINERS[stack[i].name]) return;
    }
  }
  while (pos < n) {
    var lt = text.indexOf('<', pos);
    if (lt < 0) lt = n;
    if (lt > pos) addText(decode(text.slice(pos, lt), false));
    if (lt >= n) break;
    pos = lt;
    var next = text[pos + 1] || '';
    var end;
    if (text.startsWith('<!--', pos)) {
      end = text.indexOf('-->', pos + 4);
      pos = end < 0 ? n : end + 3;
    } else if (text.startsWith('<![CDATA[', pos)) {
      end = text.indexOf(']]>', pos + 9);
      addText(text.slice(pos + 9, end < 0 ? n : end));
      pos = end < 0 ? n : end + 3;
    } else if (next === '!') {
      pos = skipDeclaration(text, pos);
      if (pos < 0) pos = n;
    } else if (next === '?') {
      end = text.indexOf('>', pos + 2);
      pos = end < 0 ? n : end + 1;
    } else if (next === '/' && /[A-Za-z]/.test(text[pos + 2] || '')) {
      var name = nameAt(text, pos + 2).toLowerCase();
      end = text.indexOf('>', pos + 2);
      pos = end < 0 ? n : end + 1;
      if (WRAPPERS[name]) continue;
      for (var i = stack.length - 1; i > 0; i--) {
        if (stack[i].name === name) { closeTo(i); break; }
      }
    } else if (/[A-Za-z]/.test(next)) {
      var tag = readTag(text, pos, false);
      if (!tag) break;
      pos = tag.end;
      var tagName = tag.name.toLowerCase();
      if (WRAPPERS[tagName]) continue;
      if (DROPPED[tagName]) {
        if (tag.selfClosing) continue;
        var closing = new RegExp('</' + tagName + '[\\s/>]', 'ig');
        closing.lastIndex = pos;
        var found = closing.exec(text);
        end = found ? text.indexOf('>', found.index) : -1;
        pos = end < 0 ? n : end + 1;
        continue;
      }
      if (ENDS_PARAGRAPH[tagName]) endOpen('p');
      if (tagName === 'li') endOpen('li');
      var element = new Element(tagName, tag.attrs);
      add(top(), element);
      if (!tag.selfClosing && !VOID[tagName] && stack.length <= HTML_DEPTH) stack.push(element);
    } else {
      addText('<');
      pos++;
    }
  }
  return documentNode;
}

// --- HTML to Markdown ----------------------------------------------------------------

var BLOCKS = set('P DIV LI H1 H2 H3 H4 H5 H6 BLOCKQUOTE PRE TR');
var BLOCK_CHILDREN = set('P DIV UL OL H1 H2 H3 H4 H5 H6 BLOCKQUOTE PRE TABLE SECTION ARTICLE');

function inline(nodes) {
  var out = '';
  nodes.forEach(function (child) {
    if (child.nodeType === TEXT) {
      out += child.nodeValue.replace(/\s+/g, ' ');
      return;
    }
    var tag = child.tagName;
    var inner = tag === 'BR' ? '\n' : inline(child.childNodes);
    if (tag === 'B' || tag === 'STRONG') inner = inner.trim() ? '**' + inner.trim() + '**' : '';
    else if (tag === 'I' || tag === 'EM') inner = inner.trim() ? '*' + inner.trim() + '*' : '';
    else if (tag === 'A' && attr(child, 'href')) inner = '[' + inner.trim() + '](' + attr(child, 'href') + ')';
    out += BLOCKS[tag] ? '\n' + inner + '\n' : inner;
  });
  return out;
}

function hasBlocks(node) {
  return node.childNodes.some(function (c) { return c.nodeType === ELEMENT && BLOCK_CHILDREN[c.tagName]; });
}

function block(node) {
  var lines = [];
  node.childNodes.forEach(function (child) {
    if (child.nodeType === TEXT) {
      var t = child.nodeValue.trim();
      if (t) lines.push(t);
      return;
    }
    var tag = child.tagName;
    var level = /^H([1-6])$/.exec(tag);
    if (level) lines.push('#'.repeat(Number(level[1])) + ' ' + inline(child.childNodes).trim());
    else if (tag === 'UL' || tag === 'OL') {
      var items = [];
      child.childNodes.forEach(function (li) {
        if (li.nodeType !== ELEMENT || li.tagName !== 'LI') return;
        items.push((tag === 'OL' ? items.length + 1 + '. ' : '- ') + inline(li.childNodes).trim());
      });
      if (items.length) lines.push(items.join('\n'));
    } else if (tag === 'PRE') lines.push('```\n' + textContent(child).replace(/\n$/, '') + '\n```');
    else if (tag === 'BLOCKQUOTE') lines.push('> ' + inline(child.childNodes).trim().replace(/\n/g, '\n> '));
    else if ((tag === 'DIV' || tag === 'SECTION' || tag === 'ARTICLE') && hasBlocks(child)) {
      var inner = block(child);
      if (inner) lines.push(inner);
    } else {
      // A paragraph, or inline content standing on its own: its own
      // formatting (bold, links) is kept.
      var text = (BLOCKS[tag] || tag === 'SECTION' || tag === 'ARTICLE' ? inline(child.childNodes)
                                                                         : inline([child])).trim();
      if (text) lines.push(text);
    }
  });
  return lines.join('\n\n');
}

function markdownOf(root) {
  return block(root).replace(/\n{3,}/g, '\n\n').trim() + '\n';
}

// --- whole exports: files in, Markdown files and their media out ----------------------

function bytesToBase64(bytes) {
  var out = '';
  for (var i = 0; i < bytes.length; i += 0x8000) {
    out += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(out);
}
function textToBytes(text) { return new TextEncoder().encode(text); }
function bytesToText(bytes) { return new TextDecoder('utf-8').decode(bytes); }
function base64ToBytes(text) {
  var bin;
  try {
    bin = atob(String(text || '').replace(/\s+/g, ''));
  } catch (error) {
    throw new Failure('parse');  // an attachment that is no base64
  }
  var out = new Uint8Array(bin.length);
  for (var i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

// A file name the desktop accepts: no separators, no leading dots, no
// control characters.
function safeName(name, fallback) {
  var n = String(name || '').replace(/[\u0000-\u001f\/\\:*?"<>|]+/g, ' ').replace(/\s+/g, ' ').trim();
  n = n.replace(/^\.+/, '').slice(0, 120).trim();
  return n || fallback;
}
function safePath(path) {
  return String(path).split(/[\/\\]+/).filter(function (p) { return p && p !== '.' && p !== '..'; })
    .map(function (p) { return safeName(p, '_'); }).join('/');
}

// The names handed out so far (case folded), and for each name asked for
// the next number to try: many notes of one title number up in one pass
// each rather than trying every number taken before.
function Names() {
  this.used = Object.create(null);
  this.next = Object.create(null);
}
Names.prototype.unique = function (path) {
  var key = path.toLowerCase();
  var candidate = path;
  var dot = path.lastIndexOf('.');
  var stem = dot > path.lastIndexOf('/') ? path.slice(0, dot) : path;
  var ext = dot > path.lastIndexOf('/') ? path.slice(dot) : '';
  for (var n = this.next[key] || 2; this.used[candidate.toLowerCase()]; n++) {
    candidate = stem + ' ' + n + ext;
    this.next[key] = n + 1;
  }
  this.used[candidate.toLowerCase()] = true;
  return candidate;
};

// The converted files, within the bound on the output.
function Output() {
  this.files = [];
  this.size = 0;
}
Output.prototype.push = function (file) {
  this.size += file.path.length + file.data.length;
  if (this.size > MAX_OUTPUT) throw new Failure('output');
  this.files.push(file);
};

// Notion: Markdown pages whose names (and links) end in a 32-digit id.
var NOTION_ID = / [0-9a-f]{32}(?=(\.[^\/.]+)?$)/;
function notionPath(path) {
  return path.split('/').map(function (part) { return part.replace(NOTION_ID, ''); }).join('/');
}
function convertNotion(files, out, names) {
  files.forEach(function (file) {
    var path = safePath(notionPath(file.path));
    if (!path) return;
    if (/\.md$/i.test(path)) {
      var text = bytesToText(file.bytes).replace(/\]\(([^)]+)\)/g, function (all, target) {
        if (/^[a-z]+:/i.test(target)) return all;
        return '](' + target.split('/').map(function (p) {
          return encodeURIComponent(decodeURIComponent(p).replace(NOTION_ID, ''));
        }).join('/') + ')';
      });
      out.push({ path: names.unique(path), data: bytesToBase64(textToBytes(text)) });
    } else if (/\.(png|jpe?g|gif|webp|svg|bmp|pdf)$/i.test(path)) {
      out.push({ path: names.unique(path), data: bytesToBase64(file.bytes) });
    } else if (/\.csv$/i.test(path)) {
      var rows = bytesToText(file.bytes).split(/\r?\n/).filter(Boolean);
      var table = rows.map(function (r) { return '| ' + r.split(',').join(' | ') + ' |'; });
      if (table.length) table.splice(1, 0, '|' + rows[0].split(',').map(function () { return ' --- '; }).join('|') + '|');
      out.push({ path: names.unique(path.replace(/\.csv$/i, '.md')), data: bytesToBase64(textToBytes(table.join('\n') + '\n')) });
    }
  });
}

// Evernote: .enex files, XML with each note's ENML inside.
var MIME_EXT = { 'image/png': '.png', 'image/jpeg': '.jpg', 'image/gif': '.gif', 'image/webp': '.webp',
                 'application/pdf': '.pdf' };
function textOf(node, name) {
  var found = first(node, name);
  return found ? textContent(found) : '';
}
function withPath(path, work) {
  try {
    return work();
  } catch (error) {
    if (error instanceof Failure && !error.path) error.path = path;
    throw error;
  }
}
function convertEvernote(files, out, names) {
  files.forEach(function (file) {
    if (!/\.enex$/i.test(file.path)) return;
    withPath(file.path, function () { convertEnex(file, out, names); });
  });
}
function convertEnex(file, out, names) {
  var xml = parseXml(bytesToText(file.bytes));
  descendants(xml, 'note').forEach(function (note) {
    var title = safeName(textOf(note, 'title'), '无标题');
    var doc = parseHtml(textOf(note, 'content'));
    var resources = descendants(note, 'resource');
    // Each media element becomes the link to its file in place (or
    // nothing, when the note has no resource for it).
    descendants(doc, 'en-media').forEach(function (m, i) {
      var res = resources[i];
      m.name = 'p';
      m.tagName = 'P';
      m.attrs = {};
      m.childNodes = [];
      if (!res) return;
      var mime = textOf(res, 'mime');
      var name = textOf(res, 'file-name') || ('attachment-' + (i + 1) + (MIME_EXT[mime] || ''));
      var target = names.unique('attachments/' + safeName(name, 'attachment'));
      out.push({ path: target, data: bytesToBase64(base64ToBytes(textOf(res, 'data'))) });
      append(m, new Text((/^image\//.test(mime) ? '!' : '') + '[' + name + '](' + encodeURI(target) + ')'));
    });
    // The note's own root element holds its blocks.
    var root = first(doc, 'en-note') || doc;
    var markdown = '# ' + title + '\n\n' + markdownOf(root);
    out.push({ path: names.unique(title + '.md'), data: bytesToBase64(textToBytes(markdown)) });
  });
}

// Google Keep (Takeout): one JSON record per note beside its images.
function convertKeep(files, out, names) {
  var byName = {};
  files.forEach(function (f) { byName[f.path.split('/').pop()] = f; });
  files.forEach(function (file) {
    if (!/\.json$/i.test(file.path)) return;
    var note = withPath(file.path, function () {
      try {
        return JSON.parse(bytesToText(file.bytes));
      } catch (error) {
        throw new Failure('parse');
      }
    });
    if (!note || typeof note !== 'object' || note.isTrashed) return;
    var title = safeName(note.title, safeName(file.path.split('/').pop().replace(/\.json$/i, ''), '无标题'));
    var lines = ['# ' + title, ''];
    if (note.textContent) lines.push(String(note.textContent), '');
    (Array.isArray(note.listContent) ? note.listContent : []).forEach(function (item) {
      lines.push('- [' + (item.isChecked ? 'x' : ' ') + '] ' + String(item.text || ''));
    });
    (Array.isArray(note.attachments) ? note.attachments : []).forEach(function (a) {
      var f = byName[String(a.filePath || '')];
      if (!f) return;
      var target = names.unique('attachments/' + safeName(a.filePath, 'image'));
      out.push({ path: target, data: bytesToBase64(f.bytes) });
      lines.push('', '![' + a.filePath + '](' + encodeURI(target) + ')');
    });
    var labels = (Array.isArray(note.labels) ? note.labels : []).map(function (l) { return '#' + String(l.name || '').replace(/\s+/g, '-'); });
    if (labels.length) lines.push('', labels.join(' '));
    out.push({ path: names.unique(title + '.md'), data: bytesToBase64(textToBytes(lines.join('\n') + '\n')) });
  });
}

var CONVERTERS = { notion: convertNotion, evernote: convertEvernote, keep: convertKeep };

function convertFiles(source, files) {
  var convert = Object.prototype.hasOwnProperty.call(CONVERTERS, source) ? CONVERTERS[source] : null;
  if (!convert) throw new Failure('source');
  var list = (Array.isArray(files) ? files : []).map(function (f) {
    return { path: String(f.path || ''), bytes: new Uint8Array(f.bytes) };
  });
  var out = new Output();
  convert(list, out, new Names());
  return out.files;
}

// Notes the parent read itself (Apple Notes): each note's HTML as Markdown.
function convertNotes(notes) {
  var size = 0;
  return (Array.isArray(notes) ? notes : []).map(function (note) {
    var markdown = markdownOf(parseHtml(note.html));
    size += markdown.length;
    if (size > MAX_OUTPUT) throw new Failure('output');
    return { id: note.id, title: String(note.title || ''), markdown: markdown };
  });
}

self.onmessage = function (event) {
  var data = event.data || {};
  try {
    var result = data.type === 'convert' ? convertNotes(data.notes) : convertFiles(data.source, data.files);
    self.postMessage({ type: 'done', result: result });
  } catch (error) {
    if (error instanceof Failure) self.postMessage({ type: 'failed', code: error.code, path: error.path || '' });
    else if (error instanceof RangeError) self.postMessage({ type: 'failed', code: 'failed', path: '' });
    else self.postMessage({ type: 'failed', message: String((error && error.message) || error) });
  }
};
