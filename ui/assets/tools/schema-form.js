// A settings form drawn from a schema the service hands over:
//   { defaults: {key: value}, fields?: [{key, choices?}] }
// `labelOf(key)` names a field, `choiceOf(key, choice)` one of its choices.
// One field per entry of `fields` (else per key of `defaults`); its kind
// follows the default's: a check box for true/false, a number box for a
// count, a list of choices where the schema names them, else a text box.
// Keys the schema does not list are carried through untouched.
import { el } from '../dom.js';

export function schemaForm(schema, current, { id, labelOf, choiceOf = (key, choice) => choice, skip = [] }) {
  const defaults = (schema && schema.defaults) || {};
  const listed = Array.isArray(schema && schema.fields) && schema.fields.length
    ? schema.fields.map((field) => (typeof field === 'string' ? { key: field } : field))
    : Object.keys(defaults).map((key) => ({ key }));
  const fields = listed.filter((field) => !skip.includes(field.key));
  const values = { ...defaults, ...(current || {}) };
  const inputs = new Map();
  const grid = el('div', { class: 'schema-fields', id });
  for (const field of fields) {
    const fallback = defaults[field.key];
    const value = values[field.key];
    const inputId = `${id}-${field.key}`;
    let input;
    if (typeof fallback === 'boolean') {
      input = el('input', { type: 'checkbox', id: inputId, 'data-key': field.key });
      input.checked = Boolean(value);
    } else if (Array.isArray(field.choices) && field.choices.length) {
      input = el('select', { id: inputId, 'data-key': field.key },
        ...field.choices.map((choice) => el('option', { value: choice, text: choiceOf(field.key, choice) })));
      input.value = String(value);
    } else if (typeof fallback === 'number') {
      input = el('input', { type: 'number', id: inputId, min: 0, step: 1, 'data-key': field.key });
      input.value = String(value);
    } else {
      input = el('input', { type: 'text', id: inputId, 'data-key': field.key, autocomplete: 'off', spellcheck: 'false' });
      input.value = value === undefined || value === null ? '' : String(value);
    }
    inputs.set(field.key, { input, fallback });
    grid.append(el('label', { for: inputId, text: labelOf(field.key) }), el('div', {}, input));
  }

  // The record with the form's values, or a text naming the first field
  // that holds no whole number.
  function value() {
    const out = { ...values };
    for (const [key, { input, fallback }] of inputs) {
      if (typeof fallback === 'boolean') out[key] = input.checked;
      else if (typeof fallback === 'number') {
        const text = input.value.trim();
        if (!/^\d+$/.test(text) || !Number.isSafeInteger(Number(text))) return { invalid: key };
        out[key] = Number(text);
      } else out[key] = input.value;
    }
    return { record: out };
  }

  function relabel() {
    for (const node of grid.querySelectorAll('label')) node.textContent = labelOf(node.htmlFor.slice(id.length + 1));
    for (const option of grid.querySelectorAll('select[data-key] option')) {
      option.textContent = choiceOf(option.parentNode.dataset.key, option.value);
    }
  }

  return { node: grid, value, relabel };
}

// A key as words: "docling_timeout_secs" -> "docling timeout secs".
export function words(key) {
  return key.replace(/_/g, ' ');
}

export function useStyles() {
  const href = '/assets/tools/command-views.css';
  if (!document.querySelector(`link[href="${href}"]`)) document.head.append(el('link', { rel: 'stylesheet', href }));
}
