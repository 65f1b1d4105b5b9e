// The chat histories of agent applications: the sessions a source holds
// (searched, filtered by project, a page at a time), a preview of one, and
// importing the chosen ones now into the chat-import folder.
import { el } from '../dom.js';
import { failure } from '../commands.js';
import { useStyles } from '../tools/schema-form.js';

const SOURCES = ['claude', 'claude_desktop', 'codex', 'workbuddy'];

const TEXTS = {
  zh: {
    title: '导入聊天记录',
    source: '聊天来源',
    claude: 'Claude Code', claude_desktop: 'Claude 桌面版', codex: 'Codex', workbuddy: 'WorkBuddy',
    sourceRoot: '记录所在文件夹（留空则用来源的默认位置）',
    search: '搜索标题',
    project: '项目',
    allProjects: '全部项目',
    list: '列出会话',
    includeTools: '包含工具调用',
    preview: '预览',
    importNow: '立即导入所选会话',
    none: '没有找到会话',
    found: (total, page, pages) => `共 ${total} 个会话，第 ${page}/${pages} 页`,
    prev: '上一页',
    next: '下一页',
    noChoice: '请先选择要导入的会话',
    imported: (n) => `已导入 ${n} 个文件`,
    issues: '无法读取的文件',
    loading: '正在读取…',
  },
  en: {
    title: 'Import chat histories',
    source: 'Source',
    claude: 'Claude Code', claude_desktop: 'Claude desktop', codex: 'Codex', workbuddy: 'WorkBuddy',
    sourceRoot: "Folder of the histories (empty: the source's usual place)",
    search: 'Search titles',
    project: 'Project',
    allProjects: 'All projects',
    list: 'List sessions',
    includeTools: 'Include tool calls',
    preview: 'Preview',
    importNow: 'Import chosen sessions now',
    none: 'No sessions found',
    found: (total, page, pages) => `${total} sessions, page ${page} of ${pages}`,
    prev: 'Previous',
    next: 'Next',
    noChoice: 'Choose the sessions to import first',
    imported: (n) => `${n} files imported`,
    issues: 'Files that could not be read',
    loading: 'Loading…',
  },
  'zh-TW': {
    title: '匯入聊天記錄',
    source: '聊天來源',
    claude: 'Claude Code', claude_desktop: 'Claude 桌面版', codex: 'Codex', workbuddy: 'WorkBuddy',
    sourceRoot: '記錄所在資料夾（留空則使用來源的預設位置）',
    search: '搜尋標題',
    project: '專案',
    allProjects: '全部專案',
    list: '列出工作階段',
    includeTools: '包含工具呼叫',
    preview: '預覽',
    importNow: '立即匯入所選工作階段',
    none: '找不到工作階段',
    found: (total, page, pages) => `共 ${total} 個工作階段，第 ${page}/${pages} 頁`,
    prev: '上一頁',
    next: '下一頁',
    noChoice: '請先選擇要匯入的工作階段',
    imported: (n) => `已匯入 ${n} 個檔案`,
    issues: '無法讀取的檔案',
    loading: '正在讀取…',
  },
  ja: {
    title: 'チャット履歴のインポート',
    source: 'チャットの取得元',
    claude: 'Claude Code', claude_desktop: 'Claude デスクトップ版', codex: 'Codex', workbuddy: 'WorkBuddy',
    sourceRoot: '履歴のあるフォルダ（空欄の場合は取得元の既定の場所）',
    search: 'タイトルを検索',
    project: 'プロジェクト',
    allProjects: 'すべてのプロジェクト',
    list: 'セッションを一覧表示',
    includeTools: 'ツール呼び出しを含める',
    preview: 'プレビュー',
    importNow: '選択したセッションを今すぐインポート',
    none: 'セッションが見つかりません',
    found: (total, page, pages) => `${total} 件のセッション（${page}/${pages} ページ）`,
    prev: '前へ',
    next: '次へ',
    noChoice: '先にインポートするセッションを選択してください',
    imported: (n) => `${n} 個のファイルをインポートしました`,
    issues: '読み込めなかったファイル',
    loading: '読み込み中…',
  },
  ko: {
    title: '채팅 기록 가져오기',
    source: '채팅 출처',
    claude: 'Claude Code', claude_desktop: 'Claude 데스크톱', codex: 'Codex', workbuddy: 'WorkBuddy',
    sourceRoot: '기록이 있는 폴더(비워 두면 출처의 기본 위치)',
    search: '제목 검색',
    project: '프로젝트',
    allProjects: '모든 프로젝트',
    list: '세션 목록 보기',
    includeTools: '도구 호출 포함',
    preview: '미리 보기',
    importNow: '선택한 세션 지금 가져오기',
    none: '세션을 찾지 못했습니다',
    found: (total, page, pages) => `세션 ${total}개, ${page}/${pages} 페이지`,
    prev: '이전',
    next: '다음',
    noChoice: '먼저 가져올 세션을 선택하세요',
    imported: (n) => `파일 ${n}개를 가져왔습니다`,
    issues: '읽을 수 없는 파일',
    loading: '불러오는 중…',
  },
  es: {
    title: 'Importar historiales de chat',
    source: 'Origen',
    claude: 'Claude Code', claude_desktop: 'Claude para escritorio', codex: 'Codex', workbuddy: 'WorkBuddy',
    sourceRoot: 'Carpeta de los historiales (vacío: la ubicación habitual del origen)',
    search: 'Buscar en los títulos',
    project: 'Proyecto',
    allProjects: 'Todos los proyectos',
    list: 'Listar sesiones',
    includeTools: 'Incluir llamadas a herramientas',
    preview: 'Vista previa',
    importNow: 'Importar ahora las sesiones elegidas',
    none: 'No se encontraron sesiones',
    found: (total, page, pages) => `${total} sesiones, página ${page} de ${pages}`,
    prev: 'Anterior',
    next: 'Siguiente',
    noChoice: 'Elija primero las sesiones que quiere importar',
    imported: (n) => `${n} archivos importados`,
    issues: 'Archivos que no se pudieron leer',
    loading: 'Cargando…',
  },
};

export function mount(container, ctx) {
  useStyles();
  const { t, label, relabel, lx, button, mountView } = ctx.texts(TEXTS);
  const source = el('select', { id: 'chat-sessions-source' }, ...SOURCES.map((s) => lx('option', s, { value: s })));
  const root = label(el('input', { type: 'text', id: 'chat-sessions-root', size: 40, spellcheck: 'false' }), 'sourceRoot');
  const search = label(el('input', { type: 'text', id: 'chat-sessions-search', size: 20 }), 'search');
  const project = el('select', { id: 'chat-sessions-project' }, lx('option', 'allProjects', { value: '' }));
  const tools = el('input', { type: 'checkbox', id: 'chat-sessions-tools' });
  const summary = el('p', { id: 'chat-sessions-summary', class: 'muted' });
  const list = el('ul', { id: 'chat-sessions', class: 'command-list' });
  const issues = el('ul', { id: 'chat-sessions-issues', class: 'command-list' });
  const preview = el('section', { id: 'chat-preview', hidden: true });
  const status = el('p', { id: 'chat-sessions-status', class: 'command-status', role: 'status' });
  const prev = button('chat-sessions-prev', 'prev', () => go(-1), { disabled: true });
  const next = button('chat-sessions-next', 'next', () => go(1), { disabled: true });
  const pager = el('div', { class: 'actions', hidden: true }, prev, next);
  let catalog = null;
  let page = 0;

  function say(key, ...args) {
    status.replaceChildren(label(el('span'), key, ...args));
    relabel(status);
  }

  async function load() {
    say('loading');
    preview.hidden = true;
    try {
      catalog = await ctx.invoke('list_chat_sessions', {
        source: source.value,
        sourceRoot: root.value.trim() || null,
        query: { page, search: search.value.trim(), project: project.value },
      });
      status.textContent = '';
      draw();
    } catch (error) {
      catalog = null;
      list.replaceChildren();
      summary.textContent = '';
      status.textContent = failure(ctx, error);
    }
  }

  function draw() {
    const chosenProject = project.value;
    project.replaceChildren(lx('option', 'allProjects', { value: '' }),
      ...catalog.projects.map((p) => el('option', { value: p, text: p })));
    project.value = catalog.projects.includes(chosenProject) ? chosenProject : '';
    const pages = Math.max(1, Math.ceil(catalog.total / Math.max(1, catalog.page_size)));
    summary.replaceChildren(catalog.total
      ? label(el('span'), 'found', catalog.total, catalog.page + 1, pages)
      : label(el('span'), 'none'));
    prev.disabled = catalog.page === 0;
    next.disabled = catalog.page + 1 >= pages;
    pager.hidden = pages <= 1;
    list.replaceChildren(...catalog.sessions.map((session) => el('li', { class: 'chat-session', 'data-id': session.id },
      el('input', { type: 'checkbox', class: 'chat-session-pick', 'aria-label': session.title }),
      el('span', { class: 'grow' },
        el('strong', { class: 'chat-session-title', text: session.title || session.id }), ' ',
        el('span', { class: 'muted', text: [session.project, session.updated].filter(Boolean).join(' · ') })),
      button(undefined, 'preview', () => show(session), { class: 'chat-session-preview quiet' }))));
    issues.replaceChildren(...catalog.issues.map((issue) => el('li', { class: 'chat-issue' },
      el('span', { class: 'grow', text: `${issue.path}: ${issue.error}` }))));
    issues.hidden = !catalog.issues.length;
    relabel(summary);
    relabel(list);
  }

  function go(step) {
    page = Math.max(0, page + step);
    load();
  }

  async function show(session) {
    try {
      const shown = await ctx.invoke('preview_chat_import', {
        source: source.value, sourceRoot: catalog.source_root, paths: session.paths, includeTools: tools.checked });
      preview.replaceChildren(el('h4', { id: 'chat-preview-title', text: shown.title }),
        el('pre', { id: 'chat-preview-body', text: shown.body }));
      preview.hidden = false;
    } catch (error) {
      status.textContent = failure(ctx, error);
    }
  }

  async function importNow() {
    if (!catalog) return;
    const picked = [...list.querySelectorAll('.chat-session')]
      .filter((item) => item.querySelector('.chat-session-pick').checked)
      .map((item) => catalog.sessions.find((s) => s.id === item.dataset.id));
    if (!picked.length) {
      status.textContent = t('noChoice');
      return;
    }
    try {
      const items = await ctx.invoke('import_chat_sessions', {
        source: source.value, sourceRoot: catalog.source_root, sessions: picked, includeTools: tools.checked });
      const failed = items.filter((item) => item.error);
      say('imported', items.length - failed.length);
      for (const item of failed) status.append(el('div', { class: 'chat-import-failed', text: `${item.path}: ${item.error}` }));
    } catch (error) {
      status.textContent = failure(ctx, error);
    }
  }

  const view = el('section', { class: 'tools-view command-view', id: 'chat-sessions-view' },
    lx('h3', 'title'),
    el('div', { class: 'actions' },
      el('label', { for: source.id }, lx('span', 'source')), source, root),
    el('div', { class: 'actions' },
      search, el('label', { for: project.id }, lx('span', 'project')), project,
      button('chat-sessions-list', 'list', () => { page = 0; load(); })),
    summary, list, pager,
    el('div', { class: 'actions' },
      el('label', { for: tools.id }, tools, ' ', lx('span', 'includeTools')),
      button('chat-sessions-import', 'importNow', importNow)),
    status, issues, preview);
  source.addEventListener('change', () => { page = 0; load(); });
  load();
  return mountView(container, view);
}
