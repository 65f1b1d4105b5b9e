// The language list of the title bar and of the application view. Its own
// module, so that the title bar has it without the application view's.
import { el } from '../dom.js';
import { tx, LANGUAGES, languageCode, useLanguage, onLanguage } from './texts.js';
import { call, attempt } from '../commands.js';

export function languageSelect(id) {
  const select = el('select', { id }, LANGUAGES.map((l) => el('option', { value: l.code, text: l.label })));
  tx(select, 'language', 'aria-label');
  select.value = languageCode();
  onLanguage(() => { const code = languageCode(); select.value = LANGUAGES.some((l) => l.code === code) ? code : 'zh-CN'; });
  select.addEventListener('change', () => chooseLanguage(select.value));
  return select;
}

// The language is a setting of the service: it is changed there, and the
// application then announces it to every window ("interface-language-
// changed"). The page follows at once as well.
export async function chooseLanguage(code) {
  useLanguage(code);
  const current = await attempt('get_settings');
  if (!current.ok || !current.value || typeof current.value !== 'object') return;
  if (current.value.language === code) return;
  await call('save_settings', {
    settings: { ...current.value, language: code },
    answerKey: '', vuxKey: '', mineruKey: '', mcpCredentials: null,
  });
}
