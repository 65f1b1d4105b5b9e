"""The library in the real window: a folder becomes a root, its files are
searched, a question shows its progress and answer, and the answer is kept
as a note that reads back."""
import json
import os
import shutil
import signal
import subprocess
import tempfile

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

import conftest
import page
from page import type_into, wait, wait_for_value

# Set while the tests are collected, before the application starts: files
# handed to the desktop are recorded instead of opened.
OPENER_LOG = os.path.join(tempfile.mkdtemp(prefix="raz-e2e-opener-"), "opened.log")
os.environ["RAZ_OPENER_LOG"] = OPENER_LOG


@pytest.fixture(scope="module")
def app():
    """An application of this module's own, started exactly as the shared
    session starts one: the shared application ends with the quit test of
    test_app.py, which runs before this file."""
    with conftest.launch("raz-e2e-library-app-") as s:
        yield s


@pytest.fixture(scope="module")
def library(app):
    folder = tempfile.mkdtemp(prefix="raz-e2e-library-")
    with open(os.path.join(folder, "水果.md"), "w", encoding="utf-8") as f:
        f.write("# 水果\n\n苹果是一种常见的水果，富含纤维。\n香蕉产于热带。\n")
    os.mkdir(os.path.join(folder, "子目录"))
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def picture(name):
    """A picture of the display for people to look at."""
    if shutil.which("import"):
        subprocess.run(["import", "-window", "root", os.path.join(conftest.ARTIFACTS, name)], timeout=10, check=False)




def test_folder_search_question_and_note(app, library):
    session = app
    d = session.driver
    session.switch("main")
    wait(d, lambda d: d.find_elements(By.ID, "root-path"))
    note_file = os.path.join(library, "水果.md")

    # A folder becomes a root and is listed.
    type_into(d, "root-path", library)
    d.find_element(By.ID, "root-add").click()
    row = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#roots li[data-path="{library}"]'))
    assert os.path.basename(library) in row[0].get_attribute("textContent")

    # Its contents, through the folder view.
    row[0].find_element(By.CSS_SELECTOR, "button.root-open").click()
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#entries li[data-path="{note_file}"]'))
    assert d.find_element(By.ID, "entries-path").get_attribute("textContent") == library

    # Searching finds the file by its text.
    type_into(d, "search", "苹果")
    d.find_element(By.ID, "search-run").click()
    hit = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#search-results li[data-path="{note_file}"]'))
    assert "水果.md" in hit[0].get_attribute("textContent")
    # Reading it shows its text as text.
    hit[0].find_element(By.CSS_SELECTOR, "button.link").click()
    wait(d, lambda d: "富含纤维" in d.find_element(By.ID, "document-body").text)

    # Questions are asked in a conversation of their own (the view is made
    # when first opened).
    d.find_element(By.ID, "new-conversation").click()
    wait(d, lambda d: d.find_elements(By.ID, "query-progress"))
    # A question shows the service's progress, then the answer.
    d.execute_script("""
        window.__progressSeen = [];
        const target = document.getElementById('query-progress');
        new MutationObserver(() => window.__progressSeen.push(target.textContent))
          .observe(target, { childList: true, characterData: true, subtree: true });
    """)
    type_into(d, "question", "苹果")
    d.find_element(By.ID, "ask").click()
    wait(d, lambda d: "苹果是一种常见的水果" in d.find_element(By.ID, "answer").text)
    seen = d.execute_script("return window.__progressSeen")
    assert "正在检索…" in seen, seen
    assert seen[-1] == "已完成", seen
    assert d.find_elements(By.CSS_SELECTOR, "#evidence li")
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#conversations li"))

    # The answer is kept as a note and reads back.
    d.find_element(By.ID, "save-note").click()
    wait(d, lambda d: d.find_element(By.ID, "ask-message").text == "已保存为笔记")
    note = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#notes li button.link"))
    note[0].click()
    wait(d, lambda d: "问题：苹果" in d.find_element(By.ID, "note-detail").text)

    # Opening a file hands only its authorised absolute path over.
    d.find_element(By.CSS_SELECTOR, f'#roots li[data-path="{library}"] button.root-open').click()
    wait(d, lambda d: d.find_element(By.ID, "entries").is_displayed())
    entry = d.find_element(By.CSS_SELECTOR, f'#entries li[data-path="{note_file}"]')
    [b for b in entry.find_elements(By.TAG_NAME, "button") if b.get_attribute("textContent") == "打开"][0].click()
    wait(d, lambda d: os.path.exists(OPENER_LOG) and open(OPENER_LOG, encoding="utf-8").read().strip())
    with open(OPENER_LOG, encoding="utf-8") as f:
        assert json.loads(f.readline()) == ["xdg-open", note_file]
    picture("library.png")


def test_texts_from_the_service_stay_text(app, library):
    session = app
    d = session.driver
    session.switch("main")
    # A draft whose name and body look like markup is shown as typed.
    d.find_element(By.ID, "draft-new").click()
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#draft-body .CodeMirror"))
    type_into(d, "draft-name", "<b>粗体</b>")
    d.find_element(By.CSS_SELECTOR, "#draft-body .CodeMirror").click()
    ActionChains(d).send_keys("<img src=x>").perform()
    d.find_element(By.ID, "draft-save").click()
    item = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#drafts li button.link"))
    assert item[0].get_attribute("textContent") == "<b>粗体</b>"
    assert not d.find_elements(By.CSS_SELECTOR, "#drafts b, #drafts img")
    # Its preview renders the body as text, not as an image.
    wait(d, lambda d: "<img src=x>" in d.find_element(By.ID, "editor-preview").text)
    assert not d.find_elements(By.CSS_SELECTOR, "#editor-preview img")


def service_pid(app):
    with open(os.path.join(app.home, "data", "raz-service.json")) as f:
        return int(json.load(f)["pid"])


def frame_state(d):
    """The waiting notice (in sight: on the screen and not covered) and the
    service label, read at once."""
    return d.execute_script("""
        const notice = document.getElementById('service-waiting');
        let seen = false;
        if (notice && notice.isConnected && notice.getClientRects().length) {
          const r = notice.getBoundingClientRect();
          const x = r.left + r.width / 2, y = r.top + r.height / 2;
          const at = y >= 0 && y < window.innerHeight ? document.elementFromPoint(x, y) : null;
          seen = Boolean(at && notice.contains(at));
        }
        return { notice: seen, label: document.getElementById('service-state').textContent };""")


@pytest.mark.parametrize("where", ["folder", "settings", "scrolled"])
def test_a_request_the_service_holds_back_shows_the_notice_in_any_view(app, library, where):
    """The service stopped (SIGSTOP) while the user works: whatever the view,
    and however far it is scrolled, a request left waiting brings the
    notice of the frame into sight with its offer to connect again, and the
    label stops saying connected; both go back once the service answers."""
    d = app.driver
    app.switch("main")
    d.execute_script("location.hash = ''")
    ok, roots = app.invoke("list_roots")
    if ok and library not in [r["path"] for r in roots]:
        assert app.invoke("add_root", {"path": library})[0]
    if where == "scrolled":
        # A long section of the settings, read down to its end.
        d.execute_script("location.hash = '#/area/service-settings'")
        wait(d, lambda d: d.find_elements(By.ID, "settings-answer-url")
             and d.find_element(By.ID, "settings-answer-url").get_attribute("value"))
        d.execute_script("document.getElementById('main').scrollTop = 1e9")
        wait(d, lambda d: d.execute_script("return document.getElementById('main').scrollTop") > 200)
    wait(d, lambda d: d.execute_script("return document.documentElement.dataset.service") == "online", 20)
    assert wait(d, lambda d: frame_state(d)["label"] == "已连接")
    pid = service_pid(app)
    os.kill(pid, signal.SIGSTOP)
    try:
        if where == "folder":
            # The folder view asks for the folder's entries.
            page.click_first(d, f'#roots li[data-path="{library}"] button.root-open')
        elif where == "settings":
            # A settings section asks for the settings.
            d.execute_script("location.hash = '#/area/service-settings'")
        else:
            # The side panel's tree asks for a folder while the section
            # stays as it was, read down to its end.
            page.click_first(d, f"#side li.root[data-path='{library}'] .tree-toggle")
        state = wait(d, lambda d: (lambda s: s if s["notice"] else None)(frame_state(d)), 25)
        assert state["label"] != "已连接", state
        assert d.find_element(By.ID, "service-waiting").text.startswith("RAZ 服务没有响应")
        assert d.find_element(By.ID, "service-reconnect").is_displayed()
    finally:
        os.kill(pid, signal.SIGCONT)
    assert wait_for_value(d, frame_state, {"notice": False, "label": "已连接"}, 20) == {"notice": False, "label": "已连接"}
    d.execute_script("location.hash = ''")


def test_a_new_search_never_lists_the_hits_of_the_one_before(library):
    """While a slow search runs, the hits of the query before it are not
    listed under its progress; its own come with its answer."""
    folder = tempfile.mkdtemp(prefix="raz-e2e-library-slow-")
    for name, text in {"orchard.md": "# Orchard\n\nApples grow here.\n",
                       "garden.md": "# Garden\n\nRoses grow here.\n"}.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text)
    try:
        with page.environment(RAZ_STANDIN_DELAY_OPERATION="search_quick", RAZ_STANDIN_DELAY_MS="2500"), \
                conftest.launch("raz-e2e-library-slow-", log_name="webdriver-library-slow.log") as s:
            d = s.driver
            s.switch("main")
            wait(d, lambda d: d.find_elements(By.ID, "root-add"), 20)
            wait(d, lambda d: d.execute_script("return document.documentElement.dataset.service") == "online", 20)
            ok, answer = s.invoke("add_root", {"path": folder})
            assert ok, answer

            def listed(d):
                return d.execute_script("""
                    const progress = document.getElementById('search-progress');
                    return { running: Boolean(progress && !progress.hidden),
                             paths: [...document.querySelectorAll('#search-results li')].map((li) => li.dataset.path) };""")

            type_into(d, "search", "apples")
            d.find_element(By.ID, "search-run").click()
            orchard = os.path.join(folder, "orchard.md")
            assert wait_for_value(d, listed, {"running": False, "paths": [orchard]}, 20) == \
                {"running": False, "paths": [orchard]}
            d.execute_script("""
                window.__listedSeen = [];
                const list = document.getElementById('search-results');
                const progress = document.getElementById('search-progress');
                const look = () => window.__listedSeen.push({ running: !progress.hidden,
                  paths: [...list.querySelectorAll('li')].map((li) => li.dataset.path) });
                new MutationObserver(look).observe(document.getElementById('view-search'),
                  { childList: true, subtree: true, attributes: true, characterData: true });""")
            type_into(d, "search", "roses")
            d.find_element(By.ID, "search-run").click()
            # The new query under way: the old hits are gone from under it.
            state = wait(d, lambda d: (lambda x: x if x["running"] else None)(listed(d)), 10)
            assert orchard not in state["paths"], state
            garden = os.path.join(folder, "garden.md")
            assert wait_for_value(d, listed, {"running": False, "paths": [garden]}, 20) == \
                {"running": False, "paths": [garden]}
            seen = d.execute_script("return window.__listedSeen")
            assert not [x for x in seen if x["running"] and orchard in x["paths"]], seen
            assert d.find_element(By.ID, "search-message").text == "找到 1 个结果"
    finally:
        shutil.rmtree(folder, ignore_errors=True)
