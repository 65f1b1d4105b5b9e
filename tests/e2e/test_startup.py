"""The start end to end: the first page comes up while the command-line
tool's upkeep is still at work (held through a seam of test builds), a
command that needs the service waits for the upkeep and then succeeds on the
tool it chose; and a second start hands over to the first one, on the
session bus, without a window or a page of its own."""
import contextlib
import json
import os
import shutil
import signal
import subprocess
import tempfile

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from conftest import APP, alive, launch, stop_service, wait_until
from page import environment, type_into


def service_pid(data):
    try:
        with open(os.path.join(data, "raz-service.json")) as f:
            return int(json.load(f)["pid"])
    except (OSError, ValueError, KeyError):
        return None


def test_the_page_loads_while_the_upkeep_is_held_and_a_command_waits_for_it():
    hold_dir = tempfile.mkdtemp(prefix="raz-e2e-hold-")
    hold = os.path.join(hold_dir, "hold")
    open(hold, "w").close()
    try:
        # (The panel's lists wait for the service, which waits for the
        # held upkeep: the session starts at once.)
        with environment(RAZ_TEST_UPKEEP_HOLD=hold), launch("raz-e2e-startup-", settled=False) as s:
            installed = os.path.join(s.home, ".local", "bin", "raz")
            data = os.path.join(s.home, "data")
            # The session starts on the loaded main page; the held upkeep
            # has not yet installed the tool into this fresh home.
            assert s.driver.execute_script("return document.readyState") == "complete"
            assert s.driver.execute_script("return Boolean(window.__RAZ__)")
            assert not os.path.exists(installed)
            s.driver.execute_script(
                """
                window.__held = null;
                window.__RAZ__.invoke('test_cli_connection', {}).then(
                  (v) => { window.__held = [true, v]; }, (e) => { window.__held = [false, String(e)]; });
                """)
            # Starting the service needs the tool, which is not chosen yet.
            assert s.driver.execute_script("return window.__held") is None
            assert service_pid(data) is None
            # Meanwhile the side panel says it is still reading, and what the
            # user changes in a settings form before the saved settings
            # arrive stays as they changed it.
            d = s.driver
            assert wait_until(lambda: d.execute_script(
                "return document.getElementById('side')?.getAttribute('aria-busy')") == "true")
            d.execute_script("location.hash = '#/area/updates'")
            assert wait_until(lambda: d.find_elements(By.ID, "updates-source"), timeout=10)
            Select(d.find_element(By.ID, "updates-source")).select_by_value("website")
            type_into(d, "updates-website-url", "https://updates.example.org/latest.json")
            os.unlink(hold)
            assert wait_until(lambda: s.driver.execute_script("return window.__held") is not None, timeout=30)
            assert wait_until(lambda: d.execute_script(
                "return !document.getElementById('side').hasAttribute('aria-busy')"
                " && !document.getElementById('updates-view').hasAttribute('aria-busy')"), timeout=30)
            assert d.find_element(By.ID, "updates-source").get_attribute("value") == "website"
            assert d.find_element(By.ID, "updates-website-url").get_attribute("value") == \
                "https://updates.example.org/latest.json"
            assert d.find_element(By.ID, "updates-website-url").is_displayed()
            resolved, text = s.driver.execute_script("return window.__held")
            assert resolved, text
            assert text.startswith("RAZ 服务已连接")
            # The upkeep installed the tool, and the service runs from it.
            assert os.path.exists(installed)
            pid = service_pid(data)
            assert pid and os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(installed)
    finally:
        shutil.rmtree(hold_dir, ignore_errors=True)


@contextlib.contextmanager
def plain_start(home, name):
    """The application started as a user starts it (no WebDriver, so it
    claims its name on the session bus), its standard error kept."""
    env = dict(os.environ, HOME=home, SHELL="/bin/bash", ZDOTDIR=home, RAZ_DATA_DIR=os.path.join(home, "data"),
               XDG_DATA_HOME=os.path.join(home, "share"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), RAZ_TRACE_ASSETS="1")
    log = open(os.path.join(home, f"{name}.log"), "w+")
    p = subprocess.Popen([APP], env=env, stdout=subprocess.DEVNULL, stderr=log, start_new_session=True)
    p.log = log
    try:
        yield p
    finally:
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGTERM)
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
        log.close()


def logged(p):
    p.log.flush()
    p.log.seek(0)
    return p.log.read()


def test_a_second_start_hands_over_to_the_first():
    if not APP or not os.access(APP, os.X_OK):
        pytest.skip("RAZ_ZODU_BIN does not name the application")
    gi = pytest.importorskip("gi", reason="reading the bus needs python3-gi")
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib

    home = tempfile.mkdtemp(prefix="raz-e2e-unique-")
    try:
        with plain_start(home, "first") as first:
            # The first page is asked for only once the first start's loop
            # runs, after its name on the bus is claimed.
            assert wait_until(lambda: "asset /assets/brand.svg " in logged(first), timeout=30), logged(first)
            bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
            owner = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetConnectionUnixProcessID",
                                  GLib.Variant("(s)", ("com.raz.desktop",)), None, Gio.DBusCallFlags.NONE,
                                  5000, None).unpack()[0]
            assert owner == first.pid
            with plain_start(home, "second") as second:
                assert wait_until(lambda: second.poll() is not None, timeout=30), "the second start did not end"
                assert second.returncode == 0, logged(second)
                # It asked for no page of its own.
                assert "asset " not in logged(second), logged(second)
            assert alive(first.pid)
        stop_service(os.path.join(home, "data"))
    finally:
        shutil.rmtree(home, ignore_errors=True)
