// Entry of the quick-search window's page: its view alone, imported
// statically, so that none of the main view's modules runs in this window.
import { mountQuickSearchView } from './quick-search-view.js';
import { interfaceFontReady } from './ui-fonts.js';

await interfaceFontReady();
document.documentElement.dataset.view = 'quick-search';
try {
  mountQuickSearchView(document.getElementById('app'));
} finally {
  // The host waits for the first screen (entry.js).
  globalThis.razFirstScreenMounted?.();
}
