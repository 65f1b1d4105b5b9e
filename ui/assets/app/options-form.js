// The index options of one folder: which kinds of files are indexed, extra
// file extensions, and whether documents of other formats are converted.
import { el } from '../dom.js';
import { tx } from './texts.js';
import { nameIn, textTable } from '../text-tables.js';

const KINDS = [
  ['markdown', { zh: 'Markdown', en: 'Markdown', 'zh-TW': 'Markdown', ja: 'Markdown', ko: 'Markdown', es: 'Markdown' }],
  ['text', { zh: '纯文本', en: 'Plain text', 'zh-TW': '純文字', ja: 'プレーンテキスト', ko: '일반 텍스트', es: 'Texto sin formato' }],
  ['code', { zh: '代码', en: 'Code', 'zh-TW': '程式碼', ja: 'コード', ko: '코드', es: 'Código' }],
  ['config', { zh: '配置文件', en: 'Configuration files', 'zh-TW': '設定檔', ja: '設定ファイル', ko: '설정 파일', es: 'Archivos de configuración' }],
];
for (const [key, names] of KINDS) textTable(names, `file kind ${key}`);

export const DEFAULT_OPTIONS = {
  file_types: { markdown: true, text: true, code: false, config: false },
  convert_other_formats: false,
};

export function optionsForm(prefix, lang) {
  const boxes = {};
  const kinds = el('div', { class: 'option-kinds' }, KINDS.map(([key, names]) => {
    const box = el('input', { type: 'checkbox', id: `${prefix}-type-${key}` });
    boxes[key] = box;
    const label = el('span', { text: nameIn(names, lang()) });
    label.dataset.kind = key;
    return el('label', { class: 'check' }, box, label);
  }));
  const extensions = tx(el('input', { type: 'text', id: `${prefix}-extensions`, autocomplete: 'off', spellcheck: 'false' }),
    'extensions', 'placeholder');
  tx(extensions, 'extensions', 'aria-label');
  const convert = el('input', { type: 'checkbox', id: `${prefix}-convert` });
  const node = el('div', { class: 'options-form', id: `${prefix}-options-form` },
    kinds,
    extensions,
    el('label', { class: 'check' }, convert, tx(el('span'), 'convertOther')));

  function set(options) {
    const o = options && typeof options === 'object' ? options : DEFAULT_OPTIONS;
    const types = o.file_types || DEFAULT_OPTIONS.file_types;
    for (const [key] of KINDS) boxes[key].checked = Boolean(types[key]);
    extensions.value = Array.isArray(o.extensions) ? o.extensions.join(', ') : '';
    convert.checked = Boolean(o.convert_other_formats);
    node.dataset.conversionFormats = JSON.stringify(o.conversion_formats ?? null);
  }

  function get() {
    const options = {
      file_types: Object.fromEntries(KINDS.map(([key]) => [key, boxes[key].checked])),
      convert_other_formats: convert.checked,
    };
    const list = extensions.value.split(/[,，\s]+/).map((x) => x.trim().replace(/^\./, '')).filter(Boolean);
    if (list.length) options.extensions = list;
    const formats = JSON.parse(node.dataset.conversionFormats || 'null');
    if (Array.isArray(formats)) options.conversion_formats = formats;
    return options;
  }

  function relabel() {
    const names = new Map(KINDS);
    for (const span of node.querySelectorAll('span[data-kind]')) span.textContent = nameIn(names.get(span.dataset.kind), lang());
  }

  set(DEFAULT_OPTIONS);
  return { node, set, get, relabel };
}
