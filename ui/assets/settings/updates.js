// Updates of the application itself: where to look (the project's code
// host page or a manifest on a website), the check, the download with its
// progress bar, and the install that restarts the application. The update
// source is part of the whole configuration (get_settings/save_settings).
import { el } from '../dom.js';
import { saveSettingsPart } from './settings-record.js';

const TEXTS = {
  zh: {
    heading: '应用更新',
    source: '更新来源',
    github: 'GitHub 项目',
    website: '网站更新清单',
    githubUrl: 'GitHub 项目地址',
    websiteUrl: '更新清单地址',
    saveSource: '保存更新来源',
    saved: '更新来源已保存',
    check: '检查更新',
    checking: '正在检查更新…',
    current: '当前版本 {}',
    latest: '发现新版本 {}',
    upToDate: '已是最新版本（{}）',
    notes: '更新说明',
    download: '下载更新',
    downloading: '正在下载… {}',
    verifying: '正在校验签名…',
    downloaded: '更新已下载并通过签名校验',
    install: '安装并重新启动',
    installing: '正在安装更新…',
  },
  en: {
    heading: 'Application updates',
    source: 'Update source',
    github: 'GitHub project',
    website: 'Manifest on a website',
    githubUrl: 'GitHub project address',
    websiteUrl: 'Manifest address',
    saveSource: 'Save update source',
    saved: 'Update source saved',
    check: 'Check for updates',
    checking: 'Checking for updates…',
    current: 'Current version {}',
    latest: 'New version {} available',
    upToDate: 'Up to date ({})',
    notes: 'Release notes',
    download: 'Download update',
    downloading: 'Downloading… {}',
    verifying: 'Verifying the signature…',
    downloaded: 'Update downloaded and its signature verified',
    install: 'Install and restart',
    installing: 'Installing the update…',
  },
  'zh-TW': {
    heading: '應用程式更新',
    source: '更新來源',
    github: 'GitHub 專案',
    website: '網站更新清單',
    githubUrl: 'GitHub 專案網址',
    websiteUrl: '更新清單網址',
    saveSource: '儲存更新來源',
    saved: '更新來源已儲存',
    check: '檢查更新',
    checking: '正在檢查更新…',
    current: '目前版本 {}',
    latest: '發現新版本 {}',
    upToDate: '已是最新版本（{}）',
    notes: '更新說明',
    download: '下載更新',
    downloading: '正在下載… {}',
    verifying: '正在驗證簽章…',
    downloaded: '更新已下載並通過簽章驗證',
    install: '安裝並重新啟動',
    installing: '正在安裝更新…',
  },
  ja: {
    heading: 'アプリケーションの更新',
    source: '更新の取得元',
    github: 'GitHub プロジェクト',
    website: 'Web サイトの更新マニフェスト',
    githubUrl: 'GitHub プロジェクトのアドレス',
    websiteUrl: 'マニフェストのアドレス',
    saveSource: '更新の取得元を保存',
    saved: '更新の取得元を保存しました',
    check: '更新を確認',
    checking: '更新を確認中…',
    current: '現在のバージョン {}',
    latest: '新しいバージョン {} があります',
    upToDate: '最新の状態です（{}）',
    notes: 'リリースノート',
    download: '更新をダウンロード',
    downloading: 'ダウンロード中… {}',
    verifying: '署名を検証中…',
    downloaded: '更新をダウンロードし、署名を検証しました',
    install: 'インストールして再起動',
    installing: '更新をインストール中…',
  },
  ko: {
    heading: '애플리케이션 업데이트',
    source: '업데이트 출처',
    github: 'GitHub 프로젝트',
    website: '웹사이트의 업데이트 매니페스트',
    githubUrl: 'GitHub 프로젝트 주소',
    websiteUrl: '매니페스트 주소',
    saveSource: '업데이트 출처 저장',
    saved: '업데이트 출처를 저장했습니다',
    check: '업데이트 확인',
    checking: '업데이트 확인 중…',
    current: '현재 버전 {}',
    latest: '새 버전 {}을(를) 사용할 수 있습니다',
    upToDate: '최신 버전입니다({})',
    notes: '릴리스 노트',
    download: '업데이트 다운로드',
    downloading: '다운로드 중… {}',
    verifying: '서명 확인 중…',
    downloaded: '업데이트를 다운로드하고 서명을 확인했습니다',
    install: '설치 후 다시 시작',
    installing: '업데이트 설치 중…',
  },
  es: {
    heading: 'Actualizaciones de la aplicación',
    source: 'Origen de las actualizaciones',
    github: 'Proyecto de GitHub',
    website: 'Manifiesto en un sitio web',
    githubUrl: 'Dirección del proyecto de GitHub',
    websiteUrl: 'Dirección del manifiesto',
    saveSource: 'Guardar el origen de las actualizaciones',
    saved: 'Origen de las actualizaciones guardado',
    check: 'Buscar actualizaciones',
    checking: 'Buscando actualizaciones…',
    current: 'Versión actual {}',
    latest: 'Nueva versión {} disponible',
    upToDate: 'Está al día ({})',
    notes: 'Notas de la versión',
    download: 'Descargar la actualización',
    downloading: 'Descargando… {}',
    verifying: 'Verificando la firma…',
    downloaded: 'Actualización descargada y firma verificada',
    install: 'Instalar y reiniciar',
    installing: 'Instalando la actualización…',
  },
};

function fill(text, value) {
  return text.replace('{}', value);
}

function size(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(0)} KiB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MiB`;
}

let channels = 0;

export function mount(container, ctx) {
  const { t: words, tx: t, follow } = ctx.texts(TEXTS);

  let settings = null;
  let check = null;
  const source = el('select', { id: 'updates-source' },
    t(el('option', { value: 'github' }), 'github'), t(el('option', { value: 'website' }), 'website'));
  const githubUrl = el('input', { type: 'url', id: 'updates-github-url', autocomplete: 'off', spellcheck: 'false' });
  const websiteUrl = el('input', { type: 'url', id: 'updates-website-url', autocomplete: 'off', spellcheck: 'false' });
  const status = el('p', { class: 'result', id: 'updates-status', role: 'status', 'aria-live': 'polite' });
  const notes = el('pre', { class: 'update-notes', id: 'updates-notes', hidden: true });
  const progress = el('progress', { id: 'updates-progress', max: '1', value: '0', hidden: true });
  const checkButton = t(el('button', { type: 'button', id: 'updates-check', onclick: runCheck }), 'check');
  const downloadButton = t(el('button', { type: 'button', id: 'updates-download', onclick: runDownload, hidden: true }), 'download');
  const installButton = t(el('button', { type: 'button', id: 'updates-install', onclick: runInstall, hidden: true }), 'install');

  const changedEarly = new Set();
  let loaded = false;
  for (const input of [source, githubUrl, websiteUrl]) {
    input.addEventListener('input', () => { if (!loaded) changedEarly.add(input); });
  }

  function say(text, failed = false) {
    status.textContent = text;
    status.classList.toggle('failed', failed);
  }

  function config() {
    return {
      ...(settings && settings.updates ? settings.updates : {}),
      source: source.value,
      github_url: githubUrl.value,
      website_url: websiteUrl.value,
    };
  }

  function showSource() {
    githubUrl.closest('.field').hidden = source.value !== 'github';
    websiteUrl.closest('.field').hidden = source.value !== 'website';
  }

  async function load() {
    view.setAttribute('aria-busy', 'true');
    try {
      settings = await ctx.invoke('get_settings');
    } catch (error) {
      settings = null;
      say(ctx.errorText(error), true);
    }
    const updates = (settings && settings.updates) || {};
    // A field changed while the settings were still on their way keeps
    // what the user chose: the saved value would undo it under their eyes.
    const put = (input, value) => { if (!changedEarly.has(input)) input.value = value; };
    put(source, updates.source === 'website' ? 'website' : 'github');
    put(githubUrl, updates.github_url || '');
    put(websiteUrl, updates.website_url || '');
    changedEarly.clear();
    loaded = true;
    showSource();
    view.removeAttribute('aria-busy');
  }

  async function saveSource() {
    if (!settings) return;
    try {
      settings = await saveSettingsPart(ctx, settings, 'updates', config());
      say(words.saved);
    } catch (error) {
      say(ctx.errorText(error), true);
    }
  }

  async function runCheck() {
    check = null;
    downloadButton.hidden = true;
    installButton.hidden = true;
    progress.hidden = true;
    notes.hidden = true;
    checkButton.disabled = true;
    say(words.checking);
    try {
      check = await ctx.invoke('check_app_update', { config: config() });
      if (check.available) {
        say(`${fill(words.latest, check.latest_version)} · ${fill(words.current, check.current_version)}`);
        notes.textContent = check.notes;
        notes.hidden = !check.notes;
        downloadButton.hidden = false;
      } else {
        say(fill(words.upToDate, check.current_version));
      }
    } catch (error) {
      say(ctx.errorText(error), true);
    } finally {
      checkButton.disabled = false;
    }
  }

  function showProgress(message) {
    progress.hidden = false;
    if (message.stage === 'verifying') {
      progress.removeAttribute('value');
      say(words.verifying);
      return;
    }
    if (typeof message.total === 'number' && message.total > 0) {
      progress.max = message.total;
      progress.value = Math.min(message.downloaded, message.total);
      say(fill(words.downloading, `${size(message.downloaded)} / ${size(message.total)}`));
    } else {
      progress.removeAttribute('value');
      say(fill(words.downloading, size(message.downloaded)));
    }
  }

  async function runDownload() {
    if (!check) return;
    channels += 1;
    const id = Date.now() % 1e9 * 100 + channels;
    const stop = ctx.listen('raz-channel', (payload) => {
      if (payload && payload.id === id) showProgress(payload.message);
    });
    downloadButton.disabled = true;
    installButton.hidden = true;
    progress.max = 1;
    progress.value = 0;
    progress.hidden = false;
    try {
      await ctx.invoke('download_app_update', {
        config: config(), version: check.latest_version, onProgress: `__CHANNEL__:${id}`,
      });
      progress.max = 1;
      progress.value = 1;
      say(words.downloaded);
      installButton.hidden = false;
    } catch (error) {
      progress.hidden = true;
      say(ctx.errorText(error), true);
    } finally {
      stop();
      downloadButton.disabled = false;
    }
  }

  async function runInstall() {
    if (!check) return;
    installButton.disabled = true;
    say(words.installing);
    try {
      await ctx.invoke('install_app_update', { version: check.latest_version });
    } catch (error) {
      say(ctx.errorText(error), true);
      installButton.disabled = false;
    }
  }

  const field = (key, input) => el('div', { class: 'field' }, t(el('label', { for: input.id }), key), input);
  source.addEventListener('change', showSource);
  const view = el('section', { class: 'settings-section updates', id: 'updates-view' },
    t(el('h3'), 'heading'),
    el('div', { class: 'fields' },
      field('source', source), field('githubUrl', githubUrl), field('websiteUrl', websiteUrl)),
    el('div', { class: 'actions' },
      t(el('button', { type: 'button', id: 'updates-save-source', class: 'quiet', onclick: saveSource }), 'saveSource'),
      checkButton, downloadButton, installButton),
    progress, status, notes);
  container.append(view);
  const stopLanguage = follow();
  load();
  return {
    unmount() {
      stopLanguage();
      view.remove();
    },
  };
}
