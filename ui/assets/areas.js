// The views of the application's areas beyond the library. Each entry is
// loaded the first time it is opened:
//   id     stable name, also the address fragment "#/area/<id>"
//   place  'main'     an entry of the side panel, shown in the main area
//          'settings' a section of the settings view
//   title  { zh, en }
//   load   () => import('./<area>/<file>.js'); the module exports
//          mount(container, ctx) and may return { unmount() }.
// ctx (see area-host.js): invoke, listen, errorText, report(text),
// lang() ('zh' | 'en'), onLanguage(callback), open(id).
export const AREAS = [
  { id: 'cli', place: 'settings', title: { zh: '命令行工具', en: 'Command-line tool' },
    load: () => import('./cli/cli-view.js') },
  { id: 'tools-media', place: 'main', title: { zh: '媒体预览', en: 'Media preview' },
    load: () => import('./tools/media.js') },
  { id: 'tools-folders', place: 'main', title: { zh: '浏览文件夹', en: 'Browse folders' },
    load: () => import('./tools/folders.js') },
  { id: 'tools-chat-image', place: 'main', title: { zh: '附加图片', en: 'Attach an image' },
    load: () => import('./tools/chat-image.js') },
  { id: 'tools-import', place: 'main', title: { zh: '导入笔记', en: 'Import notes' },
    load: () => import('./tools/note-import.js') },
  { id: 'share', place: 'main', title: { zh: '分享', en: 'Sharing' }, load: () => import('./share/share-view.js') },
  { id: 'channels-published', place: 'main', title: { zh: '发布网站', en: 'Published sites' },
    load: () => import('./channels/published-view.js') },
  { id: 'channels-subscribed', place: 'main', title: { zh: '订阅网站', en: 'Subscribed sites' },
    load: () => import('./channels/subscribed-view.js') },
  { id: 'backup', place: 'settings', title: { zh: '备份与恢复', en: 'Backup and restore' },
    load: () => import('./backup/backup-view.js') },
  { id: 'service-settings', place: 'settings', title: { zh: '服务与集成', en: 'Service and integrations' },
    load: () => import('./settings/service-settings.js') },
  { id: 'updates', place: 'settings', title: { zh: '应用更新', en: 'Application updates' },
    load: () => import('./settings/updates.js') },
  { id: 'network-proxy', place: 'settings', title: { zh: '应用网络代理', en: 'Application proxy' },
    load: () => import('./settings/proxy.js') },
];
