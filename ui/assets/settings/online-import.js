// Online imports: the saved sources of each platform with their actions
// (run now, cancel a run, its history, remove), and saving a new source
// that reads a feed or a web address into a folder on a schedule.
import { el } from '../dom.js';
import { failure } from '../commands.js';
import { useStyles } from '../tools/schema-form.js';

const PLATFORMS = ['rss', 'feishu', 'lark', 'notion', 'yuque', 'github', 'gitlab', 'dingtalk', 'ima', 'apify', 'api'];
const SCHEDULES = ['manual', 'half_hourly', 'hourly', 'every_six_hours', 'every_twelve_hours', 'daily'];

const TEXTS = {
  zh: {
    title: '在线导入',
    platform: '平台',
    rss: 'RSS 订阅', feishu: '飞书', lark: 'Lark', notion: 'Notion', yuque: '语雀', github: 'GitHub',
    gitlab: 'GitLab', dingtalk: '钉钉', ima: 'IMA', apify: 'Apify', api: '自定义 API',
    sources: '已保存的来源',
    none: '此平台还没有保存的来源',
    run: '立即导入', cancel: '取消', history: '历史', remove: '移除',
    add: '添加来源',
    name: '名称', address: '地址', directory: '保存到文件夹', schedule: '计划',
    manual: '手动', half_hourly: '每半小时', hourly: '每小时', every_six_hours: '每 6 小时',
    every_twelve_hours: '每 12 小时', daily: '每天',
    save: '保存来源',
    saved: (name) => `已保存：${name}`,
    removed: '已移除',
    noRuns: '尚无导入记录',
    loading: '正在读取…',
  },
  en: {
    title: 'Online import',
    platform: 'Platform',
    rss: 'RSS feed', feishu: 'Feishu', lark: 'Lark', notion: 'Notion', yuque: 'Yuque', github: 'GitHub',
    gitlab: 'GitLab', dingtalk: 'DingTalk', ima: 'IMA', apify: 'Apify', api: 'Custom API',
    sources: 'Saved sources',
    none: 'No saved source on this platform yet',
    run: 'Import now', cancel: 'Cancel', history: 'History', remove: 'Remove',
    add: 'Add a source',
    name: 'Name', address: 'Address', directory: 'Save into folder', schedule: 'Schedule',
    manual: 'Manual', half_hourly: 'Every half hour', hourly: 'Hourly', every_six_hours: 'Every 6 hours',
    every_twelve_hours: 'Every 12 hours', daily: 'Daily',
    save: 'Save source',
    saved: (name) => `Saved: ${name}`,
    removed: 'Removed',
    noRuns: 'No imports yet',
    loading: 'Loading…',
  },
  'zh-TW': {
    title: '線上匯入',
    platform: '平台',
    rss: 'RSS 訂閱', feishu: '飛書', lark: 'Lark', notion: 'Notion', yuque: '語雀', github: 'GitHub',
    gitlab: 'GitLab', dingtalk: '釘釘', ima: 'IMA', apify: 'Apify', api: '自訂 API',
    sources: '已儲存的來源',
    none: '此平台還沒有儲存的來源',
    run: '立即匯入', cancel: '取消', history: '歷史記錄', remove: '移除',
    add: '新增來源',
    name: '名稱', address: '位址', directory: '儲存到資料夾', schedule: '排程',
    manual: '手動', half_hourly: '每半小時', hourly: '每小時', every_six_hours: '每 6 小時',
    every_twelve_hours: '每 12 小時', daily: '每天',
    save: '儲存來源',
    saved: (name) => `已儲存：${name}`,
    removed: '已移除',
    noRuns: '尚無匯入記錄',
    loading: '正在讀取…',
  },
  ja: {
    title: 'オンラインインポート',
    platform: 'プラットフォーム',
    rss: 'RSS フィード', feishu: 'Feishu（飛書）', lark: 'Lark', notion: 'Notion', yuque: 'Yuque（語雀）', github: 'GitHub',
    gitlab: 'GitLab', dingtalk: 'DingTalk', ima: 'IMA', apify: 'Apify', api: 'カスタム API',
    sources: '保存済みのソース',
    none: 'このプラットフォームに保存済みのソースはまだありません',
    run: '今すぐインポート', cancel: 'キャンセル', history: '履歴', remove: '削除',
    add: 'ソースを追加',
    name: '名前', address: 'アドレス', directory: '保存先フォルダ', schedule: 'スケジュール',
    manual: '手動', half_hourly: '30 分ごと', hourly: '1 時間ごと', every_six_hours: '6 時間ごと',
    every_twelve_hours: '12 時間ごと', daily: '毎日',
    save: 'ソースを保存',
    saved: (name) => `保存しました：${name}`,
    removed: '削除しました',
    noRuns: 'インポートの記録はまだありません',
    loading: '読み込み中…',
  },
  ko: {
    title: '온라인 가져오기',
    platform: '플랫폼',
    rss: 'RSS 피드', feishu: 'Feishu(飛書)', lark: 'Lark', notion: 'Notion', yuque: 'Yuque(語雀)', github: 'GitHub',
    gitlab: 'GitLab', dingtalk: 'DingTalk', ima: 'IMA', apify: 'Apify', api: '사용자 지정 API',
    sources: '저장된 소스',
    none: '이 플랫폼에 저장된 소스가 아직 없습니다',
    run: '지금 가져오기', cancel: '취소', history: '기록', remove: '제거',
    add: '소스 추가',
    name: '이름', address: '주소', directory: '저장할 폴더', schedule: '일정',
    manual: '수동', half_hourly: '30분마다', hourly: '1시간마다', every_six_hours: '6시간마다',
    every_twelve_hours: '12시간마다', daily: '매일',
    save: '소스 저장',
    saved: (name) => `저장됨: ${name}`,
    removed: '제거됨',
    noRuns: '아직 가져온 기록이 없습니다',
    loading: '불러오는 중…',
  },
  es: {
    title: 'Importación en línea',
    platform: 'Plataforma',
    rss: 'Fuente RSS', feishu: 'Feishu', lark: 'Lark', notion: 'Notion', yuque: 'Yuque', github: 'GitHub',
    gitlab: 'GitLab', dingtalk: 'DingTalk', ima: 'IMA', apify: 'Apify', api: 'API personalizada',
    sources: 'Orígenes guardados',
    none: 'Todavía no hay ningún origen guardado en esta plataforma',
    run: 'Importar ahora', cancel: 'Cancelar', history: 'Historial', remove: 'Quitar',
    add: 'Añadir un origen',
    name: 'Nombre', address: 'Dirección', directory: 'Guardar en la carpeta', schedule: 'Programación',
    manual: 'Manual', half_hourly: 'Cada media hora', hourly: 'Cada hora', every_six_hours: 'Cada 6 horas',
    every_twelve_hours: 'Cada 12 horas', daily: 'Cada día',
    save: 'Guardar el origen',
    saved: (name) => `Guardado: ${name}`,
    removed: 'Quitado',
    noRuns: 'Todavía no hay importaciones',
    loading: 'Cargando…',
  },
};

export function mount(container, ctx) {
  useStyles();
  const { label, relabel, lx, button, mountView } = ctx.texts(TEXTS);
  const platform = el('select', { id: 'online-platform' }, ...PLATFORMS.map((p) => lx('option', p, { value: p })));
  const list = el('ul', { id: 'online-sources', class: 'command-list' });
  const history = el('ul', { id: 'online-history', class: 'command-list' });
  const status = el('p', { id: 'online-status', class: 'command-status', role: 'status' });
  const name = el('input', { type: 'text', id: 'online-name', size: 24 });
  const address = el('input', { type: 'url', id: 'online-address', size: 40, spellcheck: 'false' });
  const directory = el('input', { type: 'text', id: 'online-directory', size: 40, spellcheck: 'false' });
  const schedule = el('select', { id: 'online-schedule' }, ...SCHEDULES.map((s) => lx('option', s, { value: s })));

  const act = (action) => ctx.invoke('online_import', { action });

  function say(key, ...args) {
    status.replaceChildren(label(el('span'), key, ...args));
    relabel(status);
  }

  async function load() {
    try {
      const reply = await act({ action: 'list', platform: platform.value });
      const sources = (reply && reply.sources) || [];
      list.replaceChildren(...sources.map((source) => el('li', { class: 'online-source', 'data-id': source.id },
        el('span', { class: 'grow' },
          el('strong', { class: 'online-source-name', text: source.name }), ' ',
          el('span', { class: 'muted', text: [source.connection.address, source.directory].filter(Boolean).join(' → ') })),
        button(undefined, 'run', () => step({ action: 'run', id: source.id, retry: false }, source), { class: 'online-run' }),
        button(undefined, 'cancel', () => step({ action: 'cancel', id: source.id }, source), { class: 'online-cancel quiet' }),
        button(undefined, 'history', () => showHistory(source), { class: 'online-history quiet' }),
        button(undefined, 'remove', () => removeSource(source), { class: 'online-remove quiet' }))));
      if (!sources.length) list.append(label(el('li', { class: 'muted' }), 'none'));
      relabel(list);
    } catch (error) {
      list.replaceChildren();
      status.textContent = failure(ctx, error);
    }
  }

  async function step(action, source) {
    status.textContent = '';
    try {
      await act(action);
      await showHistory(source);
    } catch (error) {
      status.textContent = failure(ctx, error);
    }
  }

  async function showHistory(source) {
    try {
      const reply = await act({ action: 'history', id: source.id });
      const runs = (reply && reply.runs) || [];
      history.replaceChildren(...runs.map((run) => el('li', { class: 'online-run-entry', 'data-status': run.status },
        el('span', { class: 'grow', text: [new Date(run.at * 1000).toLocaleString(ctx.format()), run.status, run.error].filter(Boolean).join(' · ') }))));
      if (!runs.length) history.append(label(el('li', { class: 'muted' }), 'noRuns'));
      relabel(history);
    } catch (error) {
      status.textContent = failure(ctx, error);
    }
  }

  async function removeSource(source) {
    try {
      await act({ action: 'remove', id: source.id });
      history.replaceChildren();
      say('removed');
      await load();
    } catch (error) {
      status.textContent = failure(ctx, error);
    }
  }

  async function save() {
    status.textContent = '';
    const source = {
      id: '',
      name: name.value.trim(),
      connection: { platform: platform.value, drive: false, user_access: false, app_id: '', address: address.value.trim() },
      resources: [],
      directory: directory.value.trim(),
      schedule: schedule.value,
      daily_time: schedule.value === 'daily' ? '03:00' : '',
      paused: false,
    };
    try {
      const reply = await act({ action: 'save', source, secret: null, auth_session: null });
      say('saved', (reply && reply.source && reply.source.name) || source.name);
      await load();
    } catch (error) {
      status.textContent = failure(ctx, error);
    }
  }

  const field = (key, input) => el('label', { for: input.id, class: 'actions' }, lx('span', key), input);
  const view = el('section', { class: 'tools-view command-view', id: 'online-import' },
    lx('h3', 'title'),
    el('div', { class: 'actions' }, field('platform', platform)),
    el('section', {}, lx('h4', 'sources'), list, history),
    el('section', { id: 'online-add' }, lx('h4', 'add'),
      field('name', name), field('address', address), field('directory', directory), field('schedule', schedule),
      el('div', { class: 'actions' }, button('online-save', 'save', save))),
    status);
  platform.addEventListener('change', () => { history.replaceChildren(); load(); });
  load();
  return mountView(container, view);
}
