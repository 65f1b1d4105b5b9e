// The narrow column beside the main area: the open document's outline and
// reading levels, and the evidence of the answer being read.
import { el, replaceChildren } from '../dom.js';
import { t, tx, onLanguage } from './texts.js';
import { button } from './common.js';

export function asidePanel() {
  const outline = el('ol', { class: 'outline', id: 'outline' });
  const outlineEmpty = tx(el('p', { class: 'muted small', id: 'outline-empty' }), 'noOutline');
  const foldBox = el('div', { class: 'fold-box', id: 'fold-box', hidden: true });
  const foldStatus = el('p', { class: 'muted small', id: 'fold-status', 'aria-live': 'polite' });
  const levelSelect = el('select', { id: 'fold-level', disabled: true });
  const evidence = el('ol', { class: 'evidence aside-evidence', id: 'aside-evidence' });
  const evidenceSection = el('section', { class: 'aside-section', id: 'aside-evidence-section', hidden: true },
    tx(el('h2'), 'evidence'), evidence);
  const foldSection = el('section', { class: 'aside-section', id: 'aside-fold', hidden: true }, tx(el('h2'), 'foldLevels'), foldBox);
  let fold = null;

  function levels() {
    const value = levelSelect.value || 'full';
    replaceChildren(levelSelect,
      el('option', { value: 'full', text: t('levelFull') }),
      el('option', { value: 'topic', text: t('levelTopic') }),
      el('option', { value: 'takeaway', text: t('levelTakeaway') }),
      el('option', { value: 'detail', text: t('levelDetail') }),
      el('option', { value: 'text', text: t('levelText') }));
    levelSelect.value = value;
  }
  levels();
  levelSelect.addEventListener('change', () => fold && fold.choose(levelSelect.value));
  foldBox.append(
    el('div', { class: 'row' }, button('foldRun', () => fold && fold.run(), { class: 'quiet small', id: 'fold-run' }), levelSelect),
    foldStatus);

  const node = el('aside', { class: 'aside', id: 'aside' },
    el('section', { class: 'aside-section', id: 'aside-outline' }, tx(el('h2'), 'outline'), outlineEmpty, outline),
    foldSection,
    evidenceSection);

  onLanguage(levels);

  return {
    node,
    setOutline(items, onPick) {
      outlineEmpty.hidden = items.length > 0;
      replaceChildren(outline, items.map((item) => {
        const li = el('li', { class: `outline-item level-${item.level}`, 'data-line': String(item.line) },
          el('button', { type: 'button', class: 'link', title: item.text, text: item.text, onclick: () => onPick(item) }));
        li.style.setProperty('--level', String(item.level));
        return li;
      }));
    },
    setFold(controls) {
      fold = controls;
      foldBox.hidden = !controls;
      foldSection.hidden = !controls;
      levelSelect.disabled = true;
      levelSelect.value = 'full';
      foldStatus.textContent = '';
    },
    foldState(text) {
      foldStatus.textContent = text;
    },
    foldLevel(value) {
      levelSelect.disabled = false;
      levelSelect.value = value;
    },
    // Evidence of an answer: each item opens its document at its line.
    setEvidence(items, onOpen) {
      evidenceSection.hidden = !items.length;
      replaceChildren(evidence, items.map((c) => el('li', { 'data-path': c.path, 'data-line': String(c.start_line) },
        el('button', { type: 'button', class: 'link evidence-open', title: c.path,
          text: `${c.title || c.path} · ${t('line', c.start_line)}`, onclick: () => onOpen(c) }),
        el('span', { class: 'evidence-text small', text: c.content }))));
    },
  };
}
