"""Headless Chromium through Selenium, for tests that load the host's page.

Use ``chromium()`` as a context manager; it skips the calling test with the
reason when no Chromium or chromedriver is installed, and fails it instead
under TREKLINE_STRICT (CI's run, where they must be there). TREKLINE_CHROMIUM
and TREKLINE_CHROMEDRIVER may point at other binaries.
"""
import contextlib
import os
import shutil
from pathlib import Path

import pytest

_BROWSERS = ("chromium", "chromium-browser", "google-chrome", "chrome")
_DRIVERS = ("chromedriver",)


def _find(env_name, names):
    given = os.environ.get(env_name)
    if given:
        return given if Path(given).is_file() else None
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    return None


def chromium_binaries():
    """(browser, driver) paths, or None when either is missing."""
    browser = _find("TREKLINE_CHROMIUM", _BROWSERS)
    driver = _find("TREKLINE_CHROMEDRIVER", _DRIVERS)
    return (browser, driver) if browser and driver else None


def _running_as_root():
    return hasattr(os, "geteuid") and os.geteuid() == 0


@contextlib.contextmanager
def chromium(width=1200, height=900):
    """A headless Chromium WebDriver that keeps the page's console log."""
    binaries = chromium_binaries()
    if binaries is None:
        missing = pytest.fail if os.environ.get("TREKLINE_STRICT") else pytest.skip
        missing("headless Chromium and chromedriver are needed "
                "(Debian: apt-get install chromium chromium-driver; .ci/run installs them)")
    browser, driver_path = binaries
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = browser
    options.add_argument("--headless=new")
    options.add_argument(f"--window-size={width},{height}")
    options.add_argument("--disable-gpu")
    options.add_argument("--disable-dev-shm-usage")
    if _running_as_root():
        # Chromium refuses to start its sandbox for root.
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    # A sanitizer runtime preloaded for the tests' interpreter would break the
    # browser; an explicit driver path keeps Selenium from trying to fetch one.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    service = Service(executable_path=driver_path, env=env)
    driver = webdriver.Chrome(service=service, options=options)
    try:
        yield driver
    finally:
        driver.quit()


def file_url(path):
    return Path(path).resolve().as_uri()


def severe_log_entries(driver):
    """The page's console entries at SEVERE (script errors among them) since
    the last call."""
    return [entry for entry in driver.get_log("browser") if entry.get("level") == "SEVERE"]
