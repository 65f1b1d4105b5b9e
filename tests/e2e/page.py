"""What every end-to-end test does to a page: wait for a condition and type
into a field."""
import contextlib
import os
import shutil
import subprocess

import pytest
from selenium.common.exceptions import NoSuchFrameException, StaleElementReferenceException, TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait


def wait(driver, condition, timeout=10):
    # A list the page redraws while we look at it hands back elements that are
    # gone a moment later, and a question put while the page reloads finds no
    # page to answer it; both are "not yet", never a failure.
    return WebDriverWait(driver, timeout, poll_frequency=0.05,
                         ignored_exceptions=(StaleElementReferenceException, NoSuchFrameException)).until(condition)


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
    """Clicks the first element matching `selector` once there is one. A view
    that draws itself again meanwhile hands back a node that is gone by the
    click: the click is tried again on the node drawn in its place."""
    def clicked(d):
        found = d.find_elements(By.CSS_SELECTOR, selector)
        if not found:
            return False
        found[0].click()
        return True
    wait(driver, clicked, timeout)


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
