"""The application shell end to end, in the real window on a virtual
display: the tray menu (read and clicked through a small tray host of our
own on the session bus), the global shortcut (pressed with xdotool), quick
search from typing to the result shown in the main window, and quitting,
which the tray only asks for and the page carries out. The tests run in file
order on one application of their own; the last one ends it."""
import os
import shlex
import shutil
import signal
import subprocess
import threading
import time

import pytest
from conftest import APP, alive, children, launch, wait_until

gi = pytest.importorskip("gi", reason="the tray host needs python3-gi")
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

TRAY_LABELS = ["快捷搜索", "打开 RAZ Zodu", "退出 RAZ Zodu"]

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def session_connection():
    address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    return Gio.DBusConnection.new_for_address_sync(address, flags, None, None)


class TrayHost:
    """The least tray host: owns the status-notifier watcher's name, keeps
    the items that register, and reads and clicks their menus."""

    def __init__(self):
        self.items = []  # (bus name, object path)
        self._ready = threading.Event()
        self._loop = None
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        if not self._ready.wait(5):
            raise RuntimeError("the tray host did not get the watcher's name")
        self._calls = session_connection()

    def _run(self):
        context = GLib.MainContext.new()
        context.push_thread_default()
        connection = session_connection()
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        connection.register_object("/StatusNotifierWatcher", info, self._method, self._property, None)
        Gio.bus_own_name_on_connection(
            connection, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
            lambda *_: self._ready.set(), None)
        self._loop = GLib.MainLoop.new(context, False)
        self._loop.run()

    def _method(self, connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            self.items.append((sender, service) if service.startswith("/") else (service, "/StatusNotifierItem"))
        invocation.return_value(None)

    def _property(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [f"{bus}{path}" for bus, path in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def stop(self):
        if self._loop is not None:
            self._loop.quit()

    def _call(self, bus, path, interface, method, params, reply):
        return self._calls.call_sync(bus, path, interface, method, params, GLib.VariantType(reply),
                                     Gio.DBusCallFlags.NONE, 5000, None).unpack()

    def _menu(self):
        bus, path = self.items[-1]
        menu = self._call(bus, path, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), "(v)")[0]
        return bus, menu

    def menu_items(self):
        """[(id, label)] of the top level of the item's menu."""
        bus, menu = self._menu()
        _, layout = self._call(bus, menu, "com.canonical.dbusmenu", "GetLayout",
                               GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return [(child[0], child[1].get("label", "")) for child in layout[2]]

    def click(self, label):
        bus, menu = self._menu()
        ids = [i for i, text in self.menu_items() if text == label]
        assert ids, (label, self.menu_items())
        self._call(bus, menu, "com.canonical.dbusmenu", "Event",
                   GLib.Variant("(isvu)", (ids[0], "clicked", GLib.Variant("i", 0), 0)), "()")


@pytest.fixture(scope="module")
def shell():
    """The application with a tray host on the bus, started through a
    wrapper that records its exit status."""
    if not os.environ.get("DISPLAY") or not shutil.which("xdotool"):
        pytest.skip("needs an X display and xdotool")

    def wrap(home):
        wrapper_dir = os.path.join(home, "bin")
        os.makedirs(wrapper_dir)
        # Named like the application: the automation session knows it by name.
        wrapper = os.path.join(wrapper_dir, os.path.basename(APP))
        with open(wrapper, "w") as f:
            f.write(f'#!/bin/sh\n{shlex.quote(APP)} "$@"\necho $? > {shlex.quote(os.path.join(home, "exit-status"))}\n')
        os.chmod(wrapper, 0o755)
        return wrapper

    tray = TrayHost()
    try:
        with launch("raz-e2e-shell-", wrap=wrap, log_name="webdriver-shell.log") as s:
            s.tray = tray
            s.status = os.path.join(s.home, "exit-status")
            yield s
    finally:
        tray.stop()


def record_events(session, label, *names):
    session.switch(label)
    session.driver.execute_script(
        """
        window.__shellSeen = [];
        for (const name of arguments[0]) window.__RAZ__.listen(name, (e) => window.__shellSeen.push(e.event));
        """,
        list(names))


def seen(session, label):
    session.switch(label)
    return session.driver.execute_script("return window.__shellSeen")


def visible(session, label):
    session.switch(label)
    return session.invoke("plugin:window|is_visible") == [True, True]


def test_the_tray_shows_its_three_items(shell):
    assert wait_until(lambda: shell.tray.items, timeout=10), "the tray icon never registered"
    assert [label for _, label in shell.tray.menu_items()] == TRAY_LABELS


def web_processes(pid):
    """The web processes among the descendants of `pid` (under a sandbox they
    are the sandbox's children)."""
    found, todo = [], [pid]
    while todo:
        for child in children(todo.pop()):
            todo.append(child)
            try:
                with open(f"/proc/{child}/comm") as f:
                    if f.read().startswith("WebKitWebProces"):
                        found.append(child)
            except OSError:
                pass
    return found


def test_both_windows_pages_share_one_web_process(shell):
    for label in ("quick-search", "main"):
        shell.switch(label)
        assert wait_until(lambda: shell.driver.execute_script("return document.readyState") == "complete")
    assert shell.driver.execute_script("return document.documentElement.dataset.view") == "main"
    shell.switch("quick-search")
    assert shell.driver.execute_script("return document.documentElement.dataset.view") == "quick-search"
    assert len(web_processes(shell.app_pid)) == 1


def test_the_global_shortcut_shows_the_quick_search_window(shell):
    shell.switch("main")
    ok, settings = shell.invoke("get_quick_search")
    assert ok and settings["error"] is None, settings
    record_events(shell, "main", "quick-search-shown")
    record_events(shell, "quick-search", "quick-search-shown", "quick-search-hidden")
    assert not visible(shell, "quick-search")
    # The pointer out of the way: on a display without a window manager
    # the keyboard follows the pointer, and the end of the shortcut's key
    # grab would take the focus from a window under it, which hides
    # quick search at once.
    subprocess.run(["xdotool", "mousemove", "5", "5"], check=True, timeout=10)
    subprocess.run(["xdotool", "key", "ctrl+shift+space"], check=True, timeout=10)
    assert wait_until(lambda: visible(shell, "quick-search"))
    assert wait_until(lambda: seen(shell, "quick-search") == ["quick-search-shown"])
    assert wait_until(lambda: seen(shell, "main") == ["quick-search-shown"])
    shell.switch("quick-search")
    assert shell.driver.execute_script("return document.activeElement && document.activeElement.id") == \
        "quick-search-input"
    # Escape dismisses it.
    shell.driver.find_element(By.ID, "quick-search-input").send_keys(Keys.ESCAPE)
    assert wait_until(lambda: not visible(shell, "quick-search"))
    assert seen(shell, "quick-search") == ["quick-search-shown", "quick-search-hidden"]


def test_a_hit_found_while_typing_opens_in_the_main_window(shell):
    folder = os.path.join(shell.home, "notes")
    os.makedirs(folder)
    note = os.path.join(folder, "星图.md")
    with open(note, "w") as f:
        f.write("# 星图\n\nlighthouse keeper\n")
    shell.switch("main")
    ok, answer = shell.invoke("add_root", {"path": folder})
    assert ok, answer
    assert shell.invoke("show_quick_search") == [True, None]
    assert wait_until(lambda: visible(shell, "quick-search"))
    shell.switch("quick-search")
    d = shell.driver
    box = d.find_element(By.ID, "quick-search-input")
    box.clear()
    box.send_keys("lighthouse")
    WebDriverWait(d, 5).until(lambda d: d.find_elements(By.CSS_SELECTOR, f'.quick-search-hit[data-path="{note}"]'))
    hit = d.find_element(By.CSS_SELECTOR, ".quick-search-hit")
    assert hit.get_attribute("aria-selected") == "true"
    box.send_keys(Keys.ENTER)
    assert wait_until(lambda: not visible(shell, "quick-search"))
    assert wait_until(lambda: visible(shell, "main"))
    shell.switch("main")
    # The main window reads the chosen document, at the line of the hit.
    WebDriverWait(shell.driver, 5).until(
        lambda d: d.find_element(By.ID, "document-path").get_attribute("textContent") == note)
    line = WebDriverWait(shell.driver, 5).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, "#document-body .target-line"))[0]
    assert line.get_attribute("data-line") == "3"
    assert not [p for p in shell.driver.find_elements(By.ID, "quick-search-request") if p.is_displayed()]
    # The request was handed over once.
    assert shell.invoke("take_quick_search_request") == [True, None]


def test_quitting_from_the_tray_asks_the_interface_and_the_page_ends_the_process(shell):
    pid = shell.app_pid
    d = shell.driver
    # With no page that answers (the main window shows a page without the
    # interface), the request is only announced: the process lives on.
    shell.switch("main")
    d.get("raz://localhost/importer/frame.html")
    record_events(shell, "quick-search", "quit-requested")
    shell.tray.click("退出 RAZ Zodu")
    assert wait_until(lambda: seen(shell, "quick-search") == ["quit-requested"])
    time.sleep(1)
    assert alive(pid)
    assert not os.path.exists(shell.status)
    # The interface answers with quit_application: the process ends with 0.
    shell.switch("main")
    d.get("raz://localhost/index.html")
    WebDriverWait(d, 5).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#app .main-view"))
    shell.tray.click("退出 RAZ Zodu")
    assert wait_until(lambda: not alive(pid), timeout=10)
    assert wait_until(lambda: os.path.exists(shell.status) and open(shell.status).read().strip(), timeout=5) == "0"
