#!/usr/bin/env bash
# Phones told to restart or to fetch their configuration again, on a daemon
# whose tenants and extensions are made over REST: baresip registers as 100
# and 101 of a.test and as 200 of b.test (its SIP trace on). a.test's
# administrator's check-sync with "reboot" sends each of a.test's phones one
# NOTIFY with the check-sync script's reboot event, without it the resync
# event; 200 of the other tenant gets none. 100's own check-sync tells 100's
# phone only, and with the id of 101's registration nothing at all.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

first_start_on_free_ports
root_signin_rows
# The event a phone needs comes from the check-sync script of the root
# directory; without one no notice is sent.
cat >"$dir/checksync.js" <<'JS'
system.checksync = function (userAgent, reboot) { return reboot ? 'check-sync;reboot=true' : 'check-sync;reboot=false'; };
JS
open_test_dir
log=$dir/daemon.log
start_listening_daemon "$log"

client() {
    PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$dir/state.json" "$@"
}

# ---- tenants, administrators and extensions over REST
client <<'PY'
import hashlib, json, sys
from signin_client import ok, serve, sign_in, two_tenants
port, state = int(sys.argv[1]), sys.argv[2]
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
adma, admb = two_tenants(root)
pw = {e: {"password": "Sip%s-Secret9x" % e, "web_pass": "Web%s-Secret9x" % e} for e in ("100", "101", "200")}
for e, admin, tenant in (("100", adma, "a.test"), ("101", adma, "a.test"), ("200", admb, "b.test")):
    ok(admin, "POST", "/rest/domain/%s/addacc" % tenant, dict(type="extensions", account_ext=e, **pw[e]), "{}")
json.dump({"pw": pw}, open(state, "w"))
print("made")
PY

password() { "$E2E_PYTHON" -c 'import json,sys; print(json.load(open(sys.argv[1]))["pw"][sys.argv[2]]["password"])' "$dir/state.json" "$1"; }
baresip_tone "$dir/tone.wav" 1000
BARESIP_DOMAIN=a.test BARESIP_PASSWORD=$(password 100) baresip_phone 100 127.0.41.1 "$dir/tone.wav" auto trace
BARESIP_DOMAIN=a.test BARESIP_PASSWORD=$(password 101) baresip_phone 101 127.0.41.2 "$dir/tone.wav" auto trace
BARESIP_DOMAIN=b.test BARESIP_PASSWORD=$(password 200) baresip_phone 200 127.0.41.3 "$dir/tone.wav" auto trace

# notices EXT: the check-sync NOTIFYs the phone received, one Event value a
# line, each transaction once (a retransmission repeats its Via branch).
notices() {
    "$E2E_PYTHON" - "${BARESIP_HOME[$1]}/out.txt" <<'PY'
import re, sys
text = open(sys.argv[1], errors="replace").read().replace("\r", "")
seen = set()
for m in re.finditer(r"^NOTIFY sip:[^\n]*\n((?:[^\n]+\n)*)", text, re.M):
    head = m.group(1)
    branch = re.search(r"^Via:[^\n]*branch=([^;\s]+)", head, re.M | re.I)
    event = re.search(r"^Event:\s*([^\n]*)$", head, re.M | re.I)
    key = branch.group(1) if branch else head
    if key in seen or not event or not event.group(1).startswith("check-sync"):
        continue
    seen.add(key)
    print(event.group(1).strip())
PY
}
# told EXT WANTED: waits until the phone's notices are exactly WANTED (lines).
told() {
    local ext=$1 wanted=$2 i got
    for ((i = 0; i < 100; i++)); do
        got=$(notices "$ext")
        [ "$got" = "$wanted" ] && return 0
        # More than wanted, or another event, will not get better.
        [ "$(wc -l <<<"$got")" -gt "$(wc -l <<<"$wanted")" ] && break
        nap 0.1
    done
    fail "phone $ext got the notices [$(tr '\n' ' ' <<<"$got")], not [$(tr '\n' ' ' <<<"$wanted")]: $(tail -n 40 "${BARESIP_HOME[$ext]}/out.txt")"
}

reboot="check-sync;reboot=true"
resync="check-sync;reboot=false"

# ---- the tenant's check-sync: reboot, then resync
client <<'PY'
import sys
from signin_client import ADMIN_PASSWORDS, call, check, ok, serve, sign_in
port, state = int(sys.argv[1]), sys.argv[2]
serve(port, "127.0.0.1:%d" % port)
adma = sign_in("adma@a.test", ADMIN_PASSWORDS["a.test"])
admb = sign_in("admb@b.test", ADMIN_PASSWORDS["b.test"])
status, _ = call(admb, "GET", "/rest/domain/a.test/check-sync?reboot=true")
check(status == 403, "b.test's administrator on a.test's phones: %d" % status)
ok(adma, "GET", "/rest/domain/a.test/check-sync?reboot=true", want="true")
PY
told 100 "$reboot"
told 101 "$reboot"
client <<'PY'
import sys
from signin_client import ADMIN_PASSWORDS, ok, serve, sign_in
port, state = int(sys.argv[1]), sys.argv[2]
serve(port, "127.0.0.1:%d" % port)
ok(sign_in("adma@a.test", ADMIN_PASSWORDS["a.test"]), "GET", "/rest/domain/a.test/check-sync", want="true")
PY
told 100 "$reboot
$resync"
told 101 "$reboot
$resync"

# ---- an extension's own check-sync, and another's registration by its id
client <<'PY'
import json, sys
from signin_client import call, check, ok, serve, sign_in
port, state = int(sys.argv[1]), sys.argv[2]
serve(port, "127.0.0.1:%d" % port)
s = json.load(open(state))
u100 = sign_in("100@a.test", s["pw"]["100"]["web_pass"])
u101 = sign_in("101@a.test", s["pw"]["101"]["web_pass"])
theirs = [r["id"] for r in json.loads(ok(u101, "GET", "/rest/user/101@a.test/registration")) if r["event"] == "REGISTER"]
check(len(theirs) == 1, "101's registrations: %r" % theirs)
status, _ = call(u100, "GET", "/rest/user/101@a.test/check-sync")
check(status == 403, "100 on 101's phones: %d" % status)
ok(u100, "GET", "/rest/user/100@a.test/check-sync?reboot=true&id=%d" % theirs[0], want="true")
ok(u100, "GET", "/rest/user/100@a.test/check-sync?reboot=true", want="true")
PY
told 100 "$reboot
$resync
$reboot"
told 101 "$reboot
$resync"
# The other tenant's phone heard none of it.
[ -z "$(notices 200)" ] || fail "b.test's phone was told: $(notices 200)"

baresip_stop 100
baresip_stop 101
baresip_stop 200
stop_daemon "$DAEMON_PID"
echo "ok"
