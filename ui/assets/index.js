// Entry of the main window's page (the quick-search window's page has an
// entry of its own, quick-search-entry.js): the main view; the browser view
// only when the root element asks for it, and the quick-search view for an
// address with the key "quick-search" that reaches this entry all the same.
// The main view's modules are imported statically, so that they are
// fetched while the page's styles load; the other two views are fetched
// only by the window that shows them.
import { mountMainView } from './main-view.js';
import { mountQuickSearchRequests } from './shell-events.js';
import { interfaceFontReady } from './ui-fonts.js';

function chooseView() {
  if (document.documentElement.hasAttribute('data-raz-web')) return 'web';
  const query = new URLSearchParams(location.search);
  return query.has('quick-search') ? 'quick-search' : 'main';
}

// The host waits for the first screen (entry.js).
const mounted = () => globalThis.razFirstScreenMounted?.();
const root = document.getElementById('app');
const view = chooseView();
document.documentElement.dataset.view = view;
await interfaceFontReady();
if (view === 'quick-search') {
  import('./quick-search-view.js').then(({ mountQuickSearchView }) => mountQuickSearchView(root)).finally(mounted);
} else if (view === 'web') {
  import('./browser-view.js').then(({ mountBrowserView }) => mountBrowserView(root)).finally(mounted);
} else {
  try {
    mountMainView(root);
    mountQuickSearchRequests(root);
  } finally {
    mounted();
  }
}
