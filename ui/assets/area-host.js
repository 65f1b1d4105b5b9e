// Opens the views listed in areas.js: by the address fragment
// "#/area/<id>" or by open(id), one at a time, into one container.
import { invoke, listen, errorText, describeError } from './bridge.js';
import { AREAS } from './areas.js';
import { languageOf, nameIn } from './text-tables.js';

// The interface language chosen: one of the registry's six, the page's
// own language until the settings name one.
let chosen = languageOf(document.documentElement.lang);
const languageListeners = new Set();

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

// Chooses the language of the registry code `next` (an unknown code is the
// default language) and tells the views.
export function setLanguage(next) {
  chosen = languageOf(next);
  document.documentElement.lang = chosen.code;
  document.documentElement.dataset.language = chosen.code;
  for (const callback of languageListeners) callback(chosen.key);
}

export function areaTitle(area) {
  return nameIn(area.title, chosen.key);
}

export function mountAreaHost(container, { report }) {
  let active = null;

  const ctx = {
    invoke,
    listen,
    // A failure as a status line shows it: in the interface's words.
    errorText: (error) => describeError(error),
    report,
    lang: currentLanguage,
    format: currentFormat,
    onLanguage(callback) {
      languageListeners.add(callback);
      return () => languageListeners.delete(callback);
    },
    open: (id) => { location.hash = `#/area/${id}`; },
  };

  async function open(id) {
    const area = AREAS.find((candidate) => candidate.id === id);
    if (!area) return false;
    if (active && active.id === id) return true;
    if (active && active.view && typeof active.view.unmount === 'function') active.view.unmount();
    container.replaceChildren();
    container.dataset.area = id;
    delete container.dataset.mounted;
    const opened = { id, view: null };
    active = opened;
    try {
      const module = await area.load();
      if (active !== opened) return true;  // another area was opened meanwhile
      // The view's ctx names its area, so that its texts are known by it.
      opened.view = module.mount(container, { ...ctx, area: id }) || null;
      container.dataset.mounted = id;
    } catch (error) {
      report(errorText(error));
    }
    return true;
  }

  function route() {
    const match = /^#\/area\/([\w-]+)$/.exec(location.hash);
    if (match) open(match[1]);
  }
  window.addEventListener('hashchange', route);
  route();
  return { open, areas: AREAS };
}
