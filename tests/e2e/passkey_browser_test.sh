#!/usr/bin/env bash
# Chromium with WebDriver's virtual authenticator (CTAP2, internal, user
# verified) on http://localhost, the page's host being the tenant "localhost"
# and so the relying party: a signed-in user creates a passkey
# (create-passkey, navigator.credentials.create, register-passkey); signed
# out, the browser signs in with it (get-passkey, navigator.credentials.get,
# login-passkey) and holds the user's session; the same assertion with one
# signature byte changed answers 403.
source "$(dirname "$0")/harness.sh"

command -v chromium >/dev/null || fail "chromium is missing: install the Debian package chromium (scripts/setup.sh installs it)"
command -v chromedriver >/dev/null ||
    fail "chromedriver is missing: install the Debian package chromium-driver (scripts/setup.sh installs it)"
"$E2E_PYTHON" -c "import selenium" 2>/dev/null ||
    fail "selenium is missing: install the Debian package python3-selenium (scripts/setup.sh installs it)"

first_start_on_free_ports
root_signin_rows
start_test_daemon
profile=$dir/chromium
mkdir -p "$profile"

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$profile" <<'PY'
import hashlib, json, re, sys
from chromium import chromium
from selenium.webdriver.common.virtual_authenticator import VirtualAuthenticatorOptions
from signin_client import check, ok, request, serve, sign_in
port, profile = int(sys.argv[1]), sys.argv[2]
HOST = "localhost:%d" % port
serve(port, HOST)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
ok(root, "POST", "/rest/system/domains", ["localhost"], '"ok"')
ok(root, "POST", "/rest/domain/localhost/addacc",
   {"type": "extensions", "account_ext": "41", "password": "Sip41-Secret9x", "web_pass": "Web41-Secret9xyz"}, "{}")
user = sign_in("41@localhost", "Web41-Secret9xyz")

# The page's side of both ceremonies; bytes go to the daemon as hex.
HELPERS = r"""
const post = async (body) => {
  const r = await fetch('/rest/system/login', {method: 'POST', headers: {'Content-Type': 'application/json'},
                                               body: JSON.stringify(body), credentials: 'same-origin'});
  return [r.status, await r.text()];
};
const hex = (b) => Array.from(new Uint8Array(b)).map((x) => x.toString(16).padStart(2, '0')).join('');
const bytes = (s) => new TextEncoder().encode(s);
"""
REGISTER = HELPERS + r"""
const done = arguments[arguments.length - 1];
(async () => {
  let [s, t] = await post({method: 'create-passkey'});
  if (s !== 200) return done({step: 'create-passkey', s, t});
  const o = JSON.parse(t);
  const c = await navigator.credentials.create({publicKey: {
    challenge: bytes(o.challenge), rp: o.rp, timeout: o.timeout,
    user: {id: bytes(o.user.id), name: o.user.name, displayName: o.user.displayName || o.user.name},
    pubKeyCredParams: [{type: 'public-key', alg: -7}],
    authenticatorSelection: {residentKey: 'required', requireResidentKey: true}}});
  const spki = new Uint8Array(c.response.getPublicKey());
  [s, t] = await post({method: 'register-passkey', id: o.id, type: 2, algorithm: c.response.getPublicKeyAlgorithm(),
                       curve: 1, origin: location.origin, publicKey: hex(spki.slice(spki.length - 65)), passkey: c.id});
  done({step: 'register-passkey', s, t, rp: o.rp.id, credential: c.id});
})().catch((e) => done({error: String(e)}));
"""
LOGIN = HELPERS + r"""
const done = arguments[arguments.length - 1], bend = arguments[0];
(async () => {
  let [s, t] = await post({method: 'get-passkey'});
  if (s !== 200) return done({step: 'get-passkey', s, t});
  const g = JSON.parse(t);
  const a = await navigator.credentials.get({publicKey: {challenge: bytes(g.challenge), rpId: location.hostname,
                                                         timeout: g.timeout}});
  const signature = new Uint8Array(a.response.signature);
  if (bend) signature[signature.length - 1] ^= 1;
  [s, t] = await post({method: 'login-passkey', id: g.id, clientDataJSON: hex(a.response.clientDataJSON),
                       authenticatorData: hex(a.response.authenticatorData), signature: hex(signature), passkey: a.id});
  const who = await fetch('/rest/system/session', {credentials: 'same-origin'});
  done({step: 'login-passkey', s, t, session: who.status === 200 ? JSON.parse(await who.text()) : null});
})().catch((e) => done({error: String(e)}));
"""

driver = chromium(profile)
try:
    driver.set_script_timeout(60)
    authenticator = VirtualAuthenticatorOptions()
    authenticator.protocol = VirtualAuthenticatorOptions.Protocol.CTAP2
    authenticator.transport = VirtualAuthenticatorOptions.Transport.INTERNAL
    authenticator.has_resident_key = True
    authenticator.has_user_verification = True
    authenticator.is_user_verified = True
    driver.add_virtual_authenticator(authenticator)
    base = "http://" + HOST
    driver.get(base + "/welcome.htm")
    driver.add_cookie({"name": "session", "value": user.split("=", 1)[1], "path": "/"})
    r = driver.execute_async_script(REGISTER)
    check(r.get("s") == 200 and r.get("t") == "true" and r.get("rp") == "localhost", "registration: %r" % r)

    driver.delete_all_cookies()
    r = driver.execute_async_script(LOGIN, True)
    check(r.get("s") == 403 and r.get("t") == '{"error":"permission_denied","field":""}', "a changed signature byte: %r" % r)
    check(driver.get_cookie("session") is None, "a session after the changed signature")
    r = driver.execute_async_script(LOGIN, False)
    check(r.get("s") == 200 and json.loads(r["t"]) == {"success": True}, "login-passkey: %r" % r)
    session = r.get("session") or {}
    check(session.get("type") == "user" and session.get("cuser") == "41", "the browser's session: %r" % session)
    check(driver.get_cookie("session") is not None, "no session cookie in the browser")
finally:
    driver.quit()
print("browser ok")
PY

stop_daemon "$DAEMON_PID"
echo "ok"
