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
    # (Listened to once: the list is only emptied again.)
    app.driver.execute_script(
        "window.__seen = [];"
        "if (!window.__listening) { window.__listening = true;"
        " for (const n of ['quick-search-shown', 'quick-search-hidden'])"
        "  window.__RAZ__.listen(n, (e) => window.__seen.push(e.event)); }")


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
    # (The answer of an earlier save is cleared: the same words may come again.)
    d.execute_script("document.getElementById('app-quick-message').textContent = ''")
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
    assert wait_until(lambda: seen(app, "quick-search") == ["quick-search-shown"]), seen(app, "quick-search")
    app.switch("quick-search")
    app.driver.find_element(By.ID, "quick-search-input").send_keys(Keys.ESCAPE)
    assert wait_until(lambda: not visible(app, "quick-search"))
    # And again, the default once more: the change goes both ways.
    assert save_shortcut(app, "CommandOrControl+Shift+Space") == "已保存"
    record(app, "quick-search")
    press("ctrl+alt+j")
    press("ctrl+shift+space")
    assert wait_until(lambda: visible(app, "quick-search"), timeout=10)
    assert wait_until(lambda: seen(app, "quick-search") == ["quick-search-shown"]), seen(app, "quick-search")
    app.switch("quick-search")
    app.driver.find_element(By.ID, "quick-search-input").send_keys(Keys.ESCAPE)
    assert wait_until(lambda: not visible(app, "quick-search"))


class KeyGrab:
    """Another program on the display that holds a key combination, as a
    desktop's own shortcut would (Xlib through ctypes)."""

    def __init__(self, keysym, modifiers):
        import ctypes
        import ctypes.util
        x = ctypes.CDLL(ctypes.util.find_library("X11"))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XStringToKeysym.restype = ctypes.c_ulong
        x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
                               ctypes.c_int, ctypes.c_int]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        self.display = x.XOpenDisplay(None)
        assert self.display, "no X display"
        code = x.XKeysymToKeycode(self.display, x.XStringToKeysym(keysym.encode()))
        root = x.XDefaultRootWindow(self.display)
        # With and without Num Lock and Caps Lock, as grabbing programs do.
        for extra in (0, 0x10, 0x02, 0x12):
            x.XGrabKey(self.display, code, modifiers | extra, root, 1, 1, 1)
        x.XSync(self.display, 0)

    def close(self):
        self.x.XCloseDisplay(self.display)


CONTROL, MOD1 = 0x04, 0x08


def test_a_shortcut_the_system_refuses_is_said_and_the_old_one_kept(app):
    grab = KeyGrab("k", CONTROL | MOD1)
    try:
        message = save_shortcut(app, "Ctrl+Alt+K")
        assert "无法注册这个快捷键" in message, message
        ok, settings = app.invoke("get_quick_search")
        assert ok and settings["preferences"]["shortcut"] == "CommandOrControl+Shift+Space", settings
    finally:
        grab.close()
    # The shortcut in force still opens the window.
    assert not visible(app, "quick-search")
    record(app, "quick-search")
    press("ctrl+shift+space")
    assert wait_until(lambda: visible(app, "quick-search"), timeout=10)
    app.switch("quick-search")
    app.driver.find_element(By.ID, "quick-search-input").send_keys(Keys.ESCAPE)
    assert wait_until(lambda: not visible(app, "quick-search"))
