#!/usr/bin/env bash
# Sign-in through the login resource against the running daemon: challenge and
# response with the recovery credentials (once) and the root password, the
# session cookie and its attributes, wrong hashes, reused challenges, unknown
# names, Basic credentials, a foreign Origin, a TOTP second factor checked with
# oathtool, and the block of an address's sign-ins after repeated failures,
# which refuses the right password as a wrong one and closes no connection.
source "$(dirname "$0")/harness.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"
command -v openssl >/dev/null || fail "openssl is missing: install the Debian package openssl (scripts/setup.sh installs it)"
command -v oathtool >/dev/null || fail "oathtool is missing: install the Debian package oathtool (scripts/setup.sh installs it)"


# A first start makes the settings file with its secret.
first_start_on_free_ports

# The root password "rootpw", Basic access for root and a raised failure
# threshold, written as the daemon's encrypted cells.
"$E2E_PYTHON" "$(dirname "$0")/root_password_settings.py" "$dir" "$(dirname "$0")/../../src/storage/cell_crypt.cpp"
row domains/1.xml "<name>signin.example</name>"
row domain_alias/1.xml "<domain>1</domain><name>signin.example</name>"
row users/1.xml "<alias>1</alias><domain>1</domain><id>1</id><type>extensions</type>"
row user_alias/1.xml "<domain>1</domain><name>41</name><type>acc</type><user>1</user>"
row extensions/1.xml "<log_register>1</log_register>"
if [ "$(id -u)" = 0 ]; then chown -R nobody: "$dir"; fi

log=$dir/daemon.log
start_listening_daemon "$log" --log 9 \
    --admin-username rescue --admin-password rescuepw --admin-username fetcher --admin-password https://127.0.0.1:9/pw
wait_for_line "$log" "Starting up version 70.2.1"
wait_for_port "$http"

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" <<'PY'
import base64, hashlib, json, re, subprocess, sys
from signin_client import answer, check, connect, get_password, login, request, serve
port = int(sys.argv[1])
HOST = "signin.example:%d" % port
serve(port, HOST)

md5 = lambda t: hashlib.md5(t.encode()).hexdigest()

# A recovery password to be fetched: the client has no TLS yet, so the fetch
# fails at once and the challenge still goes out.
ch = get_password("fetcher")
check(set(ch) == {"id", "challenge", "timeout", "algorithm", "totp"} and ch["algorithm"] == "2x", "fetch %r" % ch)

# The recovery credentials sign in once.
ch = get_password("rescue")
check(ch["algorithm"] == "2x" and ch["timeout"] == 60000 and ch["totp"] is False, "recovery challenge %r" % ch)
r, data = login("rescue", ch, answer("rescue", md5("rescuepw"), ch))
check(r.status == 200 and json.loads(data) == {"success": True}, "recovery sign-in: %d %r" % (r.status, data))
cookie = r.getheader("Set-Cookie") or ""
check("HttpOnly" in cookie and "SameSite=Lax" in cookie and "Path=/" in cookie, "cookie " + cookie)
r, data = login("rescue", ch, answer("rescue", md5("rescuepw"), ch))
check(r.status == 404, "a reused challenge: %d" % r.status)
ch = get_password("rescue")
check(set(ch) == {"id", "challenge", "timeout", "algorithm", "totp"}, "second recovery challenge %r" % ch)
r, _ = login("rescue", ch, answer("rescue", md5("rescuepw"), ch))
check(r.status == 403, "the recovery credentials work once: %d" % r.status)

# An unknown name gets the same shape and then fails like a wrong password.
ch = get_password("nobody")
check(set(ch) == {"id", "challenge", "timeout", "algorithm", "totp"} and len(ch["id"]) == 16
      and len(ch["challenge"]) == 32 and ch["algorithm"] == "1x" and ch["totp"] is False, "decoy %r" % ch)
r, _ = login("nobody", ch, answer("nobody", "x", ch))
check(r.status == 403, "unknown name: %d" % r.status)

# Root: a wrong hash, then the right one.
ch = get_password("admin")
r, _ = login("admin", ch, answer("admin", md5("wrong"), ch))
check(r.status == 403, "wrong hash: %d" % r.status)
ch = get_password("admin")
r, data = login("admin", ch, answer("admin", md5("rootpw"), ch))
check(r.status == 200 and json.loads(data) == {"success": True}, "root sign-in %d" % r.status)
session = re.match(r"session=([0-9a-z]+)", r.getheader("Set-Cookie")).group(1)

jar = "session=" + session
out = subprocess.run(["curl", "-s", "-b", jar, "-H", "Host: " + HOST, "-H", "Content-Type: application/json",
                      "-d", '{"method":"need-password"}', "http://127.0.0.1:%d/rest/system/login" % port],
                     capture_output=True, text=True).stdout
check(out == "true", "need-password with the cookie: %r" % out)

# Basic credentials of root (pw_api true); a wrong password is refused.
code = lambda args: subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}"] + args,
                                   capture_output=True, text=True).stdout
url2 = "http://127.0.0.1:%d/rest/system/2nd" % port
check(code(["-u", "admin:rootpw", "-H", "Host: " + HOST, url2]) == "200", "root Basic credentials")
check(code(["-u", "admin:nope", "-H", "Host: " + HOST, url2]) == "403", "wrong Basic password")

# A foreign Origin with the cookie is refused.
r, _ = request("GET", "/rest/system/2nd", headers={"Cookie": jar, "Origin": "https://evil.example"})
check(r.status == 403, "foreign origin: %d" % r.status)
r, data = request("GET", "/rest/system/2nd", headers={"Cookie": jar, "Origin": "http://" + HOST})
check(r.status == 200 and r.getheader("Access-Control-Allow-Origin") == "http://" + HOST, "own origin: %d" % r.status)

# Root registers a TOTP secret; a sign-in then needs the code, once.
secret = "JBSWY3DPEHPK3PXPJBSWY3DP"
r, data = request("POST", "/rest/system/2nd", {"factor": "totp", "token": secret},
                  headers={"Cookie": jar, "Origin": "http://" + HOST})
check(r.status == 200 and data == b"true", "TOTP registration: %d %r" % (r.status, data))
ch = get_password("admin")
check(ch["totp"] is True, "challenge after TOTP %r" % ch)
totp = subprocess.run(["oathtool", "--totp", "-b", secret], capture_output=True, text=True, check=True).stdout.strip()
r, data = login("admin", ch, answer("admin", md5("rootpw"), ch), factor=totp)
check(r.status == 200, "TOTP sign-in: %d" % r.status)
ch = get_password("admin")
r, _ = login("admin", ch, answer("admin", md5("rootpw"), ch), factor=totp)
check(r.status == 403, "the same TOTP code again: %d" % r.status)

# Ten failures from 127.0.0.2, naming no tenant, block sign-ins from that
# address: root's right Basic credentials, accepted from there before, are
# then refused as a wrong password is, while the address is still answered.
# One connection for all ten: each accepted connection counts a little too.
root_basic = {"Authorization": "Basic " + base64.b64encode(b"admin:rootpw").decode()}
r, _ = request("GET", "/rest/system/domains", headers=root_basic, source="127.0.0.2", host="127.0.0.2:%d" % port)
check(r.status == 200, "root's Basic credentials from 127.0.0.2 before the failures: %d" % r.status)
other = connect("127.0.0.2")
for i in range(10):
    ch = get_password("admin", host="127.0.0.2:%d" % port, keep=other)
    r, _ = login("admin", ch, "0" * 64, factor=totp, host="127.0.0.2:%d" % port, keep=other)
    check(r.status == 403, "failure %d from 127.0.0.2: %d" % (i, r.status))
other.close()
r, data = request("GET", "/rest/system/domains", headers=root_basic, source="127.0.0.2", host="127.0.0.2:%d" % port)
check(r.status == 403 and data == b'{"error":"permission_denied","field":""}',
      "root's Basic credentials from the blocked 127.0.0.2: %d %r" % (r.status, data))
r, _ = request("GET", "/rest/system/login?factor=totp", source="127.0.0.2", host="127.0.0.2:%d" % port)
check(r.status == 200, "the blocked 127.0.0.2 is not answered: %d" % r.status)
r, _ = request("GET", "/rest/system/login?factor=totp")
check(r.status == 200, "127.0.0.1 was blocked too: %d" % r.status)
print("client ok")
PY
wait_for_line "$log" "Blocked sign-ins from 127.0.0.2 for [0-9]+ seconds after 10 failed attempts \\(HTTP\\)"
! grep -q "Accept connection from blacklisted address" "$log" || fail "failed sign-ins black-listed an address"
grep -q "Used administrator recovery password for rescue to log in" "$log" || fail "no recovery line"
grep -q "Loading recovery password from https://127.0.0.1:9/pw" "$log" || fail "no recovery fetch line"
grep -q "TOTP did not match" "$log" || fail "no TOTP failure line"
! grep -q "rescuepw\|JBSWY3DPEHPK3PXPJBSWY3DP" "$log" || fail "a secret reached the log"

stop_daemon "$DAEMON_PID"
echo "ok"
