// The document converters: the local Docling converter (its state,
// installing it with progress and cancel, its profiles, installing from
// the packages this build carries or from a file, uninstalling it, and the
// log of the install) and the MinerU service's settings, drawn from the service's
// schema of them.
import { el } from '../dom.js';
import { failure } from '../commands.js';
import { schemaForm, words, useStyles } from '../tools/schema-form.js';

const PROFILES = ['documents', 'media'];
const POLL_MS = 400;

const TEXTS = {
  zh: {
    title: '文档转换',
    docling: '本机转换器（Docling）',
    installed: '已安装',
    notInstalled: '未安装',
    running: '正在安装',
    formats: '可转换的格式',
    noFormats: '无',
    profiles: '转换配置',
    documents: '文档（PDF、Office、网页）',
    media: '音视频（语音转文字）',
    profileInstalled: '已安装',
    install: '安装转换器',
    installProfiles: '安装所选配置',
    installFromResource: '从应用自带的安装包安装',
    cancel: '取消安装',
    uninstall: '卸载转换器',
    componentPath: '组件文件路径',
    importComponent: '从文件安装组件',
    noPath: '请填写组件文件的路径',
    noProfile: '请至少选择一个配置',
    log: '安装记录',
    noLog: '尚无记录',
    packages: (done, total) => `安装包 ${done}/${total}`,
    mineru: 'MinerU 转换服务',
    mineruIntro: '各项与默认值由服务给出；密钥在“服务与集成”中填写。',
    keyKept: (providers) => `已保存密钥：${providers}`,
    noKey: '未保存密钥',
    save: '保存 MinerU 设置',
    saved: 'MinerU 设置已保存',
    loading: '正在读取…',
    notNumber: (key) => `“${key}”须为不小于 0 的整数`,
    // The providers as the service settings name them.
    choices: { provider: { 302: '302 AI', official: 'MinerU 官方', local: '本机' } },
    fields: {
      enabled: '启用', provider: '服务提供方', base_url: '服务地址', request_timeout_secs: '请求时限（秒）',
      task_timeout_secs: '任务时限（秒）', poll_interval_secs: '查询间隔（秒）', concurrency: '并发数',
      model_version: '模型版本', version: '接口版本', parse_method: '解析方式', ocr: '文字识别（OCR）',
      table: '识别表格', formula: '识别公式', local_command: '本机命令', local_tier: '本机档位', local_flavor: '本机变体',
    },
  },
  en: {
    title: 'Document conversion',
    docling: 'Local converter (Docling)',
    installed: 'Installed',
    notInstalled: 'Not installed',
    running: 'Installing',
    formats: 'Formats it converts',
    noFormats: 'none',
    profiles: 'Profiles',
    documents: 'Documents (PDF, Office, web pages)',
    media: 'Audio and video (speech to text)',
    profileInstalled: 'installed',
    install: 'Install converter',
    installProfiles: 'Install chosen profiles',
    installFromResource: 'Install from the packages this build carries',
    cancel: 'Cancel install',
    uninstall: 'Uninstall converter',
    componentPath: 'Component file path',
    importComponent: 'Install component from file',
    noPath: 'Enter the path of the component file',
    noProfile: 'Choose at least one profile',
    log: 'Install log',
    noLog: 'Nothing yet',
    packages: (done, total) => `packages ${done}/${total}`,
    mineru: 'MinerU conversion service',
    mineruIntro: 'Fields and defaults come from the service; keys are entered under "Service and integrations".',
    keyKept: (providers) => `Key kept for: ${providers}`,
    noKey: 'No key kept',
    save: 'Save MinerU settings',
    saved: 'MinerU settings saved',
    loading: 'Loading…',
    notNumber: (key) => `"${key}" must be a whole number of 0 or more`,
    // The providers as the service settings name them.
    choices: { provider: { 302: '302 AI', official: 'MinerU official', local: 'This computer' } },
    fields: {
      enabled: 'Enabled', provider: 'Provider', base_url: 'Service address', request_timeout_secs: 'Request time limit (s)',
      task_timeout_secs: 'Task time limit (s)', poll_interval_secs: 'Poll interval (s)', concurrency: 'Concurrent requests',
      model_version: 'Model version', version: 'API version', parse_method: 'Parse method', ocr: 'Text recognition (OCR)',
      table: 'Recognise tables', formula: 'Recognise formulas', local_command: 'Local command', local_tier: 'Local tier',
      local_flavor: 'Local flavour',
    },
  },
  'zh-TW': {
    title: '文件轉換',
    docling: '本機轉換器（Docling）',
    installed: '已安裝',
    notInstalled: '未安裝',
    running: '正在安裝',
    formats: '可轉換的格式',
    noFormats: '無',
    profiles: '轉換設定檔',
    documents: '文件（PDF、Office、網頁）',
    media: '影音（語音轉文字）',
    profileInstalled: '已安裝',
    install: '安裝轉換器',
    installProfiles: '安裝所選設定檔',
    installFromResource: '從應用程式隨附的安裝套件安裝',
    cancel: '取消安裝',
    uninstall: '解除安裝轉換器',
    componentPath: '元件檔案路徑',
    importComponent: '從檔案安裝元件',
    noPath: '請填寫元件檔案的路徑',
    noProfile: '請至少選擇一個設定檔',
    log: '安裝記錄',
    noLog: '尚無記錄',
    packages: (done, total) => `安裝套件 ${done}/${total}`,
    mineru: 'MinerU 轉換服務',
    mineruIntro: '各項目與預設值由服務提供；金鑰請在「服務與整合」中填寫。',
    keyKept: (providers) => `已儲存金鑰：${providers}`,
    noKey: '未儲存金鑰',
    save: '儲存 MinerU 設定',
    saved: 'MinerU 設定已儲存',
    loading: '正在讀取…',
    notNumber: (key) => `「${key}」必須是不小於 0 的整數`,
    // The providers as the service settings name them.
    choices: { provider: { 302: '302 AI', official: 'MinerU 官方', local: '本機' } },
    fields: {
      enabled: '啟用', provider: '服務供應商', base_url: '服務位址', request_timeout_secs: '請求時限（秒）',
      task_timeout_secs: '任務時限（秒）', poll_interval_secs: '查詢間隔（秒）', concurrency: '並行數',
      model_version: '模型版本', version: '介面版本', parse_method: '解析方式', ocr: '文字辨識（OCR）',
      table: '辨識表格', formula: '辨識公式', local_command: '本機指令', local_tier: '本機層級', local_flavor: '本機變體',
    },
  },
  ja: {
    title: '文書の変換',
    docling: 'ローカル変換ツール（Docling）',
    installed: 'インストール済み',
    notInstalled: '未インストール',
    running: 'インストール中',
    formats: '変換できる形式',
    noFormats: 'なし',
    profiles: 'プロファイル',
    documents: '文書（PDF、Office、Web ページ）',
    media: '音声・動画（音声の文字起こし）',
    profileInstalled: 'インストール済み',
    install: '変換ツールをインストール',
    installProfiles: '選択したプロファイルをインストール',
    installFromResource: 'このビルドに同梱のパッケージからインストール',
    cancel: 'インストールを中止',
    uninstall: '変換ツールをアンインストール',
    componentPath: 'コンポーネントファイルのパス',
    importComponent: 'ファイルからコンポーネントをインストール',
    noPath: 'コンポーネントファイルのパスを入力してください',
    noProfile: 'プロファイルを 1 つ以上選択してください',
    log: 'インストールのログ',
    noLog: 'まだ記録はありません',
    packages: (done, total) => `パッケージ ${done}/${total}`,
    mineru: 'MinerU 変換サービス',
    mineruIntro: '項目と既定値はサービスから提供されます。キーは「サービスと連携」で入力します。',
    keyKept: (providers) => `キーを保存済み：${providers}`,
    noKey: 'キーは保存されていません',
    save: 'MinerU の設定を保存',
    saved: 'MinerU の設定を保存しました',
    loading: '読み込み中…',
    notNumber: (key) => `「${key}」には 0 以上の整数を指定してください`,
    // The providers as the service settings name them.
    choices: { provider: { 302: '302 AI', official: 'MinerU 公式', local: 'このコンピュータ' } },
    fields: {
      enabled: '有効', provider: 'プロバイダ', base_url: 'サービスのアドレス', request_timeout_secs: 'リクエストの制限時間（秒）',
      task_timeout_secs: 'タスクの制限時間（秒）', poll_interval_secs: '問い合わせ間隔（秒）', concurrency: '同時リクエスト数',
      model_version: 'モデルのバージョン', version: 'API のバージョン', parse_method: '解析方式', ocr: '文字認識（OCR）',
      table: '表を認識', formula: '数式を認識', local_command: 'ローカルコマンド', local_tier: 'ローカルの階層',
      local_flavor: 'ローカルのバリアント',
    },
  },
  ko: {
    title: '문서 변환',
    docling: '로컬 변환기(Docling)',
    installed: '설치됨',
    notInstalled: '설치되지 않음',
    running: '설치 중',
    formats: '변환할 수 있는 형식',
    noFormats: '없음',
    profiles: '프로필',
    documents: '문서(PDF, Office, 웹 페이지)',
    media: '오디오 및 비디오(음성을 텍스트로)',
    profileInstalled: '설치됨',
    install: '변환기 설치',
    installProfiles: '선택한 프로필 설치',
    installFromResource: '이 빌드에 포함된 패키지로 설치',
    cancel: '설치 취소',
    uninstall: '변환기 제거',
    componentPath: '구성 요소 파일 경로',
    importComponent: '파일에서 구성 요소 설치',
    noPath: '구성 요소 파일의 경로를 입력하세요',
    noProfile: '프로필을 하나 이상 선택하세요',
    log: '설치 기록',
    noLog: '아직 기록이 없습니다',
    packages: (done, total) => `패키지 ${done}/${total}`,
    mineru: 'MinerU 변환 서비스',
    mineruIntro: '항목과 기본값은 서비스에서 제공합니다. 키는 "서비스 및 통합"에서 입력합니다.',
    keyKept: (providers) => `저장된 키: ${providers}`,
    noKey: '저장된 키 없음',
    save: 'MinerU 설정 저장',
    saved: 'MinerU 설정을 저장했습니다',
    loading: '불러오는 중…',
    notNumber: (key) => `"${key}"에는 0 이상의 정수를 입력해야 합니다`,
    // The providers as the service settings name them.
    choices: { provider: { 302: '302 AI', official: 'MinerU 공식', local: '이 컴퓨터' } },
    fields: {
      enabled: '사용', provider: '제공자', base_url: '서비스 주소', request_timeout_secs: '요청 제한 시간(초)',
      task_timeout_secs: '작업 제한 시간(초)', poll_interval_secs: '조회 간격(초)', concurrency: '동시 요청 수',
      model_version: '모델 버전', version: 'API 버전', parse_method: '분석 방식', ocr: '문자 인식(OCR)',
      table: '표 인식', formula: '수식 인식', local_command: '로컬 명령', local_tier: '로컬 등급',
      local_flavor: '로컬 변형',
    },
  },
  es: {
    title: 'Conversión de documentos',
    docling: 'Conversor local (Docling)',
    installed: 'Instalado',
    notInstalled: 'No instalado',
    running: 'Instalando',
    formats: 'Formatos que convierte',
    noFormats: 'ninguno',
    profiles: 'Perfiles',
    documents: 'Documentos (PDF, Office, páginas web)',
    media: 'Audio y vídeo (de voz a texto)',
    profileInstalled: 'instalado',
    install: 'Instalar el conversor',
    installProfiles: 'Instalar los perfiles elegidos',
    installFromResource: 'Instalar desde los paquetes incluidos en esta versión',
    cancel: 'Cancelar la instalación',
    uninstall: 'Desinstalar el conversor',
    componentPath: 'Ruta del archivo del componente',
    importComponent: 'Instalar un componente desde un archivo',
    noPath: 'Indique la ruta del archivo del componente',
    noProfile: 'Elija al menos un perfil',
    log: 'Registro de la instalación',
    noLog: 'Todavía no hay nada',
    packages: (done, total) => `paquetes ${done}/${total}`,
    mineru: 'Servicio de conversión MinerU',
    mineruIntro: 'Los campos y sus valores predeterminados los da el servicio; las claves se introducen en "Servicio e integraciones".',
    keyKept: (providers) => `Clave guardada para: ${providers}`,
    noKey: 'No hay ninguna clave guardada',
    save: 'Guardar la configuración de MinerU',
    saved: 'Configuración de MinerU guardada',
    loading: 'Cargando…',
    notNumber: (key) => `"${key}" debe ser un número entero igual o mayor que 0`,
    // The providers as the service settings name them.
    choices: { provider: { 302: '302 AI', official: 'MinerU oficial', local: 'Este equipo' } },
    fields: {
      enabled: 'Activado', provider: 'Proveedor', base_url: 'Dirección del servicio', request_timeout_secs: 'Límite de tiempo por solicitud (s)',
      task_timeout_secs: 'Límite de tiempo por tarea (s)', poll_interval_secs: 'Intervalo de consulta (s)', concurrency: 'Solicitudes simultáneas',
      model_version: 'Versión del modelo', version: 'Versión de la API', parse_method: 'Método de análisis', ocr: 'Reconocimiento de texto (OCR)',
      table: 'Reconocer tablas', formula: 'Reconocer fórmulas', local_command: 'Comando local', local_tier: 'Nivel local',
      local_flavor: 'Variante local',
    },
  },
};

export function mount(container, ctx) {
  useStyles();
  const { t, label, relabel, lx, button, mountView } = ctx.texts(TEXTS);
  const state = el('p', { id: 'docling-state' });
  const progress = el('progress', { id: 'docling-progress', max: 100, hidden: true });
  const formats = el('p', { id: 'docling-formats', class: 'muted' });
  const profileBoxes = new Map();
  const profiles = el('ul', { id: 'docling-profiles', class: 'command-list' },
    ...PROFILES.map((id) => {
      const box = el('input', { type: 'checkbox', id: `docling-profile-${id}`, value: id });
      const mark = el('span', { class: 'muted profile-mark' });
      profileBoxes.set(id, { box, mark });
      return el('li', { 'data-profile': id },
        el('label', { for: box.id }, box, ' ', lx('span', id)), mark);
    }));
  const path = label(el('input', { type: 'text', id: 'docling-component-path', size: 40, spellcheck: 'false' }), 'componentPath');
  const cancel = button('docling-cancel', 'cancel', cancelInstall, { disabled: true });
  // Only a converter that is there can be uninstalled.
  const uninstall = button('docling-uninstall', 'uninstall', () => run('uninstall_docling', {}), { class: 'quiet', hidden: true });
  const log = el('ol', { id: 'docling-log' });
  const status = el('p', { id: 'docling-status', class: 'command-status', role: 'status' });
  const mineruBox = el('div', { id: 'mineru-form-box' });
  const mineruKeys = el('p', { id: 'mineru-keys', class: 'muted' });
  const mineruStatus = el('p', { id: 'mineru-status', class: 'command-status', role: 'status' });
  let timer = null;
  let lastLine = '';
  let settings = null;
  let form = null;
  let gone = false;

  function addLog(line) {
    if (!line || line === lastLine) return;
    lastLine = line;
    log.append(el('li', { text: line }));
  }

  function show(s) {
    const key = s.running ? 'running' : s.installed ? 'installed' : 'notInstalled';
    state.replaceChildren(label(el('strong', { id: 'docling-state-word', 'data-state': key }), key));
    if (s.stage || s.message) state.append(' ', el('span', { id: 'docling-message', text: [s.stage, s.message].filter(Boolean).join(' · ') }));
    if (s.packages_total) state.append(' ', label(el('span', { class: 'muted' }), 'packages', s.packages_done, s.packages_total));
    relabel(state);
    progress.hidden = !s.running;
    if (typeof s.percent === 'number') progress.value = s.percent;
    else progress.removeAttribute('value');
    const names = (s.formats || []).map((pair) => pair[0]);
    formats.replaceChildren(label(el('span'), 'formats'), ': ', names.length ? names.join(', ') : label(el('span'), 'noFormats'));
    relabel(formats);
    for (const profile of s.profiles || []) {
      const entry = profileBoxes.get(profile.id);
      if (!entry) continue;
      entry.mark.replaceChildren(profile.installed ? label(el('span'), 'profileInstalled') : '');
      entry.mark.dataset.installed = profile.installed ? 'yes' : 'no';
    }
    relabel(profiles);
    cancel.disabled = !s.running;
    uninstall.hidden = !s.installed || Boolean(s.running);
    addLog([s.stage, s.message].filter(Boolean).join(': '));
    if (s.error) {
      addLog(s.error);
      status.textContent = s.error;
    }
    if (s.running) schedule();
  }

  function schedule() {
    if (timer !== null || gone) return;
    timer = setTimeout(() => { timer = null; refresh(); }, POLL_MS);
  }

  async function refresh() {
    try {
      show(await ctx.invoke('get_docling_status', {}));
    } catch (error) {
      status.textContent = failure(ctx, error);
    }
  }

  function chosenProfiles() {
    return PROFILES.filter((id) => profileBoxes.get(id).box.checked);
  }

  async function run(command, args) {
    status.textContent = '';
    try {
      const reply = await ctx.invoke(command, args);
      if (reply && typeof reply === 'object' && 'installed' in reply) show(reply);
      else await refresh();
    } catch (error) {
      status.textContent = failure(ctx, error);
      addLog(status.textContent);
    }
  }

  function withProfiles(command) {
    const chosen = chosenProfiles();
    if (!chosen.length) {
      status.textContent = t('noProfile');
      return;
    }
    run(command, { profiles: chosen });
  }

  function importComponent() {
    const value = path.value.trim();
    if (!value) {
      status.textContent = t('noPath');
      return;
    }
    run('import_docling_component', { path: value });
  }

  async function cancelInstall() {
    await run('cancel_docling_install', {});
  }

  // A field the schema names that has no text here shows its key.
  function mineruLabel(key) {
    const known = t.fields;
    return known[key] || words(key);
  }

  // A choice of a field by its name in the interface, else as it is sent.
  function mineruChoice(key, choice) {
    const named = t.choices[key];
    return (named && named[choice]) || choice;
  }

  async function loadMineru() {
    try {
      const [schemaText, record] = await Promise.all([ctx.invoke('mineru_schema', {}), ctx.invoke('get_settings', {})]);
      const schema = typeof schemaText === 'string' ? JSON.parse(schemaText) : schemaText;
      settings = record;
      form = schemaForm(schema, settings.mineru, {
        id: 'mineru-form', labelOf: mineruLabel, choiceOf: mineruChoice, skip: ['has_key'] });
      mineruBox.replaceChildren(form.node);
      const kept = Object.entries(schema.keys || {}).filter(([, has]) => has).map(([name]) => name);
      mineruKeys.replaceChildren(kept.length ? label(el('span'), 'keyKept', kept.join(', ')) : label(el('span'), 'noKey'));
      relabel(mineruKeys);
    } catch (error) {
      mineruStatus.textContent = failure(ctx, error);
    }
  }

  async function saveMineru() {
    if (!form) return;
    const { record, invalid } = form.value();
    if (invalid) {
      mineruStatus.textContent = t('notNumber', mineruLabel(invalid));
      return;
    }
    try {
      await ctx.invoke('save_settings', {
        settings: { ...settings, mineru: record }, answerKey: '', vuxKey: '', mineruKey: '', mcpCredentials: null });
      await loadMineru();
      mineruStatus.replaceChildren(label(el('span'), 'saved'));
      relabel(mineruStatus);
    } catch (error) {
      mineruStatus.textContent = failure(ctx, error);
    }
  }

  const view = el('section', { class: 'tools-view command-view', id: 'converter-settings' },
    lx('h3', 'title'),
    el('section', { id: 'docling' },
      lx('h3', 'docling'), state, progress, formats,
      lx('h4', 'profiles'), profiles,
      el('div', { class: 'actions' },
        button('docling-install', 'install', () => run('install_docling', {})),
        button('docling-install-profiles', 'installProfiles', () => withProfiles('install_docling_profiles')),
        button('docling-install-resource', 'installFromResource', () => withProfiles('install_docling_from_resource')),
        cancel,
        uninstall),
      el('div', { class: 'actions' }, path, button('docling-import', 'importComponent', importComponent)),
      status,
      lx('h4', 'log'), log),
    el('section', { id: 'mineru' },
      lx('h3', 'mineru'), lx('p', 'mineruIntro', { class: 'muted' }), mineruKeys, mineruBox,
      el('div', { class: 'actions' }, button('mineru-save', 'save', saveMineru)), mineruStatus));
  refresh();
  loadMineru();
  const offForm = ctx.onLanguage(() => form && form.relabel());
  return mountView(container, view, () => { gone = true; offForm(); if (timer !== null) clearTimeout(timer); });
}
