// The note-import frame. It has no network and no command channel of its
// own: its parent page sends it notes on the channel "raz-note-import",
// it turns each note's HTML into Markdown and sends the result back.
(function () {
  'use strict';
  var CHANNEL = 'raz-note-import';

  function fromParent(event) {
    return event.source === window.parent && event.origin === window.location.origin;
  }

  function reply(message) {
    message.channel = CHANNEL;
    window.parent.postMessage(message, window.location.origin);
  }

  var BLOCKS = { P: 1, DIV: 1, LI: 1, H1: 1, H2: 1, H3: 1, H4: 1, H5: 1, H6: 1, BLOCKQUOTE: 1, PRE: 1, TR: 1 };

  function inline(node) {
    var out = '';
    node.childNodes.forEach(function (child) {
      if (child.nodeType === Node.TEXT_NODE) {
        out += child.nodeValue.replace(/\s+/g, ' ');
      } else if (child.nodeType === Node.ELEMENT_NODE) {
        var inner = child.tagName === 'BR' ? '\n' : inline(child);
        if (child.tagName === 'B' || child.tagName === 'STRONG') inner = inner.trim() ? '**' + inner.trim() + '**' : '';
        else if (child.tagName === 'I' || child.tagName === 'EM') inner = inner.trim() ? '*' + inner.trim() + '*' : '';
        else if (child.tagName === 'A' && child.getAttribute('href')) {
          inner = '[' + inner.trim() + '](' + child.getAttribute('href') + ')';
        }
        out += BLOCKS[child.tagName] ? '\n' + inner + '\n' : inner;
      }
    });
    return out;
  }

  var BLOCK_CHILDREN = 'p,div,ul,ol,h1,h2,h3,h4,h5,h6,blockquote,pre,table,section,article';
  function hasBlocks(node) {
    return Array.prototype.some.call(node.children, function (c) { return c.matches(BLOCK_CHILDREN); });
  }

  function block(node) {
    var lines = [];
    node.childNodes.forEach(function (child) {
      if (child.nodeType === Node.TEXT_NODE) {
        var t = child.nodeValue.trim();
        if (t) lines.push(t);
        return;
      }
      if (child.nodeType !== Node.ELEMENT_NODE) return;
      var tag = child.tagName;
      var level = /^H([1-6])$/.exec(tag);
      if (level) lines.push('#'.repeat(Number(level[1])) + ' ' + inline(child).trim());
      else if (tag === 'UL' || tag === 'OL') {
        var items = [];
        child.querySelectorAll(':scope > li').forEach(function (li) {
          items.push((tag === 'OL' ? items.length + 1 + '. ' : '- ') + inline(li).trim());
        });
        if (items.length) lines.push(items.join('\n'));
      } else if (tag === 'PRE') lines.push('```\n' + child.textContent.replace(/\n$/, '') + '\n```');
      else if (tag === 'BLOCKQUOTE') lines.push('> ' + inline(child).trim().replace(/\n/g, '\n> '));
      else if ((tag === 'DIV' || tag === 'SECTION' || tag === 'ARTICLE' || tag === 'BODY') && hasBlocks(child)) {
        var inner = block(child);
        if (inner) lines.push(inner);
      } else {
        // A paragraph, or inline content standing on its own: its own
        // formatting (bold, links) is kept.
        var text = (BLOCKS[tag] || tag === 'SECTION' || tag === 'ARTICLE' ? inline(child)
                                                                           : inline({ childNodes: [child] })).trim();
        if (text) lines.push(text);
      }
    });
    return lines.join('\n\n');
  }

  function toMarkdown(html) {
    var doc = new DOMParser().parseFromString(String(html || ''), 'text/html');
    return block(doc.body).replace(/\n{3,}/g, '\n\n').trim() + '\n';
  }

  // --- whole exports: files in, Markdown files and their media out ---------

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
    var bin = atob(String(text || '').replace(/\s+/g, ''));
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
  function unique(used, path) {
    var candidate = path;
    var dot = path.lastIndexOf('.');
    var stem = dot > path.lastIndexOf('/') ? path.slice(0, dot) : path;
    var ext = dot > path.lastIndexOf('/') ? path.slice(dot) : '';
    for (var n = 2; used[candidate.toLowerCase()]; n++) candidate = stem + ' ' + n + ext;
    used[candidate.toLowerCase()] = true;
    return candidate;
  }

  // Notion: Markdown pages whose names (and links) end in a 32-digit id.
  var NOTION_ID = / [0-9a-f]{32}(?=(\.[^\/.]+)?$)/;
  function notionPath(path) {
    return path.split('/').map(function (part) { return part.replace(NOTION_ID, ''); }).join('/');
  }
  function convertNotion(files, out, used) {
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
        out.push({ path: unique(used, path), data: bytesToBase64(textToBytes(text)) });
      } else if (/\.(png|jpe?g|gif|webp|svg|bmp|pdf)$/i.test(path)) {
        out.push({ path: unique(used, path), data: bytesToBase64(file.bytes) });
      } else if (/\.csv$/i.test(path)) {
        var rows = bytesToText(file.bytes).split(/\r?\n/).filter(Boolean);
        var table = rows.map(function (r) { return '| ' + r.split(',').join(' | ') + ' |'; });
        if (table.length) table.splice(1, 0, '|' + rows[0].split(',').map(function () { return ' --- '; }).join('|') + '|');
        out.push({ path: unique(used, path.replace(/\.csv$/i, '.md')), data: bytesToBase64(textToBytes(table.join('\n') + '\n')) });
      }
    });
  }

  // Evernote: .enex files, XML with each note's ENML inside.
  var MIME_EXT = { 'image/png': '.png', 'image/jpeg': '.jpg', 'image/gif': '.gif', 'image/webp': '.webp',
                   'application/pdf': '.pdf' };
  function convertEvernote(files, out, used) {
    files.forEach(function (file) {
      if (!/\.enex$/i.test(file.path)) return;
      var xml = new DOMParser().parseFromString(bytesToText(file.bytes), 'application/xml');
      if (xml.getElementsByTagName('parsererror').length) throw new Error('无法解析 ' + file.path);
      Array.prototype.forEach.call(xml.getElementsByTagName('note'), function (note) {
        var title = safeName((note.getElementsByTagName('title')[0] || {}).textContent, '无标题');
        var content = (note.getElementsByTagName('content')[0] || {}).textContent || '';
        var doc = new DOMParser().parseFromString(content, 'text/html');
        var resources = Array.prototype.slice.call(note.getElementsByTagName('resource'));
        var media = Array.prototype.slice.call(doc.getElementsByTagName('en-media'));
        media.forEach(function (m, i) {
          var res = resources[i];
          if (!res) { m.remove(); return; }
          var mime = (res.getElementsByTagName('mime')[0] || {}).textContent || '';
          var name = (res.getElementsByTagName('file-name')[0] || {}).textContent || ('attachment-' + (i + 1) + (MIME_EXT[mime] || ''));
          var target = unique(used, 'attachments/' + safeName(name, 'attachment'));
          out.push({ path: target, data: bytesToBase64(base64ToBytes((res.getElementsByTagName('data')[0] || {}).textContent)) });
          var link = doc.createElement('p');
          link.textContent = (/^image\//.test(mime) ? '!' : '') + '[' + name + '](' + encodeURI(target) + ')';
          m.replaceWith(link);
        });
        // The note's own root element holds its blocks.
        var root = doc.getElementsByTagName('en-note')[0] || doc.body;
        var markdown = '# ' + title + '\n\n' + toMarkdown(root.innerHTML);
        out.push({ path: unique(used, title + '.md'), data: bytesToBase64(textToBytes(markdown)) });
      });
    });
  }

  // Google Keep (Takeout): one JSON record per note beside its images.
  function convertKeep(files, out, used) {
    var byName = {};
    files.forEach(function (f) { byName[f.path.split('/').pop()] = f; });
    files.forEach(function (file) {
      if (!/\.json$/i.test(file.path)) return;
      var note = JSON.parse(bytesToText(file.bytes));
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
        var target = unique(used, 'attachments/' + safeName(a.filePath, 'image'));
        out.push({ path: target, data: bytesToBase64(f.bytes) });
        lines.push('', '![' + a.filePath + '](' + encodeURI(target) + ')');
      });
      var labels = (Array.isArray(note.labels) ? note.labels : []).map(function (l) { return '#' + String(l.name || '').replace(/\s+/g, '-'); });
      if (labels.length) lines.push('', labels.join(' '));
      out.push({ path: unique(used, title + '.md'), data: bytesToBase64(textToBytes(lines.join('\n') + '\n')) });
    });
  }

  var CONVERTERS = { notion: convertNotion, evernote: convertEvernote, keep: convertKeep };

  function convertFiles(source, files) {
    var convert = CONVERTERS[source];
    if (!convert) throw new Error('未知的导入来源');
    var list = (Array.isArray(files) ? files : []).map(function (f) {
      return { path: String(f.path || ''), bytes: new Uint8Array(f.bytes) };
    });
    var out = [];
    convert(list, out, {});
    return out;
  }

  window.addEventListener('message', function (event) {
    if (!fromParent(event)) return;
    var data = event.data;
    if (data && data.channel === CHANNEL && data.type === 'convert-files') {
      try {
        reply({ type: 'converted-files', id: data.id, files: convertFiles(data.source, data.files) });
      } catch (error) {
        reply({ type: 'failed', id: data.id, message: String((error && error.message) || error) });
      }
    }
  });

  window.addEventListener('message', function (event) {
    if (!fromParent(event)) return;
    var data = event.data;
    if (!data || data.channel !== CHANNEL || data.type !== 'convert') return;
    try {
      var notes = (Array.isArray(data.notes) ? data.notes : []).map(function (note) {
        return { id: note.id, title: String(note.title || ''), markdown: toMarkdown(note.html) };
      });
      reply({ type: 'converted', id: data.id, notes: notes });
    } catch (error) {
      reply({ type: 'failed', id: data.id, message: String((error && error.message) || error) });
    }
  });

  reply({ type: 'ready' });
})();
