"""Daily journeys through the main window, as a new user takes them: every
file of the tree opens (media in the player, pictures as pictures, other
files offered to the system), saved quick-search preferences show and
survive a save, a search pages through all of its hits and opens each at
its line, a saved note reads back whole, and a hit chosen in the
quick-search window opens in the reader."""
import json
import os
import shutil
import struct
import subprocess
import tempfile
import wave

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import conftest
import page
from page import side_open, click_first, type_into, wait

# Files handed to the desktop by this module's application are recorded
# here instead of opened.
OPENER_LOG = os.path.join(tempfile.mkdtemp(prefix="raz-e2e-journeys-opener-"), "opened.log")

WIDTHS = [1280, 760]


@pytest.fixture(scope="module")
def app():
    # Set for this application's start only: other modules keep logs of
    # their own.
    previous = os.environ.get("RAZ_OPENER_LOG")
    os.environ["RAZ_OPENER_LOG"] = OPENER_LOG
    try:
        with conftest.launch("raz-e2e-journeys-app-") as s:
            if previous is None:
                del os.environ["RAZ_OPENER_LOG"]
            else:
                os.environ["RAZ_OPENER_LOG"] = previous
            yield s
    finally:
        if previous is None:
            os.environ.pop("RAZ_OPENER_LOG", None)
        else:
            os.environ["RAZ_OPENER_LOG"] = previous


@pytest.fixture(scope="module")
def tree(app):
    """A root as a user has one: notes, a picture, a sound, a film and a
    file of bytes that are no text; 45 notes that hold the same word."""
    folder = tempfile.mkdtemp(prefix="raz-e2e-journeys-")
    with wave.open(os.path.join(folder, "tone.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"".join(struct.pack("<h", (i % 40 - 20) * 800) for i in range(8000)))
    subprocess.run(
        ["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=10", "!",
         "video/x-raw,width=160,height=120,framerate=10/1", "!", "jpegenc", "!", "qtmux", "!",
         "filesink", "location=" + os.path.join(folder, "clip.mov")],
        check=True, timeout=30)
    subprocess.run(["convert", "-size", "40x30", "xc:#3366cc", os.path.join(folder, "pic.png")],
                   check=True, timeout=30)
    with open(os.path.join(folder, "blob.xyz"), "wb") as f:
        f.write(bytes(range(256)) * 4)
    notes = os.path.join(folder, "notes")
    os.mkdir(notes)
    for i in range(45):
        with open(os.path.join(notes, f"n{i:02d}.md"), "w", encoding="utf-8") as f:
            f.write(f"# 第 {i} 篇\n\n开头一行。\n\n草原上有一匹斑马在跑，编号 {i}。\n")
    ok, answer = app.invoke("add_root", {"path": folder})
    assert ok, answer
    app.driver.execute_script("location.reload()")
    wait(app.driver, lambda d: d.find_elements(By.CSS_SELECTOR, f'#roots li[data-path="{folder}"]'))
    yield folder
    shutil.rmtree(folder, ignore_errors=True)




def picture(d, name):
    d.save_screenshot(os.path.join(conftest.ARTIFACTS, name))




def errors(d):
    return [e.text for e in d.find_elements(By.CSS_SELECTOR, "#errors li")]


def clear_errors(d):
    d.execute_script("document.getElementById('errors').replaceChildren()")


def open_from_tree(d, root, path):
    """Clicks the file at `path` in the side panel's tree of `root`."""
    side_open(d)
    item = d.find_element(By.CSS_SELECTOR, f'#roots li.root[data-path="{root}"]')
    toggle = item.find_element(By.CSS_SELECTOR, ".tree-toggle")
    if toggle.get_attribute("aria-expanded") != "true":
        toggle.click()
    name = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#roots li.tree-file[data-path="{path}"] .tree-name'))
    name[0].click()
    try:
        wait(d, lambda d: d.find_element(By.ID, "document-path").get_attribute("textContent") == path)
    except Exception:
        picture(d, "journey-debug.png")
        raise


def media_state(d):
    return d.execute_script(
        "const m = document.getElementById('document-media');"
        "return m ? {tag: m.tagName, ready: m.readyState, error: m.error && m.error.code,"
        " width: m.videoWidth || 0} : null")


@pytest.mark.parametrize("width", WIDTHS)
def test_every_file_of_the_tree_opens(app, tree, width):
    d = app.driver
    app.switch("main")
    set_width(app, width)
    clear_errors(d)

    # A film plays in the window, with its picture.
    open_from_tree(d, tree, os.path.join(tree, "clip.mov"))
    state = wait(d, lambda d: (media_state(d) or {}).get("ready", 0) >= 1 and media_state(d), 15)
    assert state["tag"] == "VIDEO" and state["error"] is None and state["width"] == 160, state
    picture(d, f"journey-media-{width}.png")

    # A sound too.
    open_from_tree(d, tree, os.path.join(tree, "tone.wav"))
    state = wait(d, lambda d: (media_state(d) or {}).get("tag") == "AUDIO" and media_state(d)["ready"] >= 1
                 and media_state(d), 15)
    assert state["error"] is None, state

    # A picture as a picture.
    open_from_tree(d, tree, os.path.join(tree, "pic.png"))
    wait(d, lambda d: d.execute_script(
        "const i = document.querySelector('#document-body img.document-image'); return i && i.naturalWidth === 40"))

    # Bytes that are no text: said so in the interface's language, with the
    # system's own program beside it; the link to the service lives on.
    blob = os.path.join(tree, "blob.xyz")
    open_from_tree(d, tree, blob)
    shown = wait(d, lambda d: d.find_elements(By.ID, "reader-unpreviewable"))[0]
    assert "此文件无法在这里预览。" in shown.text
    button = shown.find_element(By.ID, "reader-open-system")
    assert button.text == "用系统程序打开"
    picture(d, f"journey-binary-{width}.png")
    if os.path.exists(OPENER_LOG):
        os.remove(OPENER_LOG)
    button.click()
    wait(d, lambda d: os.path.exists(OPENER_LOG) and open(OPENER_LOG, encoding="utf-8").read().strip())
    with open(OPENER_LOG, encoding="utf-8") as f:
        assert json.loads(f.readline()) == ["xdg-open", blob]
    assert errors(d) == []
    ok, roots = app.invoke("list_roots")
    assert ok and tree in [r["path"] for r in roots], roots

    # The same words in English.
    d.execute_script("document.getElementById('language-select').value = 'en';"
                     "document.getElementById('language-select').dispatchEvent(new Event('change'))")
    try:
        wait(d, lambda d: "This file cannot be previewed here." in d.find_element(By.ID, "reader-unpreviewable").text)
        assert d.find_element(By.ID, "reader-open-system").text == "Open with the system"
    finally:
        d.execute_script("document.getElementById('language-select').value = 'zh-CN';"
                         "document.getElementById('language-select').dispatchEvent(new Event('change'))")
        wait(d, lambda d: d.find_element(By.ID, "reader-open-system").text == "用系统程序打开")


def open_app_view(d):
    side_open(d)
    d.find_element(By.ID, "nav-app").click()
    wait(d, lambda d: d.find_element(By.ID, "view-app").is_displayed())


def test_saved_quick_search_preferences_show_and_survive_a_save(app):
    d = app.driver
    app.switch("main")
    set_width(app, 1280)
    ok, answer = app.invoke("save_quick_search", {"preferences": {"enabled": True, "shortcut": "Alt+K"}})
    assert ok, answer
    open_app_view(d)
    # What is saved is shown.
    wait(d, lambda d: d.find_element(By.ID, "app-quick-shortcut").get_attribute("value") == "Alt+K")
    assert d.find_element(By.ID, "app-quick-enabled").is_selected()
    # Saving what is shown keeps it.
    d.find_element(By.ID, "app-quick-save").click()
    wait(d, lambda d: d.find_element(By.ID, "app-quick-message").text == "已保存")
    ok, saved = app.invoke("get_quick_search")
    assert ok and saved["preferences"] == {"enabled": True, "shortcut": "Alt+K"}, saved
    # A shortcut that is not in the accepted form says which form is.
    type_into(d, "app-quick-shortcut", "Ctrl+Nope")
    d.find_element(By.ID, "app-quick-save").click()
    message = wait(d, lambda d: "快捷键格式不正确。" in d.find_element(By.ID, "app-quick-message").text
                   and d.find_element(By.ID, "app-quick-message"))
    assert "CommandOrControl+Shift+Space" in d.find_element(By.ID, "app-quick-hint").text
    assert "系统信息：" in message.text
    ok, saved = app.invoke("get_quick_search")
    assert ok and saved["preferences"] == {"enabled": True, "shortcut": "Alt+K"}, saved
    picture(d, "journey-preferences-1280.png")
    set_width(app, 760)
    open_app_view(d)
    picture(d, "journey-preferences-760.png")
    set_width(app, 1280)


@pytest.mark.parametrize("width", WIDTHS)
def test_a_search_reaches_every_hit_and_opens_it_at_its_line(app, tree, width):
    d = app.driver
    app.switch("main")
    set_width(app, width)
    type_into(d, "search", "斑马")
    d.find_element(By.ID, "search-run").click()
    wait(d, lambda d: d.find_element(By.ID, "search-message").text == "找到 45 个结果，显示第 1–20 个")
    seen = set()
    for page, count in ((1, 20), (2, 20), (3, 5)):
        wait(d, lambda d: d.find_element(By.ID, "search-page").text == f"第 {page} / 3 页")
        rows = wait(d, lambda d: len(d.find_elements(By.CSS_SELECTOR, "#search-results li.result")) == count
                    and d.find_elements(By.CSS_SELECTOR, "#search-results li.result"))
        for row in rows:
            seen.add(row.get_attribute("data-path"))
            assert row.get_attribute("data-line") == "5"
            assert row.find_element(By.CSS_SELECTOR, ".snippet-text mark.hit-mark").text == "斑马"
        if page == 1:
            picture(d, f"journey-search-{width}.png")
        if page < 3:
            d.find_element(By.ID, "search-next").click()
    assert len(seen) == 45
    assert not d.find_element(By.ID, "search-next").is_enabled()
    # A hit opens at its line with the match marked.
    target = sorted(seen)[-1]
    d.find_element(By.CSS_SELECTOR, f'#search-results li[data-path="{target}"] .result-snippet').click()
    wait(d, lambda d: d.find_element(By.ID, "document-path").get_attribute("textContent") == target)
    line = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#document-body .target-line"))[0]
    assert line.get_attribute("data-line") == "5"
    assert line.find_element(By.CSS_SELECTOR, "mark.hit-mark").text == "斑马"
    picture(d, f"journey-search-open-{width}.png")


def test_a_saved_note_reads_back_whole(app, tree):
    d = app.driver
    app.switch("main")
    set_width(app, 1280)
    side_open(d)
    d.find_element(By.ID, "new-conversation").click()
    type_into(d, "question", "斑马")
    d.find_element(By.ID, "ask").click()
    wait(d, lambda d: "斑马" in d.find_element(By.ID, "answer").text)
    # A link of the answer opens its document at its line.
    link = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#answer a[data-href]"))[0]
    link.click()
    wait(d, lambda d: d.find_element(By.ID, "view-reader").is_displayed())
    line = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#document-body .target-line"))[0]
    assert line.get_attribute("data-line") == "5"

    # The answer kept as a note reads back with its sources.
    side_open(d)
    d.find_element(By.CSS_SELECTOR, "#conversations li.conversation button.link").click()
    wait(d, lambda d: d.find_elements(By.ID, "save-note"))[0].click()
    wait(d, lambda d: d.find_element(By.ID, "ask-message").text == "已保存为笔记")
    side_open(d)
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#notes li button.link"))[0].click()
    answer = wait(d, lambda d: "根据知识库中的" in d.find_element(By.ID, "note-answer").text
                  and d.find_element(By.ID, "note-answer"))
    assert "草原上有一匹斑马在跑" in answer.text
    sources = d.find_elements(By.CSS_SELECTOR, "#note-sources li.note-source")
    assert len(sources) == 5
    assert all(s.get_attribute("data-line") == "5" for s in sources)
    picture(d, "journey-note-1280.png")
    path = sources[0].get_attribute("data-path")
    sources[0].find_element(By.CSS_SELECTOR, "button.evidence-open").click()
    wait(d, lambda d: d.find_element(By.ID, "document-path").get_attribute("textContent") == path)
    assert wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#document-body .target-line"))[0] \
        .get_attribute("data-line") == "5"
    # And the links inside the note's answer work as well.
    side_open(d)
    d.find_elements(By.CSS_SELECTOR, "#notes li button.link")[0].click()
    click_first(d, "#note-answer a[data-href]")
    wait(d, lambda d: d.find_element(By.ID, "view-reader").is_displayed()
         and d.find_elements(By.CSS_SELECTOR, "#document-body .target-line"))
    set_width(app, 760)
    side_open(d)
    d.find_elements(By.CSS_SELECTOR, "#notes li button.link")[0].click()
    wait(d, lambda d: "根据知识库中的" in d.find_element(By.ID, "note-answer").text)
    picture(d, "journey-note-760.png")
    set_width(app, 1280)


def visible(session, label):
    session.switch(label)
    return session.invoke("plugin:window|is_visible") == [True, True]


def test_a_quick_search_hit_opens_in_the_reader(app, tree):
    target = os.path.join(tree, "notes", "n07.md")
    # The quick-search page's own steps: what is typed is searched, the
    # arrow keys choose a hit and the form's submission opens it. (Its
    # window need not be on screen for its page to work.)
    app.switch("quick-search")
    d = app.driver
    d.execute_script("""
        const box = document.getElementById('quick-search-input');
        box.value = arguments[0];
        box.dispatchEvent(new Event('input'));""", "斑马")
    try:
        wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'.quick-search-hit[data-path="{target}"]'))
    except Exception:
        raise AssertionError(d.execute_script(
            "return [document.getElementById('quick-search-message').textContent,"
            " [...document.querySelectorAll('.quick-search-hit')].map((h) => h.dataset.path)]"))
    d.execute_script("""
        for (let i = 0; i < 7; i += 1)
          document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown' }));""")
    wait(d, lambda d: d.find_element(By.CSS_SELECTOR, '.quick-search-hit[aria-selected="true"]')
         .get_attribute("data-path") == target)
    d.execute_script("document.querySelector('.quick-search-box').requestSubmit()")
    app.switch("main")
    d = app.driver
    wait(d, lambda d: d.find_element(By.ID, "document-path").get_attribute("textContent") == target)
    line = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#document-body .target-line"))[0]
    assert line.get_attribute("data-line") == "5"
    assert line.find_element(By.CSS_SELECTOR, "mark.hit-mark").text == "斑马"
    # No card of its own stays above the views.
    assert not [p for p in d.find_elements(By.ID, "quick-search-request") if p.is_displayed()]
    picture(d, "journey-quick-open-1280.png")


def report(d, text):
    """Hands `text` to the main window's banners as a failed command does."""
    d.execute_async_script(
        "const [text, done] = arguments;"
        "import('/assets/commands.js').then((m) => { m.report(text); done(); });", text)


def test_errors_speak_the_interface_language_once_and_end_with_their_state(app):
    d = app.driver
    app.switch("main")
    clear_errors(d)
    # A system's own text is said in the interface's words, with the text
    # as the detail; the same text again is still one banner.
    for _ in range(2):
        report(d, "No such file or directory")
    banners = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#errors li"))
    assert len(banners) == 1
    assert banners[0].find_element(By.CSS_SELECTOR, ".error-main").text.startswith("操作未能完成，系统报告了一个错误。")
    assert banners[0].find_element(By.CSS_SELECTOR, ".error-detail").text == "系统信息：No such file or directory"
    # A lost link's banner goes once the service answers again.
    report(d, "RAZ 服务连接已断开")
    wait(d, lambda d: len(d.find_elements(By.CSS_SELECTOR, "#errors li")) == 2)
    ok, answer = app.invoke("put_draft", {"draft": {"path": "drafts/j.md", "name": "j", "body": "x",
                                                    "hash": "", "is_new": True}})
    assert ok, answer
    wait(d, lambda d: [e.get_attribute("data-text") for e in d.find_elements(By.CSS_SELECTOR, "#errors li")]
         == ["No such file or directory"])
    picture(d, "journey-errors-1280.png")


def set_width(app, width):
    return page.set_width(app, width, skip_when_impossible=True)
