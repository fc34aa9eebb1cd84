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
# Then extension 202 gets ActiveSync settings pointing at a stand-in written
# from MS-ASCMD and MS-ASHTTP, whose answers xml2wbxml (libwbxml2-utils)
# encodes: the FolderSync and Sync bodies the system sends decode with
# wbxml2xml to the expected XML, the mailbox's contacts arrive in 202's
# address book, and a meeting at "PBX AUTOCALL" becomes a schedules row of
# room 800 that places its calls.
source "$(dirname "$0")/harness.sh"

command -v xandikos >/dev/null || fail "xandikos is missing: install the Debian package xandikos (scripts/setup.sh does)"
command -v xml2wbxml >/dev/null && command -v wbxml2xml >/dev/null ||
    fail "xml2wbxml and wbxml2xml are missing: install the Debian package libwbxml2-utils (scripts/setup.sh does)"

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

# The ActiveSync stand-in: every request body goes to a file of its own.
"$E2E_PYTHON" -u - "$dir/eas.port" "$dir/eas" >"$dir/eas.log" 2>&1 <<'PY' &
import http.server, os, re, subprocess, sys, tempfile
port_file, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
DOCTYPE = '<?xml version="1.0"?>\n<!DOCTYPE ActiveSync PUBLIC "-//MICROSOFT//DTD ActiveSync//EN" "http://www.microsoft.com/">\n'

def wbxml(xml):
    with tempfile.TemporaryDirectory() as d:
        open(d + "/in.xml", "w").write(DOCTYPE + xml)
        subprocess.run(["xml2wbxml", "-n", "-o", d + "/out.wbxml", d + "/in.xml"], check=True, capture_output=True)
        doc = open(d + "/out.wbxml", "rb").read()
    at = 1
    def mb():
        nonlocal at
        v = 0
        while True:
            c = doc[at]; at += 1
            v = (v << 7) | (c & 0x7f)
            if not c & 0x80:
                return v
    if mb() == 0:
        mb()
    mb()
    table = mb()
    return b"\x03\x01\x6a\x00" + doc[at + table:]

FOLDERS = ('<FolderSync xmlns="FolderHierarchy:"><Status>1</Status><SyncKey>f1</SyncKey><Changes><Count>2</Count>'
           '<Add><ServerId>2</ServerId><ParentId>0</ParentId><DisplayName>Contacts</DisplayName><Type>9</Type></Add>'
           '<Add><ServerId>3</ServerId><ParentId>0</ParentId><DisplayName>Calendar</DisplayName><Type>8</Type></Add>'
           '</Changes></FolderSync>')
def sync(collection, key, commands=""):
    return ('<Sync xmlns="AirSync:" xmlns:c="Contacts:" xmlns:cal="Calendar:"><Collections><Collection>'
            '<SyncKey>%s</SyncKey><CollectionId>%s</CollectionId><Status>1</Status>%s</Collection></Collections>'
            '</Sync>' % (key, collection, "<Commands>%s</Commands>" % commands if commands else ""))
CONTACTS = ('<Add><ServerId>2:1</ServerId><ApplicationData><c:FirstName>Carl</c:FirstName><c:LastName>Mobil'
            '</c:LastName><c:BusinessPhoneNumber>040 777</c:BusinessPhoneNumber><c:MobilePhoneNumber>0172 888'
            '</c:MobilePhoneNumber></ApplicationData></Add><Add><ServerId>2:2</ServerId><ApplicationData>'
            '<c:FirstName>Dora</c:FirstName><c:LastName>O&apos;Hara</c:LastName><c:MobilePhoneNumber>0173 999'
            '</c:MobilePhoneNumber></ApplicationData></Add>')
# libwbxml2 names the tokens of OrganizerName and OrganizerEmail (0x1A, 0x19)
# Organizer_Name and Organizer_Email.
MEETING = ('<Add><ServerId>3:1</ServerId><ApplicationData><cal:StartTime>20990302T090000Z</cal:StartTime>'
           '<cal:EndTime>20990302T100000Z</cal:EndTime><cal:Subject>Weekly</cal:Subject><cal:Organizer_Name>Eve'
           '</cal:Organizer_Name><cal:Organizer_Email>eve@mail.test</cal:Organizer_Email><cal:Location>PBX AUTOCALL'
           '</cal:Location></ApplicationData></Add>')
count = 0
class eas(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        global count
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        count += 1
        cmd = re.search(r"Cmd=(\w+)", self.path).group(1)
        open("%s/%02d-%s.wbxml" % (out, count, cmd), "wb").write(body)
        if cmd == "FolderSync":
            answer = FOLDERS
        else:
            key = re.search(rb"\x4b\x03(.*?)\x00", body).group(1).decode()
            collection = re.search(rb"\x52\x03(.*?)\x00", body).group(1).decode()
            if key == "0":
                answer = sync(collection, "s1")
            else:
                answer = sync(collection, "s2", CONTACTS if collection == "2" else MEETING)
        data = wbxml(answer)
        self.send_response(200)
        self.send_header("Content-Type", "application/vnd.ms-sync.wbxml")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), eas)
open(port_file + ".tmp", "w").write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
PY
eas_pid=$!
E2E_PIDS+=("$eas_pid")
eas_port=$(port_written "$dir/eas.port" "$eas_pid") || fail "the ActiveSync stand-in did not start: $(cat "$dir/eas.log")"

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$dir" "$eas_port" <<'PY' || fail "the ActiveSync sync failed: $(grep -a 'Activesync' "$log" | tail -n 30) $(cat "$dir/eas.log")"
import glob, hashlib, json, sys, time
from signin_client import ok, serve, sign_in
port, d, eas = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
ok(root, "POST", "/rest/domain/t1/addacc", {"type": "extensions", "account_ext": "202", "first_name": "Eve",
   "last_name": "Two", "password": "Sip202-Secret9x", "web_pass": "Web202-Secret9x"}, "{}")
ok(root, "POST", "/rest/domain/t1/addacc", {"type": "conferences", "account": "800"}, "{}")
settings = [("email_address", "eve@mail.test"), ("actsync_room", "800"), ("actsync_calendar", "true"),
            ("actsync_address", "http://127.0.0.1:%d" % eas), ("actsync_username", "eve@mail.test"),
            ("actsync_password", "eas-SECRETP")]
ok(root, "POST", "/rest/domain/t1/account/202/user_settings",
   {"table": "users", "settings": [{"name": n, "value": v} for n, v in settings]}, "{}")
user = sign_in("202@t1", "Web202-Secret9x")

def entries():
    found = []
    def walk(v):
        if isinstance(v, dict):
            if "first" in v and "mobile" in v and v.get("first") not in ("Eve", ""):
                found.append((v["first"], v.get("name", ""), v.get("number", ""), v["mobile"]))
            for x in v.values():
                walk(x)
        elif isinstance(v, list):
            for x in v:
                walk(x)
    walk(json.loads(ok(user, "GET", "/rest/user/self/adrbook?size=100")))
    return sorted(found)

want = [("Carl", "Mobil", "040777", "0172888"), ("Dora", "O'Hara", "0173999", "0173999")]
for _ in range(300):
    if entries() == want and "Activesync: Syncing calendar complete." in open(d + "/daemon.log", errors="replace").read():
        break
    time.sleep(0.1)
else:
    raise AssertionError("contacts: %r" % entries())

def schedule_rows():
    rows = []
    for f in glob.glob(d + "/schedules/*.xml"):
        text = open(f, errors="replace").read()
        if "Weekly (Synched)" in text:
            rows.append(text)
    return rows
for _ in range(100):
    if schedule_rows():
        break
    time.sleep(0.1)
rows = schedule_rows()
assert len(rows) == 1 and "<initiate_call>true</initiate_call>" in rows[0], rows
PY

# The requests as sent, decoded by libwbxml2.
decoded() { wbxml2xml -l ACTIVESYNC -m 0 -o - "$1" 2>/dev/null | tr -d '\r\n'; }
pick_file first_folder first "the ActiveSync stand-in's first FolderSync body" "$dir/eas.log" "$dir"/eas/*-FolderSync.wbxml
decoded "$first_folder" | has_line -F '<FolderSync xmlns="FolderHierarchy:"><SyncKey>0</SyncKey></FolderSync>' ||
    fail "the FolderSync body decodes to $(decoded "$first_folder")"
pick_file first_sync first "the ActiveSync stand-in's first Sync body" "$dir/eas.log" "$dir"/eas/*-Sync.wbxml
decoded "$first_sync" | has_line -F '<Collection><SyncKey>0</SyncKey><CollectionId>2</CollectionId></Collection>' ||
    fail "the first Sync body decodes to $(decoded "$first_sync")"

for secret in SECRETA SECRETR SECRETK SECRETC SECRETP; do
    if grep -a -q "$secret" "$log"; then fail "a log line holds $secret: $(grep -a "$secret" "$log" | head -n 3)"; fi
done
stop_daemon "$DAEMON_PID"
stop_job "$dav_pid"
stop_job "$token_pid"
stop_job "$eas_pid"
