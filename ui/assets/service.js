// The state of the RAZ service as the window shows it: asked of the service
// itself (`get_service_info`), marked lost as soon as the application says
// the link broke, asked again now and then while it is lost, and when the
// service's events flow again after a reconnect.
import { invoke, listen, errorText } from './bridge.js';

// Texts with which the application reports that the link to the service is
// gone (the event relay's "app-error" payloads).
const LINK_LOST = ['RAZ 服务连接已断开', 'RAZ 事件连接中断', '无法恢复 RAZ 状态'];

export function linkLost(text) {
  return typeof text === 'string' && LINK_LOST.some((prefix) => text.startsWith(prefix));
}

const FIRST_RETRY_MS = 2000;
const LAST_RETRY_MS = 30000;

export async function serviceInfo() {
  try {
    const info = await invoke('get_service_info');
    return { connected: true, version: info?.version ?? null, info };
  } catch (error) {
    return { connected: false, message: errorText(error) };
  }
}

// Calls `onState` with each new state ({checking} first, then what the
// service answered); the last state is also kept on the document element
// as data-service ("checking", "online" or "offline") for tests and styles.
export function watchService(onState) {
  let asked = 0;
  let retry = null;
  let pause = FIRST_RETRY_MS;
  const show = (state) => {
    document.documentElement.dataset.service = state.checking ? 'checking' : state.connected ? 'online' : 'offline';
    onState(state);
    // While the service is out of reach, ask again now and then: asking
    // relays a command, which starts the service again when it can.
    clearTimeout(retry);
    if (state.checking) return;
    if (state.connected) {
      pause = FIRST_RETRY_MS;
    } else {
      retry = setTimeout(ask, pause);
      pause = Math.min(pause * 2, LAST_RETRY_MS);
    }
  };
  const ask = async () => {
    const mine = ++asked;
    const state = await serviceInfo();
    if (mine === asked) show(state);  // an older answer never overwrites a newer one
  };
  listen('app-error', (payload) => {
    if (linkLost(payload)) {
      asked++;
      show({ connected: false, message: payload });
    }
  });
  // The event relay announces these after every (re)connection.
  for (const name of ['data-changed', 'settings-changed']) listen(name, () => ask());
  show({ checking: true });
  ask();
  return { refresh: ask };
}
