"""The main window as people use it, one flow per view: adding a root with
its index options, reading Markdown (table, formula, image) and a 16 MiB
text, editing a draft and a file changed on disk, conversations with their
evidence and a tool approval, the exploration graph, management, the
language, and a 760 px wide window. Pictures of each view at 1280 and 760
px go to the artefacts folder for people to look at."""
import base64
import json
import os
import shutil
import subprocess
import tempfile
import time

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.select import Select

import conftest
import page
from page import set_width, type_into

# Read by the stand-in when the application starts it: a question naming
# this tool asks for approval first.
TOOL = "calendar"
os.environ["RAZ_STANDIN_TOOL_APPROVAL"] = TOOL

# A 1×1 PNG.
DOT = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==")
BIG_LINES = 280_000  # 60 bytes a line: 16 MiB


@pytest.fixture(scope="module")
def app():
    with conftest.launch("raz-e2e-views-app-", log_name="webdriver-views.log") as s:
        yield s


@pytest.fixture(scope="module")
def folder():
    root = tempfile.mkdtemp(prefix="raz-e2e-views-")
    with open(os.path.join(root, "rich.md"), "w", encoding="utf-8") as f:
        f.write("# Orchard guide\n\nApples grow in the orchard.\n\n"
                "## Table\n\n| fruit | colour |\n|---|---|\n| apple | red |\n| banana | yellow |\n\n"
                "## Formula\n\nEnergy is $E=mc^2$ and\n\n$$\\int_0^1 x\\,dx = \\frac{1}{2}$$\n\n"
                "## Tasks\n\n- [x] plant apples\n- [ ] pick bananas\n\n![a dot](dot.png)\n\n"
                "```python\nprint('orchard')\n```\n")
    with open(os.path.join(root, "dot.png"), "wb") as f:
        f.write(DOT)
    with open(os.path.join(root, "bananas.md"), "w", encoding="utf-8") as f:
        f.write("# Bananas\n\nBananas ripen in the orchard sun.\n\nMore lines.\n\nThe bananas keeper writes here.\n")
    with open(os.path.join(root, "edit.md"), "w", encoding="utf-8") as f:
        f.write("# Editable\n\nfirst text\n")
    # 16 MiB of text, its last line marked.
    line = "x" * 50
    with open(os.path.join(root, "big.txt"), "w", encoding="utf-8") as f:
        for i in range(BIG_LINES - 1):
            f.write(f"{i + 1:08d} {line}\n")
        f.write("THE-END-OF-THE-BIG-FILE\n")
    size = os.path.getsize(os.path.join(root, "big.txt"))
    assert size >= 16 * 1024 * 1024, size
    other = tempfile.mkdtemp(prefix="raz-e2e-views-other-")
    with open(os.path.join(other, "zebra.md"), "w", encoding="utf-8") as f:
        f.write("# Zebra\n\nzebra stripes\n")
    yield root, other
    shutil.rmtree(root, ignore_errors=True)
    shutil.rmtree(other, ignore_errors=True)


def picture(driver, name):
    """The display as it is, once the page has drawn."""
    driver.execute_async_script(
        "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));")
    if shutil.which("import"):
        subprocess.run(["import", "-window", "root", os.path.join(conftest.ARTIFACTS, name)], timeout=20, check=False)


def click_id(driver, element_id):
    wait(driver, lambda d: d.find_element(By.ID, element_id).is_displayed())
    driver.find_element(By.ID, element_id).click()


def add_root(d, path):
    type_into(d, "root-path", path)
    d.find_element(By.ID, "root-add").click()
    return wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#roots li[data-path="{path}"]'))[0]


def wait(driver, condition, timeout=20):
    # The window does real work here (16 MiB texts, a graph layout): a
    # busy machine gets more time than page.wait's default.
    return page.wait(driver, condition, timeout)


def text_of(d, element_id):
    # (WebDriver's visible text of a box cut with an ellipsis comes back
    # empty in this engine: its text content is what it holds.)
    return d.find_element(By.ID, element_id).get_attribute("textContent")


def open_file(d, root, name):
    d.find_element(By.CSS_SELECTOR, f'#roots li[data-path="{root}"] button.root-open').click()
    path = os.path.join(root, name)
    button = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#entries li[data-path="{path}"] button.entry-name'))[0]
    button.click()
    wait(d, lambda d: text_of(d, "document-path") == path)


def test_the_first_screen_asks_the_question_it_invites(app):
    d = app.driver
    # The first screen says to ask a question: it has the box to ask it in.
    wait(d, lambda d: d.find_element(By.ID, "main-view").get_attribute("data-view") == "welcome")
    box = d.find_element(By.ID, "welcome-question")
    assert box.is_displayed() and box.get_attribute("placeholder")
    type_into(d, "welcome-question", "how do tomatoes grow")
    d.find_element(By.ID, "welcome-ask-run").click()
    # Asked, it is a new conversation with that question.
    wait(d, lambda d: [q.text for q in d.find_elements(By.CSS_SELECTOR, "#thread-messages .question")]
         == ["how do tomatoes grow"])
    assert d.find_element(By.ID, "main-view").get_attribute("data-view") == "thread"
    wait(d, lambda d: d.find_element(By.ID, "query-progress").text == "已完成")
    assert d.find_element(By.ID, "welcome-question").get_attribute("value") == ""
    # The conversations of the flows below start from none.
    ok, conversations = app.invoke("list_conversations")
    assert ok, conversations
    for c in conversations:
        ok, answer = app.invoke("edit_conversation", {"id": c["id"], "title": None, "deleted": True})
        assert ok, answer


def test_add_a_root_with_options_and_see_its_status(app, folder):
    d = app.driver
    app.switch("main")
    root, _ = folder
    wait(d, lambda d: d.find_elements(By.ID, "root-path"))
    # Refusals are shown where the root was typed.
    type_into(d, "root-path", "relative/folder")
    d.find_element(By.ID, "root-add").click()
    wait(d, lambda d: "绝对路径" in d.find_element(By.ID, "roots-message").text)
    type_into(d, "root-path", os.path.join(root, "missing"))
    d.find_element(By.ID, "root-add").click()
    wait(d, lambda d: "不存在" in d.find_element(By.ID, "roots-message").text)

    d.find_element(By.ID, "root-options-toggle").click()
    wait(d, lambda d: d.find_element(By.ID, "root-add-convert").is_displayed())
    page.toggle(d, "root-add-convert")
    page.toggle(d, "root-add-type-code")
    type_into(d, "root-add-extensions", "md, txt")
    add_root(d, root)
    # (The list is redrawn when the service says its data changed: look again each time.)
    wait(d, lambda d: "个文件" in d.find_element(By.CSS_SELECTOR, f'#roots li[data-path="{root}"] .root-state')
         .get_attribute("textContent"))
    ok, options = app.invoke("get_folder_index_options", {"path": root})
    assert ok, options
    assert options["convert_other_formats"] is True
    assert options["file_types"]["code"] is True
    assert options["extensions"] == ["md", "txt"]

    # The same root twice says so.
    type_into(d, "root-path", root)
    d.find_element(By.ID, "root-add").click()
    wait(d, lambda d: "已在知识库中" in d.find_element(By.ID, "roots-message").text)
    # The tree opens the root's folders and files.
    d.find_element(By.CSS_SELECTOR, f'#roots li[data-path="{root}"] .tree-toggle').click()
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#roots li.tree-file[data-path="{os.path.join(root, "rich.md")}"]'))


def test_markdown_with_table_formula_and_image(app, folder):
    d = app.driver
    root, _ = folder
    open_file(d, root, "rich.md")
    body = d.find_element(By.ID, "document-body")
    wait(d, lambda d: body.find_elements(By.CSS_SELECTOR, "table td"))
    assert [c.text for c in body.find_elements(By.CSS_SELECTOR, "table td")][:2] == ["apple", "red"]
    wait(d, lambda d: len(body.find_elements(By.CSS_SELECTOR, ".katex")) >= 2)
    assert body.find_elements(By.CSS_SELECTOR, ".math-block .katex-display")
    assert len(body.find_elements(By.CSS_SELECTOR, "input[type=checkbox]")) == 2
    assert body.find_elements(By.CSS_SELECTOR, "pre code .hljs-built_in, pre code .hljs-string")
    img = wait(d, lambda d: [i for i in body.find_elements(By.CSS_SELECTOR, "img.md-image")
                              if (i.get_attribute("src") or "").startswith("data:image/png;base64,")])
    assert d.execute_script("return arguments[0].naturalWidth", img[0]) == 1
    # The outline holds the headings; picking one brings it into view.
    expected = ["Orchard guide", "Table", "Formula", "Tasks"]
    headings = page.wait_for_value(
        d, lambda d: [i.get_attribute("textContent") for i in d.find_elements(By.CSS_SELECTOR, "#outline li button")],
        expected, 20)
    assert headings == expected
    # Reading levels from fold_document, shown by the levels page in a frame.
    click_id(d, "fold-run")
    frame = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, '#document-body #fold-frame[data-ready="1"]'))[0]
    d.switch_to.frame(frame)
    try:
        takeaways = page.wait_for_value(
            d, lambda d: [p.text for p in d.find_elements(By.CSS_SELECTOR, ".section > .takeaway")][:1],
            ["Apples grow in the orchard."], 20)
    finally:
        d.switch_to.default_content()
    assert takeaways == ["Apples grow in the orchard."]
    Select(d.find_element(By.ID, "fold-level")).select_by_value("full")
    wait(d, lambda d: body.find_elements(By.CSS_SELECTOR, "table"))
    picture(d, "reader-1280.png")


def test_a_16_mib_text_opens_and_scrolls_to_its_end(app, folder):
    d = app.driver
    root, _ = folder
    started = time.monotonic()
    open_file(d, root, "big.txt")
    view = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#document-body .virtual-text"), 30)[0]
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, '.vline[data-line="1"]'), 30)
    opened = time.monotonic() - started
    assert int(view.get_attribute("data-lines")) == BIG_LINES + 1  # the final newline ends an empty line
    # Only what is on screen is in the page.
    assert len(d.find_elements(By.CSS_SELECTOR, ".vline")) < 300
    d.execute_script("arguments[0].scrollTop = arguments[0].scrollHeight", view)
    last = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'.vline[data-line="{BIG_LINES}"]'))[0]
    assert last.text == "THE-END-OF-THE-BIG-FILE"
    assert last.is_displayed()
    # Searching inside it runs in a worker and jumps to the match.
    d.execute_script("arguments[0].scrollTop = 0", view)
    type_into(d, "find-input", "the-end-of")
    wait(d, lambda d: d.find_element(By.ID, "find-count").text == "1 / 1", 20)
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'.vline[data-line="{BIG_LINES}"] mark.current'))
    print(f"16 MiB text opened in {opened:.2f} s (through WebDriver)")


def codemirror_type(d, text):
    """Types at the end of the editor's text, as a person would."""
    d.find_element(By.CSS_SELECTOR, "#draft-body .CodeMirror").click()
    d.execute_script("const cm = document.querySelector('#draft-body .CodeMirror').CodeMirror;"
                     "cm.focus(); cm.execCommand('goDocEnd');")
    ActionChains(d).send_keys(text.replace("\n", Keys.ENTER)).perform()


def test_edit_a_draft_and_save_it(app, folder):
    d = app.driver
    click_id(d, "draft-new")
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#draft-body .CodeMirror"))
    type_into(d, "draft-name", "Plan")
    codemirror_type(d, "# Plan\n\n- [ ] water the apples\n")
    # The preview follows the text.
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#editor-preview h1"))
    assert d.find_element(By.CSS_SELECTOR, "#editor-preview h1").text == "Plan"
    d.find_element(By.ID, "draft-save").click()
    wait(d, lambda d: d.find_element(By.ID, "editor-message").text == "草稿已保存")
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, '#drafts li[data-path="drafts/Plan.md"]'))
    picture(d, "editor-1280.png")
    # Edited again and saved over itself.
    codemirror_type(d, "more\n")
    d.find_element(By.ID, "draft-save").click()
    wait(d, lambda d: any("more" in x["body"] for x in app.invoke("list_drafts")[1]))
    ok, drafts = app.invoke("list_drafts")
    assert [x["path"] for x in drafts].count("drafts/Plan.md") == 1


def test_a_file_changed_on_disk_is_reported_not_overwritten(app, folder):
    d = app.driver
    root, _ = folder
    path = os.path.join(root, "edit.md")
    open_file(d, root, "edit.md")
    click_id(d, "reader-edit")
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#draft-body .CodeMirror"))
    wait(d, lambda d: "first text" in d.find_element(By.CSS_SELECTOR, "#draft-body .CodeMirror").text)
    codemirror_type(d, "mine\n")
    d.find_element(By.ID, "draft-save").click()
    wait(d, lambda d: d.find_element(By.ID, "editor-message").text == "已保存")
    with open(path, encoding="utf-8") as f:
        assert f.read().endswith("mine\n")
    # Someone else writes the file meanwhile.
    with open(path, "w", encoding="utf-8") as f:
        f.write("theirs\n")
    codemirror_type(d, "again\n")
    d.find_element(By.ID, "draft-save").click()
    # Said once, with the ways on beside it.
    conflict = wait(d, lambda d: d.find_element(By.ID, "editor-conflict").is_displayed()
                    and d.find_element(By.ID, "editor-conflict"))
    said = "文件在打开后已在磁盘上改动，你的修改还没有保存。"
    assert conflict.find_element(By.ID, "editor-conflict-text").text == said
    assert d.find_element(By.ID, "view-editor").get_attribute("textContent").count("磁盘上改动") == 1
    with open(path, encoding="utf-8") as f:
        assert f.read() == "theirs\n"
    # Read again from disk, the edits go as the user chose.
    click_id(d, "editor-reload")
    wait(d, lambda d: d.execute_script(
        "return document.querySelector('#draft-body .CodeMirror').CodeMirror.getValue()") == "theirs\n")
    assert not d.find_element(By.ID, "editor-conflict").is_displayed()


def ask(d, question):
    type_into(d, "question", question)
    d.find_element(By.ID, "ask").click()


def test_two_conversations_reopen_and_evidence_lands_on_its_line(app, folder):
    d = app.driver
    root, _ = folder
    click_id(d, "new-conversation")
    ask(d, "apples")
    wait(d, lambda d: "apples" in d.find_element(By.ID, "answer").text.lower() or "Apples" in d.find_element(By.ID, "answer").text)
    wait(d, lambda d: d.find_element(By.ID, "query-progress").text == "已完成")
    click_id(d, "new-conversation")
    assert not d.find_elements(By.CSS_SELECTOR, "#thread-messages li")
    ask(d, "bananas")
    wait(d, lambda d: "Bananas" in d.find_element(By.ID, "answer").text)
    items = wait(d, lambda d: len(d.find_elements(By.CSS_SELECTOR, "#conversations li")) == 2
                 and d.find_elements(By.CSS_SELECTOR, "#conversations li"))
    picture(d, "thread-1280.png")
    first = [li for li in items if li.find_element(By.CSS_SELECTOR, "button").get_attribute("textContent") == "apples"][0]
    first.find_element(By.CSS_SELECTOR, "button").click()
    wait(d, lambda d: [q.text for q in d.find_elements(By.CSS_SELECTOR, "#thread-messages .question")] == ["apples"])

    # Evidence opens its document at its line.
    link = d.find_element(By.CSS_SELECTOR, "#evidence li button.evidence-open")
    item = d.find_element(By.CSS_SELECTOR, "#evidence li")
    path, line = item.get_attribute("data-path"), int(item.get_attribute("data-line"))
    d.execute_script("arguments[0].closest('details').open = true", link)
    link.click()
    wait(d, lambda d: text_of(d, "document-path") == path)
    target = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#document-body .target-line"))[0]
    assert int(target.get_attribute("data-line")) <= line
    with open(path, encoding="utf-8") as f:
        wanted = f.read().split("\n")[line - 1]
    assert wanted.strip("# ") in target.text


def test_a_tool_call_is_approved(app, folder):
    d = app.driver
    click_id(d, "new-conversation")
    ask(d, f"{TOOL} apples")
    prompt = wait(d, lambda d: [p for p in d.find_elements(By.ID, "tool-approval") if p.is_displayed()], 20)[0]
    assert TOOL in prompt.find_element(By.ID, "tool-approval-text").text
    assert "apples" in prompt.find_element(By.CSS_SELECTOR, ".tool-arguments").text
    d.find_element(By.ID, "tool-allow").click()
    wait(d, lambda d: d.find_element(By.ID, "ask-message").text == "已允许调用工具")
    wait(d, lambda d: d.find_element(By.ID, "query-progress").text == "已完成", 20)
    assert not d.find_element(By.ID, "tool-approval").is_displayed()
    # A question stopped says so.
    ask(d, f"{TOOL} bananas")
    wait(d, lambda d: d.find_element(By.ID, "tool-approval").is_displayed(), 20)
    d.find_element(By.ID, "ask-cancel").click()
    wait(d, lambda d: d.find_element(By.ID, "query-progress").text == "已停止")


def test_walk_the_exploration_graph(app, folder):
    d = app.driver
    click_id(d, "nav-explore")
    # The graph starts from the folder last opened; this walk is over every
    # folder of the library.
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, '#explore-scope option[value=""]'))
    Select(d.find_element(By.ID, "explore-scope")).select_by_value("")
    nodes = wait(d, lambda d: len(d.find_elements(By.CSS_SELECTOR, "#explore-canvas .node")) >= 3
                 and d.find_elements(By.CSS_SELECTOR, "#explore-canvas .node"), 20)
    assert d.find_elements(By.CSS_SELECTOR, "#explore-canvas .edge")
    canvas = d.find_element(By.ID, "explore-canvas")
    # Pan and zoom.
    before = canvas.get_attribute("data-pan")
    # (Offsets count from the element's centre: start near its corner, off the nodes.)
    size = canvas.size
    ActionChains(d).move_to_element_with_offset(canvas, -size["width"] // 2 + 8, -size["height"] // 2 + 8) \
        .click_and_hold().move_by_offset(60, 40).release().perform()
    wait(d, lambda d: canvas.get_attribute("data-pan") != before)
    zoom = float(canvas.get_attribute("data-zoom"))
    d.find_element(By.ID, "explore-zoom-in").click()
    assert float(canvas.get_attribute("data-zoom")) > zoom
    # A node with neighbours: its neighbours, then why they are related.
    edge = d.find_element(By.CSS_SELECTOR, "#explore-canvas .edge")
    source = edge.get_attribute("data-source")
    d.execute_script("arguments[0].dispatchEvent(new MouseEvent('click', {bubbles: true}))",
                     d.find_element(By.CSS_SELECTOR, f'#explore-canvas .node[data-id="{source}"]'))
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#explore-neighbours li"))
    assert d.find_elements(By.CSS_SELECTOR, "#explore-canvas .node.selected")
    d.find_element(By.CSS_SELECTOR, "#explore-neighbours li .neighbour-evidence").click()
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#explore-evidence li.evidence-pair"))
    # Walking on: a neighbour becomes the centre.
    neighbour = d.find_element(By.CSS_SELECTOR, "#explore-neighbours li")
    next_id = neighbour.get_attribute("data-id")
    neighbour.find_element(By.CSS_SELECTOR, ".neighbour-open").click()
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#explore-canvas .node.selected[data-id="{next_id}"]'))
    picture(d, "explore-1280.png")


def test_search_clears_and_follows_the_roots(app, folder):
    d = app.driver
    _, other = folder
    add_root(d, other)
    type_into(d, "search", "zebra")
    d.find_element(By.ID, "search-run").click()
    zebra = os.path.join(other, "zebra.md")
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#search-results li[data-path="{zebra}"]'))
    # Results of a removed root go.
    d.find_element(By.CSS_SELECTOR, f'#roots li[data-path="{other}"] .root-remove').click()
    click_id(d, "confirm-ok")
    wait(d, lambda d: not d.find_elements(By.CSS_SELECTOR, f'#roots li[data-path="{other}"]'))
    wait(d, lambda d: not d.find_elements(By.CSS_SELECTOR, f'#search-results li[data-path="{zebra}"]'))
    # An empty query clears the results.
    type_into(d, "search", "apples")
    d.find_element(By.ID, "search-run").click()
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#search-results li"))
    box = d.find_element(By.ID, "search")
    box.send_keys(Keys.CONTROL + "a")
    box.send_keys(Keys.BACKSPACE)
    wait(d, lambda d: not d.find_elements(By.CSS_SELECTOR, "#search-results li"))


def test_management_asks_before_destroying(app, folder):
    d = app.driver
    root, _ = folder
    click_id(d, "nav-manage")
    card = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#manage-roots details[data-path="{root}"]'))[0]
    card.find_element(By.TAG_NAME, "summary").click()
    wait(d, lambda d: card.find_element(By.CSS_SELECTOR, "input[id$='-convert']").is_selected())
    wait(d, lambda d: d.find_element(By.ID, "manage-status-line").text)
    d.find_element(By.ID, "manage-remove-all").click()
    click_id(d, "confirm-cancel")
    assert not d.find_elements(By.ID, "confirm-dialog")
    assert d.find_elements(By.CSS_SELECTOR, f'#roots li[data-path="{root}"]')
    picture(d, "manage-1280.png")
    click_id(d, "nav-app")
    wait(d, lambda d: text_of(d, "app-data-directory"))
    assert len(d.find_elements(By.CSS_SELECTOR, "#app-about button")) == 5
    picture(d, "app-1280.png")


def texts(d):
    return {i: d.find_element(By.ID, i).text for i in ("root-add", "search-run", "draft-new", "new-conversation")}


def test_switch_the_language_and_see_the_texts_change(app, folder):
    d = app.driver
    assert texts(d) == {"root-add": "添加文件夹", "search-run": "搜索", "draft-new": "新草稿", "new-conversation": "新对话"}
    labels = [o.text for o in d.find_elements(By.CSS_SELECTOR, "#language-select option")]
    assert labels[:2] == ["简体中文", "English"]
    Select(d.find_element(By.ID, "language-select")).select_by_value("en")
    wait(d, lambda d: texts(d)["root-add"] == "Add folder")
    assert texts(d) == {"root-add": "Add folder", "search-run": "Search", "draft-new": "New draft",
                        "new-conversation": "New conversation"}
    assert d.execute_script("return document.documentElement.lang") == "en"
    # The setting is kept by the service: the application announces it back.
    wait(d, lambda d: app.invoke("get_settings")[1]["language"] == "en")
    Select(d.find_element(By.ID, "language-select")).select_by_value("zh-CN")
    wait(d, lambda d: texts(d)["root-add"] == "添加文件夹")
    wait(d, lambda d: app.invoke("get_settings")[1]["language"] == "zh-CN")


WRAP_CHECK = """
const out = [];
for (const node of document.querySelectorAll('button, label, h1, h2, h3, summary, .pill, .badge, li > .link, .cut, option')) {
  const style = getComputedStyle(node);
  const box = node.getBoundingClientRect();
  if (!box.width || !box.height || style.visibility === 'hidden') continue;
  const text = (node.textContent || '').trim();
  if (text.length < 2) continue;
  const size = parseFloat(style.fontSize) || 14;
  const line = parseFloat(style.lineHeight) || size * 1.3;
  // A label broken after every character is about one character wide and
  // many lines high.
  if (box.width < size * 1.6 && box.height > line * 1.8) out.push([node.id || node.className || node.tagName, text, box.width, box.height]);
}
return out;
"""




def test_a_760_px_window_keeps_its_labels_whole(app, folder):
    d = app.driver
    root, _ = folder
    if not set_width(app, 760):
        pytest.skip("the window could not be resized on this display")
    try:
        # The side panel folds away and opens over the main area.
        wait(d, lambda d: not d.find_element(By.ID, "side").is_displayed())
        for view in ("nav-manage", "nav-app", "nav-explore"):
            d.find_element(By.ID, "side-toggle").click()
            click_id(d, view)
            wait(d, lambda d: not d.find_element(By.ID, "side").is_displayed())
            assert d.execute_script(WRAP_CHECK) == [], view
            picture(d, f"{view[4:]}-760.png")
        d.find_element(By.ID, "side-toggle").click()
        wait(d, lambda d: d.find_element(By.ID, "side").is_displayed())
        assert d.execute_script(WRAP_CHECK) == []
        # A long name is cut with an ellipsis and shown whole on hover.
        name = d.find_element(By.CSS_SELECTOR, f'#roots li[data-path="{root}"] .root-open')
        assert name.get_attribute("title") == root
        open_file(d, root, "rich.md")
        wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#document-body table"))
        assert d.execute_script(WRAP_CHECK) == []
        picture(d, "reader-760.png")
        # The outline opens over the text; a jump from it closes it.
        click_id(d, "aside-toggle")
        headings = lambda d: [b.get_attribute("textContent")
                              for b in d.find_elements(By.CSS_SELECTOR, "#outline .outline-item button") if b.is_displayed()]
        assert page.wait_for_value(d, lambda d: "Tasks" in headings(d), True), \
            (headings(d), d.find_element(By.ID, "main-view").get_attribute("data-aside"))
        d.find_element(By.CSS_SELECTOR, "#outline .outline-item[data-line] button[title='Tasks']").click()
        wait(d, lambda d: not d.find_element(By.ID, "aside").is_displayed())
        assert d.find_element(By.ID, "aside-toggle").get_attribute("aria-expanded") == "false"
        click_id(d, "side-toggle") if not d.find_element(By.ID, "side").is_displayed() else None
        click_id(d, "new-conversation")
        assert d.execute_script(WRAP_CHECK) == []
        picture(d, "thread-760.png")
        d.find_element(By.ID, "side-toggle").click()
        click_id(d, "draft-new")
        wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#draft-body .CodeMirror"))
        assert d.execute_script(WRAP_CHECK) == []
        picture(d, "editor-760.png")
    finally:
        set_width(app, 1280)
