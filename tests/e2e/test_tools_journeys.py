"""The desktop tools lead somewhere, in the real window from the first click
to the result: images attached to a question go with it into the
conversation, a browsed folder becomes a root or is previewed, media files
are chosen in the system's chooser (or typed) and every playable type is
offered, and the side panel adds a root by the folder chooser. Test builds
answer the chooser from a file this module writes before each click."""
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
from selenium.webdriver.remote.file_detector import UselessFileDetector

import conftest
from page import click_first, environment, side_open, type_into, wait, wait_for_value

ANSWER = "RAZ_TEST_OPEN_DIALOG_ANSWER"


@pytest.fixture(scope="module")
def app():
    answers = tempfile.mkdtemp(prefix="raz-e2e-chooser-")
    with environment({ANSWER: os.path.join(answers, "chosen")}), conftest.launch("raz-e2e-tools-journeys-") as s:
        # The driver runs on this machine: file inputs take local paths.
        s.driver.file_detector = UselessFileDetector()
        yield s
        shutil.rmtree(answers, ignore_errors=True)


def chooser_answers(*paths):
    """The next chooser the page opens is answered with `paths` (none: closed)."""
    with open(os.environ[ANSWER], "w", encoding="utf-8") as f:
        f.write("".join(p + "\n" for p in paths))
    try:
        os.remove(os.environ[ANSWER] + ".asked")
    except FileNotFoundError:
        pass


def chooser_asked():
    """The options of the last chooser the page opened."""
    with open(os.environ[ANSWER] + ".asked", encoding="utf-8") as f:
        return json.load(f)


def tone(path, seconds=3):
    """A 440 Hz tone, 16-bit mono."""
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"".join(struct.pack("<h", int(8000 * ((i * 440 // 8000) % 2 * 2 - 1)))
                               for i in range(8000 * seconds)))


def picture(path, size):
    subprocess.run(["convert", "-size", size, "xc:#3366cc", path], check=True, timeout=60)


def open_tool(d, area):
    """Opens a tool from its entry in the side panel."""
    side_open(d)
    click_first(d, f'#area-nav button[data-area="{area}"]')
    wait(d, lambda d: d.execute_script(
        "const c = document.getElementById('area-body');"
        "return c.dataset.area === arguments[0] && c.querySelector('.tools-view') !== null"
        " && !document.getElementById('view-area').hidden", area))


def last_message(d):
    items = d.find_elements(By.CSS_SELECTOR, "#thread-messages .message")
    if not items:
        return None
    last = items[-1]
    images = last.find_elements(By.CSS_SELECTOR, ".message-images")
    return (last.find_element(By.CSS_SELECTOR, ".question").text, images[0].text if images else None,
            bool(last.find_elements(By.CSS_SELECTOR, ".answer:not(:empty)")))


def waiting_images(d):
    """The images waiting for the next question: [(name, size)]."""
    # A long name is cut with an ellipsis: its text is read whole.
    return [(chip.find_element(By.CSS_SELECTOR, ".question-image-name").get_attribute("textContent"),
             chip.find_element(By.CSS_SELECTOR, ".question-image-size").text)
            for chip in d.find_elements(By.CSS_SELECTOR, "#question-images .question-image")]


def stored_question(app, question):
    """The images ({id, name, path}) of the service's message that asks `question`."""
    ok, conversations = app.invoke("list_conversations")
    assert ok, conversations
    for c in conversations:
        for m in c.get("messages", []):
            if m["question"] == question:
                return [image["id"] for image in m.get("images", [])]
    return None


@pytest.fixture()
def photos():
    folder = tempfile.mkdtemp(prefix="raz-e2e-journey-photos-")
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


@pytest.mark.parametrize("where", ["conversation", "pasted", "tool", "tool-then-conversation"])
def test_attached_images_go_with_the_question_into_the_conversation(app, photos, where):
    d = app.driver
    photo = os.path.join(photos, f"wide-{where}.png")
    picture(photo, "2000x1000")
    question = f"图里是什么颜色？（{where}）"
    if where == "conversation":
        side_open(d)
        d.find_element(By.ID, "new-conversation").click()
        # The conversation view is fetched and made on this first click: on
        # a busy machine that can take longer than an ordinary wait.
        wait(d, lambda d: d.find_element(By.ID, "question-attach").is_displayed(), 30)
        chooser_answers(photo)
        d.find_element(By.ID, "question-attach").click()
        chips = [(os.path.basename(photo), "1600×800")]
        assert wait_for_value(d, waiting_images, chips, 20) == chips
        asked = chooser_asked()
        assert asked["multiple"] is True and asked["directory"] is False
        assert {"png", "jpg", "webp", "heic"} <= set(asked["filters"][0]["extensions"])
        image = d.find_element(By.CSS_SELECTOR, "#question-images .question-image").get_attribute("data-id")
        type_into(d, "question", question)
        d.find_element(By.ID, "ask").click()
    elif where == "pasted":
        side_open(d)
        d.find_element(By.ID, "new-conversation").click()
        wait(d, lambda d: d.find_element(By.ID, "question").is_displayed())
        # A picture pasted into the question box, as the clipboard hands it over.
        d.execute_async_script("""
            const [name, done] = arguments;
            const canvas = document.createElement('canvas');
            canvas.width = 2000;
            canvas.height = 1000;
            canvas.getContext('2d').fillRect(0, 0, 2000, 1000);
            canvas.toBlob((blob) => {
              const files = new DataTransfer();
              files.items.add(new File([blob], name, { type: 'image/png' }));
              const box = document.getElementById('question');
              box.focus();
              box.dispatchEvent(new ClipboardEvent('paste', { clipboardData: files, bubbles: true, cancelable: true }));
              done();
            }, 'image/png');
            """, os.path.basename(photo))
        chips = [(os.path.basename(photo), "1600×800")]
        assert wait_for_value(d, waiting_images, chips, 20) == chips
        image = d.find_element(By.CSS_SELECTOR, "#question-images .question-image").get_attribute("data-id")
        type_into(d, "question", question)
        d.find_element(By.ID, "ask").click()
    else:
        open_tool(d, "tools-chat-image")
        d.find_element(By.ID, "chat-image-input").send_keys(photo)
        # Images sent before stay listed, marked, until this one comes.
        item = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#chat-images .chat-image:not(.chat-image-sent)"), 20)[0]
        image = item.get_attribute("data-id")
        # The question box starts empty: it only hints at what goes there.
        box = d.find_element(By.ID, "chat-question")
        assert box.get_attribute("value") == "" and box.get_attribute("placeholder") == "问题"
        if where == "tool":
            box.send_keys(question)
            d.find_element(By.ID, "chat-image-ask").click()
        else:
            # Without a question the images wait in the conversation for the
            # question written there.
            d.find_element(By.ID, "chat-image-ask").click()
            chips = [(os.path.basename(photo), "1600×800")]
            assert wait_for_value(d, waiting_images, chips, 20) == chips
            assert d.find_element(By.ID, "view-thread").is_displayed()
            type_into(d, "question", question)
            d.find_element(By.ID, "ask").click()
    assert wait_for_value(d, lambda d: (last_message(d) or [None])[:2], (question, "附有 1 张图片"), 20)[:2] == (
        question, "附有 1 张图片")
    assert d.find_element(By.ID, "view-thread").is_displayed()
    # The service holds the question with the image the desktop stored.
    assert wait_for_value(d, lambda d: stored_question(app, question), [image], 20) == [image]
    assert os.path.getsize(os.path.join(app.home, "data", "chat-images", image)) > 0
    # Sent images are no longer waiting for the next question.
    assert waiting_images(d) == []


@pytest.fixture()
def home_folders(app):
    """Folders in the application's home, where the browser starts."""
    made = []

    def make(*parts):
        path = os.path.join(app.home, *parts)
        os.makedirs(path, exist_ok=True)
        made.append(os.path.join(app.home, parts[0]))
        return path
    yield make
    for path in made:
        ok, _ = app.invoke("remove_root", {"path": path})
        shutil.rmtree(path, ignore_errors=True)


def browse_into(d, app, *parts):
    open_tool(d, "tools-folders")
    click_first(d, '.folders-location[data-kind="home"]')
    path = app.home
    for part in parts:
        wait(d, lambda d: d.find_element(By.ID, "folders-path").text == path)
        path = os.path.join(path, part)
        click_first(d, f'.folders-child[data-path="{path}"]')
    wait(d, lambda d: d.find_element(By.ID, "folders-path").text == path)
    return path


def test_a_browsed_folder_is_added_to_the_library(app, home_folders):
    d = app.driver
    notes = home_folders("资料", "笔记")
    with open(os.path.join(notes, "苹果.md"), "w", encoding="utf-8") as f:
        f.write("# 苹果\n\n红色的水果。\n")
    browse_into(d, app, "资料")
    # A child folder's own action adds it; the row then says it is a root.
    click_first(d, f'#folders-children .folders-add-root[data-path="{notes}"]')
    status = wait_for_value(d, lambda d: d.find_element(By.ID, "folders-status").text, "已添加到资料库：" + notes, 15)
    assert status == "已添加到资料库：" + notes
    assert wait(d, lambda d: d.find_elements(
        By.CSS_SELECTOR, f'#folders-children li[data-path="{notes}"] .folders-in-library'))
    ok, roots = app.invoke("list_roots")
    assert ok and notes in [r["path"] for r in roots]
    side_open(d)
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#side .root[data-path="{notes}"]'), 15)


def media_state(d):
    return d.execute_script(
        "const m = document.getElementById('media-element');"
        "return m ? {tag: m.tagName, ready: m.readyState, duration: m.duration, error: m.error && m.error.code} : null")


def wait_playing(d, name):
    state = wait(d, lambda d: (media_state(d) or {}).get("ready", 0) >= 1 and media_state(d), 15)
    assert state["error"] is None, state
    assert 2.5 < state["duration"] < 3.5, state
    assert d.find_element(By.ID, "media-status").text == "正在播放：" + name
    return state


def media_rows(d):
    return sorted((row.find_element(By.CSS_SELECTOR, ".media-name").text,
                   "play" if row.find_elements(By.CSS_SELECTOR, ".media-play") else
                   row.find_element(By.CSS_SELECTOR, ".media-unplayable").text)
                  for row in d.find_elements(By.CSS_SELECTOR, "#media-list .media-entry"))


def media_folder(folder):
    tone(os.path.join(folder, "tone.wav"))
    for name in ("clip.webm", "song.ogg", "notes.txt"):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(b"not played here")


EXPECTED_ROWS = sorted([("clip.webm", "不支持此文件格式"), ("song.ogg", "不支持此文件格式"), ("tone.wav", "play")])


def test_a_browsed_folder_opens_in_the_media_preview(app, home_folders):
    d = app.driver
    folder = home_folders("影音")
    media_folder(folder)
    browse_into(d, app, "影音")
    # The folder shown: added to the library, whose files the service
    # authorises, then previewed.
    click_first(d, "#folders-actions .folders-add-root")
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#folders-actions .folders-in-library"), 15)
    click_first(d, "#folders-actions .folders-media")
    wait(d, lambda d: d.execute_script(
        "return document.getElementById('area-body').dataset.area === 'tools-media'"))
    assert wait_for_value(d, media_rows, EXPECTED_ROWS, 15) == EXPECTED_ROWS
    assert d.find_element(By.ID, "media-folder").get_attribute("value") == folder
    d.find_element(By.CSS_SELECTOR, ".media-play[data-path$='/tone.wav']").click()
    assert wait_playing(d, "tone.wav")["tag"] == "AUDIO"


@pytest.fixture()
def indexed_media(app):
    folder = tempfile.mkdtemp(prefix="raz-e2e-journey-media-")
    media_folder(folder)
    subprocess.run(
        ["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=30", "!",
         "video/x-raw,width=160,height=120,framerate=10/1", "!", "jpegenc", "!", "qtmux", "!",
         "filesink", "location=" + os.path.join(folder, "clip.mov")],
        check=True, timeout=30)
    ok, answer = app.invoke("add_root", {"path": folder})
    assert ok, answer
    yield folder
    app.invoke("remove_root", {"path": folder})
    shutil.rmtree(folder, ignore_errors=True)


@pytest.mark.parametrize("how", ["choose-file", "choose-folder", "typed-file"])
def test_media_is_chosen_or_typed_and_every_playable_type_is_offered(app, indexed_media, how):
    d = app.driver
    open_tool(d, "tools-media")
    d.find_element(By.ID, "media-folder").clear()
    clip = os.path.join(indexed_media, "clip.mov")
    if how == "choose-file":
        chooser_answers(clip)
        d.find_element(By.ID, "media-choose-file").click()
        assert wait_playing(d, "clip.mov")["tag"] == "VIDEO"
        asked = chooser_asked()
        assert asked["directory"] is False and asked["multiple"] is False
        assert asked["filters"][0]["extensions"] == ["mp3", "wav", "m4a", "mp4", "mov"]
    elif how == "choose-folder":
        chooser_answers(indexed_media)
        d.find_element(By.ID, "media-choose-folder").click()
        expected = sorted(EXPECTED_ROWS + [("clip.mov", "play")])
        assert wait_for_value(d, media_rows, expected, 15) == expected
        assert chooser_asked()["directory"] is True
        d.find_element(By.CSS_SELECTOR, ".media-play[data-path$='/clip.mov']").click()
        assert wait_playing(d, "clip.mov")["tag"] == "VIDEO"
    else:
        d.find_element(By.ID, "media-folder").send_keys(os.path.join(indexed_media, "tone.wav"), Keys.ENTER)
        assert wait_playing(d, "tone.wav")["tag"] == "AUDIO"
    d.find_element(By.CSS_SELECTOR, "#media-player button").click()
    wait(d, lambda d: media_state(d) is None)


@pytest.mark.parametrize("where, choose, shown", [
    ("side", "root-choose", '#side .root[data-path="{}"]'),
    ("manage", "manage-root-choose", '#manage-roots .manage-root[data-path="{}"]'),
])
def test_a_root_is_added_by_the_folder_chooser(app, where, choose, shown):
    d = app.driver
    folder = tempfile.mkdtemp(prefix=f"raz-e2e-chosen-root-{where}-")
    with open(os.path.join(folder, "note.md"), "w", encoding="utf-8") as f:
        f.write("# Note\n")
    side_open(d)
    if where == "manage":
        d.find_element(By.ID, "nav-manage").click()
    wait(d, lambda d: d.find_element(By.ID, choose).is_displayed())
    # A closed chooser adds nothing.
    chooser_answers()
    d.find_element(By.ID, choose).click()
    wait(d, lambda d: os.path.exists(os.environ[ANSWER] + ".asked"))
    assert chooser_asked() == {"directory": True, "multiple": False}
    chooser_answers(folder)
    d.find_element(By.ID, choose).click()
    if where == "side":
        side_open(d)
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, shown.format(folder)), 15)
    ok, roots = app.invoke("list_roots")
    assert ok and [r["path"] for r in roots].count(folder) == 1
    app.invoke("remove_root", {"path": folder})
    shutil.rmtree(folder, ignore_errors=True)
