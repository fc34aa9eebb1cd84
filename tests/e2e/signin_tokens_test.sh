#!/usr/bin/env bash
# The sign-ins that need no password against the running daemon: a passkey
# registered by the system administrator and used with an assertion signed by
# openssl (a changed signature byte and an assertion for another site are
# refused), app tokens over HTTPS (refused over plain HTTP), a reset link for
# an administrator's e-mail address, the sign-in history, and the session
# resource: bootstrap data, a hand-over token and the app sign-in; the old
# pages' URL sign-ins (Basic credentials, an administrator by URL parameters)
# with guessed administrator passwords blocking their address's sign-ins
# (answered as a wrong password is, never closed); no challenge,
# token, password or signature reaches the log.
source "$(dirname "$0")/harness.sh"

command -v openssl >/dev/null || fail "openssl is missing: install the Debian package openssl (scripts/setup.sh installs it)"

# Failed attempts are counted for a minute: each guess's answer is held back a while.
first_start_on_free_ports "blacklist_period=60000"
# The root password "rootpw"; only 127.0.0.1 is white-listed: 127.0.0.2 guesses.
"$E2E_PYTHON" "$E2E_HERE/root_password_settings.py" "$dir" "$E2E_HERE/../../src/storage/cell_crypt.cpp"
row accesslist/1.xml "<adr>127.0.0.1</adr><mask>32</mask><type>true</type>"
openssl ecparam -name prime256v1 -genkey -noout -out "$dir/passkey.pem" 2>/dev/null || fail "openssl made no P-256 key"
start_test_daemon
wait_for_port "$https"

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$https" "$dir/passkey.pem" <<'PY'
import base64, hashlib, http.client, json, re, ssl, subprocess, sys
from signin_client import check, ok, request, serve, sign_in
port, tls_port, key = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
HOST = "pbx.test:%d" % port
ORIGIN = "http://" + HOST
serve(port, HOST)
secrets = []

def post(body, cookie=None, origin=ORIGIN):
    headers = {"Content-Type": "application/json", "Origin": origin}
    if cookie:
        headers["Cookie"] = cookie
    return request("POST", "/rest/system/login", body, headers=headers)

def openssl(args, data=b""):
    return subprocess.run(["openssl"] + args, input=data, capture_output=True, check=True).stdout

root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
ok(root, "POST", "/rest/system/domains", ["pbx.test"], '"ok"')
ok(root, "POST", "/rest/domain/pbx.test/config",
   {"admins": [{"name": "ta", "password": "Adm1n#T-pass", "email": "ta@mail.example"}]}, '"ok"')
ok(root, "POST", "/rest/domain/pbx.test/addacc",
   {"type": "extensions", "account_ext": "41", "password": "Sip41-Secret9x", "web_pass": "Web41-Secret9xyz"}, "{}")
ok(root, "POST", "/rest/domain/pbx.test/user_settings/41", {"app_pass": "App41-Secret9x"}, "{}")
secrets.append("App41-Secret9x")
r, data = post({"method": "create-passkey"})
check(r.status == 403, "create-passkey without sign-in: %d" % r.status)
r, data = post({"method": "create-passkey"}, root)
options = json.loads(data)
check(r.status == 200 and options["rp"]["id"] == "pbx.test" and options["timeout"] == 60000, "options %r" % options)
point = openssl(["ec", "-in", key, "-pubout", "-outform", "DER"])[-65:]
register = {"method": "register-passkey", "id": options["id"], "type": 2, "algorithm": -7, "curve": 1,
            "origin": ORIGIN, "publicKey": point.hex(), "passkey": "credential-1"}
r, data = post(register, root)
check(r.status == 200 and data == b"true", "register-passkey: %d %r" % (r.status, data))
r, _ = post(register, root)
check(r.status == 404, "a used creation challenge: %d" % r.status)

def assertion(rp_id="pbx.test", bend_signature=False):
    r, data = post({"method": "get-passkey"})
    ch = json.loads(data)
    secrets.append(ch["challenge"])
    client = json.dumps({"type": "webauthn.get", "origin": ORIGIN,
                         "challenge": base64.urlsafe_b64encode(ch["challenge"].encode()).decode().rstrip("=")}).encode()
    auth = hashlib.sha256(rp_id.encode()).digest() + b"\x05\x00\x00\x00\x07"
    signature = bytearray(openssl(["dgst", "-sha256", "-sign", key], auth + hashlib.sha256(client).digest()))
    if bend_signature:
        signature[-1] ^= 1
    secrets.append(signature.hex())
    return post({"method": "login-passkey", "id": ch["id"], "clientDataJSON": client.hex(),
                 "authenticatorData": auth.hex(), "signature": signature.hex(), "passkey": "credential-1"})

r, data = assertion()
check(r.status == 200 and json.loads(data) == {"success": True}, "login-passkey: %d %r" % (r.status, data))
passkey_session = re.match(r"session=([0-9a-z]+)", r.getheader("Set-Cookie") or "")
check(passkey_session is not None, "no session cookie after login-passkey")
for what, kw in (("changed signature", {"bend_signature": True}), ("other site", {"rp_id": "evil.example"})):
    r, data = assertion(**kw)
    check(r.status == 403 and data == b'{"error":"permission_denied","field":""}' and r.getheader("Set-Cookie") is None,
          "%s: %d %r" % (what, r.status, data))
r, data = request("GET", "/rest/system/login?factor=passkey", headers={"Cookie": root})
check(r.status == 200 and len(json.loads(data)) == 1, "the root passkey listed: %r" % data)

# App tokens: HTTPS only.
r, _ = post({"method": "create-app"}, root)
check(r.status == 404, "create-app over plain HTTP: %d" % r.status)
tls = http.client.HTTPSConnection("127.0.0.1", tls_port, timeout=10, context=ssl._create_unverified_context())
TLS_HOST = "pbx.test:%d" % tls_port
def post_tls(body, cookie=None):
    headers = {"Host": TLS_HOST, "Content-Type": "application/json"}
    if cookie:
        headers["Cookie"] = cookie
    tls.request("POST", "/rest/system/login", json.dumps(body), headers)
    r = tls.getresponse()
    return r, r.read()
r, _ = post_tls({"method": "create-app"})
check(r.status == 403, "create-app without sign-in: %d" % r.status)
r, data = post_tls({"method": "create-app"}, root)
token = json.loads(data)["token"]
secrets.append(token)
check(r.status == 200 and len(token) == 16, "create-app: %d %r" % (r.status, data))
for i in range(2):
    r, data = post_tls({"method": "login-app", "token": token})
    check(r.status == 200 and json.loads(data) == {"success": True}, "login-app %d: %d %r" % (i, r.status, data))
r, data = post_tls({"method": "delete-app", "token": token})
check(r.status == 200, "delete-app: %d" % r.status)
r, _ = post_tls({"method": "login-app", "token": token})
check(r.status == 404, "login-app after delete-app: %d" % r.status)

# A reset link by the administrator's address: always true.
for name in ("TA@mail.example", "nobody@mail.example"):
    r, data = post({"method": "reset-token", "username": name})
    check(r.status == 200 and data == b"true", "reset-token %s: %d %r" % (name, r.status, data))
r, _ = post({"method": "login-token", "token": "0123456789abcdef"})
check(r.status == 404, "an unknown reset token: %d" % r.status)

# The sign-in history of the administrators without a tenant.
r, data = request("GET", "/rest/system/weblogin", headers={"Cookie": root})
check(r.status == 200 and int(data) >= 2, "weblogin count: %d %r" % (r.status, data))
r, data = request("GET", "/rest/system/weblogin?size=1", headers={"Cookie": root})
entries = json.loads(data)
check(len(entries) == 1 and entries[0]["success"] == "true", "weblogin page: %r" % entries)
r, _ = request("GET", "/rest/system/weblogin")
check(r.status == 403, "weblogin without sign-in: %d" % r.status)
# The session resource: the bootstrap object without and with a session.
r, data = request("GET", "/rest/system/session")
check(sorted(json.loads(data)) == ["app_store_link", "app_store_link2", "lang", "mssignin", "pwreset"],
      "session without a cookie: %r" % data)
r, data = request("GET", "/rest/system/session", headers={"Cookie": root})
boot = json.loads(data)
check(boot["type"] == "admin" and boot["superadmin"] is True and boot["os"] == "Linux64", "root bootstrap %r" % boot)
# A hand-over token for account 41, used once without a session.
session_post = lambda body, cookie=None: request("POST", "/rest/system/session", body,
                                                 headers={"Cookie": cookie} if cookie else {})
r, data = session_post({"name": "3rd", "domain": "pbx.test", "username": "41"}, root)
handover = json.loads(data)
secrets.append(handover)
check(r.status == 200 and len(handover) == 20, "3rd: %d %r" % (r.status, data))
r, data = session_post({"name": "session", "value": handover})
check(data == b"true", "the hand-over token: %r" % data)
user = "session=" + re.match(r"session=([0-9a-z]+)", r.getheader("Set-Cookie")).group(1)
r, data = request("GET", "/rest/system/session", headers={"Cookie": user})
check(json.loads(data)["type"] == "user" and json.loads(data)["cuser"] == "41", "user bootstrap %r" % data)
r, data = session_post({"name": "session", "value": handover})
check(data == b"false", "the hand-over token twice: %r" % data)
# The app signs in with its app password and gets its start screen.
r, data = session_post({"name": "auth", "value": "41@pbx.test App41-Secret9x", "session": ""})
start = json.loads(data)
check(start["number"] == "41" and start["missedspan"] == 86400 and len(start["session"]) == 20, "app login %r" % start)
r, data = session_post({"name": "auth", "value": "41@pbx.test wrong", "session": ""})
check(data == b"false", "app login with a wrong password: %r" % data)
r, data = request("DELETE", "/rest/system/session", headers={"Cookie": user})
check(data == b"{}", "sign-out %r" % data)
# The old pages: Basic credentials in the URL, an administrator by URL parameters.
curl = lambda args: subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}"] + args,
                                   capture_output=True, text=True).stdout
base = "http://127.0.0.1:%d" % port
check(curl(["-H", "Host: " + HOST, base + "/usr_basic.htm?auth=basic"]) == "401", "URL Basic without credentials")
check(curl(["-H", "Host: " + HOST, "-u", "41:Web41-Secret9xyz", base + "/usr_basic.htm?auth=basic&rec=mute"]) != "401",
      "URL Basic with the web password")
ok(root, "POST", "/rest/system/administrators", [{"name": "sys", "password": "Sys1-Secret-pass"}], "true")
secrets += ["Web41-Secret9xyz", "Sys1-Secret-pass"]
r, data = request("GET", "/usr_status.htm?page=usr_status.htm&username=sys&password=Sys1-Secret-pass")
check(re.search(r"session=[0-9a-z]{20}", r.getheader("Set-Cookie") or "") is not None, "URL sign-in: %d" % r.status)
# Guessed administrator passwords from 127.0.0.2, naming no tenant, block
# its sign-ins: then the right password signs in no session, answered as a
# guess is (the address's connections are not closed).
other = "127.0.0.2:%d" % port
def url_sign_in(password):
    """The status and whether a session cookie came back."""
    p = subprocess.run(["curl", "-s", "-o", "/dev/null", "-D", "-", "--interface", "127.0.0.2", "-H", "Host: " + other,
                        "--max-time", "10", "http://127.0.0.2:%d/x.htm?page=x.htm&username=sys&password=%s" % (port, password)],
                       capture_output=True, text=True).stdout
    status = p.split(" ", 2)[1] if p.startswith("HTTP/") else "000"
    return status, re.search(r"(?i)^set-cookie: *session=[0-9a-z]{20}", p, re.M) is not None
for i in range(10):
    secrets.append("guess-%d-pass" % i)
    guess = url_sign_in("guess-%d-pass" % i)
    check(not guess[1] and guess[0] != "000", "guess %d from 127.0.0.2: %r" % (i, guess))
blocked = url_sign_in("Sys1-Secret-pass")
check(blocked == guess, "the right password from the blocked 127.0.0.2: %r, a guess: %r" % (blocked, guess))
with open(key + ".secrets", "w") as f:
    f.write("\n".join(secrets) + "\n")
print("client ok")
PY
grep -q "Sent password reset for administrator account to ta@mail.example" "$log" || fail "no reset line"
grep -q "Could not identify user nobody@mail.example for password reset" "$log" || fail "no unknown-address line"
grep -Eq "Blocked sign-ins from 127.0.0.2 for [0-9]+ seconds" "$log" || fail "127.0.0.2 was not blocked"
! grep -q "Accept connection from blacklisted address" "$log" || fail "failed sign-ins black-listed an address"
while read -r secret; do
    [ -z "$secret" ] || ! grep -qF "$secret" "$log" || fail "a secret reached the log: $secret"
done <"$dir/passkey.pem.secrets"

stop_daemon "$DAEMON_PID"
echo "ok"
