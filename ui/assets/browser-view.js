// The page opened in an ordinary browser: it explains where the
// application's own interface lives.
import { el, replaceChildren } from './dom.js';

export function mountBrowserView(root) {
  replaceChildren(root,
    el('main', { class: 'browser-view' },
      el('img', { class: 'brand', src: '/assets/brand.svg', alt: '', width: 48, height: 48 }),
      el('h1', { text: 'RAZ Zodu' }),
      el('p', { text: '这是 RAZ Zodu 桌面应用的界面。请在桌面应用中打开它。' })));
}
