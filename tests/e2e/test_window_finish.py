"""What the window says and offers in the awkward corners, in the real
window: the system's own texts in the interface's language (the original
kept as their detail) and the stand-in's answers written in it; file inputs
that are buttons of the interface's own; the outline, reading levels and
evidence reachable on a narrow window; messages that stay their while; a
file that is gone said to be gone; the settings' sticky bar that hides what
scrolls under it; the reader's title that keeps the file's name; proxy
addresses without a scheme or a port refused beside the field; tool servers
added and not saved yet kept when the user leaves; a long search that shows
its progress, can be stopped and leaves the window working."""
import json
import os
import shutil
import tempfile

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.remote.file_detector import UselessFileDetector
from selenium.webdriver.support.ui import Select

import conftest
import page
from page import click_first, set_width, side_open, type_into, wait, wait_for_value


def main_language(d):
    return d.execute_script("return document.documentElement.lang")


def choose_language(app, code):
    d = app.driver
    app.switch("main")
    Select(d.find_element(By.ID, "language-select")).select_by_value(code)
    assert wait_for_value(d, main_language, code) == code
    assert wait_for_value(d, lambda d: app.invoke("get_settings")[1]["language"], code) == code


def shown_view(d):
    return d.execute_script("return document.getElementById('main-view').dataset.view")


def text_of(d, element_id):
    return d.execute_script("const n = document.getElementById(arguments[0]); return n ? n.textContent : null",
                            element_id)


def shown(d, element_id):
    found = d.find_elements(By.ID, element_id)
    return bool(found) and found[0].is_displayed()


@pytest.fixture(scope="module")
def library():
    root = tempfile.mkdtemp(prefix="raz-e2e-finish-")
    deep = os.path.join(root, "a-folder-with-a-rather-long-name", "and-another-long-folder-name-below-it")
    os.makedirs(deep)
    with open(os.path.join(root, "orchard.md"), "w", encoding="utf-8") as f:
        f.write("# Orchard\n\nApples grow in the orchard.\n\n## Pears\n\nPears grow too.\n\n## Plums\n\nPlums.\n")
    with open(os.path.join(deep, "quince harvest notes.md"), "w", encoding="utf-8") as f:
        f.write("# Quince\n\nThe quince harvest.\n")
    with open(os.path.join(root, "gone.md"), "w", encoding="utf-8") as f:
        f.write("# Gone\n\nA vanishing page.\n")
    with open(os.path.join(root, "archive.zip"), "wb") as f:
        f.write(b"PK\x03\x04not really")
    yield root
    shutil.rmtree(root, ignore_errors=True)


@pytest.fixture(scope="module")
def app(library):
    with conftest.launch("raz-e2e-finish-app-", log_name="webdriver-finish.log") as s:
        # A file input is given a path of this machine as it stands.
        s.driver.file_detector = UselessFileDetector()
        s.switch("main")
        wait(s.driver, lambda d: d.find_elements(By.ID, "root-add"), 20)
        ok, answer = s.invoke("add_root", {"path": library})
        assert ok, answer
        yield s
        choose_language(s, "zh-CN")


def open_by_search(d, word, name):
    type_into(d, "search", word)
    d.find_element(By.ID, "search-run").click()
    click_first(d, f"#search-results li.result[data-path$='{name}'] .result-name", 30)
    assert wait_for_value(d, shown_view, "reader") == "reader"


# ---- the system's own texts and the stand-in's answers ----

# A folder that does not exist, added from the side panel: the stand-in's
# "文件夹不存在：" said in each language, the original kept as the detail.
MISSING_FOLDER = {
    "en": "The folder does not exist: ",
    "ja": "フォルダが存在しません：",
    "ko": "폴더가 없습니다: ",
    "es": "La carpeta no existe: ",
    "zh-TW": "資料夾不存在：",
    "zh-CN": "文件夹不存在：",
}


@pytest.mark.parametrize("code", list(MISSING_FOLDER))
def test_a_system_text_is_said_in_the_interface_language_with_the_original_beside_it(app, code):
    d = app.driver
    choose_language(app, code)
    side_open(d)
    missing = "/nonexistent-raz-folder"
    type_into(d, "root-path", missing)
    d.find_element(By.ID, "root-add").click()
    said = wait_for_value(d, lambda d: (text_of(d, "roots-message") or "").startswith(MISSING_FOLDER[code]), True, 15)
    message = text_of(d, "roots-message")
    assert said, message
    assert (missing in message), message
    if code != "zh-CN":
        # The text as it came is kept: it is what a report of the fault quotes.
        assert "文件夹不存在：" + missing in message, message


ANSWER_OPENING = {
    "en": "From 2 passages of the library:",
    "es": "Según 2 pasajes de la biblioteca:",
    "ja": "ライブラリの 2 か所の内容から：",
    "zh-CN": "根据知识库中的 2 处内容：",
}


@pytest.mark.parametrize("code", list(ANSWER_OPENING))
def test_the_stand_in_answers_in_the_interface_language(app, code):
    d = app.driver
    choose_language(app, code)
    query = {"id": f"finish-{code}", "kind": "ask", "question": "quince", "scope": [], "references": [],
             "model": "", "conversation_id": None, "replace_from": None, "page": None, "images": []}
    ok, answer = app.invoke("run_query", {"query": query})
    assert ok, answer
    text = answer["conversation"]["messages"][-1]["answer"]
    assert text.startswith(ANSWER_OPENING[code]), text


# ---- file inputs ----

def test_file_inputs_are_buttons_of_the_interface_own(app):
    d = app.driver
    choose_language(app, "en")
    d.execute_script("location.hash = '#/area/tools-import'")
    wait(d, lambda d: d.find_elements(By.ID, "import-convert"))
    inputs = d.execute_script("""
      return [...document.querySelectorAll('input[type=file]')].map((input) => {
        const r = input.getBoundingClientRect();
        const button = input.closest('label.file-button');
        return { id: input.id, width: r.width, height: r.height,
                 button: button ? button.textContent.trim() : null,
                 buttonShown: button ? button.getBoundingClientRect().width > 20 : false };
      });""")
    assert {i["id"] for i in inputs} >= {"import-files", "import-folder"}, inputs
    for i in inputs:
        # The engine's own control ("Choose Files / no files selected") is
        # never what the user sees: a label of ours stands for it.
        assert i["button"] and i["buttonShown"] and i["width"] <= 1 and i["height"] <= 1, i
    words = {i["id"]: i["button"] for i in inputs}
    assert words["import-files"] == "Choose files…"
    assert words["import-folder"] == "Choose a folder…"
    assert wait_for_value(d, lambda d: text_of(d, "import-chosen"), "No files chosen yet") == "No files chosen yet"
    # A chosen file is said in the interface's words.
    chosen = os.path.join(app.home, "export.md")
    with open(chosen, "w", encoding="utf-8") as f:
        f.write("# Export\n")
    d.find_element(By.ID, "import-files").send_keys(chosen)
    assert wait_for_value(d, lambda d: text_of(d, "import-chosen"), "1 file chosen") == "1 file chosen"


# ---- the aside on a narrow window ----

def test_outline_and_reading_levels_open_over_the_reader_on_a_narrow_window(app, library):
    d = app.driver
    choose_language(app, "en")
    set_width(app, 760, skip_when_impossible=True)
    try:
        open_by_search(d, "orchard", "orchard.md")
        wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#outline li.outline-item"), 20)
        assert not d.find_element(By.ID, "aside").is_displayed()
        assert shown(d, "aside-toggle")
        click_first(d, "#aside-toggle")
        assert wait_for_value(d, lambda d: d.find_element(By.ID, "aside").is_displayed(), True) is True
        # The outline lies over the reader, inside the window, and answers
        # a click (nothing covers it).
        free = d.execute_script("""
          const b = document.querySelector('#outline li.outline-item[data-line] button');
          const r = b.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return { inside: r.left >= 0 && r.right <= window.innerWidth + 1 && r.width > 0, top: hit === b || b.contains(hit) };""")
        assert free == {"inside": True, "top": True}, free
        assert shown(d, "aside-fold") or d.find_elements(By.ID, "fold-run")
        # Escape, or the toggle again, puts it away.
        ActionChains(d).send_keys(Keys.ESCAPE).perform()
        assert wait_for_value(d, lambda d: d.find_element(By.ID, "aside").is_displayed(), False) is False
    finally:
        set_width(app, 1280)


# ---- messages that vanish or surprise ----

def test_folder_added_stays_while_the_tree_is_drawn_again(app, library):
    d = app.driver
    choose_language(app, "en")
    side_open(d)
    extra = tempfile.mkdtemp(prefix="raz-e2e-finish-added-")
    try:
        type_into(d, "root-path", extra)
        d.find_element(By.ID, "root-add").click()
        expected = f"Folder added: {os.path.basename(extra)}"
        assert wait_for_value(d, lambda d: text_of(d, "roots-message"), expected, 15) == expected
        wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f"#side li.root[data-path='{extra}']"), 15)
        # The side panel reads the roots again after an addition: what was
        # said must outlive that, for the user to read it.
        ok, _ = app.invoke("list_roots")
        assert ok
        held = conftest.wait_until(lambda: text_of(d, "roots-message") != expected, timeout=2)
        assert not held, text_of(d, "roots-message")
    finally:
        app.invoke("remove_root", {"path": extra})
        shutil.rmtree(extra, ignore_errors=True)


def test_a_file_that_is_gone_is_said_gone_and_not_offered_to_open(app, library):
    d = app.driver
    choose_language(app, "en")
    gone = os.path.join(library, "gone.md")
    type_into(d, "search", "vanishing")
    d.find_element(By.ID, "search-run").click()
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#search-results li.result[data-path$='gone.md'] .result-name"), 30)
    os.remove(gone)
    click_first(d, "#search-results li.result[data-path$='gone.md'] .result-name")
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#reader-unpreviewable"), 20)
    state = d.execute_script("""
      const box = document.getElementById('reader-unpreviewable');
      return { gone: box.dataset.gone, text: box.querySelector('.unpreviewable-text').textContent,
               offered: !!document.getElementById('reader-open-system') };""")
    assert state == {"gone": "yes", "text": "This file is no longer on disk: it may have been moved, renamed or deleted.",
                     "offered": False}, state


def test_cannot_preview_is_written_in_the_interface_font(app, library):
    d = app.driver
    choose_language(app, "en")
    side_open(d)
    click_first(d, f"#side li.root[data-path='{library}'] .root-open")
    click_first(d, "#entries li.entry[data-path$='archive.zip'] button", 20)
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#reader-unpreviewable .unpreviewable-text"), 20)
    fonts = d.execute_script("""
      return [getComputedStyle(document.querySelector('#reader-unpreviewable .unpreviewable-text')).fontFamily,
              getComputedStyle(document.body).fontFamily];""")
    assert "mono" not in fonts[0].lower() and fonts[0] == fonts[1], fonts
    assert shown(d, "reader-open-system")


def test_nothing_scrolled_under_the_settings_bar_shows_above_it(app):
    d = app.driver
    choose_language(app, "en")
    d.execute_script("location.hash = '#/area/service-settings'")
    wait(d, lambda d: d.find_elements(By.ID, "settings-answer-url"))
    band = d.execute_script("""
      const main = document.getElementById('main');
      main.scrollTop = 600;
      return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => {
        const bar = document.querySelector('.service-settings .save-bar').getBoundingClientRect();
        const top = main.getBoundingClientRect().top + parseFloat(getComputedStyle(main).borderTopWidth);
        const x = bar.left + 40;
        const seen = [];
        for (let y = Math.ceil(top) + 1; y < bar.top - 1; y += 2) {
          const hit = document.elementFromPoint(x, y);
          if (hit && hit.closest('.settings-section')) seen.push(hit.tagName + ' ' + hit.textContent.slice(0, 30));
        }
        done({ scrolled: main.scrollTop, seen });
      })));""")
    assert band["scrolled"] > 0, band
    assert band["seen"] == [], band


def test_the_reader_title_keeps_the_file_name_visible(app, library):
    d = app.driver
    choose_language(app, "en")
    set_width(app, 760, skip_when_impossible=True)
    try:
        open_by_search(d, "quince", "quince harvest notes.md")
        wait(d, lambda d: text_of(d, "document-path").endswith("quince harvest notes.md"))
        seen = d.execute_script("""
          const title = document.getElementById('document-path');
          const walker = document.createTreeWalker(title, NodeFilter.SHOW_TEXT);
          let last = null;
          while (walker.nextNode()) last = walker.currentNode;
          const name = 'quince harvest notes.md';
          const range = document.createRange();
          range.setStart(last, last.textContent.length - name.length);
          range.setEnd(last, last.textContent.length);
          const r = range.getBoundingClientRect();
          const box = title.getBoundingClientRect();
          return { visible: r.left >= box.left - 1 && r.right <= box.right + 1 && r.width > 0,
                   tooltip: title.title };""")
        path = os.path.join(library, "a-folder-with-a-rather-long-name", "and-another-long-folder-name-below-it",
                            "quince harvest notes.md")
        assert seen == {"visible": True, "tooltip": path}, seen
    finally:
        set_width(app, 1280)


# ---- field checks ----

PROXY_BAD_EN = "The proxy address must be an http://, https:// or socks5:// address"
PROXY_CREDENTIALS_EN = "The proxy address cannot hold a user name or password"


@pytest.mark.parametrize("view, mode, field", [
    ("service-settings", "settings-proxy-mode", "settings-proxy-url"),
    ("network-proxy", "proxy-mode", "proxy-url"),
])
def test_proxy_addresses_are_refused_in_both_views_only_as_the_service_refuses_them(app, view, mode, field):
    # The service reads a text without "://" as an http:// address and
    # leaves a missing port to the scheme: both fields take what it takes,
    # and refuse, with its words, what it refuses.
    d = app.driver
    choose_language(app, "en")
    d.execute_script("location.hash = arguments[0]", "#/area/" + view)
    wait(d, lambda d: d.find_elements(By.ID, mode))
    Select(d.find_element(By.ID, mode)).select_by_value("custom")
    note = lambda d: text_of(d, field + "-error") if shown(d, field + "-error") else None
    for address, refusal in (("ftp://127.0.0.1:21", PROXY_BAD_EN),
                             ("http://ann:secret@proxy.example:8080", PROXY_CREDENTIALS_EN),
                             ("socks5://host", None), ("127.0.0.1:7890", None), ("http://proxy.example", None)):
        type_into(d, field, address)
        if refusal is None:
            assert wait_for_value(d, lambda d: shown(d, field + "-error"), False) is False, address
        else:
            seen = wait_for_value(d, lambda d: (note(d) or "").startswith(refusal), True)
            assert seen is True, (address, note(d))


def test_a_tool_server_added_and_not_saved_is_kept_when_the_user_leaves(app):
    d = app.driver
    choose_language(app, "en")
    d.execute_script("location.hash = '#/area/service-settings'")
    wait(d, lambda d: d.find_elements(By.ID, "settings-server-target"))
    wait(d, lambda d: text_of(d, "settings-status") == "")
    type_into(d, "settings-server-name", "kept server")
    type_into(d, "settings-server-target", "http://127.0.0.1:9/mcp")
    click_first(d, "#settings-server-add")
    wait(d, lambda d: "kept server" in (text_of(d, "settings-servers") or ""))
    assert shown(d, "settings-servers-unsaved")
    # Away and back before saving: the addition is still there, marked.
    d.execute_script("location.hash = '#/area/updates'")
    wait(d, lambda d: d.execute_script("return document.getElementById('area-body').dataset.mounted") == "updates", 20)
    d.execute_script("location.hash = '#/area/service-settings'")
    wait(d, lambda d: d.find_elements(By.ID, "settings-server-target"))
    wait(d, lambda d: text_of(d, "settings-status") == "")
    assert wait_for_value(d, lambda d: "kept server" in (text_of(d, "settings-servers") or ""), True) is True
    assert shown(d, "settings-servers-unsaved")
    click_first(d, "#settings-save")
    assert wait_for_value(d, lambda d: text_of(d, "settings-status"), "Settings saved", 15) == "Settings saved"
    ok, settings = app.invoke("get_settings")
    assert ok and [s["name"] for s in settings["mcp_servers"]] == ["kept server"], settings
    assert not shown(d, "settings-servers-unsaved")


# ---- a long search ----

def test_a_long_search_shows_progress_can_be_stopped_and_leaves_the_window_working(library):
    log = os.path.join(tempfile.mkdtemp(prefix="raz-e2e-finish-log-"), "operations.jsonl")
    with page.environment(RAZ_STANDIN_DELAY_MS="120000", RAZ_STANDIN_DELAY_OPERATION="search_quick",
                          RAZ_STANDIN_LOG=log):
        with conftest.launch("raz-e2e-finish-slow-", log_name="webdriver-finish-slow.log") as app:
            d = app.driver
            wait(d, lambda d: d.find_elements(By.ID, "root-add"), 20)
            ok, answer = app.invoke("add_root", {"path": library})
            assert ok, answer
            choose_language(app, "en")
            type_into(d, "search", "orchard")
            d.find_element(By.ID, "search-run").click()
            wait(d, lambda d: shown(d, "search-progress") and shown(d, "search-stop"), 10)
            # The time taken so far is shown, and grows.
            assert wait_for_value(d, lambda d: (text_of(d, "search-progress-text") or "").startswith("Searching… 1 s"),
                                  True, 10) is True
            # Meanwhile the rest of the window works: the side panel's tree
            # opens the library's folder.
            side_open(d)
            click_first(d, f"#side li.root[data-path='{library}'] .tree-toggle")
            wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#side li.tree-file[data-path$='orchard.md']"), 15)
            assert shown(d, "search-progress")
            click_first(d, "#search-stop")
            assert wait_for_value(d, lambda d: shown(d, "search-progress"), False) is False
            assert text_of(d, "search-message") == "The search was stopped."
            # The service is asked to stop the search's work.

            def asked_to_stop():
                with open(log, encoding="utf-8") as f:
                    ops = [json.loads(line) for line in f if line.strip()]
                searches = [o["args"]["id"] for o in ops if o["operation"] == "search_quick"]
                return any(o["operation"] == "cancel_query" and o["args"]["id"] in searches for o in ops)
            assert conftest.wait_until(asked_to_stop, timeout=10)
            choose_language(app, "zh-CN")
    shutil.rmtree(os.path.dirname(log), ignore_errors=True)


@pytest.mark.parametrize("code", ["es", "zh-CN"])
def test_the_backup_fields_line_up_and_take_the_rest_of_their_row(app, code):
    """Each field of the backup's forms starts where the one above starts and
    takes the room its label and buttons leave, so that its hint is read
    whole, in a language of long labels as in one of short ones."""
    d = app.driver
    choose_language(app, code)
    d.execute_script("location.hash = '#/area/backup'")
    wait(d, lambda d: shown(d, "backup-password") and shown(d, "backup-file"))
    boxes = d.execute_script("""
      const box = (id) => { const r = document.getElementById(id).getBoundingClientRect();
                            return { left: r.left, width: r.width }; };
      const form = (id) => document.getElementById(id).closest('form').getBoundingClientRect().width;
      return { password: box('backup-password'), again: box('backup-password-again'),
               file: box('backup-file'), fileForm: form('backup-file'), passwordForm: form('backup-password') };""")
    assert boxes["password"]["left"] == boxes["again"]["left"], boxes
    assert boxes["password"]["width"] == boxes["again"]["width"], boxes
    assert boxes["password"]["width"] >= 0.5 * boxes["passwordForm"], boxes
    assert boxes["file"]["width"] >= 0.4 * boxes["fileForm"], boxes
