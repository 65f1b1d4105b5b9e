"""The whole update cycle in the real window: an installed tree of this
build (version 1.0.1) in a temporary prefix, a loopback HTTPS feed (a CA made
now) offering a 1.2.0 archive packed and signed by scripts/make-release;
check, download with its progress messages, install, and the relaunch,
which starts the new executable with the old arguments once the old process
has ended."""
import base64
import functools
import http.server
import os
import shutil
import subprocess
import tempfile

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import conftest
from loopback_https import Server, make_pki
from page import environment
from page import type_into, wait

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class Feed(Server):
    """Serves the files of one folder over HTTPS on 127.0.0.1."""

    def __init__(self, folder, pki):
        class Handler(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

        super().__init__(functools.partial(Handler, directory=folder), tls=pki)

    def url(self, name):
        return f"https://127.0.0.1:{self.port}/{name}"


def run(*args, **kwargs):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60, **kwargs)


# Run by run_updates.sh on its own (it installs the build and restarts the
# installed application), not by the run of the whole folder.
pytestmark = pytest.mark.skipif(os.environ.get("RAZ_E2E_UPDATES") != "1", reason="run by run_updates.sh")


@pytest.fixture
def release():
    """(prefix, feed, record file, public key): 1.0.1 installed, 1.2.0 offered."""
    build = os.path.dirname(os.path.dirname(os.path.realpath(conftest.APP or "/nonexistent")))
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        pytest.skip("the application is not in a build tree")
    if not shutil.which("minisign"):
        pytest.skip("minisign is not installed")
    root = tempfile.mkdtemp(prefix="raz-e2e-updates-")
    try:
        prefix = os.path.join(root, "prefix")
        run("cmake", "--install", build, "--prefix", prefix)
        # The new release: the same tree, its executable replaced by a
        # script that records how it was started.
        tree = os.path.join(root, "release")
        shutil.copytree(prefix, tree)
        record = os.path.join(root, "relaunched")
        with open(os.path.join(tree, "bin", "raz-zodu"), "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$@\" > '%s.part'\nmv '%s.part' '%s'\n" % (record, record, record))
        os.chmod(os.path.join(tree, "bin", "raz-zodu"), 0o755)
        run("minisign", "-G", "-W", "-p", os.path.join(root, "k.pub"), "-s", os.path.join(root, "k.key"))
        with open(os.path.join(root, "k.pub"), "rb") as f:
            pubkey = base64.b64encode(f.read()).decode()
        dist = os.path.join(root, "dist")
        os.makedirs(dist)
        pki = make_pki(root, ["127.0.0.1"], "update test CA")
        feed = Feed(dist, pki)
        try:
            run(os.path.join(SOURCE, "scripts", "make-release"), "--tree", tree, "--version", "1.2.0",
                "--key", os.path.join(root, "k.key"), "--out", dist, "--notes", "新版本",
                "--url", feed.url("raz-zodu-1.2.0-linux-x86_64.zip"))
            yield prefix, feed, record, pubkey, pki["ca.pem"]
        finally:
            feed.stop()
    finally:
        shutil.rmtree(root, ignore_errors=True)


def test_check_download_install_and_relaunch(release, monkeypatch):
    prefix, feed, record, pubkey, ca = release
    installed = os.path.join(prefix, "bin", "raz-zodu")
    monkeypatch.setattr(conftest, "APP", installed)
    with environment({"RAZ_TEST_CA_FILE": ca, "RAZ_TEST_UPDATER_PUBKEY": pubkey}):
        with conftest.launch("raz-e2e-updates-app-") as s:
            d = s.driver
            d.execute_script("location.hash = '#/area/updates'")
            wait(d, lambda d: d.find_elements(By.ID, "updates-source"))
            Select(d.find_element(By.ID, "updates-source")).select_by_value("website")
            type_into(d, "updates-website-url", feed.url("latest-v2.json"))
            d.execute_script("""
              window.__progress = [];
              window.__RAZ__.listen('raz-channel', (m) => window.__progress.push(m.payload.message));
            """)
            d.find_element(By.ID, "updates-check").click()
            # A fresh home's first start installs the tool before its service
            # comes up, and the check's request is the first to load the HTTPS
            # library: on a busy machine the answer takes its time.
            wait(d, lambda d: d.find_element(By.ID, "updates-download").is_displayed(), 60)
            assert "1.2.0" in d.find_element(By.ID, "updates-status").text
            assert d.find_element(By.ID, "updates-notes").text == "新版本"

            d.find_element(By.ID, "updates-download").click()
            wait(d, lambda d: d.find_element(By.ID, "updates-install").is_displayed(), 30)
            progress = d.execute_script("return window.__progress")
            assert progress[-1] == {"stage": "verifying", "downloaded": 0, "total": None}
            downloads = [p for p in progress if p["stage"] == "downloading"]
            assert downloads and downloads[-1]["downloaded"] == downloads[-1]["total"]
            assert [p["downloaded"] for p in downloads] == sorted(p["downloaded"] for p in downloads)

            old_pid = s.app_pid
            with open(f"/proc/{old_pid}/cmdline", "rb") as f:
                old_args = f.read().decode().split("\0")[1:-1]
            assert "--automation" in old_args
            d.set_script_timeout(5)
            d.find_element(By.ID, "updates-install").click()
            # The old process ends; then the relaunch starts the new one.
            assert conftest.wait_until(lambda: not conftest.alive(old_pid), 15)
            assert conftest.wait_until(lambda: os.path.exists(record), 15)
            with open(record) as f:
                assert f.read().split("\n")[:-1] == old_args
    with open(installed) as f:
        assert f.read().startswith("#!/bin/sh")
    assert os.path.exists(os.path.join(prefix, "share", "raz-zodu", "bin", "raz"))
    assert sorted(os.listdir(os.path.dirname(prefix))) == ["ca.pem", "cert.pem", "dist", "k.key", "k.pub",
                                                            "key.pem", "prefix", "relaunched", "release"]
