"""The command-line tool view in the real window: the tool that start-up
installed into a temporary home is reported, reinstalled while the service
runs it, removed and installed again from the view."""
import filecmp
import json
import os

import pytest
from conftest import APP, launch
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait


@pytest.fixture(scope="module")
def cli_session():
    with launch("raz-e2e-cli-", log_name="webdriver-cli.log") as s:
        yield s


def row_state(d):
    return d.execute_script(
        "const row = document.querySelector('.cli-integration[data-integration=\"cli\"]');"
        "return row ? row.dataset.installed : null;")


def text_of(d, selector):
    """The text of the element now on the page (the view re-renders whole)."""
    return d.execute_script("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;",
                            selector)


def click(d, selector):
    """Clicks the element now on the page, looked up afresh on each try."""
    def attempt(d):
        try:
            d.find_element(By.CSS_SELECTOR, selector).click()
            return True
        except StaleElementReferenceException:
            return False
    WebDriverWait(d, 5).until(attempt)


def open_cli_view(d):
    d.execute_script("location.hash = '#/area/cli'")
    # The rows are drawn again as the settings come in: a row the driver was
    # handed may be gone a moment later, which is "not yet".
    WebDriverWait(d, 15, ignored_exceptions=[StaleElementReferenceException]).until(
        lambda d: len(d.find_elements(By.CSS_SELECTOR, ".cli-integration")) == 4)


def service_program(s):
    """The program file the running service was started from, or None while
    no service has written its record."""
    try:
        with open(os.path.join(s.home, "data", "raz-service.json")) as f:
            pid = json.load(f)["pid"]
        return os.readlink(f"/proc/{pid}/exe")
    except (OSError, ValueError, KeyError):
        return None


def test_reinstall_replaces_the_tool_the_service_runs(cli_session):
    s = cli_session
    d = s.driver
    s.switch("main")
    open_cli_view(d)
    tool = os.path.join(s.home, ".local", "bin", "raz")
    wait = WebDriverWait(d, 15)
    wait.until(lambda d: row_state(d) == "true")
    # The service of this session runs the copy start-up installed: Linux
    # refuses to open that file for writing while it runs.
    wait.until(lambda d: service_program(s) == tool,
               message=f"the service does not run {tool}")
    before = os.stat(tool).st_ino

    done = f"已安装：{tool}。终端路径已自动配置，请新开终端运行 raz。"
    click(d, '.cli-integration[data-integration="cli"] .cli-install')
    # Waits for the answer itself; a refusal ("Text file busy") would stay.
    wait.until(lambda d: text_of(d, ".cli-status") == done,
               message="the reinstall was not answered with its success text")
    assert row_state(d) == "true"
    assert os.stat(tool).st_ino != before
    assert os.stat(tool).st_mode & 0o777 == 0o755
    assert not [n for n in os.listdir(os.path.dirname(tool)) if n.startswith(".tmp")]
    # The service goes on: the view still reaches it.
    assert s.invoke("get_cli_settings")[1]["installations"][0]["installed"] is True


def test_the_tool_is_installed_removed_and_installed_again_from_the_view(cli_session):
    s = cli_session
    d = s.driver
    s.switch("main")
    d.execute_script("location.hash = '#/area/cli'")
    wait = WebDriverWait(d, 15)
    wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".cli-integration")) == 4)
    names = [e.get_attribute("data-integration") for e in d.find_elements(By.CSS_SELECTOR, ".cli-integration")]
    assert names == ["cli", "claude-code", "codex", "opencode"]
    tool = os.path.join(s.home, ".local", "bin", "raz")
    bundled = os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(APP))), "share", "raz-zodu", "bin", "raz")

    # A fresh home: start-up installed the tool by itself.
    assert row_state(d) == "true"
    assert not d.find_elements(By.CSS_SELECTOR, ".cli-startup-error")

    click(d, '.cli-integration[data-integration="cli"] .cli-remove')
    wait.until(lambda d: row_state(d) == "false")
    assert text_of(d, ".cli-status") == f"已卸载：{tool}"
    assert not os.path.exists(tool)

    click(d, '.cli-integration[data-integration="cli"] .cli-install')
    wait.until(lambda d: row_state(d) == "true")
    assert text_of(d, ".cli-status") == f"已安装：{tool}。终端路径已自动配置，请新开终端运行 raz。"
    assert text_of(d, '.cli-integration[data-integration="cli"] .cli-state') == "已安装 1.0.1"
    assert filecmp.cmp(tool, bundled, shallow=False)
    with open(os.path.join(s.home, ".bashrc")) as f:
        assert "# >>> RAZ CLI PATH >>>" in f.read()

    # The access switch and the connection test reach the service.
    click(d, ".cli-access")
    wait.until(lambda d: d.execute_script("return document.querySelector('.cli-access').checked"))
    assert s.invoke("get_cli_settings")[1]["access"] == {"enabled": True}
    click(d, ".cli-test")
    wait.until(lambda d: text_of(d, ".cli-connection"))
    # A skill installed: the agent it serves is named in words.
    click(d, '.cli-integration[data-integration="codex"] .cli-install')
    skill = os.path.join(s.home, ".agents", "skills", "raz", "SKILL.md")
    wait.until(lambda d: text_of(d, ".cli-status") == f"已安装：{skill}。请重新启动对应的 AI 编程助手。")
    # Said in words, field by field, not as the record it came in.
    shown = text_of(d, ".cli-connection")
    assert shown.startswith("RAZ 服务已连接") and "{" not in shown, shown
    assert "版本1.0.1" in shown and "数据目录" + os.path.join(s.home, "data") in shown, shown
