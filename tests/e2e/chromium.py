"""Headless Chromium under Selenium for the browser tests: Debian's chromium
and chromedriver, a profile of the test's own, and none of the background
connections that a closed network refuses."""
import os

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def chromium(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    flags = ["--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--user-data-dir=" + profile,
             "--no-first-run", "--disable-background-networking", "--disable-component-update"]
    # Chromium refuses to start as root with its sandbox; any other user
    # keeps it.
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    for flag in flags:
        options.add_argument(flag)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
