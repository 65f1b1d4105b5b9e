// The service's working limits (time limits, memory budgets, workers,
// caches, retries): a form drawn from the service's own schema of them,
// filled from the settings and saved back with the whole settings record;
// and the data directory the application and the service work in.
import { el } from '../dom.js';
import { textsIn } from '../text-tables.js';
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
    fields: {
      anydoc_timeout_secs: "anydoc 转换时限（秒）", docling_timeout_secs: "Docling 转换时限（秒）",
      conversion_input_mib: "转换输入文件上限（MiB）", conversion_output_mib: "转换输出上限（MiB）", docling_threads: "Docling 线程数",
      pdf_parser_threads: "PDF 解析线程数", pdf_concurrent_results: "同时处理的 PDF 结果数",
      vision_pdf_page_concurrency: "视觉解析同时处理的 PDF 页数", ocr_batch_size: "文字识别批大小", layout_batch_size: "版面识别批大小",
      table_batch_size: "表格识别批大小", queue_max_size: "工作队列上限", max_document_pages: "单个文档最多页数",
      conversion_memory_percent: "转换可用内存（%）", conversion_job_mib: "单个转换任务内存预算（MiB）",
      text_preparation_mib: "文本准备内存预算（MiB）", max_text_input_mib: "文本输入上限（MiB）", max_decoded_text_mib: "解码文本上限（MiB）",
      max_prepared_text_mib: "准备后文本上限（MiB）", query_workers: "查询工作线程数", query_cache_entries: "查询缓存条数",
      corpus_cache_entries: "语料缓存条数", vux_concurrency: "辅助模型同时请求数", vux_context_tokens: "辅助模型上下文预算（token）",
      retry_count: "失败请求重试次数", retry_base_secs: "首次重试间隔（秒）", retry_max_secs: "最长重试间隔（秒）",
      retry_total_secs: "重试总时长上限（秒）", fold_concurrency: "折叠文档时的并发数", fold_part_units: "每个折叠部分的单元数",
      watch_debounce_ms: "文件夹变化的静默等待（毫秒）", watch_max_delay_ms: "文件夹变化的最长延迟（毫秒）", office_text_only: "Office 文档只转换文字",
      do_ocr: "转换时识别文字（OCR）", do_table_structure: "转换时识别表格结构",
    },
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
    fields: {
      anydoc_timeout_secs: "anydoc conversion time limit (s)",
      docling_timeout_secs: "Docling conversion time limit (s)",
      conversion_input_mib: "Largest conversion input (MiB)",
      conversion_output_mib: "Largest conversion output (MiB)", docling_threads: "Docling threads",
      pdf_parser_threads: "PDF parser threads", pdf_concurrent_results: "PDF results at once",
      vision_pdf_page_concurrency: "PDF pages at once (vision parser)",
      ocr_batch_size: "Text recognition batch size", layout_batch_size: "Layout recognition batch size",
      table_batch_size: "Table recognition batch size", queue_max_size: "Largest work queue",
      max_document_pages: "Most pages of a document", conversion_memory_percent: "Memory for conversions (%)",
      conversion_job_mib: "Memory of one conversion job (MiB)",
      text_preparation_mib: "Memory of text preparation (MiB)", max_text_input_mib: "Largest text input (MiB)",
      max_decoded_text_mib: "Largest decoded text (MiB)", max_prepared_text_mib: "Largest prepared text (MiB)",
      query_workers: "Query workers", query_cache_entries: "Query cache entries",
      corpus_cache_entries: "Corpus cache entries", vux_concurrency: "Auxiliary model requests at once",
      vux_context_tokens: "Auxiliary model context (tokens)", retry_count: "Retries of a failed request",
      retry_base_secs: "First retry delay (s)", retry_max_secs: "Longest retry delay (s)",
      retry_total_secs: "Longest total retrying (s)", fold_concurrency: "Folding work at once",
      fold_part_units: "Units of one folding part", watch_debounce_ms: "Quiet time before a folder change (ms)",
      watch_max_delay_ms: "Longest delay of a folder change (ms)", office_text_only: "Office documents as text only",
      do_ocr: "Recognise text while converting", do_table_structure: "Recognise table structure while converting",
    },
  },
};

// The schema's own label of a field, else the text here, else its key.
function fieldLabel(schema, key, lang) {
  const field = ((schema && schema.fields) || []).find((f) => f && f.key === key);
  return (field && field.label) || textsIn(TEXTS, lang).fields[key] || words(key);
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
    form = schemaForm(schema, values, { id: 'runtime-form', labelOf: (key) => fieldLabel(schema, key, ctx.lang()) });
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
      status.textContent = t('notNumber', fieldLabel(schema, invalid, ctx.lang()));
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
  const offForm = ctx.onLanguage(() => form && form.relabel());
  return mountView(container, view, offForm);
}
