"""Input checked before it is saved, failures said in the interface's words,
and a service that stops answering, in the real window: wrong addresses
and empty required fields get a message beside the field and nothing is
saved; a proxy test connects through the proxy; a system's English text is
wrapped in the interface's sentence; banners of the link go once the
service answers; a service held with SIGSTOP is reported as not answering
and the notice goes once it runs again."""
import json
import os
import signal

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import conftest
from loopback_proxy import ConnectProxy, closed_port
from page import type_into, wait, wait_for_value

FIX = "请先改正标出的内容，尚未保存"
REQUIRED = "请填写此项"
PROXY_BAD = "代理地址须为 http://、https:// 或 socks5:// 地址，例如 http://proxy.example.com:8080"
PROXY_CREDENTIALS = "代理地址不能包含用户名或密码"
WEB_BAD = "地址格式不正确，请填写以 http:// 或 https:// 开头的完整地址"
SYSTEM = "操作未能完成，系统报告了一个错误。"


@pytest.fixture(scope="module")
def app():
    with conftest.launch("raz-e2e-input-app-") as s:
        yield s


@pytest.fixture(scope="module")
def proxy():
    p = ConnectProxy()
    yield p
    p.stop()


def text_of(d, element_id):
    found = d.find_elements(By.ID, element_id)
    return found[0].text if found and found[0].is_displayed() else None


def open_settings(d):
    d.execute_script("location.hash = '#/area/service-settings'")
    wait(d, lambda d: d.find_elements(By.ID, "settings-answer-url")
         and d.find_element(By.ID, "settings-answer-url").get_attribute("value"))
    wait(d, lambda d: d.find_element(By.ID, "settings-status").text == "")


def saved_proxy(app):
    ok, settings = app.invoke("get_settings")
    assert ok, settings
    return settings["model_proxy"]


def proxy_result(d):
    node = d.find_element(By.ID, "settings-proxy-result")
    if not node.text or node.text == "正在测试…":
        return None
    return node.text, "failed" in (node.get_attribute("class") or "")


def test_wrong_proxy_address_is_called_out_and_not_saved(app):
    d = app.driver
    app.switch("main")
    open_settings(d)
    before = saved_proxy(app)
    Select(d.find_element(By.ID, "settings-proxy-mode")).select_by_value("custom")
    type_into(d, "settings-proxy-url", "http//broken:port")
    # Said as it is typed, beside the field.
    assert wait_for_value(d, lambda d: text_of(d, "settings-proxy-url-error"), PROXY_BAD) == PROXY_BAD
    d.find_element(By.ID, "settings-save").click()
    assert wait_for_value(d, lambda d: d.find_element(By.ID, "settings-status").text, FIX) == FIX
    assert saved_proxy(app) == before
    # An empty address in custom mode is called out on save.
    d.find_element(By.ID, "settings-proxy-url").clear()
    d.find_element(By.ID, "settings-save").click()
    assert wait_for_value(d, lambda d: text_of(d, "settings-proxy-url-error"), REQUIRED) == REQUIRED
    assert saved_proxy(app) == before
    # A right address takes the message away.
    type_into(d, "settings-proxy-url", "http://127.0.0.1:7890")
    assert wait_for_value(d, lambda d: text_of(d, "settings-proxy-url-error"), None) is None


def test_application_proxy_view_refuses_a_wrong_address(app):
    d = app.driver
    app.switch("main")
    before = saved_proxy(app)
    d.execute_script("location.hash = '#/area/network-proxy'")
    wait(d, lambda d: d.find_elements(By.ID, "proxy-mode"))
    Select(d.find_element(By.ID, "proxy-mode")).select_by_value("custom")
    type_into(d, "proxy-url", "ftp://127.0.0.1:21")
    assert wait_for_value(d, lambda d: text_of(d, "proxy-url-error"), PROXY_BAD) == PROXY_BAD
    d.find_element(By.ID, "proxy-save").click()
    assert wait_for_value(d, lambda d: d.find_element(By.ID, "proxy-status").text, FIX) == FIX
    assert saved_proxy(app) == before


# Addresses as the service reads a custom proxy: without "://" an http
# address, the port left to the scheme's default; refused only what the
# service refuses, with its message.
PROXY_ADDRESSES = [
    ("proxy.example:8080", None),
    ("127.0.0.1:7890", None),
    ("socks5://proxy.example", None),
    ("socks5h://proxy.example:1080/", None),
    ("https://proxy.example", None),
    ("  HTTP://Proxy.Example:3128  ", None),
    ("http://[::1]:8080", None),
    ("ftp://127.0.0.1:21", PROXY_BAD),
    ("socks4://proxy.example:1080", PROXY_BAD),
    ("http://proxy.example:8080/proxy", PROXY_BAD),
    ("http://proxy.example:8080?", PROXY_BAD),
    ("http://proxy.example:8080/?a=1", PROXY_BAD),
    ("http://proxy.example:8080#", PROXY_BAD),
    ("http://bad host:99999", PROXY_BAD),
    ("http://proxy.example:99999", PROXY_BAD),
    ("socks5://", PROXY_BAD),
    ("http//broken:port", PROXY_BAD),
    ("http://user@proxy.example:8080", PROXY_CREDENTIALS),
    ("proxy:secret@proxy.example", PROXY_CREDENTIALS),
    ("socks5://:secret@proxy.example", PROXY_CREDENTIALS),
]


def test_proxy_addresses_are_read_as_the_service_reads_them(app):
    d = app.driver
    app.switch("main")
    d.execute_script("location.hash = '#/area/network-proxy'")
    wait(d, lambda d: d.find_elements(By.ID, "proxy-mode"))
    Select(d.find_element(By.ID, "proxy-mode")).select_by_value("custom")
    seen = []
    for address, expected in PROXY_ADDRESSES:
        type_into(d, "proxy-url", address)
        seen.append((address, wait_for_value(d, lambda d: text_of(d, "proxy-url-error"), expected)))
    assert seen == PROXY_ADDRESSES


def test_proxy_test_connects_through_the_proxy(app, proxy):
    d = app.driver
    app.switch("main")
    open_settings(d)
    Select(d.find_element(By.ID, "settings-proxy-mode")).select_by_value("custom")
    cases = [
        (f"http://127.0.0.1:{closed_port()}", None),
        (f"http://127.0.0.1:{proxy.port}", False),
    ]
    for url, _ in cases:
        port = url.rsplit(":", 1)[1]
        type_into(d, "settings-proxy-url", url)
        d.execute_script("document.getElementById('settings-proxy-result').textContent = ''")
        d.find_element(By.ID, "settings-proxy-test").click()
        text, failed = wait(d, proxy_result, 15)
        if url.endswith(str(proxy.port)):
            assert (text, failed) == (f"代理设置有效：http://127.0.0.1:{port}", False)
            assert proxy.asked and proxy.asked[-1].startswith("CONNECT 127.0.0.1:")
        else:
            assert (text, failed) == (f"无法通过代理连接：127.0.0.1:{port}（Couldn't connect to server）", True)


def set_language(d, code):
    d.execute_script("const s = document.getElementById('language-select'); s.value = arguments[0];"
                     "s.dispatchEvent(new Event('change'))", code)


def test_tool_server_address_is_checked_before_it_is_added(app):
    d = app.driver
    app.switch("main")
    open_settings(d)
    servers = lambda d: d.find_elements(By.CSS_SELECTOR, "#settings-servers li[data-server]")
    assert not servers(d)
    type_into(d, "settings-server-target", "ftp://bad host")
    assert wait_for_value(d, lambda d: text_of(d, "settings-server-target-error"), WEB_BAD) == WEB_BAD
    # The message follows the interface's language.
    set_language(d, "en")
    try:
        english = "The address is not valid; enter a full address starting with http:// or https://"
        assert wait_for_value(d, lambda d: text_of(d, "settings-server-target-error"), english) == english
    finally:
        set_language(d, "zh-CN")
    assert wait_for_value(d, lambda d: text_of(d, "settings-server-target-error"), WEB_BAD) == WEB_BAD
    d.find_element(By.ID, "settings-server-add").click()
    assert wait_for_value(d, lambda d: d.find_element(By.ID, "settings-server-result").text, FIX) == FIX
    assert not servers(d)
    # An empty Add says what is missing.
    d.find_element(By.ID, "settings-server-target").clear()
    d.find_element(By.ID, "settings-server-add").click()
    assert wait_for_value(d, lambda d: text_of(d, "settings-server-target-error"), REQUIRED) == REQUIRED
    assert not servers(d)
    # A right address is added, and its message is gone.
    type_into(d, "settings-server-target", "http://127.0.0.1:9/mcp")
    d.find_element(By.ID, "settings-server-add").click()
    wait(d, lambda d: len(servers(d)) == 1)
    assert text_of(d, "settings-server-target-error") is None


def test_channel_service_address_is_checked_before_the_site_is_saved(app):
    d = app.driver
    app.switch("main")
    d.execute_script("location.hash = '#/area/channels-subscribed'")
    wait(d, lambda d: d.find_elements(By.ID, "subscribe-code"))
    type_into(d, "subscribe-code", "ABCDEFGH1234")
    type_into(d, "subscribe-service", "not a url")
    assert wait_for_value(d, lambda d: text_of(d, "subscribe-service-error"), WEB_BAD) == WEB_BAD
    d.find_element(By.ID, "subscribe-add").click()
    assert wait_for_value(d, lambda d: d.find_element(By.ID, "subscribe-status").text, FIX) == FIX
    ok, sites = app.invoke("list_sites", {})
    assert ok and sites == [], sites
    # An empty Add says what is missing.
    d.find_element(By.ID, "subscribe-code").clear()
    type_into(d, "subscribe-service", "https://www.razzodu.com")
    d.find_element(By.ID, "subscribe-add").click()
    assert wait_for_value(d, lambda d: text_of(d, "subscribe-code-error"), REQUIRED) == REQUIRED
    assert text_of(d, "subscribe-service-error") is None
    ok, sites = app.invoke("list_sites", {})
    assert ok and sites == [], sites


def test_a_systems_text_in_a_status_line_is_said_in_the_interfaces_words(app):
    d = app.driver
    app.switch("main")
    # A site whose service does not answer: the page's own fetch fails with
    # the engine's English text.
    site = {"id": "sub-QWERTYUIOP12", "code": "QWERTYUIOP12", "kind": "subscribed", "localPath": app.home,
            "rssUrl": f"http://127.0.0.1:{closed_port()}/QWERTYUIOP12/feed.json", "credential": None,
            "settings": {"origin": "http://127.0.0.1:9", "folder": "q"},
            "progress": {"hashes": {}, "files": [], "syncedAt": None}}
    ok, answer = app.invoke("save_site", {"record": site})
    assert ok, answer
    try:
        d.execute_script("location.hash = '#/area/channels-published'")
        d.execute_script("location.hash = '#/area/channels-subscribed'")
        entry = '#subscribed-sites li[data-code="QWERTYUIOP12"]'
        wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, entry))
        d.find_element(By.CSS_SELECTOR, f"{entry} .channel-sync").click()
        status = lambda d: d.find_element(By.CSS_SELECTOR, f'{entry} p[role="status"]').text
        text = wait(d, lambda d: status(d) not in ("", "正在同步…") and status(d), 15)
        assert text.startswith(SYSTEM + " 系统信息："), text
        assert len(text) > len(SYSTEM + " 系统信息：")
    finally:
        app.invoke("delete_site", {"id": site["id"], "published": False})


def report(d, text):
    d.execute_async_script(
        "const [text, done] = arguments;"
        "import('/assets/commands.js').then((m) => { m.report(text); done(); });", text)


def banner_texts(d):
    return [e.get_attribute("data-text") for e in d.find_elements(By.CSS_SELECTOR, "#errors li[data-text]")]


def test_banners_of_the_link_go_once_the_service_answers(app):
    d = app.driver
    app.switch("main")
    d.execute_script("document.getElementById('errors').replaceChildren()")
    for text in ["RAZ 服务重连失败：connection refused", "无法启动 RAZ 服务：spawn failed",
                 "RAZ 服务重连失败：connection refused", "草稿名称不能为空"]:
        report(d, text)
    # The same text again is still one banner, brought to the top.
    shown = ["草稿名称不能为空", "RAZ 服务重连失败：connection refused", "无法启动 RAZ 服务：spawn failed"]
    assert wait_for_value(d, banner_texts, shown) == shown
    ok, answer = app.invoke("put_draft", {"draft": {"path": "drafts/link.md", "name": "link", "body": "x",
                                                    "hash": "", "is_new": True}})
    assert ok, answer
    # The service answered (its change was announced): the link's banners
    # went; the other stays.
    assert wait_for_value(d, banner_texts, ["草稿名称不能为空"]) == ["草稿名称不能为空"]


def service_pid(app):
    with open(os.path.join(app.home, "data", "raz-service.json")) as f:
        return int(json.load(f)["pid"])


def test_a_service_that_stops_answering_is_shown_until_it_answers(app):
    d = app.driver
    app.switch("main")
    d.execute_script("location.hash = ''")
    wait(d, lambda d: d.execute_script("return document.documentElement.dataset.service") == "online", 20)
    pid = service_pid(app)
    os.kill(pid, signal.SIGSTOP)
    try:
        type_into(d, "search", "挂起的服务")
        d.find_element(By.ID, "search-run").click()
        # Five seconds of waiting, then a question the service leaves
        # unanswered for three more.
        notice = wait(d, lambda d: text_of(d, "service-waiting"), 25)
        assert notice.startswith("RAZ 服务没有响应"), notice
        assert d.find_element(By.ID, "service-state").text == "未响应"
        assert d.find_element(By.ID, "service-reconnect").text == "重新连接服务"
    finally:
        os.kill(pid, signal.SIGCONT)
    assert wait_for_value(d, lambda d: text_of(d, "service-waiting"), None, 20) is None
    assert wait_for_value(d, lambda d: d.find_element(By.ID, "service-state").text, "已连接") == "已连接"
