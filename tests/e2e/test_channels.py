"""Channels in the real window: a site of a fake channel service on
loopback is subscribed by its code and synchronised; its document lands in
the subscription folder with both images (the site's own media and an image
from another host, fetched through the public-address guard) stored beside
it and the references rewritten. A document changed locally is kept and the
new text goes beside it under a conflict name."""
import hashlib
import http.server
import json
import os
import shutil
import tempfile

import pytest
from selenium.webdriver.common.by import By

import conftest
from loopback_https import Server, make_pki
from page import environment
from page import type_into, wait as wait_default, wait_for_value

# The build's channel host (its CMake default), the development address
# of the channel service and another image host.
CHANNEL_HOST = "www.razzodu.com"
DEV_ORIGIN_PORT = 4191
IMAGE_HOST = "img.example.test"
CODE = "ABCDEFGHIJKL"


def png(tag):
    return (b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR" + (4).to_bytes(4, "big") + (3).to_bytes(4, "big")
            + b"\x08\x02\x00\x00\x00" + tag)


MEDIA = png(b"site media")
PICTURE = png(b"a picture elsewhere")
MEDIA_URL = f"https://{CHANNEL_HOST}/{CODE}/media/{hashlib.sha256(MEDIA).hexdigest()}"
PICTURE_URL = f"https://{IMAGE_HOST}/pic.png"


def handler_for(routes, seen):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def cors(self):
            self.send_header("Access-Control-Allow-Origin", "*")
            self.send_header("Access-Control-Allow-Headers", "Authorization, Content-Type, Accept")

        def do_OPTIONS(self):
            self.send_response(204)
            self.cors()
            self.end_headers()

        def do_GET(self):
            seen.append((self.path, self.headers.get("Authorization")))
            route = routes.get(self.path)
            body, kind = route() if callable(route) else (route if route else (None, None))
            if body is None:
                self.send_response(404)
                self.cors()
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(200)
            self.cors()
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    return Handler


@pytest.fixture(scope="module")
def channel_app():
    folder = tempfile.mkdtemp(prefix="raz-e2e-channel-")
    pki = make_pki(folder, [CHANNEL_HOST, IMAGE_HOST], "channel test CA")
    document = {"text": f"# 第一篇\n\n![站内]({MEDIA_URL})\n\n![外部]({PICTURE_URL})\n"}
    feed = {"title": "测试频道", "documents": [{"name": "第一篇.md", "path": f"/{CODE}/docs/1.md"}]}
    channel_seen, images_seen = [], []
    channel_routes = {
        f"/{CODE}/feed.json": (json.dumps(feed).encode(), "application/json"),
        f"/{CODE}/docs/1.md": lambda: (document["text"].encode(), "text/markdown; charset=utf-8"),
        f"/{CODE}/media/{hashlib.sha256(MEDIA).hexdigest()}": (MEDIA, "image/png"),
    }
    try:
        channel = Server(handler_for(channel_routes, channel_seen), DEV_ORIGIN_PORT)
    except OSError:
        shutil.rmtree(folder, ignore_errors=True)
        pytest.skip("the channel service's development port is taken")
    images = Server(handler_for({"/pic.png": (PICTURE, "image/png")}, images_seen), tls=pki)
    seams = {
        "RAZ_TEST_CA_FILE": pki["ca.pem"],
        "RAZ_TEST_CONNECT_TO": ",".join(f"{h}:443:127.0.0.1:{images.port}" for h in (CHANNEL_HOST, IMAGE_HOST)),
        # The guard admits only public addresses: the names look public to
        # it, and connect-to carries every connection to loopback.
        "RAZ_TEST_RESOLVE": f"{CHANNEL_HOST}=8.8.8.8,{IMAGE_HOST}=8.8.4.4",
    }
    try:
        with environment(seams), conftest.launch("raz-e2e-channel-app-") as s:
            yield s, document, channel_seen, images_seen
    finally:
        channel.stop()
        images.stop()
        shutil.rmtree(folder, ignore_errors=True)


def wait(driver, condition, timeout=20):
    return wait_default(driver, condition, timeout)


def test_subscribe_synchronise_and_keep_a_changed_file(channel_app):
    session, document, channel_seen, images_seen = channel_app
    d = session.driver
    session.switch("main")
    d.execute_script("location.hash = '#/area/channels-subscribed'")
    wait(d, lambda d: d.find_elements(By.ID, "subscribe-code"))

    type_into(d, "subscribe-code", CODE)
    type_into(d, "subscribe-folder", "频道")
    type_into(d, "subscribe-service", f"http://127.0.0.1:{DEV_ORIGIN_PORT}")
    d.find_element(By.ID, "subscribe-add").click()
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#subscribed-sites li[data-code="{CODE}"]'))

    folder = os.path.join(session.home, "Documents", "raz-zodu", "subscriptions", "频道")
    assert os.path.isfile(os.path.join(folder, ".raz-" + CODE))
    site = d.find_element(By.CSS_SELECTOR, f'#subscribed-sites li[data-code="{CODE}"]')
    site.find_element(By.CSS_SELECTOR, ".channel-sync").click()
    saved = wait_for_value(d, lambda d: [e.get_attribute("data-saved") for e in d.find_elements(
        By.CSS_SELECTOR, '.channel-documents li[data-name="第一篇.md"]')], ["第一篇.md"], 20)
    assert saved == ["第一篇.md"]

    media_file = hashlib.sha256(MEDIA_URL.encode()).hexdigest() + ".png"
    picture_file = hashlib.sha256(PICTURE_URL.encode()).hexdigest() + ".png"
    with open(os.path.join(folder, "第一篇.md"), encoding="utf-8") as f:
        saved = f.read()
    assert saved == f"# 第一篇\n\n![站内](assets/{media_file})\n\n![外部](assets/{picture_file})\n"
    with open(os.path.join(folder, "assets", media_file), "rb") as f:
        assert f.read() == MEDIA
    with open(os.path.join(folder, "assets", picture_file), "rb") as f:
        assert f.read() == PICTURE
    # The site's media came from the service itself; the other image was
    # asked of the image cache first, then of its own host.
    assert any(path.startswith(f"/{CODE}/media/") for path, _ in channel_seen)
    assert [p for p, _ in images_seen][-1] == "/pic.png"

    # The user edits the file; the site changes the document.
    with open(os.path.join(folder, "第一篇.md"), "a", encoding="utf-8") as f:
        f.write("我的批注\n")
    document["text"] = "# 第一篇（修订）\n"
    site = d.find_element(By.CSS_SELECTOR, f'#subscribed-sites li[data-code="{CODE}"]')
    site.find_element(By.CSS_SELECTOR, ".channel-sync").click()
    conflict = "第一篇-" + hashlib.sha256(document["text"].encode()).hexdigest()[:12] + ".md"
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'.channel-documents li[data-saved="{conflict}"]'))
    with open(os.path.join(folder, "第一篇.md"), encoding="utf-8") as f:
        assert f.read().endswith("我的批注\n")
    with open(os.path.join(folder, conflict), encoding="utf-8") as f:
        assert f.read() == document["text"]
    # The record keeps what was written, the credential-free feed address
    # and the folder.
    ok, sites = session.invoke("list_sites")
    assert ok
    (record,) = [s for s in sites if s["code"] == CODE]
    assert record["localPath"] == folder
    assert record["progress"]["hashes"]["第一篇.md"] == hashlib.sha256(document["text"].encode()).hexdigest()
