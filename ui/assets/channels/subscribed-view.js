// Subscribed channel sites: add a site by its code (the application claims
// a subscription folder for it), synchronise its documents into that
// folder, and show what was saved, what went beside a changed file and
// how many images could not be fetched.
import { el } from '../dom.js';
import { textInput } from '../area-view.js';
import { checkAll, checkTexts, checkedField, requiredProblem, webProblem } from '../input-check.js';
import { CHANNEL_SERVICE, deleteSite, fetchDocument, fetchFeed, saveSite, siteHeading, siteId, siteList } from './channel-api.js';

const TEXTS = {
  zh: {
    addTitle: '订阅网站',
    codeLabel: '网站代码（12 位大写字母或数字）',
    folderLabel: '本地文件夹名称',
    credentialLabel: '访问凭据（受保护的网站才需要）',
    serviceLabel: '频道服务地址',
    add: '订阅',
    adding: '正在订阅…',
    added: '已订阅',
    listTitle: '已订阅的网站',
    empty: '还没有订阅网站',
    sync: '同步',
    syncing: '正在同步…',
    remove: '取消订阅',
    folder: '文件夹',
    synced: (n) => `已同步 ${n} 篇文档`,
    saved: '已保存',
    conflict: (name) => `本地文件已修改，新内容保存为 ${name}`,
    missing: (n) => `${n} 张图片未能下载`,
    never: '尚未同步',
  },
  en: {
    addTitle: 'Subscribe to a site',
    codeLabel: 'Site code (12 capital letters or digits)',
    folderLabel: 'Local folder name',
    credentialLabel: 'Read credential (only for protected sites)',
    serviceLabel: 'Channel service address',
    add: 'Subscribe',
    adding: 'Subscribing…',
    added: 'Subscribed',
    listTitle: 'Subscribed sites',
    empty: 'No subscribed sites yet',
    sync: 'Synchronise',
    syncing: 'Synchronising…',
    remove: 'Unsubscribe',
    folder: 'Folder',
    synced: (n) => `${n} documents synchronised`,
    saved: 'Saved',
    conflict: (name) => `The local file was changed; the new text was saved as ${name}`,
    missing: (n) => `${n} images could not be fetched`,
    never: 'Not synchronised yet',
  },
  'zh-TW': {
    addTitle: '訂閱網站',
    codeLabel: '網站代碼（12 位大寫字母或數字）',
    folderLabel: '本機資料夾名稱',
    credentialLabel: '存取憑證（受保護的網站才需要）',
    serviceLabel: '頻道服務位址',
    add: '訂閱',
    adding: '正在訂閱…',
    added: '已訂閱',
    listTitle: '已訂閱的網站',
    empty: '還沒有訂閱網站',
    sync: '同步',
    syncing: '正在同步…',
    remove: '取消訂閱',
    folder: '資料夾',
    synced: (n) => `已同步 ${n} 篇文件`,
    saved: '已儲存',
    conflict: (name) => `本機檔案已修改，新內容另存為 ${name}`,
    missing: (n) => `${n} 張圖片無法下載`,
    never: '尚未同步',
  },
  ja: {
    addTitle: 'サイトを購読',
    codeLabel: 'サイトコード（英大文字または数字 12 文字）',
    folderLabel: 'ローカルフォルダの名前',
    credentialLabel: '閲覧用の認証情報（保護されたサイトのみ）',
    serviceLabel: 'チャンネルサービスのアドレス',
    add: '購読',
    adding: '購読中…',
    added: '購読しました',
    listTitle: '購読中のサイト',
    empty: '購読中のサイトはまだありません',
    sync: '同期',
    syncing: '同期中…',
    remove: '購読を解除',
    folder: 'フォルダ',
    synced: (n) => `${n} 件の文書を同期しました`,
    saved: '保存しました',
    conflict: (name) => `ローカルのファイルが変更されていたため、新しい内容を ${name} として保存しました`,
    missing: (n) => `${n} 枚の画像を取得できませんでした`,
    never: 'まだ同期していません',
  },
  ko: {
    addTitle: '사이트 구독',
    codeLabel: '사이트 코드(영문 대문자 또는 숫자 12자)',
    folderLabel: '로컬 폴더 이름',
    credentialLabel: '읽기 자격 증명(보호된 사이트만 필요)',
    serviceLabel: '채널 서비스 주소',
    add: '구독',
    adding: '구독 중…',
    added: '구독했습니다',
    listTitle: '구독한 사이트',
    empty: '아직 구독한 사이트가 없습니다',
    sync: '동기화',
    syncing: '동기화 중…',
    remove: '구독 취소',
    folder: '폴더',
    synced: (n) => `문서 ${n}개를 동기화했습니다`,
    saved: '저장됨',
    conflict: (name) => `로컬 파일이 변경되어 새 내용을 ${name}(으)로 저장했습니다`,
    missing: (n) => `이미지 ${n}개를 가져오지 못했습니다`,
    never: '아직 동기화하지 않았습니다',
  },
  es: {
    addTitle: 'Suscribirse a un sitio',
    codeLabel: 'Código del sitio (12 letras mayúsculas o cifras)',
    folderLabel: 'Nombre de la carpeta local',
    credentialLabel: 'Credencial de lectura (solo para sitios protegidos)',
    serviceLabel: 'Dirección del servicio de canales',
    add: 'Suscribirse',
    adding: 'Suscribiendo…',
    added: 'Suscrito',
    listTitle: 'Sitios suscritos',
    empty: 'Todavía no hay sitios suscritos',
    sync: 'Sincronizar',
    syncing: 'Sincronizando…',
    remove: 'Cancelar la suscripción',
    folder: 'Carpeta',
    synced: (n) => `${n} documentos sincronizados`,
    saved: 'Guardado',
    conflict: (name) => `El archivo local había cambiado; el texto nuevo se guardó como ${name}`,
    missing: (n) => `No se pudieron descargar ${n} imágenes`,
    never: 'Todavía no se ha sincronizado',
  },
};

function settingsOf(site) {
  return site.settings && typeof site.settings === 'object' ? site.settings : {};
}
function progressOf(site) {
  const p = site.progress && typeof site.progress === 'object' ? site.progress : {};
  return { hashes: p.hashes && typeof p.hashes === 'object' ? p.hashes : {}, files: Array.isArray(p.files) ? p.files : [],
    syncedAt: p.syncedAt || null };
}

export function mount(container, ctx) {
  const { t, lx, follow } = ctx.texts(TEXTS);

  const codeInput = textInput({ id: 'subscribe-code', maxlength: '12' });
  const folderInput = textInput({ id: 'subscribe-folder' });
  const credentialInput = el('input', { type: 'password', id: 'subscribe-credential', autocomplete: 'off' });
  const serviceInput = textInput({ id: 'subscribe-service', value: CHANNEL_SERVICE });
  const addStatus = el('p', { class: 'muted', id: 'subscribe-status', role: 'status' });
  // The code and the service's address are checked as they are typed; an
  // add with either wrong or missing says so and claims no folder.
  const codeCheck = checkedField(codeInput, requiredProblem, { lang: ctx.lang });
  const serviceCheck = checkedField(serviceInput, webProblem, { lang: ctx.lang });
  const sites = siteList(ctx, 'subscribed', { t, title: lx('h2', 'listTitle'), draw: drawSite });
  const results = new Map();  // site id -> the last synchronisation's lines

  async function add() {
    const code = codeInput.value.trim();
    const folder = folderInput.value.trim() || code;
    const origin = serviceInput.value.trim().replace(/\/+$/, '');
    if (!checkAll([codeCheck, serviceCheck])) {
      addStatus.textContent = checkTexts(ctx.lang()).fix;
      return;
    }
    addStatus.textContent = t.adding;
    try {
      const localPath = await ctx.invoke('channel_folder', { channel: code, folder });
      const credential = credentialInput.value || null;
      const record = {
        id: siteId('subscribed', code), code, kind: 'subscribed', localPath,
        rssUrl: `${origin}/${encodeURIComponent(code)}/feed.json`, credential,
        settings: { origin, folder }, progress: { hashes: {}, files: [], syncedAt: null },
      };
      await saveSite(ctx, record);
      addStatus.textContent = t.added;
      codeInput.value = '';
      credentialInput.value = '';
      codeCheck.reset();
      await sites.refresh();
    } catch (error) {
      addStatus.textContent = ctx.errorText(error);
    }
  }

  async function synchronise(site, status) {
    const settings = settingsOf(site);
    const progress = progressOf(site);
    const origin = settings.origin || CHANNEL_SERVICE;
    status.textContent = t.syncing;
    const lines = [];
    try {
      const feed = await fetchFeed(site.rssUrl, site.credential);
      const files = [];
      for (const entry of feed.documents) {
        const body = await fetchDocument(origin, entry.path, site.credential);
        const saved = await ctx.invoke('save_channel_document', {
          channel: site.code, folder: settings.folder, localPath: site.localPath, name: entry.name, body,
          previous: progress.hashes[entry.name] || null, origin, credential: site.credential,
        });
        progress.hashes[entry.name] = saved.localSha256;
        files.push({ name: entry.name, saved: saved.name, missingImages: saved.missingImages });
        lines.push(saved);
        lines[lines.length - 1].requested = entry.name;
      }
      progress.files = files;
      progress.syncedAt = new Date().toISOString();
      await saveSite(ctx, { ...site, progress });
      results.set(site.id, lines);
      await sites.refresh();
    } catch (error) {
      status.textContent = ctx.errorText(error);
    }
  }

  async function remove(site, status) {
    try {
      await deleteSite(ctx, site);
      results.delete(site.id);
      await sites.refresh();
    } catch (error) {
      status.textContent = ctx.errorText(error);
    }
  }

  function documentLine(line) {
    const conflict = line.name !== line.requested;
    return el('li', { class: conflict ? 'channel-conflict' : '', 'data-name': line.requested, 'data-saved': line.name },
      el('strong', { text: line.requested }), ' ',
      el('span', { class: 'muted', text: conflict ? t.conflict(line.name) : t.saved }),
      line.missingImages ? el('span', { class: 'channel-missing', text: ` · ${t.missing(line.missingImages)}` }) : null);
  }

  function drawSite(site) {
    const status = el('p', { class: 'muted', role: 'status' });
    const progress = progressOf(site);
    const lines = results.get(site.id);
    return [
      siteHeading(site, `${t.folder}: ${site.localPath}`),
      el('p', { class: 'muted', text: progress.syncedAt ? t.synced(progress.files.length) : t.never }),
      el('div', { class: 'inline-form' },
        el('button', { type: 'button', class: 'channel-sync', text: t.sync, onclick: () => synchronise(site, status) }),
        el('button', { type: 'button', class: 'quiet channel-remove', text: t.remove, onclick: () => remove(site, status) })),
      status,
      lines ? el('ul', { class: 'channel-documents' }, lines.map(documentLine)) : null];
  }

  const addCard = el('section', { class: 'card card-wide', id: 'subscribe-card' },
    lx('h2', 'addTitle'),
    el('form', { class: 'stack-form', onsubmit: (e) => { e.preventDefault(); add(); } },
      el('label', {}, lx('span', 'codeLabel'), codeCheck.box),
      el('label', {}, lx('span', 'folderLabel'), folderInput),
      el('label', {}, lx('span', 'credentialLabel'), credentialInput),
      el('label', {}, lx('span', 'serviceLabel'), serviceCheck.box),
      lx('button', 'add', { type: 'submit', id: 'subscribe-add' })),
    addStatus);
  container.append(el('div', { class: 'channel-area cards' }, addCard, sites.card));

  const stopLanguage = follow(() => {
    sites.render();
    codeCheck.relabel();
    serviceCheck.relabel();
  });
  sites.refresh();
  return { unmount() { stopLanguage(); } };
}
