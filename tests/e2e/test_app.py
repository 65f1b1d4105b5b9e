"""The real application end to end: its windows, pages from the embedded
table, commands from a page, events from native code, the page policy and
quitting through the interface. The tests run in file order on one session;
the last one ends the application."""
import json
import os
import shutil
import signal
import subprocess

from conftest import ARTIFACTS, alive, children, wait_until
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait


def test_main_window_shows_the_embedded_entry_page(session):
    d = session.driver
    session.switch("main")
    assert d.current_url == "raz://localhost/index.html"
    WebDriverWait(d, 5).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#app .main-view"))
    assert d.title == "RAZ Zodu"
    assert d.execute_script("return document.documentElement.lang") == "zh-CN"
    assert d.execute_script("return document.documentElement.dataset.view") == "main"
    # The style sheet from /assets/ applies.
    assert d.execute_script("return getComputedStyle(document.documentElement).backgroundColor") == "rgb(246, 244, 238)"
    # The state shown is the service's own: the application started one.
    WebDriverWait(d, 10).until(lambda d: d.execute_script("return document.documentElement.dataset.service") == "online")
    assert d.find_element(By.ID, "service-state").text == "已连接"
    assert d.find_element(By.ID, "service-message").text.startswith("版本 ")
    assert session.invoke("plugin:window|title") == [True, "RAZ Zodu"]
    assert session.invoke("plugin:window|inner_size") == [True, {"width": 1280, "height": 850}]
    assert session.invoke("plugin:window|is_visible") == [True, True]
    d.execute_async_script(
        "const done = arguments[0];"
        "document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done())));")
    # A picture of the display for people to look at. (WebDriver's own
    # screenshot waits forever on WebKit's shared-memory renderer, which the
    # application uses without a GPU.)
    if shutil.which("import"):
        subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, "main.png")], timeout=10, check=False)


def test_the_first_screen_is_drawn_with_the_interfaces_own_fonts(session):
    d = session.driver
    session.switch("main")
    # Both weights of both faces are loaded, and the page's text asks for them first.
    loaded = [["RAZ UI Sans", "100 549", "loaded"], ["RAZ UI Sans", "550 900", "loaded"],
              ["RAZ UI Symbols", "100 549", "loaded"], ["RAZ UI Symbols", "550 900", "loaded"]]

    def faces():
        return d.execute_script(
            "return [...document.fonts].filter((f) => f.family.startsWith('\"RAZ UI') || f.family.startsWith('RAZ UI'))"
            ".map((f) => [f.family.replace(/\"/g, ''), f.weight, f.status]).sort()")
    # (A machine busy enough may mount the view before the last face is in.)
    assert wait_until(lambda: faces() == loaded), faces()
    family = d.execute_script("return getComputedStyle(document.getElementById('side')).fontFamily")
    assert family.startswith('"RAZ UI Sans", "RAZ UI Symbols", "Noto Sans CJK SC"'), family
    # The system's fonts are named only once the interface's are in: while
    # a face loads, the engine lays out with the next family of the list,
    # and so opened the system's full CJK font on a start whose style sheets
    # came in before the faces did.
    before, after = d.execute_script(
        "const root = document.documentElement; const had = 'fonts' in root.dataset;"
        "delete root.dataset.fonts; const before = getComputedStyle(root).fontFamily;"
        "root.dataset.fonts = ''; const after = getComputedStyle(root).fontFamily;"
        "return [before, had ? after : null];")
    assert before == '"RAZ UI Sans", "RAZ UI Symbols"', before
    assert after == family, after
    # So the window's first screen, its side panel and welcome in Chinese
    # included, never needs the system's full CJK font files.
    web = [p for p in children(session.app_pid) if open(f"/proc/{p}/comm").read().startswith("WebKitWebProces")]
    assert web
    for pid in web:
        with open(f"/proc/{pid}/maps") as f:
            mapped = [line.split()[-1] for line in f if "NotoSansCJK" in line]
        assert mapped == [], mapped


def test_service_state_follows_a_stopped_service_and_its_return(session):
    d = session.driver
    session.switch("main")
    WebDriverWait(d, 10).until(lambda d: d.execute_script("return document.documentElement.dataset.service") == "online")
    # Every state the window shows from now on, in order.
    d.execute_script("""
        window.__states = [];
        new MutationObserver(() => window.__states.push(
            [document.documentElement.dataset.service, document.getElementById('service-state').textContent]))
          .observe(document.documentElement, {attributes: true, attributeFilter: ['data-service']});""")
    data = os.path.join(session.home, "data")
    with open(os.path.join(data, "raz-service.json")) as f:
        pid = int(json.load(f)["pid"])
    os.kill(pid, signal.SIGKILL)
    assert wait_until(lambda: not alive(pid))
    # The window says the link is gone, then the service is back: the
    # application starts a new one when the events reconnect.
    states = wait_until(lambda: d.execute_script(
        "return window.__states.some(s => s[0] === 'offline') && window.__states.at(-1)[0] === 'online'"
        " ? window.__states : null"), timeout=20)
    assert states, d.execute_script("return window.__states")
    offline = [s for s in states if s[0] == "offline"]
    assert offline[0][1] == "未连接"
    assert d.find_element(By.ID, "service-state").text == "已连接"
    with open(os.path.join(data, "raz-service.json")) as f:
        assert int(json.load(f)["pid"]) != pid


def test_quick_search_window_exists_hidden_with_its_own_view(session):
    assert set(session.handles) == {"main", "quick-search"}
    session.switch("quick-search")
    d = session.driver
    assert d.current_url == "raz://localhost/index.html?quick-search"
    WebDriverWait(d, 5).until(lambda d: d.find_elements(By.ID, "quick-search-input"))
    assert d.execute_script("return document.documentElement.dataset.view") == "quick-search"
    assert session.invoke("plugin:window|is_visible") == [True, False]
    assert session.invoke("plugin:window|title") == [True, "RAZ Zodu \u2014 Quick Search"]
    session.switch("main")


def test_commands_invoked_from_the_page_return_their_answers(session):
    session.switch("main")
    assert session.invoke("reveal_main_window") == [True, None]
    assert session.invoke("close_share", {"id": "none"}) == [True, None]
    assert session.invoke("close_share") == [
        False, "invalid args `id` for command `close_share`: command close_share missing required key id"]
    assert session.invoke("close_share", {"id": None}) == [
        False, "invalid args `id` for command `close_share`: invalid type: unit value, expected a string"]
    assert session.invoke("List_Roots") == [False, "Command List_Roots not found"]
    ok, answer = session.invoke("get_data_directory")
    assert ok and answer["environment_override"] is True and answer["directory"].endswith("/data")
    # Plug-in commands: granted ones run, the rest are refused.
    assert session.invoke("plugin:app|version") == [True, "1.0.1"]
    assert session.invoke("plugin:global-shortcut|register", {"shortcut": "Ctrl+K"}) == [
        False, "Command plugin:global-shortcut|register not allowed by ACL"]


def test_a_raw_bytes_payload_reaches_the_dispatcher(session):
    session.switch("main")
    result = session.driver.execute_async_script(
        """
        const done = arguments[0];
        window.__RAZ__.invoke('close_share', new Uint8Array([1, 2, 3])).then(
          (v) => done([true, v]), (e) => done([false, e]));
        """)
    assert result == [False, "invalid args `id` for command `close_share`: command close_share expected a value "
                             "for key id but the IPC call used a bytes payload"]


def test_an_event_from_native_code_reaches_the_pages_listener(session):
    session.switch("quick-search")
    d = session.driver
    d.execute_script(
        """
        window.__seen = [];
        window.__RAZ__.listen('quick-search-hidden', (e) => window.__seen.push(e));
        """)
    # Escape in the quick-search view asks to close the window; the native
    # close handling hides it and tells the window so.
    d.execute_script("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))")
    seen = wait_until(lambda: d.execute_script("return window.__seen.length ? window.__seen : null"))
    assert seen == [{"event": "quick-search-hidden", "payload": None}]
    assert session.invoke("plugin:window|is_visible") == [True, False]
    session.switch("main")


def test_closing_the_main_window_hides_it(session):
    session.switch("main")
    assert session.invoke("plugin:window|close") == [True, None]
    assert wait_until(lambda: session.invoke("plugin:window|is_visible") == [True, False])
    assert session.invoke("reveal_main_window") == [True, None]
    assert wait_until(lambda: session.invoke("plugin:window|is_visible") == [True, True])


def test_an_inline_script_does_not_run(session):
    session.switch("main")
    result = session.driver.execute_async_script(
        """
        const done = arguments[0];
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
        const s = document.createElement('script');
        s.textContent = 'window.__inlineRan = true;';
        document.head.appendChild(s);
        setTimeout(() => done({ran: window.__inlineRan === true, violations}), 300);
        """)
    assert result["ran"] is False
    assert any(v.startswith("script-src") for v in result["violations"]), result


def test_the_reader_frame_speaks_the_adapters_protocol(session):
    session.switch("main")
    result = session.driver.execute_async_script(
        """
        const done = arguments[0];
        const got = [];
        const frame = document.createElement('iframe');
        frame.src = '/vellumry/reader.html';
        window.addEventListener('message', (e) => {
          if (e.source !== frame.contentWindow) return;
          got.push(e.data);
          if (e.data.type === 'raz-fold-ready') {
            const doc = frame.contentDocument;
            doc.querySelectorAll('.level')[3].click();
            doc.querySelector('a[href]').click();
          }
          if (e.data.type === 'raz-fold-link') {
            frame.remove();
            done({got, origin: e.origin});
          }
        });
        frame.onload = () => {
          const init = {
            type: 'raz-fold-init', theme: 'dark', palette: {ink: '#fff'}, level: 1, language: 'zh-CN',
            document: {title: '文档', sections: [{topic: '主题一', takeaway: '要点', units: [
              {topic: '小节', takeaway: '细节', text: '见 https://www.razzodu.com/'}]}]},
          };
          frame.contentWindow.postMessage(init, location.origin);
          frame.contentWindow.postMessage(init, location.origin);
        };
        document.body.appendChild(frame);
        setTimeout(() => done({got, timeout: true}), 4000);
        """)
    types = [m["type"] for m in result["got"]]
    assert types == ["raz-fold-ready", "raz-fold-level", "raz-fold-link"], result
    assert result["got"][1]["level"] == 4
    assert result["got"][2]["href"] == "https://www.razzodu.com/"
    assert result["origin"] == "raz://localhost"


def test_the_import_frame_converts_notes_for_its_parent(session):
    session.switch("main")
    result = session.driver.execute_async_script(
        """
        const done = arguments[0];
        const frame = document.createElement('iframe');
        frame.src = '/importer/frame.html';
        window.addEventListener('message', (e) => {
          if (e.source !== frame.contentWindow || !e.data || e.data.channel !== 'raz-note-import') return;
          if (e.data.type === 'ready') {
            frame.contentWindow.postMessage({channel: 'raz-note-import', type: 'convert', id: 7,
              notes: [{id: 'n1', title: '笔记', html: '<h1>标题</h1><p>一段 <b>粗体</b></p><ul><li>甲</li><li>乙</li></ul>'}]},
              location.origin);
          } else {
            frame.remove();
            done(e.data);
          }
        });
        document.body.appendChild(frame);
        setTimeout(() => done({timeout: true}), 4000);
        """)
    assert result["type"] == "converted", result
    assert result["id"] == 7
    assert result["notes"] == [{"id": "n1", "title": "笔记", "markdown": "# 标题\n\n一段 **粗体**\n\n- 甲\n- 乙\n"}]


def test_a_system_quit_goes_through_the_interface(session):
    pid = session.app_pid
    assert alive(pid)
    # The quit is held back and handed to the page, which answers by
    # calling quit_application: the process ends on its own.
    os.kill(pid, signal.SIGTERM)
    assert wait_until(lambda: not alive(pid), timeout=10)
