"""The views of the desktop's own commands in the real window, each along its
main path and one failure: the web clipper, the converter and its MinerU
form, the runtime limits, chat histories, online imports, agents' files,
Apple Notes in note import, chat images asked about in a conversation, and
editing and deleting a question of the thread."""
import gzip
import json
import os
import shutil
import sqlite3
import subprocess
import tempfile

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.remote.file_detector import UselessFileDetector

import conftest
import page
from page import environment, type_into, wait

ARTIFACTS = os.environ.get("RAZ_E2E_ARTIFACTS", tempfile.gettempdir())


@pytest.fixture(scope="module")
def app():
    # A converter install runs this long in the stand-in: long enough to be
    # seen under way and cancelled, short enough to wait for.
    with environment(RAZ_STANDIN_DOCLING_INSTALL_MS="1500"), conftest.launch("raz-e2e-commands-") as s:
        # The driver runs on this machine: paths typed are local paths.
        s.driver.file_detector = UselessFileDetector()
        yield s


def open_area(driver, area, ready_id):
    driver.execute_script("location.hash = arguments[0]", "#/area/" + area)
    wait(driver, lambda d: d.execute_script(
        "const c = document.getElementById('area-body');"
        "return c && c.dataset.area === arguments[0] && document.getElementById(arguments[1]) !== null",
        area, ready_id))


def text_of(driver, element_id):
    return driver.execute_script("const n = document.getElementById(arguments[0]); return n ? n.textContent : ''",
                                 element_id)


def wait_text(driver, element_id, part, timeout=10):
    return wait(driver, lambda d: part in text_of(d, element_id) and text_of(d, element_id), timeout)


def empty(driver, element_id):
    driver.find_element(By.ID, element_id).clear()


def click(driver, element_id):
    driver.find_element(By.ID, element_id).click()


def screenshot(name):
    if shutil.which("import"):
        subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, name)], timeout=10, check=False)


def test_web_clipper_lists_its_packages_and_names_a_missing_one(app):
    d = app.driver
    open_area(d, "tools-web-clipper", "clipper-packages")
    wait(d, lambda d: len(d.find_elements(By.CSS_SELECTOR, ".clipper-package")) == 2)
    assert d.find_element(By.CSS_SELECTOR, ".clipper-package[data-browser='chrome']").get_attribute("data-carried") == "yes"
    assert d.find_element(By.CSS_SELECTOR, ".clipper-package[data-browser='safari']").get_attribute("data-carried") == "no"
    assert len(d.find_elements(By.CSS_SELECTOR, "#clipper-steps li")) == 5
    click(d, "clipper-export-safari")
    wait_text(d, "clipper-status", "当前版本未附带此浏览器的扩展安装包")


def docling_state(driver):
    return driver.execute_script(
        "const n = document.getElementById('docling-state-word'); return n ? n.dataset.state : null")


def test_converter_installs_with_progress_cancels_and_refuses_a_missing_component(app):
    d = app.driver
    open_area(d, "converter", "docling")
    wait(d, lambda d: docling_state(d) == "notInstalled")
    # A converter that is not there is not offered for uninstalling.
    assert not d.find_element(By.ID, "docling-uninstall").is_displayed()
    # An install under way shows its progress and can be cancelled.
    click(d, "docling-install")
    wait(d, lambda d: docling_state(d) == "running")
    assert d.find_element(By.ID, "docling-progress").is_displayed()
    click(d, "docling-cancel")
    wait_text(d, "docling-log", "安装已取消")
    wait(d, lambda d: docling_state(d) == "notInstalled")
    # A whole install ends with its formats offered and its profile marked.
    assert page.toggle(d, "docling-profile-media")
    click(d, "docling-install-profiles")
    wait(d, lambda d: docling_state(d) == "installed", 10)
    assert "audio" in text_of(d, "docling-formats")
    assert d.find_element(By.CSS_SELECTOR, "[data-profile='media'] .profile-mark").get_attribute("data-installed") == "yes"
    assert wait(d, lambda d: d.find_element(By.ID, "docling-uninstall").is_displayed())
    # A component file that is not there is refused in the service's words.
    type_into(d, "docling-component-path", "/no/such/component.whl")
    click(d, "docling-import")
    wait_text(d, "docling-status", "找不到组件文件：/no/such/component.whl")


def test_mineru_form_is_drawn_from_the_schema_and_saved(app):
    d = app.driver
    open_area(d, "converter", "mineru")
    wait(d, lambda d: d.find_elements(By.ID, "mineru-form-concurrency"))
    # The schema names the providers: a list of choices, not a text box.
    options = [o.get_attribute("value") for o in d.find_elements(By.CSS_SELECTOR, "#mineru-form-provider option")]
    assert options == ["302", "official", "local"]
    # Named as the service settings name them.
    names = [o.get_attribute("textContent") for o in d.find_elements(By.CSS_SELECTOR, "#mineru-form-provider option")]
    assert names == ["302 AI", "MinerU 官方", "本机"]
    open_area(d, "service-settings", "settings-mineru-provider")
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#settings-mineru-provider option"))
    assert [o.get_attribute("textContent")
            for o in d.find_elements(By.CSS_SELECTOR, "#settings-mineru-provider option")] == names
    open_area(d, "converter", "mineru")
    wait(d, lambda d: d.find_elements(By.ID, "mineru-form-concurrency"))
    assert not d.find_elements(By.ID, "mineru-form-has_key")
    type_into(d, "mineru-form-concurrency", "5")
    click(d, "mineru-save")
    wait_text(d, "mineru-status", "MinerU 设置已保存")
    assert app.invoke("get_settings")[1]["mineru"]["concurrency"] == 5
    empty(d, "mineru-form-task_timeout_secs")
    click(d, "mineru-save")
    wait_text(d, "mineru-status", "“任务时限（秒）”须为不小于 0 的整数")
    screenshot("command-views-converter-1280.png")


def test_runtime_limits_are_drawn_from_the_schema_and_saved(app):
    d = app.driver
    open_area(d, "runtime", "runtime-settings")
    box = wait(d, lambda d: d.find_elements(By.ID, "runtime-form-docling_threads"))[0]
    assert box.get_attribute("value") == "2"
    assert len(d.find_elements(By.CSS_SELECTOR, "#runtime-form [data-key]")) == 35
    wait_text(d, "runtime-data-path", os.path.join(app.home, "data"))
    type_into(d, "runtime-form-docling_threads", "3")
    click(d, "runtime-save")
    wait_text(d, "runtime-status", "运行限制已保存")
    assert app.invoke("get_settings")[1]["runtime"]["docling_threads"] == 3
    empty(d, "runtime-form-query_workers")
    click(d, "runtime-save")
    wait_text(d, "runtime-status", "“查询工作线程数”须为不小于 0 的整数")


def write_history(home):
    folder = os.path.join(home, ".claude", "projects", "garden")
    os.makedirs(folder, exist_ok=True)
    lines = [
        {"type": "user", "message": {"role": "user", "content": "如何种番茄"}},
        {"type": "assistant", "message": {"role": "assistant", "content": [{"type": "text", "text": "番茄要充足的阳光。"}]}},
        {"type": "assistant", "message": {"role": "assistant", "content": [{"type": "tool_use", "text": "ls"}]}},
    ]
    with open(os.path.join(folder, "tomato.jsonl"), "w", encoding="utf-8") as f:
        for line in lines:
            f.write(json.dumps(line, ensure_ascii=False) + "\n")


def test_chat_sessions_are_listed_previewed_and_imported(app):
    d = app.driver
    write_history(app.home)
    open_area(d, "chat-sessions", "chat-sessions-view")
    item = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, ".chat-session"))[0]
    assert item.find_element(By.CSS_SELECTOR, ".chat-session-title").text == "如何种番茄"
    assert "garden" in [o.get_attribute("value") for o in d.find_elements(By.CSS_SELECTOR, "#chat-sessions-project option")]
    item.find_element(By.CSS_SELECTOR, ".chat-session-preview").click()
    wait_text(d, "chat-preview-body", "番茄要充足的阳光。")
    item.find_element(By.CSS_SELECTOR, ".chat-session-pick").click()
    click(d, "chat-sessions-import")
    wait_text(d, "chat-sessions-status", "已导入 1 个文件")
    imported = os.path.join(app.home, "data", "chat-imports", "claude", "garden_tomato.md")
    with open(imported, encoding="utf-8") as f:
        assert "番茄要充足的阳光。" in f.read()
    assert os.stat(imported).st_mode & 0o777 == 0o600
    # A folder that is not there is named.
    type_into(d, "chat-sessions-root", "/no/such/histories")
    click(d, "chat-sessions-list")
    wait_text(d, "chat-sessions-status", "找不到聊天记录文件夹：/no/such/histories")
    screenshot("command-views-chat-sessions-1280.png")


def test_online_sources_are_saved_run_and_removed(app):
    d = app.driver
    open_area(d, "online-import", "online-import")
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#online-sources li"))
    type_into(d, "online-address", "https://example.com/feed.xml")
    type_into(d, "online-directory", os.path.join(app.home, "feeds"))
    click(d, "online-save")
    wait_text(d, "online-status", "来源名称不能为空")
    type_into(d, "online-name", "园艺周刊")
    click(d, "online-save")
    wait_text(d, "online-status", "已保存：园艺周刊")
    source = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, ".online-source"))[0]
    assert source.find_element(By.CSS_SELECTOR, ".online-source-name").text == "园艺周刊"
    source.find_element(By.CSS_SELECTOR, ".online-run").click()
    entry = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, ".online-run-entry"))[0]
    assert entry.get_attribute("data-status") == "failed"
    assert "替身服务不访问网络" in entry.text
    source.find_element(By.CSS_SELECTOR, ".online-remove").click()
    wait_text(d, "online-status", "已移除")
    wait(d, lambda d: not d.find_elements(By.CSS_SELECTOR, ".online-source"))


def test_agent_files_are_scanned_and_taken(app):
    d = app.driver
    agent = os.path.join(app.home, ".claude", "outputs")
    os.makedirs(agent, exist_ok=True)
    for name, body in (("report.html", "<p>hi</p>"), ("plan.md", "# plan"), ("data.bin", "x")):
        with open(os.path.join(agent, name), "w") as f:
            f.write(body)
    open_area(d, "agent-artifacts", "agent-artifacts")
    d.find_element(By.ID, "artifact-agent-claude-code").click()
    # A destination inside the folder scanned is refused.
    type_into(d, "artifact-destination", os.path.join(app.home, ".claude", "taken"))
    click(d, "artifact-scan")
    wait_text(d, "artifact-status", "保存的文件夹不能在被扫描的文件夹内")
    destination = os.path.join(app.home, "agent-files")
    type_into(d, "artifact-destination", destination)
    click(d, "artifact-scan")
    wait(d, lambda d: len(d.find_elements(By.CSS_SELECTOR, ".artifact-file")) >= 2)
    paths = [e.text for e in d.find_elements(By.CSS_SELECTOR, ".artifact-file .grow")]
    assert os.path.join(agent, "report.html") in paths and os.path.join(agent, "plan.md") in paths
    assert not any(p.endswith("data.bin") for p in paths)
    # What is unticked stays behind.
    for item in d.find_elements(By.CSS_SELECTOR, ".artifact-file"):
        if item.get_attribute("data-format") == "markdown":
            item.find_element(By.CSS_SELECTOR, ".artifact-pick").click()
    click(d, "artifact-start")
    wait_text(d, "artifact-status", "已导入")
    assert os.path.exists(os.path.join(destination, "claude-code", "outputs", "report.html"))
    assert not os.path.exists(os.path.join(destination, "claude-code", "outputs", "plan.md"))


def protobuf_field(number, payload):
    key = (number << 3) | 2
    out = bytearray([key])
    n = len(payload)
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            break
    return bytes(out) + payload


def notes_container():
    """A copied Notes folder: one account, one folder, one note with a
    picture attached."""
    container = tempfile.mkdtemp(prefix="raz-e2e-apple-")
    db = sqlite3.connect(os.path.join(container, "NoteStore.sqlite"))
    db.executescript("""
      CREATE TABLE z_primarykey (z_ent INTEGER, z_name TEXT);
      CREATE TABLE ziccloudsyncingobject (z_pk INTEGER PRIMARY KEY, z_ent INTEGER, ztitle1 TEXT, ztitle2 TEXT,
        zfoldertype INTEGER, zfolder INTEGER, zidentifier TEXT, zmarkedfordeletion INTEGER, znote INTEGER,
        zmedia INTEGER, zfilename TEXT);
      CREATE TABLE zicnotedata (z_pk INTEGER PRIMARY KEY, znote INTEGER, zdata BLOB);
      INSERT INTO z_primarykey VALUES (1, 'ICAccount'), (2, 'ICFolder'), (3, 'ICNote');
      INSERT INTO ziccloudsyncingobject (z_pk, z_ent, zidentifier) VALUES (1, 1, 'LocalAccount');
      INSERT INTO ziccloudsyncingobject (z_pk, z_ent, ztitle2) VALUES (10, 2, 'Recipes');
      INSERT INTO ziccloudsyncingobject (z_pk, z_ent, ztitle1, zfolder) VALUES (20, 3, 'Pancakes', 10);
      INSERT INTO ziccloudsyncingobject (z_pk, z_ent, znote, zmedia) VALUES (30, 4, 20, 31);
      INSERT INTO ziccloudsyncingobject (z_pk, z_ent, zidentifier, zfilename) VALUES (31, 5, 'M1', 'photo.png');
    """)
    text = "Pancakes\nFlour, milk & eggs.\n\ufffc".encode()
    body = gzip.compress(protobuf_field(2, protobuf_field(3, protobuf_field(2, text))))
    db.execute("INSERT INTO zicnotedata VALUES (1, 20, ?)", (body,))
    db.commit()
    db.close()
    media = os.path.join(container, "Accounts", "LocalAccount", "Media", "M1")
    os.makedirs(media)
    with open(os.path.join(media, "photo.png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\nnot really")
    return container


def test_apple_notes_are_read_from_a_copied_database(app):
    d = app.driver
    open_area(d, "tools-import", "import-source")
    page.choose_option(d, "import-source", "apple")
    wait(d, lambda d: d.find_element(By.ID, "import-apple").is_displayed())
    # A folder without a Notes database: said why Apple Notes is not offered.
    empty = tempfile.mkdtemp(prefix="raz-e2e-no-notes-")
    type_into(d, "import-apple-path", empty)
    click(d, "import-apple-find")
    wait_text(d, "import-status", "无法读取 Apple Notes 数据文件")
    wait_text(d, "import-apple-why", "NoteStore.sqlite")
    container = notes_container()
    destination = tempfile.mkdtemp(prefix="raz-e2e-apple-dest-")
    # What the destination already holds keeps its name.
    os.makedirs(os.path.join(destination, "Apple Notes", "Recipes"))
    with open(os.path.join(destination, "Apple Notes", "Recipes", "Pancakes.md"), "w") as f:
        f.write("# Pancakes\n\nan older note\n")
    type_into(d, "import-destination", destination)
    type_into(d, "import-apple-path", container)
    click(d, "import-apple-find")
    wait(d, lambda d: any(e.text.endswith(".md") for e in d.find_elements(By.CSS_SELECTOR, ".import-file")), 15)
    wait_text(d, "import-existing", "1")
    click(d, "import-finish")
    wait(d, lambda d: d.find_elements(By.ID, "import-finished"), 15)
    folder = os.path.join(destination, "Apple Notes")
    with open(os.path.join(folder, "Recipes", "Pancakes 2.md"), encoding="utf-8") as f:
        note = f.read()
    assert "Flour, milk & eggs." in note and "attachments/photo.png" in note
    with open(os.path.join(folder, "Recipes", "Pancakes.md")) as f:
        assert "an older note" in f.read()
    with open(os.path.join(folder, "attachments", "photo.png"), "rb") as f:
        assert f.read() == b"\x89PNG\r\n\x1a\nnot really"
    for path in (container, destination, empty):
        shutil.rmtree(path, ignore_errors=True)


def test_a_question_is_asked_with_images_then_edited_and_deleted(app):
    d = app.driver
    folder = tempfile.mkdtemp(prefix="raz-e2e-image-path-")
    photo = os.path.join(folder, "leaf.png")
    subprocess.run(["convert", "-size", "40x30", "xc:#33aa55", photo], check=True, timeout=30)
    text_file = os.path.join(folder, "note.txt")
    with open(text_file, "w") as f:
        f.write("not an image")
    open_area(d, "tools-chat-image", "chat-image-path")
    type_into(d, "chat-image-path", text_file)
    click(d, "chat-image-path-attach")
    wait_text(d, "chat-image-status", "请选择 JPG、PNG、WebP、GIF、BMP、TIFF 或 HEIC 照片")
    type_into(d, "chat-image-path", photo)
    click(d, "chat-image-path-attach")
    item = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, ".chat-image"))[0]
    assert item.find_element(By.CSS_SELECTOR, ".chat-image-name").text == "leaf.png"
    type_into(d, "chat-question", "这片叶子是什么")
    click(d, "chat-image-ask")
    shown = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#thread-messages .message-images"), 10)[0]
    assert shown.text == "附有 1 张图片"
    conversations = app.invoke("list_conversations")[1]
    asked = [c for c in conversations if c["title"] == "这片叶子是什么"]
    assert asked and asked[0]["messages"][0]["images"][0]["id"] == item.get_attribute("data-id")
    # The question edited in place is asked again, with its images.
    d.find_element(By.CSS_SELECTOR, "#thread-messages .message-edit").click()
    box = d.find_element(By.CSS_SELECTOR, ".message-edit-input")
    box.clear()
    box.send_keys("这片叶子属于哪种树")
    d.find_element(By.CSS_SELECTOR, ".message-edit-save").click()
    wait(d, lambda d: [e.text for e in d.find_elements(By.CSS_SELECTOR, "#thread-messages .question")] == ["这片叶子属于哪种树"])
    again = wait(d, lambda d: [c for c in app.invoke("list_conversations")[1] if c["id"] == asked[0]["id"]
                               and [m["question"] for m in c["messages"]] == ["这片叶子属于哪种树"]], 30)
    assert [i["id"] for i in again[0]["messages"][0]["images"]] == [item.get_attribute("data-id")]
    page.click_first(d, "#thread-messages .message-delete", 30)
    wait(d, lambda d: d.find_element(By.ID, "confirm-dialog").is_displayed())
    d.find_element(By.ID, "confirm-ok").click()
    wait(d, lambda d: not d.find_elements(By.CSS_SELECTOR, "#thread-messages .message"))
    kept = [c for c in app.invoke("list_conversations")[1] if c["id"] == asked[0]["id"]]
    assert kept and kept[0]["messages"] == []
    shutil.rmtree(folder, ignore_errors=True)


def test_the_views_fit_a_760_px_window(app):
    d = app.driver
    try:
        d.set_window_size(760, 850)
    except Exception:
        pass
    if abs(d.execute_script("return window.innerWidth") - 760) > 20:
        pytest.skip("the window could not be resized on this display")
    try:
        for area, ready in (("converter", "mineru-form-concurrency"), ("chat-sessions", "chat-sessions-view"),
                            ("agent-artifacts", "agent-artifacts"), ("online-import", "online-import"),
                            ("runtime", "runtime-form-docling_threads"), ("tools-web-clipper", "clipper-packages")):
            open_area(d, area, ready)
            wide = d.execute_script(
                "const view = document.querySelector('.command-view');"
                "return view.scrollWidth > view.clientWidth + 1 ? [view.scrollWidth, view.clientWidth] : null")
            assert wide is None, (area, wide)
            screenshot(f"command-views-{area}-760.png")
    finally:
        try:
            d.set_window_size(1280, 850)
        except Exception:
            pass


# ---- layout in every language, at 1280 and 760 px ----
# What a view must keep whole: a field's placeholder fits its field, a
# heading stays on one line, the parts of one row (names, state pills,
# buttons) stand on one line and wrap only between them, and no text of a
# sentence runs out of its box.
LAYOUT_CHECK = """
const root = document.getElementById('area-body');
const out = [];
const measure = document.createElement('canvas').getContext('2d');
const seen = (node) => node.getClientRects().length && getComputedStyle(node).visibility !== 'hidden';
for (const input of root.querySelectorAll('input[placeholder], textarea[placeholder]')) {
  if (!seen(input) || !input.placeholder) continue;
  const style = getComputedStyle(input);
  measure.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
  const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  if (measure.measureText(input.placeholder).width > room + 1) out.push(['placeholder cut', input.id, input.placeholder]);
}
for (const heading of root.querySelectorAll('h2, h3')) {
  if (!seen(heading)) continue;
  const style = getComputedStyle(heading);
  const line = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.3;
  if (heading.getBoundingClientRect().height > line * 1.5) out.push(['heading wraps', heading.id, heading.textContent]);
}
for (const row of root.querySelectorAll('.cli-integration')) {
  if (!seen(row)) continue;
  const middles = [...row.querySelectorAll(':scope > .pill, :scope > button')].map((n) => {
    const box = n.getBoundingClientRect();
    return box.top + box.height / 2;
  });
  if (Math.max(...middles) - Math.min(...middles) > 2) out.push(['row out of line', row.dataset.integration, middles]);
}
const rows = [...root.querySelectorAll('.cli-integration')].filter(seen);
for (const part of ['.cli-state', '.cli-install', '.cli-remove']) {
  const lefts = rows.map((row) => row.querySelector(part)).filter(Boolean).map((n) => Math.round(n.getBoundingClientRect().left));
  if (new Set(lefts).size > 1) out.push(['column out of line', part, lefts]);
}
// A phrase beside controls is broken over two lines.
for (const node of root.querySelectorAll('span, label')) {
  if (!seen(node) || getComputedStyle(node).display !== 'inline' || node.getClientRects().length < 2) continue;
  if (node.parentElement.querySelector(':scope > button, :scope > input, :scope > select, :scope > label')) {
    out.push(['phrase broken', node.id || node.className, node.textContent]);
  }
}
for (const node of root.querySelectorAll('button, label, .pill, p, span, strong, h2, h3, h4, summary')) {
  if (!seen(node) || node.closest('pre')) continue;
  if (node.scrollWidth > node.clientWidth + 1 && getComputedStyle(node).overflowX !== 'visible') {
    const cut = getComputedStyle(node).textOverflow === 'ellipsis';
    if (!cut) out.push(['text runs out', node.id || node.className, node.textContent.slice(0, 60)]);
  }
}
return out;
"""

LAID_OUT = [("chat-sessions", "chat-sessions-view"), ("service-settings", "settings-answer-url"),
            ("cli", None), ("tools-import", None), ("converter", "docling"), ("agent-artifacts", None),
            ("online-import", None), ("network-proxy", "proxy-mode"), ("backup", "backup-file")]


def set_language(d, code):
    d.execute_script("const s = document.getElementById('language-select'); s.value = arguments[0];"
                     "s.dispatchEvent(new Event('change'))", code)
    wait(d, lambda d: d.execute_script("return document.documentElement.lang") == code)


def test_views_keep_their_texts_whole_in_every_language_and_width(app):
    d = app.driver
    found = []
    try:
        for width in (1280, 760):
            page.set_width(app, width)
            for code in ("zh-CN", "en", "zh-TW", "ja", "ko", "es"):
                set_language(d, code)
                for area, ready in LAID_OUT:
                    d.execute_script("location.hash = arguments[0]", "#/area/" + area)
                    wait(d, lambda d: d.execute_script(
                        "const c = document.getElementById('area-body');"
                        "return Boolean(c && c.dataset.mounted === arguments[0] && c.firstElementChild"
                        " && (!arguments[1] || document.getElementById(arguments[1]) !== null))", area, ready))
                    # A view still drawing its answers is "not yet".
                    problems = page.wait_for_value(d, lambda d: d.execute_script(LAYOUT_CHECK), [], 5)
                    found += [(width, code, area, *problem) for problem in problems]
    finally:
        set_language(d, "zh-CN")
        page.set_width(app, 1280)
    assert found == [], "\n".join(map(repr, found))
