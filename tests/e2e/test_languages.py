"""The interface in each of its six languages: chosen in the application
view, the side panel, a view and the quick-search window speak it; then
every view of the main window is opened in every language, and no text may
be missing from any text table (a language lacking a key another has) or
missing when drawn (a text shown as its key, or read from another language).

RAZ_E2E_TEXT_TABLES, a regular expression, limits the last two checks to
the tables whose names it finds (for example "main window|quick search|area
tools-" while other tables are still being filled); unset, they cover every
table."""
import os
import re
import tempfile

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.select import Select

import conftest
import page
from page import side_open, type_into, wait_for_value

# What the window shows in each language: the side panel's "add folder", its
# entry of the application view, the management view's title, the area
# "share" of the side panel, the quick-search window's box and its answer
# when nothing is found.
LANGUAGES = {
    "en": {"root-add": "Add folder", "nav-app": "Application", "manage": "Library management",
           "share": "Sharing", "quick": "Quick search", "none": "Nothing found"},
    "zh-TW": {"root-add": "新增資料夾", "nav-app": "應用程式", "manage": "資料庫管理",
              "share": "分享", "quick": "快速搜尋", "none": "找不到結果"},
    "ja": {"root-add": "フォルダを追加", "nav-app": "アプリケーション", "manage": "ライブラリの管理",
           "share": "共有", "quick": "すばやく検索", "none": "見つかりませんでした"},
    "ko": {"root-add": "폴더 추가", "nav-app": "애플리케이션", "manage": "라이브러리 관리",
           "share": "공유", "quick": "빠른 검색", "none": "검색 결과가 없습니다"},
    "es": {"root-add": "Añadir carpeta", "nav-app": "Aplicación", "manage": "Administración de la biblioteca",
           "share": "Compartir", "quick": "Búsqueda rápida", "none": "No se encontró nada"},
    "zh-CN": {"root-add": "添加文件夹", "nav-app": "应用", "manage": "资料库管理",
              "share": "分享", "quick": "快速搜索", "none": "没有找到结果"},
}

ONLY = os.environ.get("RAZ_E2E_TEXT_TABLES")


@pytest.fixture(scope="module")
def folder():
    root = tempfile.mkdtemp(prefix="raz-e2e-languages-")
    with open(os.path.join(root, "orchard.md"), "w", encoding="utf-8") as f:
        f.write("# Orchard\n\nApples grow in the orchard.\n\n## Pears\n\nPears too.\n")
    yield root


@pytest.fixture(scope="module")
def app(folder):
    with conftest.launch("raz-e2e-languages-app-", log_name="webdriver-languages.log") as s:
        s.switch("main")
        page.wait(s.driver, lambda d: d.find_elements(By.ID, "root-add"), 20)
        ok, answer = s.invoke("add_root", {"path": folder})
        assert ok, answer
        # A conversation with an answer, kept as a note, for the views that
        # show them.
        d = s.driver
        side_open(d)
        d.find_element(By.ID, "new-conversation").click()
        type_into(d, "question", "orchard")
        d.find_element(By.ID, "ask").click()
        page.click_first(d, "#save-note", 30)
        assert wait_for_value(d, lambda d: text_of(d, "ask-message"), "已保存为笔记", 20) == "已保存为笔记"
        yield s


def text_of(d, element_id):
    return d.execute_script("const n = document.getElementById(arguments[0]); return n ? n.textContent : null",
                            element_id)


def main_language(d):
    return d.execute_script("return document.documentElement.lang")


def choose_in_application_view(app, code):
    d = app.driver
    app.switch("main")
    side_open(d)
    d.find_element(By.ID, "nav-app").click()
    page.wait(d, lambda d: d.find_element(By.ID, "app-language").is_displayed())
    Select(d.find_element(By.ID, "app-language")).select_by_value(code)
    assert wait_for_value(d, main_language, code) == code
    # The service keeps the choice; the application tells every window.
    assert wait_for_value(d, lambda d: app.invoke("get_settings")[1]["language"], code) == code


def choose_in_titlebar(app, code):
    d = app.driver
    app.switch("main")
    Select(d.find_element(By.ID, "language-select")).select_by_value(code)
    assert wait_for_value(d, main_language, code) == code
    assert wait_for_value(d, lambda d: app.invoke("get_settings")[1]["language"], code) == code
    app.switch("quick-search")
    assert wait_for_value(d, main_language, code) == code
    app.switch("main")


@pytest.mark.parametrize("code", list(LANGUAGES))
def test_a_language_chosen_in_the_application_view_is_spoken_by_every_window(app, folder, code):
    d = app.driver
    want = LANGUAGES[code]
    choose_in_application_view(app, code)
    # The side panel.
    assert wait_for_value(d, lambda d: text_of(d, "root-add"), want["root-add"]) == want["root-add"]
    assert text_of(d, "nav-app") == want["nav-app"]
    share = d.find_element(By.CSS_SELECTOR, "#area-nav [data-area='share']")
    assert share.get_attribute("textContent") == want["share"]
    # A view.
    d.find_element(By.ID, "nav-manage").click()
    heading = lambda d: d.execute_script(
        "const v = document.getElementById('view-manage'); const h = v && !v.hidden && v.querySelector('h2');"
        " return h ? h.textContent : null")
    assert wait_for_value(d, heading, want["manage"]) == want["manage"]
    # The quick-search window, and what it answers.
    app.switch("quick-search")
    assert wait_for_value(d, main_language, code) == code
    box = lambda d: d.find_element(By.ID, "quick-search-input").get_attribute("placeholder")
    assert wait_for_value(d, box, want["quick"]) == want["quick"]
    assert d.find_element(By.ID, "quick-search-input").get_attribute("aria-label") == want["quick"]
    type_into(d, "quick-search-input", f"zzqx{code.replace('-', '')}nothing")
    said = lambda d: text_of(d, "quick-search-message")
    assert wait_for_value(d, said, want["none"], 15) == want["none"]
    d.find_element(By.ID, "quick-search-input").clear()
    app.switch("main")


# The language a code of the settings shows: the registry's own codes, a
# region or script of one of its languages, and anything else the default.
CODES = [("zh-CN", "zh-CN"), ("en", "en"), ("zh-TW", "zh-TW"), ("ja", "ja"), ("ko", "ko"), ("es", "es"),
         ("en-GB", "en"), ("ja-JP", "ja"), ("es-MX", "es"), ("zh-HK", "zh-TW"), ("zh-Hant", "zh-TW"),
         ("zh-SG", "zh-CN"), ("fr", "zh-CN"), ("", "zh-CN")]


def test_a_code_of_the_settings_shows_the_language_it_names(app):
    d = app.driver
    app.switch("main")
    shown = d.execute_async_script(
        """
        const [codes, done] = arguments;
        import('/assets/app/texts.js').then(async ({ useLanguage, languageCode }) => {
          const out = [];
          for (const code of codes) {
            await useLanguage(code);
            out.push([languageCode(), document.documentElement.lang]);
          }
          await useLanguage('zh-CN');
          done(out);
        });
        """, [c for c, _ in CODES])
    assert shown == [[want, want] for _, want in CODES]


# Dates of the folder view in the locale of the language: a 12-hour clock
# in English, Korean and Traditional Chinese, day first in Spanish.
DATES = [("en", r"^\d{1,2}/\d{1,2}/\d{4}, .*[AP]M$"), ("ko", r"(오전|오후)"), ("zh-TW", r" (上午|下午)\d"),
         ("es", r"^\d{1,2}/\d{1,2}/\d{4}, \d{1,2}:\d{2}:\d{2}$")]


@pytest.mark.parametrize("code,form", DATES)
def test_dates_are_written_as_the_language_writes_them(app, folder, code, form):
    d = app.driver
    choose_in_titlebar(app, code)
    side_open(d)
    page.click_first(d, f"#side li.root[data-path='{folder}'] .root-open")
    entry = f"#entries li.entry[data-path='{os.path.join(folder, 'orchard.md')}'] .entry-time"
    page.wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, entry), 20)
    written = wait_for_value(d, lambda d: bool(re.search(form, d.find_element(By.CSS_SELECTOR, entry).get_attribute("textContent"))), True)
    assert written, d.find_element(By.CSS_SELECTOR, entry).get_attribute("textContent")
    choose_in_titlebar(app, "zh-CN")


def shown_view(d):
    return d.execute_script("return document.getElementById('main-view').dataset.view")


def open_every_view(app, folder):
    """Opens each view of the main window and each area, waiting for each
    to be the one shown."""
    d = app.driver
    app.switch("main")
    for button, view in (("nav-explore", "explore"), ("nav-manage", "manage"), ("nav-app", "app"),
                         ("draft-new", "editor"), ("new-conversation", "thread")):
        side_open(d)
        d.find_element(By.ID, button).click()
        assert wait_for_value(d, shown_view, view) == view
    # The conversation with its answer, and the note kept of it.
    side_open(d)
    page.click_first(d, "#conversations li.conversation button.link")
    assert wait_for_value(d, shown_view, "thread") == "thread"
    page.wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#thread-messages #save-note"), 20)
    side_open(d)
    page.click_first(d, "#notes li button.link")
    assert wait_for_value(d, shown_view, "note") == "note"
    page.wait(d, lambda d: text_of(d, "note-answer"), 20)
    # The folder, a search and a hit of it read in the reader.
    side_open(d)
    page.click_first(d, f"#side li.root[data-path='{folder}'] .root-open")
    assert wait_for_value(d, shown_view, "folder") == "folder"
    page.wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#entries li.entry[data-path$='orchard.md']"), 20)
    type_into(d, "search", "orchard")
    d.find_element(By.ID, "search-run").click()
    page.click_first(d, "#search-results li.result[data-path$='orchard.md'] .result-name", 30)
    assert wait_for_value(d, shown_view, "reader") == "reader"
    areas = d.execute_async_script(
        "const done = arguments[0]; import('/assets/areas.js').then((m) => done(m.AREAS.map((a) => a.id)));")
    assert areas
    mounted = lambda d: d.execute_script("return document.getElementById('area-body').dataset.mounted || null")
    for area in areas:
        d.execute_script("location.hash = arguments[0]", "#/area/" + area)
        assert wait_for_value(d, mounted, area, 20) == area
    d.execute_script("history.replaceState(null, '', location.pathname + location.search)")


TABLES_OF_THE_PAGE = """
const done = arguments[0];
// The system texts' table is built on its first lookup: built here, so
// that it is checked whether or not a run looked a text up. The languages
// a run did not speak are loaded first: the tables are checked whole.
Promise.all([import('/assets/text-tables.js'), import('/assets/system-texts.js'), import('/assets/i18n.js')])
  .then(([m, s, i18n]) => i18n.loadAllLanguages().then(() => {
    s.systemTexts();
    done({ misses: m.missedTexts(), incomplete: m.incompleteTables(), tables: m.knownTables() });
  }));
"""

# The tables of the pages that are not modules of the window: the note-import
# frame's, and the published reader's (read through its own lookup: a
# language it lacks is one whose texts are the default's).
FRAME_TABLES = """
const done = arguments[0];
(async () => {
  const m = await import('/assets/text-tables.js');
  const load = (src) => new Promise((resolve) => {
    const frame = document.createElement('iframe');
    frame.hidden = true;
    frame.onload = () => resolve(frame);
    frame.src = src;
    document.body.append(frame);
  });
  const importer = await load('/importer/frame.html');
  m.textTable(importer.contentWindow.RazImportTexts, 'note-import frame');
  const reader = await load('/vellumry/reader.html');
  const lookup = reader.contentWindow.VellumryI18n;
  const fallback = lookup.texts(m.DEFAULT_LANGUAGE.code);
  const table = {};
  for (const l of m.LANGUAGES) {
    const texts = lookup.texts(l.code);
    if (l === m.DEFAULT_LANGUAGE || texts !== fallback) table[l.key] = texts;
  }
  m.textTable(table, 'published reader');
  importer.remove();
  reader.remove();
  return true;
})().then(done, (error) => done(String(error)));
"""


def limited(entries):
    """The entries of both windows once each (the quick-search window loads
    the main window's modules too), of the tables RAZ_E2E_TEXT_TABLES names."""
    unique = []
    for e in entries:
        if e not in unique and (not ONLY or re.search(ONLY, e["table"])):
            unique.append(e)
    return unique


def test_every_view_in_every_language_shows_only_its_own_texts(app, folder):
    d = app.driver
    for code in LANGUAGES:
        choose_in_titlebar(app, code)
        open_every_view(app, folder)
    app.switch("main")
    seen = d.execute_async_script(TABLES_OF_THE_PAGE)
    app.switch("quick-search")
    quick = d.execute_async_script(TABLES_OF_THE_PAGE)
    app.switch("main")
    # The window's own tables and every area's are known by now: an area
    # whose texts bypassed the lookups would be missing here. The desktop
    # tools share one table.
    assert {"main window", "quick-search request", "desktop tools"} <= set(seen["tables"]), seen["tables"]
    assert "quick search" in quick["tables"], quick["tables"]
    shared = {"tools-media", "tools-folders", "tools-chat-image", "tools-import"}
    areas = d.execute_async_script(
        "const done = arguments[0]; import('/assets/areas.js').then((m) => done(m.AREAS.map((a) => a.id)));")
    unnamed = [a for a in areas if a not in shared and f"area {a}" not in seen["tables"]]
    assert unnamed == [], seen["tables"]
    misses = limited(seen["misses"] + quick["misses"])
    by_table = {}
    for m in misses:
        by_table.setdefault((m["table"], m["language"]), []).append(m["key"] or "(its text)")
    assert misses == [], "texts missing when drawn: " + "; ".join(
        f"{table} [{language}]: {', '.join(keys)}" for (table, language), keys in by_table.items())


def test_no_language_of_any_text_table_lacks_a_key_another_has(app, folder):
    d = app.driver
    app.switch("main")
    # The tables the walk above met, the window's own and the other pages'.
    open_every_view(app, folder)
    assert d.execute_async_script(FRAME_TABLES) is True
    seen = d.execute_async_script(TABLES_OF_THE_PAGE)
    app.switch("quick-search")
    quick = d.execute_async_script(TABLES_OF_THE_PAGE)
    app.switch("main")
    assert {"note-import frame", "published reader"} <= set(seen["tables"]), seen["tables"]
    incomplete = limited(seen["incomplete"] + quick["incomplete"])
    assert incomplete == [], "incomplete text tables: " + "; ".join(
        f"{e['table']} [{e['language']}] lacks {', '.join(e['lacking'])}" for e in incomplete)


# ---- the system's own texts ----
# Every Chinese text of the application's and the stand-in service's sources
# that can reach the window must be one of the system texts the interface
# says in each language (ui/assets/system-texts.js); these never reach it.
SOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
NEVER_SHOWN = {
    # The tray menu and the language names, drawn natively in each language.
    "打开 RAZ Zodu", "退出 RAZ Zodu", "開啟 RAZ Zodu", "結束 RAZ Zodu", "RAZ Zodu を開く", "RAZ Zodu を終了",
    "退出", "快捷搜索", "快捷搜尋", "ショートカット検索", "简体中文", "繁體中文", "日本語",
    # Lines written to standard error.
    "RAZ 服务已连接\\n", "快捷搜索：无法恢复之前的应用焦点\\n",
    # Markers read in share codes and names of things (folders, roles,
    # stand-in tools), not messages.
    "分享码:", "分享码：", "下载", "完成", "文件夹", "照片", "用户", "助手", "设置与密钥", "原样返回收到的文字",
    "报告当前时间", "快捷搜索设置", "无法读取文件 <path>",
    # The native data-folder dialog's own texts.
    "选择数据目录",
    "请重新连接原磁盘，或选择包含现有 RAZ 数据库的文件夹，例如迁移时保留的旧目录。选用旧目录会恢复到备份时的状态。",
}
HAN_TEXT = re.compile(r'"((?:[^"\\\n]|\\.)*[\u4e00-\u9fff](?:[^"\\\n]|\\.)*)"')


def system_text_rows():
    with open(os.path.join(SOURCES, "ui", "assets", "system-texts.js"), encoding="utf-8") as f:
        source = f.read()
    body = source[source.index("const ROWS = [") + len("const ROWS = ["):source.index("];\n")]
    import json
    return [json.loads(line.strip().rstrip(",")) for line in body.splitlines() if line.strip()]


def chinese_constants():
    found = {}
    for top in ("src", "client", "standin", "protocol", "base", "cli", "shell"):
        for folder, dirs, files in os.walk(os.path.join(SOURCES, top)):
            dirs[:] = [d for d in dirs if d not in ("tests", "fuzz")]
            for name in files:
                if name.endswith((".cpp", ".h")):
                    path = os.path.join(folder, name)
                    with open(path, encoding="utf-8") as f:
                        in_table = False
                        for line in f:
                            # The stand-in's answers are written in the
                            # interface's language from a table of its own.
                            if "kAnswerWords[] =" in line:
                                in_table = True
                            if in_table:
                                in_table = not line.startswith("};")
                                continue
                            if line.lstrip().startswith("//"):
                                continue
                            for text in HAN_TEXT.findall(line):
                                found.setdefault(text, os.path.relpath(path, SOURCES))
    return found


def test_every_system_text_that_reaches_the_window_is_said_in_every_language():
    rows = system_text_rows()
    keys = [row[0] for row in rows]
    assert len(set(keys)) == len(keys), "a system text listed twice"
    for row in rows:
        assert len(row) == 6 and all(row), row
        # Each language's sentence keeps the message's values and speaks
        # its own language: no Chinese in the Latin-script ones or Korean.
        assert all(text.count("{}") == row[0].count("{}") for text in row), row
        for text in (row[1], row[4], row[5]):
            assert not re.search(r"[\u4e00-\u9fff]", text.replace("{}", "")), row
    parts = {part for key in keys for part in key.split("{}") if part}
    open_keys = [key for key in keys if key.endswith(("：", " "))]
    missing = {}
    for text, where in chinese_constants().items():
        plain = text.replace('\\"', '"')
        if plain in NEVER_SHOWN or plain in keys or plain in parts:
            continue
        # A text followed by a space and its detail ("无法移走文件 <path>").
        if any(plain.startswith(key) or plain + " " == key for key in open_keys):
            continue
        # A piece with values of its own, joined onto another text (it
        # begins with the joining mark: "，服务列出 {} 个模型" after
        # "连接成功：{}（{}）"), stands whole inside a known text.
        if "{}" in plain and plain.startswith(("，", "：", "（")) and any(plain in key for key in keys):
            continue
        missing[plain] = where
    assert missing == {}, "Chinese texts the interface does not say in its languages: " + "; ".join(
        f"{where}: {text}" for text, where in sorted(missing.items(), key=lambda kv: kv[1]))
