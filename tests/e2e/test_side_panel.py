"""The side panel with a folder of a few thousand entries unfolded, at 1280
and 760 px: the bar of the panel's areas stays on screen and each of its
buttons brings its part up, the tree keeps only a window of rows in the
page, scrolling (or the keyboard) reaches the last entry and opening it
works. Pictures of both widths go to the artefacts folder."""
import os
import shutil
import subprocess
import tempfile

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import conftest
import page
from page import set_width, side_open, type_into, wait_for_value

FILES = 3000
# Rows a window of the tree may hold at most: the visible ones and a few
# dozen around them, far fewer than the folder's entries.
MOST_ROWS = 150
SECTIONS = ("side-library", "side-conversations", "side-notes", "side-drafts", "side-views", "side-areas",
            "side-settings")


@pytest.fixture(scope="module")
def folder():
    root = tempfile.mkdtemp(prefix="raz-e2e-side-")
    many = os.path.join(root, "many")
    os.mkdir(many)
    for i in range(FILES):
        with open(os.path.join(many, f"f{i:05d}.md"), "w", encoding="utf-8") as f:
            f.write(f"# Entry {i}\n")
    with open(os.path.join(root, "readme.md"), "w", encoding="utf-8") as f:
        f.write("# Readme\n")
    yield root, many
    shutil.rmtree(root, ignore_errors=True)


@pytest.fixture(scope="module")
def app(folder):
    root, _ = folder
    with conftest.launch("raz-e2e-side-app-", log_name="webdriver-side.log") as s:
        d = s.driver
        type_into(d, "root-path", root)
        d.find_element(By.ID, "root-add").click()
        wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#roots li.root[data-path="{root}"]'))
        yield s


def wait(driver, condition, timeout=20):
    return page.wait(driver, condition, timeout)




def picture(driver, name):
    driver.execute_async_script(
        "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));")
    if shutil.which("import"):
        subprocess.run(["import", "-window", "root", os.path.join(conftest.ARTIFACTS, name)], timeout=20, check=False)




# True when the element lies wholly inside the window and is what a click
# at its centre meets.
IN_REACH = """
const node = arguments[0];
const box = node.getBoundingClientRect();
if (box.width <= 0 || box.height <= 0) return false;
if (box.top < 0 || box.left < 0 || box.bottom > innerHeight || box.right > innerWidth) return false;
const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
return hit === node || node.contains(hit);
"""


def in_reach(d, node):
    return d.execute_script(IN_REACH, node)


def row_paths(d):
    return d.execute_script("return [...document.querySelectorAll('#roots li')].map((li) => li.dataset.path)")


TO_TOP = "const s = document.getElementById('tree-scroll'); if (s) s.scrollTop = 0;"


def unfold(d, path):
    """Unfolds the tree's row of `path` (scrolled to the top first)."""
    d.execute_script(TO_TOP)
    row = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#roots li[data-path="{path}"]'))[0]
    if row.get_attribute("aria-expanded") != "true":
        row.find_element(By.CSS_SELECTOR, ".tree-toggle").click()
        wait(d, lambda d: d.find_element(By.CSS_SELECTOR, f'#roots li[data-path="{path}"]')
             .get_attribute("aria-expanded") == "true")


def open_large(d, folder):
    root, many = folder
    side_open(d)
    unfold(d, root)
    unfold(d, many)
    first = os.path.join(many, "f00000.md")
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#roots li.tree-file[data-path="{first}"]'))


@pytest.fixture(params=[1280, 760], ids=["1280", "760"])
def width(request, app):
    if not set_width(app, request.param):
        pytest.skip("the window could not be resized on this display")
    return request.param


def test_the_areas_stay_in_reach_beside_a_large_folder(app, folder, width):
    d = app.driver
    open_large(d, folder)
    rows = row_paths(d)
    assert 0 < len(rows) <= MOST_ROWS, len(rows)
    # The tree is as tall as all its rows, yet scrolls in its own region.
    heights = d.execute_script(
        "const s = document.getElementById('tree-scroll');"
        "return [s.scrollHeight, s.clientHeight, document.getElementById('side-scroll').scrollHeight];")
    assert heights[0] >= FILES * 20, heights
    assert heights[1] < 1000 and heights[2] < 5000, heights
    picture(d, f"side-panel-{width}.png")
    for section in SECTIONS:
        side_open(d)
        jump = d.find_element(By.CSS_SELECTOR, f'#side-bar button[data-section="{section}"]')
        assert in_reach(d, jump), section
        jump.click()
        heading = d.find_element(By.CSS_SELECTOR, f"#{section} h2")
        assert wait(d, lambda d: in_reach(d, heading)), section
    # The last part's entries can be clicked and open their area.
    link = d.find_element(By.CSS_SELECTOR, '#settings-nav button[data-area="backup"]')
    assert in_reach(d, link)
    link.click()
    assert wait_for_value(d, lambda d: d.execute_script("return location.hash"), "#/area/backup") == "#/area/backup"
    side_open(d)
    d.find_element(By.CSS_SELECTOR, '#side-bar button[data-section="side-areas"]').click()
    link = d.find_element(By.CSS_SELECTOR, '#area-nav button[data-area="share"]')
    assert wait(d, lambda d: in_reach(d, link))
    link.click()
    assert wait_for_value(d, lambda d: d.execute_script("return location.hash"), "#/area/share") == "#/area/share"
    picture(d, f"side-panel-areas-{width}.png")
    # Its entry again: the area stays, and a narrow window folds the panel
    # away as for any other choice (the address does not change).
    side_open(d)
    d.find_element(By.CSS_SELECTOR, '#side-bar button[data-section="side-areas"]').click()
    link = d.find_element(By.CSS_SELECTOR, '#area-nav button[data-area="share"]')
    assert wait(d, lambda d: in_reach(d, link))
    link.click()
    folded = width < 900
    assert wait_for_value(d, lambda d: not d.find_element(By.ID, "side").is_displayed(), folded) == folded
    assert d.find_element(By.ID, "view-area").is_displayed()


def test_scrolling_to_the_end_reaches_and_opens_the_last_entry(app, folder, width):
    d = app.driver
    _, many = folder
    open_large(d, folder)
    side_open(d)
    d.find_element(By.CSS_SELECTOR, '#side-bar button[data-section="side-library"]').click()
    last = os.path.join(many, f"f{FILES - 1:05d}.md")
    d.execute_script("const s = document.getElementById('tree-scroll'); s.scrollTop = s.scrollHeight;")
    name = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#roots li.tree-file[data-path="{last}"] .tree-name'))[0]
    rows = row_paths(d)
    assert last in rows and len(rows) <= MOST_ROWS, len(rows)
    assert os.path.join(many, "f00000.md") not in rows
    assert wait(d, lambda d: in_reach(d, name))
    picture(d, f"side-panel-end-{width}.png")
    name.click()
    assert wait_for_value(d, lambda d: d.find_element(By.ID, "document-path").get_attribute("textContent"),
                          last) == last


def test_the_keyboard_walks_the_tree_and_opens_the_last_entry(app, folder, width):
    d = app.driver
    root, many = folder
    open_large(d, folder)
    side_open(d)
    d.find_element(By.CSS_SELECTOR, '#side-bar button[data-section="side-library"]').click()
    d.execute_script(TO_TOP)
    focused = ("const li = document.activeElement && document.activeElement.closest('#roots li');"
               "return li ? li.dataset.path : null;")
    start = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#roots li.root[data-path="{root}"] .tree-name'))[0]
    start.send_keys(Keys.ARROW_DOWN)
    assert wait_for_value(d, lambda d: d.execute_script(focused), many) == many
    # The last row is the root's file after its folder; the folder's last
    # entry is just above it.
    readme = os.path.join(root, "readme.md")
    last = os.path.join(many, f"f{FILES - 1:05d}.md")
    before = os.path.join(many, f"f{FILES - 2:05d}.md")

    def press(key, expected):
        d.switch_to.active_element.send_keys(key)
        assert wait_for_value(d, lambda d: d.execute_script(focused), expected) == expected

    press(Keys.END, readme)
    assert len(row_paths(d)) <= MOST_ROWS
    press(Keys.ARROW_UP, last)
    press(Keys.ARROW_UP, before)
    # Left goes to the folder the entry is in.
    press(Keys.ARROW_LEFT, many)
    press(Keys.END, readme)
    press(Keys.ARROW_UP, last)
    d.switch_to.active_element.send_keys(Keys.ENTER)
    assert wait_for_value(d, lambda d: d.find_element(By.ID, "document-path").get_attribute("textContent"),
                          last) == last


def test_the_folder_view_of_a_large_folder_keeps_a_window_of_rows(app, folder, width):
    d = app.driver
    _, many = folder
    open_large(d, folder)
    d.find_element(By.CSS_SELECTOR, f'#roots li.tree-folder[data-path="{many}"] .tree-name').click()
    first = os.path.join(many, "f00000.md")
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#entries li[data-path="{first}"]'))
    count = "return document.querySelectorAll('#entries li').length"
    assert 0 < d.execute_script(count) <= MOST_ROWS
    last = os.path.join(many, f"f{FILES - 1:05d}.md")
    d.execute_script("const m = document.querySelector('.main-area'); m.scrollTop = m.scrollHeight;")
    name = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#entries li[data-path="{last}"] button.entry-name'))[0]
    assert d.execute_script(count) <= MOST_ROWS
    assert not d.find_elements(By.CSS_SELECTOR, f'#entries li[data-path="{first}"]')
    assert wait(d, lambda d: in_reach(d, name))
    picture(d, f"folder-view-end-{width}.png")
    name.click()
    assert wait_for_value(d, lambda d: d.find_element(By.ID, "document-path").get_attribute("textContent"),
                          last) == last


def test_a_folder_added_while_the_lists_refresh_is_added_too():
    """A root added while the panel still refreshes the lists that follow the
    last one (the index state answers slowly here) is added as well: the add
    button takes it at once, and is never a button that silently drops the
    click."""
    first = tempfile.mkdtemp(prefix="raz-e2e-side-first-")
    second = tempfile.mkdtemp(prefix="raz-e2e-side-second-")
    try:
        with page.environment(RAZ_STANDIN_DELAY_OPERATION="get_index_status", RAZ_STANDIN_DELAY_MS="3000"), \
                conftest.launch("raz-e2e-side-two-", log_name="webdriver-side-two.log") as s:
            d = s.driver
            for path in (first, second):
                type_into(d, "root-path", path)
                add = d.find_element(By.ID, "root-add")
                wait(d, lambda d: add.is_enabled())
                add.click()
                wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#roots li.root[data-path="{path}"]'))
            # The first folder's lists were still being refreshed when the
            # second was asked for.
            assert d.find_elements(By.CSS_SELECTOR, f'#roots li.root[data-path="{first}"]')
    finally:
        shutil.rmtree(first, ignore_errors=True)
        shutil.rmtree(second, ignore_errors=True)
