// The main window: the state of the RAZ service, the library (folders,
// search, questions, conversations, notes and drafts), and the errors the
// application reports ("app-error").
import { el, replaceChildren } from './dom.js';
import { invoke, listen, errorText } from './bridge.js';
import * as service from './service.js';
import { mountLibrary } from './library/library.js';
import { mountAreaHost, areaTitle } from './area-host.js';

const MAX_ERRORS = 5;

export function mountMainView(root) {
  const errors = el('ul', { class: 'errors', role: 'alert', 'aria-live': 'assertive' });
  const serviceState = el('span', { class: 'pill pill-waiting', id: 'service-state', text: '正在检查…' });
  const serviceMessage = el('p', { class: 'muted', id: 'service-message' });
  const cards = el('main', { class: 'cards' },
    el('section', { class: 'card card-wide', 'aria-labelledby': 'service-title' },
      el('h2', { id: 'service-title', text: 'RAZ 服务' }),
      serviceMessage));

  replaceChildren(root,
    el('div', { class: 'main-view' },
      el('header', { class: 'titlebar' },
        el('img', { class: 'brand', src: '/assets/brand.svg', alt: '', width: 28, height: 28 }),
        el('h1', { text: 'RAZ Zodu' }),
        serviceState),
      errors,
      cards));

  function showError(text) {
    const item = el('li', {},
      el('span', { text }),
      el('button', { type: 'button', class: 'dismiss', 'aria-label': '关闭', text: '×', onclick: () => item.remove() }));
    errors.prepend(item);
    while (errors.children.length > MAX_ERRORS) errors.lastElementChild.remove();
  }

  function showService(state) {
    if (state.checking) {
      serviceState.textContent = '正在检查…';
      serviceState.className = 'pill pill-waiting';
      return;
    }
    serviceState.textContent = state.connected ? '已连接' : '未连接';
    serviceState.className = `pill ${state.connected ? 'pill-ok' : 'pill-off'}`;
    serviceMessage.textContent = state.connected ? `版本 ${state.version ?? '?'}` : state.message;
  }

  listen('app-error', (payload) => showError(typeof payload === 'string' ? payload : errorText(payload)));
  // The application holds a quit back until the interface agrees.
  listen('quit-requested', () => {
    serviceState.textContent = '正在退出…';
    invoke('quit_application').catch((error) => showError(errorText(error)));
  });

  service.watchService(showService);
  mountLibrary(cards, { report: showError });

  // The areas beyond the library: one button each, opened into one card.
  const areaNav = el('nav', { class: 'area-nav', 'aria-label': '功能' });
  const areaBody = el('div', { class: 'area-body', id: 'area-body' });
  cards.append(el('section', { class: 'card card-wide', id: 'areas' }, areaNav, areaBody));
  const host = mountAreaHost(areaBody, { report: showError });
  for (const area of host.areas) {
    areaNav.append(el('button', { type: 'button', 'data-area': area.id, text: areaTitle(area),
      onclick: () => { location.hash = `#/area/${area.id}`; } }));
  }
}
