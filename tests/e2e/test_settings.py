"""The service settings in the real window: a changed model endpoint is
saved and still there after the window reloads, a model test shows the
service's answer, a bad proxy address shows its error text while a proxy
that is there is found valid, and the chat sources are named in the
interface's language."""
import glob
import http.server
import json
import os
import re
import threading

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import conftest
from loopback_proxy import ConnectProxy
from page import click_id, type_into, wait, wait_for_value

ENDPOINT = "http://127.0.0.1:18080/v1"


@pytest.fixture(scope="module")
def app():
    with conftest.launch("raz-e2e-settings-app-") as s:
        yield s




def open_settings(d):
    d.execute_script("location.hash = '#/area/service-settings'")
    # Loaded once the answer endpoint holds the service's value.
    wait(d, lambda d: d.find_elements(By.ID, "settings-answer-url")
         and d.find_element(By.ID, "settings-answer-url").get_attribute("value"))
    wait(d, lambda d: d.find_element(By.ID, "settings-status").text == "")


def result_of(d, element_id):
    node = d.find_element(By.ID, element_id)
    text = node.text
    if not text or text == "正在测试…":
        return None
    return text, "failed" in (node.get_attribute("class") or "")


def test_endpoint_is_kept_across_a_reload(app):
    d = app.driver
    app.switch("main")
    open_settings(d)
    type_into(d, "settings-answer-url", ENDPOINT)
    type_into(d, "settings-answer-model", "本地模型")
    d.find_element(By.ID, "settings-save").click()
    wait(d, lambda d: d.find_element(By.ID, "settings-status").text == "设置已保存")

    d.refresh()
    wait(d, lambda d: d.execute_script("return Boolean(window.__RAZ__)"))
    open_settings(d)
    assert d.find_element(By.ID, "settings-answer-url").get_attribute("value") == ENDPOINT
    assert d.find_element(By.ID, "settings-answer-model").get_attribute("value") == "本地模型"
    # The key typed before was not part of the record and is not shown.
    assert d.find_element(By.ID, "settings-answer-key").get_attribute("value") == ""


def test_model_test_shows_the_services_answer(app):
    d = app.driver
    app.switch("main")
    open_settings(d)
    type_into(d, "settings-answer-url", ENDPOINT)
    type_into(d, "settings-answer-model", "qwen3.8-flash")
    d.find_element(By.ID, "settings-answer-key").clear()
    d.find_element(By.ID, "settings-answer-test").click()
    text, failed = wait(d, lambda d: result_of(d, "settings-answer-result"))
    # No key stored and none typed: the service's refusal, as it came.
    assert (text, failed) == ("缺少 API 密钥", True)

    # The service asks the endpoint for its models with the key.
    server = ModelsServer()
    try:
        endpoint = f"http://127.0.0.1:{server.server_port}/v1"
        type_into(d, "settings-answer-url", endpoint)
        type_into(d, "settings-answer-key", "sk-e2e")
        d.find_element(By.ID, "settings-answer-test").click()
        wait(d, lambda d: result_of(d, "settings-answer-result") != ("缺少 API 密钥", True))
        text, failed = wait(d, lambda d: result_of(d, "settings-answer-result"))
        assert (text, failed) == (f"连接成功：qwen3.8-flash（{endpoint}），服务列出 1 个模型", False)
        assert server.seen == [("/v1/models", "Bearer sk-e2e")]
    finally:
        server.shutdown()
        server.server_close()


class ModelsServer(http.server.ThreadingHTTPServer):
    """A model endpoint on loopback that lists one model."""

    def __init__(self):
        seen = self.seen = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                seen.append((self.path, self.headers.get("Authorization")))
                body = json.dumps({"data": [{"id": "qwen3.8-flash"}]}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        super().__init__(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()


def test_bad_proxy_address_shows_its_error(app):
    d = app.driver
    app.switch("main")
    open_settings(d)
    Select(d.find_element(By.ID, "settings-proxy-mode")).select_by_value("custom")
    type_into(d, "settings-proxy-url", "http://bad host:99999")
    # Called out beside the field and not sent.
    wait(d, lambda d: d.find_element(By.ID, "settings-proxy-url-error").text.startswith("代理地址须为"))
    d.find_element(By.ID, "settings-proxy-test").click()
    text, failed = wait(d, lambda d: result_of(d, "settings-proxy-result"))
    assert (text, failed) == ("请先改正标出的内容，尚未保存", True)

    # A proxy that is there: the service opens a tunnel through it.
    proxy = ConnectProxy()
    try:
        type_into(d, "settings-proxy-url", f"http://127.0.0.1:{proxy.port}")
        d.find_element(By.ID, "settings-proxy-test").click()
        wait(d, lambda d: result_of(d, "settings-proxy-result") != ("请先改正标出的内容，尚未保存", True))
        text, failed = wait(d, lambda d: result_of(d, "settings-proxy-result"), 15)
        assert (text, failed) == (f"代理设置有效：http://127.0.0.1:{proxy.port}", False)
    finally:
        proxy.stop()


def test_a_tool_server_test_says_the_tools_it_found_or_why_not(app):
    d = app.driver
    app.switch("main")
    open_settings(d)
    address = "http://127.0.0.1:9/mcp"
    type_into(d, "settings-server-target", address)
    d.execute_script("document.getElementById('settings-server-result').textContent = ''")
    d.find_element(By.ID, "settings-server-try").click()
    shown = wait(d, lambda d: result_of(d, "settings-server-result"), 15)
    # The same test asked of the service directly: the window says its
    # answer in words, never as the record it came in.
    server = {"id": "probe", "name": address, "transport": "http", "url": address, "command": "", "args": [],
              "require_confirmation": True, "has_credentials": False, "tools": None}
    ok, answer = app.invoke("test_mcp", {"server": server, "credentials": None})
    if ok:
        names = [tool["name"] for tool in answer]
        expected = f"连接成功，找到 {len(names)} 个工具：{'、'.join(names)}" if names else "连接成功，但服务器没有列出工具"
        assert shown == (expected, False)
    else:
        # Each attempt's refusal names its own time ("after 0 ms", "after 1 ms").
        def untimed(text):
            return re.sub(r"after \d+ ms", "after N ms", text)
        assert shown[1] is True and untimed(answer) in untimed(shown[0]), (shown, answer)


def chat_sources(d):
    return d.execute_script(
        "return [...document.querySelectorAll('#settings-chat-source option')].map((o) => [o.value, o.textContent])")


def test_the_chat_sources_are_named_in_the_language(app):
    d = app.driver
    app.switch("main")
    open_settings(d)
    zh = [["claude", "Claude Code"], ["claude_desktop", "Claude 桌面版"], ["codex", "Codex"], ["workbuddy", "WorkBuddy"]]
    assert wait_for_value(d, chat_sources, zh) == zh
    try:
        d.execute_script("import('/assets/i18n.js').then((m) => m.changeLanguage('en'))")
        en = [["claude", "Claude Code"], ["claude_desktop", "Claude Desktop"], ["codex", "Codex"],
              ["workbuddy", "WorkBuddy"]]
        assert wait_for_value(d, chat_sources, en) == en
    finally:
        d.execute_script("import('/assets/i18n.js').then((m) => m.changeLanguage('zh-CN'))")
        wait(d, lambda d: d.execute_script("return document.documentElement.lang") == "zh-CN")


def test_a_damaged_key_file_is_kept_until_the_user_starts_afresh(app):
    """A key file the service cannot read is not written over by a save:
    the view says so, and only its button moves the file aside (kept as it
    was, under a name that says it is damaged) so that keys can be saved
    again."""
    d = app.driver
    app.switch("main")
    data = os.path.join(app.home, "data")
    keys = os.path.join(data, "credentials.json")
    with open(keys, "w") as f:
        f.write('{"answer":"sk-cut-in-ha')
    # The view reads the settings again as it comes up.
    d.refresh()
    wait(d, lambda d: d.execute_script("return Boolean(window.__RAZ__)"))
    open_settings(d)
    warning = d.find_element(By.ID, "settings-credential-error")
    wait(d, lambda d: warning.is_displayed())
    assert "credentials.json" in d.find_element(By.ID, "settings-credential-error-text").text

    # A save with a new key is refused and leaves the damaged file as it is.
    type_into(d, "settings-answer-key", "sk-new")
    click_id(d, "settings-save")
    refusal = wait(d, lambda d: (lambda t: t if "credentials.json" in t else None)(
        d.find_element(By.ID, "settings-status").text))
    assert "设置已保存" not in refusal
    with open(keys) as f:
        assert f.read() == '{"answer":"sk-cut-in-ha'

    click_id(d, "settings-start-afresh")
    # (Its content, not its shown text: the warning that holds the result
    # hides as soon as the settings are read again.)
    wait(d, lambda d: d.find_element(By.ID, "settings-credential-result").get_attribute("textContent")
         == "已将损坏的密钥文件改名保留在数据目录中")
    wait(d, lambda d: not d.find_element(By.ID, "settings-credential-error").is_displayed())
    aside = glob.glob(keys + ".damaged-*")
    assert len(aside) == 1, aside
    with open(aside[0]) as f:
        assert f.read() == '{"answer":"sk-cut-in-ha'
    assert os.stat(aside[0]).st_mode & 0o777 == 0o600

    # Keys are saved again, into a fresh file.
    type_into(d, "settings-answer-key", "sk-new")
    click_id(d, "settings-save")
    wait(d, lambda d: d.find_element(By.ID, "settings-status").text == "设置已保存")
    with open(keys) as f:
        assert "sk-new" in f.read()
