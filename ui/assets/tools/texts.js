// Texts of the desktop-tool views, in the interface languages, and a
// helper that re-renders a view's texts when the language changes.
import { textTable, textsIn } from '../text-tables.js';

export const TEXTS = {
  zh: {
    mediaTitle: '媒体预览', mediaFolder: '文件夹', mediaList: '列出媒体文件', play: '播放', close: '关闭',
    noMedia: '此文件夹没有可播放的媒体文件', playing: '正在播放：',
    mediaPath: '文件夹或媒体文件的路径', mediaChooseFolder: '选择文件夹…', mediaChooseFile: '选择媒体文件…',
    mediaFiles: '音频和视频', unplayable: '不支持此文件格式',
    addToLibrary: '添加到资料库', previewMedia: '媒体预览', inLibrary: '已在资料库中', addedToLibrary: '已添加到资料库：',
    thisFolder: '此文件夹：',
    foldersTitle: '浏览文件夹', places: '位置', volumes: '卷', showHidden: '显示隐藏文件夹', up: '上一级',
    home: '主目录', desktop: '桌面', documents: '文稿', downloads: '下载', system: '系统',
    imageTitle: '附加图片', question: '问题', attach: '选择图片', attached: '已附加：', noImages: '尚未附加图片',
    imagePath: '图片文件路径', attachPath: '按路径附加', askWithImages: '在对话中提问', noQuestion: '请先填写问题',
    sentToConversation: '（已附到对话）',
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
    mediaPath: 'Path of a folder or a media file', mediaChooseFolder: 'Choose folder…', mediaChooseFile: 'Choose media file…',
    mediaFiles: 'Audio and video', unplayable: 'Format not supported',
    addToLibrary: 'Add to library', previewMedia: 'Preview media', inLibrary: 'In the library', addedToLibrary: 'Added to the library: ',
    thisFolder: 'This folder: ',
    foldersTitle: 'Browse folders', places: 'Places', volumes: 'Volumes', showHidden: 'Show hidden folders', up: 'Up',
    home: 'Home', desktop: 'Desktop', documents: 'Documents', downloads: 'Downloads', system: 'System',
    imageTitle: 'Attach an image', question: 'Question', attach: 'Choose image', attached: 'Attached: ',
    noImages: 'No image attached yet',
    imagePath: 'Image file path', attachPath: 'Attach by path', askWithImages: 'Ask in the conversation', sentToConversation: '(attached to the conversation)',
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
  'zh-TW': {
    mediaTitle: '媒體預覽', mediaFolder: '資料夾', mediaList: '列出媒體檔案', play: '播放', close: '關閉',
    noMedia: '此資料夾沒有可播放的媒體檔案', playing: '正在播放：',
    foldersTitle: '瀏覽資料夾', places: '位置', volumes: '磁碟區', showHidden: '顯示隱藏資料夾', up: '上一層',
    home: '主目錄', desktop: '桌面', documents: '文件', downloads: '下載', system: '系統',
    imageTitle: '附加圖片', question: '問題', attach: '選擇圖片', attached: '已附加：', noImages: '尚未附加圖片',
    imagePath: '圖片檔案路徑', attachPath: '依路徑附加', askWithImages: '在對話中提問', noQuestion: '請先填寫問題',
    importTitle: '匯入筆記', source: '來源', destination: '目標資料夾', defaultDestination: '預設位置',
    chooseFolder: '選擇…', exportFiles: '匯出檔案（或 ZIP）', exportFolder: '或匯出資料夾', convert: '轉換', converted: '已轉換的檔案',
    finish: '完成匯入', finished: '已匯入至：', cancel: '取消', noFiles: '尚未選擇檔案',
    notion: 'Notion', evernote: 'Evernote', keep: 'Google Keep', apple: 'Apple Notes',
    appleFolder: '備忘錄資料夾', appleDefault: '留空則使用 ~/Library/Group Containers/group.com.apple.notes',
    appleFind: '讀取備忘錄',
    appleWhy: '找不到可讀取的備忘錄資料庫，因此無法從 Apple Notes 匯入。備忘錄只儲存在 Mac 上：請將 Mac 上含有 NoteStore.sqlite 的「group.com.apple.notes」資料夾複製到這台電腦，再填寫它的位置。',
    existing: '目標資料夾中已有的檔案：',
    mediaPath: '資料夾或媒體檔案的路徑', mediaChooseFolder: '選擇資料夾…', mediaChooseFile: '選擇媒體檔案…',
    mediaFiles: '音訊和影片', unplayable: '不支援此檔案格式',
    addToLibrary: '加入資料庫', previewMedia: '媒體預覽', inLibrary: '已在資料庫中', addedToLibrary: '已加入資料庫：',
    thisFolder: '此資料夾：', sentToConversation: '（已附到對話）',
  },
  ja: {
    mediaTitle: 'メディアのプレビュー', mediaFolder: 'フォルダ', mediaList: 'メディアファイルを一覧表示', play: '再生', close: '閉じる',
    noMedia: 'このフォルダには再生できるメディアファイルがありません', playing: '再生中：',
    foldersTitle: 'フォルダを参照', places: '場所', volumes: 'ボリューム', showHidden: '隠しフォルダを表示', up: '上の階層へ',
    home: 'ホーム', desktop: 'デスクトップ', documents: 'ドキュメント', downloads: 'ダウンロード', system: 'システム',
    imageTitle: '画像を添付', question: '質問', attach: '画像を選択', attached: '添付済み：', noImages: 'まだ画像が添付されていません',
    imagePath: '画像ファイルのパス', attachPath: 'パスを指定して添付', askWithImages: '会話で質問', noQuestion: '先に質問を入力してください',
    importTitle: 'ノートのインポート', source: 'インポート元', destination: '保存先フォルダ', defaultDestination: '既定の場所',
    chooseFolder: '選択…', exportFiles: 'エクスポートしたファイル（または ZIP）', exportFolder: 'またはエクスポートしたフォルダ', convert: '変換', converted: '変換したファイル',
    finish: 'インポートを完了', finished: 'インポート先：', cancel: 'キャンセル', noFiles: 'ファイルがまだ選択されていません',
    notion: 'Notion', evernote: 'Evernote', keep: 'Google Keep', apple: 'Apple Notes',
    appleFolder: 'メモのフォルダ', appleDefault: '空欄の場合は ~/Library/Group Containers/group.com.apple.notes',
    appleFind: 'メモを読み込む',
    appleWhy: '読み込めるメモのデータベースが見つからないため、Apple Notes からインポートできません。メモは Mac にのみ保存されています。Mac 上の NoteStore.sqlite を含む「group.com.apple.notes」フォルダをこのコンピュータにコピーしてから、その場所を入力してください。',
    existing: '保存先フォルダに既にあるファイル：',
    mediaPath: 'フォルダまたはメディアファイルのパス', mediaChooseFolder: 'フォルダを選択…', mediaChooseFile: 'メディアファイルを選択…',
    mediaFiles: 'オーディオとビデオ', unplayable: 'このファイル形式には対応していません',
    addToLibrary: 'ライブラリに追加', previewMedia: 'メディアをプレビュー', inLibrary: 'ライブラリに追加済み', addedToLibrary: 'ライブラリに追加しました: ',
    thisFolder: 'このフォルダ: ', sentToConversation: '（会話に添付済み）',
  },
  ko: {
    mediaTitle: '미디어 미리 보기', mediaFolder: '폴더', mediaList: '미디어 파일 목록 보기', play: '재생', close: '닫기',
    noMedia: '이 폴더에는 재생할 수 있는 미디어 파일이 없습니다', playing: '재생 중: ',
    foldersTitle: '폴더 찾아보기', places: '위치', volumes: '볼륨', showHidden: '숨긴 폴더 표시', up: '상위 폴더',
    home: '홈', desktop: '바탕 화면', documents: '문서', downloads: '다운로드', system: '시스템',
    imageTitle: '이미지 첨부', question: '질문', attach: '이미지 선택', attached: '첨부됨: ', noImages: '아직 첨부한 이미지가 없습니다',
    imagePath: '이미지 파일 경로', attachPath: '경로로 첨부', askWithImages: '대화에서 질문', noQuestion: '먼저 질문을 입력하세요',
    importTitle: '노트 가져오기', source: '가져올 곳', destination: '대상 폴더', defaultDestination: '기본 위치',
    chooseFolder: '선택…', exportFiles: '내보낸 파일(또는 ZIP)', exportFolder: '또는 내보낸 폴더', convert: '변환', converted: '변환된 파일',
    finish: '가져오기 완료', finished: '가져온 위치: ', cancel: '취소', noFiles: '아직 선택한 파일이 없습니다',
    notion: 'Notion', evernote: 'Evernote', keep: 'Google Keep', apple: 'Apple Notes',
    appleFolder: '메모 폴더', appleDefault: '비워 두면 ~/Library/Group Containers/group.com.apple.notes',
    appleFind: '메모 읽기',
    appleWhy: '읽을 수 있는 메모 데이터베이스를 찾지 못해 Apple Notes에서 가져올 수 없습니다. 메모는 Mac에만 저장됩니다. Mac에서 NoteStore.sqlite가 들어 있는 "group.com.apple.notes" 폴더를 이 컴퓨터로 복사한 다음 그 위치를 입력하세요.',
    existing: '대상 폴더에 이미 있는 파일: ',
    mediaPath: '폴더 또는 미디어 파일 경로', mediaChooseFolder: '폴더 선택…', mediaChooseFile: '미디어 파일 선택…',
    mediaFiles: '오디오 및 동영상', unplayable: '지원하지 않는 파일 형식입니다',
    addToLibrary: '라이브러리에 추가', previewMedia: '미디어 미리 보기', inLibrary: '이미 라이브러리에 있음', addedToLibrary: '라이브러리에 추가함: ',
    thisFolder: '이 폴더: ', sentToConversation: '(대화에 첨부됨)',
  },
  es: {
    mediaTitle: 'Vista previa multimedia', mediaFolder: 'Carpeta', mediaList: 'Listar archivos multimedia', play: 'Reproducir', close: 'Cerrar',
    noMedia: 'Esta carpeta no tiene archivos multimedia que se puedan reproducir', playing: 'Reproduciendo: ',
    foldersTitle: 'Explorar carpetas', places: 'Lugares', volumes: 'Volúmenes', showHidden: 'Mostrar carpetas ocultas', up: 'Subir',
    home: 'Carpeta personal', desktop: 'Escritorio', documents: 'Documentos', downloads: 'Descargas', system: 'Sistema',
    imageTitle: 'Adjuntar una imagen', question: 'Pregunta', attach: 'Elegir imagen', attached: 'Adjunta: ',
    noImages: 'Todavía no hay ninguna imagen adjunta',
    imagePath: 'Ruta del archivo de imagen', attachPath: 'Adjuntar por ruta', askWithImages: 'Preguntar en la conversación',
    noQuestion: 'Escriba primero la pregunta',
    importTitle: 'Importar notas', source: 'Origen', destination: 'Carpeta de destino', defaultDestination: 'Predeterminada',
    chooseFolder: 'Elegir…', exportFiles: 'Archivos exportados (o ZIP)', exportFolder: 'o una carpeta exportada', convert: 'Convertir', converted: 'Archivos convertidos',
    finish: 'Terminar la importación', finished: 'Importado en: ', cancel: 'Cancelar', noFiles: 'Todavía no ha elegido ningún archivo',
    notion: 'Notion', evernote: 'Evernote', keep: 'Google Keep', apple: 'Apple Notes',
    appleFolder: 'Carpeta de Notas', appleDefault: 'Vacío: ~/Library/Group Containers/group.com.apple.notes',
    appleFind: 'Leer notas',
    appleWhy: 'No se encontró ninguna base de datos de Notas legible, así que no se puede importar desde Apple Notes. Las notas solo se guardan en un Mac: copie a este equipo su carpeta "group.com.apple.notes", que contiene NoteStore.sqlite, e indique dónde está.',
    existing: 'Archivos que ya hay en el destino: ',
    mediaPath: 'Ruta de una carpeta o de un archivo multimedia', mediaChooseFolder: 'Elegir carpeta…', mediaChooseFile: 'Elegir archivo multimedia…',
    mediaFiles: 'Audio y vídeo', unplayable: 'Formato no compatible',
    addToLibrary: 'Añadir a la biblioteca', previewMedia: 'Vista previa multimedia', inLibrary: 'Ya está en la biblioteca', addedToLibrary: 'Añadido a la biblioteca: ',
    thisFolder: 'Esta carpeta: ', sentToConversation: '(adjuntas a la conversación)',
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
    // A text box shows its text as a hint, never as its content.
    if (node.tagName === 'INPUT' || node.tagName === 'TEXTAREA') node.placeholder = value;
    else node.textContent = value;
  }
}
