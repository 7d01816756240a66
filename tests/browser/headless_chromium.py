"""Headless Chromium through chromedriver as the browser tests start it,
and the folder their screenshots go to (LOCKGATE_BROWSER_SCREENSHOTS, else
browser-screenshots/ in the build tree)."""

import os
from pathlib import Path

import installed_console

CHROMIUM = os.environ.get("LOCKGATE_CHROMIUM", "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("LOCKGATE_CHROMEDRIVER", "/usr/bin/chromedriver")
PHONE_SIZE = (390, 844)
DESK_SIZE = (1280, 900)


def skip_unless_available():
    """Ends the test as skipped, saying why, without selenium, Chromium or chromedriver."""
    installed_console.skip_unless_importable("selenium")
    installed_console.skip_unless_programs(CHROMIUM, CHROMEDRIVER)


def start(*arguments):
    """A new browser at the desk size, with the given command-line arguments too."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                     "--lang=zh-CN", "--window-size=%d,%d" % DESK_SIZE, *arguments):
        options.add_argument(argument)
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


def screenshot_folder(emptied=False):
    """The screenshots' folder, made when missing; emptied of older ones when asked."""
    folder = Path(os.environ.get("LOCKGATE_BROWSER_SCREENSHOTS")
                  or installed_console.build_dir() / "browser-screenshots")
    folder.mkdir(parents=True, exist_ok=True)
    if emptied:
        for old in folder.glob("*.png"):
            old.unlink()
    return folder
