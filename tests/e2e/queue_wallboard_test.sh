#!/usr/bin/env bash
# Wallboards and supervisors with a real queue call: the queue 500 of
# pbx.test (made over REST) has the agents 101 (baresip at 127.0.0.2) and 103
# (baresip at 127.0.0.4), who answer by themselves. A python3-websockets
# client signed in as 101 sends the "wallboard" command for 500 and gets the
# queue's notices. sipp as 102 (127.0.0.3) calls 500 and holds the call: the
# WebSocket client is told, /rest/acd/500@pbx.test/wallboard shows the call
# under "current", 101's acdcalls lists it with its "pickup" leg and acdinfo
# "calls" counts it. After the call /rest/acd/{q}/cdr lists its record and
# /stat counts it for the agent who took it; the administrator then logs 101
# out of 500 and the history names the initiator "admin". The daemon stops
# cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"
source "$(dirname "$0")/sipp_calls.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"
"$E2E_PYTHON" -c "import websockets" 2>/dev/null ||
    fail "python3-websockets is missing: install the Debian package python3-websockets (scripts/setup.sh installs it)"

first_start_on_free_ports
root_signin_rows
open_test_dir
log=$dir/daemon.log
start_listening_daemon "$log"

# rest STAGE: the REST side at that stage, as root (the system administrator
# administers every tenant) and as the agent 101.
rest() {
    PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$1" <<'PY'
import hashlib, json, sys, time, datetime
from signin_client import call, check, ok, serve, sign_in
port, stage = int(sys.argv[1]), sys.argv[2]
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())

def until(what, test, seconds=15):
    end = time.time() + seconds
    while True:
        last = test()
        if last[0]:
            return last[1]
        check(time.time() < end, "%s: %r" % (what, last[1]))
        time.sleep(0.1)

def get_json(cookie, path):
    return json.loads(ok(cookie, "GET", path))

if stage == "setup":
    ok(root, "POST", "/rest/system/domains", ["pbx.test"], '"ok"')
    for ext in ("101", "102", "103"):
        ok(root, "POST", "/rest/domain/pbx.test/addacc",
           {"type": "extensions", "account_ext": ext, "password": "Sip%s-Secret9x" % ext,
            "web_pass": "Web%s-Secret9x" % ext}, "{}")
    ok(root, "POST", "/rest/domain/pbx.test/addacc", {"type": "acds", "account": "500"}, "{}")
    ok(root, "POST", "/rest/domain/pbx.test/user_settings/500", {"all_agents": "101 103"}, "{}")
    sys.exit(0)
u101 = sign_in("101@pbx.test", "Web101-Secret9x")
if stage == "during":
    status = until("a connected call in the queue status", lambda: (lambda s: (
        any(c["state"] == "connected" for c in s["calls"]), s))(
        get_json(u101, "/rest/user/self/acdcalls?acd=500")))
    check(len(status["calls"]) == 1 and status["calls"][0]["pickup"] > 0 and
          "102" in status["calls"][0]["from"], "queue status %r" % status)
    board = get_json(root, "/rest/acd/500@pbx.test/wallboard")
    check(len(board["current"]) == 1 and board["current"][0]["acd"] == "500" and
          "102" in board["current"][0]["from"], "wallboard %r" % board)
    picture = get_json(u101, "/rest/user/self/acdinfo?info=calls&group=500")
    check(picture["queue-length"] + len(picture["agents-active"]) == 1, "live picture %r" % picture)
    sys.exit(0)
records = until("the call's record", lambda: (lambda r: (len(r) == 1, r))(
    get_json(root, "/rest/acd/500@pbx.test/cdr")))
check("102" in records[0]["from"] and records[0]["agent"] in ("101", "103") and
      records[0]["duration"]["talk"] >= 0, "records %r" % records)
stat = get_json(root, "/rest/acd/500@pbx.test/stat")
taken = {a["agent"]: a["calls"] for a in stat["agents"]}
check(taken.get(records[0]["agent"]) == 1 and set(taken) >= {"101", "103"}, "statistics %r" % stat)
own = get_json(u101, "/rest/user/self/acdcdr?acd=500&page=1")
check(len(own) == 1 and own[0]["id"], "101's view of the records %r" % own)
ok(root, "POST", "/rest/domain/pbx.test/account/101/acd_login?group=500", {"login": False}, "true")
state = get_json(root, "/rest/domain/pbx.test/account/101/acd_login?group=500")
check(state == {"account": "101", "name": "101", "agent": True, "loggedin": False}, "login state %r" % state)
today = datetime.datetime.utcnow()
found = []
for offset in (0, -1, 1):
    day = (today + datetime.timedelta(days=offset)).strftime("%d%m%Y")
    found += get_json(root, "/rest/domain/pbx.test/account/101/acd_login?group=500&info=times&day=" + day)["times"]
check(found and found[-1]["reason"] == "logout" and found[-1]["initiator"] == "admin", "history %r" % found)
PY
}
rest setup || fail "the tenant was not made over REST"

baresip_tone "$dir/agent.wav" 500
BARESIP_PASSWORD=Sip101-Secret9x baresip_phone 101 127.0.0.2 "$dir/agent.wav" auto
BARESIP_PASSWORD=Sip103-Secret9x baresip_phone 103 127.0.0.4 "$dir/agent.wav" auto

# The wallboard: the first notice follows the subscription itself, the
# next one the call.
PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$dir/board.txt" <<'PY' >"$dir/board.out" 2>&1 &
import asyncio, json, re, sys
import websockets
from signin_client import answer, check, get_password, login, serve
port, out = int(sys.argv[1]), sys.argv[2]
serve(port, "pbx.test:%d" % port)
ch = get_password("101@pbx.test")
r, data = login("101@pbx.test", ch, answer("101@pbx.test", "Web101-Secret9x", ch))
check(r.status == 200, "sign-in of 101: %d %r" % (r.status, data))
sid = re.match(r"session=([0-9a-z]+)", r.getheader("Set-Cookie") or "").group(1)

async def notice(ws):
    while True:
        event = json.loads(await asyncio.wait_for(ws.recv(), 30))
        if event.get("action") == "wallboard":
            return event

async def main():
    ws = await websockets.connect("ws://127.0.0.1:%d/?sid=%s&domain=pbx.test&user=101" % (port, sid))
    await ws.send(json.dumps({"action": "wallboard", "queues": ["500", "nothing"]}))
    check(await notice(ws) == {"action": "wallboard", "queue": "500"}, "first notice")
    open(out, "a").write("ready\n")
    check(await notice(ws) == {"action": "wallboard", "queue": "500"}, "notice of the call")
    open(out, "a").write("call\n")
    await ws.close()

asyncio.run(main())
PY
board_pid=$!
E2E_PIDS+=("$board_pid")
wait_for_line "$dir/board.txt" "ready" 20

sipp_hold caller 127.0.0.3 500 102 Sip102-Secret9x
rest during || fail "the call was not shown as it is (daemon log: $(tail -n 30 "$log"))"
wait_for_line "$dir/board.txt" "call" 20
wait "$board_pid" || fail "the wallboard client failed: $(cat "$dir/board.out")"
sipp_release caller "$HOLD_PID"
rest after || fail "the call's records and the logout were not as expected (daemon log: $(tail -n 30 "$log"))"

baresip_stop 101
baresip_stop 103
stop_daemon "$DAEMON_PID"
echo "ok"
