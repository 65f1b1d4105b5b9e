"""What every end-to-end test does to a page: wait for a condition and type
into a field."""
from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait


def wait(driver, condition, timeout=10):
    # A list the page redraws while we look at it hands back elements that are
    # gone a moment later; that is "not yet", never a failure.
    return WebDriverWait(driver, timeout, poll_frequency=0.05,
                         ignored_exceptions=(StaleElementReferenceException,)).until(condition)


def wait_for_value(driver, read, expected, timeout=10):
    """Waits until read(driver) gives `expected` and hands back the last value
    read, for the assertion after it: a list the page is still filling, or a
    text it is still changing, is "not yet" rather than the answer, and a
    value that never comes shows in the assertion as what the page held."""
    last = [None]

    def done(d):
        last[0] = read(d)
        return last[0] == expected

    try:
        wait(driver, done, timeout)
    except TimeoutException:
        pass
    return last[0]


def click_first(driver, selector, timeout=10):
    """Clicks the first element matching `selector` once there is one. A view
    that draws itself again meanwhile hands back a node that is gone by the
    click: the click is tried again on the node drawn in its place."""
    def clicked(d):
        found = d.find_elements(By.CSS_SELECTOR, selector)
        if not found:
            return False
        found[0].click()
        return True
    wait(driver, clicked, timeout)


def type_into(driver, element_id, text):
    box = driver.find_element(By.ID, element_id)
    box.clear()
    box.send_keys(text)
    return box
