// The import frame's conversion, away from the page's thread: a runaway
// export stops only this worker, never the window, and the frame ends it
// when it takes too long. Workers have no DOM parser, so the exports are
// read by the small parsers below, which expand no declared entities: a
// document that declares any is refused, so the output grows only in step
// with the input. Their trees carry the part of the DOM interface that
// turndown reads, and turndown turns them into Markdown here, in the worker.
// ZIP archives among the files are unpacked first, within a bound on their
// entries and on the bytes they unpack to.
//
// In:  {type: 'convert-files', source, files: [{path, bytes}], texts: {missing, untitled}}
//      {type: 'convert', notes: [{id, title, html}]}
// Out: {type: 'done', result} or {type: 'failed', code, path} (code names a
//      text of the frame) or {type: 'failed', message}.
import TurndownService from '/assets/lib/turndown/turndown.browser.es.js';
import { gfm } from '/assets/lib/turndown/turndown-plugin-gfm.browser.es.js';
import { unzipSync } from '/assets/lib/fflate/fflate.mjs';
import Papa from '/assets/lib/papaparse/papaparse.mjs';
import SparkMD5 from '/assets/lib/spark-md5/spark-md5.mjs';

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
// What the ZIP archives of one request may unpack to (as their directories
// declare it, which is also all the room their entries get), and how many
// entries they may hold; an archive inside an archive is unpacked once more.
var MAX_UNPACKED = 1024 * MIB;
var MAX_ENTRIES = 200000;
var ARCHIVE_DEPTH = 2;

function Failure(code, path) {
  this.code = code;
  this.path = path;
}

// --- the tree the parsers build ---------------------------------------------
//
// Elements keep their children as a linked list (removal and the sibling
// links turndown walks are constant time); the arrays of children are made
// when asked for and dropped when the children change.

var ELEMENT = 1;
var TEXT = 3;

function Element(name, attrs) {
  this.nodeType = ELEMENT;
  this.name = name;
  this.tagName = name.toUpperCase();
  this.nodeName = this.tagName;
  this.attrs = attrs || {};
  this.parentNode = null;
  this.previousSibling = null;
  this.nextSibling = null;
  this.firstChild = null;
  this.lastChild = null;
  this.list = null;
  this.elements = null;
}
function Text(value) {
  this.nodeType = TEXT;
  this.nodeName = '#text';
  this.nodeValue = value;
  this.parentNode = null;
  this.previousSibling = null;
  this.nextSibling = null;
}
Object.defineProperties(Text.prototype, {
  data: { get: function () { return this.nodeValue; }, set: function (v) { this.nodeValue = String(v); } },
  textContent: { get: function () { return this.nodeValue; } },
});
Text.prototype.cloneNode = function () { return new Text(this.nodeValue); };

function changed(parent) {
  parent.list = null;
  parent.elements = null;
}
function append(parent, node) {
  node.parentNode = parent;
  node.previousSibling = parent.lastChild;
  node.nextSibling = null;
  if (parent.lastChild) parent.lastChild.nextSibling = node;
  else parent.firstChild = node;
  parent.lastChild = node;
  changed(parent);
}
function detach(node) {
  var parent = node.parentNode;
  if (!parent) return;
  if (node.previousSibling) node.previousSibling.nextSibling = node.nextSibling;
  else parent.firstChild = node.nextSibling;
  if (node.nextSibling) node.nextSibling.previousSibling = node.previousSibling;
  else parent.lastChild = node.previousSibling;
  node.parentNode = node.previousSibling = node.nextSibling = null;
  changed(parent);
}
// `node` takes the place of `old` among its siblings.
function replace(old, node) {
  var parent = old.parentNode;
  node.parentNode = parent;
  node.previousSibling = old.previousSibling;
  node.nextSibling = old.nextSibling;
  if (old.previousSibling) old.previousSibling.nextSibling = node;
  else parent.firstChild = node;
  if (old.nextSibling) old.nextSibling.previousSibling = node;
  else parent.lastChild = node;
  old.parentNode = old.previousSibling = old.nextSibling = null;
  changed(parent);
}

var ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };
function escapeHtml(text) { return String(text).replace(/[&<>"]/g, function (c) { return ESCAPES[c]; }); }

Object.defineProperties(Element.prototype, {
  childNodes: {
    get: function () {
      if (!this.list) {
        var list = [];
        for (var c = this.firstChild; c; c = c.nextSibling) list.push(c);
        this.list = list;
      }
      return this.list;
    },
  },
  children: {
    get: function () {
      if (!this.elements) this.elements = this.childNodes.filter(function (c) { return c.nodeType === ELEMENT; });
      return this.elements;
    },
  },
  textContent: { get: function () { return textContent(this); } },
  className: { get: function () { return this.getAttribute('class') || ''; } },
  type: { get: function () { return (this.getAttribute('type') || '').toLowerCase(); } },
  checked: { get: function () { return this.getAttribute('checked') !== null; } },
  // A table's rows: its own and those of its head, bodies and foot.
  rows: {
    get: function () {
      var rows = [];
      this.children.forEach(function (c) {
        if (c.tagName === 'TR') rows.push(c);
        else if (c.tagName === 'THEAD' || c.tagName === 'TBODY' || c.tagName === 'TFOOT') {
          c.children.forEach(function (r) { if (r.tagName === 'TR') rows.push(r); });
        }
      });
      return rows;
    },
  },
  outerHTML: {
    get: function () {
      var parts = [];
      (function write(node) {
        if (node.nodeType === TEXT) { parts.push(escapeHtml(node.nodeValue)); return; }
        parts.push('<' + node.name);
        Object.keys(node.attrs).forEach(function (k) { parts.push(' ' + k + '="' + escapeHtml(node.attrs[k]) + '"'); });
        parts.push('>');
        if (VOID[node.name]) return;
        for (var c = node.firstChild; c; c = c.nextSibling) write(c);
        parts.push('</' + node.name + '>');
      })(this);
      return parts.join('');
    },
  },
});
Element.prototype.getAttribute = function (name) { return attr(this, name); };
Element.prototype.removeChild = function (node) {
  if (node.parentNode === this) detach(node);
  return node;
};
Element.prototype.appendChild = function (node) {
  detach(node);
  append(this, node);
  return node;
};
Element.prototype.cloneNode = function (deep) {
  var copy = new Element(this.name, Object.assign({}, this.attrs));
  if (deep) for (var c = this.firstChild; c; c = c.nextSibling) append(copy, c.cloneNode(true));
  return copy;
};
Element.prototype.getElementsByTagName = function (name) {
  var wanted = String(name).toUpperCase();
  var found = [];
  var todo = this.childNodes.slice().reverse();
  while (todo.length) {
    var next = todo.pop();
    if (next.nodeType !== ELEMENT) continue;
    if (next.tagName === wanted) found.push(next);
    for (var c = next.lastChild; c; c = c.previousSibling) todo.push(c);
  }
  return found;
};

function attr(node, name) {
  return Object.prototype.hasOwnProperty.call(node.attrs, name) ? node.attrs[name] : null;
}
function textContent(node) {
  var parts = [];
  var todo = [node];
  while (todo.length) {
    var next = todo.pop();
    if (next.nodeType === TEXT) { parts.push(next.nodeValue); continue; }
    for (var c = next.lastChild; c; c = c.previousSibling) todo.push(c);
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
    for (var c = next.lastChild; c; c = c.previousSibling) todo.push(c);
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
    if (parent.name === 'pre' && !parent.firstChild && value[0] === '\n') value = value.slice(1);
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
//
// turndown with its GFM plug-in (tables, strikethrough, task lists), given
// the parsed tree itself: lists with one space after their marker, Evernote's
// check boxes as task marks, and a table without a heading row takes its
// first row as the heading, so that every table becomes a Markdown table.

var turndown = new TurndownService({
  headingStyle: 'atx',
  codeBlockStyle: 'fenced',
  bulletListMarker: '-',
  emDelimiter: '*',
  strongDelimiter: '**',
});
turndown.use(gfm);
turndown.addRule('listItem', {
  filter: 'li',
  replacement: function (content, node) {
    var prefix = '- ';
    var parent = node.parentNode;
    if (parent.nodeName === 'OL') {
      var start = Number(parent.getAttribute('start'));
      var index = parent.children.indexOf(node);
      prefix = (Number.isInteger(start) && parent.getAttribute('start') !== null ? start + index : index + 1) + '. ';
    }
    var paragraph = /\n$/.test(content);
    content = content.replace(/^\n+/, '').replace(/\n+$/, '') + (paragraph ? '\n' : '');
    content = content.replace(/\n/gm, '\n' + ' '.repeat(prefix.length));
    return prefix + content + (node.nextSibling ? '\n' : '');
  },
});
turndown.addRule('todo', {
  filter: function (node) { return node.nodeName === 'EN-TODO'; },
  replacement: function (content, node) { return (node.getAttribute('checked') === 'true' ? '[x]' : '[ ]') + ' '; },
});

function prepareTree(root) {
  var todo = [root];
  while (todo.length) {
    var node = todo.pop();
    if (node.nodeType === TEXT) {
      // No-break spaces (as editors write them between words) read as spaces.
      if (node.nodeValue.indexOf('\u00a0') >= 0 && !inside(node, 'PRE')) node.nodeValue = node.nodeValue.replace(/\u00a0/g, ' ');
      continue;
    }
    if (node.tagName === 'TABLE') {
      var head = node.rows[0];
      if (head && !head.children.some(function (c) { return c.tagName === 'TH'; })) {
        head.children.forEach(function (cell) {
          if (cell.tagName !== 'TD') return;
          var th = new Element('th', cell.attrs);
          while (cell.firstChild) th.appendChild(cell.firstChild);
          replace(cell, th);
        });
      }
    }
    for (var c = node.lastChild; c; c = c.previousSibling) todo.push(c);
  }
  return root;
}
function inside(node, tagName) {
  for (var p = node.parentNode; p; p = p.parentNode) if (p.tagName === tagName) return true;
  return false;
}

function markdownOf(root) {
  var text = turndown.turndown(prepareTree(root));
  return text.replace(/\n{3,}/g, '\n\n').trim() + '\n';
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

// --- ZIP archives ------------------------------------------------------------------------

function isArchive(file) {
  var b = file.bytes;
  return /\.zip$/i.test(file.path) || (b.length >= 4 && b[0] === 0x50 && b[1] === 0x4b && b[2] === 3 && b[3] === 4);
}

// The files of the request with every archive among them replaced by its
// entries (at their paths inside it): exports come as one ZIP, or as
// several parts, some holding ZIPs of their own.
function unpackArchives(files) {
  var out = [];
  var unpacked = 0;
  var entries = 0;
  function unpack(file, depth) {
    var found;
    try {
      found = unzipSync(file.bytes, {
        filter: function (entry) {
          if (/\/$/.test(entry.name) || /(^|\/)__MACOSX\//.test(entry.name)) return false;
          if (++entries > MAX_ENTRIES) throw new Failure('input');
          unpacked += entry.originalSize;
          if (unpacked > MAX_UNPACKED) throw new Failure('input');
          return true;
        },
      });
    } catch (error) {
      if (error instanceof Failure) throw error;
      throw new Failure('archive', file.path);
    }
    Object.keys(found).forEach(function (name) {
      var entry = { path: name, bytes: found[name] };
      if (depth < ARCHIVE_DEPTH && isArchive(entry)) unpack(entry, depth + 1);
      else out.push(entry);
    });
  }
  files.forEach(function (file) {
    if (isArchive(file)) unpack(file, 1);
    else out.push(file);
  });
  return out;
}

// Notion: Markdown pages and CSV tables whose names (and links) end in a
// 32-digit id; a table's full view carries "_all" after its id.
var NOTION_ID = / [0-9a-f]{32}(?=(_all)?(\.[^\/.]+)?$)/;
function notionPath(path) {
  return path.split('/').map(function (part) { return part.replace(NOTION_ID, ''); }).join('/');
}
function notionTarget(target) {
  var parts = target.split('/').map(function (p) {
    var name;
    try {
      name = decodeURIComponent(p);
    } catch (error) {
      name = p;
    }
    return name.replace(NOTION_ID, '');
  });
  // Tables become Markdown pages, and links to them follow.
  var last = parts.length - 1;
  parts[last] = parts[last].replace(/\.csv$/i, '.md');
  return parts.map(encodeURIComponent).join('/');
}
function csvCell(value) {
  return String(value === undefined || value === null ? '' : value)
    .replace(/\|/g, '\\|').replace(/\r\n?|\n/g, '<br>').trim();
}
function csvTable(text) {
  var rows = Papa.parse(text.replace(/^\ufeff/, ''), { skipEmptyLines: 'greedy' }).data;
  if (!rows.length) return '';
  var width = 0;
  rows.forEach(function (r) { if (r.length > width) width = r.length; });
  var lines = rows.map(function (r) {
    var cells = [];
    for (var i = 0; i < width; i++) cells.push(csvCell(r[i]));
    return '| ' + cells.join(' | ') + ' |';
  });
  var rule = [];
  for (var i = 0; i < width; i++) rule.push('---');
  lines.splice(1, 0, '| ' + rule.join(' | ') + ' |');
  return lines.join('\n') + '\n';
}
function convertNotion(files, out, names) {
  files.forEach(function (file) {
    var path = safePath(notionPath(file.path));
    if (!path) return;
    if (/\.md$/i.test(path)) {
      var text = bytesToText(file.bytes).replace(/\]\(([^)]+)\)/g, function (all, target) {
        if (/^[a-z][a-z0-9+.-]*:/i.test(target) || target[0] === '#') return all;
        return '](' + notionTarget(target) + ')';
      });
      out.push({ path: names.unique(path), data: bytesToBase64(textToBytes(text)) });
    } else if (/\.csv$/i.test(path)) {
      var table = csvTable(bytesToText(file.bytes));
      out.push({ path: names.unique(path.replace(/\.csv$/i, '.md')), data: bytesToBase64(textToBytes(table)) });
    } else if (/\.(png|jpe?g|gif|webp|svg|bmp|heic|tiff?|pdf|mp4|mov|mp3|m4a|wav|docx?|xlsx?|pptx?|txt|zip)$/i.test(path)) {
      out.push({ path: names.unique(path), data: bytesToBase64(file.bytes) });
    }
  });
}

// Evernote: .enex files, XML with each note's ENML inside; each media
// element names its resource by the MD5 hash of the resource's data.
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
function convertEvernote(files, out, names, texts) {
  files.forEach(function (file) {
    if (!/\.enex$/i.test(file.path)) return;
    withPath(file.path, function () { convertEnex(file, out, names, texts); });
  });
}
function mediaLink(name, target, mime) {
  var node;
  if (/^image\//.test(mime)) {
    node = new Element('img', { alt: name, src: encodeURI(target) });
  } else {
    node = new Element('a', { href: encodeURI(target) });
    append(node, new Text(name));
  }
  var p = new Element('p');
  append(p, node);
  return p;
}
function convertEnex(file, out, names, texts) {
  var xml = parseXml(bytesToText(file.bytes));
  descendants(xml, 'note').forEach(function (note) {
    var title = safeName(textOf(note, 'title'), texts.untitled);
    var doc = parseHtml(textOf(note, 'content'));
    var resources = descendants(note, 'resource').map(function (res, i) {
      var bytes = base64ToBytes(textOf(res, 'data'));
      var mime = textOf(res, 'mime');
      return { bytes: bytes, mime: mime, hash: SparkMD5.ArrayBuffer.hash(bytes.buffer),
               name: textOf(res, 'file-name') || ('attachment-' + (i + 1) + (MIME_EXT[mime] || '')),
               target: null };
    });
    var byHash = Object.create(null);
    resources.forEach(function (r) { if (!byHash[r.hash]) byHash[r.hash] = r; });
    function place(res) {
      if (res.target === null) {
        res.target = names.unique('attachments/' + safeName(res.name, 'attachment'));
        out.push({ path: res.target, data: bytesToBase64(res.bytes) });
      }
      return mediaLink(res.name, res.target, res.mime);
    }
    // Each media element becomes the link to its resource in place; one
    // whose resource is not in the note says so.
    descendants(doc, 'en-media').forEach(function (m) {
      var res = byHash[String(attr(m, 'hash') || '').trim().toLowerCase()];
      if (res) {
        replace(m, place(res));
      } else {
        var p = new Element('p');
        append(p, new Text(texts.missing.replace('{name}', String(attr(m, 'hash') || ''))));
        replace(m, p);
      }
    });
    // The note's own root element holds its blocks; resources no media
    // element shows follow them.
    var root = first(doc, 'en-note') || doc;
    resources.forEach(function (res) { if (res.target === null) append(root, place(res)); });
    var markdown = '# ' + title + '\n\n' + markdownOf(root);
    out.push({ path: names.unique(title + '.md'), data: bytesToBase64(textToBytes(markdown)) });
  });
}

// Google Keep (Takeout): one JSON record per note beside its attachments.
// The record may list an attachment under another extension than the file
// has (".jpeg" for "….jpg"): a file of the same stem stands in for it.
function baseName(path) { return String(path).split(/[\/\\]/).pop(); }
function stemOf(name) { return name.replace(/\.[^.]*$/, '').toLowerCase(); }
function convertKeep(files, out, names, texts) {
  var byName = Object.create(null);
  var byStem = Object.create(null);
  files.forEach(function (f) {
    var name = baseName(f.path);
    byName[name] = f;
    if (/\.(json|html)$/i.test(name)) return;
    (byStem[stemOf(name)] = byStem[stemOf(name)] || []).push(f);
  });
  function attachment(listed) {
    if (byName[listed]) return byName[listed];
    var same = byStem[stemOf(listed)] || [];
    return same.length === 1 ? same[0] : null;
  }
  files.forEach(function (file) {
    if (!/\.json$/i.test(file.path)) return;
    var note = withPath(file.path, function () {
      try {
        return JSON.parse(bytesToText(file.bytes));
      } catch (error) {
        throw new Failure('parse');
      }
    });
    // Takeout's other JSON files (labels and the like) are no notes.
    if (!note || typeof note !== 'object' || Array.isArray(note) || note.isTrashed) return;
    if (!('textContent' in note) && !('listContent' in note) && !('title' in note)) return;
    var title = safeName(note.title, safeName(baseName(file.path).replace(/\.json$/i, ''), texts.untitled));
    var lines = ['# ' + title, ''];
    if (note.textContent) lines.push(String(note.textContent), '');
    (Array.isArray(note.listContent) ? note.listContent : []).forEach(function (item) {
      lines.push('- [' + (item && item.isChecked ? 'x' : ' ') + '] ' + String((item && item.text) || ''));
    });
    (Array.isArray(note.attachments) ? note.attachments : []).forEach(function (a) {
      var listed = baseName((a && a.filePath) || '');
      var f = listed ? attachment(listed) : null;
      if (!f) {
        lines.push('', texts.missing.replace('{name}', listed));
        return;
      }
      var name = baseName(f.path);
      var target = names.unique('attachments/' + safeName(name, 'image'));
      out.push({ path: target, data: bytesToBase64(f.bytes) });
      lines.push('', (/^image\//.test(String(a.mimetype || '')) || /\.(png|jpe?g|gif|webp|heic|bmp)$/i.test(name) ? '!' : '')
                     + '[' + name + '](' + encodeURI(target) + ')');
    });
    var labels = (Array.isArray(note.labels) ? note.labels : []).map(function (l) { return '#' + String((l && l.name) || '').replace(/\s+/g, '-'); });
    if (labels.length) lines.push('', labels.join(' '));
    out.push({ path: names.unique(title + '.md'), data: bytesToBase64(textToBytes(lines.join('\n').replace(/\n{3,}/g, '\n\n') + '\n')) });
  });
}

var CONVERTERS = { notion: convertNotion, evernote: convertEvernote, keep: convertKeep };

function convertFiles(source, files, texts) {
  var convert = Object.prototype.hasOwnProperty.call(CONVERTERS, source) ? CONVERTERS[source] : null;
  if (!convert) throw new Failure('source');
  var list = (Array.isArray(files) ? files : []).map(function (f) {
    return { path: String(f.path || ''), bytes: new Uint8Array(f.bytes) };
  });
  var out = new Output();
  var missing = texts && typeof texts.missing === 'string' ? texts.missing : '({name})';
  // A note without a title is named in the frame's language; the name is
  // one a file may take like any other.
  var untitled = safeName(texts && typeof texts.untitled === 'string' ? texts.untitled : '', '无标题');
  convert(unpackArchives(list), out, new Names(), { missing: missing, untitled: untitled });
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
    var result = data.type === 'convert' ? convertNotes(data.notes) : convertFiles(data.source, data.files, data.texts);
    self.postMessage({ type: 'done', result: result });
  } catch (error) {
    if (error instanceof Failure) self.postMessage({ type: 'failed', code: error.code, path: error.path || '' });
    else if (error instanceof RangeError) self.postMessage({ type: 'failed', code: 'failed', path: '' });
    else self.postMessage({ type: 'failed', message: String((error && error.message) || error) });
  }
};
