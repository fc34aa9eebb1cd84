#!/usr/bin/env bash
# Phones, registrations, access lists and the activity logs over REST, on a
# daemon whose tenants and extensions are made over REST: a plug-and-play
# SUBSCRIBE from sipp announces a phone with a quote in its vendor; root
# lists it (the quote escaped) and gives it to a.test for 100, whose
# administrator sees it with its pairing window open; b.test's administrator
# cannot take it. baresip registers as 100: its registration is listed with
# its user agent and goes when it unregisters, and 101 cannot delete it. A
# block without a prefix length shuts out one address only, until it is
# removed. The phone's change is the tenant's newest note, its creation in
# the system's notes, and only root clears the tenant's notes.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"
command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"

first_start_on_free_ports "list_new_macs=all" "pnp_duration=10"
root_signin_rows
open_test_dir

log=$dir/daemon.log
start_listening_daemon "$log" --log 9

client() {
    PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$dir/state.json" "$@"
}

# ---- tenants, administrators and extensions over REST
client <<'PY'
import hashlib, json, sys
from signin_client import call, check, ok, serve, sign_in
port, state = int(sys.argv[1]), sys.argv[2]
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
for t in ("a.test", "b.test"):
    ok(root, "POST", "/rest/system/domains", [t], '"ok"')
admins = {"a.test": ("adma", "Adm1n#A-pass"), "b.test": ("admb", "Adm1n#B-pass")}
for t, (name, pw) in admins.items():
    ok(root, "POST", "/rest/domain/%s/config" % t, {"admins": [{"name": name, "password": pw}]}, '"ok"')
adma = sign_in("adma@a.test", admins["a.test"][1])
pw = {e: {"password": "Sip%s-Secret9x" % e, "web_pass": "Web%s-Secret9x" % e} for e in ("100", "101")}
for e in pw:
    ok(adma, "POST", "/rest/domain/a.test/addacc", dict(type="extensions", account_ext=e, **pw[e]), "{}")
json.dump({"pw": pw, "admins": admins}, open(state, "w"))
print("made")
PY

# ---- a plug-and-play SUBSCRIBE announces the phone from 127.0.0.2
mac=0004f2aabbcc
cat >"$dir/profile.xml" <<XML
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="profile">
  <send retrans="500">
    <![CDATA[
SUBSCRIBE sip:MAC${mac}@localhost SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:MAC${mac}@localhost>;tag=[pid]SIPpTag00[call_number]
To: <sip:MAC${mac}@localhost>
Call-ID: [call_id]
CSeq: 1 SUBSCRIBE
Max-Forwards: 70
Contact: <sip:[local_ip]:[local_port]>
Event: ua-profile;profile-type="device";vendor="Ac\"me";model="T1";version="1.2"
Accept: application/url
Expires: 0
Content-Length: 0

    ]]>
  </send>
  <pause milliseconds="300"/>
</scenario>
XML
sent=
for attempt in 1 2 3 4 5; do
    port=$(port_candidate 127.0.0.2)
    if (cd "$dir" && timeout 20 sipp -sf "$dir/profile.xml" -m 1 -t u1 -i 127.0.0.2 -p "$port" -timeout 10s \
        -timeout_error -nostdin "127.0.0.1:$udp" >"$dir/profile.out" 2>&1); then
        sent=1
        break
    fi
    grep -q "already in use" "$dir/profile.out" || break
done
[ -n "$sent" ] || fail "the ua-profile SUBSCRIBE failed: $(tail -n 20 "$dir/profile.out")"

client "$mac" <<'PY'
import hashlib, json, sys, time
from signin_client import call, check, ok, serve, sign_in
port, state, mac = int(sys.argv[1]), sys.argv[2], sys.argv[3]
serve(port, "127.0.0.1:%d" % port)
s = json.load(open(state))
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
seen = []
for _ in range(50):
    text = ok(root, "GET", "/rest/system/prov_phones")
    seen = [p for p in json.loads(text) if p["mac"].lower() == mac]
    if seen:
        break
    time.sleep(0.2)
check(len(seen) == 1, "the phone is not listed: %r" % text)
check("Ac" in seen[0]["vendor"] and '"' in seen[0]["vendor"] and "T1" in seen[0]["model"],
      "vendor and model: %r" % seen[0])
check('\\"' in text, "the quote is not escaped: %r" % text)
ok(root, "POST", "/rest/system/prov_phones", {"mac": mac, "domain": "a.test", "extension": "100"}, "true")
adma = sign_in("adma@a.test", s["admins"]["a.test"][1])
admb = sign_in("admb@b.test", s["admins"]["b.test"][1])
phones = json.loads(ok(adma, "GET", "/rest/domain/a.test/macs"))
check(len(phones) == 1 and phones[0]["address"] == mac.upper() and phones[0]["pnp"] is True and phones[0]["extensions"] == ["100"],
      "a.test's phones: %r" % phones)
ok(admb, "POST", "/rest/system/prov_phones", {"mac": mac, "domain": "b.test"}, "false")
check(ok(admb, "GET", "/rest/domain/b.test/macs") == "[]", "b.test got the phone")
print("phones ok")
PY
wait_for_line "$log" "MAC ${mac^^} is already used in another tenant"

# ---- baresip registers as 100
pw100=$("$E2E_PYTHON" -c 'import json,sys; print(json.load(open(sys.argv[1]))["pw"]["100"]["password"])' "$dir/state.json")
baresip_tone "$dir/1000.wav" 1000
BARESIP_DOMAIN=a.test BARESIP_PASSWORD=$pw100 baresip_phone 100 127.0.0.3 "$dir/1000.wav"
client <<'PY'
import json, sys
from signin_client import call, check, ok, serve, sign_in
port, state = int(sys.argv[1]), sys.argv[2]
serve(port, "127.0.0.1:%d" % port)
s = json.load(open(state))
u100 = sign_in("100@a.test", s["pw"]["100"]["web_pass"])
u101 = sign_in("101@a.test", s["pw"]["101"]["web_pass"])
regs = json.loads(ok(u100, "GET", "/rest/user/100@a.test/registration"))
mine = [r for r in regs if r["event"] == "REGISTER"]
check(len(mine) == 1 and int(mine[0]["duration"]) > 0 and "baresip" in mine[0]["user-agent"].lower(),
      "100's registrations: %r" % regs)
summary = json.loads(ok(u100, "GET", "/rest/user/100@a.test/reghist?format=summary&duration=0"))
check(summary["registered"] is True, "the history summary: %r" % summary)
status, _ = call(u101, "DELETE", "/rest/user/100@a.test/registration?id=%d" % mine[0]["id"])
check(status == 403, "101 on 100's registrations: %d" % status)
ok(u101, "DELETE", "/rest/user/101@a.test/registration?id=%d" % mine[0]["id"], want="true")
after = json.loads(ok(u100, "GET", "/rest/user/100@a.test/registration"))
check([r["id"] for r in after] == [r["id"] for r in regs], "101 changed 100's registrations: %r" % after)
json.dump(dict(s, reg=mine[0]["id"]), open(state, "w"))
print("registration ok")
PY
baresip_stop 100
client <<'PY'
import json, sys, time
from signin_client import check, ok, serve, sign_in
port, state = int(sys.argv[1]), sys.argv[2]
serve(port, "127.0.0.1:%d" % port)
s = json.load(open(state))
u100 = sign_in("100@a.test", s["pw"]["100"]["web_pass"])
# Under load baresip's un-REGISTER and its challenged repeat take a while; the
# binding's own 60 s expiry is still far off when this gives up.
for _ in range(150):
    regs = json.loads(ok(u100, "GET", "/rest/user/100@a.test/registration"))
    if not regs:
        break
    time.sleep(0.2)
check(regs == [], "still registered after baresip unregistered: %r" % regs)
print("unregistered ok")
PY

# ---- access lists: a block without a prefix length is one address
client <<'PY'
import hashlib, json, sys
from signin_client import check, ok, serve, sign_in
port, state = int(sys.argv[1]), sys.argv[2]
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
ok(root, "POST", "/rest/system/access", {"ip": "127.0.0.1", "netmask": "32", "type": "true"}, "true")
ok(root, "POST", "/rest/system/access", {"ip": "127.0.0.9", "type": "false", "comment": "e2e"}, "true")
entries = json.loads(ok(root, "GET", "/rest/system/access"))
blocked = [e for e in entries if e.get("type") == "manual" and e["adr"] == "127.0.0.9"]
check(len(blocked) == 1 and blocked[0]["mask"] == 32 and blocked[0]["enabled"] is False, "entries %r" % entries)
json.dump(blocked[0]["id"], open(state + ".block", "w"))
print("access ok")
PY
block=$(cat "$dir/state.json.block")
served() { curl -s -o /dev/null -w '%{http_code}' --max-time 5 --interface "$1" "http://127.0.0.1:$http/rest/system/translation" || true; }
[ "$(served 127.0.0.9)" = 000 ] || fail "127.0.0.9 is served while blocked"
[ "$(served 127.0.0.1)" != 000 ] || fail "127.0.0.1 is not served"
[ "$(served 127.0.0.8)" != 000 ] || fail "127.0.0.8 is not served: the block covers more than one address"
has_line -F "<mask>32</mask>" "$dir/accesslist/$block.xml" || fail "the block's row: $(cat "$dir/accesslist/$block.xml")"
client "$block" <<'PY'
import hashlib, sys
from signin_client import ok, serve, sign_in
port, state, block = int(sys.argv[1]), sys.argv[2], sys.argv[3]
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
ok(root, "DELETE", "/rest/system/access?id=" + block, want="true")
PY
[ "$(served 127.0.0.9)" != 000 ] || fail "127.0.0.9 is still refused after the block was removed"

# ---- the activity logs
client "$mac" <<'PY'
import hashlib, json, sys
from signin_client import call, check, ok, serve, sign_in
port, state, mac = int(sys.argv[1]), sys.argv[2], sys.argv[3]
serve(port, "127.0.0.1:%d" % port)
s = json.load(open(state))
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
adma = sign_in("adma@a.test", s["admins"]["a.test"][1])
ok(adma, "POST", "/rest/domain/a.test/macs", {"mac": mac, "name": "Desk"}, "true")
changes = json.loads(ok(adma, "GET", "/rest/domain/a.test/changes"))
check(changes["content"][0]["msg"] == "Update MAC " + mac.upper(), "a.test's changes: %r" % changes)
system = json.loads(ok(root, "GET", "/rest/system/changes?size=100"))
check(any(e["msg"] == "Create MAC " + mac.upper() for e in system["content"]), "the system's changes: %r" % system)
status, data = call(adma, "DELETE", "/rest/domain/a.test/changes")
check(status == 404, "the tenant administrator cleared its changes: %d %r" % (status, data))
ok(root, "DELETE", "/rest/domain/a.test/changes", want="true")
check(json.loads(ok(adma, "GET", "/rest/domain/a.test/changes"))["total"] == 0, "the changes were not cleared")
print("changes ok")
PY

! grep -aqE "Sip10[01]-Secret9x|Web10[01]-Secret9x|Adm1n#[AB]-pass" "$log" || fail "a password reached the log"
stop_daemon "$DAEMON_PID"
echo "ok"
