"""What every end-to-end test does to a page: wait for a condition, click a
control once it stands still, and type into a field."""
import contextlib
import os
import shutil
import subprocess
import time

import pytest
from selenium.common.exceptions import (NoSuchFrameException, StaleElementReferenceException, TimeoutException,
                                        WebDriverException)
from selenium.webdriver.common.by import By
from selenium.webdriver.remote.webelement import WebElement
from selenium.webdriver.support.ui import WebDriverWait

# A sanitizer build runs several times slower: every wait grows by this.
TIME_SCALE = float(os.environ.get("RAZ_E2E_TIME_SCALE", "1"))

# Whether the element (an option: its list) has the same box in the
# viewport now and after each of the next two animation frames, and is
# laid out at all. A view that places a control before the content above
# it is drawn moves it a frame later: a click computed now would land where
# it was.
_STILL = """
const [node, done] = arguments;
const target = node.tagName === 'OPTION' ? (node.closest('select') || node) : node;
const box = () => {
  const r = target.getBoundingClientRect();
  return [r.left, r.top, r.width, r.height].join(',');
};
// A page the system does not draw (a window out of sight) has no frames:
// a quarter of a second stands for one there.
const frame = (next) => {
  let ran = false;
  const once = () => { if (!ran) { ran = true; next(); } };
  requestAnimationFrame(once);
  setTimeout(once, 250);
};
const first = box();
frame(() => {
  const second = box();
  frame(() => {
    const third = box();
    done(node.isConnected && target.getClientRects().length > 0 && first === second && second === third);
  });
});
"""


def steady(element, timeout=10):
    """Waits until `element` is displayed and has kept its place for two
    animation frames. A node the page drew away meanwhile raises
    StaleElementReferenceException at once, for the caller to find the
    node drawn in its place."""
    driver = element.parent
    deadline = time.monotonic() + timeout * TIME_SCALE
    while True:
        if element.is_displayed() and driver.execute_async_script(_STILL, element):
            return element
        if time.monotonic() > deadline:
            raise TimeoutException(f"the element {element.tag_name} #{element.get_attribute('id') or ''} "
                                   "was not displayed and still within the time")
        time.sleep(0.02)


class SteadyElement(WebElement):
    """The page's elements as the tests get them: a click waits until the
    element is displayed and stands still (steady), so that it lands on
    the control and not where the control was a moment before."""

    def click(self):
        steady(self)
        super().click()


def wait(driver, condition, timeout=10):
    # A list the page redraws while we look at it hands back elements that are
    # gone a moment later, and a question put while the page reloads finds no
    # page to answer it, or answers with a result the driver cannot parse
    # (its document replaced under the script); all are "not yet", never a
    # failure.
    def asked(d):
        try:
            return condition(d)
        except WebDriverException as e:
            if "Could not parse script result" in (e.msg or ""):
                return False
            raise

    return WebDriverWait(driver, timeout, poll_frequency=0.05,
                         ignored_exceptions=(StaleElementReferenceException, NoSuchFrameException)).until(asked)


def wait_for_value(driver, read, expected, timeout=10):
    """Waits until read(driver) gives `expected` and hands back the last value
    read, for the assertion after it: a list the page is still filling, or a
    text it is still changing, is "not yet" rather than the answer, and a
    value that never comes shows in the assertion as what the page held."""
    last = [None]

    def done(d):
        last[0] = read(d)
        return last[0] == expected

    try:
        wait(driver, done, timeout)
    except TimeoutException:
        pass
    return last[0]


def click_first(driver, selector, timeout=10):
    """Clicks the first element matching `selector` once there is one and it
    is displayed and stands still (SteadyElement). A view that draws itself
    again meanwhile hands back a node that is gone by the click: the click
    is tried again on the node drawn in its place."""
    def clicked(d):
        found = d.find_elements(By.CSS_SELECTOR, selector)
        if not found:
            return False
        steady(found[0], timeout)
        WebElement.click(found[0])
        return True
    wait(driver, clicked, timeout)


def choose_option(driver, select_id, value, timeout=10):
    """Picks the option `value` of the list `select_id` by a click, and
    waits until the list holds it."""
    click_first(driver, f'[id="{select_id}"] option[value="{value}"]', timeout)
    wait(driver, lambda d: d.find_element(By.ID, select_id).get_attribute("value") == value, timeout)


def toggle(driver, element_id, timeout=10):
    """Clicks the check box `element_id` and waits until it has turned."""
    before = wait(driver, lambda d: next(iter(d.find_elements(By.ID, element_id)), None), timeout).is_selected()
    click_first(driver, f'[id="{element_id}"]', timeout)
    wait(driver, lambda d: d.find_element(By.ID, element_id).is_selected() != before, timeout)
    return not before


def click_id(driver, element_id, timeout=10):
    """Clicks the element of that id once it is there, displayed and still."""
    click_first(driver, f'[id="{element_id}"]', timeout)


def type_into(driver, element_id, text, timeout=10):
    """Types `text` into the field, once it is there: a view is made when
    it is first shown, a moment after the click that asks for it."""
    box = wait(driver, lambda d: next(iter(d.find_elements(By.ID, element_id)), None), timeout)
    box.clear()
    box.send_keys(text)
    return box


def set_width(app, width, skip_when_impossible=False):
    """Makes the main window `width` px wide: through WebDriver, else through
    the display's own tool. Where neither can, a test that only makes sense
    at that width is skipped when it asks for that, else the wait fails."""
    d = app.driver
    try:
        d.set_window_size(width, 850)
    except Exception:
        pass
    if abs(d.execute_script("return window.innerWidth") - width) > 20 and shutil.which("xdotool"):
        ids = subprocess.run(["xdotool", "search", "--pid", str(app.app_pid), "--name", "RAZ Zodu"],
                             capture_output=True, text=True, timeout=10).stdout.split()
        for window in ids:
            subprocess.run(["xdotool", "windowsize", window, str(width), "850"], timeout=10, check=False)
    try:
        return wait(d, lambda d: abs(d.execute_script("return window.innerWidth") - width) <= 20, 10)
    except TimeoutException:
        if skip_when_impossible:
            pytest.skip(f"the window could not be made {width} px wide on this display")
        raise


def side_open(driver):
    """Opens the side panel where a narrow window folds it away. (A page
    still drawing itself after a reload may replace the panel while it is
    looked at: that is "not yet".)"""
    shown = wait(driver, lambda d: ("open" if d.find_element(By.ID, "side").is_displayed() else "closed"))
    if shown == "closed":
        wait(driver, lambda d: d.find_element(By.ID, "side-toggle").click() or True)
        wait(driver, lambda d: d.find_element(By.ID, "side").is_displayed())


@contextlib.contextmanager
def environment(values=None, **more):
    """Sets the variables of `values` (and of the keywords) for the block,
    for the applications started inside it; afterwards each has its old
    value again, or is gone if it had none."""
    values = {**(values or {}), **more}
    old = {k: os.environ.get(k) for k in values}
    os.environ.update(values)
    try:
        yield
    finally:
        for k, v in old.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v
