"""A folded document in the real window: the reader has the service fold
it and the reading-levels page shows it in a frame of the main page, at the
level chosen there or beside it, in the interface's language; a link in the
frame opens its document in the reader; a fold that fails, and a frame that
fails, are said in the interface's words; messages from anyone but the
frame shown are not listened to."""
import json
import os
import shutil
import tempfile

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.select import Select

import conftest
import page
from page import environment, type_into

LEVEL_NAMES = {
    "zh-CN": ["主题", "要点", "细节", "原文"],
    "en": ["Topics", "Takeaways", "Details", "Source text"],
    "zh-TW": ["主題", "重點", "細節", "原文"],
    "ja": ["トピック", "要点", "詳細", "原文"],
    "ko": ["주제", "요점", "세부 내용", "원문"],
    "es": ["Temas", "Ideas clave", "Detalles", "Texto original"],
}


@pytest.fixture(scope="module")
def opener_log():
    folder = tempfile.mkdtemp(prefix="raz-e2e-levels-opener-")
    yield os.path.join(folder, "opened.log")
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture(scope="module")
def app(opener_log):
    with environment(RAZ_OPENER_LOG=opener_log):
        with conftest.launch("raz-e2e-levels-app-", log_name="webdriver-levels.log") as s:
            yield s


@pytest.fixture(scope="module")
def library():
    folder = tempfile.mkdtemp(prefix="raz-e2e-levels-")
    with open(os.path.join(folder, "果园.md"), "w", encoding="utf-8") as f:
        f.write("# 果园\n\n苹果在秋天成熟。果农每天巡园。\n\n"
                "## 香蕉\n\n香蕉喜欢热带的阳光。详见[香蕉笔记](香蕉笔记.md)，"
                "或[网站](https://www.razzodu.com/)。\n")
    with open(os.path.join(folder, "香蕉笔记.md"), "w", encoding="utf-8") as f:
        f.write("# 香蕉笔记\n\n香蕉富含钾。\n")
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def wait(driver, condition, timeout=20):
    return page.wait(driver, condition, timeout)


def text_of(d, element_id):
    return d.find_element(By.ID, element_id).get_attribute("textContent")


def add_root(d, path):
    wait(d, lambda d: d.find_elements(By.ID, "root-path"))
    type_into(d, "root-path", path)
    d.find_element(By.ID, "root-add").click()
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#roots li[data-path="{path}"]'))


def open_file(d, root, name):
    page.side_open(d)
    d.find_element(By.CSS_SELECTOR, f'#roots li[data-path="{root}"] button.root-open').click()
    path = os.path.join(root, name)
    page.click_first(d, f'#entries li[data-path="{path}"] button.entry-name', 20)
    wait(d, lambda d: text_of(d, "document-path") == path)
    return path


def fold(d):
    d.find_element(By.ID, "fold-run").click()


def ready_frame(d):
    """The frame of the reading levels once it has said it runs."""
    return wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, '#document-body iframe#fold-frame[data-ready="1"]'))[0]


def in_frame(d, frame, read):
    d.switch_to.frame(frame)
    try:
        return read(d)
    finally:
        d.switch_to.default_content()


def frame_state(d, frame):
    """What the frame shows: its level, language, level buttons, headings,
    takeaways and texts."""
    return in_frame(d, frame, lambda d: d.execute_script("""
        const all = (s) => Array.from(document.querySelectorAll(s), (n) => n.textContent);
        const root = document.getElementById('reader');
        return {
          level: root.dataset.level || null,
          lang: document.documentElement.lang,
          levels: all('.level'),
          current: all('.level.current'),
          sections: all('.section h2'),
          takeaways: all('.takeaway'),
          texts: all('.text'),
        };"""))


def level_in_frame(d, frame, level):
    return wait(d, lambda d: in_frame(d, frame, lambda d: d.execute_script(
        "const r = document.getElementById('reader'); return r && r.dataset.level;")) == str(level))


def aside_level(d):
    return d.find_element(By.ID, "fold-level").get_attribute("value")


def test_a_folded_document_is_shown_in_the_frame_at_its_levels(app, library, opener_log):
    d = app.driver
    app.switch("main")
    add_root(d, library)
    open_file(d, library, "果园.md")
    wait(d, lambda d: "果农每天巡园" in d.find_element(By.ID, "document-body").text)

    # Folding shows the levels page in a frame, at the takeaways, in the
    # interface's language; the reader draws nothing of its own.
    fold(d)
    frame = ready_frame(d)
    level_in_frame(d, frame, 2)
    state = frame_state(d, frame)
    assert state["lang"] == "zh-CN", state
    assert state["levels"] == LEVEL_NAMES["zh-CN"], state
    assert state["current"] == ["要点"], state
    assert state["sections"] == ["果园", "香蕉"], state
    assert state["takeaways"] == ["苹果在秋天成熟。", "香蕉喜欢热带的阳光。"], state
    assert state["texts"] == [], state
    assert not d.find_elements(By.ID, "fold-view")
    assert frame.get_attribute("src").endswith("/vellumry/reader.html")
    assert aside_level(d) == "takeaway"
    assert text_of(d, "fold-status") == ""

    # Folding again shows the new fold, though at the level already shown.
    fold(d)
    frame = wait(d, lambda d: [f for f in d.find_elements(By.CSS_SELECTOR, '#fold-frame[data-ready="1"]') if f != frame])[0]
    level_in_frame(d, frame, 2)

    # A level chosen in the frame: the side column follows it.
    in_frame(d, frame, lambda d: d.find_elements(By.CSS_SELECTOR, ".level")[3].click())
    level_in_frame(d, frame, 4)
    state = frame_state(d, frame)
    assert state["current"] == ["原文"], state
    assert state["texts"] == ["苹果在秋天成熟。果农每天巡园。",
                              "香蕉喜欢热带的阳光。详见香蕉笔记，或网站。"], state
    assert page.wait_for_value(d, aside_level, "text") == "text"
    d.save_screenshot(os.path.join(conftest.ARTIFACTS, "reading-levels.png"))

    # A level chosen beside it: the frame opens at that level.
    Select(d.find_element(By.ID, "fold-level")).select_by_value("topic")
    frame = wait(d, lambda d: [f for f in d.find_elements(By.CSS_SELECTOR, '#fold-frame[data-ready="1"]') if f != frame])[0]
    level_in_frame(d, frame, 1)
    state = frame_state(d, frame)
    assert state["sections"] == ["果园", "香蕉"] and state["takeaways"] == [] and state["texts"] == [], state

    # The whole document again, and back to the levels.
    Select(d.find_element(By.ID, "fold-level")).select_by_value("full")
    wait(d, lambda d: not d.find_elements(By.ID, "fold-frame") and "果农每天巡园" in d.find_element(By.ID, "document-body").text)
    Select(d.find_element(By.ID, "fold-level")).select_by_value("text")
    frame = ready_frame(d)
    level_in_frame(d, frame, 4)

    # A web address in the frame goes to the desktop's browser.
    in_frame(d, frame, lambda d: d.find_element(By.CSS_SELECTOR, 'a[href="https://www.razzodu.com/"]').click())
    wait(d, lambda d: os.path.exists(opener_log) and open(opener_log, encoding="utf-8").read().strip())
    with open(opener_log, encoding="utf-8") as f:
        assert json.loads(f.readline()) == ["xdg-open", "https://www.razzodu.com/"]

    # A link to a file opens that document in the reader.
    in_frame(d, frame, lambda d: d.find_element(By.LINK_TEXT, "香蕉笔记").click())
    target = os.path.join(library, "香蕉笔记.md")
    wait(d, lambda d: text_of(d, "document-path") == target)
    wait(d, lambda d: "香蕉富含钾" in d.find_element(By.ID, "document-body").text)
    assert not d.find_elements(By.ID, "fold-frame")


def test_the_frame_follows_the_interface_language(app, library):
    d = app.driver
    app.switch("main")
    open_file(d, library, "果园.md")
    wait(d, lambda d: "果农每天巡园" in d.find_element(By.ID, "document-body").text)
    fold(d)
    first = ready_frame(d)
    level_in_frame(d, first, 2)
    try:
        Select(d.find_element(By.ID, "language-select")).select_by_value("ja")
        frame = wait(d, lambda d: [f for f in d.find_elements(By.CSS_SELECTOR, '#fold-frame[data-ready="1"]') if f != first])[0]
        level_in_frame(d, frame, 2)
        state = frame_state(d, frame)
        assert state["lang"] == "ja", state
        assert state["levels"] == LEVEL_NAMES["ja"], state
        assert state["current"] == ["要点"], state
    finally:
        Select(d.find_element(By.ID, "language-select")).select_by_value("zh-CN")
        wait(d, lambda d: app.invoke("get_settings")[1]["language"] == "zh-CN")


@pytest.mark.parametrize("language,expected", [
    ("zh-CN", "zh-CN"), ("en", "en"), ("zh-TW", "zh-TW"), ("ja", "ja"), ("ko", "ko"), ("es", "es"),
    ("zh-Hant", "zh-TW"), ("en-US", "en"), ("es-MX", "es"), ("fr", "zh-CN"),
])
def test_the_frame_speaks_each_interface_language(app, language, expected):
    app.switch("main")
    got = app.driver.execute_async_script(
        """
        const [language, done] = arguments;
        const frame = document.createElement('iframe');
        frame.src = '/vellumry/reader.html';
        frame.onload = () => frame.contentWindow.postMessage({type: 'raz-fold-init', level: 2, language,
          document: {title: 'x', sections: []}}, location.origin);
        window.addEventListener('message', function ready(e) {
          if (e.source !== frame.contentWindow || e.data.type !== 'raz-fold-ready') return;
          window.removeEventListener('message', ready);
          const names = Array.from(frame.contentDocument.querySelectorAll('.level'), (n) => n.textContent);
          frame.remove();
          done(names);
        });
        document.body.appendChild(frame);
        setTimeout(() => done(null), 5000);
        """, language)
    assert got == LEVEL_NAMES[expected]


def test_only_the_frame_shown_is_listened_to_and_its_failure_is_said(app, library):
    d = app.driver
    app.switch("main")
    open_file(d, library, "果园.md")
    wait(d, lambda d: "果农每天巡园" in d.find_element(By.ID, "document-body").text)
    fold(d)
    frame = ready_frame(d)
    level_in_frame(d, frame, 2)

    # The same messages from this page itself, and from another frame of
    # the same origin, change nothing.
    d.execute_async_script(
        """
        const done = arguments[0];
        const bogus = [{type: 'raz-fold-level', level: 4}, {type: 'raz-fold-error', message: '假的'},
                       {type: 'raz-fold-link', href: '香蕉笔记.md'}];
        for (const m of bogus) window.postMessage(m, location.origin);
        const other = document.createElement('iframe');
        other.src = '/vellumry/reader.html';
        // Sent by the other frame's own adapter, so that frame is their source.
        other.onload = () => {
          const host = other.contentWindow.VellumryHost;
          host.level(4);
          host.error('假的');
          host.link('香蕉笔记.md');
          setTimeout(() => { other.remove(); done(); }, 300);
        };
        document.body.appendChild(other);
        """)
    assert aside_level(d) == "takeaway"
    assert text_of(d, "fold-status") == ""
    assert d.find_element(By.ID, "fold-frame") == frame
    assert text_of(d, "document-path") == os.path.join(library, "果园.md")

    # A failure inside the frame gives the document back and says why.
    in_frame(d, frame, lambda d: d.execute_script("setTimeout(() => window.VellumryHost.error('页面脚本失败'), 0)"))
    wait(d, lambda d: text_of(d, "fold-status") == "无法显示阅读层级：页面脚本失败")
    assert not d.find_elements(By.ID, "fold-frame")
    assert "果农每天巡园" in d.find_element(By.ID, "document-body").text


def test_a_fold_that_fails_is_said_in_the_interfaces_words(library):
    with environment(RAZ_STANDIN_FAIL_OPERATION="fold_document", RAZ_STANDIN_FAIL_TEXT="折叠服务暂不可用"):
        with conftest.launch("raz-e2e-levels-failing-", log_name="webdriver-levels-failing.log") as s:
            d = s.driver
            add_root(d, library)
            open_file(d, library, "果园.md")
            wait(d, lambda d: "果农每天巡园" in d.find_element(By.ID, "document-body").text)
            fold(d)
            status = page.wait_for_value(d, lambda d: text_of(d, "fold-status"), "无法折叠此文档：折叠服务暂不可用", 20)
            assert status == "无法折叠此文档：折叠服务暂不可用"
            assert not d.find_elements(By.ID, "fold-frame")
            assert "果农每天巡园" in d.find_element(By.ID, "document-body").text
