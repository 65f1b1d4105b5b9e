// Backup and restore of the whole configuration. Export: a password typed
// twice (left empty, the file holds the keys readable, and the view says
// so). Import: choose a file, give its password when it has one, look at
// what it holds (each folder, whether it exists here and where to put it,
// the tool servers it would set up), then apply. Every text from the
// application is set as text.
import { el, replaceChildren } from '../dom.js';
import { ONE_FOLDER, choosePath, textInput } from '../area-view.js';
import { callShown } from '../commands.js';

const TEXTS = {
  zh: {
    exportTitle: '导出配置',
    exportIntro: '把设置、密钥、快捷搜索、索引文件夹和频道网站保存到一个 .razconfig 文件。',
    password: '备份密码',
    passwordAgain: '再次输入密码',
    passwordHint: '至少 8 个字符；留空则不加密',
    emptyWarning: '未设置密码：模型密钥和工具服务凭据将以可读形式保存在文件中，请妥善保管该文件。',
    mismatch: '两次输入的密码不一致',
    export: '导出…',
    exporting: '正在导出…',
    exported: '配置已导出',
    exportCancelled: '已取消导出',
    importTitle: '导入配置',
    importIntro: '从 .razconfig 文件恢复配置。本机的代理、更新、笔记目录、聊天导入目录和转换存储设置保持不变。',
    fileLabel: '备份文件的完整路径',
    fileHint: '例如 /home/me/RAZ Zodu.razconfig',
    chooseFile: '选择文件…',
    read: '读取',
    reading: '正在读取…',
    needPassword: '此备份受密码保护，请输入密码。',
    continue: '继续',
    folders: '文件夹',
    noFolders: '备份中没有文件夹',
    available: '本机存在',
    missing: '本机不存在',
    restore: '恢复',
    target: '位置',
    chooseFolder: '选择…',
    siteTitle: (title) => `发布网站：${title}`,
    counts: (p) => `新发布网站 ${p.published} 个，新订阅 ${p.subscriptions} 个，工具服务凭据 ${p.mcp} 组`,
    servers: '将设置的工具服务（请确认它们来自可信的来源）',
    runs: '运行',
    calls: '访问',
    apply: '导入',
    applying: '正在导入…',
    applied: '配置已导入',
    roots: '当前索引文件夹',
  },
  en: {
    exportTitle: 'Export the configuration',
    exportIntro: 'Saves settings, keys, quick search, indexed folders and channel sites to one .razconfig file.',
    password: 'Backup password',
    passwordAgain: 'Password again',
    passwordHint: 'at least 8 characters; leave empty for no encryption',
    emptyWarning: 'No password: model keys and tool-server credentials will be stored readable in the file. Keep it safe.',
    mismatch: 'The two passwords differ',
    export: 'Export…',
    exporting: 'Exporting…',
    exported: 'Configuration exported',
    exportCancelled: 'Export cancelled',
    importTitle: 'Import a configuration',
    importIntro: 'Restores a configuration from a .razconfig file. This machine keeps its proxy, update, notes folder, chat-import folder and conversion storage settings.',
    fileLabel: 'Full path of the backup file',
    fileHint: 'for example /home/me/RAZ Zodu.razconfig',
    chooseFile: 'Choose a file…',
    read: 'Read',
    reading: 'Reading…',
    needPassword: 'This backup is protected by a password. Enter it.',
    continue: 'Continue',
    folders: 'Folders',
    noFolders: 'The backup holds no folders',
    available: 'exists here',
    missing: 'missing here',
    restore: 'Restore',
    target: 'Location',
    chooseFolder: 'Choose…',
    siteTitle: (title) => `Published site: ${title}`,
    counts: (p) => `${p.published} new published sites, ${p.subscriptions} new subscriptions, ${p.mcp} tool-server credentials`,
    servers: 'Tool servers it will set up (make sure they come from a source you trust)',
    runs: 'runs',
    calls: 'calls',
    apply: 'Import',
    applying: 'Importing…',
    applied: 'Configuration imported',
    roots: 'Indexed folders now',
  },
  'zh-TW': {
    exportTitle: '匯出設定',
    exportIntro: '將設定、金鑰、快捷搜尋、索引資料夾和頻道網站儲存到一個 .razconfig 檔案。',
    password: '備份密碼',
    passwordAgain: '再次輸入密碼',
    passwordHint: '至少 8 個字元；留空則不加密',
    emptyWarning: '未設定密碼：模型金鑰和工具伺服器憑證將以可讀取的形式儲存在檔案中，請妥善保管該檔案。',
    mismatch: '兩次輸入的密碼不一致',
    export: '匯出…',
    exporting: '正在匯出…',
    exported: '設定已匯出',
    exportCancelled: '已取消匯出',
    importTitle: '匯入設定',
    importIntro: '從 .razconfig 檔案還原設定。本機的代理、更新、筆記目錄、聊天匯入目錄和轉換儲存設定保持不變。',
    fileLabel: '備份檔案的完整路徑',
    fileHint: '例如 /home/me/RAZ Zodu.razconfig',
    chooseFile: '選擇檔案…',
    read: '讀取',
    reading: '正在讀取…',
    needPassword: '此備份受密碼保護，請輸入密碼。',
    continue: '繼續',
    folders: '資料夾',
    noFolders: '備份中沒有資料夾',
    available: '本機存在',
    missing: '本機不存在',
    restore: '還原',
    target: '位置',
    chooseFolder: '選擇…',
    siteTitle: (title) => `發布網站：${title}`,
    counts: (p) => `新發布網站 ${p.published} 個，新訂閱 ${p.subscriptions} 個，工具伺服器憑證 ${p.mcp} 組`,
    servers: '將設定的工具伺服器（請確認它們來自可信任的來源）',
    runs: '執行',
    calls: '存取',
    apply: '匯入',
    applying: '正在匯入…',
    applied: '設定已匯入',
    roots: '目前的索引資料夾',
  },
  ja: {
    exportTitle: '設定のエクスポート',
    exportIntro: '設定、キー、クイック検索、インデックス対象のフォルダ、チャンネルサイトを 1 つの .razconfig ファイルに保存します。',
    password: 'バックアップのパスワード',
    passwordAgain: 'パスワード（確認）',
    passwordHint: '8 文字以上。空欄の場合は暗号化しません',
    emptyWarning: 'パスワードが設定されていません。モデルのキーとツールサーバーの認証情報は読み取れる形でファイルに保存されます。ファイルは大切に保管してください。',
    mismatch: '2 つのパスワードが一致しません',
    export: 'エクスポート…',
    exporting: 'エクスポート中…',
    exported: '設定をエクスポートしました',
    exportCancelled: 'エクスポートをキャンセルしました',
    importTitle: '設定のインポート',
    importIntro: '.razconfig ファイルから設定を復元します。このコンピュータのプロキシ、更新、ノートのフォルダ、チャットのインポート先フォルダ、変換の保存先の設定はそのまま残ります。',
    fileLabel: 'バックアップファイルのフルパス',
    fileHint: '例：/home/me/RAZ Zodu.razconfig',
    chooseFile: 'ファイルを選択…',
    read: '読み込む',
    reading: '読み込み中…',
    needPassword: 'このバックアップはパスワードで保護されています。パスワードを入力してください。',
    continue: '続行',
    folders: 'フォルダ',
    noFolders: 'バックアップにフォルダは含まれていません',
    available: 'このコンピュータにあります',
    missing: 'このコンピュータにはありません',
    restore: '復元',
    target: '場所',
    chooseFolder: '選択…',
    siteTitle: (title) => `公開サイト：${title}`,
    counts: (p) => `新しい公開サイト ${p.published} 件、新しい購読 ${p.subscriptions} 件、ツールサーバーの認証情報 ${p.mcp} 件`,
    servers: '設定されるツールサーバー（信頼できる提供元のものか確認してください）',
    runs: '実行',
    calls: 'アクセス',
    apply: 'インポート',
    applying: 'インポート中…',
    applied: '設定をインポートしました',
    roots: '現在のインデックス対象フォルダ',
  },
  ko: {
    exportTitle: '구성 내보내기',
    exportIntro: '설정, 키, 빠른 검색, 색인된 폴더, 채널 사이트를 .razconfig 파일 하나에 저장합니다.',
    password: '백업 비밀번호',
    passwordAgain: '비밀번호 다시 입력',
    passwordHint: '8자 이상. 비워 두면 암호화하지 않습니다',
    emptyWarning: '비밀번호가 없습니다. 모델 키와 도구 서버 자격 증명이 읽을 수 있는 형태로 파일에 저장됩니다. 파일을 안전하게 보관하세요.',
    mismatch: '두 비밀번호가 일치하지 않습니다',
    export: '내보내기…',
    exporting: '내보내는 중…',
    exported: '구성을 내보냈습니다',
    exportCancelled: '내보내기를 취소했습니다',
    importTitle: '구성 가져오기',
    importIntro: '.razconfig 파일에서 구성을 복원합니다. 이 컴퓨터의 프록시, 업데이트, 노트 폴더, 채팅 가져오기 폴더, 변환 저장소 설정은 그대로 유지됩니다.',
    fileLabel: '백업 파일의 전체 경로',
    fileHint: '예: /home/me/RAZ Zodu.razconfig',
    chooseFile: '파일 선택…',
    read: '읽기',
    reading: '읽는 중…',
    needPassword: '이 백업은 비밀번호로 보호되어 있습니다. 비밀번호를 입력하세요.',
    continue: '계속',
    folders: '폴더',
    noFolders: '백업에 폴더가 없습니다',
    available: '이 컴퓨터에 있음',
    missing: '이 컴퓨터에 없음',
    restore: '복원',
    target: '위치',
    chooseFolder: '선택…',
    siteTitle: (title) => `게시 사이트: ${title}`,
    counts: (p) => `새 게시 사이트 ${p.published}개, 새 구독 ${p.subscriptions}개, 도구 서버 자격 증명 ${p.mcp}개`,
    servers: '설정될 도구 서버(신뢰할 수 있는 출처인지 확인하세요)',
    runs: '실행',
    calls: '접속',
    apply: '가져오기',
    applying: '가져오는 중…',
    applied: '구성을 가져왔습니다',
    roots: '현재 색인된 폴더',
  },
  es: {
    exportTitle: 'Exportar la configuración',
    exportIntro: 'Guarda la configuración, las claves, la búsqueda rápida, las carpetas indexadas y los sitios de canal en un único archivo .razconfig.',
    password: 'Contraseña de la copia',
    passwordAgain: 'Repita la contraseña',
    passwordHint: 'al menos 8 caracteres; déjelo vacío para no cifrar',
    emptyWarning: 'Sin contraseña: las claves de los modelos y las credenciales de los servidores de herramientas se guardarán legibles en el archivo. Guárdelo en un lugar seguro.',
    mismatch: 'Las dos contraseñas no coinciden',
    export: 'Exportar…',
    exporting: 'Exportando…',
    exported: 'Configuración exportada',
    exportCancelled: 'Exportación cancelada',
    importTitle: 'Importar una configuración',
    importIntro: 'Restaura una configuración desde un archivo .razconfig. Este equipo conserva su configuración de proxy, actualizaciones, carpeta de notas, carpeta de importación de chats y almacenamiento de conversiones.',
    fileLabel: 'Ruta completa del archivo de copia',
    fileHint: 'por ejemplo /home/me/RAZ Zodu.razconfig',
    chooseFile: 'Elegir un archivo…',
    read: 'Leer',
    reading: 'Leyendo…',
    needPassword: 'Esta copia está protegida con contraseña. Introdúzcala.',
    continue: 'Continuar',
    folders: 'Carpetas',
    noFolders: 'La copia no contiene carpetas',
    available: 'existe en este equipo',
    missing: 'no existe en este equipo',
    restore: 'Restaurar',
    target: 'Ubicación',
    chooseFolder: 'Elegir…',
    siteTitle: (title) => `Sitio publicado: ${title}`,
    counts: (p) => `${p.published} sitios publicados nuevos, ${p.subscriptions} suscripciones nuevas, ${p.mcp} credenciales de servidores de herramientas`,
    servers: 'Servidores de herramientas que se configurarán (asegúrese de que vienen de una fuente de confianza)',
    runs: 'ejecuta',
    calls: 'llama a',
    apply: 'Importar',
    applying: 'Importando…',
    applied: 'Configuración importada',
    roots: 'Carpetas indexadas ahora',
  },
};

// The interface's own flags that travel with a backup.
const FLAGS = [['gallery', 'raz.gallery'], ['discover', 'raz.discover'], ['discoverFirst', 'raz.discoverFirst']];

function readFlag(key) {
  try {
    return localStorage.getItem(key) === 'true';
  } catch {
    return false;
  }
}
function writeFlag(key, value) {
  try {
    localStorage.setItem(key, value ? 'true' : 'false');
  } catch {
    // Storage may be unavailable; the flags are a convenience.
  }
}

function titleText(value) {
  if (value === null || value === undefined) return '';
  return typeof value === 'string' ? value : JSON.stringify(value);
}

export function mount(container, ctx) {
  const { t, lx, hint, follow } = ctx.texts(TEXTS);
  const call = (command, args, status) => callShown(ctx, command, args, status);

  // --- export ----------------------------------------------------------
  const password = hint(el('input', { type: 'password', id: 'backup-password', autocomplete: 'new-password' }),
    'passwordHint');
  const passwordAgain = el('input', { type: 'password', id: 'backup-password-again', autocomplete: 'new-password' });
  const emptyWarning = lx('p', 'emptyWarning', { class: 'warning', id: 'backup-empty-warning', role: 'note' });
  const exportStatus = el('p', { class: 'muted', id: 'backup-export-status', role: 'status' });
  const exportButton = lx('button', 'export', { type: 'submit', id: 'backup-export' });
  const showWarning = () => { emptyWarning.hidden = password.value !== '' || passwordAgain.value !== ''; };
  password.addEventListener('input', showWarning);
  passwordAgain.addEventListener('input', showWarning);

  async function exportConfig() {
    if (password.value !== passwordAgain.value) {
      exportStatus.textContent = t.mismatch;
      return;
    }
    const args = { password: password.value };
    for (const [name, key] of FLAGS) args[name] = readFlag(key);
    exportButton.disabled = true;
    exportStatus.textContent = t.exporting;
    const answer = await call('export_config', args, exportStatus);
    exportButton.disabled = false;
    if (!answer.ok) return;
    exportStatus.textContent = answer.value ? t.exported : t.exportCancelled;
    if (answer.value) {
      password.value = '';
      passwordAgain.value = '';
      showWarning();
    }
  }

  const exportCard = el('section', { class: 'card', id: 'backup-export-card' },
    lx('h2', 'exportTitle'), lx('p', 'exportIntro', { class: 'muted' }),
    el('form', { class: 'stack-form', onsubmit: (e) => { e.preventDefault(); exportConfig(); } },
      el('label', {}, lx('span', 'password'), password),
      el('label', {}, lx('span', 'passwordAgain'), passwordAgain),
      emptyWarning, exportButton),
    exportStatus);

  // --- import ----------------------------------------------------------
  const fileInput = hint(textInput({ id: 'backup-file' }), 'fileHint');
  const importPassword = el('input', { type: 'password', id: 'backup-import-password', autocomplete: 'off' });
  const passwordBox = el('form', { class: 'stack-form', id: 'backup-password-box', hidden: true,
    onsubmit: (e) => { e.preventDefault(); readFile(); } },
  lx('p', 'needPassword'), importPassword, lx('button', 'continue', { type: 'submit', id: 'backup-continue' }));
  const importStatus = el('p', { class: 'muted', id: 'backup-import-status', role: 'status' });
  const previewBox = el('div', { id: 'backup-preview', hidden: true });
  const rootsBox = el('div', { id: 'backup-roots' });
  let preview = null;
  let rows = [];  // { path, restore checkbox, target input }
  let restoredRoots = null;

  async function chooseFile() {
    const options = { directory: false, multiple: false, filters: [{ name: 'RAZ Zodu', extensions: ['razconfig'] }] };
    const picked = await choosePath(ctx, options, importStatus);
    if (picked !== null) fileInput.value = picked;
  }

  async function readFile() {
    const path = fileInput.value.trim();
    if (!path) return;
    preview = null;
    previewBox.hidden = true;
    importStatus.textContent = t.reading;
    const answer = await call('import_config', { path, password: importPassword.value }, importStatus);
    if (!answer.ok) return;
    importStatus.textContent = '';
    if (answer.value && answer.value.passwordRequired) {
      passwordBox.hidden = false;
      importPassword.focus();
      return;
    }
    passwordBox.hidden = true;
    preview = answer.value;
    rows = [];
    renderPreview();
  }

  async function chooseFolder(input) {
    const picked = await choosePath(ctx, ONE_FOLDER, importStatus);
    if (picked !== null) input.value = picked;
  }

  function renderPreview() {
    if (!preview) return;
    // A language change keeps what the user chose so far.
    const before = new Map(rows.map((r) => [r.path, { restore: r.restore.checked, target: r.target.value }]));
    rows = preview.folders.map((folder) => {
      const kept = before.get(folder.path);
      const restore = el('input', { type: 'checkbox', class: 'backup-restore' });
      restore.checked = kept ? kept.restore : folder.available;
      const target = textInput({ class: 'backup-target', 'aria-label': t.target });
      target.value = kept ? kept.target : folder.available ? folder.path : '';
      target.addEventListener('input', () => { if (target.value.trim()) restore.checked = true; });
      const choose = el('button', { type: 'button', class: 'quiet', text: t.chooseFolder,
        onclick: () => chooseFolder(target).then(() => { if (target.value) restore.checked = true; }) });
      const node = el('li', { class: 'backup-folder', 'data-path': folder.path,
        'data-available': folder.available ? 'true' : 'false' },
      el('label', { class: 'check' }, restore, el('span', { text: t.restore })), ' ',
      el('strong', { class: 'backup-folder-path', text: folder.path }), ' ',
      el('span', { class: folder.available ? 'muted' : 'warning', text: folder.available ? t.available : t.missing }),
      'title' in folder ? el('span', { class: 'muted', text: ` · ${t.siteTitle(titleText(folder.title))}` }) : null,
      el('div', { class: 'inline-form' }, target, choose));
      return { path: folder.path, restore, target, node };
    });
    const servers = Array.isArray(preview.servers) ? preview.servers : [];
    replaceChildren(previewBox,
      el('h3', { text: t.folders }),
      rows.length ? el('ul', { class: 'backup-folders', id: 'backup-folders' }, rows.map((r) => r.node))
        : el('p', { class: 'muted', text: t.noFolders }),
      el('p', { id: 'backup-counts', text: t.counts(preview) }),
      servers.length ? el('div', { id: 'backup-servers' },
        el('p', { class: 'warning', text: t.servers }),
        el('ul', {}, servers.map((s) => el('li', { 'data-id': s.id },
          el('strong', { text: s.name || s.id }), ' ',
          el('span', { class: 'muted', text: s.command ? `${t.runs} ${[s.command, ...(s.args || [])].join(' ')}`
            : `${t.calls} ${s.url}` }))))) : null,
      el('button', { type: 'button', id: 'backup-apply', text: t.apply, onclick: apply }));
    previewBox.hidden = false;
  }

  async function apply() {
    if (!preview) return;
    const paths = {};
    for (const r of rows) paths[r.path] = r.restore.checked && r.target.value.trim() ? r.target.value.trim() : null;
    importStatus.textContent = t.applying;
    const selection = { digest: preview.digest, paths };
    const answer = await call('import_config',
      { path: fileInput.value.trim(), password: importPassword.value, selection }, importStatus);
    if (!answer.ok) return;
    for (const [name, key] of FLAGS) writeFlag(key, Boolean(answer.value && answer.value[name]));
    importStatus.textContent = t.applied;
    preview = null;
    previewBox.hidden = true;
    importPassword.value = '';
    await showRoots();
  }

  async function showRoots() {
    const answer = await call('list_roots', {}, importStatus);
    if (!answer.ok || !Array.isArray(answer.value)) return;
    restoredRoots = answer.value;
    renderRoots();
  }
  function renderRoots() {
    if (!restoredRoots) return;
    replaceChildren(rootsBox, el('h3', { text: t.roots }),
      el('ul', { id: 'backup-root-list' }, restoredRoots.map((r) => el('li', { 'data-path': r.path, text: r.path }))));
  }

  const importCard = el('section', { class: 'card card-wide', id: 'backup-import-card' },
    lx('h2', 'importTitle'), lx('p', 'importIntro', { class: 'muted' }),
    el('form', { class: 'inline-form', onsubmit: (e) => { e.preventDefault(); importPassword.value = ''; readFile(); } },
      el('label', {}, lx('span', 'fileLabel'), fileInput),
      lx('button', 'chooseFile', { type: 'button', class: 'quiet', id: 'backup-choose-file', onclick: chooseFile }),
      lx('button', 'read', { type: 'submit', id: 'backup-read' })),
    passwordBox, importStatus, previewBox, rootsBox);

  container.append(el('div', { class: 'backup-area cards' }, exportCard, importCard));

  const stopLanguage = follow(() => {
    renderPreview();
    renderRoots();
  });

  return { unmount() { stopLanguage(); } };
}
