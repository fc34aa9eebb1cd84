#!/usr/bin/env bash
# Chromium signs a user in through the start page: the page's own script asks
# for a challenge, hashes the password and answers it; the browser then holds
# the session cookie, which the page's script cannot read, and is known on the
# next request. A wrong password leaves the browser signed out.
source "$(dirname "$0")/harness.sh"

command -v chromium >/dev/null || fail "chromium is missing: install the Debian package chromium (scripts/setup.sh installs it)"
command -v chromedriver >/dev/null ||
    fail "chromedriver is missing: install the Debian package chromium-driver (scripts/setup.sh installs it)"
"$E2E_PYTHON" -c "import selenium" 2>/dev/null ||
    fail "selenium is missing: install the Debian package python3-selenium (scripts/setup.sh installs it)"


first_start_on_free_ports
"$E2E_PYTHON" "$(dirname "$0")/settings_edit.py" "$dir/pbx.xml" blacklist_attempts_domain=100

row domains/1.xml "<name>browser.example</name>"
row domain_alias/1.xml "<domain>1</domain><name>browser.example</name>"
row users/1.xml "<alias>1</alias><domain>1</domain><id>1</id><type>extensions</type>"
row user_alias/1.xml "<domain>1</domain><name>41</name><type>acc</type><user>1</user>"
row extensions/1.xml "<web_pass>päss wörd</web_pass>"
if [ "$(id -u)" = 0 ]; then chown -R nobody: "$dir"; fi

log=$dir/daemon.log
start_listening_daemon "$log" --log 9
wait_for_line "$log" "Starting up version 70.2.1"
wait_for_port "$http"

profile=$dir/chromium
mkdir -p "$profile"
PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$profile" <<'PY'
import sys
from chromium import chromium
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

port, profile = int(sys.argv[1]), sys.argv[2]
base = "http://127.0.0.1:%d" % port

def check(cond, what):
    if not cond:
        sys.exit("FAIL: " + what)

driver = chromium(profile)
try:
    # Waits end when the page says how the sign-in went; the long bound only
    # keeps a broken page from hanging the test.
    def attempt(name, password):
        driver.get(base + "/welcome.htm")
        field = driver.find_element(By.ID, "username")
        field.clear()   # the page fills in the name used last
        field.send_keys(name)
        driver.find_element(By.ID, "password").send_keys(password)
        driver.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        WebDriverWait(driver, 60).until(lambda d: d.find_element(By.ID, "signin-message").text)
        return driver.find_element(By.ID, "signin-message").text

    text = attempt("41@browser.example", "wrong")
    check(text == "Sign-in failed.", "wrong password: %r" % text)
    check(driver.get_cookie("session") is None, "a cookie after a failed sign-in")

    text = attempt("41@browser.example", "p\u00e4ss w\u00f6rd")
    check(text == "Signed in.", "sign-in: %r" % text)
    check(driver.find_element(By.TAG_NAME, "body").get_attribute("data-signed-in") == "true", "page state")
    cookie = driver.get_cookie("session")
    check(cookie is not None and cookie.get("httpOnly") is True and cookie.get("sameSite") == "Lax",
          "session cookie %r" % cookie)
    check(driver.execute_script("return document.cookie") == "", "the page can read the cookie")

    # The next request of the browser is the user's.
    driver.get(base + "/rest/user/self/2nd")
    body = driver.find_element(By.TAG_NAME, "body").text
    check(body == "[]", "own second factors in the browser: %r" % body)
finally:
    driver.quit()
print("browser ok")
PY
! grep -aq "päss wörd" "$log" || fail "the password reached the log"

stop_daemon "$DAEMON_PID"
echo "ok"
