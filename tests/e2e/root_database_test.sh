#!/usr/bin/env bash
# Two systems sharing tenants through one root database, the MongoDB stand-in
# (SCRAM-SHA-1 login with a password). On A, REST makes shared.test with 100
# and 101; A restarted with --save-mongodb copies the settings, the tenant's
# record with its alias, its rows and the recorded name of 100 (under the
# account's name). Restarted with rootdb_url, A loads the tenant through
# /rest/system/domaininfo; the account 102 made over REST is written to the
# tenant's database as it is saved, and 100, deleted, leaves it. B, a fresh
# system, reads the tenant directory at start-up, pages it over
# /rest/system/domaininfo and imports the tenant when 101 registers (a 401
# challenge of the imported account follows); it then holds 101 and 102, not
# 100. The URL's password reaches no log; every start stops cleanly.
source "$(dirname "$0")/harness.sh"

command -v curl >/dev/null || fail "curl is missing (Debian package curl)"
"$E2E_PYTHON" -c 'import bson' 2>/dev/null || fail "bson is missing (Debian package python3-bson)"

mongo=$(mktemp -d /tmp/quilm_e2e_mongo_XXXXXX)
E2E_DIRS+=("$mongo")
echo '{"user": "pbx", "password": "Root-db_secret7"}' >"$mongo/mongo_config.json"
(cd "$mongo" && exec "$E2E_PYTHON" "$E2E_HERE/mongodb_stand_in.py") >"$mongo/out.txt" 2>&1 &
E2E_PIDS+=($!)
for _ in $(seq 100); do [ -s "$mongo/port.txt" ] && break; nap 0.1; done
[ -s "$mongo/port.txt" ] || fail "the stand-in did not start: $(cat "$mongo/out.txt")"
url="mongodb://pbx:Root-db_secret7@127.0.0.1:$(cat "$mongo/port.txt")/root"

sign_in_and() {
    PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$1" <<'PY'
import hashlib, sys
from signin_client import ok, serve, sign_in
port = int(sys.argv[1])
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
if sys.argv[2] == "tenant":
    ok(root, "POST", "/rest/system/domains", ["shared.test"], '"ok"')
else:
    # Tenants live in the root database now: this one is loaded first.
    ok(root, "GET", "/rest/system/domaininfo?download=shared.test", want="true")
for ext in {"tenant": ("100", "101"), "more": ("102",)}[sys.argv[2]]:
    ok(root, "POST", "/rest/domain/shared.test/addacc",
       {"type": "extensions", "account_ext": ext, "password": "Sip%s-Secret9x" % ext}, "{}")
if sys.argv[2] == "more":
    import json
    gone = [u["id"] for u in json.loads(ok(root, "GET", "/rest/domain/shared.test/users")) if u["name"] == "100"]
    ok(root, "DELETE", "/rest/domain/shared.test/users?id=%s" % gone[0], want="true")
PY
}

# A without a root database makes the tenant and a recorded name of 100.
first_start_on_free_ports
root_signin_rows
open_test_dir
start_listening_daemon "$dir/a.log"
sign_in_and tenant || fail "A could not make the tenant"
# The rows reach their files within a second.
eventually 10 bash -c "grep -qs '<name>101</name>' '$dir'/user_alias/*.xml" || fail "no row files of the accounts"
stop_daemon "$DAEMON_PID"
id100=$(account_of 100)
[ -n "$id100" ] || fail "no account 100"
"$E2E_PYTHON" - "$dir/recordings/name$id100.wav" <<'PY'
import sys, wave
w = wave.open(sys.argv[1], "wb")
w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
w.writeframes(bytes(range(256)) * 10)
w.close()
PY

# The full copy: settings, the tenant's record, its rows and files.
open_test_dir
start_listening_daemon "$dir/copy.log" --save-mongodb "$url"
eventually 20 bash -c "grep -qF 'shared_test.\$cmd files' '$mongo/inserts.txt' 2>/dev/null && grep -q 'recordings/name-100.wav' '$mongo/inserts.txt'" ||
    fail "the recorded name did not reach the files: $(cut -c1-200 "$mongo/inserts.txt" 2>/dev/null)"
grep -q '^root settings .*"name": "settings"' "$mongo/updates.txt" || fail "no settings document"
grep -q '^root domains .*"alias": \["shared.test"\]' "$mongo/updates.txt" ||
    fail "no tenant record: $(grep '^root domains' "$mongo/updates.txt" | cut -c1-300)"
grep -q '^shared_test users ' "$mongo/updates.txt" || fail "no users documents"
stop_daemon "$DAEMON_PID"

# A with the root database loads the tenant over REST; a new account is
# written as it is saved.
"$E2E_PYTHON" "$E2E_HERE/settings_edit.py" "$dir/pbx.xml" rootdb_url="$url"
before=$(grep -c '^shared_test extensions ' "$mongo/updates.txt" || true)
open_test_dir
start_listening_daemon "$dir/a2.log"
sign_in_and more || fail "A could not add 102"
eventually 20 bash -c "[ \$(grep -c '^shared_test extensions ' '$mongo/updates.txt') -gt $before ]" ||
    fail "102 did not reach shared_test"
eventually 20 bash -c "grep -q '^shared_test users ' '$mongo/deletes.txt' 2>/dev/null" || fail "100's document was not deleted"
stop_daemon "$DAEMON_PID"
logs_a=("$dir/a.log" "$dir/copy.log" "$dir/a2.log")

# B: a fresh system, started after A stopped.
E2E_DAEMON_PORTS=()
first_start_on_free_ports
"$E2E_PYTHON" "$E2E_HERE/settings_edit.py" "$dir/pbx.xml" rootdb_url="$url"
root_signin_rows
open_test_dir
start_listening_daemon "$dir/b.log"
PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$udp" <<'PY' || fail "B did not take the tenant"
import hashlib, json, socket, sys
from signin_client import check, ok, serve, sign_in
port, sip, ip = int(sys.argv[1]), int(sys.argv[2]), "127.0.0.1"
serve(port, "%s:%d" % (ip, port))
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
page = json.loads(ok(root, "GET", "/rest/system/domaininfo?page=1&size=10"))
check(page == [{"display": "", "alias": ["shared.test"]}], "directory page: %r" % page)
check(ok(root, "GET", "/rest/system/domaininfo?size=all") == "1", "directory count")
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((ip, 0))
s.settimeout(20)
me = s.getsockname()[1]
s.sendto(("REGISTER sip:shared.test SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=z9hG4bKroot1\r\n"
          "From: <sip:101@shared.test>;tag=r1\r\nTo: <sip:101@shared.test>\r\nCall-ID: root-db-1\r\n"
          "CSeq: 1 REGISTER\r\nContact: <sip:101@%s:%d>\r\nMax-Forwards: 70\r\nExpires: 60\r\n"
          "Content-Length: 0\r\n\r\n" % (ip, me, ip, me)).encode(), (ip, sip))
answer = s.recv(4096).decode()
while answer.startswith("SIP/2.0 100"):
    answer = s.recv(4096).decode()
check(answer.startswith("SIP/2.0 401"), "REGISTER answer: %r" % answer[:200])
tenants = json.loads(ok(root, "GET", "/rest/system/domaininfo"))
check([(t["name"], t["extensions"]) for t in tenants] == [("shared.test", 2)], "B's tenants: %r" % tenants)
users = sorted(u["name"] for u in json.loads(ok(root, "GET", "/rest/domain/shared.test/users")))
check(users == ["101", "102"], "B's accounts: %r" % users)
PY
stop_daemon "$DAEMON_PID"
for f in "${logs_a[@]}" "$dir/b.log"; do
    grep -q "Root-db_secret7" "$f" && fail "the root database's password is in $f"
done
exit 0
