// The entry of both windows' page, run while the page is parsed. It writes
// the module script of the window's own view: the quick-search window's
// page (the query "quick-search") runs the quick-search view's modules
// only, the main window's the main view's. A module script written while
// the page is parsed is one of the page's scripts like a static one.
document.write(new URLSearchParams(location.search).has('quick-search')
  ? '<script type="module" src="/assets/quick-search-entry.js"></' + 'script>'
  : '<script type="module" src="/assets/index.js"></' + 'script>');

// The host holds the start-up work that the first picture does not need
// (the hidden window's page, the tool's upkeep, the service's start) until
// `razFirstScreen` settles: the page's load ends before a view that a
// module mounts after a top-level await is there. Made here, while the page
// is parsed, so it is there before the load ends; the view's entry calls
// `razFirstScreenMounted` once the view is mounted, and the promise settles
// once the next frame is drawn, or a moment later when no frame comes (a
// window kept from view draws none).
{
  let drawn;
  globalThis.razFirstScreen = new Promise((resolve) => { drawn = resolve; });
  globalThis.razFirstScreenMounted = () => {
    requestAnimationFrame(() => setTimeout(drawn, 0));
    setTimeout(drawn, 200);
  };
}
