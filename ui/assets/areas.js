// The views of the application's areas beyond the library. Each entry is
// loaded the first time it is opened:
//   id     stable name, also the address fragment "#/area/<id>"
//   place  'main'     an entry of the side panel, shown in the main area
//          'settings' a section of the settings view
//   title  { zh, en }
//   load   () => import('./<area>/<file>.js'); the module exports
//          mount(container, ctx) and may return { unmount() }.
// ctx (see area-host.js): invoke, listen, errorText, report(text),
// lang() ('zh' | 'en'), onLanguage(callback), open(id).
export const AREAS = [
  { id: 'service-settings', place: 'settings', title: { zh: '服务与集成', en: 'Service and integrations' },
    load: () => import('./settings/service-settings.js') },
];
