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
  { id: 'tools-web-clipper', place: 'main', title: { zh: '网页剪藏', en: 'Web clipper' },
    load: () => import('./tools/web-clipper.js') },
  { id: 'share', place: 'main', title: { zh: '分享', en: 'Sharing' }, load: () => import('./share/share-view.js') },
  { id: 'channels-published', place: 'main', title: { zh: '发布网站', en: 'Published sites' },
    load: () => import('./channels/published-view.js') },
  { id: 'channels-subscribed', place: 'main', title: { zh: '订阅网站', en: 'Subscribed sites' },
    load: () => import('./channels/subscribed-view.js') },
  { id: 'backup', place: 'settings', title: { zh: '备份与恢复', en: 'Backup and restore' },
    load: () => import('./backup/backup-view.js') },
  { id: 'service-settings', place: 'settings', title: { zh: '服务与集成', en: 'Service and integrations' },
    load: () => import('./settings/service-settings.js') },
  { id: 'chat-sessions', place: 'settings', title: { zh: '导入聊天记录', en: 'Import chat histories' },
    load: () => import('./settings/chat-sessions.js') },
  { id: 'online-import', place: 'settings', title: { zh: '在线导入', en: 'Online import' },
    load: () => import('./settings/online-import.js') },
  { id: 'agent-artifacts', place: 'settings', title: { zh: '智能体产出的文件', en: "Agents' files" },
    load: () => import('./settings/agent-artifacts.js') },
  { id: 'converter', place: 'settings', title: { zh: '文档转换', en: 'Document conversion' },
    load: () => import('./settings/converter.js') },
  { id: 'runtime', place: 'settings', title: { zh: '运行限制', en: 'Runtime limits' },
    load: () => import('./settings/runtime.js') },
  { id: 'updates', place: 'settings', title: { zh: '应用更新', en: 'Application updates' },
    load: () => import('./settings/updates.js') },
  { id: 'network-proxy', place: 'settings', title: { zh: '应用网络代理', en: 'Application proxy' },
    load: () => import('./settings/proxy.js') },
];
