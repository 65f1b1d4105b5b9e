"""Nothing typed is lost without the user choosing it, and an answer says
which question it answers. The editor asks before its unsaved text would be
left (another view, another document), offers the file as it is on disk or
a draft of the edits when a save finds the file changed, keeps the text as
a draft when the application quits, and keeps a draft left without a name
as the untitled draft; a question edited after its answer is asked again in
its place."""
import os
import signal
import shutil
import tempfile

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import conftest
import page
from page import click_id, side_open, type_into, wait, wait_for_value


@pytest.fixture(scope="module")
def folder():
    root = tempfile.mkdtemp(prefix="raz-e2e-editing-")
    for name, text in {"plan.md": "# Plan\n\nfirst text\n", "other.md": "# Other\n\nother text\n",
                       "orchard.md": "# Orchard\n\nApples grow in the orchard.\n",
                       "garden.md": "# Garden\n\nRoses grow in the garden.\n"}.items():
        with open(os.path.join(root, name), "w", encoding="utf-8") as f:
            f.write(text)
    yield root
    shutil.rmtree(root, ignore_errors=True)


@pytest.fixture(scope="module")
def app(folder):
    with conftest.launch("raz-e2e-editing-app-", log_name="webdriver-editing.log") as s:
        s.switch("main")
        wait(s.driver, lambda d: d.find_elements(By.ID, "root-add"), 20)
        ok, answer = s.invoke("add_root", {"path": folder})
        assert ok, answer
        yield s


def editor_text(d):
    return d.execute_script("const e = document.querySelector('#draft-body .CodeMirror');"
                            " return e ? e.CodeMirror.getValue() : null")


def type_in_editor(d, text):
    """Types at the end of the editor's text, as a person would."""
    d.find_element(By.CSS_SELECTOR, "#draft-body .CodeMirror").click()
    d.execute_script("const cm = document.querySelector('#draft-body .CodeMirror').CodeMirror;"
                     "cm.focus(); cm.execCommand('goDocEnd');")
    ActionChains(d).send_keys(text.replace("\n", Keys.ENTER)).perform()
    wait(d, lambda d: editor_text(d).endswith(text))


def edit_file(d, root, name):
    side_open(d)
    page.click_first(d, f'#roots li[data-path="{root}"] button.root-open')
    path = os.path.join(root, name)
    page.click_first(d, f'#entries li[data-path="{path}"] button.entry-name')
    wait(d, lambda d: d.find_element(By.ID, "document-path").get_attribute("textContent") == path)
    click_id(d, "reader-edit")
    wait(d, lambda d: d.find_element(By.ID, "view-editor").is_displayed())
    wait(d, lambda d: editor_text(d) == open(path, encoding="utf-8").read())


def current_view(d):
    return d.execute_script("return document.getElementById('main-view').dataset.view")


def dialog_text(d):
    return wait(d, lambda d: d.find_element(By.ID, "unsaved-dialog").is_displayed()
                and d.find_element(By.ID, "unsaved-text").text)


def test_leaving_unsaved_edits_asks_and_does_as_chosen(app, folder):
    d = app.driver
    path = os.path.join(folder, "plan.md")
    edit_file(d, folder, "plan.md")
    type_in_editor(d, "mine\n")
    # Another view: asked first, and "keep editing" leaves everything as it was.
    side_open(d)
    click_id(d, "nav-explore")
    assert dialog_text(d) == "“plan.md”有未保存的修改。"
    click_id(d, "unsaved-stay")
    wait(d, lambda d: not d.find_elements(By.ID, "unsaved-dialog"))
    assert current_view(d) == "editor"
    assert editor_text(d).endswith("mine\n")
    # Asked again, "save" writes the file and goes on to the view chosen.
    side_open(d)
    click_id(d, "nav-explore")
    dialog_text(d)
    click_id(d, "unsaved-save")
    assert wait_for_value(d, current_view, "explore") == "explore"
    with open(path, encoding="utf-8") as f:
        assert f.read() == "# Plan\n\nfirst text\nmine\n"
    # Another document in the editor: asked too; "don't save" drops the edits.
    edit_file(d, folder, "plan.md")
    type_in_editor(d, "dropped\n")
    side_open(d)
    click_id(d, "draft-new")
    dialog_text(d)
    click_id(d, "unsaved-discard")
    wait(d, lambda d: d.find_element(By.ID, "draft-name").is_displayed())
    assert editor_text(d) == ""
    with open(path, encoding="utf-8") as f:
        assert "dropped" not in f.read()
    # A new draft typed and left is asked about as well; saved, it is a draft.
    type_into(d, "draft-name", "Left behind")
    type_in_editor(d, "draft text\n")
    side_open(d)
    click_id(d, "nav-explore")
    assert dialog_text(d) == "“Left behind”有未保存的修改。"
    click_id(d, "unsaved-save")
    assert wait_for_value(d, current_view, "explore") == "explore"
    drafts = app.invoke("list_drafts")[1]
    assert [x["body"] for x in drafts if x["name"] == "Left behind"] == ["draft text\n"]


def test_a_save_that_finds_the_file_changed_keeps_the_edits_as_a_draft(app, folder):
    d = app.driver
    path = os.path.join(folder, "other.md")
    edit_file(d, folder, "other.md")
    type_in_editor(d, "my change\n")
    with open(path, "w", encoding="utf-8") as f:
        f.write("their change\n")
    click_id(d, "draft-save")
    wait(d, lambda d: d.find_element(By.ID, "editor-conflict").is_displayed())
    # The refusal is said once.
    assert d.find_element(By.ID, "view-editor").get_attribute("textContent").count("磁盘上改动") == 1
    assert d.find_element(By.ID, "editor-message").text == ""
    click_id(d, "editor-keep-draft")
    kept = "other.md（未保存的修改）"
    assert wait_for_value(d, lambda d: d.find_element(By.ID, "editor-message").text,
                          f"修改已保存为草稿“{kept}”。") == f"修改已保存为草稿“{kept}”。"
    drafts = [x for x in app.invoke("list_drafts")[1] if x["name"] == kept]
    assert [x["body"] for x in drafts] == ["# Other\n\nother text\nmy change\n"]
    wait(d, lambda d: [b for b in d.find_elements(By.CSS_SELECTOR, "#drafts li button.link")
                       if b.get_attribute("textContent") == kept])
    with open(path, encoding="utf-8") as f:
        assert f.read() == "their change\n"
    # The editor holds the draft now, with nothing unsaved: leaving asks nothing.
    assert d.find_element(By.ID, "draft-name").get_attribute("value") == kept
    side_open(d)
    click_id(d, "nav-explore")
    assert wait_for_value(d, current_view, "explore") == "explore"
    assert not d.find_elements(By.ID, "unsaved-dialog")


def test_quitting_keeps_unsaved_edits_as_a_draft_found_at_the_next_start(folder):
    home = tempfile.mkdtemp(prefix="raz-e2e-editing-quit-")
    try:
        with conftest.launch("raz-e2e-editing-quit-", log_name="webdriver-editing-quit.log", home=home) as s:
            d = s.driver
            wait(d, lambda d: d.find_elements(By.ID, "root-add"), 20)
            ok, answer = s.invoke("add_root", {"path": folder})
            assert ok, answer
            edit_file(d, folder, "garden.md")
            type_in_editor(d, "typed before quitting\n")
            # The system asks the application to end: the interface is told,
            # keeps the text, and ends the process itself.
            os.kill(s.app_pid, signal.SIGTERM)
            assert conftest.wait_until(lambda: not conftest.alive(s.app_pid), timeout=8)
        with open(os.path.join(folder, "garden.md"), encoding="utf-8") as f:
            assert "typed before quitting" not in f.read()
        with conftest.launch("raz-e2e-editing-quit-", log_name="webdriver-editing-again.log", home=home) as s:
            d = s.driver
            side_open(d)
            kept = "garden.md（未保存的修改）"
            button = wait(d, lambda d: [b for b in d.find_elements(By.CSS_SELECTOR, "#drafts li button.link")
                                        if b.get_attribute("textContent") == kept], 20)
            button[0].click()
            assert wait_for_value(d, editor_text, "# Garden\n\nRoses grow in the garden.\ntyped before quitting\n") \
                == "# Garden\n\nRoses grow in the garden.\ntyped before quitting\n"
    finally:
        shutil.rmtree(home, ignore_errors=True)


def messages(app):
    ok, conversations = app.invoke("list_conversations")
    assert ok, conversations
    return conversations[0]["messages"]


def thread_state(d):
    """Each message of the thread as shown (question and answer) and the
    progress line, read at once."""
    return d.execute_script("""
        return { messages: [...document.querySelectorAll('#thread-messages .message')].map((m) => ({
                   question: m.querySelector('.question') ? m.querySelector('.question').textContent : null,
                   answer: m.querySelector('.answer').textContent })),
                 progress: document.getElementById('query-progress').textContent };""")


def edit_question(d, index, text):
    page.click_first(d, f"#thread-messages .message[data-index='{index}'] .message-edit")
    box = wait(d, lambda d: d.find_element(By.CSS_SELECTOR, ".message-edit-input"))
    box.clear()
    box.send_keys(text)
    d.execute_script("""
        window.__threadSeen = [];
        const list = document.getElementById('thread-messages');
        const look = () => window.__threadSeen.push([...list.querySelectorAll('.message .answer')]
          .map((a) => a.textContent));
        new MutationObserver(look).observe(list, { childList: true, subtree: true, characterData: true });""")
    page.click_first(d, ".message-edit-save")


def test_an_edited_question_is_asked_again_in_its_place(app):
    d = app.driver
    side_open(d)
    click_id(d, "new-conversation")
    type_into(d, "question", "orchard")
    click_id(d, "ask")
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#thread-messages .message .message-edit"), 30)
    old_answer = d.find_element(By.ID, "answer").text
    assert "Apples" in old_answer, old_answer
    # Saved, the edited question is asked again: its old answer gives way to
    # the new one's progress, then to the new answer, in the same place.
    edit_question(d, 0, "garden")
    wait(d, lambda d: "Roses" in d.find_element(By.ID, "answer").text
         and d.find_elements(By.CSS_SELECTOR, "#thread-messages .message .message-edit"), 30)
    seen = d.execute_script("return window.__threadSeen")
    assert [""] in seen, seen  # the new question under way, with no answer yet
    assert not any(old_answer in "".join(answers) for answers in seen[seen.index([""]):]), seen
    assert not d.find_elements(By.CSS_SELECTOR, "#thread-messages .message-earlier, #thread-messages .answer-earlier")
    assert thread_state(d)["progress"] == "已完成"
    assert [m["question"] for m in thread_state(d)["messages"]] == ["garden"]
    assert wait_for_value(d, lambda d: [(m["question"], m["retrieval_question"]) for m in messages(app)],
                          [("garden", "garden")]) == [("garden", "garden")]
    # A question edited above later ones: asking it again replaces those,
    # once agreed; refused, the thread stays as it was.
    type_into(d, "question", "apples")
    click_id(d, "ask")
    wait(d, lambda d: len(d.find_elements(By.CSS_SELECTOR, "#thread-messages .message .message-edit")) == 2, 30)
    edit_question(d, 0, "roses")
    assert "1" in wait(d, lambda d: d.find_element(By.ID, "confirm-dialog").is_displayed()
                       and d.find_element(By.ID, "confirm-text").text)
    click_id(d, "confirm-cancel")
    assert wait_for_value(d, lambda d: [m["question"] for m in thread_state(d)["messages"]],
                          ["garden", "apples"]) == ["garden", "apples"]
    assert [m["question"] for m in messages(app)] == ["garden", "apples"]
    edit_question(d, 0, "roses")
    wait(d, lambda d: d.find_element(By.ID, "confirm-dialog").is_displayed())
    click_id(d, "confirm-ok")
    assert wait_for_value(d, lambda d: [(m["question"], m["retrieval_question"]) for m in messages(app)],
                          [("roses", "roses")], 30) == [("roses", "roses")]
    wait(d, lambda d: [m["question"] for m in thread_state(d)["messages"]] == ["roses"]
         and "Roses" in d.find_element(By.ID, "answer").text, 30)
    # A question kept from an earlier edit with the answer of the question as
    # it was: the answer says so, and asking again replaces it.
    conversation = app.invoke("list_conversations")[1][0]
    kept = [{**conversation["messages"][0], "question": "orchard"}]
    assert app.invoke("replace_messages", {"id": conversation["id"], "messages": kept})[0]
    side_open(d)

    def reopened(d):
        # Opened from the side panel's list, once that list has heard of the change.
        page.click_first(d, f'#conversations li[data-id="{conversation["id"]}"] button')
        return d.find_elements(By.CSS_SELECTOR, "#thread-messages .message-earlier")
    note = wait(d, reopened)[0]
    assert note.text == "这个回答属于修改前的问题：“roses”"
    page.click_first(d, "#thread-messages .message-ask-again")
    assert wait_for_value(d, lambda d: [(m["question"], m["retrieval_question"]) for m in messages(app)],
                          [("orchard", "orchard")], 30) == [("orchard", "orchard")]
    wait(d, lambda d: "Apples" in d.find_element(By.ID, "answer").text
         and not d.find_elements(By.CSS_SELECTOR, "#thread-messages .message-earlier"), 30)


def test_a_draft_without_a_name_is_saved_in_every_way(app):
    """A new draft left nameless is kept as the untitled draft, whether it is
    saved with the button, or with "save" of the question asked before
    leaving it (which then leaves); a second one never takes the first's
    place."""
    d = app.driver
    untitled = "未命名草稿"

    def untitled_drafts():
        return sorted(x["body"] for x in app.invoke("list_drafts")[1] if x["name"] == untitled)

    side_open(d)
    click_id(d, "draft-new")
    wait(d, lambda d: d.find_element(By.ID, "draft-name").is_displayed())
    type_in_editor(d, "saved with the button\n")
    click_id(d, "draft-save")
    assert wait_for_value(d, lambda d: d.find_element(By.ID, "editor-message").text, "草稿已保存") == "草稿已保存"
    assert untitled_drafts() == ["saved with the button\n"]
    assert d.find_element(By.ID, "draft-name").get_attribute("value") == untitled
    # Saved, it holds nothing unsaved: leaving asks nothing.
    side_open(d)
    click_id(d, "nav-explore")
    assert wait_for_value(d, current_view, "explore") == "explore"
    assert not d.find_elements(By.ID, "unsaved-dialog")
    # Another nameless draft, left: asked about under the untitled name, and
    # "save" keeps it beside the first and goes on.
    side_open(d)
    click_id(d, "draft-new")
    wait(d, lambda d: d.find_element(By.ID, "draft-name").get_attribute("value") == "")
    type_in_editor(d, "saved on leaving\n")
    side_open(d)
    click_id(d, "nav-explore")
    assert dialog_text(d) == f"“{untitled}”有未保存的修改。"
    click_id(d, "unsaved-save")
    assert wait_for_value(d, current_view, "explore") == "explore"
    assert wait_for_value(d, lambda d: untitled_drafts(), ["saved on leaving\n", "saved with the button\n"]) \
        == ["saved on leaving\n", "saved with the button\n"]
