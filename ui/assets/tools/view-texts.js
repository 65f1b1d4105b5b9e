// A view's own texts in the interface languages: nodes marked with a
// key are re-rendered when the language changes; a text given as a
// function is a template filled from the node's data-args (JSON). A key
// the language lacks reads the Chinese text, and is recorded for the check.
import { el } from '../dom.js';
import { textOf, textTable } from '../text-tables.js';

export function viewTexts(TEXTS, ctx) {
  textTable(TEXTS, ctx.area && `area ${ctx.area}`);

  function t(key, ...args) {
    const value = textOf(TEXTS, ctx.lang(), key);
    if (value === undefined) return key;
    return typeof value === 'function' ? value(...args) : value;
  }

  function label(node, key, ...args) {
    node.dataset.text = key;
    if (args.length) node.dataset.args = JSON.stringify(args);
    else delete node.dataset.args;
    return node;
  }

  function relabel(root) {
    const nodes = root.matches && root.matches('[data-text]') ? [root] : [];
    for (const node of [...nodes, ...root.querySelectorAll('[data-text]')]) {
      const args = node.dataset.args ? JSON.parse(node.dataset.args) : [];
      const value = t(node.dataset.text, ...args);
      if (node.tagName === 'INPUT' || node.tagName === 'TEXTAREA') node.placeholder = value;
      else node.textContent = value;
    }
  }

  // A node of `tag` showing the text `key`, drawn at once.
  function text(tag, key, props = {}, ...args) {
    const node = label(el(tag, props), key, ...args);
    node.textContent = t(key, ...args);
    return node;
  }

  function button(id, key, onclick, props = {}) {
    return text('button', key, { id, type: 'button', onclick, ...props });
  }

  // Mounts `view` into `container`, keeps its texts in the language.
  function mountView(container, view, unmount) {
    container.append(view);
    relabel(view);
    const off = ctx.onLanguage(() => relabel(view));
    return { unmount() { off(); if (unmount) unmount(); } };
  }

  return { t, label, relabel, text, button, mountView };
}
