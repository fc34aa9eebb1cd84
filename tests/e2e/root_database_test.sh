#!/usr/bin/env bash
# Two systems sharing tenants through one root database, the MongoDB stand-in
# (SCRAM-SHA-1 login with a password). On A, REST makes shared.test with 100
# and 101; A restarted with --save-mongodb copies the settings, the tenant's
# record with its alias, its rows and the recorded name of 100 (under the
# account's name). Restarted with rootdb_url, A loads the tenant through
# /rest/system/domaininfo; the account 102 made over REST is written to the
# tenant's database as it is saved; baresip as 100 leaves 101 a voicemail of
# 800 Hz, whose file reaches "files" in pieces holding its audio; 100,
# deleted, leaves the tenant's database. B, a fresh system, reads the tenant
# directory at start-up and pages it over /rest/system/domaininfo; baresip as
# 101 registers there with A's password, which imports the tenant ("Tenant
# shared.test loaded, continue registration") and gets 200. B then holds 101
# and 102, not 100, and 101, dialling its mailbox, hears the message, which B
# never had on disk: fetched from the root database. The URL's password
# reaches no log; every start stops cleanly.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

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
if sys.argv[2] == "delete":
    import json
    gone = [u["id"] for u in json.loads(ok(root, "GET", "/rest/domain/shared.test/users")) if u["name"] == "100"]
    ok(root, "DELETE", "/rest/domain/shared.test/users?id=%s" % gone[0], want="true")
    sys.exit(0)
if sys.argv[2] == "tenant":
    ok(root, "POST", "/rest/system/domains", ["shared.test"], '"ok"')
else:
    # Tenants live in the root database now: this one is loaded first.
    ok(root, "GET", "/rest/system/domaininfo?download=shared.test", want="true")
for ext in {"tenant": ("100", "101"), "more": ("102",)}[sys.argv[2]]:
    ok(root, "POST", "/rest/domain/shared.test/addacc",
       {"type": "extensions", "account_ext": ext, "password": "Sip%s-Secret9x" % ext}, "{}")
PY
}

# tone_file FILE HZ SECONDS: a prompt below $dir that is a tone.
tone_file() { mkdir -p "$dir/$(dirname "$1")" && sox -n -r 8000 -c 1 -b 16 "$dir/$1" synth "$3" sine "$2" vol 0.5; }

# A without a root database makes the tenant and a recorded name of 100.
first_start_on_free_ports "log_event_app=9" "min_file_sys=0"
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

# 100 leaves 101 (no phone) 3 s of 800 Hz after the beep.
tone_file audio_moh/mb_beep.wav 1000 0.3
baresip_tone "$dir/talk.wav" 800
BARESIP_DOMAIN=shared.test BARESIP_PASSWORD=Sip100-Secret9x baresip_phone 100 127.0.0.2 "$dir/talk.wav"
established=$(baresip_count 100 CALL_ESTABLISHED)
baresip_command 100 dial 101
baresip_wait 100 CALL_ESTABLISHED 15 "$established"
# "#" skips the greeting to the beep.
nap 0.5
baresip_command 100 sndcode "#"
eventually 30 has_line -F "Callback in 300s: stop" "$dir/a2.log" || fail "no recording started: $(tail -n 40 "$dir/a2.log")"
sleep 3
closed=$(baresip_count 100 CALL_CLOSED)
baresip_command 100 hangup
baresip_wait 100 CALL_CLOSED 15 "$closed"
baresip_stop 100
eventually 10 bash -c "ls '$dir'/recordings/msg*.wav >/dev/null 2>&1" || fail "no message file: $(ls -R "$dir/recordings")"
pick_file message first "the message file" "$dir/a2.log" "$dir"/recordings/msg*.wav
message_pieces() {
    "$E2E_PYTHON" - "$mongo/inserts.txt" "recordings/$(basename "$message")" "$message" <<'PY'
import ast, json, sys
name, wav = sys.argv[2], open(sys.argv[3], "rb").read()
pieces = []
for line in open(sys.argv[1]):
    op, ns, collection, document = line.split(" ", 3)
    d = json.loads(document)
    if ns == "shared_test.$cmd" and collection == "files" and d["filename"] == name:
        pieces.append((d["time"], ast.literal_eval(d["content"])))
audio = b"".join(p for _, p in sorted(pieces))
# The pieces hold the file's audio, all of it; the header is rebuilt from the
# type when fetched. The file holds what the daemon's media clock recorded of
# the 3 s the caller talked, which a busy machine makes shorter (its missed
# ticks are not made up): half a second (8-bit samples) is enough to tell a
# message from none.
sys.exit(0 if pieces and len(audio) >= 4000 and wav.endswith(audio) and len(wav) - len(audio) <= 100 else 1)
PY
}
eventually 20 message_pieces ||
    fail "the message's audio did not reach the files: $(wc -c <"$message") bytes in $message; $(grep -o '"filename": "[^"]*"' "$mongo/inserts.txt" | sort | uniq -c | sort -rn | head -n 8)"
sign_in_and delete || fail "A could not delete 100"
eventually 20 bash -c "grep -q '^shared_test users ' '$mongo/deletes.txt' 2>/dev/null" || fail "100's document was not deleted"
stop_daemon "$DAEMON_PID"
logs_a=("$dir/a.log" "$dir/copy.log" "$dir/a2.log")

# B: a fresh system, started after A stopped.
E2E_DAEMON_PORTS=()
first_start_on_free_ports "log_event_app=9" "min_file_sys=0"
"$E2E_PYTHON" "$E2E_HERE/settings_edit.py" "$dir/pbx.xml" rootdb_url="$url"
root_signin_rows
open_test_dir
start_listening_daemon "$dir/b.log"
b_rest() {
    PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$1" <<'PY'
import hashlib, json, sys
from signin_client import check, ok, serve, sign_in
port = int(sys.argv[1])
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
if sys.argv[2] == "directory":
    page = json.loads(ok(root, "GET", "/rest/system/domaininfo?page=1&size=10"))
    check(page == [{"display": "", "alias": ["shared.test"]}], "directory page: %r" % page)
    check(ok(root, "GET", "/rest/system/domaininfo?size=all") == "1", "directory count")
    check(json.loads(ok(root, "GET", "/rest/system/domaininfo")) == [], "B has tenants before the import")
else:
    tenants = json.loads(ok(root, "GET", "/rest/system/domaininfo"))
    check([(t["name"], t["extensions"]) for t in tenants] == [("shared.test", 2)], "B's tenants: %r" % tenants)
    users = sorted(u["name"] for u in json.loads(ok(root, "GET", "/rest/domain/shared.test/users")))
    check(users == ["101", "102"], "B's accounts: %r" % users)
PY
}
b_rest directory || fail "B's directory"
# 101's first REGISTER imports the tenant; the challenge and 200 follow.
baresip_tone "$dir/quiet.wav" 300
BARESIP_DOMAIN=shared.test BARESIP_PASSWORD=Sip101-Secret9x baresip_phone 101 127.0.0.4 "$dir/quiet.wav"
has_line -F "Tenant shared.test loaded, continue registration" "$dir/b.log" || fail "no import line: $(tail -n 30 "$dir/b.log")"
b_rest tenant || fail "B did not take the tenant"

# 101 dials its mailbox (no PIN): "2" declines recording a name; after the
# count (short prompts here) the message plays, which B fetches from the root
# database.
for prompt in mb_no_name_ask1 mb_no_name_ask2 mb_no_name_ask3 mb_you_have bi_1f mb_new mb_message mb_number bi_1; do
    tone_file "audio_en/$prompt.wav" 500 0.2
done
[ -z "$(ls "$dir"/recordings/msg*.wav 2>/dev/null)" ] || fail "B has the message on disk"
established=$(baresip_count 101 CALL_ESTABLISHED)
baresip_command 101 dial 8
baresip_wait 101 CALL_ESTABLISHED 15 "$established"
sleep 0.5
baresip_command 101 sndcode 2
eventually 30 has_line "Play .*recordings/msg" "$dir/b.log" || fail "the message did not play: $(tail -n 40 "$dir/b.log")"
sleep 2
closed=$(baresip_count 101 CALL_CLOSED)
baresip_command 101 hangup
baresip_wait 101 CALL_CLOSED 15 "$closed"
baresip_recording heard 101 newest
for ((i = 0; i < 50; i++)); do
    out=$("$E2E_PYTHON" "$E2E_HERE/tone_order.py" "$heard" 800 2>&1) && break
    nap 0.1
done
[ "$i" -lt 50 ] || fail "101 did not hear the message on B: $out"
baresip_stop 101
stop_daemon "$DAEMON_PID"
for f in "${logs_a[@]}" "$dir/b.log"; do
    grep -q "Root-db_secret7" "$f" && fail "the root database's password is in $f"
done
exit 0
