// One saved note read back: its question, where it lives, its state.
import { el, replaceChildren } from '../dom.js';
import { t, tm, tx, onLanguage } from './i18n.js';
import { call, button, formatTime } from './common.js';

export function noteView(app) {
  const detail = el('div', { class: 'note-detail', id: 'note-detail' });
  let shown = null;

  function render(note) {
    const s = note.summary || note;
    const state = tm('noteStates', s.state || '') || s.state || '';
    replaceChildren(detail,
      el('h3', { class: 'note-title', text: s.title || s.path }),
      el('p', { class: 'muted small cut', title: s.path, text: s.path }),
      s.question ? el('p', { class: 'note-question', text: t('question', s.question) }) : null,
      el('p', { class: 'muted', text: t('noteState', state) }),
      s.asked_at ? el('p', { class: 'muted small', text: formatTime(s.asked_at * 1000) }) : null,
      el('div', { class: 'row' },
        s.path && s.path.startsWith('/') ? button('read', () => app.openReader(s.path), { class: 'quiet small' }) : null,
        s.path && s.path.startsWith('/') ? button('edit', () => app.openEditor({ path: s.path }), { class: 'quiet small' }) : null));
  }

  async function open(path) {
    app.show('note');
    const note = await call('get_note', { path });
    if (!note || typeof note !== 'object') return;
    shown = note;
    render(note);
  }

  onLanguage(() => { if (shown) render(shown); });
  const node = el('section', { class: 'view', id: 'view-note', hidden: true },
    el('div', { class: 'view-head' }, tx(el('h2', { class: 'view-title' }), 'notes')), detail);
  return { node, open };
}
