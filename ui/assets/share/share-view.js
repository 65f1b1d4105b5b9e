// Sharing: prepare a note or a folder of notes, upload it and show its
// code and expiry, receive a share by its code, the history of shares with
// cancelling, and the share settings. Every text from the application is
// set as text.
import { el, replaceChildren } from '../dom.js';
import { ONE_FOLDER, ONE_NOTE, choosePath, textInput } from '../area-view.js';
import { callShown } from '../commands.js';

const TEXTS = {
  zh: {
    shareTitle: '分享笔记',
    pathLabel: '笔记或文件夹的完整路径',
    pathHint: '例如 /home/me/笔记/旅行',
    choose: '选择文件夹…',
    chooseNote: '选择笔记…',
    prepare: '准备',
    preparing: '正在打包…',
    summary: (s) => `“${s.name}”：${s.markdown_count} 篇笔记，${s.image_count} 张图片，${formatSize(s.size)}` +
      (s.removed_nul_count ? `，已移除 ${s.removed_nul_count} 个无效字符` : ''),
    upload: '上传并获取分享码',
    uploading: '正在上传…',
    discard: '放弃',
    code: '分享码',
    expires: '有效期至',
    copy: '复制',
    copied: '已复制',
    receiveTitle: '接收分享',
    codeLabel: '分享码',
    codeHint: '8 位分享码，例如 ABCD2345',
    directoryLabel: '接收到',
    receive: '接收',
    receiving: '正在接收…',
    received: (r) => `已接收到 ${r.path}：${r.markdown_count} 篇笔记，${r.image_count} 张图片`,
    fromClipboard: (c) => `剪贴板中有分享码 ${c}`,
    useIt: '使用',
    historyTitle: '我的分享',
    historyEmpty: '还没有分享',
    sharedAt: '分享于',
    cancel: '取消分享',
    cancelled: '已取消分享',
    settingsTitle: '分享设置',
    settingsDirectory: '默认接收目录',
    settingsClipboard: '从剪贴板读取分享码',
    save: '保存',
    saved: '已保存',
    refresh: '刷新',
    // The locale dates and times are written in.
  },
  en: {
    shareTitle: 'Share notes',
    pathLabel: 'Full path of a note or a folder',
    pathHint: 'for example /home/me/notes/trip',
    choose: 'Choose a folder…',
    chooseNote: 'Choose a note…',
    prepare: 'Prepare',
    preparing: 'Packing…',
    summary: (s) => `“${s.name}”: ${s.markdown_count} notes, ${s.image_count} images, ${formatSize(s.size)}` +
      (s.removed_nul_count ? `, ${s.removed_nul_count} invalid characters removed` : ''),
    upload: 'Upload and get a code',
    uploading: 'Uploading…',
    discard: 'Discard',
    code: 'Share code',
    expires: 'Expires',
    copy: 'Copy',
    copied: 'Copied',
    receiveTitle: 'Receive a share',
    codeLabel: 'Share code',
    codeHint: '8 characters, for example ABCD2345',
    directoryLabel: 'Receive into',
    receive: 'Receive',
    receiving: 'Receiving…',
    received: (r) => `Received into ${r.path}: ${r.markdown_count} notes, ${r.image_count} images`,
    fromClipboard: (c) => `The clipboard holds the share code ${c}`,
    useIt: 'Use it',
    historyTitle: 'My shares',
    historyEmpty: 'Nothing shared yet',
    sharedAt: 'Shared',
    cancel: 'Cancel share',
    cancelled: 'Share cancelled',
    settingsTitle: 'Share settings',
    settingsDirectory: 'Default folder for received shares',
    settingsClipboard: 'Look for share codes on the clipboard',
    save: 'Save',
    saved: 'Saved',
    refresh: 'Refresh',
  },
  'zh-TW': {
    shareTitle: '分享筆記',
    pathLabel: '筆記或資料夾的完整路徑',
    pathHint: '例如 /home/me/筆記/旅行',
    choose: '選擇資料夾…',
    chooseNote: '選擇筆記…',
    prepare: '準備',
    preparing: '正在打包…',
    summary: (s) => `「${s.name}」：${s.markdown_count} 篇筆記，${s.image_count} 張圖片，${formatSize(s.size)}` +
      (s.removed_nul_count ? `，已移除 ${s.removed_nul_count} 個無效字元` : ''),
    upload: '上傳並取得分享碼',
    uploading: '正在上傳…',
    discard: '放棄',
    code: '分享碼',
    expires: '有效期限至',
    copy: '複製',
    copied: '已複製',
    receiveTitle: '接收分享',
    codeLabel: '分享碼',
    codeHint: '8 位分享碼，例如 ABCD2345',
    directoryLabel: '接收到',
    receive: '接收',
    receiving: '正在接收…',
    received: (r) => `已接收到 ${r.path}：${r.markdown_count} 篇筆記，${r.image_count} 張圖片`,
    fromClipboard: (c) => `剪貼簿中有分享碼 ${c}`,
    useIt: '使用',
    historyTitle: '我的分享',
    historyEmpty: '還沒有分享',
    sharedAt: '分享於',
    cancel: '取消分享',
    cancelled: '已取消分享',
    settingsTitle: '分享設定',
    settingsDirectory: '預設接收目錄',
    settingsClipboard: '從剪貼簿讀取分享碼',
    save: '儲存',
    saved: '已儲存',
    refresh: '重新整理',
  },
  ja: {
    shareTitle: 'ノートを共有',
    pathLabel: 'ノートまたはフォルダのフルパス',
    pathHint: '例：/home/me/notes/旅行',
    choose: 'フォルダを選択…',
    chooseNote: 'ノートを選択…',
    prepare: '準備',
    preparing: 'パッケージを作成中…',
    summary: (s) => `「${s.name}」：ノート ${s.markdown_count} 件、画像 ${s.image_count} 枚、${formatSize(s.size)}` +
      (s.removed_nul_count ? `、無効な文字を ${s.removed_nul_count} 個削除しました` : ''),
    upload: 'アップロードして共有コードを取得',
    uploading: 'アップロード中…',
    discard: '破棄',
    code: '共有コード',
    expires: '有効期限',
    copy: 'コピー',
    copied: 'コピーしました',
    receiveTitle: '共有を受け取る',
    codeLabel: '共有コード',
    codeHint: '8 文字の共有コード（例：ABCD2345）',
    directoryLabel: '受け取り先',
    receive: '受け取る',
    receiving: '受け取り中…',
    received: (r) => `${r.path} に受け取りました：ノート ${r.markdown_count} 件、画像 ${r.image_count} 枚`,
    fromClipboard: (c) => `クリップボードに共有コード ${c} があります`,
    useIt: '使用する',
    historyTitle: '自分の共有',
    historyEmpty: 'まだ共有していません',
    sharedAt: '共有日時',
    cancel: '共有を取り消す',
    cancelled: '共有を取り消しました',
    settingsTitle: '共有の設定',
    settingsDirectory: '既定の受け取り先フォルダ',
    settingsClipboard: 'クリップボードから共有コードを読み取る',
    save: '保存',
    saved: '保存しました',
    refresh: '更新',
  },
  ko: {
    shareTitle: '노트 공유',
    pathLabel: '노트 또는 폴더의 전체 경로',
    pathHint: '예: /home/me/notes/여행',
    choose: '폴더 선택…',
    chooseNote: '노트 선택…',
    prepare: '준비',
    preparing: '패키지를 만드는 중…',
    summary: (s) => `"${s.name}": 노트 ${s.markdown_count}개, 이미지 ${s.image_count}개, ${formatSize(s.size)}` +
      (s.removed_nul_count ? `, 잘못된 문자 ${s.removed_nul_count}개 제거됨` : ''),
    upload: '업로드하고 공유 코드 받기',
    uploading: '업로드 중…',
    discard: '버리기',
    code: '공유 코드',
    expires: '만료',
    copy: '복사',
    copied: '복사됨',
    receiveTitle: '공유 받기',
    codeLabel: '공유 코드',
    codeHint: '8자리 공유 코드(예: ABCD2345)',
    directoryLabel: '받을 위치',
    receive: '받기',
    receiving: '받는 중…',
    received: (r) => `${r.path}에 받았습니다: 노트 ${r.markdown_count}개, 이미지 ${r.image_count}개`,
    fromClipboard: (c) => `클립보드에 공유 코드 ${c}이(가) 있습니다`,
    useIt: '사용',
    historyTitle: '내 공유',
    historyEmpty: '아직 공유한 항목이 없습니다',
    sharedAt: '공유',
    cancel: '공유 취소',
    cancelled: '공유를 취소했습니다',
    settingsTitle: '공유 설정',
    settingsDirectory: '받은 공유의 기본 폴더',
    settingsClipboard: '클립보드에서 공유 코드 찾기',
    save: '저장',
    saved: '저장됨',
    refresh: '새로 고침',
  },
  es: {
    shareTitle: 'Compartir notas',
    pathLabel: 'Ruta completa de una nota o una carpeta',
    pathHint: 'por ejemplo /home/me/notas/viaje',
    choose: 'Elegir una carpeta…',
    chooseNote: 'Elegir una nota…',
    prepare: 'Preparar',
    preparing: 'Empaquetando…',
    summary: (s) => `«${s.name}»: ${s.markdown_count} notas, ${s.image_count} imágenes, ${formatSize(s.size)}` +
      (s.removed_nul_count ? `, ${s.removed_nul_count} caracteres no válidos eliminados` : ''),
    upload: 'Subir y obtener un código',
    uploading: 'Subiendo…',
    discard: 'Descartar',
    code: 'Código para compartir',
    expires: 'Caduca',
    copy: 'Copiar',
    copied: 'Copiado',
    receiveTitle: 'Recibir un elemento compartido',
    codeLabel: 'Código para compartir',
    codeHint: '8 caracteres, por ejemplo ABCD2345',
    directoryLabel: 'Recibir en',
    receive: 'Recibir',
    receiving: 'Recibiendo…',
    received: (r) => `Recibido en ${r.path}: ${r.markdown_count} notas, ${r.image_count} imágenes`,
    fromClipboard: (c) => `El portapapeles contiene el código ${c}`,
    useIt: 'Usarlo',
    historyTitle: 'Lo que he compartido',
    historyEmpty: 'Todavía no ha compartido nada',
    sharedAt: 'Compartido',
    cancel: 'Dejar de compartir',
    cancelled: 'Se ha dejado de compartir',
    settingsTitle: 'Configuración para compartir',
    settingsDirectory: 'Carpeta predeterminada para lo recibido',
    settingsClipboard: 'Buscar códigos en el portapapeles',
    save: 'Guardar',
    saved: 'Guardado',
    refresh: 'Actualizar',
  },
};

function formatSize(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MiB`;
}

function formatTime(value, locale) {
  const date = typeof value === 'number' ? new Date(value * 1000) : new Date(value);
  if (Number.isNaN(date.getTime())) return String(value);
  return date.toLocaleString(locale);
}

export function mount(container, ctx) {
  const { t, lx, hint, follow } = ctx.texts(TEXTS);
  const call = (command, args, status) => callShown(ctx, command, args, status);

  // --- sharing ---------------------------------------------------------
  const pathInput = hint(textInput({ id: 'share-path' }), 'pathHint');
  const shareStatus = el('p', { class: 'muted', id: 'share-status', role: 'status' });
  const summary = el('p', { id: 'share-summary' });
  const codeBox = el('div', { id: 'share-result', hidden: true });
  const uploadButton = lx('button', 'upload', { type: 'button', id: 'share-upload', hidden: true });
  const discardButton = lx('button', 'discard', { type: 'button', id: 'share-discard', class: 'quiet', hidden: true });
  let prepared = null;
  let lastSummary = null;

  async function choose(directory) {
    const picked = await choosePath(ctx, directory ? ONE_FOLDER : ONE_NOTE, shareStatus);
    if (picked !== null) pathInput.value = picked;
  }

  async function prepare() {
    const path = pathInput.value.trim();
    if (!path) return;
    await discard();
    shareStatus.textContent = t.preparing;
    const answer = await call('prepare_share', { path }, shareStatus);
    if (!answer.ok) return;
    prepared = answer.value;
    lastSummary = answer.value;
    shareStatus.textContent = '';
    summary.textContent = t.summary(prepared);
    uploadButton.hidden = false;
    discardButton.hidden = false;
    codeBox.hidden = true;
  }

  async function upload() {
    if (!prepared) return;
    uploadButton.disabled = true;
    shareStatus.textContent = t.uploading;
    const answer = await call('upload_share', { id: prepared.id }, shareStatus);
    uploadButton.disabled = false;
    if (!answer.ok) return;
    shareStatus.textContent = '';
    showCode(answer.value);
    refreshHistory();
  }

  let lastUpload = null;
  function showCode(uploaded) {
    lastUpload = uploaded;
    const copy = lx('button', 'copy', { type: 'button', id: 'share-copy', class: 'quiet' });
    copy.addEventListener('click', async () => {
      try {
        await navigator.clipboard.writeText(uploaded.code);
        copy.textContent = t.copied;
      } catch (error) {
        ctx.report(ctx.errorText(error));
      }
    });
    replaceChildren(codeBox,
      el('p', {}, lx('span', 'code', { class: 'muted' }), ' ',
        el('strong', { id: 'share-code', class: 'share-code', text: uploaded.code }), ' ', copy),
      el('p', {}, lx('span', 'expires', { class: 'muted' }), ' ',
        el('span', { id: 'share-expiry', 'data-expires': uploaded.expiresAt, text: formatTime(uploaded.expiresAt, ctx.format()) })));
    codeBox.hidden = false;
  }

  async function discard() {
    if (!prepared) return;
    const id = prepared.id;
    prepared = null;
    lastSummary = null;
    summary.textContent = '';
    uploadButton.hidden = true;
    discardButton.hidden = true;
    await call('close_share', { id });
  }
  uploadButton.addEventListener('click', upload);
  discardButton.addEventListener('click', discard);

  const shareCard = el('section', { class: 'card card-wide', id: 'share-card' },
    lx('h2', 'shareTitle'),
    el('form', { class: 'inline-form', onsubmit: (e) => { e.preventDefault(); prepare(); } },
      pathInput,
      lx('button', 'choose', { type: 'button', class: 'quiet', id: 'share-choose', onclick: () => choose(true) }),
      lx('button', 'chooseNote', { type: 'button', class: 'quiet', id: 'share-choose-note', onclick: () => choose(false) }),
      lx('button', 'prepare', { type: 'submit', id: 'share-prepare' })),
    summary, el('div', { class: 'inline-form' }, uploadButton, discardButton), shareStatus, codeBox);

  // --- receiving -------------------------------------------------------
  const codeInput = hint(textInput({ id: 'receive-code' }), 'codeHint');
  const directoryInput = textInput({ id: 'receive-directory' });
  const receiveStatus = el('p', { class: 'muted', id: 'receive-status', role: 'status' });
  const receiveResult = el('div', { id: 'receive-result' });
  const clipboardOffer = el('p', { id: 'receive-clipboard', hidden: true });
  let lastReceived = null;

  async function receive() {
    const code = codeInput.value.trim();
    const directory = directoryInput.value.trim();
    if (!code || !directory) return;
    receiveStatus.textContent = t.receiving;
    const answer = await call('receive_share', { code, directory }, receiveStatus);
    if (!answer.ok) return;
    receiveStatus.textContent = '';
    lastReceived = answer.value;
    showReceived();
  }
  function showReceived() {
    if (!lastReceived) return;
    replaceChildren(receiveResult,
      el('p', { id: 'receive-summary', 'data-path': lastReceived.path, text: t.received(lastReceived) }));
  }

  async function offerClipboard() {
    const answer = await call('share_clipboard', {}, receiveStatus);
    if (!answer.ok || typeof answer.value !== 'string') return;
    const code = answer.value;
    const use = lx('button', 'useIt', { type: 'button', class: 'quiet', id: 'receive-use-clipboard' });
    use.addEventListener('click', () => { codeInput.value = code; clipboardOffer.hidden = true; });
    replaceChildren(clipboardOffer, el('span', { text: t.fromClipboard(code), 'data-code': code }), ' ', use);
    clipboardOffer.hidden = false;
  }

  const receiveCard = el('section', { class: 'card', id: 'receive-card' },
    lx('h2', 'receiveTitle'),
    el('form', { class: 'stack-form', onsubmit: (e) => { e.preventDefault(); receive(); } },
      el('label', {}, lx('span', 'codeLabel'), codeInput),
      el('label', {}, lx('span', 'directoryLabel'), directoryInput),
      lx('button', 'receive', { type: 'submit', id: 'receive-run' })),
    clipboardOffer, receiveStatus, receiveResult);

  // --- history ---------------------------------------------------------
  const historyList = el('ul', { class: 'share-history', id: 'share-history' });
  const historyStatus = el('p', { class: 'muted', id: 'share-history-status' });
  let history = [];

  async function refreshHistory() {
    const answer = await call('get_share_history', {}, historyStatus);
    if (!answer.ok || !Array.isArray(answer.value)) return;
    history = answer.value;
    renderHistory();
  }
  function renderHistory() {
    historyStatus.textContent = history.length ? '' : t.historyEmpty;
    replaceChildren(historyList, history.map((entry) => el('li', { 'data-code': entry.code },
      el('strong', { class: 'share-code', text: entry.code }), ' ',
      el('span', { text: entry.name }), ' ',
      el('span', { class: 'muted', text: `${t.sharedAt} ${formatTime(entry.shared_at, ctx.format())} · ${t.expires} ${formatTime(entry.expires_at, ctx.format())}` }),
      ' ',
      el('button', { type: 'button', class: 'quiet share-cancel', text: t.cancel, onclick: () => cancel(entry.code) }))));
  }
  async function cancel(code) {
    const answer = await call('cancel_share', { code }, historyStatus);
    if (!answer.ok) return;
    await refreshHistory();
    historyStatus.textContent = t.cancelled;
  }

  const historyCard = el('section', { class: 'card', id: 'share-history-card' },
    lx('h2', 'historyTitle'),
    lx('button', 'refresh', { type: 'button', class: 'quiet', id: 'share-history-refresh', onclick: refreshHistory }),
    historyStatus, historyList);

  // --- settings --------------------------------------------------------
  const settingsDirectory = textInput({ id: 'share-settings-directory' });
  const settingsClipboard = el('input', { type: 'checkbox', id: 'share-settings-clipboard' });
  const settingsStatus = el('p', { class: 'muted', id: 'share-settings-status', role: 'status' });

  async function loadSettings() {
    const answer = await call('get_share_settings', {}, settingsStatus);
    if (!answer.ok) return;
    settingsDirectory.value = answer.value.directory;
    settingsClipboard.checked = Boolean(answer.value.clipboard);
    if (!directoryInput.value) directoryInput.value = answer.value.directory;
    if (answer.value.clipboard) offerClipboard();
  }
  async function saveSettings() {
    const settings = { directory: settingsDirectory.value.trim(), clipboard: settingsClipboard.checked };
    const answer = await call('save_share_settings', { settings }, settingsStatus);
    if (!answer.ok) return;
    settingsStatus.textContent = t.saved;
    directoryInput.value = settings.directory;
  }

  const settingsCard = el('section', { class: 'card card-wide', id: 'share-settings-card' },
    lx('h2', 'settingsTitle'),
    el('form', { class: 'stack-form', onsubmit: (e) => { e.preventDefault(); saveSettings(); } },
      el('label', {}, lx('span', 'settingsDirectory'), settingsDirectory),
      el('label', { class: 'check' }, settingsClipboard, lx('span', 'settingsClipboard')),
      lx('button', 'save', { type: 'submit', id: 'share-settings-save' })),
    settingsStatus);

  const root = el('div', { class: 'share-area cards' }, shareCard, receiveCard, historyCard, settingsCard);
  container.append(root);

  const stopLanguage = follow(() => {
    if (lastSummary) summary.textContent = t.summary(lastSummary);
    if (lastUpload && !codeBox.hidden) showCode(lastUpload);
    showReceived();
    renderHistory();
  });

  loadSettings();
  refreshHistory();

  return {
    unmount() {
      stopLanguage();
      // A package prepared but neither uploaded nor discarded is let go.
      if (prepared) ctx.invoke('close_share', { id: prepared.id }).catch(() => {});
    },
  };
}
