"""The desktop tools in the real window: media files play and seek through
the media scheme, an attached photo is scaled down by the desktop, and a
folder of Markdown notes is imported into a new destination that becomes a
root."""
import base64
import hashlib
import io
import json
import os
import zipfile
import shutil
import struct
import subprocess
import tempfile
import wave

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.remote.file_detector import UselessFileDetector

import conftest
import page
from page import wait, wait_for_value


@pytest.fixture(scope="module")
def app():
    with conftest.launch("raz-e2e-tools-app-") as s:
        # The driver runs on this machine: file inputs take local paths.
        s.driver.file_detector = UselessFileDetector()
        yield s


@pytest.fixture(scope="module")
def media_folder():
    folder = tempfile.mkdtemp(prefix="raz-e2e-media-")
    # Three seconds of a 440 Hz tone, 16-bit mono.
    with wave.open(os.path.join(folder, "tone.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"".join(struct.pack("<h", int(8000 * ((i * 440 // 8000) % 2 * 2 - 1)))
                               for i in range(8000 * 3)))
    # Three seconds of video, Motion JPEG in a QuickTime file.
    subprocess.run(
        ["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=30", "!",
         "video/x-raw,width=160,height=120,framerate=10/1", "!", "jpegenc", "!", "qtmux", "!",
         "filesink", "location=" + os.path.join(folder, "clip.mov")],
        check=True, timeout=30)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)



def open_area(driver, area):
    driver.execute_script("location.hash = arguments[0]", "#/area/" + area)
    wait(driver, lambda d: d.execute_script(
        "return [...document.querySelectorAll('[data-area]')].some("
        "(c) => c.dataset.area === arguments[0] && c.querySelector('.tools-view') !== null)", area))


def media_state(driver):
    return driver.execute_script(
        "const m = document.getElementById('media-element');"
        "return m ? {ready: m.readyState, duration: m.duration, time: m.currentTime, error: m.error && m.error.code,"
        " width: m.videoWidth || 0, paused: m.paused} : null")


def play_and_seek(driver, name):
    driver.find_element(By.CSS_SELECTOR, f".media-play[data-path$='/{name}']").click()
    state = wait(driver, lambda d: (media_state(d) or {}).get("ready", 0) >= 1 and media_state(d), 15)
    assert state["error"] is None, state
    assert 2.5 < state["duration"] < 3.5, state
    driver.execute_script("document.getElementById('media-element').muted = true;"
                          "document.getElementById('media-element').play()")
    wait(driver, lambda d: media_state(d)["time"] > 0.2, 15)
    driver.execute_script(
        "const m = document.getElementById('media-element'); window.__seeked = false;"
        "m.addEventListener('seeked', () => { window.__seeked = true; }, {once: true}); m.currentTime = 2.0")
    wait(driver, lambda d: d.execute_script("return window.__seeked"), 15)
    assert media_state(driver)["time"] >= 1.9
    return media_state(driver)


def test_media_files_play_and_seek(app, media_folder):
    d = app.driver
    resolved, _ = app.invoke("add_root", {"path": media_folder})
    assert resolved
    open_area(d, "tools-media")
    box = d.find_element(By.ID, "media-folder")
    box.clear()
    box.send_keys(media_folder)
    d.find_element(By.ID, "media-list-button").click()
    wait(d, lambda d: len(d.find_elements(By.CSS_SELECTOR, ".media-play")) == 2)
    play_and_seek(d, "tone.wav")
    state = play_and_seek(d, "clip.mov")
    assert state["width"] == 160
    bridge_answers_only_with_the_token(app)
    d.find_element(By.CSS_SELECTOR, "#media-player button").click()
    wait(d, lambda d: media_state(d) is None)


def bridge_answers_only_with_the_token(app):
    """The loopback bridge behind the media elements: the open preview is
    served with this run's token in the address and refused without it."""
    # The application sets it for its web processes, which start with it.
    source = None
    for child in conftest.children(app.app_pid):
        try:
            with open(f"/proc/{child}/environ", "rb") as f:
                env = dict(item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item)
        except OSError:
            continue
        source = env.get(b"RAZ_GST_SOURCE", source)
    assert source is not None
    scheme, port, token = source.decode().split(" ")
    assert scheme == "raz-media"
    preview = app.driver.execute_script(
        "return new URL(document.getElementById('media-element').src).pathname.replace(/^\\/+/, '')")

    def status(path, method="HEAD"):
        import http.client
        c = http.client.HTTPConnection("127.0.0.1", int(port), timeout=5)
        c.request(method, path, headers={"Range": "bytes=0-9"})
        r = c.getresponse()
        r.read()
        c.close()
        return r.status, r.getheader("Content-Range")

    assert status(f"/{token}/{preview}") == (200, None)
    assert status(f"/{token}/{preview}", "GET")[0] == 206
    assert status(f"/{'0' * len(token)}/{preview}")[0] == 403
    assert status(f"/{preview}")[0] == 403
    assert status(f"/{token}/no-such-preview")[0] == 404


def test_an_attached_photo_is_scaled_down(app):
    d = app.driver
    folder = tempfile.mkdtemp(prefix="raz-e2e-photo-")
    photo = os.path.join(folder, "large.jpg")
    subprocess.run(["convert", "-size", "4000x3000", "xc:#3366cc", photo], check=True, timeout=60)
    open_area(d, "tools-chat-image")
    d.find_element(By.ID, "chat-image-input").send_keys(photo)
    item = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, ".chat-image"), 20)[0]
    assert item.find_element(By.CSS_SELECTOR, ".chat-image-name").text == "large.jpg"
    assert item.find_element(By.CSS_SELECTOR, ".chat-image-size").text.strip() == "1600×1200"
    stored = os.path.join(app.home, "data", "chat-images", item.get_attribute("data-id"))
    assert os.path.getsize(stored) > 0
    shutil.rmtree(folder, ignore_errors=True)


def test_markdown_notes_are_imported_into_a_new_root(app):
    d = app.driver
    export = tempfile.mkdtemp(prefix="raz-e2e-notion-")
    first = os.path.join(export, "水果 0123456789abcdef0123456789abcdef.md")
    second = os.path.join(export, "Plans fedcba9876543210fedcba9876543210.md")
    with open(first, "w", encoding="utf-8") as f:
        f.write("# 水果\n\n苹果和香蕉。见 [Plans](Plans%20fedcba9876543210fedcba9876543210.md)\n")
    with open(second, "w", encoding="utf-8") as f:
        f.write("# Plans\n\nGrow more fruit.\n")
    destination = os.path.join(tempfile.mkdtemp(prefix="raz-e2e-import-"), "new-notes")
    open_area(d, "tools-import")
    page.choose_option(d, "import-source", "notion")
    box = d.find_element(By.ID, "import-destination")
    box.clear()
    box.send_keys(destination)
    d.find_element(By.ID, "import-files").send_keys(first + "\n" + second)
    d.find_element(By.ID, "import-convert").click()
    expected = ["Plans.md", "水果.md"]
    names = wait_for_value(d, lambda d: sorted(e.text for e in d.find_elements(By.CSS_SELECTOR, ".import-file")),
                           expected, 15)
    assert names == expected
    d.find_element(By.ID, "import-finish").click()
    target = os.path.join(destination, "Notion")
    finished = wait_for_value(d, lambda d: [e.text for e in d.find_elements(By.ID, "import-finished")], [target], 15)
    assert finished == [target]
    with open(os.path.join(target, "水果.md"), encoding="utf-8") as f:
        assert "](Plans.md)" in f.read()
    resolved, roots = app.invoke("list_roots")
    assert resolved
    assert target in [r["path"] for r in roots]
    shutil.rmtree(export, ignore_errors=True)
    shutil.rmtree(os.path.dirname(destination), ignore_errors=True)


ENEX = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE en-export SYSTEM "http://xml.evernote.com/pub/evernote-export3.dtd">
<en-export><note><title>会议 / 记录</title>
<content><![CDATA[<?xml version="1.0" encoding="UTF-8"?><en-note><h2>议程</h2><div>第一项 <b>重要</b></div>
<ul><li>甲</li><li>乙</li></ul><en-media type="image/png" hash="e9dd2797018cad79186e03e8c5aec8dc"/></en-note>]]></content>
<resource><data encoding="base64">iVBORw0KGgo=</data><mime>image/png</mime>
<resource-attributes><file-name>图.png</file-name></resource-attributes></resource></note></en-export>"""

KEEP = {"title": "购物", "textContent": "记得买", "isTrashed": False,
        "listContent": [{"text": "牛奶", "isChecked": True}, {"text": "面包", "isChecked": False}],
        "attachments": [{"filePath": "photo.jpg", "mimetype": "image/jpeg"}], "labels": [{"name": "家 务"}]}


def convert_in_frame(driver, source, files):
    """The import frame's answer for files [(path, text or bytes)], as {path: text} (other
    files than notes as "base64:" and their content)."""
    files = [[path, data if isinstance(data, str) else {"b64": base64.b64encode(data).decode()}]
             for path, data in files]
    return driver.execute_async_script(
        """
        const [source, files, done] = arguments;
        const frame = document.createElement('iframe');
        frame.src = '/importer/frame.html';
        frame.style.display = 'none';
        window.addEventListener('message', function on(e) {
          if (e.source !== frame.contentWindow || !e.data || e.data.channel !== 'raz-note-import') return;
          if (e.data.type === 'ready') {
            frame.contentWindow.postMessage({channel: 'raz-note-import', type: 'convert-files', id: 'x', source,
              files: files.map(([path, text]) => ({path, bytes: typeof text === 'string'
                ? new TextEncoder().encode(text).buffer
                : Uint8Array.from(atob(text.b64), (c) => c.charCodeAt(0)).buffer}))},
              location.origin);
            return;
          }
          window.removeEventListener('message', on);
          frame.remove();
          if (e.data.type !== 'converted-files') { done({error: e.data.message}); return; }
          const out = {};
          for (const f of e.data.files) {
            const bin = atob(f.data);
            out[f.path] = f.path.endsWith('.md')
              ? new TextDecoder().decode(Uint8Array.from(bin, (c) => c.charCodeAt(0))) : 'base64:' + f.data;
          }
          done(out);
        });
        document.body.append(frame);
        """, source, files)


def test_the_import_frame_converts_evernote_and_keep_exports(app):
    import json
    d = app.driver
    evernote = convert_in_frame(d, "evernote", [["notes.enex", ENEX]])
    assert sorted(evernote) == ["attachments/图.png", "会议 记录.md"], evernote
    note = evernote["会议 记录.md"]
    assert note.startswith("# 会议 记录\n\n## 议程\n")
    assert "**重要**" in note and "- 甲\n- 乙" in note
    assert "![图.png](attachments/" in note
    keep = convert_in_frame(d, "keep", [["Keep/购物.json", json.dumps(KEEP)], ["Keep/photo.jpg", "jpeg bytes"]])
    assert sorted(keep) == ["attachments/photo.jpg", "购物.md"], keep
    assert keep["购物.md"] == ("# 购物\n\n记得买\n\n- [x] 牛奶\n- [ ] 面包\n\n"
                               "![photo.jpg](attachments/photo.jpg)\n\n#家-务\n")
    broken = convert_in_frame(d, "evernote", [["bad.enex", "<en-export><note>"]])
    assert broken == {"error": "无法解析 bad.enex"}


NOTION_PAGE = "Projects 0123456789abcdef0123456789abcdef"
NOTION_TABLE = "Tasks 89abcdef0123456789abcdef01234567"
PNG = base64.b64decode("iVBORw0KGgo=")
JPEG = b"\xff\xd8\xff\xe0 jpeg"


def as_file(data):
    return "base64:" + base64.b64encode(data).decode()


def zipped(entries):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            z.writestr(name, data)
    return buffer.getvalue()


def notion_export():
    # A Markdown & CSV export: the page, its image and its table in the
    # page's own folder, the table also in full ("_all").
    folder = NOTION_PAGE + "/"
    return [
        (NOTION_PAGE + ".md", f"# Projects\n\n![diagram.png]({NOTION_PAGE.replace(' ', '%20')}/diagram.png)\n\n"
                              f"[Tasks]({NOTION_PAGE.replace(' ', '%20')}/{NOTION_TABLE.replace(' ', '%20')}.csv)\n"),
        (folder + "diagram.png", PNG),
        (folder + NOTION_TABLE + ".csv", '\ufeffName,Tags\nWrite plan,"docs, urgent"\nShip,"a|b"\n'),
        (folder + NOTION_TABLE + "_all.csv", 'Name,Tags,Done\nWrite plan,"docs, urgent",Yes\n'),
    ]


NOTION_EXPECTED = {
    "Projects.md": "# Projects\n\n![diagram.png](Projects/diagram.png)\n\n[Tasks](Projects/Tasks.md)\n",
    "Projects/diagram.png": as_file(PNG),
    "Projects/Tasks.md": "| Name | Tags |\n| --- | --- |\n| Write plan | docs, urgent |\n| Ship | a\\|b |\n",
    "Projects/Tasks_all.md": "| Name | Tags | Done |\n| --- | --- | --- |\n| Write plan | docs, urgent | Yes |\n",
}

KEEP_NOTE = {"title": "相册", "textContent": "海边", "isTrashed": False,
             "attachments": [{"filePath": "1a2b3c.jpeg", "mimetype": "image/jpeg"},
                             {"filePath": "gone.png", "mimetype": "image/png"}]}
KEEP_EXPECTED = {
    "attachments/1a2b3c.jpg": as_file(JPEG),
    "相册.md": "# 相册\n\n海边\n\n![1a2b3c.jpg](attachments/1a2b3c.jpg)\n\n（附件未找到：gone.png）\n",
}

SECOND_PNG = PNG + b"2"
ENEX_BY_HASH = f"""<?xml version="1.0" encoding="UTF-8"?>
<en-export><note><title>两张图</title>
<content><![CDATA[<en-note><div>先</div><en-media type="image/png" hash="{hashlib.md5(SECOND_PNG).hexdigest()}"/>
<div>后</div><en-media type="image/png" hash="{hashlib.md5(PNG).hexdigest().upper()}"/><en-media hash="00"/></en-note>]]></content>
<resource><data encoding="base64">{base64.b64encode(PNG).decode()}</data><mime>image/png</mime>
<resource-attributes><file-name>first.png</file-name></resource-attributes></resource>
<resource><data encoding="base64">{base64.b64encode(SECOND_PNG).decode()}</data><mime>image/png</mime>
<resource-attributes><file-name>second.png</file-name></resource-attributes></resource>
<resource><data encoding="base64">{base64.b64encode(b"%PDF").decode()}</data><mime>application/pdf</mime>
<resource-attributes><file-name>unshown.pdf</file-name></resource-attributes></resource></note></en-export>"""


@pytest.mark.parametrize("source, files, expected", [
    # The whole export as one ZIP: images stay in their page's folder,
    # links to a table follow it to Markdown, ids are gone from "_all" too,
    # quoted commas stay in their cell.
    ("notion", [["Export-1.zip", zipped(notion_export())]], NOTION_EXPECTED),
    # A large export: the ZIP holds ZIPs of its parts.
    ("notion", [["Export-2.zip", zipped([("Export-2-Part-1.zip", zipped(notion_export()[:2])),
                                          ("Export-2-Part-2.zip", zipped(notion_export()[2:]))])]],
     NOTION_EXPECTED),
    # A chosen folder: the paths below it as they are.
    ("notion", [[name, data] for name, data in notion_export()], NOTION_EXPECTED),
    # Takeout lists "….jpeg" for a file saved as "….jpg"; an attachment
    # not in the export is named in the note.
    ("keep", [["takeout.zip", zipped([("Takeout/Keep/相册.json", json.dumps(KEEP_NOTE)),
                                      ("Takeout/Keep/1a2b3c.jpg", JPEG),
                                      ("Takeout/Keep/Labels.txt", "家\n")])]], KEEP_EXPECTED),
    # Media elements find their resource by hash, in any order; a resource
    # no element shows follows the note.
    ("evernote", [["hash.enex", ENEX_BY_HASH]], {
        "attachments/first.png": as_file(PNG),
        "attachments/second.png": as_file(SECOND_PNG),
        "attachments/unshown.pdf": as_file(b"%PDF"),
        "两张图.md": ("# 两张图\n\n先\n\n![second.png](attachments/second.png)\n\n后\n\n"
                   "![first.png](attachments/first.png)\n\n（附件未找到：00）\n\n[unshown.pdf](attachments/unshown.pdf)\n"),
    }),
    ("notion", [["broken.zip", b"PK\x03\x04 not really"]], {"error": "无法读取压缩包 broken.zip"}),
])
def test_the_import_frame_converts_archives_folders_and_linked_media(app, source, files, expected):
    got = convert_in_frame(app.driver, source, files)
    assert got == expected, got


# The folder chooser is not in this table: the driver cannot hand a folder to
# a file input; the frame's table above converts a folder's paths.
@pytest.mark.parametrize("chooser", ["import-files"])
def test_a_notion_zip_or_folder_chosen_in_the_view_keeps_its_sub_folders(app, chooser):
    d = app.driver
    export = tempfile.mkdtemp(prefix="raz-e2e-notion-export-")
    if chooser == "import-files":
        chosen = os.path.join(export, "Export-1.zip")
        with open(chosen, "wb") as f:
            f.write(zipped(notion_export()))
    else:
        chosen = os.path.join(export, "Export-1")
        for name, data in notion_export():
            path = os.path.join(chosen, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data.encode() if isinstance(data, str) else data)
    destination = os.path.join(tempfile.mkdtemp(prefix="raz-e2e-import-"), "from-" + chooser)
    open_area(d, "tools-import")
    page.choose_option(d, "import-source", "notion")
    box = d.find_element(By.ID, "import-destination")
    box.clear()
    box.send_keys(destination)
    d.execute_script("document.getElementById('import-files').value = '';"
                     "document.getElementById('import-folder').value = ''")
    d.find_element(By.ID, chooser).send_keys(chosen)
    d.find_element(By.ID, "import-convert").click()
    expected = sorted(NOTION_EXPECTED)
    names = wait_for_value(d, lambda d: sorted(e.text for e in d.find_elements(By.CSS_SELECTOR, ".import-file")),
                           expected, 15)
    assert names == expected
    d.find_element(By.ID, "import-finish").click()
    target = os.path.join(destination, "Notion")
    finished = wait_for_value(d, lambda d: [e.text for e in d.find_elements(By.ID, "import-finished")], [target], 15)
    assert finished == [target]
    with open(os.path.join(target, "Projects", "diagram.png"), "rb") as f:
        assert f.read() == PNG
    with open(os.path.join(target, "Projects.md"), encoding="utf-8") as f:
        assert f.read() == NOTION_EXPECTED["Projects.md"]
    shutil.rmtree(export, ignore_errors=True)
    shutil.rmtree(os.path.dirname(destination), ignore_errors=True)
