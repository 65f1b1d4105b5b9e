"""A new quick-search shortcut saved in the application view takes effect at
once, in the same session: the old one no longer opens the window, the new
one does, pressed on the display with xdotool."""
import os
import shutil
import subprocess

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import conftest
from conftest import wait_until
from page import side_open, type_into, wait


@pytest.fixture(scope="module")
def app():
    if not os.environ.get("DISPLAY") or not shutil.which("xdotool"):
        pytest.skip("needs an X display and xdotool")
    with conftest.launch("raz-e2e-shortcut-", log_name="webdriver-shortcut.log") as s:
        yield s


def visible(app, label):
    app.switch(label)
    return app.invoke("plugin:window|is_visible") == [True, True]


def record(app, label):
    app.switch(label)
    app.driver.execute_script(
        "window.__seen = [];"
        "for (const n of ['quick-search-shown', 'quick-search-hidden'])"
        " window.__RAZ__.listen(n, (e) => window.__seen.push(e.event));")


def seen(app, label):
    app.switch(label)
    return app.driver.execute_script("return window.__seen")


def press(keys):
    # The pointer out of the way: on a display without a window manager the
    # keyboard follows it, and a window under it would take the focus from
    # quick search at once.
    subprocess.run(["xdotool", "mousemove", "5", "5"], check=True, timeout=10)
    subprocess.run(["xdotool", "key", keys], check=True, timeout=10)


def save_shortcut(app, text):
    d = app.driver
    app.switch("main")
    side_open(d)
    wait(d, lambda d: d.find_element(By.ID, "nav-app").click() or True)
    wait(d, lambda d: d.find_element(By.ID, "view-app").is_displayed()
         and d.find_element(By.ID, "app-quick-save").is_enabled())
    type_into(d, "app-quick-shortcut", text)
    d.find_element(By.ID, "app-quick-save").click()
    return wait(d, lambda d: d.find_element(By.ID, "app-quick-message").text)


def test_a_saved_shortcut_works_at_once_and_the_old_one_is_gone(app):
    assert save_shortcut(app, "Ctrl+Alt+J") == "已保存"
    ok, settings = app.invoke("get_quick_search")
    assert ok and settings == {"preferences": {"enabled": True, "shortcut": "Ctrl+Alt+J"}, "error": None}, settings
    assert not visible(app, "quick-search")
    record(app, "quick-search")
    # The old shortcut first: had it opened the window, the new one would
    # close it again and the window would never be seen open.
    press("ctrl+shift+space")
    press("ctrl+alt+j")
    assert wait_until(lambda: visible(app, "quick-search"), timeout=10)
    assert wait_until(lambda: seen(app, "quick-search") == ["quick-search-shown"])
    app.switch("quick-search")
    app.driver.find_element(By.ID, "quick-search-input").send_keys(Keys.ESCAPE)
    assert wait_until(lambda: not visible(app, "quick-search"))
    # And again, the default once more: the change goes both ways.
    assert save_shortcut(app, "CommandOrControl+Shift+Space") == "已保存"
    record(app, "quick-search")
    press("ctrl+alt+j")
    press("ctrl+shift+space")
    assert wait_until(lambda: visible(app, "quick-search"), timeout=10)
    assert wait_until(lambda: seen(app, "quick-search") == ["quick-search-shown"])
    app.switch("quick-search")
    app.driver.find_element(By.ID, "quick-search-input").send_keys(Keys.ESCAPE)
    assert wait_until(lambda: not visible(app, "quick-search"))
