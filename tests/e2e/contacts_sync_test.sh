#!/usr/bin/env bash
# An extension's CardDAV contacts sync against xandikos: the address book
# lives where the sync looks for it (principals URL on loopback, the
# installation's carddav.json naming it and a token stand-in written from
# RFC 6749's code and refresh grants). The operator gives extension 201 of
# tenant t1 its account address and an authorization code over REST; two
# vCards PUT with curl appear in 201's address book within the first sync. A
# changed and a deleted card follow at the next poll, which an empty
# "carddav_authcode" starts. The stand-in saw the code percent-encoded; no
# log line holds the code, a token or the client secret.
source "$(dirname "$0")/harness.sh"

command -v xandikos >/dev/null || fail "xandikos is missing: install the Debian package xandikos (scripts/setup.sh does)"

first_start_on_free_ports "log_event_webclient=9"
root_signin_rows

# The token endpoint: the grants it receives go to a file, one form per line.
"$E2E_PYTHON" -u - "$dir/token.port" "$dir/token.forms" >"$dir/token.log" 2>&1 <<'PY' &
import http.server, json, sys, urllib.parse
port_file, forms = sys.argv[1], sys.argv[2]
class token(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        with open(forms, "a") as f:
            f.write(body + "\n")
        form = dict(urllib.parse.parse_qsl(body))
        answer = {"access_token": "at-SECRETA", "expires_in": 3600, "token_type": "Bearer"}
        if form.get("grant_type") == "authorization_code":
            answer["refresh_token"] = "rt-SECRETR"
        elif form.get("grant_type") != "refresh_token":
            self.send_response(400); self.send_header("Content-Length", "0"); self.end_headers(); return
        data = json.dumps(answer).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), token)
open(port_file + ".tmp", "w").write(str(server.server_address[1]))
import os; os.rename(port_file + ".tmp", port_file)
server.serve_forever()
PY
token_pid=$!
E2E_PIDS+=("$token_pid")
token_port=$(port_written "$dir/token.port" "$token_pid") || fail "the token stand-in did not start: $(cat "$dir/token.log")"

# xandikos on an address of this test's own, moving to another port when
# something else took the one picked.
dav_ip=127.0.45.21
for attempt in 1 2 3 4 5; do
    dav_port=$(port_candidate "$dav_ip")
    xandikos -d "$dir/dav" -l "$dav_ip" -p "$dav_port" --autocreate \
        --current-user-principal /carddav/v1/principals/ann@t1/ >"$dir/xandikos.log" 2>&1 &
    dav_pid=$!
    E2E_PIDS+=("$dav_pid")
    wait_until_held "$dav_pid" 20 "tcp:$dav_ip:$dav_port" && break
    stop_job "$dav_pid"
    dav_pid=""
done
[ -n "$dav_pid" ] || fail "xandikos did not start: $(cat "$dir/xandikos.log")"
book=http://$dav_ip:$dav_port/carddav/v1/principals/ann@t1/lists/default
curl -sf -o /dev/null -X MKCOL "http://$dav_ip:$dav_port/carddav/v1/principals/ann@t1/lists/" ||
    fail "xandikos made no lists collection: $(cat "$dir/xandikos.log")"
curl -sf -o /dev/null -X MKCOL -H 'Content-Type: application/xml' --data '<?xml version="1.0"?><d:mkcol xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav"><d:set><d:prop><d:resourcetype><d:collection/><c:addressbook/></d:resourcetype><d:displayname>Ann</d:displayname></d:prop></d:set></d:mkcol>' "$book/" ||
    fail "xandikos made no address book: $(cat "$dir/xandikos.log")"
put_card() {
    printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nUID:%s\r\nFN:%s\r\nN:%s\r\n%sEND:VCARD\r\n' "$1" "$2" "$3" "$4" >"$dir/card.vcf"
    curl -sf -o /dev/null -X PUT -H 'Content-Type: text/vcard' --data-binary @"$dir/card.vcf" "$book/$1.vcf" ||
        fail "xandikos did not take card $1"
}
put_card c1 "Ann Lee" "Lee;Ann;;;" $'TEL;TYPE=WORK:030 1234\r\nTEL;TYPE=CELL:0170 555\r\n'
put_card c2 "Bob Roe" "Roe;Bob;;;" $'TEL;TYPE=CELL:0171 666\r\n'

printf '{"token_url":"http://127.0.0.1:%s/o/oauth2/token","principals_url":"http://%s:%s/carddav/v1/principals","scope":"https://contacts.test/auth/carddav","client_id":"inst-client","client_secret":"inst-SECRETC"}' \
    "$token_port" "$dav_ip" "$dav_port" >"$dir/carddav.json"
start_test_daemon

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$dir" "$book" <<'PY' || fail "the contacts sync failed: $(grep -a 'Carddav\|WEBCLIENT' "$log" | tail -n 30)"
import hashlib, json, os, subprocess, sys, time
from signin_client import ok, serve, sign_in
port, d, book = int(sys.argv[1]), sys.argv[2], sys.argv[3]
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
ok(root, "POST", "/rest/system/domains", ["t1"], '"ok"')
ok(root, "POST", "/rest/domain/t1/addacc", {"type": "extensions", "account_ext": "201", "first_name": "Eve",
   "last_name": "Ext", "password": "Sip201-Secret9x", "web_pass": "Web201-Secret9x"}, "{}")

def settings(*pairs):
    ok(root, "POST", "/rest/domain/t1/account/201/user_settings",
       {"table": "users", "settings": [{"name": n, "value": v} for n, v in pairs]}, "{}")

settings(("carddav_email", "ann@t1"), ("carddav_authcode", "4/code&SECRETK=1"))
user = sign_in("201@t1", "Web201-Secret9x")

# The personal entries of the merged book (the tenant's own accounts left out).
def entries():
    found = []
    def walk(v):
        if isinstance(v, dict):
            if "first" in v and "mobile" in v and v.get("first") != "Eve":
                found.append((v["first"], v.get("name", ""), v.get("number", ""), v["mobile"]))
            for x in v.values():
                walk(x)
        elif isinstance(v, list):
            for x in v:
                walk(x)
    walk(json.loads(ok(user, "GET", "/rest/user/self/adrbook?size=100")))
    return sorted(found)

def wait_for(want, what):
    got = None
    for _ in range(300):
        got = entries()
        if got == want:
            return
        time.sleep(0.1)
    raise AssertionError("%s: %r, not %r" % (what, got, want))

wait_for([("Ann", "Lee", "0301234", "0170555"), ("Bob", "Roe", "0171666", "0171666")], "first sync")

# The sync token comes after the cards: the poll needs it.
for _ in range(100):
    if "Carddav: sync token response: code=207" in open(d + "/daemon.log", errors="replace").read():
        break
    time.sleep(0.1)
else:
    raise AssertionError("no sync-token answer")

def curl(*args):
    subprocess.run(["curl", "-sf", "-o", "/dev/null"] + list(args), check=True, timeout=20)
card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:c1\r\nFN:Ann Lee\r\nN:Lee;Ann;;;\r\nTEL;TYPE=WORK:030 9999\r\nEND:VCARD\r\n"
curl("-X", "PUT", "-H", "Content-Type: text/vcard", "--data-binary", card, book + "/c1.vcf")
curl("-X", "DELETE", book + "/c2.vcf")
settings(("carddav_authcode", ""))
wait_for([("Ann", "Lee", "0309999", "")], "the poll")

forms = open(d + "/token.forms").read().splitlines()
assert forms and "code=4%2fcode%26secretk%3d1&" in forms[0].lower(), forms
PY

for secret in SECRETA SECRETR SECRETK SECRETC; do
    if grep -a -q "$secret" "$log"; then fail "a log line holds $secret: $(grep -a "$secret" "$log" | head -n 3)"; fi
done
stop_daemon "$DAEMON_PID"
stop_job "$dav_pid"
stop_job "$token_pid"
