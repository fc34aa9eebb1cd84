#!/usr/bin/env bash
# The guards around sign-in on the web server: failures counted per client
# address whatever port each connection comes from, a blocked address answered
# as a wrong password is (never a closed connection, its sessions served),
# Basic credentials that belong to nobody counted while valid ones lacking the
# right are not, a
# foreign Origin refused without a CORS grant, an unknown method on a page
# answered 405, and session keys kept out of the log.
source "$(dirname "$0")/harness.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"
command -v openssl >/dev/null || fail "openssl is missing: install the Debian package openssl (scripts/setup.sh installs it)"

# Sessions expire after two idle seconds, so that their removal shows in the log.
first_start_on_free_ports "session_timeout=2"

# The root password "rootpw" with Basic access, and an administrator whose
# password is right but who may not use the API.
"$E2E_PYTHON" "$(dirname "$0")/root_password_settings.py" "$dir" "$(dirname "$0")/../../src/storage/cell_crypt.cpp"
row domains/1.xml "<name>signin.example</name>"
row domain_alias/1.xml "<domain>1</domain><name>signin.example</name>"
row domain_alias/2.xml "<domain>1</domain><name>alias.signin.example</name>"
row admins/1.xml "<name>viewer</name><password>viewerpw</password><api>false</api>"
if [ "$(id -u)" = 0 ]; then chown -R nobody: "$dir"; fi

log=$dir/daemon.log
start_listening_daemon "$log" --log 9
wait_for_line "$log" "Starting up version"
wait_for_port "$http"

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$dir/session" <<'PY'
import base64, hashlib, json, re, sys
from signin_client import answer, check, connect, get_password, login, request, serve
port = int(sys.argv[1])
HOST = "signin.example:%d" % port
serve(port, HOST)

def answered(source):
    try:
        request("GET", "/rest/system/login?factor=totp", source=source, host="%s:%d" % (source, port))
        return True
    except Exception:
        return False

def basic(user, password):
    return {"Authorization": "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()}

# Root signs in; the cookie is written for the log check after the session expired.
ch = get_password("admin")
r, data = login("admin", ch, answer("admin", hashlib.md5(b"rootpw").hexdigest(), ch))
check(r.status == 200 and json.loads(data) == {"success": True}, "root sign-in %d %r" % (r.status, data))
session = re.match(r"session=([0-9a-z]+)", r.getheader("Set-Cookie")).group(1)
check(len(session) > 8, "short session key " + session)
open(sys.argv[2], "w").write(session)

# A method the pages do not know, in a signed-in session, on a page that is
# no stored file (a stored file is sent whatever the method).
r, data = request("PUT", "/guards.htm", "x", headers={"Cookie": "session=" + session})
check(r.status == 405 and r.getheader("Allow") == "GET, POST" and data == b"<html>Unknown request</html>\n",
      "unknown method: %d %r %r" % (r.status, r.getheader("Allow"), data))

# Valid root Basic credentials from a foreign Origin: refused, no grant.
url = "/rest/system/2nd"
r, data = request("GET", url, headers=dict(basic("admin", "rootpw"), Origin="http://evil.example"))
check(r.status == 403 and data == b'{"error":"foreign_origin","field":"Origin"}' and
      r.getheader("Access-Control-Allow-Origin") is None,
      "foreign origin: %d %r %r" % (r.status, data, r.getheaders()))
r, data = request("GET", url, headers=dict(basic("admin", "rootpw"), Origin="http://" + HOST))
check(r.status == 200 and r.getheader("Access-Control-Allow-Origin") == "http://" + HOST,
      "own origin: %d %r" % (r.status, r.getheaders()))

# The signed-in session takes its Origin from the first request that names an
# acceptable one; a foreign Origin before that binds nothing.
cookie = {"Cookie": "session=" + session}
def from_origin(origin, path=url, host=HOST):
    return request("GET", path, headers=dict(cookie, Origin=origin), host=host)
def granted(origin, what, **kw):
    r, data = from_origin(origin, **kw)
    check(r.status == 200 and r.getheader("Access-Control-Allow-Origin") == origin,
          "%s: %d %r" % (what, r.status, r.getheaders()))
def refused(origin, what, **kw):
    r, data = from_origin(origin, **kw)
    check(r.status == 403 and r.getheader("Access-Control-Allow-Origin") is None,
          "%s: %d %r" % (what, r.status, r.getheaders()))
refused("http://evil.example", "session, foreign origin")
granted("http://" + HOST, "session, origin of the request's host")
# Once bound, another origin is refused even when it is one of ours, until
# /rest/system/session moves the binding to it.
ALIAS, TENANT = "http://alias.signin.example:%d" % port, "https://signin.example"
refused(ALIAS, "session bound elsewhere, alias origin")
r, data = from_origin(ALIAS, path="/rest/system/session")
check(r.getheader("Access-Control-Allow-Origin") == ALIAS, "rebind to the alias: %d %r" % (r.status, r.getheaders()))
granted(ALIAS, "session rebound to the alias")
refused("http://" + HOST, "session rebound away from the host's origin")
r, data = from_origin("http://evil.example", path="/rest/system/session")
check(r.status == 403 and r.getheader("Access-Control-Allow-Origin") is None,
      "rebind to a foreign origin: %d %r" % (r.status, r.getheaders()))
granted(ALIAS, "session still bound to the alias after a refused rebind")
# Sent to another host, so that only the tenant's name makes it acceptable.
OWN = "127.0.0.1:%d" % port
from_origin(TENANT, path="/rest/system/session", host=OWN)
granted(TENANT, "session rebound to the tenant's name", host=OWN)
# The request's own host counts even when it names no tenant.
from_origin("http://" + OWN, path="/rest/system/session", host=OWN)
granted("http://" + OWN, "session rebound to the request's host", host=OWN)

# A page request carrying variables acts for the session like a form sent to
# it: a cross-site GET of one is refused, the same one from our own pages not.
page = "/guards.htm?action=x"
r, data = request("GET", page, headers=dict(cookie, **{"Sec-Fetch-Site": "cross-site"}))
check(r.status == 403, "cross-site GET with variables: %d %r" % (r.status, data))
for site in (None, "same-origin"):
    r, data = request("GET", page, headers=dict(cookie, **({"Sec-Fetch-Site": site} if site else {})))
    check(r.status != 403, "GET with variables, Sec-Fetch-Site %s: %d %r" % (site, r.status, data))
r, data = request("GET", "/guards.htm", headers=dict(cookie, **{"Sec-Fetch-Site": "cross-site"}))
check(r.status != 403, "cross-site GET without variables: %d %r" % (r.status, data))

# Ten failed sign-ins from 127.0.0.3, each on a new connection and so from
# another port, block sign-ins from the address: counted per port they never
# would. During the block the right password fails exactly as a wrong one
# does, the address is still answered (its connections are not closed), and a
# session signed in before is served as before.
# (The session is used between the failures too: it expires after two idle
# seconds.)
src = "127.0.0.3"
at = "%s:%d" % (src, port)
def session_served(what):
    r, data = request("GET", url, headers={"Cookie": "session=" + session}, source=src, host=at)
    check(r.status == 200, "the session from %s %s: %d %r" % (src, what, r.status, data))
for i in range(10):
    c = connect(src)
    ch = get_password("admin", host=at, keep=c)
    r, _ = login("admin", ch, "0" * 64, host=at, keep=c)
    c.close()
    check(r.status == 403, "failure %d from %s: %d" % (i, src, r.status))
    session_served("after %d failures" % (i + 1))
c = connect(src)
ch = get_password("admin", host=at, keep=c)
r, data = login("admin", ch, answer("admin", hashlib.md5(b"rootpw").hexdigest(), ch), host=at, keep=c)
c.close()
# The right password is refused with the very answer of a wrong one.
denied = b'{"error":"permission_denied","field":""}'
check(r.status == 403 and data == denied, "the right password from the blocked %s: %d %r" % (src, r.status, data))
r, data = request("GET", url, headers=basic("admin", "rootpw"), source=src, host=at)
check(r.status == 403 and data == denied, "root's Basic credentials from the blocked %s: %d %r" % (src, r.status, data))
r, data = request("GET", url, headers=basic("admin", "wrong"), source=src, host=at)
check(r.status == 403 and data == denied, "a wrong password from the blocked %s: %d %r" % (src, r.status, data))
session_served("during the block")
check(answered(src), "%s is no longer answered" % src)

# From 127.0.0.4 on one connection: ten requests with the valid but powerless
# credentials of viewer never block; ten with credentials of nobody do.
src = "127.0.0.4"
at = "%s:%d" % (src, port)
c = connect(src)
for i in range(10):
    r, _ = request("GET", url, headers=basic("viewer", "viewerpw"), host=at, keep=c)
    check(r.status == 403, "powerless credentials %d: %d" % (i, r.status))
c.close()
r, _ = request("GET", url, headers=basic("admin", "rootpw"), source=src, host=at)
check(r.status == 200, "%s was blocked for valid credentials: %d" % (src, r.status))
c = connect(src)
for i in range(10):
    r, _ = request("GET", url, headers=basic("ghost", "nope"), host=at, keep=c)
    check(r.status == 403, "unknown credentials %d: %d" % (i, r.status))
c.close()
r, _ = request("GET", url, headers=basic("admin", "rootpw"), source=src, host=at)
check(r.status == 403, "%s still signs in after ten unknown credentials: %d" % (src, r.status))
check(answered(src), "%s is no longer answered" % src)
check(answered("127.0.0.1"), "127.0.0.1 was blocked too")
print("client ok")
PY
wait_for_line "$log" "Blocked sign-ins from 127.0.0.3 for [0-9]+ seconds after 10 failed attempts \\(HTTP\\)"
wait_for_line "$log" "Blocked sign-ins from 127.0.0.4 for [0-9]+ seconds after 10 failed attempts \\(HTTP\\)"
! grep -q "Accept connection from blacklisted address" "$log" || fail "failed sign-ins black-listed an address"

# The session expires: its removal names four characters of the key, and the
# key itself never reaches the log.
session=$(cat "$dir/session")
wait_for_line "$log" "Remove http session ${session:0:4}\$" 20
hints=$(grep -o "Remove http session .*" "$log")
! grep -vqE "^Remove http session [0-9a-z]{4}$" <<<"$hints" || fail "a longer key hint: $hints"
! grep -qF "$session" "$log" || fail "the session key reached the log"
! grep -q "rootpw\|viewerpw" "$log" || fail "a password reached the log"

stop_daemon "$DAEMON_PID"
echo "ok"
