"""Pictures of the real window for people to review: the journeys a user
takes every day, from the first click to the result, and every view of the
interface (the library's own views and each area of ui/assets/areas.js, read
when this runs) at 1280 and 760 px in each interface language, chosen in the
application view as a user chooses it. Run by `make screenshots` through the
end-to-end harness (tests/e2e/run_e2e.sh); the pictures go to
$RAZ_E2E_ARTIFACTS/<language>/<width>/<name>.png. A journey whose part of the
interface is not there is skipped and says so."""
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import wave

import pytest
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.remote.file_detector import UselessFileDetector
from selenium.webdriver.support.ui import Select

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
E2E = os.path.join(SOURCE, "tests", "e2e")
sys.path.insert(0, E2E)

import conftest  # noqa: E402
import page  # noqa: E402
from page import side_open, type_into  # noqa: E402

OUT = conftest.ARTIFACTS
FIXTURES = os.path.join(E2E, "fixtures")
AREAS_FILE = os.path.join(SOURCE, "ui", "assets", "areas.js")
LOCALES_FILE = os.path.join(SOURCE, "protocol", "locales", "locales.cpp")
WIDTHS = [1280, 760]
# The interface languages, in the order of the locale table; read from it
# when it can be, so that one added there is pictured too.
FALLBACK_LANGUAGES = ["zh-CN", "en", "zh-TW", "ja", "ko", "es"]
JOURNEY_LANGUAGE = "zh-CN"
BIG_FILES = 3000
DIARY_DAYS = 30
WORD = "周会"

# A question naming this tool asks for approval first (read by the stand-in
# when the application starts it): the thread view shows that prompt.
os.environ.setdefault("RAZ_STANDIN_TOOL_APPROVAL", "calendar")



def interrupted(signum, frame):
    # The run's time limit ends it with SIGTERM: as an interruption, the
    # fixtures' endings still stop the application and its service and
    # remove the library.
    raise KeyboardInterrupt(f"signal {signum}")


signal.signal(signal.SIGTERM, interrupted)

taken = []
skipped = []
notes = []


def wait(driver, condition, timeout=20):
    return page.wait(driver, condition, timeout)


def languages():
    """The language codes of the bundled locale table, in its order."""
    try:
        with open(LOCALES_FILE, encoding="utf-8") as f:
            text = f.read()
        table = json.loads(text[text.index('R"json(') + 7:text.index(')json"')])
        found = list(table["languages"])
    except (OSError, ValueError, KeyError):
        return FALLBACK_LANGUAGES
    return found or FALLBACK_LANGUAGES


def areas():
    """(id, place) of every entry of areas.js, in its order."""
    with open(AREAS_FILE, encoding="utf-8") as f:
        text = f.read()
    body = text[text.index("AREAS"):]
    found = []
    for match in re.finditer(r"\bid:\s*['\"]([\w-]+)['\"](.*?)(?=\bid:\s*['\"]|\Z)", body, re.S):
        place = re.search(r"\bplace:\s*['\"](\w+)['\"]", match.group(2))
        found.append((match.group(1), place.group(1) if place else "main"))
    return found


# ---- pictures ----

SETTLE = """
const done = arguments[arguments.length - 1];
const start = performance.now();
let last = start;
const watch = new MutationObserver(() => { last = performance.now(); });
watch.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
(function tick() {
  const now = performance.now();
  if (now - last > 250 || now - start > 3000) {
    watch.disconnect();
    document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(now - start))));
  } else {
    setTimeout(tick, 50);
  }
})();
"""


def settle(d):
    """Until the page has stopped changing for a moment (at most 3 s: a
    player or a progress bar never stops) and has drawn."""
    try:
        d.execute_async_script(SETTLE)
    except Exception:
        pass


class Shots:
    def __init__(self, app):
        self.app = app
        self.language = JOURNEY_LANGUAGE
        self.width = WIDTHS[0]

    def path(self, name):
        folder = os.path.join(OUT, self.language, str(self.width))
        os.makedirs(folder, exist_ok=True)
        return os.path.join(folder, f"{name}.png")

    def take(self, name):
        d = self.app.driver
        settle(d)
        target = self.path(name)
        # Taken of the window on the display: the driver's own picture
        # now and then waits for a frame that does not come.
        window = self.main_window()
        if window:
            subprocess.run(["import", "-window", window, target], timeout=20, check=True)
        elif not d.save_screenshot(target):
            raise RuntimeError(f"no picture of {name}")
        taken.append(target)

    def main_window(self):
        if not (shutil.which("xdotool") and shutil.which("import")):
            return None
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.app.app_pid),
                                "--name", "^RAZ Zodu$"], capture_output=True, text=True, timeout=10).stdout.split()
        for window in found:
            size = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                                  capture_output=True, text=True, timeout=10).stdout
            width = re.search(r"WIDTH=(\d+)", size)
            if width and abs(int(width.group(1)) - self.width) <= 20:
                return window
        return None

    def display(self, name):
        """The whole display, windows of the toolkit's own (a chooser) too."""
        target = self.path(name)
        # Cut to the main window's corner of the display, where the chooser opens too.
        subprocess.run(["import", "-window", "root", "-crop", f"{self.width}x850+0+0", "+repage", target],
                       timeout=20, check=True)
        taken.append(target)

    def skip(self, what, why):
        line = f"skipped: {what} ({self.language}, {self.width} px): {why}"
        print(line, flush=True)
        skipped.append(line)
        pytest.skip(line)


# ---- the library ----

RICH = """# 季度项目计划

本季度的目标是把资料库整理好，并在每次{word}上回顾进度。

## 任务

- [x] 整理旧笔记
- [ ] 给每个文件夹写说明
- [ ] 把扫描件转换成文字

## 预算

| 项目 | 金额（元） | 负责人 |
|---|---:|---|
| 扫描仪 | 1200 | 王芳 |
| 云存储 | 360 | 李雷 |
| 书架 | 800 | 张伟 |

## 估算

工作量按 $T = n \\times t$ 估算，其中

$$\\sum_{{i=1}}^{{n}} t_i \\le 40$$

![封面](media/photo.png)

```python
def total(items):
    return sum(i.amount for i in items)
```

相关：[读书笔记](读书笔记.md)

标签 预算 扫描仪 路线图
"""

NOTES = {
    "读书笔记.md": "# 读书笔记：《长安的荔枝》\n\n主人公接到一个几乎不可能完成的任务。\n\n"
                   "> 事情难办，往往不是因为难，而是因为没人愿意把它拆开。\n\n"
                   "- 第一章：接下任务\n- 第二章：算账\n- 第三章：试路线\n\n下次" + WORD + "上分享这本书。\n\n标签 荔枝 杭州 旅行\n",
    "旅行清单.md": "# 杭州三日游清单\n\n1. 订票\n2. 订酒店（西湖附近）\n3. 带上充电器和雨伞\n\n"
                   "第二天去灵隐寺，第三天回程前买龙井茶。\n\n标签 杭州 旅行 龙井\n",
    "食谱/红烧肉.md": "# 红烧肉\n\n五花肉 500 克，冰糖 30 克，生抽、老抽、料酒适量。\n\n"
                     "1. 焯水\n2. 炒糖色\n3. 小火炖一小时\n\n标签 家常菜 晚饭\n",
    "食谱/番茄炒蛋.md": "# 番茄炒蛋\n\n番茄两个，鸡蛋三个，盐少许。先炒蛋，再炒番茄，最后合在一起。\n\n标签 家常菜 晚饭 快手\n",
    "工作/会议纪要模板.md": "# 会议纪要模板\n\n- 时间：\n- 参会人：\n- 议题：\n- 结论：\n- 待办：\n\n"
                         "每次" + WORD + "后一小时内发出。\n\n标签 路线图 模板\n",
    "工作/Quarterly review.md": "# Quarterly review\n\nThe team met for the weekly " + WORD
                               + " and reviewed the roadmap.\n\n## Risks\n\n- Scanner delivery is late\n"
                               "- Storage costs may grow\n\n标签 预算 路线图 scanner\n",
    "long-name-" + "很长的文件名" * 6 + ".md": "# 一个名字很长的文件\n\n用来看界面怎样截断很长的名字。\n",
}


def make_library():
    """A library as a person has one: a few notes in folders (tables, a
    formula, a picture, code), a month of diary entries that all mention
    the same meeting, a sound, a film and a photo; and beside it a large
    archive folder of a few thousand scanned pages."""
    base = tempfile.mkdtemp(prefix="raz-screens-")
    root = os.path.join(base, "我的资料库")
    os.makedirs(os.path.join(root, "media"))
    with open(os.path.join(root, "季度项目计划.md"), "w", encoding="utf-8") as f:
        f.write(RICH.format(word=WORD))
    for name, text in NOTES.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    os.makedirs(os.path.join(root, "日记"))
    for day in range(1, DIARY_DAYS + 1):
        with open(os.path.join(root, "日记", f"2026-11-{day:02d}.md"), "w", encoding="utf-8") as f:
            f.write(f"# 11 月 {day} 日\n\n天气晴。上午整理资料。\n\n下午开{WORD}，讨论了第 {day} 项待办。\n")
    media = os.path.join(root, "media")
    with wave.open(os.path.join(media, "录音.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"".join(struct.pack("<h", (i % 40 - 20) * 800) for i in range(8000 * 2)))
    subprocess.run(
        ["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=20", "!",
         "video/x-raw,width=320,height=240,framerate=10/1", "!", "jpegenc", "!", "qtmux", "!",
         "filesink", "location=" + os.path.join(media, "clip.mov")],
        check=True, timeout=60)
    subprocess.run(["convert", "-size", "480x300", "gradient:#3366cc-#99ccff", os.path.join(media, "photo.png")],
                   check=True, timeout=60)
    subprocess.run(["convert", "-size", "2400x1600", "gradient:#cc6633-#ffcc99",
                    os.path.join(base, "相机照片.jpg")], check=True, timeout=60)
    big = os.path.join(base, "扫描归档")
    pages = os.path.join(big, "2019")
    os.makedirs(pages)
    for i in range(BIG_FILES):
        with open(os.path.join(pages, f"扫描-{i:05d}.md"), "w", encoding="utf-8") as f:
            f.write(f"# 扫描第 {i} 页\n")
    # (ASCII: the display's keyboard types no other letters into the chooser.)
    chosen = os.path.join(base, "Notes-2026")
    os.makedirs(chosen)
    with open(os.path.join(chosen, "说明.md"), "w", encoding="utf-8") as f:
        f.write("# 说明\n\n这个文件夹是用文件夹选择器添加的。\n")
    return {"base": base, "root": root, "big": big, "chosen": chosen,
            "rich": os.path.join(root, "季度项目计划.md"), "media": media,
            "photo": os.path.join(base, "相机照片.jpg"), "import": os.path.join(base, "导入")}


@pytest.fixture(scope="module")
def app():
    with conftest.launch("raz-screens-app-", log_name="webdriver-screens.log") as s:
        # The driver runs on this machine: file inputs take local paths.
        s.driver.file_detector = UselessFileDetector()
        yield s
    left = leftovers(s.home)
    if left:
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        print(f"ended processes left by this run: {left}", flush=True)


def leftovers(home):
    """Processes still running with this run's home folder in their
    environment (the application, its web processes, the service)."""
    mark = f"HOME={home}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if mark in f.read().split(b"\0") and conftest.alive(int(entry)):
                    found.append(int(entry))
        except OSError:
            continue
    return found


@pytest.fixture(scope="module")
def library(app):
    began = time.monotonic()
    lib = make_library()
    print(f"library made in {time.monotonic() - began:.1f} s", flush=True)
    d = app.driver
    app.switch("main")
    for path in (lib["root"], lib["big"]):
        ok, answer = app.invoke("add_root", {"path": path})
        assert ok, answer
    d.execute_script("location.reload()")
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#roots li.root[data-path="{lib["root"]}"]'))
    # The search is what the journeys need of the index.
    wait(d, lambda d: len((app.invoke("search_quick", {"query": WORD}) or [False, None])[1] or []) > 0, 60)
    print(f"library indexed after {time.monotonic() - began:.1f} s", flush=True)
    yield lib
    shutil.rmtree(lib["base"], ignore_errors=True)


@pytest.fixture(scope="module")
def shots(app):
    return Shots(app)


def at_width(shots, width):
    shots.width = width
    if not page.set_width(shots.app, width, skip_when_impossible=False):
        raise RuntimeError(f"the window could not be made {width} px wide")


def use_language(shots, code):
    """Chooses the language in the application view, as a user does, and
    waits until the service keeps it."""
    d = shots.app.driver
    nav(d, "nav-app")
    Select(d.find_element(By.ID, "app-language")).select_by_value(code)
    wait(d, lambda d: d.execute_script("return document.documentElement.dataset.language") == code)
    wait(d, lambda d: shots.app.invoke("get_settings")[1].get("language") == code)
    shots.language = code


def nav(d, element_id):
    side_open(d)
    wait(d, lambda d: d.find_element(By.ID, element_id).is_displayed())
    d.find_element(By.ID, element_id).click()


def shown(d, view_id):
    return wait(d, lambda d: d.find_element(By.ID, view_id).is_displayed())


def text_of(d, element_id):
    return d.find_element(By.ID, element_id).get_attribute("textContent")


def clear_errors(d):
    d.execute_script("document.getElementById('errors').replaceChildren()")


def tree_open(d, path):
    """Unfolds the side panel's tree row of `path` (from the tree's top:
    rows out of sight are not in the page)."""
    side_open(d)
    d.execute_script("const s = document.getElementById('tree-scroll'); if (s) s.scrollTop = 0;")
    row = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#roots li[data-path="{path}"]'))[0]
    if row.get_attribute("aria-expanded") != "true":
        row.find_element(By.CSS_SELECTOR, ".tree-toggle").click()
    wait(d, lambda d: d.find_element(By.CSS_SELECTOR, f'#roots li[data-path="{path}"]')
         .get_attribute("aria-expanded") == "true")


def tree_click(d, path):
    side_open(d)
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#roots li.tree-file[data-path="{path}"] .tree-name'))[0].click()
    wait(d, lambda d: text_of(d, "document-path") == path)


# ---- the library's own views ----

def view_browse(d, lib):
    side_open(d)
    d.find_element(By.CSS_SELECTOR, f'#roots li.root[data-path="{lib["root"]}"] button.root-open').click()
    shown(d, "view-folder")
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#entries li[data-path="{lib["rich"]}"]'))


def view_search(d, lib):
    type_into(d, "search", WORD)
    d.find_element(By.ID, "search-run").click()
    shown(d, "view-search")
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#search-results li.result"))


def view_reader(d, lib):
    view_browse(d, lib)
    d.find_element(By.CSS_SELECTOR, f'#entries li[data-path="{lib["rich"]}"] button.entry-name').click()
    wait(d, lambda d: text_of(d, "document-path") == lib["rich"])
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#document-body table td"))


def view_editor(d, lib):
    side_open(d)
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#drafts li button.link"))[0].click()
    shown(d, "view-editor")
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#draft-body .CodeMirror"))


def view_thread(d, lib):
    side_open(d)
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#conversations li.conversation button.link"))[0].click()
    shown(d, "view-thread")
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#thread-messages li"))


def view_notes(d, lib):
    side_open(d)
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#notes li button.link"))[0].click()
    shown(d, "view-note")
    wait(d, lambda d: d.find_element(By.ID, "note-answer").text.strip())


def view_graph(d, lib):
    nav(d, "nav-explore")
    shown(d, "view-explore")
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#explore-scope option[value="{lib["root"]}"]'))
    Select(d.find_element(By.ID, "explore-scope")).select_by_value(lib["root"])
    d.find_element(By.ID, "explore-load").click()
    wait(d, lambda d: len(d.find_elements(By.CSS_SELECTOR, "#explore-canvas .node")) >= 3)


def view_management(d, lib):
    nav(d, "nav-manage")
    shown(d, "view-manage")
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#manage-roots .manage-root[data-path="{lib["root"]}"]'))


def view_application(d, lib):
    nav(d, "nav-app")
    shown(d, "view-app")
    wait(d, lambda d: text_of(d, "app-data-directory"))


LIBRARY_VIEWS = [
    ("browse", view_browse), ("search", view_search), ("reader", view_reader), ("editor", view_editor),
    ("thread", view_thread), ("notes", view_notes), ("graph", view_graph), ("management", view_management),
    ("application", view_application),
]


def open_area(d, area):
    """Opens an area from its entry in the side panel, as a user does."""
    side_open(d)
    entries = d.find_elements(By.CSS_SELECTOR, f'#side button[data-area="{area}"]')
    if entries:
        entries[0].click()
    else:
        d.execute_script("location.hash = arguments[0]", f"#/area/{area}")
    wait(d, lambda d: d.execute_script(
        "const body = document.getElementById('area-body');"
        "return body && body.dataset.area === arguments[0] && body.firstElementChild !== null"
        " && document.getElementById('view-area').offsetParent !== null", area))
    # A narrow window folds the panel away once a view is chosen; where it
    # stays open over the view, it is said, and folded as a user would.
    if d.execute_script("return innerWidth < 900") and d.find_element(By.ID, "side").is_displayed():
        note = f"the side panel stayed open over area {area} in a narrow window"
        if note not in notes:
            notes.append(note)
            print(f"note: {note}", flush=True)
        # (The shade beside the open panel takes the click, as it does a user's.)
        try:
            d.find_element(By.ID, "side-scrim").click()
        except Exception:
            d.execute_script("document.getElementById('side-scrim').click()")
        wait(d, lambda d: not d.find_element(By.ID, "side").is_displayed())
    return bool(entries)


# ---- journeys, zh-CN, each at both widths ----

def journey_search(shots, lib):
    d = shots.app.driver
    type_into(d, "search", WORD)
    shots.take("journey-search-1-typed")
    d.find_element(By.ID, "search-run").click()
    wait(d, lambda d: d.find_element(By.ID, "search-page").text.endswith(" 页")
         and len(d.find_elements(By.CSS_SELECTOR, "#search-results li.result .snippet-text mark.hit-mark")) == 20)
    shots.take("journey-search-2-page-1")
    d.find_element(By.ID, "search-next").click()
    wait(d, lambda d: d.find_element(By.ID, "search-page").text.startswith("第 2 /"))
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#search-results li.result .snippet-text mark.hit-mark"))
    shots.take("journey-search-3-page-2")
    hit = d.find_elements(By.CSS_SELECTOR, "#search-results li.result")[0]
    target = hit.get_attribute("data-path")
    hit.find_element(By.CSS_SELECTOR, ".result-snippet").click()
    wait(d, lambda d: text_of(d, "document-path") == target)
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#document-body .target-line mark.hit-mark"))
    shots.take("journey-search-4-opened-at-its-line")


def journey_quick_search(shots, lib):
    app = shots.app
    target = os.path.join(lib["root"], "日记", "2026-11-07.md")
    app.switch("quick-search")
    d = app.driver
    try:
        d.execute_script("""
            const box = document.getElementById('quick-search-input');
            box.value = arguments[0];
            box.dispatchEvent(new Event('input'));""", WORD)
        wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'.quick-search-hit[data-path="{target}"]'))
        index = d.execute_script(
            "return [...document.querySelectorAll('.quick-search-hit')].findIndex((h) => h.dataset.path === arguments[0])",
            target)
        d.execute_script("""
            for (let i = 0; i < arguments[0]; i += 1)
              document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown' }));""", index)
        wait(d, lambda d: d.find_element(By.CSS_SELECTOR, '.quick-search-hit[aria-selected="true"]')
             .get_attribute("data-path") == target)
        # A picture of a window that is not on screen never comes back, and
        # this one is shown by its shortcut only.
        line = "skipped: the quick-search window's own picture: the window is not on screen"
        print(line, flush=True)
        skipped.append(line)
        d.execute_script("document.querySelector('.quick-search-box').requestSubmit()")
    finally:
        app.switch("main")
    d = app.driver
    wait(d, lambda d: text_of(d, "document-path") == target)
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#document-body .target-line mark.hit-mark"))
    shots.take("journey-quick-search-2-opened-in-the-reader")


def journey_saved_note(shots, lib):
    d = shots.app.driver
    side_open(d)
    d.find_element(By.ID, "new-conversation").click()
    type_into(d, "question", WORD)
    shots.take("journey-note-1-question")
    d.find_element(By.ID, "ask").click()
    wait(d, lambda d: WORD in d.find_element(By.ID, "answer").text)
    wait(d, lambda d: d.find_element(By.ID, "query-progress").text == "已完成")
    shots.take("journey-note-2-answer")
    d.find_element(By.ID, "save-note").click()
    wait(d, lambda d: d.find_element(By.ID, "ask-message").text == "已保存为笔记")
    side_open(d)
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#notes li button.link"))[0].click()
    wait(d, lambda d: d.find_element(By.ID, "note-answer").text.strip()
         and d.find_elements(By.CSS_SELECTOR, "#note-sources li.note-source"))
    shots.take("journey-note-3-saved-with-sources")


def journey_media_from_side_panel(shots, lib):
    d = shots.app.driver
    clear_errors(d)
    tree_open(d, lib["root"])
    tree_open(d, lib["media"])
    shots.take("journey-media-1-tree")
    tree_click(d, os.path.join(lib["media"], "clip.mov"))
    wait(d, lambda d: d.execute_script(
        "const m = document.getElementById('document-media'); return m && m.readyState >= 2 && m.videoWidth === 320"))
    shots.take("journey-media-2-film")
    tree_click(d, os.path.join(lib["media"], "photo.png"))
    wait(d, lambda d: d.execute_script(
        "const i = document.querySelector('#document-body img.document-image'); return i && i.naturalWidth === 480"))
    shots.take("journey-media-3-image")


def journey_preferences(shots, lib):
    d = shots.app.driver
    nav(d, "nav-app")
    shown(d, "view-app")
    enabled = d.find_element(By.ID, "app-quick-enabled")
    if not enabled.is_selected():
        enabled.click()
    type_into(d, "app-quick-shortcut", "Alt+K")
    d.find_element(By.ID, "app-quick-save").click()
    wait(d, lambda d: d.find_element(By.ID, "app-quick-message").text == "已保存")
    # Saved preferences read back when the view opens again.
    nav(d, "nav-explore")
    nav(d, "nav-app")
    wait(d, lambda d: d.find_element(By.ID, "app-quick-shortcut").get_attribute("value") == "Alt+K")
    shots.take("journey-preferences-1-saved")
    type_into(d, "app-quick-shortcut", "Ctrl+Nope")
    d.find_element(By.ID, "app-quick-save").click()
    wait(d, lambda d: "快捷键格式不正确。" in d.find_element(By.ID, "app-quick-message").text)
    shots.take("journey-preferences-2-refused-shortcut")
    type_into(d, "app-quick-shortcut", "Alt+K")


def journey_graph(shots, lib):
    d = shots.app.driver
    view_graph(d, lib)
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#explore-canvas .edge"))
    shots.take("journey-graph-1-drawn")
    d.find_element(By.ID, "explore-zoom-in").click()
    shots.take("journey-graph-2-zoomed")
    edge = d.find_element(By.CSS_SELECTOR, "#explore-canvas .edge")
    source = edge.get_attribute("data-source")
    d.execute_script("arguments[0].dispatchEvent(new MouseEvent('click', {bubbles: true}))",
                     d.find_element(By.CSS_SELECTOR, f'#explore-canvas .node[data-id="{source}"]'))
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#explore-neighbours li"))
    d.find_element(By.CSS_SELECTOR, "#explore-neighbours li .neighbour-evidence").click()
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#explore-evidence li.evidence-pair"))
    shots.take("journey-graph-3-neighbours-and-evidence")


def journey_large_folder(shots, lib):
    d = shots.app.driver
    try:
        large_folder(shots, lib)
    finally:
        # Folded again: the other journeys and views start from a short tree.
        side_open(d)
        d.execute_script("const s = document.getElementById('tree-scroll'); if (s) s.scrollTop = 0;")
        rows = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#roots li[data-path="{lib["big"]}"]'))
        if rows[0].get_attribute("aria-expanded") == "true":
            rows[0].find_element(By.CSS_SELECTOR, ".tree-toggle").click()
        d.execute_script("const s = document.getElementById('side-scroll'); if (s) s.scrollTop = 0;")


def large_folder(shots, lib):
    d = shots.app.driver
    tree_open(d, lib["big"])
    tree_open(d, os.path.join(lib["big"], "2019"))
    first = os.path.join(lib["big"], "2019", "扫描-00000.md")
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#roots li.tree-file[data-path="{first}"]'))
    shots.take("journey-side-panel-1-large-folder")
    last = os.path.join(lib["big"], "2019", f"扫描-{BIG_FILES - 1:05d}.md")
    d.execute_script("const s = document.getElementById('tree-scroll'); s.scrollTop = s.scrollHeight;")
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#roots li.tree-file[data-path="{last}"]'))
    shots.take("journey-side-panel-2-last-entry")
    for section in ("side-areas", "side-settings"):
        side_open(d)
        d.find_element(By.CSS_SELECTOR, f'#side-bar button[data-section="{section}"]').click()
        heading = d.find_element(By.CSS_SELECTOR, f"#{section} h2")
        wait(d, lambda d: d.execute_script(
            "const b = arguments[0].getBoundingClientRect(); return b.top >= 0 && b.bottom <= innerHeight", heading))
        shots.take(f"journey-side-panel-3-bar-{section[5:]}")


def x_windows(pid):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), ""],
                         capture_output=True, text=True, timeout=10).stdout.split()
    return set(out)


def escape_window(app, window):
    """Presses Escape in `window` until it is gone, three times at most: a
    completion popup takes the first Escape, the chooser the next."""
    for _ in range(3):
        if window not in x_windows(app.app_pid):
            break
        subprocess.run(["xdotool", "windowfocus", "--sync", window], timeout=10, check=False)
        subprocess.run(["xdotool", "key", "Escape"], timeout=10, check=False)
        time.sleep(0.3)


def root_badge(d, path):
    items = d.find_elements(By.CSS_SELECTOR, f'#manage-roots .manage-root[data-path="{path}"] summary .muted')
    return items[0].text if items else None


def journey_add_root_with_chooser(shots, lib):
    app = shots.app
    d = app.driver
    ok, roots = app.invoke("list_roots", {})
    if any(r["path"] == lib["chosen"] for r in roots):
        ok, answer = app.invoke("remove_root", {"path": lib["chosen"]})
        assert ok, answer
        d.execute_script("location.reload()")
        wait(d, lambda d: d.execute_script("return Boolean(window.__RAZ__)"))
    nav(d, "nav-manage")
    shown(d, "view-manage")
    wait(d, lambda d: d.find_element(By.ID, "manage-root-choose").is_displayed())
    shots.take("journey-chooser-1-management")
    if not shutil.which("xdotool"):
        shots.skip("the folder chooser", "xdotool is not installed")
    before = x_windows(app.app_pid)
    d.find_element(By.ID, "manage-root-choose").click()
    dialog = wait(d, lambda d: x_windows(app.app_pid) - before, 15)
    window = sorted(dialog)[-1]
    try:
        time.sleep(0.5)  # the chooser draws its folders after it maps
        shots.display("journey-chooser-2-dialog")
        # The folder's path typed into the chooser's location field, then
        # chosen. (There is no window manager: the keys go to the window
        # that has the focus.)
        subprocess.run(["xdotool", "windowfocus", "--sync", window], timeout=10, check=False)
        subprocess.run(["xdotool", "key", "ctrl+l"], timeout=10, check=True)
        subprocess.run(["xdotool", "type", "--delay", "5", lib["chosen"]], timeout=30, check=True)
        time.sleep(0.3)
        shots.display("journey-chooser-3-typed")
        # Into the folder, then the chooser's accept button (its lower
        # right corner).
        subprocess.run(["xdotool", "key", "Return"], timeout=10, check=True)
        time.sleep(0.5)
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                                  capture_output=True, text=True, timeout=10).stdout
        g = dict(re.findall(r"(\w+)=(\d+)", geometry))
        if {"X", "Y", "WIDTH", "HEIGHT"} <= g.keys():
            subprocess.run(["xdotool", "mousemove", str(int(g["X"]) + int(g["WIDTH"]) - 45),
                            str(int(g["Y"]) + int(g["HEIGHT"]) - 22), "click", "1"], timeout=10, check=False)
        try:
            wait(d, lambda d: root_badge(d, lib["chosen"]), 5)
        except TimeoutException:
            shots.display("journey-chooser-3b-not-chosen")
            note = "the folder chooser did not hand the typed folder back: added by its path instead"
            print(f"note: {note}", flush=True)
            if note not in notes:
                notes.append(note)
            escape_window(app, window)
            type_into(d, "manage-root-path", lib["chosen"])
            d.find_element(By.ID, "manage-root-add").click()
    finally:
        escape_window(app, window)
    wait(d, lambda d: (root_badge(d, lib["chosen"]) or "").endswith("个文件"), 20)
    shots.take("journey-chooser-4-added")


def journey_tools(shots, lib):
    d = shots.app.driver
    # Chat images: a large photo is attached and scaled down.
    open_area(d, "tools-chat-image")
    d.find_element(By.ID, "chat-image-input").send_keys(lib["photo"])
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, ".chat-image .chat-image-size"))
    shots.take("journey-tools-1-chat-image")
    # Folder browsing: a place, then a folder in it.
    open_area(d, "tools-folders")
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#folders-places .folders-location"))[0].click()
    wait(d, lambda d: d.find_element(By.ID, "folders-path").text)
    shots.take("journey-tools-2-folders")
    # Media preview: a folder's media listed and a film played.
    open_area(d, "tools-media")
    box = d.find_element(By.ID, "media-folder")
    box.clear()
    box.send_keys(lib["media"])
    d.find_element(By.ID, "media-list-button").click()
    wait(d, lambda d: len(d.find_elements(By.CSS_SELECTOR, ".media-play")) == 2)
    d.find_element(By.CSS_SELECTOR, ".media-play[data-path$='/clip.mov']").click()
    wait(d, lambda d: d.execute_script(
        "const m = document.getElementById('media-element'); return m && m.readyState >= 2 && m.videoWidth === 320"))
    shots.take("journey-tools-3-media-preview")
    # Notes from another program: the Evernote export is converted.
    open_area(d, "tools-import")
    page.choose_option(d, "import-source", "evernote")
    type_into(d, "import-destination", lib["import"])
    d.execute_script("document.getElementById('import-files').value = ''")
    d.find_element(By.ID, "import-files").send_keys(os.path.join(FIXTURES, "ordinary.enex"))
    d.find_element(By.ID, "import-convert").click()
    wait(d, lambda d: len(d.find_elements(By.CSS_SELECTOR, ".import-file")) == 3)
    shots.take("journey-tools-4-import-converted")


def centre(d, element_id):
    """The element, scrolled to the middle of its view (clear of the bars
    that stay at the top of a view)."""
    element = d.find_element(By.ID, element_id)
    d.execute_script("arguments[0].scrollIntoView({block: 'center'})", element)
    return element


def journey_settings_refused(shots, lib):
    d = shots.app.driver
    open_area(d, "service-settings")
    wait(d, lambda d: d.find_element(By.ID, "settings-answer-url").get_attribute("value")
         and not d.find_element(By.ID, "settings-status").text.endswith("…"))
    centre(d, "settings-proxy-mode")
    Select(d.find_element(By.ID, "settings-proxy-mode")).select_by_value("custom")
    type_into(d, "settings-proxy-url", "http://bad host:99999")
    # Called out beside the field as it is typed; neither tested nor saved.
    wait(d, lambda d: d.find_element(By.ID, "settings-proxy-url-error").text.startswith("代理地址须为"))
    centre(d, "settings-proxy-test").click()
    wait(d, lambda d: d.find_element(By.ID, "settings-proxy-result").text == "请先改正标出的内容，尚未保存")
    d.execute_script("document.getElementById('settings-proxy-url').scrollIntoView({block: 'center'})")
    shots.take("journey-settings-1-refused-proxy")
    centre(d, "settings-save").click()
    wait(d, lambda d: d.find_element(By.ID, "settings-status").text == "请先改正标出的内容，尚未保存")
    d.execute_script("document.getElementById('settings-status').scrollIntoView({block: 'center'})")
    shots.take("journey-settings-2-save-refused")
    # Back to the settings as they were.
    centre(d, "settings-proxy-mode")
    Select(d.find_element(By.ID, "settings-proxy-mode")).select_by_index(0)
    centre(d, "settings-save").click()
    wait(d, lambda d: (lambda s: s and not s.endswith("…") and s)(d.find_element(By.ID, "settings-status").text))


JOURNEYS = [
    ("quick-search", journey_quick_search, [1280]),
    ("search", journey_search, WIDTHS),
    ("saved-note", journey_saved_note, WIDTHS),
    ("media-from-side-panel", journey_media_from_side_panel, WIDTHS),
    ("preferences", journey_preferences, WIDTHS),
    ("graph", journey_graph, WIDTHS),
    ("large-folder", journey_large_folder, WIDTHS),
    ("add-root-with-chooser", journey_add_root_with_chooser, WIDTHS),
    ("tools", journey_tools, WIDTHS),
    ("settings-refused", journey_settings_refused, WIDTHS),
]


@pytest.mark.parametrize("name, journey, width",
                         [(n, j, w) for n, j, ws in JOURNEYS for w in ws],
                         ids=[f"{n}-{w}" for n, j, ws in JOURNEYS for w in ws])
def test_journey(app, library, shots, name, journey, width):
    d = app.driver
    app.switch("main")
    shots.language = JOURNEY_LANGUAGE
    at_width(shots, width)
    try:
        journey(shots, library)
    except pytest.skip.Exception:
        raise
    except Exception:
        # The whole display: a page that stopped answering gives no picture.
        try:
            shots.display(f"journey-{name}-FAILED")
        except Exception:
            pass
        raise
    finally:
        # The next journey starts from no dialog and a closed side panel.
        d.execute_script("for (const b of document.querySelectorAll('#confirm-cancel')) b.click();")


# ---- every view in every language ----

def ensure_content(app, lib):
    """What the views show that the journeys may not have left: a draft, a
    conversation and a note."""
    ok, drafts = app.invoke("list_drafts")
    if ok and not drafts:
        ok, answer = app.invoke("put_draft", {"draft": {
            "path": "drafts/周会议程.md", "name": "周会议程", "hash": "", "is_new": True,
            "body": "# 周会议程\n\n1. 上周待办\n2. 预算\n3. 其他\n"}})
        assert ok, answer
        app.driver.execute_script("location.reload()")
        wait(app.driver, lambda d: d.execute_script("return Boolean(window.__RAZ__)"))


@pytest.mark.parametrize("language", languages())
def test_every_view(app, library, shots, language):
    d = app.driver
    app.switch("main")
    ensure_content(app, library)
    at_width(shots, WIDTHS[0])
    use_language(shots, language)
    failed = []
    listed = areas()
    assert listed, f"no areas read from {AREAS_FILE}"
    for width in WIDTHS:
        at_width(shots, width)
        clear_errors(d)
        for name, opener in LIBRARY_VIEWS:
            try:
                opener(d, library)
                shots.take(f"view-{name}")
            except Exception as error:
                failed.append(f"{name} at {width} px: {type(error).__name__} {error}".strip())
        for area, place in listed:
            try:
                if not open_area(d, area):
                    print(f"note: area {area} has no entry in the side panel; opened by its address", flush=True)
                shots.take(f"area-{place}-{area}")
            except Exception as error:
                failed.append(f"area {area} at {width} px: {type(error).__name__} {error}".strip())
    assert not failed, failed


# ---- a service that stops answering ----

def service_pid(app):
    with open(os.path.join(app.home, "data", "raz-service.json")) as f:
        return int(json.load(f)["pid"])


NOTICE = """
const seen = [...document.querySelectorAll('#errors li')].map((e) => e.textContent.trim()).filter(Boolean);
const state = document.documentElement.dataset.service;
const marked = [...document.querySelectorAll('[id*="hung"], [id*="stall"], [class*="hung"], [class*="stall"]')]
  .filter((e) => e.offsetParent !== null).map((e) => e.textContent.trim());
return seen.length || state === 'offline' || marked.length ? {seen, state, marked} : null;
"""


def test_hung_service_notice(app, library, shots):
    d = app.driver
    app.switch("main")
    shots.language = JOURNEY_LANGUAGE
    at_width(shots, WIDTHS[0])
    use_language(shots, JOURNEY_LANGUAGE)
    clear_errors(d)
    pid = service_pid(app)
    os.kill(pid, signal.SIGSTOP)
    try:
        type_into(d, "search", "荔枝")
        d.find_element(By.ID, "search-run").click()
        try:
            notice = wait(d, lambda d: d.execute_script(NOTICE), 15)
        except TimeoutException:
            notice = None
        if not notice:
            shots.take("journey-hung-service-no-notice")
            shots.skip("the hung-service notice",
                       "the window shows no notice within 15 s of a search the service does not answer")
        shots.take("journey-hung-service-notice")
        print(f"hung service: the window showed {notice}", flush=True)
    finally:
        os.kill(pid, signal.SIGCONT)


def test_zz_where_the_pictures_are():
    print(f"\n{len(taken)} pictures in {OUT}/<language>/<width>/", flush=True)
    for line in skipped + notes:
        print(line, flush=True)
