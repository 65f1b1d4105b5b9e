// The note-import frame. It has no network and no command channel of its
// own: its parent page sends it notes on the channel "raz-note-import",
// it turns each note's HTML into Markdown and sends the result back. Export
// files may come as they are, from a chosen folder, or in ZIP archives. The
// conversion itself runs in a worker (convert-worker.js), so that an export
// built to run away cannot stop the window; a parent may ask for a shorter
// time limit than the frame's own with `timeLimit` (milliseconds).
(function () {
  'use strict';
  var CHANNEL = 'raz-note-import';

  function fromParent(event) {
    return event.source === window.parent && event.origin === window.location.origin;
  }

  function reply(message) {
    message.channel = CHANNEL;
    window.parent.postMessage(message, window.location.origin);
  }

  var MIB = 1024 * 1024;
  // Bytes of export files (or characters of note HTML) one request may
  // hand over: the worker's trees and output are a few times as large.
  var MAX_INPUT = 256 * MIB;
  // How long a conversion may run before its worker is ended: enough for
  // the largest export, never so long that a runaway goes unnoticed.
  function timeLimit(size) {
    return Math.min(15 * 60 * 1000, 30 * 1000 + Math.ceil(size / MIB) * 2000);
  }

  var TEXTS = {
    zh: {
      parse: '无法解析 {path}',
      entities: '{path} 声明了实体（DOCTYPE 内部子集或 ENTITY），为安全起见不予导入',
      input: '导出文件过大，无法导入',
      output: '转换结果过大，无法导入',
      timeout: '转换时间过长，已停止',
      failed: '转换失败',
      source: '未知的导入来源',
      archive: '无法读取压缩包 {path}',
      missing: '（附件未找到：{name}）',
      untitled: '无标题',
    },
    en: {
      parse: 'Cannot read {path}',
      entities: '{path} declares entities (a DOCTYPE internal subset or ENTITY) and is refused for safety',
      input: 'The export is too large to import',
      output: 'The converted notes are too large to import',
      timeout: 'The conversion took too long and was stopped',
      failed: 'The conversion failed',
      source: 'Unknown import source',
      archive: 'Cannot read the archive {path}',
      missing: '(Attachment not found: {name})',
      untitled: 'Untitled',
    },
    'zh-TW': {
      parse: '無法解析 {path}',
      entities: '{path} 宣告了實體（DOCTYPE 內部子集或 ENTITY），基於安全考量不予匯入',
      input: '匯出檔案過大，無法匯入',
      output: '轉換結果過大，無法匯入',
      timeout: '轉換時間過長，已停止',
      failed: '轉換失敗',
      source: '未知的匯入來源',
      archive: '無法讀取壓縮檔 {path}',
      missing: '（找不到附件：{name}）',
      untitled: '未命名',
    },
    ja: {
      parse: '{path} を解析できません',
      entities: '{path} はエンティティ（DOCTYPE の内部サブセットまたは ENTITY）を宣言しているため、安全のためインポートしません',
      input: 'エクスポートが大きすぎるため、インポートできません',
      output: '変換結果が大きすぎるため、インポートできません',
      timeout: '変換に時間がかかりすぎたため、停止しました',
      failed: '変換に失敗しました',
      source: '不明なインポート元です',
      archive: 'アーカイブ {path} を読み込めません',
      missing: '（添付ファイルが見つかりません：{name}）',
      untitled: '無題',
    },
    ko: {
      parse: '{path}을(를) 분석할 수 없습니다',
      entities: '{path}에 엔터티(DOCTYPE 내부 서브셋 또는 ENTITY)가 선언되어 있어 안전을 위해 가져오지 않습니다',
      input: '내보낸 파일이 너무 커서 가져올 수 없습니다',
      output: '변환 결과가 너무 커서 가져올 수 없습니다',
      timeout: '변환 시간이 너무 오래 걸려 중지했습니다',
      failed: '변환하지 못했습니다',
      source: '알 수 없는 가져오기 출처입니다',
      archive: '압축 파일 {path}을(를) 읽을 수 없습니다',
      missing: '(첨부 파일을 찾을 수 없음: {name})',
      untitled: '제목 없음',
    },
    es: {
      parse: 'No se puede leer {path}',
      entities: '{path} declara entidades (un subconjunto interno DOCTYPE o ENTITY) y se rechaza por seguridad',
      input: 'La exportación es demasiado grande para importarla',
      output: 'Las notas convertidas son demasiado grandes para importarlas',
      timeout: 'La conversión tardó demasiado y se detuvo',
      failed: 'La conversión falló',
      source: 'Origen de importación desconocido',
      archive: 'No se puede leer el archivo comprimido {path}',
      missing: '(No se encontró el adjunto: {name})',
      untitled: 'Sin título',
    },
  };
  // The check of the interface's text tables reads this one here.
  window.RazImportTexts = TEXTS;
  // The frame speaks the language of the page it is part of: its code, or
  // the language of the code's first part, else Simplified Chinese.
  function table() {
    var lang = '';
    try { lang = window.parent.document.documentElement.lang || ''; } catch (e) { /* not reachable */ }
    var parts = String(lang).toLowerCase().split(/[-_]/);
    if (parts[0] === 'zh') {
      var traditional = parts.slice(1).some(function (p) { return p === 'tw' || p === 'hk' || p === 'mo' || p === 'hant'; });
      return traditional ? TEXTS['zh-TW'] : TEXTS.zh;
    }
    return TEXTS[parts[0]] || TEXTS.zh;
  }
  function text(code, path) {
    var texts = table();
    return (texts[code] || texts.failed).replace('{path}', path || '');
  }

  // One worker per request, ended when it answers or when its time is up;
  // `finish` gets the result or an error text, once.
  function convertInWorker(job, transfer, size, limit, finish) {
    if (size > MAX_INPUT) { finish(null, text('input')); return; }
    var worker;
    try {
      worker = new Worker('./convert-worker.js', { type: 'module' });
    } catch (error) {
      finish(null, text('failed'));
      return;
    }
    var done = false;
    function end(result, error) {
      if (done) return;
      done = true;
      clearTimeout(timer);
      worker.terminate();
      finish(result, error);
    }
    var allowed = timeLimit(size);
    if (typeof limit === 'number' && limit > 0 && limit < allowed) allowed = limit;
    var timer = setTimeout(function () { end(null, text('timeout')); }, allowed);
    worker.onmessage = function (event) {
      var answer = event.data || {};
      if (answer.type === 'done') end(answer.result, null);
      else end(null, answer.code ? text(answer.code, answer.path) : String(answer.message || text('failed')));
    };
    worker.onerror = function (event) {
      event.preventDefault();
      end(null, text('failed'));
    };
    worker.postMessage(job, transfer);
  }

  // The export files as the worker takes them: their buffers move to it
  // rather than being copied once more.
  function filesJob(data) {
    var files = [];
    var transfer = [];
    var size = 0;
    (Array.isArray(data.files) ? data.files : []).forEach(function (f) {
      var bytes = f && f.bytes;
      if (bytes instanceof ArrayBuffer) {
        if (transfer.indexOf(bytes) < 0) transfer.push(bytes);
      } else if (ArrayBuffer.isView(bytes)) {
        bytes = new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength).slice();
        transfer.push(bytes.buffer);
      } else if (Array.isArray(bytes)) {
        bytes = new Uint8Array(bytes).buffer;
        transfer.push(bytes);
      } else {
        bytes = new ArrayBuffer(0);
      }
      size += bytes.byteLength;
      files.push({ path: String((f && f.path) || ''), bytes: bytes });
    });
    var job = { type: 'convert-files', source: data.source, files: files, texts: { missing: table().missing, untitled: table().untitled } };
    return { job: job, transfer: transfer, size: size };
  }

  window.addEventListener('message', function (event) {
    if (!fromParent(event)) return;
    var data = event.data;
    if (!data || data.channel !== CHANNEL) return;
    if (data.type === 'convert-files') {
      var request;
      try {
        request = filesJob(data);
      } catch (error) {
        reply({ type: 'failed', id: data.id, message: text('failed') });
        return;
      }
      convertInWorker(request.job, request.transfer, request.size, data.timeLimit, function (files, error) {
        if (error !== null) reply({ type: 'failed', id: data.id, message: error });
        else reply({ type: 'converted-files', id: data.id, files: files });
      });
    } else if (data.type === 'convert') {
      var size = 0;
      var notes = (Array.isArray(data.notes) ? data.notes : []).map(function (note) {
        var html = String((note && note.html) || '');
        size += html.length;
        return { id: note && note.id, title: String((note && note.title) || ''), html: html };
      });
      convertInWorker({ type: 'convert', notes: notes }, [], size, data.timeLimit, function (converted, error) {
        if (error !== null) reply({ type: 'failed', id: data.id, message: error });
        else reply({ type: 'converted', id: data.id, notes: converted });
      });
    }
  });

  reply({ type: 'ready' });
})();
