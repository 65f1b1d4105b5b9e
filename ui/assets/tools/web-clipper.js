// The web clipper: the browser extensions this build carries, exported
// where the user chooses for installing, the steps to install one, and the
// folder the clipper saves into (made a library root when it is not in one).
import { el } from '../dom.js';
import { failure } from '../commands.js';

const BROWSERS = ['chrome', 'safari'];

const TEXTS = {
  zh: {
    title: '网页剪藏',
    packages: '浏览器扩展',
    chrome: 'Chrome / Chromium',
    safari: 'Safari',
    carried: '本版本附带',
    notCarried: '本版本未附带',
    export: '导出扩展…',
    exported: (path) => `扩展已导出到：${path}`,
    cancelled: '已取消',
    steps: '安装步骤',
    step1: '点击“导出扩展…”，把扩展安装包保存到一个文件夹。',
    step2: '解压安装包，得到扩展文件夹。',
    step3: '在浏览器地址栏打开 chrome://extensions，打开右上角的“开发者模式”。',
    step4: '点击“加载已解压的扩展程序”，选择解压出的文件夹。',
    step5: '在网页上点击扩展图标，剪藏的内容保存到下面的文件夹。',
    folder: '剪藏保存位置',
    defaultFolder: '默认保存到“文稿/raz-zodu/clippings”。',
    chooseFolder: '选择剪藏文件夹…',
    folderChosen: (path) => `剪藏保存到：${path}（已加入资料库）`,
    loading: '正在读取…',
  },
  en: {
    title: 'Web clipper',
    packages: 'Browser extensions',
    chrome: 'Chrome / Chromium',
    safari: 'Safari',
    carried: 'included in this build',
    notCarried: 'not included in this build',
    export: 'Export extension…',
    exported: (path) => `Extension exported to: ${path}`,
    cancelled: 'Cancelled',
    steps: 'Installing',
    step1: 'Click "Export extension…" and save the package into a folder.',
    step2: 'Unpack the package into an extension folder.',
    step3: 'Open chrome://extensions in the browser and turn on "Developer mode".',
    step4: 'Click "Load unpacked" and choose the unpacked folder.',
    step5: 'Click the extension on a web page: clippings are saved into the folder below.',
    folder: 'Where clippings go',
    defaultFolder: 'By default into "Documents/raz-zodu/clippings".',
    chooseFolder: 'Choose clippings folder…',
    folderChosen: (path) => `Clippings go to: ${path} (added to the library)`,
    loading: 'Loading…',
  },
  'zh-TW': {
    title: '網頁剪輯',
    packages: '瀏覽器擴充功能',
    chrome: 'Chrome / Chromium',
    safari: 'Safari',
    carried: '此版本隨附',
    notCarried: '此版本未隨附',
    export: '匯出擴充功能…',
    exported: (path) => `擴充功能已匯出至：${path}`,
    cancelled: '已取消',
    steps: '安裝步驟',
    step1: '按一下「匯出擴充功能…」，將擴充功能安裝套件儲存到一個資料夾。',
    step2: '解壓縮安裝套件，取得擴充功能資料夾。',
    step3: '在瀏覽器網址列開啟 chrome://extensions，開啟右上角的「開發人員模式」。',
    step4: '按一下「載入未封裝項目」，選擇解壓縮後的資料夾。',
    step5: '在網頁上按一下擴充功能圖示，剪輯的內容會儲存到下方的資料夾。',
    folder: '剪輯儲存位置',
    defaultFolder: '預設儲存到「文件/raz-zodu/clippings」。',
    chooseFolder: '選擇剪輯資料夾…',
    folderChosen: (path) => `剪輯儲存到：${path}（已加入資料庫）`,
    loading: '正在讀取…',
  },
  ja: {
    title: 'Web クリッパー',
    packages: 'ブラウザ拡張機能',
    chrome: 'Chrome / Chromium',
    safari: 'Safari',
    carried: 'このビルドに同梱',
    notCarried: 'このビルドには同梱されていません',
    export: '拡張機能をエクスポート…',
    exported: (path) => `拡張機能をエクスポートしました：${path}`,
    cancelled: 'キャンセルしました',
    steps: 'インストール手順',
    step1: '「拡張機能をエクスポート…」をクリックし、拡張機能のパッケージをフォルダに保存します。',
    step2: 'パッケージを展開して、拡張機能のフォルダを取り出します。',
    step3: 'ブラウザのアドレスバーで chrome://extensions を開き、右上の「デベロッパー モード」をオンにします。',
    step4: '「パッケージ化されていない拡張機能を読み込む」をクリックし、展開したフォルダを選択します。',
    step5: 'Web ページで拡張機能のアイコンをクリックすると、クリップした内容が下のフォルダに保存されます。',
    folder: 'クリップの保存先',
    defaultFolder: '既定では「ドキュメント/raz-zodu/clippings」に保存されます。',
    chooseFolder: 'クリップの保存先フォルダを選択…',
    folderChosen: (path) => `クリップの保存先：${path}（ライブラリに追加済み）`,
    loading: '読み込み中…',
  },
  ko: {
    title: '웹 클리퍼',
    packages: '브라우저 확장 프로그램',
    chrome: 'Chrome / Chromium',
    safari: 'Safari',
    carried: '이 빌드에 포함됨',
    notCarried: '이 빌드에 포함되지 않음',
    export: '확장 프로그램 내보내기…',
    exported: (path) => `확장 프로그램을 내보냈습니다: ${path}`,
    cancelled: '취소됨',
    steps: '설치 방법',
    step1: '"확장 프로그램 내보내기…"를 클릭하고 확장 프로그램 패키지를 폴더에 저장합니다.',
    step2: '패키지의 압축을 풀어 확장 프로그램 폴더를 만듭니다.',
    step3: '브라우저 주소창에서 chrome://extensions를 열고 오른쪽 위의 "개발자 모드"를 켭니다.',
    step4: '"압축해제된 확장 프로그램을 로드합니다"를 클릭하고 압축을 푼 폴더를 선택합니다.',
    step5: '웹 페이지에서 확장 프로그램 아이콘을 클릭하면 클리핑한 내용이 아래 폴더에 저장됩니다.',
    folder: '클리핑 저장 위치',
    defaultFolder: '기본적으로 "문서/raz-zodu/clippings"에 저장됩니다.',
    chooseFolder: '클리핑 폴더 선택…',
    folderChosen: (path) => `클리핑 저장 위치: ${path} (라이브러리에 추가됨)`,
    loading: '불러오는 중…',
  },
  es: {
    title: 'Recortador web',
    packages: 'Extensiones del navegador',
    chrome: 'Chrome / Chromium',
    safari: 'Safari',
    carried: 'incluida en esta versión',
    notCarried: 'no incluida en esta versión',
    export: 'Exportar extensión…',
    exported: (path) => `Extensión exportada a: ${path}`,
    cancelled: 'Cancelado',
    steps: 'Instalación',
    step1: 'Haga clic en "Exportar extensión…" y guarde el paquete en una carpeta.',
    step2: 'Descomprima el paquete en una carpeta de extensión.',
    step3: 'Abra chrome://extensions en el navegador y active el "Modo de desarrollador".',
    step4: 'Haga clic en "Cargar descomprimida" y elija la carpeta descomprimida.',
    step5: 'Haga clic en la extensión en una página web: los recortes se guardan en la carpeta de abajo.',
    folder: 'Dónde se guardan los recortes',
    defaultFolder: 'De forma predeterminada, en "Documentos/raz-zodu/clippings".',
    chooseFolder: 'Elegir la carpeta de recortes…',
    folderChosen: (path) => `Los recortes se guardan en: ${path} (añadida a la biblioteca)`,
    loading: 'Cargando…',
  },
};

export function mount(container, ctx) {
  const { label, relabel, lx, button, mountView } = ctx.texts(TEXTS);
  const list = el('ul', { id: 'clipper-packages', class: 'command-list' });
  const status = el('p', { id: 'clipper-status', class: 'command-status', role: 'status' });
  const folder = el('p', { id: 'clipper-folder' }, lx('span', 'defaultFolder'));

  function say(node, key, ...args) {
    node.replaceChildren(label(el('span'), key, ...args));
    relabel(node);
  }

  async function exportPackage(browser) {
    status.textContent = '';
    try {
      const path = await ctx.invoke('export_web_clipper', { browser });
      if (path) say(status, 'exported', path);
      else say(status, 'cancelled');
    } catch (error) {
      status.textContent = failure(ctx, error);
    }
  }

  async function chooseFolder() {
    status.textContent = '';
    try {
      const path = await ctx.invoke('add_web_clipper_folder', {});
      if (path) say(folder, 'folderChosen', path);
    } catch (error) {
      status.textContent = failure(ctx, error);
    }
  }

  async function load() {
    say(status, 'loading');
    try {
      const { packages } = await ctx.invoke('get_web_clipper', {});
      list.replaceChildren(...BROWSERS.map((browser) => {
        const carried = packages.includes(browser);
        return el('li', { class: 'clipper-package', 'data-browser': browser, 'data-carried': carried ? 'yes' : 'no' },
          lx('strong', browser), ' ',
          lx('span', carried ? 'carried' : 'notCarried', { class: 'muted' }), ' ',
          button(`clipper-export-${browser}`, 'export', () => exportPackage(browser)));
      }));
      relabel(list);
      status.textContent = '';
    } catch (error) {
      status.textContent = failure(ctx, error);
    }
  }

  const view = el('section', { class: 'tools-view command-view', id: 'web-clipper' },
    lx('h2', 'title'),
    lx('h3', 'packages'), list,
    lx('h3', 'steps'),
    el('ol', { id: 'clipper-steps' }, ...['step1', 'step2', 'step3', 'step4', 'step5'].map((k) => lx('li', k))),
    lx('h3', 'folder'), folder,
    el('p', {}, button('clipper-choose-folder', 'chooseFolder', chooseFolder)),
    status);
  load();
  return mountView(container, view);
}
