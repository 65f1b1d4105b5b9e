"""More daily journeys through the main window: the graph of a large
folder opens quickly from the folder in view, draws only its strongest
links with a control for more and can be cancelled; a root added from the
management view shows the real count of its files, however many."""
import os
import shutil
import tempfile
import time

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import conftest
import page
from page import side_open, type_into, wait, wait_for_value

WIDTHS = [1280, 760]
FILES = 5000


@pytest.fixture(scope="module")
def app():
    with conftest.launch("raz-e2e-journeys-more-app-") as s:
        yield s


@pytest.fixture(scope="module")
def big(app):
    """A folder of 5,000 notes: most say the same words, and pairs of them
    share a word of their own."""
    folder = tempfile.mkdtemp(prefix="raz-e2e-journeys-more-")
    for i in range(FILES):
        sub = os.path.join(folder, f"f{i % 20:02d}")
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, f"note-{i:04d}.md"), "w", encoding="utf-8") as f:
            f.write(f"# Note {i}\n\nnotes about which there would be other words\n"
                    f"topicword{i // 2} and sharedword{i // 40}\n")
    yield folder
    shutil.rmtree(folder, ignore_errors=True)




def picture(d, name):
    d.save_screenshot(os.path.join(conftest.ARTIFACTS, name))




def nav(d, element_id):
    side_open(d)
    wait(d, lambda d: d.find_element(By.ID, element_id).is_displayed())
    d.find_element(By.ID, element_id).click()


def root_badge(d, path):
    items = d.find_elements(By.CSS_SELECTOR, f'#manage-roots .manage-root[data-path="{path}"] summary .muted')
    return items[0].text if items else None


@pytest.mark.parametrize("width", WIDTHS)
def test_a_root_added_in_management_counts_every_file(app, big, width):
    d = app.driver
    set_width(app, width)
    nav(d, "nav-manage")
    # An empty Add says what is missing.
    wait(d, lambda d: d.find_element(By.ID, "manage-root-add").is_displayed())
    d.find_element(By.ID, "manage-root-path").clear()
    d.find_element(By.ID, "manage-root-add").click()
    assert wait_for_value(d, lambda d: d.find_element(By.ID, "manage-root-message").text,
                          "请输入或选择一个文件夹") == "请输入或选择一个文件夹"
    assert d.find_element(By.ID, "manage-root-choose").is_displayed()
    if width == WIDTHS[0]:
        type_into(d, "manage-root-path", big)
        d.find_element(By.ID, "manage-root-add").click()
    assert wait_for_value(d, lambda d: root_badge(d, big) and root_badge(d, big).split(" · ")[-1],
                          f"{FILES} 个文件", 30) == f"{FILES} 个文件"
    picture(d, f"journeys-more-manage-{width}.png")


@pytest.mark.parametrize("width", WIDTHS)
def test_the_graph_of_a_large_folder_starts_there_and_stays_readable(app, big, width):
    d = app.driver
    set_width(app, width)
    ok, roots = app.invoke("list_roots", {})
    if not any(r["path"] == big for r in roots):
        ok, answer = app.invoke("add_root", {"path": big})
        assert ok, answer
        d.execute_script("location.reload()")
    nav(d, "nav-explore")
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#explore-scope option[value="{big}"]'), 20)
    began = time.monotonic()
    Select(d.find_element(By.ID, "explore-scope")).select_by_value(big)
    d.find_element(By.ID, "explore-load").click()
    shown = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#explore-canvas .edge")
                 and d.find_element(By.ID, "explore-stats").text.startswith("显示 ")
                 and d.find_element(By.ID, "explore-stats").text, 20)
    took = time.monotonic() - began
    # Once drawn, the progress and its cancel are gone.
    assert not d.find_element(By.ID, "explore-cancel").is_displayed()
    assert took < 10, took
    edges = len(d.find_elements(By.CSS_SELECTOR, "#explore-canvas .edge"))
    assert 0 < edges <= 60, edges
    assert shown.startswith("显示 "), shown
    more = d.find_element(By.ID, "explore-more-links")
    assert more.is_displayed()
    more.click()
    assert wait_for_value(d, lambda d: len(d.find_elements(By.CSS_SELECTOR, "#explore-canvas .edge")), 120, 20) == 120
    picture(d, f"journeys-more-graph-{width}.png")


def set_width(app, width):
    return page.set_width(app, width, skip_when_impossible=True)
