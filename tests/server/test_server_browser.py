"""The dashboard in a real browser: Debian's Chromium, headless, driven by
Selenium through chromedriver, against tracker-server on the simulator."""

import os
import shutil
import tempfile

import pytest
import requests
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from server_support import BUILD, next_address, start_server

SERIAL = 5550123
SCREENSHOT = os.environ.get("QUORIN_DASHBOARD_SCREENSHOT", str(BUILD / "dashboard.png"))


def chromium():
    profile = tempfile.mkdtemp(prefix="quorin-chromium-")
    o = webdriver.ChromeOptions()
    o.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                "--window-size=1400,1050", f"--user-data-dir={profile}",
                "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
                "--no-first-run", "--disable-extensions", "--disable-background-networking"):
        o.add_argument(arg)
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or
                                              "/usr/bin/chromedriver"), options=o)
    driver.set_script_timeout(15)
    return driver, profile


# The simulated reflector: found by a search, then led round a circle, so
# that the plots and the 3-D path have something to show.
SCENARIO = """\
version: 1
steps:
  - at: 0.2
    mode: search
  - at: 0.6
    path: {kind: circle, centre: [-200, 1767.767, 1767.767], radius: 200, speed: 150}
"""


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    scenario = tmp_path_factory.mktemp("scenario") / "circle.yaml"
    scenario.write_text(SCENARIO)
    s = start_server("--sim", "--sim-address", next_address(), "--sim-serial", str(SERIAL),
                     "--sim-scenario", str(scenario))
    yield s
    s.stop()


@pytest.fixture
def browsers():
    made = []

    def make():
        d, profile = chromium()
        made.append((d, profile))
        return d

    yield make
    for d, profile in made:
        try:
            d.quit()
        except Exception:  # already quit by the test
            pass
        shutil.rmtree(profile, ignore_errors=True)


def text(driver, element_id):
    return driver.find_element(By.ID, element_id).text


def wait(driver, pred, what, timeout=20):
    return WebDriverWait(driver, timeout).until(lambda d: pred(d), message=what)


def command_buttons(driver):
    return driver.find_elements(By.CSS_SELECTOR, ".needs-lease")


def test_the_dashboard_shows_the_tracker_and_only_the_holder_drives_it(server, browsers):
    a = browsers()
    a.get(server.url + "/")
    wait(a, lambda d: text(d, "serial") == str(SERIAL), "the simulator's serial number")
    wait(a, lambda d: float(text(d, "rate") or 0) > 0, "records per second above zero")
    buttons = command_buttons(a)
    assert len(buttons) >= 14
    assert all(not b.is_enabled() for b in buttons), "no command before control is taken"

    a.find_element(By.ID, "take").click()
    wait(a, lambda d: all(b.is_enabled() for b in command_buttons(d)), "buttons enabled")
    assert text(a, "control-state") == "you hold control"
    # The scenario's search finds the reflector; the tracker follows it round
    # its circle and the page draws the path: the picture to look at.
    wait(a, lambda d: text(d, "mode").startswith("track "), "the tracker tracking")
    wait(a, lambda d: d.execute_script("return dashboard.pathPoints()") >= 150,
         "a path of 150 points (3 s at the page's 50 records a second)")
    os.makedirs(os.path.dirname(SCREENSHOT), exist_ok=True)
    a.save_screenshot(SCREENSHOT)
    print(f"dashboard screenshot: {SCREENSHOT}")
    for mode in ("servo", "idle", "servo"):
        a.find_element(By.CSS_SELECTOR, f'button[data-command="{mode}"]').click()
        wait(a, lambda d: text(d, "mode").startswith(mode + " "), f"the mode shown: {mode}")

    # A second browser watches: same tracker, buttons disabled, its command refused.
    b = browsers()
    b.get(server.url + "/")
    wait(b, lambda d: text(d, "serial") == str(SERIAL), "the second page's serial number")
    wait(b, lambda d: text(d, "mode").startswith("servo "), "the second page sees the mode")
    assert all(not x.is_enabled() for x in command_buttons(b))
    b.find_element(By.ID, "take").click()
    wait(b, lambda d: "control refused" in text(d, "message"), "the take refused")
    assert all(not x.is_enabled() for x in command_buttons(b))
    # The page's own command path, called directly: refused with 409, nothing done.
    result = b.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "dashboard.send('idle').then(done, (e) => done({status: -1, body: String(e)}));")
    assert result["status"] == 409, result
    assert "control" in result["body"]["error"]
    assert requests.get(server.url + "/api/status", timeout=10).json()["mode"]["name"] == "servo"
    watcher = SCREENSHOT.replace(".png", "-watcher.png")
    b.save_screenshot(watcher)
    print(f"the watcher's page: {watcher}")

    # The holder's page goes: its lease ends with its stream connection, and
    # the watcher may take control.
    a.quit()

    def take_when_free(d):
        if all(x.is_enabled() for x in command_buttons(d)):
            return True
        d.find_element(By.ID, "take").click()
        return False

    wait(b, take_when_free, "the second page takes control once the first has gone")
