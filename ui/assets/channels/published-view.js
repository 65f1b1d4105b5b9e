// Published channel sites: record a site (its code, its management key and
// the local folder it publishes), and publish a note of that folder: the
// application prepares the note's images (local ones inside the folder,
// remote ones through its public-address guard) and the note goes to the
// channel service with them. Remote images resolved once are remembered
// in the site's progress and not downloaded again.
import { el } from '../dom.js';
import { ONE_FOLDER, ONE_NOTE, choosePath, textInput } from '../area-view.js';
import { checkAll, checkTexts, checkedField, requiredProblem, webProblem } from '../input-check.js';
import { CHANNEL_SERVICE, deleteSite, publishDocument, saveSite, siteHeading, siteId, siteList } from './channel-api.js';

const TEXTS = {
  zh: {
    addTitle: '发布网站',
    codeLabel: '网站代码',
    ownerLabel: '管理密钥',
    folderLabel: '发布文件夹',
    choose: '选择文件夹…',
    serviceLabel: '频道服务地址',
    add: '保存网站',
    added: '已保存',
    listTitle: '已发布的网站',
    empty: '还没有发布网站',
    notePath: '笔记路径（发布文件夹内）',
    chooseNote: '选择笔记…',
    load: '读取笔记',
    body: '正文',
    publish: '发布',
    preparing: '正在准备图片…',
    publishing: '正在发布…',
    published: (n) => `已发布，包含 ${n} 张新图片`,
    remove: '删除',
    folder: '文件夹',
  },
  en: {
    addTitle: 'Publish to a site',
    codeLabel: 'Site code',
    ownerLabel: 'Management key',
    folderLabel: 'Publish folder',
    choose: 'Choose a folder…',
    serviceLabel: 'Channel service address',
    add: 'Save site',
    added: 'Saved',
    listTitle: 'Published sites',
    empty: 'No published sites yet',
    notePath: 'Note path (inside the publish folder)',
    chooseNote: 'Choose a note…',
    load: 'Read the note',
    body: 'Text',
    publish: 'Publish',
    preparing: 'Preparing images…',
    publishing: 'Publishing…',
    published: (n) => `Published with ${n} new images`,
    remove: 'Remove',
    folder: 'Folder',
  },
  'zh-TW': {
    addTitle: '發布網站',
    codeLabel: '網站代碼',
    ownerLabel: '管理金鑰',
    folderLabel: '發布資料夾',
    choose: '選擇資料夾…',
    serviceLabel: '頻道服務位址',
    add: '儲存網站',
    added: '已儲存',
    listTitle: '已發布的網站',
    empty: '還沒有發布網站',
    notePath: '筆記路徑（發布資料夾內）',
    chooseNote: '選擇筆記…',
    load: '讀取筆記',
    body: '內文',
    publish: '發布',
    preparing: '正在準備圖片…',
    publishing: '正在發布…',
    published: (n) => `已發布，包含 ${n} 張新圖片`,
    remove: '刪除',
    folder: '資料夾',
  },
  ja: {
    addTitle: 'サイトに公開',
    codeLabel: 'サイトコード',
    ownerLabel: '管理キー',
    folderLabel: '公開するフォルダ',
    choose: 'フォルダを選択…',
    serviceLabel: 'チャンネルサービスのアドレス',
    add: 'サイトを保存',
    added: '保存しました',
    listTitle: '公開中のサイト',
    empty: '公開中のサイトはまだありません',
    notePath: 'ノートのパス（公開するフォルダ内）',
    chooseNote: 'ノートを選択…',
    load: 'ノートを読み込む',
    body: '本文',
    publish: '公開',
    preparing: '画像を準備中…',
    publishing: '公開中…',
    published: (n) => `公開しました（新しい画像 ${n} 枚）`,
    remove: '削除',
    folder: 'フォルダ',
  },
  ko: {
    addTitle: '사이트에 게시',
    codeLabel: '사이트 코드',
    ownerLabel: '관리 키',
    folderLabel: '게시할 폴더',
    choose: '폴더 선택…',
    serviceLabel: '채널 서비스 주소',
    add: '사이트 저장',
    added: '저장됨',
    listTitle: '게시한 사이트',
    empty: '아직 게시한 사이트가 없습니다',
    notePath: '노트 경로(게시할 폴더 안)',
    chooseNote: '노트 선택…',
    load: '노트 읽기',
    body: '본문',
    publish: '게시',
    preparing: '이미지 준비 중…',
    publishing: '게시 중…',
    published: (n) => `게시했습니다(새 이미지 ${n}개 포함)`,
    remove: '삭제',
    folder: '폴더',
  },
  es: {
    addTitle: 'Publicar en un sitio',
    codeLabel: 'Código del sitio',
    ownerLabel: 'Clave de administración',
    folderLabel: 'Carpeta que se publica',
    choose: 'Elegir una carpeta…',
    serviceLabel: 'Dirección del servicio de canales',
    add: 'Guardar el sitio',
    added: 'Guardado',
    listTitle: 'Sitios publicados',
    empty: 'Todavía no hay sitios publicados',
    notePath: 'Ruta de la nota (dentro de la carpeta publicada)',
    chooseNote: 'Elegir una nota…',
    load: 'Leer la nota',
    body: 'Texto',
    publish: 'Publicar',
    preparing: 'Preparando las imágenes…',
    publishing: 'Publicando…',
    published: (n) => `Publicado con ${n} imágenes nuevas`,
    remove: 'Quitar',
    folder: 'Carpeta',
  },
};

function fileName(path) {
  return path.split('/').filter(Boolean).pop() || 'note.md';
}

export function mount(container, ctx) {
  const { t, lx, follow } = ctx.texts(TEXTS);

  const codeInput = textInput({ id: 'publish-code' });
  const ownerInput = el('input', { type: 'password', id: 'publish-owner', autocomplete: 'off' });
  const folderInput = textInput({ id: 'publish-folder' });
  const serviceInput = textInput({ id: 'publish-service', value: CHANNEL_SERVICE });
  const addStatus = el('p', { class: 'muted', id: 'publish-site-status', role: 'status' });
  // Each field of a new site is checked as it is typed; an add with one
  // wrong or missing says which and saves nothing.
  const checks = [
    checkedField(codeInput, requiredProblem, { lang: ctx.lang }),
    checkedField(ownerInput, requiredProblem, { lang: ctx.lang }),
    checkedField(folderInput, requiredProblem, { lang: ctx.lang }),
    checkedField(serviceInput, webProblem, { lang: ctx.lang }),
  ];
  const [codeCheck, ownerCheck, folderCheck, serviceCheck] = checks;
  const sites = siteList(ctx, 'published', { t, title: lx('h2', 'listTitle'), draw: drawSite });

  async function pick(target, directory) {
    const picked = await choosePath(ctx, directory ? ONE_FOLDER : ONE_NOTE);
    if (picked === null) return;
    target.value = picked;
    target.dispatchEvent(new Event('input'));
  }

  async function add() {
    const code = codeInput.value.trim();
    const path = folderInput.value.trim();
    if (!checkAll(checks)) {
      addStatus.textContent = checkTexts(ctx.lang()).fix;
      return;
    }
    const origin = serviceInput.value.trim().replace(/\/+$/, '');
    try {
      await saveSite(ctx, { id: siteId('published', code), code, kind: 'published', path, owner: ownerInput.value,
        settings: { origin }, progress: { remote: {}, published: [] } });
      addStatus.textContent = t.added;
      ownerInput.value = '';
      for (const check of checks) check.reset();
      await sites.refresh();
    } catch (error) {
      addStatus.textContent = ctx.errorText(error);
    }
  }

  async function publish(site, notePath, bodyInput, status) {
    const path = notePath.value.trim();
    if (!path) return;
    const settings = site.settings && typeof site.settings === 'object' ? site.settings : {};
    const progress = site.progress && typeof site.progress === 'object' ? { ...site.progress } : {};
    const known = progress.remote && typeof progress.remote === 'object' ? progress.remote : {};
    try {
      status.textContent = t.preparing;
      const prepared = await ctx.invoke('prepare_publish_images',
        { root: site.path, path, code: site.code, body: bodyInput.value, known });
      status.textContent = t.publishing;
      await publishDocument(settings.origin || CHANNEL_SERVICE, site.code, site.owner,
        { name: fileName(path), body: prepared.body, images: prepared.images });
      progress.remote = { ...known, ...prepared.remote };
      const published = new Set(Array.isArray(progress.published) ? progress.published : []);
      published.add(fileName(path));
      progress.published = [...published];
      await saveSite(ctx, { ...site, progress });
      status.textContent = t.published(Object.keys(prepared.images).length);
      sites.sites = sites.sites.map((s) => (s.id === site.id ? { ...site, progress } : s));
    } catch (error) {
      status.textContent = ctx.errorText(error);
    }
  }

  async function load(notePath, bodyInput, status) {
    try {
      const document = await ctx.invoke('read_document', { path: notePath.value.trim() });
      bodyInput.value = document && typeof document.body === 'string' ? document.body : '';
    } catch (error) {
      status.textContent = ctx.errorText(error);
    }
  }

  function drawSite(site) {
    const status = el('p', { class: 'muted channel-publish-status', role: 'status' });
    const notePath = textInput({ class: 'channel-note-path', placeholder: t.notePath });
    const bodyInput = el('textarea', { class: 'channel-note-body', rows: '6', placeholder: t.body });
    return [
      siteHeading(site, `${t.folder}: ${site.path}`,
        el('button', { type: 'button', class: 'quiet channel-remove', text: t.remove,
          onclick: async () => { try { await deleteSite(ctx, site); await sites.refresh(); } catch (e) { status.textContent = ctx.errorText(e); } } })),
      el('div', { class: 'inline-form' }, notePath,
        el('button', { type: 'button', class: 'quiet', text: t.chooseNote, onclick: () => pick(notePath, false) }),
        el('button', { type: 'button', class: 'quiet', text: t.load, onclick: () => load(notePath, bodyInput, status) })),
      bodyInput,
      el('button', { type: 'button', class: 'channel-publish', text: t.publish,
        onclick: () => publish(site, notePath, bodyInput, status) }),
      status];
  }

  const addCard = el('section', { class: 'card card-wide', id: 'publish-site-card' },
    lx('h2', 'addTitle'),
    el('form', { class: 'stack-form', onsubmit: (e) => { e.preventDefault(); add(); } },
      el('label', {}, lx('span', 'codeLabel'), codeCheck.box),
      el('label', {}, lx('span', 'ownerLabel'), ownerCheck.box),
      el('label', {}, lx('span', 'folderLabel'),
        el('div', { class: 'inline-form' }, folderCheck.box,
          lx('button', 'choose', { type: 'button', class: 'quiet', onclick: () => pick(folderInput, true) }))),
      el('label', {}, lx('span', 'serviceLabel'), serviceCheck.box),
      lx('button', 'add', { type: 'submit', id: 'publish-site-add' })),
    addStatus);
  container.append(el('div', { class: 'channel-area cards' }, addCard, sites.card));

  const stopLanguage = follow(() => {
    sites.render();
    for (const check of checks) check.relabel();
  });
  sites.refresh();
  return { unmount() { stopLanguage(); } };
}
