// The service's settings: the answer and auxiliary models, the MinerU
// converter service, the proxy of the service's requests, tool servers,
// chat imports and the local API. The whole configuration is read with
// get_settings and written back whole with save_settings; keys typed here
// travel beside it and are never shown again. Each test shows the
// service's answer, each failure the command's message, as it comes.
import { el, replaceChildren } from '../dom.js';
import { proxyForm } from './settings-record.js';
import { answerText } from '../bridge.js';
import { checkedField, checkAll, checkTexts, proxyProblem, requiredProblem, webProblem } from '../input-check.js';

const TEXTS = {
  zh: {
    heading: '服务与集成',
    loading: '正在读取设置…',
    save: '保存设置',
    saving: '正在保存…',
    saved: '设置已保存',
    reload: '重新读取',
    models: '模型',
    answer: '回答模型',
    vux: '辅助模型',
    url: '服务地址',
    model: '模型名称',
    key: 'API 密钥',
    keyKept: '已保存密钥；留空则保留',
    keyNone: '未保存密钥',
    authMode: '认证方式',
    bearer: 'Bearer 密钥',
    noAuth: '无需认证',
    test: '测试',
    testing: '正在测试…',
    listModels: '列出模型',
    clearKey: '清除密钥',
    keyCleared: '密钥已清除',
    converter: '文档转换（MinerU）',
    enabled: '启用',
    provider: '服务提供方',
    p302: '302 AI',
    official: 'MinerU 官方',
    local: '本机',
    baseUrl: '服务地址',
    localCommand: '本机命令',
    proxy: '模型请求代理',
    proxyMode: '代理方式',
    system: '系统代理',
    custom: '自定义代理',
    none: '不使用代理',
    proxyUrl: '代理地址',
    username: '用户名',
    password: '密码',
    passwordKept: '已保存密码；留空则保留',
    bypass: '不经代理的地址',
    testProxy: '测试代理',
    tools: '工具服务器',
    noServers: '还没有工具服务器',
    serversUnsaved: '工具服务器列表有尚未保存的更改：点“保存设置”保留它们，点“重新读取”放弃。',
    serverName: '名称',
    transport: '连接方式',
    http: 'HTTP',
    stdio: '本机程序',
    serverUrl: '地址',
    command: '命令',
    addServer: '添加',
    remove: '移除',
    toolsFound: (n, names) => `连接成功，找到 ${n} 个工具：${names.join('、')}`,
    noTools: '连接成功，但服务器没有列出工具',
    chats: '聊天导入',
    folder: '导入文件夹',
    chooseFolder: '选择文件夹…',
    source: '聊天来源',
    claude: 'Claude Code', claude_desktop: 'Claude 桌面版', codex: 'Codex', workbuddy: 'WorkBuddy',
    scheduleEnabled: '定时导入',
    time: '时间',
    interval: '间隔（分钟，可留空）',
    includeTools: '包含工具调用',
    saveSchedule: '保存计划',
    scheduleSaved: '计划已保存',
    api: '本地 API',
    apiStatus: '状态',
    running: '运行中',
    stopped: '已停止',
    start: '启动',
    stop: '停止',
    refresh: '刷新',
    keyFileDamaged: '本地密钥文件无法读取。为免丢失其中的密钥，保存时不会覆盖它：',
    startAfresh: '移走损坏的密钥文件并重新开始',
    keyFileSetAside: '已将损坏的密钥文件改名保留在数据目录中',
  },
  en: {
    heading: 'Service and integrations',
    loading: 'Reading the settings…',
    save: 'Save settings',
    saving: 'Saving…',
    saved: 'Settings saved',
    reload: 'Read again',
    models: 'Models',
    answer: 'Answer model',
    vux: 'Auxiliary model',
    url: 'Endpoint',
    model: 'Model name',
    key: 'API key',
    keyKept: 'A key is stored; leave empty to keep it',
    keyNone: 'No key stored',
    authMode: 'Authentication',
    bearer: 'Bearer key',
    noAuth: 'None',
    test: 'Test',
    testing: 'Testing…',
    listModels: 'List models',
    clearKey: 'Forget key',
    keyCleared: 'Key forgotten',
    converter: 'Document conversion (MinerU)',
    enabled: 'Enabled',
    provider: 'Provider',
    p302: '302 AI',
    official: 'MinerU official',
    local: 'This computer',
    baseUrl: 'Endpoint',
    localCommand: 'Local command',
    proxy: 'Proxy for model requests',
    proxyMode: 'Proxy',
    system: 'System proxy',
    custom: 'Custom proxy',
    none: 'No proxy',
    proxyUrl: 'Proxy address',
    username: 'User name',
    password: 'Password',
    passwordKept: 'A password is stored; leave empty to keep it',
    bypass: 'Addresses without proxy',
    testProxy: 'Test proxy',
    tools: 'Tool servers',
    noServers: 'No tool servers yet',
    serversUnsaved: 'The tool server list has changes not saved yet: choose “Save settings” to keep them, or “Read again” to drop them.',
    serverName: 'Name',
    transport: 'Transport',
    http: 'HTTP',
    stdio: 'Local program',
    serverUrl: 'Address',
    command: 'Command',
    addServer: 'Add',
    remove: 'Remove',
    toolsFound: (n, names) => `Connected; ${n} tool${n === 1 ? '' : 's'} found: ${names.join(', ')}`,
    noTools: 'Connected, but the server lists no tools',
    chats: 'Chat import',
    folder: 'Import folder',
    chooseFolder: 'Choose folder…',
    source: 'Chat source',
    claude: 'Claude Code', claude_desktop: 'Claude Desktop', codex: 'Codex', workbuddy: 'WorkBuddy',
    scheduleEnabled: 'Scheduled import',
    time: 'Time',
    interval: 'Interval (minutes, optional)',
    includeTools: 'Include tool calls',
    saveSchedule: 'Save schedule',
    scheduleSaved: 'Schedule saved',
    api: 'Local API',
    apiStatus: 'Status',
    running: 'Running',
    stopped: 'Stopped',
    start: 'Start',
    stop: 'Stop',
    refresh: 'Refresh',
    keyFileDamaged: 'The local key file cannot be read. So that the keys in it are not lost, saving will not overwrite it: ',
    startAfresh: 'Move the damaged key file aside and start afresh',
    keyFileSetAside: 'The damaged key file was kept under a new name in the data folder',
  },
  'zh-TW': {
    heading: '服務與整合',
    loading: '正在讀取設定…',
    save: '儲存設定',
    saving: '正在儲存…',
    saved: '設定已儲存',
    reload: '重新讀取',
    models: '模型',
    answer: '回答模型',
    vux: '輔助模型',
    url: '服務位址',
    model: '模型名稱',
    key: 'API 金鑰',
    keyKept: '已儲存金鑰；留空則保留',
    keyNone: '未儲存金鑰',
    authMode: '驗證方式',
    bearer: 'Bearer 金鑰',
    noAuth: '不需驗證',
    test: '測試',
    testing: '正在測試…',
    listModels: '列出模型',
    clearKey: '清除金鑰',
    keyCleared: '金鑰已清除',
    converter: '文件轉換（MinerU）',
    enabled: '啟用',
    provider: '服務供應商',
    p302: '302 AI',
    official: 'MinerU 官方',
    local: '本機',
    baseUrl: '服務位址',
    localCommand: '本機指令',
    proxy: '模型請求代理',
    proxyMode: '代理方式',
    system: '系統代理',
    custom: '自訂代理',
    none: '不使用代理',
    proxyUrl: '代理位址',
    username: '使用者名稱',
    password: '密碼',
    passwordKept: '已儲存密碼；留空則保留',
    bypass: '不經代理的位址',
    testProxy: '測試代理',
    tools: '工具伺服器',
    noServers: '還沒有工具伺服器',
    serversUnsaved: '工具伺服器清單有尚未儲存的變更：按「儲存設定」保留，按「重新讀取」放棄。',
    serverName: '名稱',
    transport: '連線方式',
    http: 'HTTP',
    stdio: '本機程式',
    serverUrl: '位址',
    command: '指令',
    addServer: '新增',
    remove: '移除',
    toolsFound: (n, names) => `連線成功，找到 ${n} 個工具：${names.join('、')}`,
    noTools: '連線成功，但伺服器沒有列出工具',
    chats: '聊天匯入',
    folder: '匯入資料夾',
    chooseFolder: '選擇資料夾…',
    source: '聊天來源',
    claude: 'Claude Code', claude_desktop: 'Claude 桌面版', codex: 'Codex', workbuddy: 'WorkBuddy',
    scheduleEnabled: '定時匯入',
    time: '時間',
    interval: '間隔（分鐘，可留空）',
    includeTools: '包含工具呼叫',
    saveSchedule: '儲存排程',
    scheduleSaved: '排程已儲存',
    api: '本機 API',
    apiStatus: '狀態',
    running: '執行中',
    stopped: '已停止',
    start: '啟動',
    stop: '停止',
    refresh: '重新整理',
    keyFileDamaged: '本機金鑰檔無法讀取。為免遺失其中的金鑰，儲存時不會覆寫它：',
    startAfresh: '移走損壞的金鑰檔並重新開始',
    keyFileSetAside: '已將損壞的金鑰檔改名保留在資料目錄中',
  },
  ja: {
    heading: 'サービスと連携',
    loading: '設定を読み込み中…',
    save: '設定を保存',
    saving: '保存中…',
    saved: '設定を保存しました',
    reload: '再読み込み',
    models: 'モデル',
    answer: '回答モデル',
    vux: '補助モデル',
    url: 'エンドポイント',
    model: 'モデル名',
    key: 'API キー',
    keyKept: 'キーは保存済みです。空欄のままにするとそのまま使います',
    keyNone: 'キーは保存されていません',
    authMode: '認証方式',
    bearer: 'Bearer キー',
    noAuth: 'なし',
    test: 'テスト',
    testing: 'テスト中…',
    listModels: 'モデルを一覧表示',
    clearKey: 'キーを削除',
    keyCleared: 'キーを削除しました',
    converter: '文書の変換（MinerU）',
    enabled: '有効',
    provider: 'プロバイダ',
    p302: '302 AI',
    official: 'MinerU 公式',
    local: 'このコンピュータ',
    baseUrl: 'エンドポイント',
    localCommand: 'ローカルコマンド',
    proxy: 'モデルへのリクエストのプロキシ',
    proxyMode: 'プロキシ',
    system: 'システムのプロキシ',
    custom: 'カスタムプロキシ',
    none: 'プロキシを使用しない',
    proxyUrl: 'プロキシのアドレス',
    username: 'ユーザー名',
    password: 'パスワード',
    passwordKept: 'パスワードは保存済みです。空欄のままにするとそのまま使います',
    bypass: 'プロキシを使わないアドレス',
    testProxy: 'プロキシをテスト',
    tools: 'ツールサーバー',
    noServers: 'ツールサーバーはまだありません',
    serversUnsaved: 'ツールサーバーの一覧にまだ保存していない変更があります。残すには「設定を保存」、破棄するには「再読み込み」を選んでください。',
    serverName: '名前',
    transport: '接続方式',
    http: 'HTTP',
    stdio: 'ローカルプログラム',
    serverUrl: 'アドレス',
    command: 'コマンド',
    addServer: '追加',
    remove: '削除',
    toolsFound: (n, names) => `接続しました。${n} 個のツールが見つかりました：${names.join('、')}`,
    noTools: '接続しましたが、サーバーはツールを示していません',
    chats: 'チャットのインポート',
    folder: 'インポート先フォルダ',
    chooseFolder: 'フォルダを選択…',
    source: 'チャットの取得元',
    claude: 'Claude Code', claude_desktop: 'Claude デスクトップ版', codex: 'Codex', workbuddy: 'WorkBuddy',
    scheduleEnabled: '定期的にインポート',
    time: '時刻',
    interval: '間隔（分、省略可）',
    includeTools: 'ツール呼び出しを含める',
    saveSchedule: 'スケジュールを保存',
    scheduleSaved: 'スケジュールを保存しました',
    api: 'ローカル API',
    apiStatus: '状態',
    running: '実行中',
    stopped: '停止中',
    start: '開始',
    stop: '停止',
    refresh: '更新',
    keyFileDamaged: 'ローカルの鍵ファイルを読み取れません。中の鍵を失わないよう、保存しても上書きしません：',
    startAfresh: '壊れた鍵ファイルを移動してやり直す',
    keyFileSetAside: '壊れた鍵ファイルは名前を変えてデータフォルダーに残しました',
  },
  ko: {
    heading: '서비스 및 통합',
    loading: '설정을 불러오는 중…',
    save: '설정 저장',
    saving: '저장 중…',
    saved: '설정을 저장했습니다',
    reload: '다시 불러오기',
    models: '모델',
    answer: '답변 모델',
    vux: '보조 모델',
    url: '엔드포인트',
    model: '모델 이름',
    key: 'API 키',
    keyKept: '키가 저장되어 있습니다. 비워 두면 그대로 유지됩니다',
    keyNone: '저장된 키 없음',
    authMode: '인증 방식',
    bearer: 'Bearer 키',
    noAuth: '없음',
    test: '테스트',
    testing: '테스트 중…',
    listModels: '모델 목록 보기',
    clearKey: '키 삭제',
    keyCleared: '키를 삭제했습니다',
    converter: '문서 변환(MinerU)',
    enabled: '사용',
    provider: '제공자',
    p302: '302 AI',
    official: 'MinerU 공식',
    local: '이 컴퓨터',
    baseUrl: '엔드포인트',
    localCommand: '로컬 명령',
    proxy: '모델 요청 프록시',
    proxyMode: '프록시',
    system: '시스템 프록시',
    custom: '사용자 지정 프록시',
    none: '프록시 사용 안 함',
    proxyUrl: '프록시 주소',
    username: '사용자 이름',
    password: '비밀번호',
    passwordKept: '비밀번호가 저장되어 있습니다. 비워 두면 그대로 유지됩니다',
    bypass: '프록시를 거치지 않을 주소',
    testProxy: '프록시 테스트',
    tools: '도구 서버',
    noServers: '아직 도구 서버가 없습니다',
    serversUnsaved: '도구 서버 목록에 아직 저장하지 않은 변경 사항이 있습니다. 유지하려면 “설정 저장”, 버리려면 “다시 불러오기”를 누르세요.',
    serverName: '이름',
    transport: '연결 방식',
    http: 'HTTP',
    stdio: '로컬 프로그램',
    serverUrl: '주소',
    command: '명령',
    addServer: '추가',
    remove: '제거',
    toolsFound: (n, names) => `연결되었습니다. 도구 ${n}개를 찾았습니다: ${names.join(', ')}`,
    noTools: '연결되었지만 서버에 도구가 없습니다',
    chats: '채팅 가져오기',
    folder: '가져올 폴더',
    chooseFolder: '폴더 선택…',
    source: '채팅 출처',
    claude: 'Claude Code', claude_desktop: 'Claude 데스크톱', codex: 'Codex', workbuddy: 'WorkBuddy',
    scheduleEnabled: '예약 가져오기',
    time: '시각',
    interval: '간격(분, 선택 사항)',
    includeTools: '도구 호출 포함',
    saveSchedule: '일정 저장',
    scheduleSaved: '일정을 저장했습니다',
    api: '로컬 API',
    apiStatus: '상태',
    running: '실행 중',
    stopped: '중지됨',
    start: '시작',
    stop: '중지',
    refresh: '새로 고침',
    keyFileDamaged: '로컬 키 파일을 읽을 수 없습니다. 그 안의 키를 잃지 않도록 저장할 때 덮어쓰지 않습니다: ',
    startAfresh: '손상된 키 파일을 옮기고 새로 시작',
    keyFileSetAside: '손상된 키 파일은 이름을 바꿔 데이터 폴더에 남겨 두었습니다',
  },
  es: {
    heading: 'Servicio e integraciones',
    loading: 'Leyendo la configuración…',
    save: 'Guardar la configuración',
    saving: 'Guardando…',
    saved: 'Configuración guardada',
    reload: 'Volver a leer',
    models: 'Modelos',
    answer: 'Modelo de respuesta',
    vux: 'Modelo auxiliar',
    url: 'Punto de conexión',
    model: 'Nombre del modelo',
    key: 'Clave de API',
    keyKept: 'Hay una clave guardada; déjelo vacío para conservarla',
    keyNone: 'No hay ninguna clave guardada',
    authMode: 'Autenticación',
    bearer: 'Clave Bearer',
    noAuth: 'Ninguna',
    test: 'Probar',
    testing: 'Probando…',
    listModels: 'Listar modelos',
    clearKey: 'Olvidar la clave',
    keyCleared: 'Clave olvidada',
    converter: 'Conversión de documentos (MinerU)',
    enabled: 'Activado',
    provider: 'Proveedor',
    p302: '302 AI',
    official: 'MinerU oficial',
    local: 'Este equipo',
    baseUrl: 'Punto de conexión',
    localCommand: 'Comando local',
    proxy: 'Proxy de las solicitudes a los modelos',
    proxyMode: 'Proxy',
    system: 'Proxy del sistema',
    custom: 'Proxy personalizado',
    none: 'Sin proxy',
    proxyUrl: 'Dirección del proxy',
    username: 'Nombre de usuario',
    password: 'Contraseña',
    passwordKept: 'Hay una contraseña guardada; déjelo vacío para conservarla',
    bypass: 'Direcciones sin proxy',
    testProxy: 'Probar el proxy',
    tools: 'Servidores de herramientas',
    noServers: 'Todavía no hay servidores de herramientas',
    serversUnsaved: 'La lista de servidores de herramientas tiene cambios sin guardar: elija «Guardar la configuración» para conservarlos o «Volver a leer» para descartarlos.',
    serverName: 'Nombre',
    transport: 'Transporte',
    http: 'HTTP',
    stdio: 'Programa local',
    serverUrl: 'Dirección',
    command: 'Comando',
    addServer: 'Añadir',
    remove: 'Quitar',
    toolsFound: (n, names) => `Conectado; ${n} herramienta${n === 1 ? '' : 's'} encontrada${n === 1 ? '' : 's'}: ${names.join(', ')}`,
    noTools: 'Conectado, pero el servidor no ofrece herramientas',
    chats: 'Importación de chats',
    folder: 'Carpeta de importación',
    chooseFolder: 'Elegir carpeta…',
    source: 'Origen de los chats',
    claude: 'Claude Code', claude_desktop: 'Claude para escritorio', codex: 'Codex', workbuddy: 'WorkBuddy',
    scheduleEnabled: 'Importación programada',
    time: 'Hora',
    interval: 'Intervalo (minutos, opcional)',
    includeTools: 'Incluir llamadas a herramientas',
    saveSchedule: 'Guardar la programación',
    scheduleSaved: 'Programación guardada',
    api: 'API local',
    apiStatus: 'Estado',
    running: 'En ejecución',
    stopped: 'Detenida',
    start: 'Iniciar',
    stop: 'Detener',
    refresh: 'Actualizar',
    keyFileDamaged: 'No se puede leer el archivo local de claves. Para no perder sus claves, al guardar no se sobrescribirá: ',
    startAfresh: 'Apartar el archivo de claves dañado y empezar de nuevo',
    keyFileSetAside: 'El archivo de claves dañado se conservó con otro nombre en la carpeta de datos',
  },
};

const CHAT_SOURCES = ['claude', 'claude_desktop', 'codex', 'workbuddy'];

// The tool-server list as the user left it, added or removed servers not
// saved yet: kept while the window lives, so that leaving the section
// before "save" loses nothing; it is shown again, marked, on coming back,
// and forgotten once saved or read again.
let unsavedServers = null;

let styled = false;
function addStyles() {
  if (styled) return;
  styled = true;
  document.head.append(el('link', { rel: 'stylesheet', href: '/assets/settings/settings.css' }));
}

export function mount(container, ctx) {
  addStyles();
  // The texts of the language of the moment: texts().key.
  const { t: ownTexts } = ctx.texts(TEXTS);
  const texts = () => ownTexts;
  // Nodes whose text follows the language: [node, key, attribute?].
  const labelled = [];
  const t = (node, key, attribute) => {
    labelled.push([node, key, attribute]);
    return node;
  };
  const label = (key, forId) => t(el('label', { for: forId }), key);
  const button = (id, key, onclick, extra = {}) => t(el('button', { type: 'button', id, onclick, ...extra }), key);
  const option = (value, key) => t(el('option', { value }), key);
  const result = (id) => el('p', { class: 'result', id, role: 'status', 'aria-live': 'polite' });

  function show(node, text, failed) {
    node.textContent = text;
    node.classList.toggle('failed', Boolean(failed));
    node.classList.toggle('passed', !failed && Boolean(text));
  }

  // Runs a command and shows its answer (through `describe`) or its
  // message in `out`; gives the answer, or undefined on failure.
  async function run(out, command, args, describe = (value) => (typeof value === 'string' ? answerText(value) : '')) {
    show(out, texts().testing, false);
    try {
      const value = await ctx.invoke(command, args);
      show(out, describe(value), false);
      // The system's own words stay at hand, as they came.
      out.title = typeof value === 'string' && answerText(value) !== value ? value : '';
      return value;
    } catch (error) {
      show(out, ctx.errorText(error), true);
      return undefined;
    }
  }

  let settings = null;
  const status = el('p', { class: 'muted', id: 'settings-status', role: 'status' });
  // A key file the service cannot read: said, with the one way to start
  // afresh (the service keeps the damaged file under a name of its own).
  const credentialText = el('span', { id: 'settings-credential-error-text' });
  const credentialOut = result('settings-credential-result');
  const credentialWarning = el('div', { class: 'credential-error', id: 'settings-credential-error', role: 'alert', hidden: true },
    el('p', { class: 'failed' }, t(el('span'), 'keyFileDamaged'), credentialText),
    button('settings-start-afresh', 'startAfresh', async () => {
      if (await run(credentialOut, 'clear_model_key', { kind: 'damaged_key_file' }, () => texts().keyFileSetAside) !== undefined) await load();
    }),
    credentialOut);

  // --- models -----------------------------------------------------------
  function modelBlock(kind) {
    const ids = (name) => `settings-${kind}-${name}`;
    const url = el('input', { type: 'url', id: ids('url'), autocomplete: 'off', spellcheck: 'false' });
    const model = el('input', { type: 'text', id: ids('model'), autocomplete: 'off', spellcheck: 'false', list: ids('models') });
    const models = el('datalist', { id: ids('models') });
    const key = el('input', { type: 'password', id: ids('key'), autocomplete: 'off' });
    const auth = el('select', { id: ids('auth') }, option('bearer', 'bearer'), option('none', 'noAuth'));
    const out = result(ids('result'));
    const config = () => ({ ...(settings ? settings[kind] : {}), url: url.value, model: model.value, auth_mode: auth.value });
    const block = el('div', { class: 'model-block' },
      t(el('h4'), kind),
      el('div', { class: 'fields' },
        label('url', url.id), url,
        label('model', model.id), el('div', {}, model, models),
        label('authMode', auth.id), auth,
        label('key', key.id), key),
      el('div', { class: 'actions' },
        button(ids('test'), 'test', () => run(out, 'test_model',
          { kind, config: config(), key: key.value, modelProxy: proxyRecord() })),
        kind === 'answer' ? button(ids('list'), 'listModels', async () => {
          const list = await run(out, 'list_answer_models', { config: config(), key: key.value, modelProxy: proxyRecord() },
            (value) => (Array.isArray(value) ? value.join(', ') : ''));
          if (Array.isArray(list)) replaceChildren(models, list.map((name) => el('option', { value: String(name) })));
        }) : null,
        button(ids('clear'), 'clearKey', async () => {
          if (await run(out, 'clear_model_key', { kind }, () => texts().keyCleared) !== undefined) await load();
        })),
      out);
    return {
      block,
      fill(record) {
        url.value = record.url || '';
        model.value = record.model || '';
        auth.value = record.auth_mode === 'none' ? 'none' : 'bearer';
        key.value = '';
        key.dataset.kept = record.has_key ? 'yes' : 'no';
        replaceChildren(models, (record.models || []).map((name) => el('option', { value: String(name) })));
      },
      record: () => config(),
      key: () => key.value,
      keyInput: key,
    };
  }
  const answer = modelBlock('answer');
  const vux = modelBlock('vux');

  // --- MinerU -----------------------------------------------------------
  const mineruEnabled = el('input', { type: 'checkbox', id: 'settings-mineru-enabled' });
  const mineruProvider = el('select', { id: 'settings-mineru-provider' },
    option('302', 'p302'), option('official', 'official'), option('local', 'local'));
  const mineruUrl = el('input', { type: 'url', id: 'settings-mineru-url', autocomplete: 'off', spellcheck: 'false' });
  const mineruCommand = el('input', { type: 'text', id: 'settings-mineru-command', autocomplete: 'off', spellcheck: 'false' });
  const mineruKey = el('input', { type: 'password', id: 'settings-mineru-key', autocomplete: 'off' });
  const mineruOut = result('settings-mineru-result');
  const mineruRecord = () => ({
    ...(settings ? settings.mineru : {}),
    enabled: mineruEnabled.checked,
    provider: mineruProvider.value,
    base_url: mineruUrl.value,
    local_command: mineruCommand.value,
  });

  // --- proxy ------------------------------------------------------------
  const proxyMode = el('select', { id: 'settings-proxy-mode' },
    option('system', 'system'), option('custom', 'custom'), option('none', 'none'));
  const proxyUrl = el('input', { type: 'text', id: 'settings-proxy-url', autocomplete: 'off', spellcheck: 'false', placeholder: 'http://127.0.0.1:7890' });
  const proxyUser = el('input', { type: 'text', id: 'settings-proxy-username', autocomplete: 'off', spellcheck: 'false' });
  const proxyPassword = el('input', { type: 'password', id: 'settings-proxy-password', autocomplete: 'off' });
  const proxyBypass = el('input', { type: 'text', id: 'settings-proxy-bypass', autocomplete: 'off', spellcheck: 'false', placeholder: 'localhost, 127.0.0.1' });
  const proxyOut = result('settings-proxy-result');
  const proxy = proxyForm({ mode: proxyMode, url: proxyUrl, username: proxyUser, password: proxyPassword, bypass: proxyBypass });
  const proxyRecord = () => proxy.record(settings && settings.model_proxy);
  const proxyUrlCheck = checkedField(proxyUrl, proxyProblem, { applies: () => proxyMode.value === 'custom', lang: ctx.lang });
  proxyMode.addEventListener('change', () => proxyUrlCheck.refresh());
  // Runs `command` only when `checks` pass; else `out` says what to mend.
  const checked = (checks, out, go) => () => {
    if (checkAll(checks)) return go();
    show(out, checkTexts(ctx.lang()).fix, true);
    return undefined;
  };

  // --- tool servers -----------------------------------------------------
  let servers = [];
  const serverList = el('ul', { class: 'servers', id: 'settings-servers' });
  const serverName = el('input', { type: 'text', id: 'settings-server-name', autocomplete: 'off' });
  const serverTransport = el('select', { id: 'settings-server-transport' }, option('http', 'http'), option('stdio', 'stdio'));
  const serverTarget = el('input', { type: 'text', id: 'settings-server-target', autocomplete: 'off', spellcheck: 'false' });
  const serverTargetLabel = label('serverUrl', serverTarget.id);
  const serverOut = result('settings-server-result');
  const serversUnsaved = el('p', { class: 'field-error', id: 'settings-servers-unsaved', role: 'status', hidden: true });
  function changedServers() {
    unsavedServers = servers.map((s) => ({ ...s }));
    showUnsaved();
  }
  function showUnsaved() {
    serversUnsaved.hidden = unsavedServers === null;
    serversUnsaved.textContent = unsavedServers === null ? '' : texts().serversUnsaved;
  }
  // A tool server's address (or, for a program, its command) is checked
  // before it is added to the list or tried.
  const serverCheck = checkedField(serverTarget,
    (value) => (serverTransport.value === 'stdio' ? requiredProblem(value) : webProblem(value)), { lang: ctx.lang });
  serverTransport.addEventListener('change', () => {
    const key = serverTransport.value === 'stdio' ? 'command' : 'serverUrl';
    const entry = labelled.find(([node]) => node === serverTargetLabel);
    entry[1] = key;
    serverTargetLabel.textContent = texts()[key];
    serverCheck.refresh();
  });

  // A tool server's answer to the test: the tools it lists, by name.
  function toolsSaid(value) {
    const names = (Array.isArray(value) ? value : []).map((tool) => (tool && typeof tool === 'object' ? tool.name : tool))
      .filter((name) => typeof name === 'string' && name);
    return names.length ? texts().toolsFound(names.length, names) : texts().noTools;
  }

  function renderServers() {
    const words = texts();
    if (!servers.length) {
      replaceChildren(serverList, el('li', { class: 'muted', text: words.noServers }));
      return;
    }
    replaceChildren(serverList, servers.map((server, index) => {
      const out = el('span', { class: 'result', role: 'status' });
      return el('li', { 'data-server': server.id },
        el('span', { class: 'server-name', text: `${server.name || server.id} · ${server.transport === 'stdio' ? server.command : server.url}` }),
        el('button', { type: 'button', class: 'server-test', text: words.test, onclick: async () => {
          const tools = await run(out, 'test_mcp', { server, credentials: null },
            toolsSaid);
          if (Array.isArray(tools)) servers[index] = { ...server, tools };
        } }),
        el('button', { type: 'button', class: 'quiet', text: words.remove, onclick: () => {
          servers.splice(index, 1);
          changedServers();
          renderServers();
        } }),
        out);
    }));
  }

  function newServer() {
    const stdio = serverTransport.value === 'stdio';
    const target = serverTarget.value.trim();
    const id = `server-${Date.now().toString(36)}`;
    return {
      id,
      name: serverName.value.trim() || target,
      transport: stdio ? 'stdio' : 'http',
      url: stdio ? '' : target,
      command: stdio ? target : '',
      args: [],
      require_confirmation: true,
      has_credentials: false,
      tools: null,
    };
  }

  // --- chat import ------------------------------------------------------
  const chatFolder = el('span', { id: 'settings-chat-folder', class: 'server-name' });
  const chatOut = result('settings-chat-result');
  const chatSource = el('select', { id: 'settings-chat-source' },
    CHAT_SOURCES.map((value) => option(value, value)));
  const chatEnabled = el('input', { type: 'checkbox', id: 'settings-chat-enabled' });
  const chatTime = el('input', { type: 'time', id: 'settings-chat-time', value: '03:00' });
  const chatInterval = el('input', { type: 'number', id: 'settings-chat-interval', min: '1', max: '65535', step: '1' });
  const chatTools = el('input', { type: 'checkbox', id: 'settings-chat-tools' });

  async function loadChatImport() {
    try {
      chatFolder.textContent = String(await ctx.invoke('get_chat_import_folder'));
    } catch (error) {
      show(chatOut, ctx.errorText(error), true);
    }
    await loadSchedule();
  }

  async function loadSchedule() {
    try {
      const status = await ctx.invoke('get_chat_import_schedule', { source: chatSource.value });
      const schedule = (status && status.schedule) || {};
      chatEnabled.checked = Boolean(schedule.enabled);
      chatTime.value = schedule.time || '03:00';
      chatInterval.value = schedule.interval_minutes == null ? '' : String(schedule.interval_minutes);
      chatTools.checked = Boolean(schedule.include_tools);
    } catch (error) {
      show(chatOut, ctx.errorText(error), true);
    }
  }
  chatSource.addEventListener('change', loadSchedule);

  function scheduleRecord() {
    const interval = chatInterval.value.trim();
    return {
      enabled: chatEnabled.checked,
      time: chatTime.value,
      // Sent as typed: the command's reader says what it refuses.
      interval_minutes: interval === '' ? null : Number(interval),
      source_root: null,
      include_tools: chatTools.checked,
    };
  }

  // --- local API --------------------------------------------------------
  const apiState = el('span', { class: 'pill', id: 'settings-api-state' });
  const apiOut = result('settings-api-result');
  function showApi(value) {
    if (value && typeof value === 'object' && typeof value.running === 'boolean') {
      apiState.dataset.running = value.running ? 'yes' : 'no';
      apiState.textContent = value.running ? texts().running : texts().stopped;
    }
    return '';
  }
  const api = (action) => run(apiOut, 'manage_api', { action }, showApi);

  // --- the whole ----------------------------------------------------------
  function fill(record) {
    settings = record;
    const damage = typeof record.credential_error === 'string' ? record.credential_error : '';
    credentialText.textContent = damage ? ctx.errorText(damage) : '';
    credentialWarning.hidden = !damage;
    answer.fill(record.answer || {});
    vux.fill(record.vux || {});
    const m = record.mineru || {};
    mineruEnabled.checked = Boolean(m.enabled);
    mineruProvider.value = m.provider || '302';
    mineruUrl.value = m.base_url || '';
    mineruCommand.value = m.local_command || '';
    mineruKey.value = '';
    mineruKey.dataset.kept = m.has_key ? 'yes' : 'no';
    proxyPassword.dataset.kept = proxy.fill(record.model_proxy || {}) ? 'yes' : 'no';
    proxyUrlCheck.reset();
    servers = unsavedServers ? unsavedServers.map((s) => ({ ...s }))
      : Array.isArray(record.mcp_servers) ? record.mcp_servers.map((s) => ({ ...s })) : [];
    showUnsaved();
    renderServers();
    applyTexts();
  }

  async function load() {
    status.textContent = texts().loading;
    try {
      fill(await ctx.invoke('get_settings'));
      status.textContent = '';
    } catch (error) {
      status.textContent = ctx.errorText(error);
    }
  }

  async function save() {
    if (!settings) return;
    if (!proxyUrlCheck.check()) {
      status.textContent = checkTexts(ctx.lang()).fix;
      return;
    }
    status.textContent = texts().saving;
    const next = {
      ...settings,
      answer: answer.record(),
      vux: vux.record(),
      mineru: mineruRecord(),
      model_proxy: proxyRecord(),
      mcp_servers: servers,
    };
    try {
      await ctx.invoke('save_settings', {
        settings: next,
        answerKey: answer.key(),
        vuxKey: vux.key(),
        mineruKey: mineruKey.value,
        mcpCredentials: null,
      });
      unsavedServers = null;
      await load();
      status.textContent = texts().saved;
    } catch (error) {
      status.textContent = ctx.errorText(error);
    }
  }

  const heading = t(el('h3', { id: 'settings-heading' }), 'heading');
  const view = el('div', { class: 'service-settings', id: 'service-settings' },
    el('div', { class: 'save-bar' },
      heading,
      button('settings-save', 'save', save),
      button('settings-reload', 'reload', () => { unsavedServers = null; return load(); }, { class: 'quiet' }),
      status),
    credentialWarning,
    el('section', { class: 'settings-section', id: 'settings-models' },
      t(el('h3'), 'models'), answer.block, vux.block),
    el('section', { class: 'settings-section', id: 'settings-mineru' },
      t(el('h3'), 'converter'),
      el('div', { class: 'fields' },
        label('enabled', mineruEnabled.id), el('div', {}, mineruEnabled),
        label('provider', mineruProvider.id), mineruProvider,
        label('baseUrl', mineruUrl.id), mineruUrl,
        label('localCommand', mineruCommand.id), mineruCommand,
        label('key', mineruKey.id), mineruKey),
      el('div', { class: 'actions' },
        button('settings-mineru-test', 'test', () => run(mineruOut, 'test_mineru',
          { config: mineruRecord(), key: mineruKey.value, modelProxy: proxyRecord() })),
        button('settings-mineru-clear', 'clearKey', async () => {
          if (await run(mineruOut, 'clear_mineru_key', { config: mineruRecord() }, () => texts().keyCleared) !== undefined) await load();
        })),
      mineruOut),
    el('section', { class: 'settings-section', id: 'settings-proxy' },
      t(el('h3'), 'proxy'),
      el('div', { class: 'fields' },
        label('proxyMode', proxyMode.id), proxyMode,
        label('proxyUrl', proxyUrl.id), proxyUrlCheck.box,
        label('username', proxyUser.id), proxyUser,
        label('password', proxyPassword.id), proxyPassword,
        label('bypass', proxyBypass.id), proxyBypass),
      el('div', { class: 'actions' },
        button('settings-proxy-test', 'testProxy', checked([proxyUrlCheck], proxyOut,
          () => run(proxyOut, 'test_proxy_connection', { proxy: proxyRecord() })))),
      proxyOut),
    el('section', { class: 'settings-section', id: 'settings-tools' },
      t(el('h3'), 'tools'),
      serverList, serversUnsaved,
      el('div', { class: 'fields' },
        label('serverName', serverName.id), serverName,
        label('transport', serverTransport.id), serverTransport,
        serverTargetLabel, serverCheck.box),
      el('div', { class: 'actions' },
        button('settings-server-add', 'addServer', checked([serverCheck], serverOut, () => {
          servers.push(newServer());
          changedServers();
          serverName.value = '';
          serverTarget.value = '';
          serverCheck.reset();
          show(serverOut, '', false);
          renderServers();
        })),
        button('settings-server-try', 'test', checked([serverCheck], serverOut,
          () => run(serverOut, 'test_mcp', { server: newServer(), credentials: null },
            toolsSaid)))),
      serverOut),
    el('section', { class: 'settings-section', id: 'settings-chats' },
      t(el('h3'), 'chats'),
      el('div', { class: 'fields' },
        label('folder', 'settings-chat-choose'),
        el('div', { class: 'actions' }, chatFolder,
          button('settings-chat-choose', 'chooseFolder', async () => {
            const chosen = await run(chatOut, 'choose_chat_import_folder', {}, () => '');
            if (typeof chosen === 'string') chatFolder.textContent = chosen;
          })),
        label('source', chatSource.id), chatSource,
        label('scheduleEnabled', chatEnabled.id), el('div', {}, chatEnabled),
        label('time', chatTime.id), chatTime,
        label('interval', chatInterval.id), chatInterval,
        label('includeTools', chatTools.id), el('div', {}, chatTools)),
      el('div', { class: 'actions' },
        button('settings-chat-save', 'saveSchedule', () => run(chatOut, 'save_chat_import_schedule',
          { source: chatSource.value, schedule: scheduleRecord() }, () => texts().scheduleSaved))),
      chatOut),
    el('section', { class: 'settings-section', id: 'settings-api' },
      t(el('h3'), 'api'),
      el('div', { class: 'actions' },
        t(el('span'), 'apiStatus'), apiState,
        button('settings-api-start', 'start', () => api({ action: 'start' })),
        button('settings-api-stop', 'stop', () => api({ action: 'stop' })),
        button('settings-api-refresh', 'refresh', () => api({ action: 'status' }), { class: 'quiet' })),
      apiOut));

  function applyTexts() {
    const words = texts();
    for (const [node, key, attribute] of labelled) {
      if (attribute) node.setAttribute(attribute, words[key]);
      else node.textContent = words[key];
    }
    for (const input of [answer.keyInput, vux.keyInput, mineruKey]) {
      input.placeholder = input.dataset.kept === 'yes' ? words.keyKept : words.keyNone;
    }
    proxyPassword.placeholder = proxyPassword.dataset.kept === 'yes' ? words.passwordKept : '';
    proxyUrlCheck.relabel();
    serverCheck.relabel();
    showUnsaved();
    if (apiState.dataset.running) apiState.textContent = apiState.dataset.running === 'yes' ? words.running : words.stopped;
    renderServers();
  }

  replaceChildren(container, view);
  applyTexts();
  const offLanguage = ctx.onLanguage(() => applyTexts());
  load();
  loadChatImport();
  api({ action: 'status' });

  return {
    unmount() {
      offLanguage();
    },
  };
}
