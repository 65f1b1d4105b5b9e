"""Nothing marked `hidden` is shown: a check that any test can call on the
page in front of it (`shown_hidden`), and a walk through every view of the
main window that makes it in each (`walk_views`)."""
import os

from selenium.webdriver.common.by import By

from page import side_open, type_into, wait

# Each element with the attribute whose computed display is not "none",
# described by its tag, id and classes; frames of the page's own origin are
# looked into too.
SHOWN_HIDDEN = """
const out = [];
const describe = (e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '')
  + [...e.classList].map((c) => '.' + c).join('');
const look = (doc, where) => {
  for (const e of doc.querySelectorAll('[hidden]')) {
    if (doc.defaultView.getComputedStyle(e).display !== 'none') out.push(where + describe(e));
  }
  for (const frame of doc.querySelectorAll('iframe')) {
    let inner = null;
    try { inner = frame.contentDocument; } catch (e) { inner = null; }
    if (inner) look(inner, where + describe(frame) + ' > ');
  }
};
look(document, '');
return out;
"""


def shown_hidden(driver):
    """The elements marked hidden that are displayed on the current page."""
    return driver.execute_script(SHOWN_HIDDEN)


def area_ids(driver):
    """The ids of the areas the main window lists."""
    return driver.execute_async_script(
        "const done = arguments[0];"
        "import('/assets/areas.js').then((m) => done(m.AREAS.map((a) => a.id)), () => done([]));")


def _settled(driver, view_id):
    """Waits until the view is the one displayed."""
    wait(driver, lambda d: d.find_element(By.ID, view_id).is_displayed())


def walk_views(driver, folder, file_name, seen=None):
    """Opens every view of the main window in turn (the folder `folder`,
    already a root, and its file `file_name` give the folder, search and
    reader something to show) and gives {view: [shown hidden elements]} for
    those where the check failed. `seen(name)` is called in each view, for
    a test's own checks or pictures."""
    failures = {}

    def check(name):
        if seen:
            seen(name)
        found = shown_hidden(driver)
        if found:
            failures[name] = found

    driver.execute_script("location.hash = ''")
    side_open(driver)
    row = wait(driver, lambda d: d.find_elements(By.CSS_SELECTOR, f'#roots li[data-path="{folder}"] button.root-open'))
    row[0].click()
    _settled(driver, "view-folder")
    wait(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "#entries li"))
    check("folder")

    path = os.path.join(folder, file_name)
    wait(driver, lambda d: d.find_elements(By.CSS_SELECTOR, f'#entries li[data-path="{path}"] button.entry-name'))[0].click()
    _settled(driver, "view-reader")
    wait(driver, lambda d: d.find_element(By.ID, "document-path").get_attribute("textContent") == path)
    check("reader")

    type_into(driver, "search", os.path.splitext(file_name)[0])
    driver.find_element(By.ID, "search-run").click()
    _settled(driver, "view-search")
    check("search")

    for name, button, view in (("explore", "nav-explore", "view-explore"), ("manage", "nav-manage", "view-manage"),
                               ("app", "nav-app", "view-app"), ("thread", "new-conversation", "view-thread"),
                               ("editor", "draft-new", "view-editor")):
        side_open(driver)
        wait(driver, lambda d: d.find_element(By.ID, button).click() or True)
        _settled(driver, view)
        check(name)

    for area in area_ids(driver):
        driver.execute_script("location.hash = arguments[0]", f"#/area/{area}")
        _settled(driver, "view-area")
        wait(driver, lambda d: d.execute_script(
            "const b = document.getElementById('area-body'); return b && b.children.length > 0"
            " && !b.querySelector('.area-loading')"))
        check(f"area {area}")
    driver.execute_script("location.hash = ''")
    return failures
