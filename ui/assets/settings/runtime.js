// The service's working limits (time limits, memory budgets, workers,
// caches, retries): a form drawn from the service's own schema of them,
// filled from the settings and saved back with the whole settings record;
// and the data directory the application and the service work in.
import { el } from '../dom.js';
import { viewTexts, failure } from '../tools/view-texts.js';
import { schemaForm, words, useStyles } from '../tools/schema-form.js';

const TEXTS = {
  zh: {
    title: '运行限制',
    intro: '服务转换文档、检索和调用模型时遵守的时限、内存预算、线程数与缓存大小。各项的含义与默认值由服务给出。',
    loading: '正在读取…',
    save: '保存',
    saved: '运行限制已保存',
    defaults: '恢复默认值',
    notNumber: (key) => `“${key}”须为不小于 0 的整数`,
    dataDirectory: '数据目录：',
    fromEnvironment: '（由环境变量指定）',
    openDirectory: '打开',
  },
  en: {
    title: 'Runtime limits',
    intro: 'The time limits, memory budgets, thread counts and cache sizes the service keeps to when it converts, searches and calls models. Their meaning and defaults come from the service.',
    loading: 'Loading…',
    save: 'Save',
    saved: 'Runtime limits saved',
    defaults: 'Restore defaults',
    notNumber: (key) => `"${key}" must be a whole number of 0 or more`,
    dataDirectory: 'Data directory: ',
    fromEnvironment: ' (set by the environment)',
    openDirectory: 'Open',
  },
};

function fieldLabel(schema, key) {
  const field = ((schema && schema.fields) || []).find((f) => f && f.key === key);
  return (field && field.label) || words(key);
}

export function mount(container, ctx) {
  useStyles();
  const { t, label, relabel, text, button, mountView } = viewTexts(TEXTS, ctx);
  const body = el('div', { id: 'runtime-form-box' });
  const status = el('p', { id: 'runtime-status', class: 'command-status', role: 'status' });
  let schema = null;
  let settings = null;
  let form = null;
  const directory = el('p', { id: 'runtime-data-directory', class: 'muted' });

  async function showDirectory() {
    try {
      const data = await ctx.invoke('get_data_directory', {});
      directory.replaceChildren(label(el('span'), 'dataDirectory'), el('code', { id: 'runtime-data-path', text: data.directory }),
        data.environment_override ? label(el('span'), 'fromEnvironment') : '', ' ',
        button('runtime-open-directory', 'openDirectory', () => ctx.invoke('open_data_directory', {})
          .catch((error) => { status.textContent = failure(ctx, error); }), { class: 'quiet' }));
      relabel(directory);
    } catch (error) {
      directory.textContent = failure(ctx, error);
    }
  }

  function draw(values) {
    form = schemaForm(schema, values, { id: 'runtime-form', labelOf: (key) => fieldLabel(schema, key) });
    body.replaceChildren(form.node);
  }

  async function load() {
    status.replaceChildren(label(el('span'), 'loading'));
    relabel(status);
    try {
      [schema, settings] = await Promise.all([ctx.invoke('runtime_schema', {}), ctx.invoke('get_settings', {})]);
      draw(settings.runtime);
      status.textContent = '';
    } catch (error) {
      status.textContent = failure(ctx, error);
    }
  }

  async function save() {
    if (!form) return;
    const { record, invalid } = form.value();
    if (invalid) {
      status.textContent = t('notNumber', fieldLabel(schema, invalid));
      return;
    }
    try {
      await ctx.invoke('save_settings', {
        settings: { ...settings, runtime: record }, answerKey: '', vuxKey: '', mineruKey: '', mcpCredentials: null });
      settings = await ctx.invoke('get_settings', {});
      draw(settings.runtime);
      status.replaceChildren(label(el('span'), 'saved'));
      relabel(status);
    } catch (error) {
      status.textContent = failure(ctx, error);
    }
  }

  const view = el('section', { class: 'tools-view command-view', id: 'runtime-settings' },
    text('h3', 'title'), text('p', 'intro', { class: 'muted' }), directory, body,
    el('div', { class: 'actions' },
      button('runtime-save', 'save', save),
      button('runtime-defaults', 'defaults', () => schema && draw(schema.defaults), { class: 'quiet' })),
    status);
  load();
  showDirectory();
  return mountView(container, view);
}
