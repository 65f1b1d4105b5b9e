// Opens the views listed in areas.js: by the address fragment
// "#/area/<id>" or by open(id), one at a time, into one container.
import { invoke, listen, errorText, describeError } from './bridge.js';
import { AREAS } from './areas.js';
import { nameIn, currentLanguage, currentFormat, onLanguage, viewTexts } from './i18n.js';

export function areaTitle(area) {
  return nameIn(area.title, currentLanguage());
}

// The ctx every view is mounted with, the library's own views and the
// areas alike (README, "A view's contract"); `extra` adds what a view
// needs of the window it is in.
export function viewContext({ report, ...extra }) {
  return {
    invoke,
    listen,
    // A failure as a status line shows it: in the interface's words.
    errorText: (error) => describeError(error),
    report,
    lang: currentLanguage,
    format: currentFormat,
    onLanguage,
    open: (id) => { location.hash = `#/area/${id}`; },
    // The view's texts (see viewTexts in i18n.js), named by its area.
    texts(table) {
      return viewTexts(table, this);
    },
    ...extra,
  };
}

export function mountAreaHost(container, { report }) {
  let active = null;

  const ctx = viewContext({ report });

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
