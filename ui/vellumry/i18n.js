// Texts of the reading-levels reader, by interface language. The parent
// names the language with a code of its locale registry ("zh-CN", "en",
// "zh-TW", "ja", "ko", "es"); regional and script forms of the same
// language ("zh-Hans", "zh-Hant", "en-US", "es-MX", ...) read the same texts,
// and any other code the Simplified Chinese ones.
(function () {
  'use strict';
  var TEXTS = {
    zh: {
      levels: ['主题', '要点', '细节', '原文'],
      levelLabel: '阅读层级',
      empty: '没有可显示的内容',
      untitled: '未命名文档',
      failed: '阅读器出错',
      unloadable: '阅读器无法加载',
    },
    en: {
      levels: ['Topics', 'Takeaways', 'Details', 'Source text'],
      levelLabel: 'Reading level',
      empty: 'Nothing to show',
      untitled: 'Untitled document',
      failed: 'The reader ran into an error',
      unloadable: 'The reader could not be loaded',
    },
    'zh-TW': {
      levels: ['主題', '重點', '細節', '原文'],
      levelLabel: '閱讀層級',
      empty: '沒有可顯示的內容',
      untitled: '未命名文件',
      failed: '閱讀器發生錯誤',
      unloadable: '無法載入閱讀器',
    },
    ja: {
      levels: ['トピック', '要点', '詳細', '原文'],
      levelLabel: '読むレベル',
      empty: '表示する内容がありません',
      untitled: '無題のドキュメント',
      failed: 'リーダーでエラーが発生しました',
      unloadable: 'リーダーを読み込めませんでした',
    },
    ko: {
      levels: ['주제', '요점', '세부 내용', '원문'],
      levelLabel: '읽기 수준',
      empty: '표시할 내용이 없습니다',
      untitled: '제목 없는 문서',
      failed: '리더에서 오류가 발생했습니다',
      unloadable: '리더를 불러올 수 없습니다',
    },
    es: {
      levels: ['Temas', 'Ideas clave', 'Detalles', 'Texto original'],
      levelLabel: 'Nivel de lectura',
      empty: 'No hay nada que mostrar',
      untitled: 'Documento sin título',
      failed: 'El lector ha encontrado un error',
      unloadable: 'No se ha podido cargar el lector',
    },
  };
  // Traditional Chinese by script or by region; everything else by its
  // first subtag.
  var TRADITIONAL = /^zh-(hant|tw|hk|mo)(-|$)/i;
  function key(language) {
    var code = String(language || '');
    if (TRADITIONAL.test(code)) return 'zh-TW';
    var base = code.split('-')[0].toLowerCase();
    return Object.prototype.hasOwnProperty.call(TEXTS, base) ? base : 'zh';
  }
  function texts(language) {
    return TEXTS[key(language)];
  }
  window.VellumryI18n = Object.freeze({ texts: texts, key: key });
})();
