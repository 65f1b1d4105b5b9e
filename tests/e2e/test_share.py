"""Sharing in the real window: a small folder of notes with one image is
prepared, uploaded to a fake share service on loopback HTTPS, and received
again by its code into another folder, which then holds the same files."""
import datetime
import http.server
import json
import os
import shutil
import tempfile
import hashlib
import urllib.parse

import pytest
from selenium.webdriver.common.by import By

import conftest
from loopback_https import Server, make_pki
from page import environment
from page import type_into, wait as wait_default


def wait(driver, condition, timeout=15):
    return wait_default(driver, condition, timeout)

# The build's share hosts (their CMake defaults).
API_HOST = "share.raz.example"
BUCKET_HOST = "raz-share.oss.example"
PNG = b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR" + b"a tiny picture"


def multipart(body, content_type):
    boundary = content_type.split("boundary=", 1)[1].encode()
    parts = {}
    for chunk in body.split(b"--" + boundary)[1:]:
        if chunk.startswith(b"--"):
            break
        head, _, data = chunk.partition(b"\r\n\r\n")
        name = head.split(b'name="', 1)[1].split(b'"', 1)[0].decode()
        parts[name] = data[:-2]  # the CRLF before the next delimiter
    return parts


class FakeShareService(Server):
    """The share protocol, kept in memory: upload, information, download."""

    def __init__(self, folder):
        self.pki = make_pki(folder, [API_HOST, BUCKET_HOST], "share test CA")
        self.shares = {}
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def reply(self, status, body=b"", content_type="application/json"):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                body = self.rfile.read(int(self.headers["Content-Length"]))
                parts = multipart(body, self.headers["Content-Type"])
                code = "ABCD%d345" % (2 + len(service.shares))
                service.shares[code] = {
                    "name": parts["name"].decode(), "package": parts["file"],
                    "key": self.headers["X-Share-Encryption-Key"],
                }
                expires = (datetime.datetime.utcnow() + datetime.timedelta(days=7)).strftime("%Y-%m-%dT%H:%M:%SZ")
                self.reply(201, json.dumps({"code": code, "name": parts["name"].decode(),
                                            "size": len(parts["file"]), "expiresAt": expires}).encode())

            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                if url.path == "/share":
                    share = service.shares.get(urllib.parse.parse_qs(url.query).get("code", [""])[0])
                    if not share:
                        return self.reply(404)
                    code = urllib.parse.parse_qs(url.query)["code"][0]
                    info = {
                        "name": share["name"], "size": len(share["package"]),
                        "sha256": hashlib.sha256(share["package"]).hexdigest(),
                        "download": {"url": f"https://{BUCKET_HOST}/shares/{code}/package.zip",
                                     "headers": {"authorization": "OSS test", "x-oss-date": "now",
                                                 "x-oss-content-sha256": "UNSIGNED-PAYLOAD",
                                                 "x-oss-security-token": "token"}},
                        "encryption": {"algorithm": "AES-256-GCM", "key": share["key"]},
                    }
                    return self.reply(200, json.dumps(info).encode())
                if url.path.startswith("/shares/") and url.path.endswith("/package.zip"):
                    share = service.shares.get(url.path.split("/")[2])
                    if not share or "authorization" not in self.headers:
                        return self.reply(403)
                    return self.reply(200, share["package"], "application/octet-stream")
                self.reply(404)

        super().__init__(Handler, tls=self.pki)


@pytest.fixture(scope="module")
def share_app():
    folder = tempfile.mkdtemp(prefix="raz-e2e-share-")
    service = FakeShareService(folder)
    seams = {
        "RAZ_TEST_CA_FILE": service.pki["ca.pem"],
        "RAZ_TEST_CONNECT_TO": ",".join(f"{h}:443:127.0.0.1:{service.port}" for h in (API_HOST, BUCKET_HOST)),
    }
    try:
        with environment(seams), conftest.launch("raz-e2e-share-app-") as s:
            yield s, folder, service
    finally:
        service.stop()
        shutil.rmtree(folder, ignore_errors=True)




def test_share_a_folder_and_receive_it_by_its_code(share_app):
    session, folder, service = share_app
    d = session.driver
    session.switch("main")
    notes = os.path.join(folder, "旅行")
    os.makedirs(os.path.join(notes, "img"))
    with open(os.path.join(notes, "第一天.md"), "w", encoding="utf-8") as f:
        f.write("# 第一天\n\n![海边](img/sea.png)\n")
    with open(os.path.join(notes, "img", "sea.png"), "wb") as f:
        f.write(PNG)

    d.execute_script("location.hash = '#/area/share'")
    wait(d, lambda d: d.find_elements(By.ID, "share-path"))

    type_into(d, "share-path", notes)
    d.find_element(By.ID, "share-prepare").click()
    wait(d, lambda d: "1 篇笔记，1 张图片" in d.find_element(By.ID, "share-summary").text)
    d.find_element(By.ID, "share-upload").click()
    code = wait(d, lambda d: d.find_element(By.ID, "share-code").text in service.shares
                and d.find_element(By.ID, "share-code").text, 15)
    assert code in service.shares
    assert d.find_element(By.ID, "share-expiry").get_attribute("data-expires")
    wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, f'#share-history li[data-code="{code}"]'))

    inbox = os.path.join(folder, "收件箱")
    type_into(d, "receive-code", f"分享码：{code.lower()}")
    type_into(d, "receive-directory", inbox)
    d.find_element(By.ID, "receive-run").click()
    summary = wait(d, lambda d: d.find_elements(By.ID, "receive-summary"))[0]
    received = summary.get_attribute("data-path")
    assert received == os.path.join(inbox, "旅行")
    assert "1 篇笔记，1 张图片" in summary.text
    with open(os.path.join(received, "img", "sea.png"), "rb") as f:
        assert f.read() == PNG
    with open(os.path.join(received, "第一天.md"), encoding="utf-8") as f:
        assert f.read() == "# 第一天\n\n![海边](img/sea.png)\n"
    assert sorted(os.listdir(inbox)) == ["旅行"]

    # The texts follow the language.
    d.execute_script("import('/assets/i18n.js').then((m) => m.changeLanguage('en'))")
    wait(d, lambda d: "1 notes, 1 images" in d.find_element(By.ID, "receive-summary").text)
