// Texts of the desktop-tool views, in the interface languages, and a
// helper that re-renders a view's texts when the language changes.
import { textTable, textsIn } from '../text-tables.js';

export const TEXTS = {
  zh: {
    mediaTitle: '媒体预览', mediaFolder: '文件夹', mediaList: '列出媒体文件', play: '播放', close: '关闭',
    noMedia: '此文件夹没有可播放的媒体文件', playing: '正在播放：',
    foldersTitle: '浏览文件夹', places: '位置', volumes: '卷', showHidden: '显示隐藏文件夹', up: '上一级',
    home: '主目录', desktop: '桌面', documents: '文稿', downloads: '下载', system: '系统',
    imageTitle: '附加图片', question: '问题', attach: '选择图片', attached: '已附加：', noImages: '尚未附加图片',
    imagePath: '图片文件路径', attachPath: '按路径附加', askWithImages: '带图片提问', noQuestion: '请先填写问题',
    importTitle: '导入笔记', source: '来源', destination: '目标文件夹', defaultDestination: '默认位置',
    chooseFolder: '选择…', exportFiles: '导出文件（或 ZIP）', exportFolder: '或导出文件夹', convert: '转换', converted: '已转换的文件',
    finish: '完成导入', finished: '已导入到：', cancel: '取消', noFiles: '尚未选择文件',
    notion: 'Notion', evernote: 'Evernote', keep: 'Google Keep', apple: 'Apple Notes',
    appleFolder: '备忘录文件夹', appleDefault: '留空则用 ~/Library/Group Containers/group.com.apple.notes',
    appleFind: '读取备忘录',
    appleWhy: '没有找到可读取的备忘录数据库，因此无法从 Apple Notes 导入。备忘录只保存在 Mac 上：请把 Mac 上含有 NoteStore.sqlite 的“group.com.apple.notes”文件夹复制到这台电脑，再填写它的位置。',
    existing: '目标文件夹中已有的文件：',
  },
  en: {
    mediaTitle: 'Media preview', mediaFolder: 'Folder', mediaList: 'List media files', play: 'Play', close: 'Close',
    noMedia: 'No playable media in this folder', playing: 'Playing: ',
    foldersTitle: 'Browse folders', places: 'Places', volumes: 'Volumes', showHidden: 'Show hidden folders', up: 'Up',
    home: 'Home', desktop: 'Desktop', documents: 'Documents', downloads: 'Downloads', system: 'System',
    imageTitle: 'Attach an image', question: 'Question', attach: 'Choose image', attached: 'Attached: ',
    noImages: 'No image attached yet',
    imagePath: 'Image file path', attachPath: 'Attach by path', askWithImages: 'Ask with the images',
    noQuestion: 'Write the question first',
    importTitle: 'Import notes', source: 'Source', destination: 'Destination folder', defaultDestination: 'Default',
    chooseFolder: 'Choose…', exportFiles: 'Export files (or ZIP)', exportFolder: 'or an export folder', convert: 'Convert', converted: 'Converted files',
    finish: 'Finish import', finished: 'Imported into: ', cancel: 'Cancel', noFiles: 'No files chosen yet',
    notion: 'Notion', evernote: 'Evernote', keep: 'Google Keep', apple: 'Apple Notes',
    appleFolder: 'Notes folder', appleDefault: 'Empty: ~/Library/Group Containers/group.com.apple.notes',
    appleFind: 'Read notes',
    appleWhy: 'No readable Notes database was found, so Apple Notes cannot be imported. Notes are kept on a Mac only: copy its "group.com.apple.notes" folder, which holds NoteStore.sqlite, to this computer and enter where it is.',
    existing: 'Files already in the destination: ',
  },
};

textTable(TEXTS, 'desktop tools');

// The texts of the interface language: an entry the language lacks reads
// the Chinese text, and is recorded for the check.
export function texts(ctx) {
  return textsIn(TEXTS, ctx.lang());
}

// Marks a node whose text is the named entry; `relabel` sets them all.
export function label(node, key) {
  node.dataset.text = key;
  return node;
}

export function relabel(root, ctx) {
  const t = texts(ctx);
  for (const node of root.querySelectorAll('[data-text]')) {
    const value = t[node.dataset.text];
    if (value === undefined) continue;
    if (node.tagName === 'INPUT') node.placeholder = value;
    else node.textContent = value;
  }
}
