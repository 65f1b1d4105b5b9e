// The interface languages, the text tables of the views and the lookups
// through them. A table is an object keyed by table language ('zh' is
// Simplified Chinese, then 'en', 'zh-TW', 'ja', 'ko', 'es'), every language
// holding the same keys; a table of names ({ zh: '…', en: '…' }) holds one
// text per language. A table is known here once a lookup has gone through
// it (or its module named it with textTable), and every lookup that finds
// no text in the language asked for is remembered, with the table and the
// key: the end-to-end check reads both, so that a language lacking a key
// shows there rather than as Chinese or as the key in someone's window.

// The languages of the locale registry: its code, its own name, the key of
// its texts in the tables, and the locale its dates and numbers take.
export const LANGUAGES = [
  { code: 'zh-CN', label: '简体中文', key: 'zh', format: 'zh-CN' },
  { code: 'en', label: 'English', key: 'en', format: 'en-US' },
  { code: 'zh-TW', label: '繁體中文', key: 'zh-TW', format: 'zh-TW' },
  { code: 'ja', label: '日本語', key: 'ja', format: 'ja-JP' },
  { code: 'ko', label: '한국어', key: 'ko', format: 'ko-KR' },
  { code: 'es', label: 'Español', key: 'es', format: 'es' },
];
export const TABLE_KEYS = LANGUAGES.map((l) => l.key);
export const DEFAULT_LANGUAGE = LANGUAGES[0];

// The registry's language for `code`: the code itself, else the language
// of its first part ("en-GB", "ja-JP"; "zh-HK" and "zh-Hant" read
// Traditional Chinese), else the default, as the registry falls back.
export function languageOf(code) {
  const text = typeof code === 'string' ? code.trim() : '';
  const exact = LANGUAGES.find((l) => l.code.toLowerCase() === text.toLowerCase() || l.key === text);
  if (exact) return exact;
  const [base, ...rest] = text.toLowerCase().split(/[-_]/);
  if (base === 'zh') {
    const traditional = rest.some((part) => part === 'tw' || part === 'hk' || part === 'mo' || part === 'hant');
    return traditional ? LANGUAGES.find((l) => l.code === 'zh-TW') : DEFAULT_LANGUAGE;
  }
  return LANGUAGES.find((l) => l.code === base) || DEFAULT_LANGUAGE;
}

const tables = new Map();  // table -> its name in reports
const misses = new Map();  // "key\ttable\tkey" -> { language, table, key }
// A view drawn again and again in a language that lacks a text records the
// same miss; the bound only guards against a table of endless keys.
const MAX_MISSES = 1000;

function nameOf(table) {
  const sample = table && (table.zh ?? table.en);
  if (typeof sample === 'string') return `names “${sample}”`;
  const keys = sample && typeof sample === 'object' ? Object.keys(sample).slice(0, 3) : [];
  return `table of ${keys.join(', ')}…`;
}

// Names `table` for the check and hands it back.
export function textTable(table, name) {
  if (table && typeof table === 'object' && !tables.has(table)) tables.set(table, name || nameOf(table));
  else if (name && tables.has(table)) tables.set(table, name);
  return table;
}

function miss(table, language, key) {
  const entry = `${language}\t${tables.get(table)}\t${key}`;
  if (!misses.has(entry) && misses.size < MAX_MISSES) misses.set(entry, { language, table: tables.get(table), key: String(key) });
}

// The entry `key` of `table` in `language` (a table key): the language's
// own, else the Chinese one, else undefined, the last two recorded.
export function textOf(table, language, key) {
  textTable(table);
  const own = table[language];
  if (own && Object.hasOwn(own, key)) return own[key];
  miss(table, language, key);
  const fallback = table.zh || {};
  return Object.hasOwn(fallback, key) ? fallback[key] : undefined;
}

// The text of a table of names in `language`, or the Chinese one (recorded).
export function nameIn(names, language) {
  textTable(names);
  if (typeof names[language] === 'string') return names[language];
  miss(names, language, '');
  return names.zh ?? names.en ?? '';
}

// The member `member` of the entry `key` (a table of words such as states),
// or null when the Chinese entry has no such member either: the caller
// shows the data's own word then.
export function memberOf(table, language, key, member) {
  textTable(table);
  const own = table[language] && table[language][key];
  if (own && typeof own === 'object' && Object.hasOwn(own, member)) return own[member];
  const fallback = table.zh && table.zh[key];
  if (fallback && typeof fallback === 'object' && Object.hasOwn(fallback, member)) {
    miss(table, language, `${key}.${member}`);
    return fallback[member];
  }
  return null;
}

// The texts of `language` as one object: reading an entry is textOf().
// `name` names the table for the check.
export function textsIn(table, language, name) {
  textTable(table, name);
  const own = table[language] || {};
  return new Proxy(own, {
    get(target, key) {
      if (typeof key !== 'string') return target[key];
      return textOf(table, language, key);
    },
  });
}

// What the check reads: the lookups that missed, and every table's
// languages whose keys differ from the union of the others' (nested
// entries compared member by member, a list by its length).
export function missedTexts() {
  return [...misses.values()];
}

function shape(value, path, out) {
  if (Array.isArray(value)) {
    out.add(`${path}[${value.length}]`);
  } else if (value && typeof value === 'object') {
    for (const [key, member] of Object.entries(value)) shape(member, path ? `${path}.${key}` : key, out);
  } else {
    out.add(path);
  }
  return out;
}

export function incompleteTables() {
  const found = [];
  for (const [table, name] of tables) {
    const shapes = new Map(TABLE_KEYS.map((key) => [key, table[key] === undefined ? null : shape(table[key], '', new Set())]));
    const all = new Set();
    for (const keys of shapes.values()) for (const key of keys || []) all.add(key);
    for (const [language, keys] of shapes) {
      const lacking = keys ? [...all].filter((key) => !keys.has(key)) : ['(the whole language)'];
      if (lacking.length) found.push({ table: name, language, lacking });
    }
  }
  return found;
}

export function knownTables() {
  return [...tables.values()];
}
