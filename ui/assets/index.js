// Entry of both windows: the quick-search view when the address's query has
// the key "quick-search", the main view otherwise; the browser view only
// when the root element asks for it.
import { mountMainView } from './main-view.js';
import { mountQuickSearchView } from './quick-search-view.js';
import { mountBrowserView } from './browser-view.js';
import { mountQuickSearchRequests } from './shell-events.js';

function chooseView() {
  if (document.documentElement.hasAttribute('data-raz-web')) return 'web';
  const query = new URLSearchParams(location.search);
  return query.has('quick-search') ? 'quick-search' : 'main';
}

const root = document.getElementById('app');
const view = chooseView();
document.documentElement.dataset.view = view;
if (view === 'quick-search') {
  mountQuickSearchView(root);
} else if (view === 'web') {
  mountBrowserView(root);
} else {
  mountMainView(root);
  mountQuickSearchRequests(root);
}
