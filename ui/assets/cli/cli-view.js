// The command-line tool view: the installed tool and the three agent
// skills with their state and version, install and remove buttons, the
// command-line access switch, the start-up install error, the connection
// test and a plain copy of the skill. Every text from the application is
// set as text.
import { el, replaceChildren } from '../dom.js';
import { systemText } from '../system-texts.js';

const TEXTS = {
  zh: {
    heading: '命令行工具与 Agent Skill',
    intro: '为终端安装 raz 命令，并让 AI 编程助手学会使用它。只会改动 RAZ 自己安装的文件。',
    names: { cli: 'raz 命令行工具', 'claude-code': 'Claude Code Skill', codex: 'Codex Skill', opencode: 'OpenCode Skill' },
    installed: (version) => `已安装 ${version}`,
    notInstalled: '未安装',
    install: '安装',
    reinstall: '重新安装',
    remove: '卸载',
    access: '允许命令行工具访问知识库',
    startupError: '启动时检查命令行工具失败：',
    test: '测试连接',
    exportSkill: '导出 Skill 文件夹…',
    exportTitle: '选择保存 RAZ Skill 的位置',
    exported: (path) => `已导出：${path}`,
    cancelled: '已取消',
    skillUrl: 'Skill 地址：',
    loading: '正在读取…',
    working: '正在处理…',
    connected: 'RAZ 服务已连接',
    service: { version: '版本', protocol_version: '协议版本', build_id: '构建', channel: '渠道', pid: '进程号', executable: '程序', data_directory: '数据目录' },
  },
  en: {
    heading: 'Command-line tool and agent skills',
    intro: 'Install the raz command for your terminal and teach AI coding agents to use it. Only files RAZ installed itself are changed.',
    names: { cli: 'raz command-line tool', 'claude-code': 'Claude Code skill', codex: 'Codex skill', opencode: 'OpenCode skill' },
    installed: (version) => `Installed ${version}`,
    notInstalled: 'Not installed',
    install: 'Install',
    reinstall: 'Reinstall',
    remove: 'Remove',
    access: 'Allow the command-line tool to reach the knowledge base',
    startupError: 'Checking the command-line tool at start-up failed: ',
    test: 'Test connection',
    exportSkill: 'Export skill folder…',
    exportTitle: 'Choose where to save the RAZ skill',
    exported: (path) => `Exported: ${path}`,
    cancelled: 'Cancelled',
    skillUrl: 'Skill address: ',
    loading: 'Loading…',
    working: 'Working…',
    connected: 'Connected to the RAZ service',
    service: { version: 'Version', protocol_version: 'Protocol version', build_id: 'Build', channel: 'Channel', pid: 'Process ID', executable: 'Program', data_directory: 'Data folder' },
  },
  'zh-TW': {
    heading: '命令列工具與 Agent Skill',
    intro: '為終端機安裝 raz 指令，並讓 AI 程式設計助理學會使用它。只會變更 RAZ 自己安裝的檔案。',
    names: { cli: 'raz 命令列工具', 'claude-code': 'Claude Code Skill', codex: 'Codex Skill', opencode: 'OpenCode Skill' },
    installed: (version) => `已安裝 ${version}`,
    notInstalled: '未安裝',
    install: '安裝',
    reinstall: '重新安裝',
    remove: '解除安裝',
    access: '允許命令列工具存取知識庫',
    startupError: '啟動時檢查命令列工具失敗：',
    test: '測試連線',
    exportSkill: '匯出 Skill 資料夾…',
    exportTitle: '選擇儲存 RAZ Skill 的位置',
    exported: (path) => `已匯出：${path}`,
    cancelled: '已取消',
    skillUrl: 'Skill 位址：',
    loading: '正在讀取…',
    working: '正在處理…',
    connected: '已連線到 RAZ 服務',
    service: { version: '版本', protocol_version: '協定版本', build_id: '建置', channel: '通道', pid: '處理程序 ID', executable: '程式', data_directory: '資料目錄' },
  },
  ja: {
    heading: 'コマンドラインツールとエージェントスキル',
    intro: 'ターミナル用に raz コマンドをインストールし、AI コーディングエージェントが使えるようにします。変更するのは RAZ 自身がインストールしたファイルだけです。',
    names: { cli: 'raz コマンドラインツール', 'claude-code': 'Claude Code スキル', codex: 'Codex スキル', opencode: 'OpenCode スキル' },
    installed: (version) => `インストール済み ${version}`,
    notInstalled: '未インストール',
    install: 'インストール',
    reinstall: '再インストール',
    remove: 'アンインストール',
    access: 'コマンドラインツールからナレッジベースへのアクセスを許可',
    startupError: '起動時のコマンドラインツールの確認に失敗しました：',
    test: '接続をテスト',
    exportSkill: 'スキルのフォルダをエクスポート…',
    exportTitle: 'RAZ スキルの保存先を選択',
    exported: (path) => `エクスポートしました：${path}`,
    cancelled: 'キャンセルしました',
    skillUrl: 'スキルのアドレス：',
    loading: '読み込み中…',
    working: '処理中…',
    connected: 'RAZ サービスに接続しました',
    service: { version: 'バージョン', protocol_version: 'プロトコルバージョン', build_id: 'ビルド', channel: 'チャネル', pid: 'プロセス ID', executable: 'プログラム', data_directory: 'データフォルダ' },
  },
  ko: {
    heading: '명령줄 도구와 에이전트 스킬',
    intro: '터미널에서 쓸 raz 명령을 설치하고 AI 코딩 에이전트가 사용하도록 합니다. RAZ가 직접 설치한 파일만 변경합니다.',
    names: { cli: 'raz 명령줄 도구', 'claude-code': 'Claude Code 스킬', codex: 'Codex 스킬', opencode: 'OpenCode 스킬' },
    installed: (version) => `설치됨 ${version}`,
    notInstalled: '설치되지 않음',
    install: '설치',
    reinstall: '다시 설치',
    remove: '제거',
    access: '명령줄 도구가 지식 베이스에 접근하도록 허용',
    startupError: '시작할 때 명령줄 도구를 확인하지 못했습니다: ',
    test: '연결 테스트',
    exportSkill: '스킬 폴더 내보내기…',
    exportTitle: 'RAZ 스킬을 저장할 위치 선택',
    exported: (path) => `내보냈습니다: ${path}`,
    cancelled: '취소됨',
    skillUrl: '스킬 주소: ',
    loading: '불러오는 중…',
    working: '처리 중…',
    connected: 'RAZ 서비스에 연결되었습니다',
    service: { version: '버전', protocol_version: '프로토콜 버전', build_id: '빌드', channel: '채널', pid: '프로세스 ID', executable: '프로그램', data_directory: '데이터 폴더' },
  },
  es: {
    heading: 'Herramienta de línea de comandos y habilidades para agentes',
    intro: 'Instala el comando raz para el terminal y enseña a los agentes de programación con IA a usarlo. Solo se modifican los archivos que instaló el propio RAZ.',
    names: { cli: 'Herramienta de línea de comandos raz', 'claude-code': 'Habilidad para Claude Code', codex: 'Habilidad para Codex', opencode: 'Habilidad para OpenCode' },
    installed: (version) => `Instalado ${version}`,
    notInstalled: 'No instalado',
    install: 'Instalar',
    reinstall: 'Reinstalar',
    remove: 'Desinstalar',
    access: 'Permitir que la herramienta de línea de comandos acceda a la base de conocimiento',
    startupError: 'Falló la comprobación de la herramienta de línea de comandos al iniciar: ',
    test: 'Probar la conexión',
    exportSkill: 'Exportar la carpeta de la habilidad…',
    exportTitle: 'Elija dónde guardar la habilidad de RAZ',
    exported: (path) => `Exportado: ${path}`,
    cancelled: 'Cancelado',
    skillUrl: 'Dirección de la habilidad: ',
    loading: 'Cargando…',
    working: 'Procesando…',
    connected: 'Conectado al servicio RAZ',
    service: { version: 'Versión', protocol_version: 'Versión del protocolo', build_id: 'Compilación', channel: 'Canal', pid: 'ID de proceso', executable: 'Programa', data_directory: 'Carpeta de datos' },
  },
};

export function mount(container, ctx) {
  let settings = null;
  let busy = false;
  let status = '';
  let statusIsError = false;
  let connection = '';

  const root = el('section', { class: 'cli-view', 'data-view': 'cli' });
  container.append(root);

  // The texts of the language of the moment: t().key.
  const { t: ownTexts } = ctx.texts(TEXTS);
  const t = () => ownTexts;

  function setStatus(text, isError = false) {
    status = text;
    statusIsError = isError;
    render();
  }

  async function refresh() {
    try {
      settings = await ctx.invoke('get_cli_settings');
    } catch (error) {
      settings = null;
      setStatus(ctx.errorText(error), true);
      return;
    }
    render();
  }

  async function run(work) {
    if (busy) return;
    busy = true;
    setStatus(t().working);
    try {
      const text = await work();
      busy = false;
      // The application's own sentences in the interface's language.
      setStatus(systemText(text, ctx.lang()) ?? text);
    } catch (error) {
      busy = false;
      setStatus(ctx.errorText(error), true);
    }
    await refresh();
  }

  function integrate(target, uninstall) {
    run(() => ctx.invoke('install_cli_integration', { target, uninstall }));
  }

  function setAccess(enabled) {
    run(async () => {
      await ctx.invoke('save_cli_settings', { access: { enabled } });
      return '';
    });
  }

  async function testConnection() {
    try {
      connection = await ctx.invoke('test_cli_connection');
      statusIsError = false;
    } catch (error) {
      connection = ctx.errorText(error);
    }
    render();
  }

  function exportSkill() {
    run(async () => {
      const path = await ctx.invoke('download_cli_skill', { title: t().exportTitle });
      return path === null ? t().cancelled : t().exported(path);
    });
  }

  function installationRow(item) {
    const texts = t();
    const state = item.installed ? texts.installed(item.version) : texts.notInstalled;
    return el('li', { class: 'row cli-integration', 'data-integration': item.name, 'data-installed': String(item.installed) },
      el('div', { class: 'entry-name' },
        el('strong', { text: texts.names[item.name] || item.name }),
        el('div', { class: 'muted cli-path', text: item.path })),
      el('span', { class: item.installed ? 'pill pill-ok cli-state' : 'pill pill-off cli-state', text: state }),
      el('button', { type: 'button', class: 'cli-install', disabled: busy,
        text: item.installed ? texts.reinstall : texts.install, onclick: () => integrate(item.name, false) }),
      el('button', { type: 'button', class: 'cli-remove', disabled: busy || !item.installed,
        text: texts.remove, onclick: () => integrate(item.name, true) }));
  }

  // The connection test's answer: the service's first line, then its
  // identity as it wrote it. Shown in words, field by field; a failure,
  // or an answer not of that form, as its text.
  function connectionNode(text, texts) {
    const [first, ...rest] = String(text).split('\n');
    let identity = null;
    try {
      identity = first === 'RAZ 服务已连接' ? JSON.parse(rest.join('\n')) : null;
    } catch {
      identity = null;
    }
    if (!identity || typeof identity !== 'object' || Array.isArray(identity)) {
      return el('p', { class: 'muted cli-connection', text });
    }
    return el('div', { class: 'cli-connection', role: 'status' },
      el('p', { class: 'cli-connected', text: texts.connected }),
      el('dl', { class: 'cli-service' }, Object.entries(identity).flatMap(([key, value]) => [
        el('dt', { text: texts.service[key] || key }),
        el('dd', { text: typeof value === 'object' ? JSON.stringify(value) : String(value) })])));
  }

  function render() {
    const texts = t();
    const parts = [el('h2', { text: texts.heading }), el('p', { class: 'muted', text: texts.intro })];
    if (settings && settings.install_error) {
      parts.push(el('p', { class: 'root-error cli-startup-error', role: 'alert' },
        texts.startupError, settings.install_error));
    }
    if (!settings) {
      parts.push(el('p', { class: 'muted', text: statusIsError ? '' : texts.loading }));
    } else {
      parts.push(el('ul', { class: 'cli-integrations stack-form' }, settings.installations.map(installationRow)));
      const toggle = el('input', { type: 'checkbox', class: 'cli-access', checked: settings.access.enabled, disabled: busy,
        onchange: (event) => setAccess(event.target.checked) });
      parts.push(el('label', { class: 'row' }, el('span', { text: texts.access }), toggle));
      parts.push(el('p', { class: 'muted cli-skill-url' }, texts.skillUrl, settings.skill_url));
    }
    parts.push(el('div', { class: 'inline-form' },
      el('button', { type: 'button', class: 'cli-test', onclick: testConnection, text: texts.test }),
      el('button', { type: 'button', class: 'cli-export', disabled: busy, onclick: exportSkill, text: texts.exportSkill })));
    if (connection) parts.push(connectionNode(connection, texts));
    if (status) parts.push(el('p', { class: statusIsError ? 'root-error cli-status' : 'muted cli-status', role: 'status', text: status }));
    replaceChildren(root, ...parts);
  }

  const offLanguage = ctx.onLanguage(render);
  const offSettings = ctx.listen('settings-changed', () => { if (!busy) refresh(); });
  render();
  refresh();

  return {
    unmount() {
      offLanguage();
      if (typeof offSettings === 'function') offSettings();
      root.remove();
    },
  };
}
