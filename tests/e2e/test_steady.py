"""Clicks that land on their control. The views place a control once what is
drawn above it is there (an answer's Markdown, a note's file, the graph's
progress), so that it never moves under the pointer; and the harness clicks
an element only once it is displayed and has kept its place for two
animation frames, so that a test on a busy machine does not click the empty
place a control has just left."""
import os
import tempfile

import pytest
from selenium.webdriver.common.by import By

import conftest
import page
from page import side_open, type_into, wait_for_value

# Records, from the moment an element matching the selector is first in the
# page, its top in the viewport at every change of the page and every
# animation frame: a control placed before what is above it is drawn shows
# two tops.
WATCH = """
const [name, selector] = arguments;
const tops = [];
window.__tops = window.__tops || {};
window.__tops[name] = tops;
const look = () => {
  const node = document.querySelector(selector);
  if (node && node.getClientRects().length) tops.push(Math.round(node.getBoundingClientRect().top));
};
new MutationObserver(look).observe(document.body, { childList: true, subtree: true, attributes: true });
const tick = () => { look(); if (tops.length < 2000) requestAnimationFrame(tick); };
requestAnimationFrame(tick);
"""


def watch(d, name, selector):
    d.execute_script(WATCH, name, selector)


def tops(d, name):
    return d.execute_script("return window.__tops[arguments[0]]", name)


def text_of(d, element_id):
    return d.execute_script("const n = document.getElementById(arguments[0]); return n ? n.textContent : null",
                            element_id)


@pytest.fixture(scope="module")
def folder():
    root = tempfile.mkdtemp(prefix="raz-e2e-steady-")
    with open(os.path.join(root, "orchard.md"), "w", encoding="utf-8") as f:
        f.write("# Orchard\n\nApples grow in the orchard.\n\n- apples\n- pears\n\n## Pears\n\nPears grow in the orchard too.\n")
    with open(os.path.join(root, "garden.md"), "w", encoding="utf-8") as f:
        f.write("# Garden\n\nThe orchard lies beside the garden.\n")
    yield root


@pytest.fixture(scope="module")
def app(folder):
    with conftest.launch("raz-e2e-steady-app-", log_name="webdriver-steady.log") as s:
        s.switch("main")
        page.wait(s.driver, lambda d: d.find_elements(By.ID, "root-add"), 20)
        ok, answer = s.invoke("add_root", {"path": folder})
        assert ok, answer
        yield s


# First in the file: the window has drawn no Markdown yet, so that the
# answer's drawing waits for its libraries as a user's first answer does.
def test_a_message_is_placed_whole_and_its_actions_stay_where_they_appear(app):
    d = app.driver
    side_open(d)
    page.click_id(d, "new-conversation")
    type_into(d, "question", "orchard")
    watch(d, "save", "#save-note")
    page.click_id(d, "ask")
    page.wait(d, lambda d: d.execute_script(
        "const a = document.getElementById('answer'); return !!a && a.childElementCount > 0"), 30)
    # The answer is drawn and a few frames have passed since.
    page.wait(d, lambda d: len(tops(d, "save")) > 20)
    seen = tops(d, "save")
    assert len(set(seen)) == 1, f"the save button moved: {sorted(set(seen))}"
    # The summary comes below the actions, which stay put.
    watch(d, "after-summary", "#save-note")
    page.click_first(d, "#thread-messages .summarize")
    page.wait(d, lambda d: d.execute_script(
        "const s = document.querySelector('#thread-messages .summary');"
        " return !!s && !s.hidden && s.querySelector('.summary-text').textContent.length > 0"))
    page.wait(d, lambda d: len(tops(d, "after-summary")) > 20)
    assert set(tops(d, "after-summary")) == set(seen)
    # The click on the button where it stands keeps the answer as a note.
    page.click_first(d, "#save-note")
    assert wait_for_value(d, lambda d: text_of(d, "ask-message"), "已保存为笔记", 20) == "已保存为笔记"
    page.wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#notes li button.link"))


def test_a_note_is_placed_whole_with_its_file_drawn(app):
    d = app.driver
    side_open(d)
    watch(d, "note", "#note-detail .row button")
    page.click_first(d, "#notes li button.link")
    page.wait(d, lambda d: d.execute_script(
        "const a = document.getElementById('note-answer'); return !!a && a.childElementCount > 0"))
    page.wait(d, lambda d: len(tops(d, "note")) > 20)
    assert len(set(tops(d, "note"))) == 1, sorted(set(tops(d, "note")))
    # Its button opens the note's file in the reader.
    page.click_first(d, "#note-detail .row button")
    assert wait_for_value(d, lambda d: d.execute_script(
        "const v = document.getElementById('view-reader'); return !!v && !v.hidden"), True) is True


def test_the_graph_stays_where_it_is_while_its_progress_comes_and_goes(app, folder):
    d = app.driver
    side_open(d)
    watch(d, "graph", "#explore-canvas")
    page.click_id(d, "nav-explore")
    page.wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#explore-scope option[value="{folder}"]'))
    page.choose_option(d, "explore-scope", folder)
    page.wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#explore-canvas .node"), 30)
    page.wait(d, lambda d: d.execute_script(
        "return getComputedStyle(document.getElementById('explore-progress')).display === 'none'"))
    page.wait(d, lambda d: len(tops(d, "graph")) > 20)
    assert len(set(tops(d, "graph"))) == 1, sorted(set(tops(d, "graph")))


# A control that is hidden for a few frames, then jumps between two places
# every frame, then stands still; each click on it is recorded with the
# time, as is the moment it stopped.
MOVING = """
document.getElementById('probe-moving')?.remove();
const b = document.createElement('button');
b.id = 'probe-moving';
b.type = 'button';
b.textContent = 'probe';
b.hidden = true;
b.style.cssText = 'position: fixed; left: 45%; top: 300px; z-index: 9999; width: 90px; height: 30px';
window.__probe = { clicks: [], stopped: null };
b.addEventListener('click', () => window.__probe.clicks.push(performance.now()));
document.body.append(b);
let frames = 0;
const step = () => {
  frames += 1;
  if (frames === 10) b.hidden = false;
  if (frames < 40) {
    b.style.top = `${300 + (frames % 2) * 160}px`;
    requestAnimationFrame(step);
  } else {
    window.__probe.stopped = performance.now();
  }
};
requestAnimationFrame(step);
"""


@pytest.mark.parametrize("how", ["click_first", "element"])
def test_the_harness_clicks_only_a_displayed_control_that_stands_still(app, how):
    d = app.driver
    d.execute_script(MOVING)
    if how == "click_first":
        page.click_first(d, "#probe-moving")
    else:
        d.find_element(By.ID, "probe-moving").click()
    probe = page.wait(d, lambda d: d.execute_script("return window.__probe.clicks.length ? window.__probe : null"))
    assert probe["stopped"] is not None, "clicked while the control was still moving"
    assert probe["clicks"] == [c for c in probe["clicks"] if c >= probe["stopped"]]
    assert len(probe["clicks"]) == 1
    d.execute_script("document.getElementById('probe-moving').remove()")
