"""Evernote exports through the import view of the real window: an ordinary
export converts and is imported; exports built to run away (nested entity
declarations, one large entity used many times, markup of nothing but tags)
are refused with a message, in the page's language, while the window keeps
answering; a note without a title is named in that language; a conversion
that runs past its time is stopped and the window answers all the while."""
import base64
import os
import shutil
import tempfile
import time

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.remote.file_detector import UselessFileDetector

import conftest
import page
from page import wait, wait_for_value

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")


@pytest.fixture(scope="module")
def app():
    with conftest.launch("raz-e2e-import-frame-") as s:
        # The driver runs on this machine: file inputs take local paths.
        s.driver.file_detector = UselessFileDetector()
        yield s


@pytest.fixture(scope="module")
def folder():
    path = tempfile.mkdtemp(prefix="raz-e2e-enex-")
    yield path
    shutil.rmtree(path, ignore_errors=True)


def one_entity_many_times():
    # A 100 KB entity used 20,000 times: about 160 KB of file, 2 GB expanded.
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE en-export [\n<!ENTITY e "' + "x" * 100_000
            + '">\n]>\n<en-export><note><title>t</title><content>' + "&e;" * 20_000
            + "</content></note></en-export>\n")


def entities_in_the_note():
    # The declarations sit in one note's own document, inside its content.
    inner = ('<?xml version="1.0"?><!DOCTYPE en-note [<!ENTITY a "lol"><!ENTITY b "&a;&a;&a;&a;">]>'
             "<en-note><div>&b;</div></en-note>")
    return f"<en-export><note><title>t</title><content><![CDATA[{inner}]]></content></note></en-export>\n"


def only_tags():
    # 1.2 million empty elements in 5 MB: a tree of gigabytes.
    return ("<en-export><note><title>t</title><content><![CDATA[<en-note>" + "<b/>" * 1_200_000
            + "</en-note>]]></content></note></en-export>\n")


def open_import_view(driver):
    driver.execute_script("location.hash = arguments[0]", "#/area/tools-import")
    wait(driver, lambda d: d.find_elements(By.ID, "import-convert"))


def answers(app):
    """A command round trip and a click, each answered at once: gives the
    seconds both took."""
    d = app.driver
    start = time.monotonic()
    resolved, value = app.invoke("get_data_directory")
    assert resolved, value
    d.execute_script(
        "if (document.getElementById('e2e-probe')) return;"
        "const b = document.createElement('button');"
        "b.id = 'e2e-probe'; b.textContent = 'probe'; b.dataset.clicks = '0';"
        "b.style = 'position:fixed;top:0;left:0;z-index:2147483647';"
        "b.onclick = () => { b.dataset.clicks = String(Number(b.dataset.clicks) + 1); };"
        "document.body.append(b);")
    probe = d.find_element(By.ID, "e2e-probe")
    before = int(probe.get_attribute("data-clicks"))
    probe.click()
    assert int(probe.get_attribute("data-clicks")) == before + 1
    return time.monotonic() - start


def answered_at_once(app, yardstick, limit=3):
    """Whether a round trip and a click are answered within `limit` seconds,
    or within twenty times `yardstick` (the same round trip taken before
    the conversion began) when the machine is busy enough that the two
    take longer anyway: a window blocked by a conversion waits for all of
    it, far longer than either."""
    took = answers(app)
    return took < max(limit * conftest.TIME_SCALE, 20 * yardstick)


def convert_in_view(driver, path, destination):
    open_import_view(driver)
    page.choose_option(driver, "import-source", "evernote")
    box = driver.find_element(By.ID, "import-destination")
    box.clear()
    box.send_keys(destination)
    driver.execute_script("document.getElementById('import-files').value = ''")
    driver.find_element(By.ID, "import-files").send_keys(path)
    driver.find_element(By.ID, "import-convert").click()


def status(driver):
    return driver.execute_script("return document.getElementById('import-status').textContent")


def test_an_ordinary_export_converts_and_is_imported(app, folder):
    d = app.driver
    destination = os.path.join(folder, "ordinary")
    yardstick = answers(app)
    convert_in_view(d, os.path.join(FIXTURES, "ordinary.enex"), destination)
    target = os.path.join(destination, "Evernote")
    wait(d, lambda d: status(d) == target, 15)
    expected = ["attachments/西湖.png", "旅行 & 计划 2.md", "旅行 & 计划.md"]
    names = wait_for_value(d, lambda d: sorted(e.text for e in d.find_elements(By.CSS_SELECTOR, ".import-file")),
                           expected)
    assert names == expected
    d.find_element(By.ID, "import-finish").click()
    finished = wait_for_value(d, lambda d: [e.text for e in d.find_elements(By.ID, "import-finished")], [target], 15)
    assert finished == [target]
    with open(os.path.join(target, "旅行 & 计划.md"), encoding="utf-8") as f:
        note = f.read()
    assert note == ("# 旅行 & 计划\n\n# 行程\n\n先去 **杭州**，再去 [苏州](https://example.com/?a=1&b=2)。\n\n"
                    "![西湖.png](attachments/%E8%A5%BF%E6%B9%96.png)\n\n"
                    # What follows an image in the note is kept.
                    "图片之后的一段 文字\n\n1. 订票\n2. 订酒店\n")
    with open(os.path.join(target, "旅行 & 计划 2.md"), encoding="utf-8") as f:
        assert f.read() == "# 旅行 & 计划\n\n第二条同名笔记\n"
    with open(os.path.join(target, "attachments", "西湖.png"), "rb") as f:
        assert f.read() == base64.b64decode("iVBORw0KGgo=")
    assert answered_at_once(app, yardstick)


@pytest.mark.parametrize("name, make, lang, message", [
    ("billion-laughs.enex", None, "zh-CN", "billion-laughs.enex 声明了实体（DOCTYPE 内部子集或 ENTITY），为安全起见不予导入"),
    ("one-entity.enex", one_entity_many_times, "zh-CN",
     "one-entity.enex 声明了实体（DOCTYPE 内部子集或 ENTITY），为安全起见不予导入"),
    ("in-the-note.enex", entities_in_the_note, "zh-CN",
     "in-the-note.enex 声明了实体（DOCTYPE 内部子集或 ENTITY），为安全起见不予导入"),
    ("one-entity-en.enex", one_entity_many_times, "en",
     "one-entity-en.enex declares entities (a DOCTYPE internal subset or ENTITY) and is refused for safety"),
    ("only-tags.enex", only_tags, "zh-CN", "导出文件过大，无法导入"),
    ("only-tags-en.enex", only_tags, "en", "The export is too large to import"),
    ("one-entity-zh-tw.enex", one_entity_many_times, "zh-TW",
     "one-entity-zh-tw.enex 宣告了實體（DOCTYPE 內部子集或 ENTITY），基於安全考量不予匯入"),
    ("only-tags-ja.enex", only_tags, "ja", "エクスポートが大きすぎるため、インポートできません"),
    ("only-tags-ko.enex", only_tags, "ko", "내보낸 파일이 너무 커서 가져올 수 없습니다"),
    ("in-the-note-es.enex", entities_in_the_note, "es",
     "in-the-note-es.enex declara entidades (un subconjunto interno DOCTYPE o ENTITY) y se rechaza por seguridad"),
    # A language given with its region reads its language's texts.
    ("only-tags-en-us.enex", only_tags, "en-US", "The export is too large to import"),
])
def test_a_hostile_export_is_refused_and_the_window_answers(app, folder, name, make, lang, message):
    d = app.driver
    if make is None:
        path = os.path.join(FIXTURES, name)
    else:
        path = os.path.join(folder, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(make())
    d.execute_script("document.documentElement.lang = arguments[0]", lang)
    yardstick = answers(app)
    try:
        convert_in_view(d, path, os.path.join(folder, "refused"))
        assert answered_at_once(app, yardstick)
        wait(d, lambda d: status(d) == message, 15)
        assert d.find_elements(By.CSS_SELECTOR, ".import-file") == []
        assert answered_at_once(app, yardstick)
    finally:
        d.execute_script("document.documentElement.lang = 'zh-CN'")
    assert not os.path.exists(os.path.join(folder, "refused"))


@pytest.mark.parametrize("lang, name", [
    ("zh-CN", "无标题.md"), ("en", "Untitled.md"), ("zh-TW", "未命名.md"), ("ja", "無題.md"), ("ko", "제목 없음.md"),
    ("es", "Sin título.md"),
])
def test_a_note_without_a_title_is_named_in_the_language_of_the_page(app, folder, lang, name):
    d = app.driver
    path = os.path.join(folder, f"untitled-{lang}.enex")
    with open(path, "w", encoding="utf-8") as f:
        f.write("<en-export><note><content><![CDATA[<en-note><div>x</div></en-note>]]></content></note></en-export>\n")
    d.execute_script("document.documentElement.lang = arguments[0]", lang)
    try:
        convert_in_view(d, path, os.path.join(folder, f"untitled-{lang}"))
        names = wait_for_value(d, lambda d: [e.text for e in d.find_elements(By.CSS_SELECTOR, ".import-file")], [name], 15)
        assert names == [name]
    finally:
        d.execute_script("document.documentElement.lang = 'zh-CN'")
        d.find_element(By.ID, "import-cancel").click()


def test_a_conversion_past_its_time_is_stopped_while_the_window_answers(app):
    d = app.driver
    yardstick = answers(app)
    # About 24 MB of ordinary notes, far more than a three-second limit
    # converts, handed to a frame of its own.
    d.execute_script(
        """
        window.__slow = {state: 'starting'};
        const frame = document.createElement('iframe');
        frame.src = '/importer/frame.html';
        frame.style.display = 'none';
        window.addEventListener('message', function on(e) {
          if (e.source !== frame.contentWindow || !e.data || e.data.channel !== 'raz-note-import') return;
          if (e.data.type === 'ready') {
            const note = '<note><title>长</title><content><![CDATA[<en-note>'
              + '<div>一段 <b>文字</b> and some text</div>'.repeat(4000) + '</en-note>]]></content></note>';
            const bytes = new TextEncoder().encode('<en-export>' + note.repeat(150) + '</en-export>').buffer;
            window.__slow = {state: 'running', started: performance.now()};
            frame.contentWindow.postMessage({channel: 'raz-note-import', type: 'convert-files', id: 'slow',
              source: 'evernote', timeLimit: 3000, files: [{path: 'long.enex', bytes}]}, location.origin, [bytes]);
            return;
          }
          window.removeEventListener('message', on);
          frame.remove();
          window.__slow = {state: e.data.type, message: e.data.message,
                           after: performance.now() - window.__slow.started};
        });
        document.body.append(frame);
        """)
    wait(d, lambda d: d.execute_script("return window.__slow.state") == "running", 15)
    # Answered while the conversion still runs: the frame's work never
    # holds up the window.
    for _ in range(3):
        assert answered_at_once(app, yardstick, limit=1.5)
        assert d.execute_script("return window.__slow.state") == "running"
    result = wait(d, lambda d: d.execute_script("return window.__slow.state !== 'running' && window.__slow"), 15)
    assert result["state"] == "failed", result
    assert result["message"] == "转换时间过长，已停止"
    assert 2900 <= result["after"] < 8000 * conftest.TIME_SCALE, result
    assert answered_at_once(app, yardstick)


def test_mangled_exports_each_get_an_answer(app):
    """A short seeded run of mangled copies of the fixtures through the frame:
    each request is answered, by files or by one of the frame's messages."""
    d = app.driver
    seeds = []
    for name in ("ordinary.enex", "billion-laughs.enex"):
        with open(os.path.join(FIXTURES, name), encoding="utf-8") as f:
            seeds.append(f.read())
    d.execute_script(
        """
        const [seeds, rounds] = arguments;
        const pieces = ['<', '>', '&', ';', '&#x110000;', '&#0;', '<!DOCTYPE', '[', ']]>', '<![CDATA[', '"',
                        '/>', '</', '<en-media/>', '<pre>', '<li>', '<script>', '&nbsp;', '<!--', '<?', '\\r', '<b>'];
        let seed = 12345;
        const next = (n) => { seed = (seed * 1103515245 + 12345) & 0x7fffffff; return seed % n; };
        window.__mangled = {answers: [], done: false};
        const frame = document.createElement('iframe');
        frame.src = '/importer/frame.html';
        frame.style.display = 'none';
        let round = 0;
        function ask() {
          if (round === rounds) { window.__mangled.done = true; frame.remove(); return; }
          let s = seeds[next(seeds.length)];
          for (let k = 1 + next(6); k > 0; k--) {
            const at = next(s.length + 1);
            const op = next(3);
            if (op === 0) s = s.slice(0, at) + pieces[next(pieces.length)] + s.slice(at);
            else if (op === 1) s = s.slice(0, at) + s.slice(at + 1 + next(20));
            else s = s.slice(0, at);
          }
          frame.contentWindow.postMessage({channel: 'raz-note-import', type: 'convert-files', id: round,
            source: 'evernote', files: [{path: 'f.enex', bytes: new TextEncoder().encode(s).buffer}]}, location.origin);
        }
        window.addEventListener('message', function on(e) {
          if (e.source !== frame.contentWindow || !e.data || e.data.channel !== 'raz-note-import') return;
          if (e.data.type !== 'ready') {
            if (e.data.id !== round) return;
            window.__mangled.answers.push(e.data.type === 'failed' ? e.data.message : e.data.type);
            round++;
          }
          ask();
        });
        document.body.append(frame);
        """, seeds, 120)
    wait(d, lambda d: d.execute_script("return window.__mangled.done"), 60 * conftest.TIME_SCALE)
    answers_seen = set(d.execute_script("return window.__mangled.answers"))
    assert answers_seen <= {"converted-files", "无法解析 f.enex",
                            "f.enex 声明了实体（DOCTYPE 内部子集或 ENTITY），为安全起见不予导入"}, answers_seen
    assert "converted-files" in answers_seen and "无法解析 f.enex" in answers_seen
