// Entry of the quick-search window's page: its view alone, imported
// statically, so that the page's load ends once the view is mounted and
// none of the main view's modules runs in this window.
import { mountQuickSearchView } from './quick-search-view.js';
import { interfaceFontReady } from './ui-fonts.js';

await interfaceFontReady();
document.documentElement.dataset.view = 'quick-search';
mountQuickSearchView(document.getElementById('app'));
