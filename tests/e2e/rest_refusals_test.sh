#!/usr/bin/env bash
# REST requests the daemon cannot apply as meant change nothing, on a daemon
# whose tenant, administrators and extensions are made over REST: a broken
# administrator list, a dial plan without a rule list, a setting that is no
# text and a trunk without a name are refused with 400 naming the field, and
# the administrators, rules, setting and trunks are as before; a 100,000-digit
# extension is refused and "../../etc" is stored as "etc" with its log line;
# a CSV line past the limits makes or changes nothing of that line; an
# address-book entry saved with some fields keeps the others;
# an administrator removed while signed in can do nothing more; a body past
# its route's limit is refused at its head, 413 {"error":"too_large"}; a MAC given
# in lower case is stored in upper case and its phone, asking with the MAC in
# lower case, fetches its file with its credentials.
source "$(dirname "$0")/harness.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"

first_start_on_free_ports "http_content=system"
root_signin_rows
# A phone's file: the Yealink pattern with the device's credentials.
mkdir -p "$dir/pbxwebai"
cat >"$dir/pbx.definitions.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<plug-and-play>
  <file name="y.cfg" encoding="cfg">
    <pattern>############.cfg</pattern>
    <user-agent>Yealink</user-agent>
    <uamac>1</uamac>
  </file>
</plug-and-play>
XML
cp "$dir/pbx.definitions.xml" "$dir/pbxwebai/pnp.xml"
cat >"$dir/pbxwebai/y.cfg" <<'CFG'
account.1.user_name = {account}
device.mac = {mac}
CFG
open_test_dir
log=$dir/daemon.log
start_listening_daemon "$log" --log 9

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" <<'PY'
import hashlib, json, sys
from signin_client import call, check, ok, serve, sign_in
port = int(sys.argv[1])
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
ok(root, "POST", "/rest/system/domains", ["a.test"], '"ok"')
both = [{"name": "adma", "password": "Adm1n#A-pass"}, {"name": "admx", "password": "Adm1n#X-pass"}]
ok(root, "POST", "/rest/domain/a.test/config", {"admins": both}, '"ok"')
adma = sign_in("adma@a.test", "Adm1n#A-pass")
admx = sign_in("admx@a.test", "Adm1n#X-pass")
for e in ("100", "101"):
    ok(adma, "POST", "/rest/domain/a.test/addacc",
       {"type": "extensions", "account_ext": e, "first_name": "Ann", "password": "Sip%s-Secret9x" % e,
        "web_pass": "Web%s-Secret9x" % e}, "{}")

def refused(cookie, path, body, field, code="wrong_type", status=400):
    got, data = call(cookie, "POST", path, body)
    want = {"error": code, "field": field}
    check(got == status and json.loads(data or "null") == want, "%s %r: %d %r, not %r" % (path, body, got, data, want))

def admins():
    return sorted(a["name"] for a in json.loads(ok(root, "GET", "/rest/domain/a.test/config"))["admins"])

# ---- the administrator list: a broken body removes nobody
refused(root, "/rest/domain/a.test/config", '{"admins": [', "", "malformed_body")
refused(root, "/rest/domain/a.test/config", {"admins": {}}, "admins")
check(admins() == ["adma", "admx"], "administrators after broken lists: %r" % admins())

# ---- a dial plan's rules change only with a list of them
plan = ok(adma, "POST", "/rest/domain/a.test/dialplans", {"name": "Plan"})
edit = "/rest/domain/a.test/edit_dialplan?dialplan=" + plan
ok(adma, "POST", edit, {"dps": [{"preference": "100", "pattern": "1*"}, {"preference": "200", "pattern": "2*"}]},
   "true")
rules = lambda: len(json.loads(ok(adma, "GET", edit))["dps"])
ok(adma, "POST", edit, {"name": "Plan"}, "true")
refused(adma, edit, {"dps": "all"}, "dps")
refused(adma, edit, {"dps": {}}, "dps")
check(rules() == 2, "rules after bodies without a list: %d" % rules())

# ---- a setting that is no text
settings = "/rest/domain/a.test/user_settings/101"
for value in ({"a": 1}, 42, None):
    refused(adma, settings, {"first_name": value}, "first_name")
check(json.loads(ok(adma, "GET", settings))["first_name"] == "Ann", "first_name was changed")

# ---- a trunk without a name
refused(adma, "/rest/domain/a.test/domain_trunks", '{"name":', "", "malformed_body")
refused(adma, "/rest/domain/a.test/domain_trunks", {}, "name", "missing_field")
check(ok(adma, "GET", "/rest/domain/a.test/domain_trunks") == "[]", "a trunk was made")

# ---- names past their limits; "../../etc" normalised
accounts = lambda: ok(root, "GET", "/rest/domain/a.test/extensions")
before = accounts()
refused(adma, "/rest/domain/a.test/addacc", {"type": "extensions", "account_ext": "5" * 100000}, "account_ext",
        "too_long")
refused(adma, "/rest/domain/a.test/addacc", {"type": "extensions", "account_ext": "5" * 65}, "account_ext",
        "name_too_long")
check(accounts() == before, "an account was made of a name past its limit")
ok(adma, "POST", "/rest/domain/a.test/addacc", {"type": "extensions", "account_ext": "../../etc"}, "{}")
check('"etc"' in accounts(), "no account etc: %s" % accounts())

# ---- a CSV line with a name past its limit makes nothing of that line
csv = "type;alias;first_name\nextensions;300;" + "n" * 256 + "\nextensions;301;Bo\n"
ok(adma, "POST", "/rest/domain/a.test/addacc", {"csv": csv}, '{"error":"too_long","field":"first_name"}')
check('"300"' not in accounts() and '"301"' in accounts(), "the CSV import: %s" % accounts())
ok(adma, "POST", "/rest/domain/a.test/addacc",
   {"type": "modify", "csv1": "alias;type;room;first_name\n101;extensions;R1;" + "n" * 256 + "\n"},
   '{"error":"too_long","field":"first_name"}')
check(json.loads(ok(adma, "GET", settings))["first_name"] == "Ann", "the CSV update changed first_name")

# ---- an address-book entry saved with one field keeps the others
ok(adma, "POST", "/rest/domain/a.test/adrbook", {"first": "Pat", "last": "Lee", "number": "5550100"}, "true")
entry = json.loads(ok(adma, "GET", "/rest/domain/a.test/adrbook?search=5550100"))[0]["id"]
ok(adma, "POST", "/rest/domain/a.test/adrbook", {"adrbook": str(entry), "first": "Pam", "last": ""}, "true")
saved = json.loads(ok(adma, "GET", "/rest/domain/a.test/edit_adrbook/%d" % entry))
check((saved["first"], saved["name"], saved["number"]) == ("Pam", "", "5550100"), "the saved entry: %r" % saved)

# ---- a removed administrator's session can do nothing more
ok(admx, "GET", "/rest/domain/a.test/extensions")
ok(root, "POST", "/rest/domain/a.test/config", {"admins": [{"name": "adma"}]}, '"ok"')
check(admins() == ["adma"], "administrators after the removal: %r" % admins())
for method, path, body in (("GET", "/rest/domain/a.test/extensions", None),
                           ("POST", "/rest/domain/a.test/addacc", {"type": "extensions", "account_ext": "555"})):
    status, data = call(admx, method, path, body)
    check(status in (401, 403), "the removed administrator's %s %s: %d %r" % (method, path, status, data))
check('"555"' not in accounts(), "the removed administrator made 555")
ok(adma, "GET", "/rest/domain/a.test/extensions")

# ---- a body past its route's limit: 413 at its head, before it is sent,
# saying why as every REST refusal does (the connection closes after it)
import socket
with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
    sock.sendall(("POST /rest/domain/a.test/config HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: %s\r\n"
                  "Content-Type: application/json\r\nContent-Length: 3000000\r\n\r\n" % root).encode())
    answer = b""
    while True:
        piece = sock.recv(4096)
        if not piece:
            break
        answer += piece
head, _, body = answer.decode(errors="replace").partition("\r\n\r\n")
check(head.startswith("HTTP/1.1 413 ") and "Content-Type: application/json" in head,
      "a 3 MB configuration body: %r" % head[:200])
check(json.loads(body) == {"error": "too_large", "field": ""}, "the 413's body: %r" % body)

# ---- a MAC in lower case
ok(root, "POST", "/rest/system/prov_phones", {"mac": "00:04:f2:ab:cd:ef", "domain": "a.test", "extension": "100"},
   "true")
phones = json.loads(ok(adma, "GET", "/rest/domain/a.test/macs"))
check([p["address"] for p in phones] == ["0004F2ABCDEF"], "a.test's phones: %r" % phones)
ok(adma, "POST", "/rest/domain/a.test/macs", {"mac": "0004f2abcdef", "password": "Device-Pass-1"}, "true")
print("refusals ok")
PY

status=$(curl -s -o "$dir/phone.body" -w '%{http_code}' --max-time 10 -A "Yealink SIP-T46S 66.86.0.15" \
    -u "0004f2abcdef:Device-Pass-1" "http://127.0.0.1:$http/prov/0004f2abcdef.cfg") || true
[ "$status" = 200 ] || fail "the lower-case MAC's phone got $status: $(cat "$dir/phone.body")"
has_line -Fx "account.1.user_name = 100" "$dir/phone.body" || fail "the phone's file: $(cat "$dir/phone.body")"
has_line -F "Create user: Invalid username .." "$log" || fail "no line for the name ../../etc"
! grep -aqE "Sip10[01]-Secret9x|Web10[01]-Secret9x|Adm1n#[AX]-pass|Device-Pass-1" "$log" || fail "a password reached the log"
stop_daemon "$DAEMON_PID"
echo "ok"
