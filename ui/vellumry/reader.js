// The reading-levels reader: shows a folded document from "paper-data" at
// one of four levels, from section topics down to the full text.
(function () {
  'use strict';
  var host = window.VellumryHost;
  var data = JSON.parse(document.getElementById('paper-data').textContent || 'null') || {};
  var texts = window.VellumryI18n ? window.VellumryI18n.texts(data.language) : { levels: ['1', '2', '3', '4'], levelLabel: '', empty: '', untitled: '' };
  var doc = data.document || {};
  var sections = Array.isArray(doc.sections) ? doc.sections : [];
  var root = document.getElementById('reader');
  var level = Math.min(Math.max(Math.round(Number(data.level)) || 1, 1), texts.levels.length);

  function el(tag, cls, text) {
    var node = document.createElement(tag);
    if (cls) node.className = cls;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  // Text with its web addresses as links, and the document's own links
  // (`links`: [{text, href}], in the order of the text) where their words
  // stand; a link whose words are not found follows the text. The host
  // opens them all.
  function anchor(text, href) {
    var a = el('a', null, text);
    a.setAttribute('href', href);
    return a;
  }
  function addAddresses(node, text) {
    String(text).split(/(https?:\/\/[^\s<>"]+)/).forEach(function (part, i) {
      if (i % 2 === 1) node.appendChild(anchor(part, part));
      else if (part) node.appendChild(document.createTextNode(part));
    });
  }
  function linked(tag, cls, text, links) {
    var node = el(tag, cls);
    var rest = String(text || '');
    var left = [];
    (Array.isArray(links) ? links : []).forEach(function (link) {
      if (!link || typeof link.href !== 'string' || !link.href) return;
      var words = typeof link.text === 'string' && link.text ? link.text : link.href;
      var at = rest.indexOf(words);
      if (at < 0) {
        left.push(anchor(words, link.href));
        return;
      }
      addAddresses(node, rest.slice(0, at));
      node.appendChild(anchor(words, link.href));
      rest = rest.slice(at + words.length);
    });
    addAddresses(node, rest);
    left.forEach(function (a) {
      node.appendChild(document.createTextNode(' '));
      node.appendChild(a);
    });
    return node;
  }

  function render() {
    root.replaceChildren();
    root.dataset.level = String(level);
    var bar = el('nav', 'levels');
    bar.setAttribute('aria-label', texts.levelLabel);
    texts.levels.forEach(function (name, i) {
      var b = el('button', i + 1 === level ? 'level current' : 'level', name);
      b.type = 'button';
      b.setAttribute('aria-pressed', String(i + 1 === level));
      b.addEventListener('click', function () { setLevel(i + 1); });
      bar.appendChild(b);
    });
    root.appendChild(bar);
    root.appendChild(el('h1', 'title', doc.title || texts.untitled));
    if (!sections.length) root.appendChild(el('p', 'empty', texts.empty));
    sections.forEach(function (section) {
      var s = el('section', 'section');
      s.appendChild(el('h2', null, section.topic));
      if (level >= 2 && section.takeaway) s.appendChild(linked('p', 'takeaway', section.takeaway));
      (Array.isArray(section.units) ? section.units : []).forEach(function (unit) {
        if (level < 2) return;
        var u = el('div', 'unit');
        // A unit whose topic is its section's comes without one.
        if (unit.topic) u.appendChild(el('h3', null, unit.topic));
        if (level >= 3 && unit.takeaway) u.appendChild(linked('p', 'takeaway', unit.takeaway));
        if (level >= 4 && unit.text) u.appendChild(linked('p', 'text', unit.text, unit.links));
        s.appendChild(u);
      });
      root.appendChild(s);
    });
  }

  function setLevel(next) {
    if (next === level) return;
    level = next;
    render();
    host.level(level);
  }

  root.addEventListener('click', function (event) {
    var a = event.target.closest && event.target.closest('a[href]');
    if (!a) return;
    event.preventDefault();
    // The address as the document wrote it: the host resolves it against
    // the document, not against this page.
    host.link(a.getAttribute('href'));
  });

  render();
  host.ready();
})();
