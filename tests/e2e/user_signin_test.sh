#!/usr/bin/env bash
# A user of a tenant signs in against the running daemon: challenge and
# response through the login resource with the account's web password, the
# session cookie on later requests, the account's own Basic credentials, a
# wrong password, sign-in by the account's e-mail address, and the host stages in front of every request (a trailing
# dot moves, a host that is none of ours gets the "invalid" page).
source "$(dirname "$0")/harness.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"


first_start_on_free_ports

# This test's own failures from 127.0.0.1 must never block it.
"$E2E_PYTHON" "$(dirname "$0")/settings_edit.py" "$dir/pbx.xml" blacklist_attempts_domain=100 ignore_wrong_domain=true

# Extension 41 has a strong web password (Basic credentials are taken);
# extension 42 has a weak one. The tenant's default group gives both "web".
row domains/1.xml "<name>users.example</name>"
row domain_alias/1.xml "<domain>1</domain><name>users.example</name>"
row users/1.xml "<alias>1</alias><domain>1</domain><id>1</id><type>extensions</type>"
row user_alias/1.xml "<domain>1</domain><name>41</name><type>acc</type><user>1</user>"
row extensions/1.xml "<web_pass>Str0ng-Pass_word</web_pass><email_address>Forty.One@Mail.Example ; desk41@mail.example</email_address>"
row users/2.xml "<alias>2</alias><domain>1</domain><id>2</id><type>extensions</type>"
row user_alias/2.xml "<domain>1</domain><name>42</name><type>acc</type><user>2</user>"
row extensions/2.xml "<web_pass>weak</web_pass>"
if [ "$(id -u)" = 0 ]; then chown -R nobody: "$dir"; fi

log=$dir/daemon.log
start_listening_daemon "$log" --log 9
wait_for_line "$log" "Starting up version 70.2.1"
wait_for_port "$http"

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" <<'PY'
import json, re, subprocess, sys
from signin_client import answer, check, get_password, login, request, serve
port = int(sys.argv[1])
HOST = "users.example:%d" % port
serve(port, HOST)

def sign_in(name, password):
    ch = get_password(name)
    check(ch["algorithm"] == "1x" and ch["totp"] is False, "user challenge %r" % ch)
    return login(name, ch, answer(name, password, ch))

# The name with its tenant from any host, and the bare name on the tenant's host.
for name in ("41@users.example", "41"):
    r, data = sign_in(name, "Str0ng-Pass_word")
    check(r.status == 200 and json.loads(data) == {"success": True}, "%s sign-in: %d %r" % (name, r.status, data))
    cookie = r.getheader("Set-Cookie") or ""
    check("HttpOnly" in cookie and "SameSite=Lax" in cookie, "cookie " + cookie)
session = re.match(r"session=([0-9a-z]+)", cookie).group(1)

curl = lambda args: subprocess.run(["curl", "-s", "-w", "\n%{http_code}"] + args, capture_output=True,
                                   text=True).stdout.rsplit("\n", 1)
body, code = curl(["-b", "session=" + session, "-H", "Host: " + HOST, "-H", "Content-Type: application/json",
                   "-d", '{"method":"need-password"}', "http://127.0.0.1:%d/rest/system/login" % port])
check(code == "200" and body == "true", "need-password with the cookie: %s %r" % (code, body))
body, code = curl(["-b", "session=" + session, "-H", "Host: " + HOST,
                   "http://127.0.0.1:%d/rest/user/self/2nd" % port])
check(code == "200" and body == "[]", "own second factors with the cookie: %s %r" % (code, body))
# Without the cookie the user is nobody: "self" names no account.
body, code = curl(["-H", "Host: " + HOST, "http://127.0.0.1:%d/rest/user/self/2nd" % port])
check(code == "404" and body == '{"error":"not_found","field":""}', "own second factors without a session: %s %r" % (code, body))

# The account's own Basic credentials are known to the web server with a
# strong password only (the log below); the REST checks never take them.
body, code = curl(["-u", "41:Str0ng-Pass_word", "-H", "Host: " + HOST, "http://127.0.0.1:%d/rest/user/self/2nd" % port])
check(code == "403", "REST with the account's own Basic credentials: %s %r" % (code, body))
body, code = curl(["-u", "42:weak", "-H", "Host: " + HOST, "http://127.0.0.1:%d/welcome.htm" % port])
check(code == "200", "a page with the Basic credentials of a weak password: %s" % code)

# Each address of the account's stored list (kept in capitals, with blanks
# around the ";") names it too, in any case; the address of an account without
# one names nobody (the same challenge, then 403).
for name in ("forty.one@mail.example", "Forty.One@Mail.Example", "desk41@mail.example", "DESK41@Mail.example"):
    r, data = sign_in(name, "Str0ng-Pass_word")
    check(r.status == 200 and json.loads(data) == {"success": True}, "%s sign-in: %d %r" % (name, r.status, data))
r, _ = sign_in("forty.two@mail.example", "weak")
check(r.status == 403, "an address of nobody: %d" % r.status)

# Wrong passwords, and the plain password in place of the one the challenge hashes.
r, _ = sign_in("41", "wrong")
check(r.status == 403, "wrong password: %d" % r.status)
r, _ = sign_in("41@other.example", "Str0ng-Pass_word")
check(r.status == 403, "a tenant that does not exist: %d" % r.status)

# The host stages: a trailing dot moves, a foreign host gets the invalid page.
r, _ = request("GET", "/welcome.htm", host="users.example.:%d" % port)
check(r.status == 301 and r.getheader("Location") == "http://" + HOST, "trailing dot: %d %s" % (r.status, r.getheader("Location")))
r, data = request("GET", "/welcome.htm", host="elsewhere.example")
check(r.status == 200 and b"not served here" in data, "foreign host: %d %r" % (r.status, data[:80]))
r, data = request("GET", "/welcome.htm")
check(r.status == 200 and b"Sign in" in data, "own host: %d" % r.status)
print("client ok")
PY
grep -q "User 41 authenticated with Basic authentication" "$log" || fail "no Basic authentication line"
! grep -q "User 42 authenticated" "$log" || fail "a weak password was taken for Basic authentication"
! grep -q "Str0ng-Pass_word" "$log" || fail "a password reached the log"

stop_daemon "$DAEMON_PID"
echo "ok"
