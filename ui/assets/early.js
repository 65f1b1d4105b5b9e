// Runs as soon as it arrives, while the style sheets still load: starts
// fetching (and evaluating) the modules of this window's view, which the
// entry module (index.js) mounts once the page's styles are in. Without it
// the view's modules would only be asked for after the styles, one round
// trip later. A failure here is reported by the entry module's own import.
(() => {
  if (document.documentElement.hasAttribute('data-raz-web')) return;
  const quick = new URLSearchParams(location.search).has('quick-search');
  const modules = quick ? ['/assets/quick-search-view.js'] : ['/assets/main-view.js', '/assets/shell-events.js'];
  for (const m of modules) import(m).catch(() => {});
})();
