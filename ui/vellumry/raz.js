// The adapter between the main page and the reader. It takes one
// "raz-fold-init" from its same-origin parent, writes the document into
// "paper-data", loads the reader and reports back: "raz-fold-ready",
// "raz-fold-level", "raz-fold-error" and "raz-fold-link" (the reader never
// follows a link itself).
(function () {
  'use strict';
  var initialised = false;
  // The interface language, once the parent has named it.
  var language = null;

  function text(name) {
    var texts = window.VellumryI18n && window.VellumryI18n.texts(language);
    return texts ? texts[name] : '';
  }
  // Only to a parent of this page's own origin: the browser drops the
  // message for any other.
  function post(message) {
    if (window.parent === window) return;
    window.parent.postMessage(message, window.location.origin);
  }
  function reportError(message) {
    post({ type: 'raz-fold-error', message: String(message || text('failed') || '阅读器出错') });
  }

  window.addEventListener('error', function (event) {
    reportError(event.message || (event.error && event.error.message));
  });
  window.addEventListener('unhandledrejection', function (event) {
    var reason = event.reason;
    reportError((reason && reason.message) || reason);
  });

  function applyLook(palette, theme) {
    var root = document.documentElement;
    root.dataset.theme = theme === 'dark' ? 'dark' : 'light';
    if (palette && typeof palette === 'object') {
      Object.keys(palette).forEach(function (name) {
        if (/^[a-z][a-z0-9-]*$/.test(name) && typeof palette[name] === 'string') {
          root.style.setProperty('--raz-' + name, palette[name]);
        }
      });
    }
  }

  window.VellumryHost = Object.freeze({
    ready: function () { post({ type: 'raz-fold-ready' }); },
    level: function (level) { post({ type: 'raz-fold-level', level: Number(level) }); },
    link: function (href) { post({ type: 'raz-fold-link', href: String(href) }); },
    error: reportError,
  });

  window.addEventListener('message', function (event) {
    // Only the page that frames this one, and only of this origin.
    if (window.parent === window || event.source !== window.parent || event.origin !== window.location.origin) return;
    var data = event.data;
    if (!data || data.type !== 'raz-fold-init' || initialised) return;
    initialised = true;
    language = typeof data.language === 'string' && data.language ? data.language : 'zh-CN';
    applyLook(data.palette, data.theme);
    document.documentElement.lang = language;
    document.getElementById('paper-data').textContent = JSON.stringify({
      document: data.document === undefined ? null : data.document,
      level: data.level,
      language: language,
    });
    var script = document.createElement('script');
    script.src = 'reader.js';
    script.onerror = function () { reportError(text('unloadable') || '阅读器无法加载'); };
    document.head.appendChild(script);
  });
})();
