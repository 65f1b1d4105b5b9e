// The entry of both windows' page, run while the page is parsed. It writes
// the module script of the window's own view: the quick-search window's
// page (the query "quick-search") runs the quick-search view's modules
// only, the main window's the main view's. A module script written while
// the page is parsed is one of the page's scripts like a static one, so
// either page's load ends once its view is mounted.
document.write(new URLSearchParams(location.search).has('quick-search')
  ? '<script type="module" src="/assets/quick-search-entry.js"></' + 'script>'
  : '<script type="module" src="/assets/index.js"></' + 'script>');
