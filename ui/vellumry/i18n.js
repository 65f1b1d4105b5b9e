// Texts of the reading-levels reader, by interface language.
(function () {
  'use strict';
  var TEXTS = {
    'zh-CN': {
      levels: ['主题', '要点', '细节', '原文'],
      levelLabel: '阅读层级',
      empty: '没有可显示的内容',
      untitled: '未命名文档',
    },
    en: {
      levels: ['Topics', 'Key points', 'Details', 'Full text'],
      levelLabel: 'Reading level',
      empty: 'Nothing to show',
      untitled: 'Untitled document',
    },
  };
  function texts(language) {
    if (TEXTS[language]) return TEXTS[language];
    var base = String(language || '').split('-')[0];
    return TEXTS[base] || TEXTS['zh-CN'];
  }
  window.VellumryI18n = Object.freeze({ texts: texts });
})();
