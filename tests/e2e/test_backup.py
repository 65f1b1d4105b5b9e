"""The settings backup in the real window: one installation exports its
configuration with a password, a second installation (a data directory of
its own) reads the file, asks for the password, previews the folders and
restores the root at a new place."""
import os
import shutil
import stat
import tempfile

import pytest
from selenium.webdriver.common.by import By

import conftest
from page import type_into, wait, wait_for_value

PASSWORD = "correct horse battery"


@pytest.fixture()
def folder():
    path = tempfile.mkdtemp(prefix="raz-e2e-backup-")
    saved = os.environ.get("RAZ_TEST_BACKUP_SAVE_PATH")
    # Test builds answer the export's save dialog with this path.
    os.environ["RAZ_TEST_BACKUP_SAVE_PATH"] = os.path.join(path, "RAZ Zodu.razconfig")
    try:
        yield path
    finally:
        if saved is None:
            os.environ.pop("RAZ_TEST_BACKUP_SAVE_PATH", None)
        else:
            os.environ["RAZ_TEST_BACKUP_SAVE_PATH"] = saved
        shutil.rmtree(path, ignore_errors=True)


def test_export_with_a_password_and_restore_elsewhere(folder):
    notes = os.path.join(folder, "notes")
    moved = os.path.join(folder, "moved-notes")
    os.makedirs(notes)
    os.makedirs(moved)
    backup = os.environ["RAZ_TEST_BACKUP_SAVE_PATH"]

    with conftest.launch("raz-e2e-backup-first-") as first:
        d = first.driver
        ok, value = first.invoke("add_root_with_options", {"path": notes, "options": {
            "extensions": ["md"], "file_types": {"markdown": True, "text": False}, "convert_other_formats": False}})
        assert ok, value
        # A tool server the file will set up, listed by its name.
        ok, settings = first.invoke("get_settings")
        assert ok, settings
        settings["mcp_servers"] = [{"id": "srv-garden", "name": "Garden tools", "transport": "http",
                                    "url": "http://127.0.0.1:9/mcp", "command": "", "args": []}]
        ok, value = first.invoke("save_settings", {"settings": settings, "answerKey": "", "vuxKey": "",
                                                   "mineruKey": "", "mcpCredentials": None})
        assert ok, value
        d.execute_script("location.hash = '#/area/backup'")
        wait(d, lambda d: d.find_elements(By.ID, "backup-password"))
        assert d.find_element(By.ID, "backup-empty-warning").is_displayed()
        type_into(d, "backup-password", PASSWORD)
        type_into(d, "backup-password-again", PASSWORD + "x")
        d.find_element(By.ID, "backup-export").click()
        wait(d, lambda d: d.find_element(By.ID, "backup-export-status").text == "两次输入的密码不一致")
        type_into(d, "backup-password-again", PASSWORD)
        assert not d.find_element(By.ID, "backup-empty-warning").is_displayed()
        d.find_element(By.ID, "backup-export").click()
        wait(d, lambda d: d.find_element(By.ID, "backup-export-status").text == "配置已导出", timeout=30)

    with open(backup, "rb") as f:
        assert f.read(10) == b"RAZCONFIG\x01"
    assert stat.S_IMODE(os.stat(backup).st_mode) == 0o600

    with conftest.launch("raz-e2e-backup-second-") as second:
        d = second.driver
        d.execute_script("location.hash = '#/area/backup'")
        wait(d, lambda d: d.find_elements(By.ID, "backup-file"))
        # Typed as a value: Selenium would upload a path that names a file.
        d.execute_script("document.getElementById('backup-file').value = arguments[0]", backup)
        d.find_element(By.ID, "backup-read").click()
        wait(d, lambda d: d.find_element(By.ID, "backup-password-box").is_displayed())
        type_into(d, "backup-import-password", PASSWORD)
        d.find_element(By.ID, "backup-continue").click()
        selector = f'.backup-folder[data-path="{notes}"]'
        available = wait_for_value(d, lambda d: [e.get_attribute("data-available")
                                                 for e in d.find_elements(By.CSS_SELECTOR, selector)], ["true"], 30)
        assert available == ["true"]
        row = d.find_element(By.CSS_SELECTOR, selector)
        assert "本机存在" in row.text
        server = d.find_element(By.CSS_SELECTOR, '#backup-servers li[data-id="srv-garden"] strong')
        assert server.text == "Garden tools"
        target = row.find_element(By.CSS_SELECTOR, ".backup-target")
        target.clear()
        target.send_keys(moved)
        d.find_element(By.ID, "backup-apply").click()
        wait(d, lambda d: d.find_element(By.ID, "backup-import-status").text == "配置已导入", timeout=30)
        roots = wait(d, lambda d: d.find_elements(By.CSS_SELECTOR, "#backup-root-list li"))
        paths = [r.get_attribute("data-path") for r in roots]
        # The first installation's own clippings folder is gone with its
        # home: it was offered unavailable and not restored.
        assert moved in paths and notes not in paths, paths
        ok, options = second.invoke("get_folder_index_options", {"path": moved})
        assert ok, options
        assert options["extensions"] == ["md"]
        assert options["file_types"]["text"] is False
