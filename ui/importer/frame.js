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
      else if (tag === 'DIV' || tag === 'SECTION' || tag === 'ARTICLE' || tag === 'BODY') {
        var inner = block(child);
        if (inner) lines.push(inner);
      } else {
        var text = inline(child).trim();
        if (text) lines.push(text);
      }
    });
    return lines.join('\n\n');
  }

  function toMarkdown(html) {
    var doc = new DOMParser().parseFromString(String(html || ''), 'text/html');
    return block(doc.body).replace(/\n{3,}/g, '\n\n').trim() + '\n';
  }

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
