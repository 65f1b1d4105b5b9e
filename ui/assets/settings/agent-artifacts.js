// The files AI agent applications leave behind (pages, slides, documents,
// spreadsheets, PDFs, Markdown, images): which agents' folders to look in,
// which kinds to take, the folder they are taken into, a scan of what is
// there a page at a time, and taking what is ticked.
import { el } from '../dom.js';
import { failure } from '../commands.js';
import { useStyles } from '../tools/schema-form.js';

const AGENTS = ['claude-code', 'codex', 'claude-desktop', 'workbuddy'];
const FORMATS = ['html', 'slides', 'word', 'spreadsheet', 'pdf', 'markdown', 'image'];

const TEXTS = {
  zh: {
    title: '智能体产出的文件',
    agents: '智能体',
    'claude-code': 'Claude Code', codex: 'Codex', 'claude-desktop': 'Claude 桌面版', workbuddy: 'WorkBuddy',
    directory: '文件夹（留空则用默认位置）',
    formats: '文件类型',
    html: '网页', slides: '演示文稿', word: '文档', spreadsheet: '表格', pdf: 'PDF', markdown: 'Markdown', image: '图片',
    destination: '保存到',
    choose: '选择文件夹…',
    chooseTitle: '选择保存智能体文件的文件夹',
    scan: '扫描',
    start: '导入所选文件',
    autoSync: '以后自动同步',
    stop: '停止同步',
    found: (total) => `找到 ${total} 个文件`,
    none: '没有找到文件',
    prev: '上一页', next: '下一页',
    noDestination: '请先选择保存的文件夹',
    noAgent: '请至少选择一个智能体',
    started: (copied, skipped) => `已导入 ${copied} 个文件，跳过 ${skipped} 个`,
    stopped: '已停止同步',
    status: (s) => `${s}`,
  },
  en: {
    title: "Agents' files",
    agents: 'Agents',
    'claude-code': 'Claude Code', codex: 'Codex', 'claude-desktop': 'Claude desktop', workbuddy: 'WorkBuddy',
    directory: 'Folder (empty: the usual place)',
    formats: 'Kinds of file',
    html: 'Web pages', slides: 'Slides', word: 'Documents', spreadsheet: 'Spreadsheets', pdf: 'PDF', markdown: 'Markdown', image: 'Images',
    destination: 'Save into',
    choose: 'Choose folder…',
    chooseTitle: "Choose the folder for the agents' files",
    scan: 'Scan',
    start: 'Import ticked files',
    autoSync: 'Keep syncing from now on',
    stop: 'Stop syncing',
    found: (total) => `${total} files found`,
    none: 'No files found',
    prev: 'Previous', next: 'Next',
    noDestination: 'Choose the folder to save into first',
    noAgent: 'Choose at least one agent',
    started: (copied, skipped) => `${copied} files imported, ${skipped} skipped`,
    stopped: 'Syncing stopped',
    status: (s) => `${s}`,
  },
  'zh-TW': {
    title: '智慧代理產出的檔案',
    agents: '智慧代理',
    'claude-code': 'Claude Code', codex: 'Codex', 'claude-desktop': 'Claude 桌面版', workbuddy: 'WorkBuddy',
    directory: '資料夾（留空則使用預設位置）',
    formats: '檔案類型',
    html: '網頁', slides: '簡報', word: '文件', spreadsheet: '試算表', pdf: 'PDF', markdown: 'Markdown', image: '圖片',
    destination: '儲存到',
    choose: '選擇資料夾…',
    chooseTitle: '選擇儲存智慧代理檔案的資料夾',
    scan: '掃描',
    start: '匯入所選檔案',
    autoSync: '之後自動同步',
    stop: '停止同步',
    found: (total) => `找到 ${total} 個檔案`,
    none: '找不到檔案',
    prev: '上一頁', next: '下一頁',
    noDestination: '請先選擇儲存的資料夾',
    noAgent: '請至少選擇一個智慧代理',
    started: (copied, skipped) => `已匯入 ${copied} 個檔案，略過 ${skipped} 個`,
    stopped: '已停止同步',
    status: (s) => `${s}`,
  },
  ja: {
    title: 'エージェントが作成したファイル',
    agents: 'エージェント',
    'claude-code': 'Claude Code', codex: 'Codex', 'claude-desktop': 'Claude デスクトップ版', workbuddy: 'WorkBuddy',
    directory: 'フォルダ（空欄の場合は既定の場所）',
    formats: 'ファイルの種類',
    html: 'Web ページ', slides: 'スライド', word: '文書', spreadsheet: 'スプレッドシート', pdf: 'PDF', markdown: 'Markdown', image: '画像',
    destination: '保存先',
    choose: 'フォルダを選択…',
    chooseTitle: 'エージェントのファイルを保存するフォルダを選択',
    scan: 'スキャン',
    start: 'チェックしたファイルをインポート',
    autoSync: '今後は自動的に同期',
    stop: '同期を停止',
    found: (total) => `${total} 個のファイルが見つかりました`,
    none: 'ファイルが見つかりません',
    prev: '前へ', next: '次へ',
    noDestination: '先に保存先のフォルダを選択してください',
    noAgent: 'エージェントを 1 つ以上選択してください',
    started: (copied, skipped) => `${copied} 個のファイルをインポートし、${skipped} 個をスキップしました`,
    stopped: '同期を停止しました',
    status: (s) => `${s}`,
  },
  ko: {
    title: '에이전트가 만든 파일',
    agents: '에이전트',
    'claude-code': 'Claude Code', codex: 'Codex', 'claude-desktop': 'Claude 데스크톱', workbuddy: 'WorkBuddy',
    directory: '폴더(비워 두면 기본 위치)',
    formats: '파일 종류',
    html: '웹 페이지', slides: '프레젠테이션', word: '문서', spreadsheet: '스프레드시트', pdf: 'PDF', markdown: 'Markdown', image: '이미지',
    destination: '저장 위치',
    choose: '폴더 선택…',
    chooseTitle: '에이전트 파일을 저장할 폴더 선택',
    scan: '스캔',
    start: '선택한 파일 가져오기',
    autoSync: '앞으로 자동으로 동기화',
    stop: '동기화 중지',
    found: (total) => `파일 ${total}개를 찾았습니다`,
    none: '파일을 찾지 못했습니다',
    prev: '이전', next: '다음',
    noDestination: '먼저 저장할 폴더를 선택하세요',
    noAgent: '에이전트를 하나 이상 선택하세요',
    started: (copied, skipped) => `파일 ${copied}개를 가져오고 ${skipped}개를 건너뛰었습니다`,
    stopped: '동기화를 중지했습니다',
    status: (s) => `${s}`,
  },
  es: {
    title: 'Archivos de los agentes',
    agents: 'Agentes',
    'claude-code': 'Claude Code', codex: 'Codex', 'claude-desktop': 'Claude para escritorio', workbuddy: 'WorkBuddy',
    directory: 'Carpeta (vacío: la ubicación habitual)',
    formats: 'Tipos de archivo',
    html: 'Páginas web', slides: 'Presentaciones', word: 'Documentos', spreadsheet: 'Hojas de cálculo', pdf: 'PDF', markdown: 'Markdown', image: 'Imágenes',
    destination: 'Guardar en',
    choose: 'Elegir carpeta…',
    chooseTitle: 'Elija la carpeta para los archivos de los agentes',
    scan: 'Examinar',
    start: 'Importar los archivos marcados',
    autoSync: 'Seguir sincronizando a partir de ahora',
    stop: 'Detener la sincronización',
    found: (total) => `${total} archivos encontrados`,
    none: 'No se encontraron archivos',
    prev: 'Anterior', next: 'Siguiente',
    noDestination: 'Elija primero la carpeta donde guardar',
    noAgent: 'Elija al menos un agente',
    started: (copied, skipped) => `${copied} archivos importados, ${skipped} omitidos`,
    stopped: 'Sincronización detenida',
    status: (s) => `${s}`,
  },
};

export function mount(container, ctx) {
  useStyles();
  const { t, label, relabel, lx, button, mountView } = ctx.texts(TEXTS);
  const agentRows = new Map();
  const agents = el('ul', { id: 'artifact-agents', class: 'command-list' }, ...AGENTS.map((agent) => {
    const box = el('input', { type: 'checkbox', id: `artifact-agent-${agent}` });
    const dir = label(el('input', { type: 'text', class: 'artifact-directory', size: 30, spellcheck: 'false' }), 'directory');
    const state = el('span', { class: 'muted artifact-agent-state' });
    agentRows.set(agent, { box, dir, state });
    return el('li', { 'data-agent': agent }, el('label', { for: box.id }, box, ' ', lx('span', agent)), dir, state,
      button(undefined, 'stop', () => stop(agent), { class: 'artifact-stop quiet' }));
  }));
  const formatBoxes = new Map();
  const formats = el('div', { id: 'artifact-formats', class: 'actions' }, ...FORMATS.map((format) => {
    const box = el('input', { type: 'checkbox', id: `artifact-format-${format}`, checked: true });
    formatBoxes.set(format, box);
    return el('label', { for: box.id }, box, ' ', lx('span', format));
  }));
  const destination = el('input', { type: 'text', id: 'artifact-destination', size: 40, spellcheck: 'false' });
  const summary = el('p', { id: 'artifact-summary', class: 'muted' });
  const list = el('ul', { id: 'artifact-files', class: 'command-list' });
  const autoSync = el('input', { type: 'checkbox', id: 'artifact-auto-sync' });
  const status = el('p', { id: 'artifact-status', class: 'command-status', role: 'status' });
  const prev = button('artifact-prev', 'prev', () => page(-1), { disabled: true });
  const next = button('artifact-next', 'next', () => page(1), { disabled: true });
  const pager = el('div', { class: 'actions', hidden: true }, prev, next);
  let scan = null;
  const excluded = new Set();

  const act = (action) => ctx.invoke('agent_artifacts', { action });

  function say(key, ...args) {
    status.replaceChildren(label(el('span'), key, ...args));
    relabel(status);
  }

  async function loadStatus() {
    for (const [agent, row] of agentRows) {
      try {
        const reply = await act({ type: 'status', agent });
        if (reply && reply.directory && !row.dir.value) row.dir.value = reply.directory;
        row.state.textContent = reply && reply.syncing ? '⟳' : '';
        row.state.dataset.syncing = reply && reply.syncing ? 'yes' : 'no';
      } catch (error) {
        row.state.textContent = failure(ctx, error);
      }
    }
  }

  async function choose() {
    try {
      const chosen = await ctx.invoke('choose_artifact_directory', { title: t('chooseTitle') });
      if (chosen) destination.value = chosen;
    } catch (error) {
      status.textContent = failure(ctx, error);
    }
  }

  function options() {
    return {
      sources: AGENTS.map((agent) => {
        const row = agentRows.get(agent);
        const source = { agent, enabled: row.box.checked };
        if (row.dir.value.trim()) source.directory = row.dir.value.trim();
        return source;
      }),
      formats: FORMATS.filter((f) => formatBoxes.get(f).checked),
      destination: destination.value.trim(),
    };
  }

  function draw(reply) {
    scan = reply;
    const pages = Math.max(1, Math.ceil(reply.total / Math.max(1, reply.page_size)));
    summary.replaceChildren(reply.total ? label(el('span'), 'found', reply.total) : label(el('span'), 'none'));
    relabel(summary);
    prev.disabled = reply.page === 0;
    next.disabled = reply.page + 1 >= pages;
    pager.hidden = pages <= 1;
    list.replaceChildren(...reply.items.map((item) => {
      const box = el('input', { type: 'checkbox', class: 'artifact-pick', checked: !excluded.has(item.id), 'aria-label': item.path });
      box.addEventListener('change', () => (box.checked ? excluded.delete(item.id) : excluded.add(item.id)));
      return el('li', { class: 'artifact-file', 'data-id': item.id, 'data-format': item.format },
        box, el('span', { class: 'grow', text: item.path }), el('span', { class: 'muted', text: item.agent }));
    }));
  }

  async function runScan() {
    const chosen = options();
    if (!chosen.sources.some((s) => s.enabled)) {
      status.textContent = t('noAgent');
      return;
    }
    if (!chosen.destination) {
      status.textContent = t('noDestination');
      return;
    }
    status.textContent = '';
    excluded.clear();
    try {
      draw(await act({ type: 'scan', options: chosen }));
    } catch (error) {
      status.textContent = failure(ctx, error);
    }
  }

  async function page(step) {
    if (!scan) return;
    try {
      draw(await act({ type: 'page', scan: scan.scan, page: Math.max(0, scan.page + step) }));
    } catch (error) {
      status.textContent = failure(ctx, error);
    }
  }

  async function start() {
    if (!scan) return;
    try {
      const reply = await act({ type: 'start', scan: scan.scan, exclude_all: false, exceptions: [...excluded], auto_sync: autoSync.checked });
      say('started', reply.copied, reply.skipped);
      loadStatus();
    } catch (error) {
      status.textContent = failure(ctx, error);
    }
  }

  async function stop(agent) {
    try {
      await act({ type: 'stop', agent });
      say('stopped');
      loadStatus();
    } catch (error) {
      status.textContent = failure(ctx, error);
    }
  }

  const view = el('section', { class: 'tools-view command-view', id: 'agent-artifacts' },
    lx('h3', 'title'),
    lx('h4', 'agents'), agents,
    lx('h4', 'formats'), formats,
    el('div', { class: 'actions' }, el('label', { for: destination.id }, lx('span', 'destination')), destination,
      button('artifact-choose', 'choose', choose)),
    el('div', { class: 'actions' }, button('artifact-scan', 'scan', runScan)),
    summary, list, pager,
    el('div', { class: 'actions' }, el('label', { for: autoSync.id }, autoSync, ' ', lx('span', 'autoSync')),
      button('artifact-start', 'start', start)),
    status);
  loadStatus();
  return mountView(container, view);
}
