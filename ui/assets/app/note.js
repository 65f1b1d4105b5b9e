// One saved note read back: its question, where it lives, its state, the
// whole answer it keeps (its own file, rendered) and the passages it rests
// on, each opening the reader at its line.
import { el, replaceChildren } from '../dom.js';
import { t, tm, tx, onLanguage } from './texts.js';
import { button, formatTime, fileName } from './common.js';
import { call, attempt } from '../commands.js';
import { renderMarkdown, followLinks } from './markdown.js';

// ctx.app: what the view needs of the main window.
export function mount(container, ctx) {
  const { app } = ctx;
  const detail = el('div', { class: 'note-detail', id: 'note-detail' });
  let shown = null;
  let ticket = 0;

  function sourceItem(status) {
    const s = status.source || {};
    const state = tm('noteStates', status.state || '') || status.state || '';
    const line = s.start_line || 0;
    return el('li', { class: 'note-source', 'data-path': s.path, 'data-line': String(line) },
      el('button', { type: 'button', class: 'link evidence-open', title: s.path,
        text: `${fileName(s.display_path || s.path || '')}${line ? ` · ${t('line', line)}` : ''}`,
        onclick: () => app.openReader(s.path, { line }) }),
      status.state && status.state !== 'intact' ? el('span', { class: 'badge', text: state }) : null,
      el('span', { class: 'evidence-text', text: s.text || '' }));
  }

  // The note is placed whole: its answer (the note's own file) is read and
  // drawn first, so that the passages and buttons below it are placed once,
  // where they stay.
  async function render(note) {
    const mine = ++ticket;
    const s = note.summary || note;
    const sources = Array.isArray(note.sources) ? note.sources : [];
    const state = tm('noteStates', s.state || '') || s.state || '';
    const answer = el('div', { class: 'note-answer markdown-body', id: 'note-answer' });
    if (s.path && s.path.startsWith('/')) {
      const doc = await attempt('read_document', { path: s.path });
      if (mine !== ticket) return;
      if (!doc.ok || !doc.value || typeof doc.value.body !== 'string') {
        answer.replaceChildren(el('p', { class: 'error-text', text: doc.ok ? t('noAnswer') : doc.error }));
      } else {
        // The heading of the file is the question, shown above already.
        const body = doc.value.body.replace(/^# [^\n]*\n+/, '');
        await renderMarkdown(answer, body, { loadImage: async () => null });
        if (mine !== ticket) return;
        followLinks(answer, {
          base: s.path,
          openFile: (path, line) => app.openReader(path, { line }),
          openExternal: (url) => call('open_external_link', { url }),
        });
      }
    }
    replaceChildren(detail,
      el('h3', { class: 'note-title', text: s.title || s.path }),
      el('p', { class: 'muted small cut', title: s.path, text: s.path }),
      s.question ? el('p', { class: 'note-question', text: t('question', s.question) }) : null,
      el('p', { class: 'muted small' }, t('noteState', state),
        s.asked_at ? ` · ${formatTime(s.asked_at * 1000)}` : ''),
      answer,
      sources.length ? el('section', { class: 'note-sources', id: 'note-sources' },
        el('h4', { text: `${t('evidence')} (${sources.length})` }),
        el('ol', { class: 'evidence' }, sources.map(sourceItem))) : null,
      el('div', { class: 'row' },
        s.path && s.path.startsWith('/') ? button('read', () => app.openReader(s.path), { class: 'quiet small' }) : null,
        // Only a note inside a folder of the library is edited there.
        s.path && app.rootOf(s.path) ? button('edit', () => app.openEditor({ path: s.path }), { class: 'quiet small' }) : null));
  }

  async function open(path) {
    app.show('note');
    // Another note: the one shown goes at once, the new one comes whole.
    if (!shown || (shown.summary || shown).path !== path) {
      ++ticket;
      shown = null;
      replaceChildren(detail, el('p', { class: 'muted', text: t('loading') }));
    }
    const note = await call('get_note', { path });
    if (!note || typeof note !== 'object') return;
    shown = note;
    render(note);
  }

  onLanguage(() => { if (shown) render(shown); });
  const node = el('section', { class: 'view', id: 'view-note', hidden: true },
    el('div', { class: 'view-head' }, tx(el('h2', { class: 'view-title' }), 'notes')), detail);
  container.append(node);
  return { node, open };
}
