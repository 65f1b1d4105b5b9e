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
  var level = Math.min(Math.max(Number(data.level) || 1, 1), texts.levels.length);

  function el(tag, cls, text) {
    var node = document.createElement(tag);
    if (cls) node.className = cls;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  // Text with its web addresses as links that the host opens.
  function linked(tag, cls, text) {
    var node = el(tag, cls);
    String(text || '').split(/(https?:\/\/[^\s<>"]+)/).forEach(function (part, i) {
      if (i % 2 === 1) {
        var a = el('a', null, part);
        a.href = part;
        node.appendChild(a);
      } else if (part) {
        node.appendChild(document.createTextNode(part));
      }
    });
    return node;
  }

  function render() {
    root.replaceChildren();
    var bar = el('nav', 'levels');
    bar.setAttribute('aria-label', texts.levelLabel);
    texts.levels.forEach(function (name, i) {
      var b = el('button', i + 1 === level ? 'level current' : 'level', name);
      b.type = 'button';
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
        u.appendChild(el('h3', null, unit.topic));
        if (level >= 3 && unit.takeaway) u.appendChild(linked('p', 'takeaway', unit.takeaway));
        if (level >= 4 && unit.text) u.appendChild(linked('p', 'text', unit.text));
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
    host.link(a.href);
  });

  render();
  host.ready();
})();
