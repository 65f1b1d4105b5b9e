// The service's working limits (time limits, memory budgets, workers,
// caches, retries): a form drawn from the service's own schema of them,
// filled from the settings and saved back with the whole settings record;
// and the data directory the application and the service work in.
import { el } from '../dom.js';
import { failure } from '../commands.js';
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
  'zh-TW': {
    title: '執行限制',
    intro: '服務轉換文件、檢索和呼叫模型時遵守的時限、記憶體預算、執行緒數與快取大小。各項的含義與預設值由服務提供。',
    loading: '正在讀取…',
    save: '儲存',
    saved: '執行限制已儲存',
    defaults: '還原預設值',
    notNumber: (key) => `「${key}」必須是不小於 0 的整數`,
    dataDirectory: '資料目錄：',
    fromEnvironment: '（由環境變數指定）',
    openDirectory: '開啟',
    fields: {
      anydoc_timeout_secs: "anydoc 轉換時限（秒）", docling_timeout_secs: "Docling 轉換時限（秒）",
      conversion_input_mib: "轉換輸入檔案上限（MiB）", conversion_output_mib: "轉換輸出上限（MiB）", docling_threads: "Docling 執行緒數",
      pdf_parser_threads: "PDF 解析執行緒數", pdf_concurrent_results: "同時處理的 PDF 結果數",
      vision_pdf_page_concurrency: "視覺解析同時處理的 PDF 頁數", ocr_batch_size: "文字辨識批次大小", layout_batch_size: "版面辨識批次大小",
      table_batch_size: "表格辨識批次大小", queue_max_size: "工作佇列上限", max_document_pages: "單一文件最多頁數",
      conversion_memory_percent: "轉換可用記憶體（%）", conversion_job_mib: "單一轉換工作記憶體預算（MiB）",
      text_preparation_mib: "文字準備記憶體預算（MiB）", max_text_input_mib: "文字輸入上限（MiB）", max_decoded_text_mib: "解碼文字上限（MiB）",
      max_prepared_text_mib: "準備後文字上限（MiB）", query_workers: "查詢工作執行緒數", query_cache_entries: "查詢快取筆數",
      corpus_cache_entries: "語料快取筆數", vux_concurrency: "輔助模型同時請求數", vux_context_tokens: "輔助模型上下文預算（token）",
      retry_count: "失敗請求重試次數", retry_base_secs: "首次重試間隔（秒）", retry_max_secs: "最長重試間隔（秒）",
      retry_total_secs: "重試總時長上限（秒）", fold_concurrency: "摺疊文件時的並行數", fold_part_units: "每個摺疊部分的單元數",
      watch_debounce_ms: "資料夾變更的靜默等待（毫秒）", watch_max_delay_ms: "資料夾變更的最長延遲（毫秒）", office_text_only: "Office 文件只轉換文字",
      do_ocr: "轉換時辨識文字（OCR）", do_table_structure: "轉換時辨識表格結構",
    },
  },
  ja: {
    title: '実行時の制限',
    intro: 'サービスが文書の変換、検索、モデルの呼び出しで守る制限時間、メモリ予算、スレッド数、キャッシュサイズです。各項目の意味と既定値はサービスから提供されます。',
    loading: '読み込み中…',
    save: '保存',
    saved: '実行時の制限を保存しました',
    defaults: '既定値に戻す',
    notNumber: (key) => `「${key}」には 0 以上の整数を指定してください`,
    dataDirectory: 'データディレクトリ：',
    fromEnvironment: '（環境変数で指定）',
    openDirectory: '開く',
    fields: {
      anydoc_timeout_secs: "anydoc の変換制限時間（秒）",
      docling_timeout_secs: "Docling の変換制限時間（秒）",
      conversion_input_mib: "変換する入力ファイルの上限（MiB）",
      conversion_output_mib: "変換出力の上限（MiB）", docling_threads: "Docling のスレッド数",
      pdf_parser_threads: "PDF 解析のスレッド数", pdf_concurrent_results: "同時に処理する PDF の結果数",
      vision_pdf_page_concurrency: "画像解析で同時に処理する PDF のページ数",
      ocr_batch_size: "文字認識のバッチサイズ", layout_batch_size: "レイアウト認識のバッチサイズ",
      table_batch_size: "表認識のバッチサイズ", queue_max_size: "作業キューの上限",
      max_document_pages: "1 文書の最大ページ数", conversion_memory_percent: "変換に使えるメモリ（%）",
      conversion_job_mib: "1 件の変換ジョブのメモリ予算（MiB）",
      text_preparation_mib: "テキスト準備のメモリ予算（MiB）", max_text_input_mib: "テキスト入力の上限（MiB）",
      max_decoded_text_mib: "デコード後のテキストの上限（MiB）", max_prepared_text_mib: "準備後のテキストの上限（MiB）",
      query_workers: "検索ワーカー数", query_cache_entries: "検索キャッシュの件数",
      corpus_cache_entries: "コーパスキャッシュの件数", vux_concurrency: "補助モデルへの同時リクエスト数",
      vux_context_tokens: "補助モデルのコンテキスト予算（トークン）", retry_count: "失敗したリクエストの再試行回数",
      retry_base_secs: "最初の再試行までの間隔（秒）", retry_max_secs: "再試行の最長間隔（秒）",
      retry_total_secs: "再試行の合計時間の上限（秒）", fold_concurrency: "文書の折りたたみの同時実行数",
      fold_part_units: "折りたたみ 1 区分あたりの単位数", watch_debounce_ms: "フォルダ変更後の待機時間（ミリ秒）",
      watch_max_delay_ms: "フォルダ変更の最大遅延（ミリ秒）", office_text_only: "Office 文書はテキストのみ変換",
      do_ocr: "変換時に文字を認識（OCR）", do_table_structure: "変換時に表の構造を認識",
    },
  },
  ko: {
    title: '실행 제한',
    intro: '서비스가 문서를 변환하고 검색하고 모델을 호출할 때 지키는 제한 시간, 메모리 예산, 스레드 수, 캐시 크기입니다. 각 항목의 의미와 기본값은 서비스에서 제공합니다.',
    loading: '불러오는 중…',
    save: '저장',
    saved: '실행 제한을 저장했습니다',
    defaults: '기본값으로 되돌리기',
    notNumber: (key) => `"${key}"에는 0 이상의 정수를 입력해야 합니다`,
    dataDirectory: '데이터 디렉터리: ',
    fromEnvironment: ' (환경 변수로 지정됨)',
    openDirectory: '열기',
    fields: {
      anydoc_timeout_secs: "anydoc 변환 제한 시간(초)",
      docling_timeout_secs: "Docling 변환 제한 시간(초)",
      conversion_input_mib: "변환 입력 파일 최대 크기(MiB)",
      conversion_output_mib: "변환 출력 최대 크기(MiB)", docling_threads: "Docling 스레드 수",
      pdf_parser_threads: "PDF 분석 스레드 수", pdf_concurrent_results: "동시에 처리할 PDF 결과 수",
      vision_pdf_page_concurrency: "비전 분석으로 동시에 처리할 PDF 페이지 수",
      ocr_batch_size: "문자 인식 배치 크기", layout_batch_size: "레이아웃 인식 배치 크기",
      table_batch_size: "표 인식 배치 크기", queue_max_size: "작업 대기열 최대 크기",
      max_document_pages: "문서 하나의 최대 페이지 수", conversion_memory_percent: "변환에 쓸 메모리(%)",
      conversion_job_mib: "변환 작업 하나의 메모리 예산(MiB)",
      text_preparation_mib: "텍스트 준비 메모리 예산(MiB)", max_text_input_mib: "텍스트 입력 최대 크기(MiB)",
      max_decoded_text_mib: "디코딩한 텍스트 최대 크기(MiB)", max_prepared_text_mib: "준비한 텍스트 최대 크기(MiB)",
      query_workers: "검색 작업자 수", query_cache_entries: "검색 캐시 항목 수",
      corpus_cache_entries: "말뭉치 캐시 항목 수", vux_concurrency: "보조 모델 동시 요청 수",
      vux_context_tokens: "보조 모델 컨텍스트 예산(토큰)", retry_count: "실패한 요청 재시도 횟수",
      retry_base_secs: "첫 재시도 간격(초)", retry_max_secs: "최대 재시도 간격(초)",
      retry_total_secs: "재시도 총 시간 한도(초)", fold_concurrency: "문서 접기 동시 작업 수",
      fold_part_units: "접기 부분 하나의 단위 수", watch_debounce_ms: "폴더 변경 후 대기 시간(밀리초)",
      watch_max_delay_ms: "폴더 변경 최대 지연(밀리초)", office_text_only: "Office 문서는 텍스트만 변환",
      do_ocr: "변환할 때 문자 인식(OCR)", do_table_structure: "변환할 때 표 구조 인식",
    },
  },
  es: {
    title: 'Límites de ejecución',
    intro: 'Los límites de tiempo, los presupuestos de memoria, el número de hilos y el tamaño de las cachés que respeta el servicio al convertir, buscar y llamar a los modelos. Su significado y sus valores predeterminados los da el servicio.',
    loading: 'Cargando…',
    save: 'Guardar',
    saved: 'Límites de ejecución guardados',
    defaults: 'Restablecer valores predeterminados',
    notNumber: (key) => `"${key}" debe ser un número entero igual o mayor que 0`,
    dataDirectory: 'Directorio de datos: ',
    fromEnvironment: ' (fijado por el entorno)',
    openDirectory: 'Abrir',
    fields: {
      anydoc_timeout_secs: "Límite de tiempo de conversión de anydoc (s)",
      docling_timeout_secs: "Límite de tiempo de conversión de Docling (s)",
      conversion_input_mib: "Tamaño máximo de la entrada de una conversión (MiB)",
      conversion_output_mib: "Tamaño máximo de la salida de una conversión (MiB)", docling_threads: "Hilos de Docling",
      pdf_parser_threads: "Hilos del analizador de PDF", pdf_concurrent_results: "Resultados de PDF simultáneos",
      vision_pdf_page_concurrency: "Páginas de PDF simultáneas (analizador visual)",
      ocr_batch_size: "Tamaño del lote de reconocimiento de texto", layout_batch_size: "Tamaño del lote de reconocimiento de diseño",
      table_batch_size: "Tamaño del lote de reconocimiento de tablas", queue_max_size: "Tamaño máximo de la cola de trabajo",
      max_document_pages: "Páginas máximas de un documento", conversion_memory_percent: "Memoria para conversiones (%)",
      conversion_job_mib: "Memoria de una tarea de conversión (MiB)",
      text_preparation_mib: "Memoria de la preparación de texto (MiB)", max_text_input_mib: "Tamaño máximo del texto de entrada (MiB)",
      max_decoded_text_mib: "Tamaño máximo del texto descodificado (MiB)", max_prepared_text_mib: "Tamaño máximo del texto preparado (MiB)",
      query_workers: "Trabajadores de consulta", query_cache_entries: "Entradas de la caché de consultas",
      corpus_cache_entries: "Entradas de la caché del corpus", vux_concurrency: "Solicitudes simultáneas al modelo auxiliar",
      vux_context_tokens: "Contexto del modelo auxiliar (tokens)", retry_count: "Reintentos de una solicitud fallida",
      retry_base_secs: "Espera antes del primer reintento (s)", retry_max_secs: "Espera máxima entre reintentos (s)",
      retry_total_secs: "Tiempo máximo total de reintentos (s)", fold_concurrency: "Trabajos de plegado simultáneos",
      fold_part_units: "Unidades de una parte plegada", watch_debounce_ms: "Espera tras un cambio en una carpeta (ms)",
      watch_max_delay_ms: "Retraso máximo de un cambio en una carpeta (ms)", office_text_only: "Documentos de Office solo como texto",
      do_ocr: "Reconocer texto al convertir", do_table_structure: "Reconocer la estructura de las tablas al convertir",
    },
  },
};

// The schema's own label of a field, else the text here, else its key.
function fieldLabel(schema, key, t) {
  const field = ((schema && schema.fields) || []).find((f) => f && f.key === key);
  return (field && field.label) || t.fields[key] || words(key);
}

export function mount(container, ctx) {
  useStyles();
  const { t, label, relabel, lx, button, mountView } = ctx.texts(TEXTS);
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
    form = schemaForm(schema, values, { id: 'runtime-form', labelOf: (key) => fieldLabel(schema, key, t) });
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
      status.textContent = t('notNumber', fieldLabel(schema, invalid, t));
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
    lx('h3', 'title'), lx('p', 'intro', { class: 'muted' }), directory, body,
    el('div', { class: 'actions' },
      button('runtime-save', 'save', save),
      button('runtime-defaults', 'defaults', () => schema && draw(schema.defaults), { class: 'quiet' })),
    status);
  load();
  showDirectory();
  const offForm = ctx.onLanguage(() => form && form.relabel());
  return mountView(container, view, offForm);
}
