// The web clipper: the browser extensions this build carries, exported
// where the user chooses for installing, the steps to install one, and the
// folder the clipper saves into (made a library root when it is not in one).
import { el } from '../dom.js';
import { viewTexts, failure } from './view-texts.js';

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
};

export function mount(container, ctx) {
  const { label, relabel, text, button, mountView } = viewTexts(TEXTS, ctx);
  const list = el('ul', { id: 'clipper-packages', class: 'command-list' });
  const status = el('p', { id: 'clipper-status', class: 'command-status', role: 'status' });
  const folder = el('p', { id: 'clipper-folder' }, text('span', 'defaultFolder'));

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
          text('strong', browser), ' ',
          text('span', carried ? 'carried' : 'notCarried', { class: 'muted' }), ' ',
          button(`clipper-export-${browser}`, 'export', () => exportPackage(browser)));
      }));
      relabel(list);
      status.textContent = '';
    } catch (error) {
      status.textContent = failure(ctx, error);
    }
  }

  const view = el('section', { class: 'tools-view command-view', id: 'web-clipper' },
    text('h2', 'title'),
    text('h3', 'packages'), list,
    text('h3', 'steps'),
    el('ol', { id: 'clipper-steps' }, ...['step1', 'step2', 'step3', 'step4', 'step5'].map((k) => text('li', k))),
    text('h3', 'folder'), folder,
    el('p', {}, button('clipper-choose-folder', 'chooseFolder', chooseFolder)),
    status);
  load();
  return mountView(container, view);
}
