#!/usr/bin/env bash
# The resources of the account pages and the apps against one running daemon,
# with curl and sox. Root makes a.test with 100 and 101 and uploads two
# integration packages; a.test offers them to everyone; 100 lists them, sends
# one an action its script answers and the other one (no script) gets 503 at
# once; 100 lists its tenant's accounts and its caller-ID choice. The tenant
# administrator uploads an 8 kHz mono PCM and a mu-law recording to 100's
# number: each comes back as the same samples, a Range request gets 206, and
# stereo and 16 kHz uploads answer 0 and leave the recording as it was; 100
# does the same with its ring-back greeting (stereo and 16 kHz answer false).
# 101 chats to 100, and 100's app (python3-websockets) hears the activity
# entry's removal when 100 dismisses it. Click to call with sipp phones of
# pbx.test: /rest/hunt/300@pbx.test/dial/100 rings the group's members 101
# (127.0.0.2) and 102 (127.0.0.3) with 100 as the caller, and
# /rest/ivrnode/400@pbx.test/dial/42 makes the node call 42 through its dial
# plan's gateway trunk, a sipp UAS on 127.0.0.4.
# The daemon stops cleanly.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"
command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"
command -v sox >/dev/null || fail "sox is missing: install the Debian package sox (scripts/setup.sh installs it)"
"$E2E_PYTHON" -c "import websockets" 2>/dev/null ||
    fail "python3-websockets is missing: install the Debian package python3-websockets (scripts/setup.sh installs it)"

first_start_on_free_ports
# The far end of the gateway trunk: rings and refuses the node's call.
sipp_device_scenario far busy
for attempt in 1 2 3 4 5; do
    far_port=$(port_candidate 127.0.0.4)
    (cd "$dir" && exec timeout 60 sipp -sf "$dir/far.xml" -m 1 -i 127.0.0.4 -p "$far_port" -timeout 50 \
        -timeout_error -trace_msg -message_file "$dir/far.msg" >"$dir/far.out" 2>&1) &
    far_pid=$!
    E2E_PIDS+=("$far_pid")
    wait_until_held "$far_pid" 20 "udp:127.0.0.4:$far_port" && break
    grep -q "already in use" "$dir/far.out" 2>/dev/null || fail "the far end did not start: $(tail -n 20 "$dir/far.out")"
    stop_job "$far_pid"
done
TENANT_DOMAIN="<default_dialplan>1</default_dialplan>" tenant_rows 100 101 102
row trunks/1.xml "<domain>1</domain><name>Gateway</name><type>gateway</type><reg_registrar>127.0.0.4:$far_port</reg_registrar><aadr>127.0.0.4</aadr><hru>{request-uri}</hru><glob>noplus</glob>"
row dial_plan/1.xml "<domain>1</domain><name>Main</name>"
row dial_plan_entry/1.xml "<id>1</id><preference>10</preference><trunk>1</trunk><pattern>42</pattern><replacement>42</replacement>"
row users/300.xml "<alias>300</alias><domain>1</domain><id>1</id><type>hunts</type>"
row user_alias/300.xml "<domain>1</domain><name>300</name><type>acc</type><user>300</user>"
row hunts/1.xml "<st1_ext>101 102</st1_ext><st1_dur>1</st1_dur>"
row users/400.xml "<alias>400</alias><domain>1</domain><id>1</id><type>ivrnodes</type>"
row user_alias/400.xml "<domain>1</domain><name>400</name><type>acc</type><user>400</user>"
row ivrnodes/1.xml ""
root_signin_rows
open_test_dir
log=$dir/daemon.log
start_listening_daemon "$log" --log 5

audio=$dir/audio
mkdir -p "$audio"
sox -n -r 8000 -c 1 -b 16 -e signed "$audio/pcm.wav" synth 0.5 sine 440 vol 0.5
sox -n -r 8000 -c 1 -e u-law "$audio/ulaw.wav" synth 0.5 sine 880 vol 0.5
sox -n -r 8000 -c 2 -b 16 -e signed "$audio/stereo.wav" synth 0.5 sine 300 vol 0.5
sox -n -r 16000 -c 1 -b 16 -e signed "$audio/wide.wav" synth 0.5 sine 300 vol 0.5
# The samples of a file as 16-bit linear PCM, whatever its own coding.
for f in pcm ulaw; do sox "$audio/$f.wav" -t raw -e signed -b 16 "$audio/$f.raw"; done

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$audio" <<'PY' || fail "the resources did not answer as they should"
import asyncio, hashlib, json, subprocess, sys
import websockets
from signin_client import check, ok, serve, sign_in, two_tenants, call
port, audio = int(sys.argv[1]), sys.argv[2]
serve(port, "127.0.0.1:%d" % port)
base = "http://127.0.0.1:%d" % port

def curl(cookie, path, *args):
    """Status and body of one curl request with the session cookie."""
    out = subprocess.run(["curl", "-s", "-S", "--max-time", "20", "-H", "Cookie: " + cookie,
                          "-o", audio + "/body", "-w", "%{http_code}", *args, base + path],
                         capture_output=True, check=True).stdout
    return int(out), open(audio + "/body", "rb").read()

root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
adma, admb = two_tenants(root)
for ext in ("100", "101"):
    ok(adma, "POST", "/rest/domain/a.test/addacc",
       {"type": "extensions", "account_ext": ext, "password": "Sip%s-Secret9x" % ext,
        "web_pass": "Web%s-Secret9x" % ext}, "{}")
u100 = sign_in("100@a.test", "Web100-Secret9x")

# Integration packages: the version counts the uploads.
ok(root, "POST", "/rest/system/integrations", {"identifier": "mute", "name": "Mute"})
ok(root, "POST", "/rest/system/integrations",
   {"identifier": "echo", "name": "Echo", "usr_html": "<p>echo</p>",
    "code": "function onfrontend(r, reply) { reply(200, 'Ok', 'application/json', JSON.stringify({got: r.body})); }"})
ok(root, "POST", "/rest/system/integrations", {"identifier": "echo", "prefix": "echo"})
listed = json.loads(ok(adma, "GET", "/rest/domain/a.test/integrations"))
check([(p["identifier"], p["version"], p["edit"]) for p in listed if p["edit"]] == [("mute", "1", True), ("echo", "2", True)],
      "tenant list: %r" % listed)
status, _ = call(admb, "GET", "/rest/domain/a.test/integrations")
check(status == 403, "another tenant's administrator: %d" % status)
ok(adma, "POST", "/rest/domain/a.test/settings",
   {"intpub": json.dumps({"echo": {"group": "all"}, "mute": {"group": "all"}})}, "{}")
offered = json.loads(ok(u100, "GET", "/rest/user/self/integrations"))
check([(p["identifier"], p["settings"]) for p in offered] == [("echo", True), ("mute", False)], "offer: %r" % offered)
status, body = curl(u100, "/rest/user/self/integrations?identifier=echo", "-X", "POST", "--data-binary", "hello")
check(status == 200 and json.loads(body) == {"got": "hello"}, "echo action: %d %r" % (status, body))
status, body = curl(u100, "/rest/user/self/integrations?identifier=mute", "-X", "POST", "--data-binary", "x")
check(status == 503, "an action no script takes: %d %r" % (status, body))
status, body = curl(u100, "/rest/user/self/integrations?identifier=echo&type=html")
check(status == 200 and body == b"<p>echo</p>", "user page: %d %r" % (status, body))

# The app account list and the caller-ID choice.
accounts = json.loads(ok(u100, "GET", "/rest/user/self/accounts"))
check([a["name"] for a in accounts] == ["100", "101"], "accounts: %r" % accounts)
check(ok(u100, "GET", "/rest/user/self/ani") == '{"policy":"","ani":""}', "caller-ID")
check(ok(u100, "POST", "/rest/user/self/ani", "+12125550100") == "false", "caller-ID without a policy")

# Recordings of 100's number.
numbers = json.loads(ok(adma, "GET", "/rest/account/100@a.test/alias"))
n = [k for k, v in numbers.items() if v["name"] == "100"][0]
path = "/rest/account/100@a.test/alias/" + n

def upload(name, who=None, where=None, method="PUT"):
    return curl(who or adma, where or path, "-X", method, "-H", "Content-Type: audio/wav", "--data-binary",
                "@%s/%s.wav" % (audio, name))

def fetched_samples(name, who=None, where=None):
    status, body = curl(who or adma, where or (path + "?format=wav"))
    check(status == 200, "download after %s: %d" % (name, status))
    open(audio + "/down.wav", "wb").write(body)
    subprocess.run(["sox", audio + "/down.wav", "-t", "raw", "-e", "signed", "-b", "16", audio + "/down.raw"], check=True)
    return open(audio + "/down.raw", "rb").read()

for name in ("pcm", "ulaw"):
    status, body = upload(name)
    check(status == 200 and body.decode() == n, "upload %s: %d %r" % (name, status, body))
    check(fetched_samples(name) == open("%s/%s.raw" % (audio, name), "rb").read(), "%s comes back as other samples" % name)
    status, body = curl(adma, path + "?format=wav", "-H", "Range: bytes=0-99")
    check(status == 206 and len(body) == 100, "range of %s: %d %d" % (name, status, len(body)))
for name in ("stereo", "wide"):
    status, body = upload(name)
    check(status == 200 and body == b"0", "upload %s: %d %r" % (name, status, body))
    check(json.loads(ok(adma, "GET", "/rest/account/100@a.test/alias"))[n]["wav"].endswith("alias%s.wav" % n),
          "%s dropped the recording" % name)
    check(fetched_samples(name) == open(audio + "/ulaw.raw", "rb").read(), "%s changed the recording" % name)
status, _ = call(u100, "GET", "/rest/account/100@a.test/alias")
check(status == 403, "a user reads the numbers: %d" % status)

# 100's ring-back greeting: the same samples back, refused uploads answer false.
greeting = "/rest/user/self/greetings?greeting=ringback"
for name, answer in (("pcm", b"true"), ("stereo", b"false"), ("wide", b"false")):
    status, body = upload(name, u100, greeting, "POST")
    check(status == 200 and body == answer, "greeting %s: %d %r" % (name, status, body))
    check(fetched_samples(name, u100, greeting) == open(audio + "/pcm.raw", "rb").read(), "greeting after %s" % name)
status, body = curl(u100, greeting, "-H", "Range: bytes=0-")
check(status == 206, "greeting range: %d" % status)

# The activity feed: 101's chat makes an entry for 100, whose dismissal reaches 100's app.
u101 = sign_in("101@a.test", "Web101-Secret9x")
status, body = curl(u101, "/rest/user/self/chat?number=100", "-X", "POST", "-H", "Content-Type: application/json",
                    "--data-binary", '{"type":"text","text":"hi","date":1700000000000}')
check(status == 200, "chat: %d %r" % (status, body))
feed = json.loads(ok(u100, "GET", "/rest/user/self/activity?page=1&size=10"))
check(len(feed) == 1 and feed[0]["type"] == "chat", "feed: %r" % feed)
entry = feed[0]["id"]

async def dismissal():
    sid = u100.split("=", 1)[1]
    async with websockets.connect("ws://127.0.0.1:%d/?sid=%s&domain=a.test&user=100" % (port, sid)) as app:
        ok(u100, "POST", "/rest/user/self/activity", {"id": entry, "read": True}, "true")
        while True:
            got = json.loads(await asyncio.wait_for(app.recv(), 10))
            if got.get("action") == "activity":
                return got
removed = asyncio.run(dismissal())
check(removed == {"action": "activity", "remove": entry}, "the app heard %r" % removed)
check(ok(u100, "GET", "/rest/user/self/activity") == "0", "the entry stayed")
PY

# Click to call: the members ring with 100 as the caller; the node calls 103.
sipp_register 101 pw101secret 127.0.0.2
phone101=$SIPP_PORT
sipp_register 102 pw102secret 127.0.0.3
phone102=$SIPP_PORT
sipp_device_scenario member101 cancelled
sipp_device_scenario member102 cancelled
sipp_device member101 127.0.0.2 "$phone101"
ring101=$DEVICE_PID
sipp_device member102 127.0.0.3 "$phone102"
ring102=$DEVICE_PID
click() { curl -s -o "$dir/click" -w "%{http_code}" -u admin:rootpw -H "Host: pbx.test:$http" "http://127.0.0.1:$http$1"; }
[ "$(click /rest/hunt/300@pbx.test/dial/100)" = 200 ] && [ "$(cat "$dir/click")" = true ] ||
    fail "click to ring: $(cat "$dir/click")"
sipp_done "member 101 of the hunt group" "$ring101" member101
sipp_done "member 102 of the hunt group" "$ring102" member102
for m in 101 102; do
    grep -A12 "^INVITE sip:" "$dir/member$m.msg" | has_line "^From:.*sip:100@pbx.test" ||
        fail "member $m was not rung with 100 as the caller: $(grep -A12 '^INVITE' "$dir/member$m.msg" | head -14)"
done
[ "$(click /rest/ivrnode/400@pbx.test/dial/42)" = 200 ] || fail "click to node: $(cat "$dir/click")"
sipp_done "the far end called from the node" "$far_pid" far
grep -A12 "^INVITE sip:42@" "$dir/far.msg" | has_line "^From:.*sip:400@" ||
    fail "the far end got no INVITE from the node: $(head -n 30 "$dir/far.msg")"
[ "$(curl -s -o /dev/null -w "%{http_code}" -X POST -u admin:rootpw -H "Host: pbx.test:$http" \
    "http://127.0.0.1:$http/rest/hunt/300@pbx.test/dial/100")" = 404 ] || fail "a POST rang the group"

stop_daemon "$DAEMON_PID"
echo "ok"
