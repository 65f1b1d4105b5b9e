// Opens the views listed in areas.js: by the address fragment
// "#/area/<id>" or by open(id), one at a time, into one container.
import { invoke, listen, errorText, describeError } from './bridge.js';
import { AREAS } from './areas.js';

let language = document.documentElement.lang.startsWith('en') ? 'en' : 'zh';
const languageListeners = new Set();

export function currentLanguage() {
  return language;
}

export function setLanguage(next) {
  language = next === 'en' ? 'en' : 'zh';
  document.documentElement.lang = language === 'en' ? 'en' : 'zh-CN';
  for (const callback of languageListeners) callback(language);
}

export function areaTitle(area) {
  return area.title[language] || area.title.zh;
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
    active = { id, view: null };
    try {
      const module = await area.load();
      active.view = module.mount(container, ctx) || null;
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
