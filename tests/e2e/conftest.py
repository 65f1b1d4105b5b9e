"""Starts the real application under WebKitWebDriver for the tests."""
import contextlib
import fcntl
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import pytest
from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.webkitgtk.options import Options

from page import SteadyElement

APP = os.environ.get("RAZ_ZODU_BIN", "")
ARTIFACTS = os.environ.get("RAZ_E2E_ARTIFACTS", tempfile.gettempdir())


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, deadline):
    while time.monotonic() < deadline:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.05)
    raise RuntimeError("WebKitWebDriver did not start listening")


def children(pid):
    """Process ids whose parent is `pid`."""
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            out.append(int(entry))
    return out


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        return state != "Z"
    except OSError:
        return False


def end_as_interrupted(signum, frame):
    """Ended from outside (the time limit, or the run's guard once the
    runner is gone): the tests stop as on an interrupt, so that every
    fixture ends what it started and removes its folders. A second request
    (the guard's, after the time limit's) does not cut that short."""
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    raise KeyboardInterrupt(f"ended by signal {signum}")


signal.signal(signal.SIGTERM, end_as_interrupted)


# A sanitizer build runs several times slower: every wait grows by this.
TIME_SCALE = float(os.environ.get("RAZ_E2E_TIME_SCALE", "1"))


def wait_until(predicate, timeout=5.0, step=0.05):
    """The predicate's first true value within the time, else its last."""
    deadline = time.monotonic() + timeout * TIME_SCALE
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def stop_service(data_dir):
    """Ends the service the application started for `data_dir`, if one runs."""
    try:
        with open(os.path.join(data_dir, "raz-service.json")) as f:
            pid = int(json.load(f)["pid"])
    except (OSError, ValueError, KeyError):
        return
    try:
        os.kill(pid, signal.SIGTERM)
    except OSError:
        return
    wait_until(lambda: not alive(pid))


class Session:
    def __init__(self, driver, driver_process, app_pid, home):
        self.driver = driver
        self.driver_process = driver_process
        self.app_pid = app_pid
        self.home = home
        self.handles = {}

    def invoke(self, command, args=None):
        """Invokes a command from the current page; gives (resolved, value)."""
        return self.driver.execute_async_script(
            """
            const [command, args, done] = arguments;
            window.__RAZ__.invoke(command, args).then(
              (value) => done([true, value === undefined ? null : value]),
              (error) => done([false, error]));
            """,
            command,
            {} if args is None else args,
        )

    def switch(self, label):
        self.driver.switch_to.window(self.handles[label])


def window_labels(driver):
    """Each window's label, by its handle, once every window has said it: a
    page still loading when asked (on a busy machine, long after the driver
    has its session) has no label yet, or answers with a result the driver
    cannot parse while its document is being replaced."""
    labels = {}
    deadline = time.monotonic() + 20 * TIME_SCALE
    while True:
        labels, unanswered = {}, 0
        for handle in driver.window_handles:
            try:
                driver.switch_to.window(handle)
                label = driver.execute_script("return window.__RAZ__ ? window.__RAZ__.window : null")
            except WebDriverException:
                label = None
            if label:
                labels[label] = handle
            else:
                unanswered += 1
        if (unanswered == 0 and "main" in labels) or time.monotonic() > deadline:
            return labels
        time.sleep(0.05)


class SessionLostAtStartup(AssertionError):
    """The driver lost its session before the first window answered, while
    the application it started still ran."""


@contextlib.contextmanager
def starts_one_at_a_time():
    """Held while a driver picks its port and the application it starts
    binds the automation port the driver picked for it. Each picks a port
    that is free at that moment and frees it again; two files starting at
    once could be handed the same one, and one driver would then talk to the
    other file's application. One lock for every run on this machine."""
    with open(os.path.join(tempfile.gettempdir(), "raz-e2e-start.lock"), "a") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(f, fcntl.LOCK_UN)


@contextlib.contextmanager
def launch(prefix, wrap=None, log_name="webdriver.log", home=None, settled=True):
    """Starts the application under WebKitWebDriver with a home folder and a
    data directory of its own, and yields its Session; afterwards the
    driver, the application and the service it started are ended and the
    folder removed. `wrap(home)` may give a program to start in place of the
    application, which runs the application as its child. A `home` given
    (a folder an earlier start used, to start again on its data) is the
    caller's: it is kept. Unless `settled` is false, the session starts once
    the main window's side panel has read what it lists.

    A start whose driver loses its session while the application still runs
    is the link's failure, not the application's: that start is ended and
    made once more, and what the first one printed is kept beside the log."""
    for attempt in range(2):
        with contextlib.ExitStack() as started:
            try:
                s = started.enter_context(launch_once(prefix, wrap, log_name, home, settled))
            except SessionLostAtStartup as e:
                if attempt:
                    raise
                first = os.path.join(ARTIFACTS, log_name)
                if os.path.exists(first):
                    shutil.copyfile(first, first + ".first-start")
                print(f"{e}\nstarting again", file=sys.stderr)
                continue
            yield s
            return


@contextlib.contextmanager
def launch_once(prefix, wrap, log_name, home, settled):
    if not APP or not os.access(APP, os.X_OK):
        pytest.skip("RAZ_ZODU_BIN does not name the application")
    own_home = home is None
    if own_home:
        home = tempfile.mkdtemp(prefix=prefix)
    data = os.path.join(home, "data")
    binary = wrap(home) if wrap else APP
    env = dict(os.environ)
    env.update(
        # The application installs its command-line tool and PATH blocks
        # into the home and shell it finds: never the real ones.
        HOME=home,
        SHELL="/bin/bash",
        ZDOTDIR=home,
        RAZ_DATA_DIR=data,
        XDG_DATA_HOME=os.path.join(home, "share"),
        XDG_CACHE_HOME=os.path.join(home, "cache"),
        XDG_CONFIG_HOME=os.path.join(home, "config"),
    )
    log = open(os.path.join(ARTIFACTS, log_name), "w")
    process = None
    driver = None
    app_pid = None
    try:
        with starts_one_at_a_time():
            port = free_port()
            process = subprocess.Popen(
                ["WebKitWebDriver", f"--port={port}"], env=env, stdout=log, stderr=subprocess.STDOUT,
                start_new_session=True)
            wait_for_port(port, time.monotonic() + 10 * TIME_SCALE)
            # A command that hangs fails the test instead of the whole run.
            RemoteConnection.set_timeout(20 * TIME_SCALE)
            options = Options()
            options.binary_location = binary
            options.add_argument("--automation")
            options.set_capability("browserName", os.path.basename(APP))
            driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
        # Every element a test is handed clicks only once it stands still.
        driver._web_element_cls = SteadyElement
        driver.set_script_timeout(10 * TIME_SCALE)
        started = children(process.pid)
        if wrap:
            started = [p for w in started for p in children(w)]
        apps = [p for p in started if os.path.realpath(f"/proc/{p}/exe") == os.path.realpath(APP)]
        assert len(apps) == 1, apps
        app_pid = apps[0]
        s = Session(driver, process, app_pid, home)
        try:
            s.handles = window_labels(driver)
        except WebDriverException as e:
            # The session went away at start-up: say whether the application
            # ended, and what it and the driver printed last.
            log.flush()
            with open(log.name, errors="replace") as f:
                printed = f.read()[-4000:]
            runs = alive(app_pid)
            lost = SessionLostAtStartup if runs else AssertionError
            raise lost(f"the driver lost its session at start-up; the application "
                       f"{'still runs' if runs else 'has ended'}. The driver's log ends:\n{printed}") from e
        s.switch("main")
        if settled:
            settle(driver)
        try:
            yield s
        except BaseException:
            # A test that started this session itself fails inside it: what
            # the windows showed is kept before the session ends.
            keep_what_the_windows_showed(s, prefix.rstrip("-"))
            raise
    finally:
        if driver is not None:
            try:
                driver.quit()
            except Exception:
                pass
        # The application may end by itself after the driver's quit at
        # any moment, between the check and the signal too.
        if app_pid is not None and alive(app_pid):
            try:
                os.kill(app_pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if process is not None:
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
        log.close()
        # The service is not the application's: it outlives it.
        stop_service(data)
        if own_home:
            shutil.rmtree(home, ignore_errors=True)


def settle(driver):
    """Waits until the main window's side panel has read what it lists
    (its first answers from the service move every section below the
    roots): a test's first click then lands where it aims. A start whose
    panel never settles is left to the test to report."""
    deadline = time.monotonic() + 30 * TIME_SCALE
    while time.monotonic() < deadline:
        try:
            if driver.execute_script(
                    "const side = document.getElementById('side');"
                    "return side !== null && !side.hasAttribute('aria-busy')"):
                return
        except WebDriverException:
            pass
        time.sleep(0.05)


def keep_what_the_windows_showed(s, name):
    """Beside the driver's log: a picture of the display and what each
    window's page held (address, view, service state, messages, the start
    of its text), so that a failure seen once can be read afterwards."""
    if getattr(s, "kept", None) == name:
        return
    s.kept = name
    safe = "".join(c if c.isalnum() or c in "-_." else "_" for c in name)
    # (The driver's own screenshot can wait forever on the shared-memory
    # renderer the application uses without a GPU.)
    if shutil.which("import"):
        subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, f"{safe}.png")], timeout=10,
                       check=False)
    lines = [time.strftime("%H:%M:%S")]
    try:
        current = s.driver.current_window_handle
    except Exception:
        current = None
    for label, handle in list(s.handles.items()) or [("window", current)]:
        try:
            s.driver.switch_to.window(handle)
            state = s.driver.execute_script("""
              const errors = document.getElementById('errors');
              const main = document.getElementById('main-view');
              return JSON.stringify({ address: location.href, view: main ? main.dataset.view : null,
                service: (document.getElementById('service-state') || {}).textContent || null,
                errors: errors ? errors.innerText : null,
                text: document.body ? document.body.innerText.slice(0, 2000) : null });""")
            lines.append(f"{label}: {state}")
        except Exception as e:  # the link's own failures too: this is a report, not a test
            lines.append(f"{label}: not readable ({e})")
    if current is not None:
        try:
            s.driver.switch_to.window(current)
        except Exception:
            pass
    with open(os.path.join(ARTIFACTS, f"{safe}.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.when == "call" and report.failed:
        for value in getattr(item, "funcargs", {}).values():
            if isinstance(value, Session):
                keep_what_the_windows_showed(value, item.name)


@pytest.fixture(scope="session")
def session():
    with launch("raz-e2e-") as s:
        yield s
