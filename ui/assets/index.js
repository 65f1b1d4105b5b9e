// Entry of both windows: the quick-search view when the address's query has
// the key "quick-search", the main view otherwise; the browser view only
// when the root element asks for it. Each window loads the modules of its
// own view alone: the quick-search window never parses the main view's
// modules, and the main window never the quick-search view.
function chooseView() {
  if (document.documentElement.hasAttribute('data-raz-web')) return 'web';
  const query = new URLSearchParams(location.search);
  return query.has('quick-search') ? 'quick-search' : 'main';
}

const root = document.getElementById('app');
const view = chooseView();
document.documentElement.dataset.view = view;
if (view === 'quick-search') {
  const { mountQuickSearchView } = await import('./quick-search-view.js');
  mountQuickSearchView(root);
} else if (view === 'web') {
  const { mountBrowserView } = await import('./browser-view.js');
  mountBrowserView(root);
} else {
  const [{ mountMainView }, { mountQuickSearchRequests }] =
    await Promise.all([import('./main-view.js'), import('./shell-events.js')]);
  mountMainView(root);
  mountQuickSearchRequests(root);
}
