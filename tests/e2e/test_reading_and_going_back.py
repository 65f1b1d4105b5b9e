"""Reading documents in the real window and going back from them: a PDF's
pages drawn by the service with a page bar of its own, a search hit inside
a code block opened at its line with its term marked and in the find bar,
the way back to the results, folder and graph the user left, and nothing
marked hidden shown in any view."""
import os
import shutil
import subprocess
import tempfile

import pytest
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.select import Select

import conftest
from hidden import shown_hidden, walk_views
from page import side_open, type_into, wait

HITS = 45          # files with the search word: three pages of results
FOLDER_FILES = 400  # entries of the long folder


def pdf(colours, box="0 0 200 100"):
    """A PDF whose page i is one rectangle filled with colours[i] (r, g, b
    from 0 to 1) on white, written by hand with its cross-reference table."""
    objects = ["<< /Type /Catalog /Pages 2 0 R >>",
               "<< /Type /Pages /Kids [%s] /Count %d >>"
               % (" ".join(f"{3 + 2 * i} 0 R" for i in range(len(colours))), len(colours))]
    for i, (r, g, b) in enumerate(colours):
        stream = f"{r} {g} {b} rg 0 0 200 100 re f"
        objects.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [{box}] /Contents {4 + 2 * i} 0 R >>")
        objects.append(f"<< /Length {len(stream)} >>\nstream\n{stream}\nendstream")
    out = "%PDF-1.4\n"
    offsets = []
    for n, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += f"{n} 0 obj\n{body}\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n" + "".join(f"{o:010d} 00000 n \n" for o in offsets)
    out += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n"
    return out.encode()


RED, GREEN, BLUE = (1, 0, 0), (0, 1, 0), (0, 0, 1)

CODE_NOTE = """# Field notes

An opening paragraph.

## A script

Some text before the code.

```python
def start():
    value = 1
    # the zebrafish count: zebrafish twice
    return value
```

After the code.
"""
CODE_HIT_LINE = 12


@pytest.fixture(scope="module")
def app():
    with conftest.launch("raz-e2e-reading-app-", log_name="webdriver-reading.log") as s:
        yield s


@pytest.fixture(scope="module")
def root(app):
    folder = tempfile.mkdtemp(prefix="raz-e2e-reading-")
    with open(os.path.join(folder, "three.pdf"), "wb") as f:
        f.write(pdf([RED, GREEN, BLUE]))
    with open(os.path.join(folder, "one.pdf"), "wb") as f:
        f.write(pdf([GREEN]))
    with open(os.path.join(folder, "damaged.pdf"), "wb") as f:
        f.write(b"%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nend")
    with open(os.path.join(folder, "code.md"), "w", encoding="utf-8") as f:
        f.write(CODE_NOTE)
    with open(os.path.join(folder, "plain.md"), "w", encoding="utf-8") as f:
        f.write("# Plain\n\nNothing but text.\n")
    # (In a folder of their own: the root's own list stays short enough to
    # be drawn whole.)
    os.mkdir(os.path.join(folder, "kiwis"))
    for i in range(HITS):
        with open(os.path.join(folder, "kiwis", f"kiwi-{i:02d}.md"), "w", encoding="utf-8") as f:
            f.write(f"# Kiwi {i}\n\nline two\nthe kiwi grows here\n")
    long = os.path.join(folder, "long")
    os.mkdir(long)
    for i in range(FOLDER_FILES):
        with open(os.path.join(long, f"entry-{i:04d}.txt"), "w") as f:
            f.write(f"entry {i}\n")
    d = app.driver
    app.switch("main")
    wait(d, lambda d: d.find_elements(By.ID, "root-path"))
    type_into(d, "root-path", folder)
    d.find_element(By.ID, "root-add").click()
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#roots li[data-path="{folder}"]'))
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


STABLE = """
const [selector, done] = arguments;
const rect = () => { const e = document.querySelector(selector); if (!e) return null;
  const r = e.getBoundingClientRect(); return [r.x, r.y, r.width, r.height].join(','); };
const first = rect();
requestAnimationFrame(() => requestAnimationFrame(() => done(first !== null && first === rect())));
"""


def click(d, selector, timeout=20):
    """Clicks the control once it is displayed and has kept its place for
    two animation frames."""
    def ready(d):
        found = d.find_elements(By.CSS_SELECTOR, selector)
        return bool(found) and found[0].is_displayed() and found[0].is_enabled() \
            and d.execute_async_script(STABLE, selector)
    wait(d, ready, timeout)
    d.find_element(By.CSS_SELECTOR, selector).click()


def text(d, element_id):
    found = d.find_elements(By.ID, element_id)
    return found[0].get_attribute("textContent") if found else None


def open_in_folder(d, folder, name):
    side_open(d)
    click(d, f'#roots li[data-path="{folder}"] button.root-open')
    path = os.path.join(folder, name)
    click(d, f'#entries li[data-path="{path}"] button.entry-name')
    wait(d, lambda d: text(d, "document-path") == path)
    return path


def displayed(d, element_id):
    found = d.find_elements(By.ID, element_id)
    return bool(found) and found[0].is_displayed()


# The colour at the middle of the page shown, read from the picture itself.
PIXEL = """
const img = document.getElementById('pdf-page');
if (!img || !img.complete || !img.naturalWidth) return null;
const c = document.createElement('canvas');
c.width = img.naturalWidth; c.height = img.naturalHeight;
const g = c.getContext('2d');
g.drawImage(img, 0, 0);
const p = g.getImageData(c.width >> 1, c.height >> 1, 1, 1).data;
return [p[0], p[1], p[2], img.naturalWidth, img.naturalHeight];
"""


def page_colour(d):
    got = d.execute_script(PIXEL)
    if not got:
        return None
    r, g, b, w, h = got
    return (round(r / 255), round(g / 255), round(b / 255)), (w, h)


def test_a_pdf_shows_its_real_pages_and_its_own_page_bar(app, root):
    d = app.driver
    app.switch("main")
    open_in_folder(d, root, "three.pdf")
    # Drawn by the service: the red first page, twice its size in points.
    assert wait(d, lambda d: page_colour(d)) == (RED, (400, 200))
    assert wait(d, lambda d: displayed(d, "pdf-pager") and text(d, "pdf-page-number")) == "第 1 / 3 页"
    assert not d.find_element(By.ID, "pdf-prev").is_enabled()
    click(d, "#pdf-next")
    assert wait(d, lambda d: text(d, "pdf-page-number") == "第 2 / 3 页" and page_colour(d)) == (GREEN, (400, 200))
    click(d, "#pdf-next")
    assert wait(d, lambda d: text(d, "pdf-page-number") == "第 3 / 3 页" and page_colour(d)) == (BLUE, (400, 200))
    # The last page has no next one.
    assert not d.find_element(By.ID, "pdf-next").is_enabled()
    click(d, "#pdf-prev")
    assert wait(d, lambda d: text(d, "pdf-page-number") == "第 2 / 3 页" and page_colour(d)) == (GREEN, (400, 200))

    # A one-page PDF: one page, and no way past it.
    open_in_folder(d, root, "one.pdf")
    assert wait(d, lambda d: text(d, "pdf-page-number") == "第 1 / 1 页" and page_colour(d)) == (GREEN, (400, 200))
    assert not d.find_element(By.ID, "pdf-next").is_enabled()

    # A damaged one says why, with no page bar.
    open_in_folder(d, root, "damaged.pdf")
    failure = wait(d, lambda d: displayed(d, "pdf-failure") and d.find_element(By.ID, "pdf-failure"))
    assert "第 1 页无法显示。" in failure.text
    assert "无法读取 PDF 文件" in failure.find_element(By.CSS_SELECTOR, ".unpreviewable-detail").text
    assert not displayed(d, "pdf-pager")

    # The bar goes with its PDF: not over the next document.
    open_in_folder(d, root, "three.pdf")
    wait(d, lambda d: text(d, "pdf-page-number") == "第 1 / 3 页")
    open_in_folder(d, root, "plain.md")
    wait(d, lambda d: "Nothing but text." in d.find_element(By.ID, "document-body").text)
    assert not displayed(d, "pdf-pager")
    assert shown_hidden(d) == []


def test_a_page_past_the_end_or_of_a_damaged_file_is_refused_by_the_service(app, root):
    app.switch("main")
    ok, answer = app.invoke("preview_pdf_page", {"path": os.path.join(root, "one.pdf"), "index": 1})
    assert not ok and "共 1 页" in str(answer), answer
    ok, answer = app.invoke("preview_pdf_page", {"path": os.path.join(root, "three.pdf"), "index": 2})
    assert ok and answer.startswith("data:image/png;pages=3;base64,"), answer[:60]
    ok, answer = app.invoke("preview_pdf_page", {"path": os.path.join(root, "damaged.pdf"), "index": 0})
    assert not ok and "无法读取 PDF 文件" in str(answer), answer


def test_a_hit_inside_a_code_block_opens_at_its_own_line(app, root):
    d = app.driver
    app.switch("main")
    path = os.path.join(root, "code.md")
    type_into(d, "search", "zebrafish")
    click(d, "#search-run")
    click(d, f'#search-results li[data-path="{path}"] .result-snippet')
    wait(d, lambda d: text(d, "document-path") == path)
    line = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#document-body .target-line"))[0]
    assert line.get_attribute("data-line") == str(CODE_HIT_LINE)
    assert "the zebrafish count" in line.text
    assert [m.text for m in line.find_elements(By.CSS_SELECTOR, "mark.hit-mark")] == ["zebrafish", "zebrafish"]
    # Marked on its own line only, and in view.
    assert len(d.find_elements(By.CSS_SELECTOR, "#document-body mark.hit-mark")) == 2
    assert d.execute_script(
        "const r = arguments[0].getBoundingClientRect(), b = document.getElementById('document-body')"
        ".getBoundingClientRect(); return r.top >= b.top && r.bottom <= b.bottom;", line)
    # The reader's find bar holds the term, counted from the hit.
    assert d.find_element(By.ID, "find-input").get_attribute("value") == "zebrafish"
    assert wait(d, lambda d: text(d, "find-count")) == "1 / 2"


def results_page(d):
    return text(d, "search-page")


def press(d, *keys):
    d.execute_script("document.activeElement && document.activeElement.blur()")
    ActionChains(d).send_keys(*keys).perform()


def go_back_by(d, how):
    if how == "button":
        click(d, "#nav-back")
    elif how == "alt-left":
        chain = ActionChains(d)
        chain.key_down(Keys.ALT).send_keys(Keys.ARROW_LEFT).key_up(Keys.ALT).perform()
    elif how == "backspace":
        press(d, Keys.BACKSPACE)
    elif how == "mouse":
        # The mouse's own back button, through the display where it can.
        if shutil.which("xdotool") and os.environ.get("DISPLAY"):
            rect = d.execute_script(
                "const r = document.getElementById('main').getBoundingClientRect();"
                "return [window.screenX + r.left + 40, window.screenY + r.top + 40]")
            subprocess.run(["xdotool", "mousemove", str(int(rect[0])), str(int(rect[1])), "click", "8"],
                           check=True, timeout=10)
        else:
            pytest.skip("the mouse's back button needs xdotool and a display")


@pytest.mark.parametrize("how", ["button", "alt-left", "backspace", "mouse"])
def test_back_from_a_hit_returns_to_the_results_page_and_place(app, root, how):
    d = app.driver
    app.switch("main")
    type_into(d, "search", "kiwi")
    click(d, "#search-run")
    wait(d, lambda d: results_page(d) == "第 1 / 3 页")
    click(d, "#search-next")
    wait(d, lambda d: results_page(d) == "第 2 / 3 页")
    rows = wait(d, lambda d: len(d.find_elements(By.CSS_SELECTOR, "#search-results li.result")) == 20
                and d.find_elements(By.CSS_SELECTOR, "#search-results li.result"))
    # Scrolled down to the last hit of the page, which is then opened.
    target = rows[-1].get_attribute("data-path")
    d.execute_script("arguments[0].scrollIntoView({block: 'end'})", rows[-1])
    scroll = wait(d, lambda d: d.execute_script("return document.getElementById('main').scrollTop"))
    assert scroll > 0
    click(d, f'#search-results li[data-path="{target}"] .result-snippet')
    wait(d, lambda d: text(d, "document-path") == target and displayed(d, "view-reader"))
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#document-body .target-line"))
    d.execute_script("window.__asked = 0; const i = window.__RAZ__.invoke;"
                     "window.__RAZ__.invoke = (c, a) => { if (c === 'search_quick') window.__asked += 1; return i(c, a); };")
    go_back_by(d, how)
    wait(d, lambda d: displayed(d, "view-search"))
    assert results_page(d) == "第 2 / 3 页"
    assert d.find_element(By.CSS_SELECTOR, "#search-results li.result:last-child").get_attribute("data-path") == target
    assert abs(wait(d, lambda d: d.execute_script("return document.getElementById('main').scrollTop")) - scroll) <= 2
    # The results still shown are not asked for again.
    assert d.execute_script("return window.__asked") == 0


def test_back_from_a_file_returns_to_the_folder_where_it_was_scrolled(app, root):
    d = app.driver
    app.switch("main")
    long = os.path.join(root, "long")
    side_open(d)
    click(d, f'#roots li[data-path="{root}"] button.root-open')
    click(d, f'#entries li[data-path="{long}"] button.entry-name')
    wait(d, lambda d: text(d, "entries-path") == long)
    d.execute_script("document.getElementById('main').scrollTop = 6000")
    name = os.path.join(long, "entry-0160.txt")
    row = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#entries li[data-path="{name}"] button.entry-name'))
    scroll = d.execute_script("return document.getElementById('main').scrollTop")
    assert scroll > 5000
    d.execute_script("arguments[0].click()", row[0])
    wait(d, lambda d: text(d, "document-path") == name)
    go_back_by(d, "button")
    wait(d, lambda d: displayed(d, "view-folder") and text(d, "entries-path") == long)
    assert abs(wait(d, lambda d: d.execute_script("return document.getElementById('main').scrollTop")) - scroll) <= 2
    assert wait(d, lambda d: [e for e in d.find_elements(By.CSS_SELECTOR, f'#entries li[data-path="{name}"]')
                              if e.is_displayed()])
    # And back once more: the folder it came from.
    go_back_by(d, "button")
    wait(d, lambda d: displayed(d, "view-folder") and text(d, "entries-path") == root)


def test_back_from_a_document_returns_to_the_graph_as_it_was(app, root):
    d = app.driver
    app.switch("main")
    side_open(d)
    click(d, "#nav-explore")
    wait(d, lambda d: displayed(d, "view-explore")
         and d.find_elements(By.CSS_SELECTOR, "#explore-canvas g.node"), 30)
    node = d.find_elements(By.CSS_SELECTOR, "#explore-canvas g.node")[0]
    d.execute_script("arguments[0].dispatchEvent(new MouseEvent('click', {bubbles: true}))", node)
    read = wait(d, lambda d: d.find_elements(By.ID, "explore-read"))
    d.execute_script("arguments[0].dataset.marker = 'kept'", node)
    zoom = d.find_element(By.CSS_SELECTOR, "#view-explore [data-zoom]").get_attribute("data-zoom")
    read[0].click()
    wait(d, lambda d: displayed(d, "view-reader"))
    go_back_by(d, "button")
    wait(d, lambda d: displayed(d, "view-explore"))
    # The same graph, not one drawn again: its nodes, the one chosen and the zoom.
    assert d.find_elements(By.CSS_SELECTOR, "#view-explore [data-marker='kept']")
    assert d.find_element(By.CSS_SELECTOR, "#view-explore [data-zoom]").get_attribute("data-zoom") == zoom
    assert d.find_elements(By.ID, "explore-read")


def test_nothing_marked_hidden_is_shown_in_any_view(app, root):
    d = app.driver
    app.switch("main")
    assert walk_views(d, root, "plain.md") == {}
    # The cases that were shown: the backup's password box before a file
    # is chosen, the application proxy's fields in "System" mode, the
    # updates' GitHub field for the web-site source, the PDF page bar.
    d.execute_script("location.hash = '#/area/backup'")
    wait(d, lambda d: d.find_elements(By.ID, "backup-password-box"))
    assert not displayed(d, "backup-password-box")
    d.execute_script("location.hash = '#/area/network-proxy'")
    mode = wait(d, lambda d: d.find_elements(By.ID, "proxy-mode"))[0]
    Select(mode).select_by_value("system")
    for field in ("proxy-url", "proxy-username", "proxy-password"):
        assert not displayed(d, field), field
    assert shown_hidden(d) == []
    d.execute_script("location.hash = '#/area/updates'")
    source = wait(d, lambda d: d.find_elements(By.ID, "updates-source"))[0]
    wait(d, lambda d: Select(source).first_selected_option.get_attribute("value") == "website")
    assert not displayed(d, "updates-github-url")
    assert shown_hidden(d) == []
    open_in_folder(d, root, "plain.md")
    assert not displayed(d, "pdf-pager")


@pytest.mark.parametrize("code", ["en", "zh-TW", "ja", "ko", "es"])
def test_nothing_marked_hidden_is_shown_in_any_view_of_another_language(app, root, code):
    """The same walk in each other language of the interface: texts of
    other lengths must not bring back what is hidden."""
    d = app.driver
    app.switch("main")
    d.execute_script("import('/assets/i18n.js').then((m) => m.changeLanguage(arguments[0]))", code)
    wait(d, lambda d: d.execute_script("return document.documentElement.lang") == code)
    try:
        assert walk_views(d, root, "plain.md") == {}
    finally:
        d.execute_script("import('/assets/i18n.js').then((m) => m.changeLanguage('zh-CN'))")
        wait(d, lambda d: d.execute_script("return document.documentElement.lang") == "zh-CN")
