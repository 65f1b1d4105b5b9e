// The interface language and the texts drawn in it, for every view: the
// language chosen (one of the six of text-tables.js), the views told when
// it changes, and a view's texts, whose marked nodes are drawn again in the
// new language. Every lookup goes through text-tables.js, which records a
// text a language lacks for the check.
import { el } from './dom.js';
import { LANGUAGES, languageOf, textOf, textTable, textsIn, nameIn, memberOf } from './text-tables.js';

export { LANGUAGES, languageOf, textTable, textOf, textsIn, nameIn, memberOf };

// The page's own language until the settings name one.
let chosen = languageOf(document.documentElement.lang);
const listeners = new Set();

// The key of the chosen language's texts in the tables ('zh', 'en',
// 'zh-TW', 'ja', 'ko', 'es').
export function currentLanguage() {
  return chosen.key;
}

// The registry's code of the chosen language ('zh-CN', 'en', …).
export function currentCode() {
  return chosen.code;
}

// The locale that dates and numbers are written in.
export function currentFormat() {
  return chosen.format;
}

// Chooses the language of the registry code `next` (anything else is the
// default language) and tells the views, in the order they asked.
export function setLanguage(next) {
  chosen = languageOf(typeof next === 'string' ? next : '');
  document.documentElement.lang = chosen.code;
  document.documentElement.dataset.language = chosen.code;
  for (const callback of [...listeners]) callback(chosen.key);
}

// Texts kept in modules of their own, one per language (the main window's)
// or for the languages other than Chinese (the system texts), are loaded
// only for a language the window is about to speak: the first picture,
// in the page's own language, compiles none of the others. A loader is
// `load(key)`, a promise (or nothing) that holds once the texts of the
// table key `key` are there.
const loaders = new Set();
export function addLanguageLoader(load) {
  loaders.add(load);
}

const loadedFor = (key) => Promise.all([...loaders].map((load) => load(key)));

// Loads every language's texts of the modules loaded so far (the language
// check reads whole tables).
export function loadAllLanguages() {
  return Promise.all(LANGUAGES.map((l) => loadedFor(l.key)));
}

// Chooses the language as setLanguage does once its texts are loaded. Of
// changes asked for one after another, the last one asked for holds, however
// the loads end. A language whose texts cannot be loaded is chosen all the
// same (its lookups then read the Chinese ones, recorded) and the promise
// fails with the reason.
let asked = 0;
export async function changeLanguage(next) {
  const mine = ++asked;
  try {
    await loadedFor(languageOf(typeof next === 'string' ? next : '').key);
  } finally {
    if (mine === asked) setLanguage(next);
  }
}

// Calls `callback(key)` after every change of language; gives the function
// that stops it.
export function onLanguage(callback) {
  listeners.add(callback);
  return () => listeners.delete(callback);
}

const FIELDS = new Set(['INPUT', 'TEXTAREA']);

// The texts of `table` ({ zh: {...}, en: {...}, 'zh-TW', ja, ko, es }) for
// one view; `owner` names the table for the check (a text, or the ctx of
// an area, named by its id). Every text reads the language of the moment:
// an entry the language lacks reads the Chinese one (recorded), an entry
// no language has is shown as its key, and an entry that is a function is
// a template filled with the arguments given.
//   t(key, ...args)          the text; t.key gives the entry itself
//   tm(key, member)          a member of a table of words (a state), or
//                            the member itself when no language names it
//   tx(node, key, attr)      gives `node` the text (or the attribute
//                            `attr`) now and after every change
//   lx(tag, key, props, ...args)  a new node of `tag` showing the text
//   hint(input, key)         the placeholder of a field
//   button(id, key, onclick, props)
//   label(node, key, ...args)  marks `node` for relabel() (a field gets its
//                            placeholder) without drawing it yet
//   relabel(root)            draws every marked node under `root` (all
//                            when none is given)
//   follow(after)            relabels after every change of language, then
//                            calls after(); gives the function that stops
//   mountView(container, view, unmount)  appends `view`, keeps its texts in
//                            the language; gives { unmount() }
export function viewTexts(table, owner) {
  const name = typeof owner === 'string' ? owner : owner && owner.area ? `area ${owner.area}` : undefined;
  textTable(table, name);
  const entry = (key) => textOf(table, currentLanguage(), key);
  const text = (key, ...args) => {
    const value = entry(key);
    if (typeof value === 'function') return value(...args);
    return value === undefined ? key : value;
  };
  const t = new Proxy(text, { get: (target, key) => (typeof key === 'string' ? entry(key) : target[key]) });
  const tm = (key, member) => {
    const value = memberOf(table, currentLanguage(), key, member);
    return value === null ? member : value;
  };

  // node -> Map(attribute or '' -> { key, args }); the nodes held weakly,
  // so that a view drawn again does not keep its old nodes.
  const marks = new WeakMap();
  const nodes = new Set();
  function mark(node, key, attr, args) {
    let own = marks.get(node);
    if (!own) {
      own = new Map();
      marks.set(node, own);
      nodes.add(new WeakRef(node));
    }
    own.set(attr || '', { key, args });
    return own;
  }
  function draw(node, own) {
    for (const [attr, { key, args }] of own) {
      const value = text(key, ...args);
      if (attr) node.setAttribute(attr, value);
      else node.textContent = value;
    }
  }
  function relabel(root) {
    for (const ref of nodes) {
      const node = ref.deref();
      if (!node) nodes.delete(ref);
      else if (!root || root.contains(node)) draw(node, marks.get(node));
    }
  }
  function tx(node, key, attr) {
    const own = mark(node, key, attr, []);
    draw(node, new Map([[attr || '', own.get(attr || '')]]));
    return node;
  }
  function label(node, key, ...args) {
    mark(node, key, FIELDS.has(node.tagName) ? 'placeholder' : '', args);
    return node;
  }
  function lx(tag, key, props = {}, ...args) {
    const node = el(tag, props);
    const own = mark(node, key, '', args);
    draw(node, own);
    return node;
  }
  const hint = (input, key) => tx(input, key, 'placeholder');
  const button = (id, key, onclick, props = {}) => lx('button', key, { id, type: 'button', onclick, ...props });
  const follow = (after = () => {}) => onLanguage(() => {
    relabel();
    after();
  });
  function mountView(container, view, unmount) {
    container.append(view);
    relabel(view);
    const off = onLanguage(() => relabel(view));
    return { unmount() { off(); if (unmount) unmount(); } };
  }
  return { t, tm, tx, lx, hint, button, label, relabel, follow, mountView };
}
