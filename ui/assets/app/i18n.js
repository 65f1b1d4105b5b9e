// Every text of the main window in Chinese and English. A node made with
// `tx` keeps its key and is relabelled when the language changes; views
// that build texts from data re-render through `onLanguage`.
import { el } from '../dom.js';
import { currentLanguage, setLanguage } from '../area-host.js';

// The interface languages of the locale registry, with its names. Texts
// exist in Chinese and English; the other languages read the default
// (Chinese) texts, as the registry's own fall-back does.
export const LANGUAGES = [
  { code: 'zh-CN', label: '简体中文' },
  { code: 'en', label: 'English' },
  { code: 'zh-TW', label: '繁體中文' },
  { code: 'ja', label: '日本語' },
  { code: 'ko', label: '한국어' },
  { code: 'es', label: 'Español' },
];

const TEXTS = {
  zh: {
    appName: 'RAZ Zodu',
    toggleSide: '显示或隐藏侧栏',
    searchPlaceholder: '搜索文档和笔记',
    searchRun: '搜索',
    library: '资料库',
    notes: '笔记',
    drafts: '草稿',
    conversations: '对话',
    tools: '工具与分享',
    views: '浏览与管理',
    settings: '设置',
    explore: '关系图',
    manage: '资料库管理',
    application: '应用',
    addRoot: '添加文件夹',
    rootPathPlaceholder: '文件夹的完整路径，例如 /home/me/笔记',
    indexOptions: '索引选项',
    extensions: '文件类型（逗号分隔，留空为默认）',
    convertOther: '转换其他格式的文档（PDF、Office 等）',
    noRoots: '还没有添加文件夹',
    noNotes: '还没有笔记',
    noDrafts: '还没有草稿',
    noConversations: '还没有对话',
    newDraft: '新草稿',
    newConversation: '新对话',
    loading: '正在读取…',
    adding: '正在添加…',
    files: (n) => `${n} 个文件`,
    status: { ready: '已就绪', indexing: '正在索引', scanning: '正在扫描', failed: '索引失败', paused: '已暂停', '': '' },
    expand: '展开',
    collapse: '收起',
    // folder view
    folder: '文件夹',
    up: '上一级',
    emptyFolder: '此文件夹是空的',
    read: '阅读',
    open: '打开',
    reveal: '显示位置',
    edit: '编辑',
    reindexFile: '重新索引',
    cannotPreview: '此文件无法在这里预览。',
    openWithSystem: '用系统程序打开',
    // search
    searchResults: '搜索结果',
    searching: '正在搜索…',
    found: (n) => `找到 ${n} 个结果`,
    notFound: '没有找到结果',
    pageOf: (i, n) => `第 ${i} / ${n} 页`,
    foundRange: (a, b, n) => `找到 ${n} 个结果，显示第 ${a}–${b} 个`,
    // reader
    outline: '大纲',
    noOutline: '没有标题',
    evidence: '依据',
    findPlaceholder: '在文档中查找',
    findCount: (i, n) => (n ? `${i} / ${n}` : '无匹配'),
    findPrev: '上一个',
    findNext: '下一个',
    page: (i) => `第 ${i} 页`,
    prevPage: '上一页',
    nextPage: '下一页',
    foldLevels: '阅读层级',
    foldRun: '折叠阅读',
    folding: '正在折叠…',
    levelFull: '全文',
    levelTakeaway: '要点',
    levelTopic: '主题',
    documentPick: '选择一个文件阅读',
    lines: (n) => `${n} 行`,
    // editor
    draftName: '草稿名称',
    save: '保存',
    saveDraft: '保存草稿',
    saved: '已保存',
    draftSaved: '草稿已保存',
    conflict: '文件已在磁盘上改动，没有覆盖。请重新打开后再编辑。',
    preview: '预览',
    deleteDraft: '删除草稿',
    editing: (name) => `编辑：${name}`,
    // thread
    askPlaceholder: '向知识库提问',
    ask: '提问',
    stop: '停止',
    stopped: '已停止',
    sent: '已发送问题…',
    stage: { searching: '正在检索…', answering: '正在生成回答…', done: '已完成' },
    noAnswer: '（没有回答）',
    saveNote: '保存为笔记',
    noteSaved: '已保存为笔记',
    summarize: '总结这些结果',
    summary: '总结',
    line: (n) => `第 ${n} 行`,
    toolAsk: (tool, server) => `要调用工具 ${tool}（${server}）吗？`,
    allow: '允许',
    deny: '拒绝',
    toolAllowed: '已允许调用工具',
    toolDenied: '已拒绝调用工具',
    rename: '重命名',
    remove: '删除',
    clearConversations: '清空对话',
    conversationTitle: '对话标题',
    messages: (n) => `${n} 条消息`,
    threadEmpty: '提出一个问题，开始新的对话',
    // notes
    question: (q) => `问题：${q}`,
    noteState: (s) => `状态：${s}`,
    noteStates: { intact: '完好', moved: '已移动', changed: '已改动', missing: '来源缺失', unverified: '未核对' },
    // exploration
    scope: '范围',
    allRoots: '全部文件夹',
    exploreLoad: '绘制关系图',
    exploreEmpty: '没有可显示的文档',
    exploreStats: (d, e) => `${d} 个文档 · ${e} 条关系`,
    neighbours: '相关文档',
    relatedBy: '关联依据',
    exploreHint: '拖动平移，滚轮缩放，点选文档查看相关文档',
    moreNeighbours: '更多',
    // management
    manageRoots: '文件夹与索引选项',
    refresh: '刷新',
    reindexAll: '全部重新索引',
    pauseIndexing: '暂停索引',
    resumeIndexing: '继续索引',
    workers: '转换进程数',
    setWorkers: '设置',
    indexStatus: '索引状态',
    indexIdle: '没有正在进行的索引任务',
    indexPaused: '索引已暂停',
    failedFiles: (n) => `${n} 个文件索引失败`,
    retryFailed: '重试失败的索引',
    history: '索引历史',
    noHistory: '没有索引历史',
    showLog: '查看日志',
    noLog: '此次索引没有日志',
    openFile: '打开文件',
    clearHistory: '清空历史',
    removedDirs: '已移除的目录',
    noneRemoved: '没有已移除的目录',
    trash: '移到废纸篓',
    importFiles: '导入文件',
    importPaths: '要导入的文件路径，每行一个',
    importTo: '导入到',
    importRun: '导入',
    imported: '已导入',
    verifyNotes: '核对笔记',
    verified: (n) => `已核对 ${n} 篇笔记`,
    dangerZone: '危险操作',
    removeAllRoots: '移除所有文件夹',
    clearAllData: '清除所有数据',
    confirmTitle: '请确认',
    confirm: '确定',
    cancel: '取消',
    confirmRemoveRoot: (p) => `从知识库中移除文件夹“${p}”？文件本身不会被删除。`,
    confirmTrash: (p) => `把文件夹“${p}”移到废纸篓？`,
    confirmRemoveAll: '从知识库中移除所有文件夹？文件本身不会被删除。',
    confirmClearAll: '清除知识库的所有数据（文件夹、对话、笔记与草稿）？此操作无法撤销。',
    confirmClearHistory: '清空所有索引历史？',
    confirmClearConversations: '删除所有对话？',
    confirmDeleteDraft: (n) => `删除草稿“${n}”？`,
    confirmMigrate: (p) => `把知识库移到“${p}”？应用会随后重新启动。`,
    rebuild: '保存并重建索引',
    saveOptions: '保存选项',
    optionsSaved: '索引选项已保存',
    libraryFiles: '文件与索引状态',
    doclingLog: '转换日志',
    done: '完成',
    // application
    dataDirectory: '数据目录',
    openFolder: '打开文件夹',
    moveTo: '移动到',
    movePlaceholder: '新的数据目录的完整路径',
    move: '移动',
    quickSearch: '快捷搜索',
    quickSearchEnabled: '启用快捷搜索',
    shortcut: '快捷键',
    shortcutHint: '格式：一个或几个修饰键（CommandOrControl、Ctrl、Alt、Shift、Super）加一个按键，用 + 连接，例如 CommandOrControl+Shift+Space 或 Alt+K。',
    shortcutInvalid: '快捷键格式不正确。',
    shortcutUnregistered: '无法注册这个快捷键，它可能已被其他程序占用。',
    quickSearchUnread: '未能读取已保存的快捷搜索设置，为避免覆盖，暂不能保存。',
    systemDetail: (text) => `系统信息：${text}`,
    systemFailure: '操作未能完成，系统报告了一个错误。',
    showQuickSearch: '打开快捷搜索',
    about: '关于',
    aboutLinks: { project: '项目主页', company: '公司网站', docling: 'Docling', 'morvo-console': 'Morvo 控制台', '302-api-keys': '302 API 密钥' },
    externalLink: '打开网址',
    externalPlaceholder: 'https://',
    help: '帮助文档',
    helpPath: '帮助文档的路径，例如 index.md',
    language: '界面语言',
    service: 'RAZ 服务',
    version: (v) => `版本 ${v}`,
    checking: '正在检查…',
    connected: '已连接',
    disconnected: '未连接',
    quitting: '正在退出…',
    close: '关闭',
  },
  en: {
    appName: 'RAZ Zodu',
    toggleSide: 'Show or hide the side panel',
    searchPlaceholder: 'Search documents and notes',
    searchRun: 'Search',
    library: 'Library',
    notes: 'Notes',
    drafts: 'Drafts',
    conversations: 'Conversations',
    tools: 'Tools and sharing',
    views: 'Explore and manage',
    settings: 'Settings',
    explore: 'Graph',
    manage: 'Library management',
    application: 'Application',
    addRoot: 'Add folder',
    rootPathPlaceholder: 'Full path of a folder, e.g. /home/me/notes',
    indexOptions: 'Index options',
    extensions: 'File types (comma separated, empty for the default)',
    convertOther: 'Convert documents of other formats (PDF, Office, …)',
    noRoots: 'No folders yet',
    noNotes: 'No notes yet',
    noDrafts: 'No drafts yet',
    noConversations: 'No conversations yet',
    newDraft: 'New draft',
    newConversation: 'New conversation',
    loading: 'Loading…',
    adding: 'Adding…',
    files: (n) => `${n} ${n === 1 ? 'file' : 'files'}`,
    status: { ready: 'Ready', indexing: 'Indexing', scanning: 'Scanning', failed: 'Failed', paused: 'Paused', '': '' },
    expand: 'Expand',
    collapse: 'Collapse',
    folder: 'Folder',
    up: 'Up',
    emptyFolder: 'This folder is empty',
    read: 'Read',
    open: 'Open',
    reveal: 'Show in folder',
    edit: 'Edit',
    reindexFile: 'Reindex',
    cannotPreview: 'This file cannot be previewed here.',
    openWithSystem: 'Open with the system',
    searchResults: 'Search results',
    searching: 'Searching…',
    found: (n) => `${n} ${n === 1 ? 'result' : 'results'}`,
    notFound: 'Nothing found',
    pageOf: (i, n) => `Page ${i} of ${n}`,
    foundRange: (a, b, n) => `${n} ${n === 1 ? 'result' : 'results'}, showing ${a}–${b}`,
    outline: 'Outline',
    noOutline: 'No headings',
    evidence: 'Evidence',
    findPlaceholder: 'Find in document',
    findCount: (i, n) => (n ? `${i} / ${n}` : 'No match'),
    findPrev: 'Previous',
    findNext: 'Next',
    page: (i) => `Page ${i}`,
    prevPage: 'Previous page',
    nextPage: 'Next page',
    foldLevels: 'Reading levels',
    foldRun: 'Fold',
    folding: 'Folding…',
    levelFull: 'Full text',
    levelTakeaway: 'Takeaways',
    levelTopic: 'Topics',
    documentPick: 'Choose a file to read',
    lines: (n) => `${n} ${n === 1 ? 'line' : 'lines'}`,
    draftName: 'Draft name',
    save: 'Save',
    saveDraft: 'Save draft',
    saved: 'Saved',
    draftSaved: 'Draft saved',
    conflict: 'The file changed on disk; nothing was overwritten. Open it again before editing.',
    preview: 'Preview',
    deleteDraft: 'Delete draft',
    editing: (name) => `Editing: ${name}`,
    askPlaceholder: 'Ask the knowledge base',
    ask: 'Ask',
    stop: 'Stop',
    stopped: 'Stopped',
    sent: 'Question sent…',
    stage: { searching: 'Searching…', answering: 'Writing the answer…', done: 'Done' },
    noAnswer: '(no answer)',
    saveNote: 'Save as note',
    noteSaved: 'Saved as a note',
    summarize: 'Summarize these results',
    summary: 'Summary',
    line: (n) => `line ${n}`,
    toolAsk: (tool, server) => `Allow the tool ${tool} (${server}) to run?`,
    allow: 'Allow',
    deny: 'Deny',
    toolAllowed: 'Tool call allowed',
    toolDenied: 'Tool call denied',
    rename: 'Rename',
    remove: 'Delete',
    clearConversations: 'Clear conversations',
    conversationTitle: 'Conversation title',
    messages: (n) => `${n} ${n === 1 ? 'message' : 'messages'}`,
    threadEmpty: 'Ask a question to start a conversation',
    question: (q) => `Question: ${q}`,
    noteState: (s) => `State: ${s}`,
    noteStates: { intact: 'Intact', moved: 'Moved', changed: 'Changed', missing: 'Source missing', unverified: 'Not verified' },
    scope: 'Scope',
    allRoots: 'All folders',
    exploreLoad: 'Draw the graph',
    exploreEmpty: 'No documents to show',
    exploreStats: (d, e) => `${d} documents · ${e} links`,
    neighbours: 'Related documents',
    relatedBy: 'Why they are related',
    exploreHint: 'Drag to pan, scroll to zoom, select a document to see its neighbours',
    moreNeighbours: 'More',
    manageRoots: 'Folders and index options',
    refresh: 'Refresh',
    reindexAll: 'Reindex everything',
    pauseIndexing: 'Pause indexing',
    resumeIndexing: 'Resume indexing',
    workers: 'Conversion workers',
    setWorkers: 'Set',
    indexStatus: 'Index status',
    indexIdle: 'No index work in progress',
    indexPaused: 'Indexing is paused',
    failedFiles: (n) => `${n} ${n === 1 ? 'file' : 'files'} failed to index`,
    retryFailed: 'Retry failed indexes',
    history: 'Index history',
    noHistory: 'No index history',
    showLog: 'Show log',
    noLog: 'This run has no log',
    openFile: 'Open file',
    clearHistory: 'Clear history',
    removedDirs: 'Removed directories',
    noneRemoved: 'No removed directories',
    trash: 'Move to trash',
    importFiles: 'Import files',
    importPaths: 'Paths of the files to import, one per line',
    importTo: 'Import into',
    importRun: 'Import',
    imported: 'Imported',
    verifyNotes: 'Verify notes',
    verified: (n) => `${n} ${n === 1 ? 'note' : 'notes'} verified`,
    dangerZone: 'Destructive actions',
    removeAllRoots: 'Remove all folders',
    clearAllData: 'Clear all data',
    confirmTitle: 'Please confirm',
    confirm: 'OK',
    cancel: 'Cancel',
    confirmRemoveRoot: (p) => `Remove the folder “${p}” from the knowledge base? The files themselves stay.`,
    confirmTrash: (p) => `Move the folder “${p}” to the trash?`,
    confirmRemoveAll: 'Remove every folder from the knowledge base? The files themselves stay.',
    confirmClearAll: 'Clear all data of the knowledge base (folders, conversations, notes and drafts)? This cannot be undone.',
    confirmClearHistory: 'Clear the whole index history?',
    confirmClearConversations: 'Delete every conversation?',
    confirmDeleteDraft: (n) => `Delete the draft “${n}”?`,
    confirmMigrate: (p) => `Move the knowledge base to “${p}”? The application restarts afterwards.`,
    rebuild: 'Save and rebuild the index',
    saveOptions: 'Save options',
    optionsSaved: 'Index options saved',
    libraryFiles: 'Files and their index state',
    doclingLog: 'Conversion log',
    done: 'Done',
    dataDirectory: 'Data directory',
    openFolder: 'Open folder',
    moveTo: 'Move to',
    movePlaceholder: 'Full path of the new data directory',
    move: 'Move',
    quickSearch: 'Quick search',
    quickSearchEnabled: 'Enable quick search',
    shortcut: 'Shortcut',
    shortcutHint: 'Form: one or more modifiers (CommandOrControl, Ctrl, Alt, Shift, Super) and one key, joined by +, for example CommandOrControl+Shift+Space or Alt+K.',
    shortcutInvalid: 'The shortcut is not in the accepted form.',
    shortcutUnregistered: 'This shortcut could not be registered; another program may be using it.',
    quickSearchUnread: 'The saved quick-search settings could not be read; saving is off so that they are not overwritten.',
    systemDetail: (text) => `System message: ${text}`,
    systemFailure: 'The action could not be completed; the system reported an error.',
    showQuickSearch: 'Open quick search',
    about: 'About',
    aboutLinks: { project: 'Project page', company: 'Company website', docling: 'Docling', 'morvo-console': 'Morvo console', '302-api-keys': '302 API keys' },
    externalLink: 'Open address',
    externalPlaceholder: 'https://',
    help: 'Help documents',
    helpPath: 'Path of a help document, e.g. index.md',
    language: 'Interface language',
    service: 'RAZ service',
    version: (v) => `Version ${v}`,
    checking: 'Checking…',
    connected: 'Connected',
    disconnected: 'Not connected',
    quitting: 'Quitting…',
    close: 'Close',
  },
};

export function lang() {
  return currentLanguage();
}

// The text of `key` in the current language; functions take `args`.
export function t(key, ...args) {
  const table = TEXTS[lang()] || TEXTS.zh;
  const value = key in table ? table[key] : TEXTS.zh[key];
  if (typeof value === 'function') return value(...args);
  return value === undefined ? key : value;
}

// A text of a member table (for example a status word).
export function tm(key, member) {
  const table = t(key);
  return table && typeof table === 'object' && member in table ? table[member] : member;
}

const labelled = new Set();

// Gives `node` the text of `key` (or sets attribute `attr`) now and after
// every change of language.
export function tx(node, key, attr) {
  const entry = { ref: new WeakRef(node), key, attr };
  labelled.add(entry);
  apply(entry, node);
  return node;
}

function apply(entry, node) {
  const text = t(entry.key);
  if (entry.attr) node.setAttribute(entry.attr, text);
  else node.textContent = text;
}

function relabel() {
  for (const entry of labelled) {
    const node = entry.ref.deref();
    if (!node) labelled.delete(entry);
    else apply(entry, node);
  }
}

const listeners = new Set();
export function onLanguage(callback) {
  listeners.add(callback);
  return () => listeners.delete(callback);
}

// The interface language code (a registry code): 'en' shows English, any
// other code the Chinese texts.
let code = document.documentElement.lang === 'en' ? 'en' : 'zh-CN';
export function languageCode() {
  return code;
}

export function useLanguage(next) {
  code = typeof next === 'string' && next ? next : 'zh-CN';
  setLanguage(code === 'en' || code.startsWith('en-') ? 'en' : 'zh');
  document.documentElement.dataset.language = code;
  relabel();
  for (const callback of listeners) callback(code);
}

// An element whose text follows the language.
export function lx(tag, key, props = {}) {
  return tx(el(tag, props), key);
}
