#!/usr/bin/env bash
# Browser lamps over WebSocket with python3-websockets as the browser: 100
# (a tenant without groups lets everyone watch) sends {"action":"blf","add":["101"]} and gets 101's
# calls (none), its DND state and its chat flag (false); when 101's own
# browser subscribes to its calls the chat flag turns true on 100's socket, and
# when that browser goes away it turns false again.
source "$(dirname "$0")/harness.sh"

"$E2E_PYTHON" -c "import websockets" 2>/dev/null ||
    fail "python3-websockets is missing: install the Debian package python3-websockets (scripts/setup.sh installs it)"

first_start_on_free_ports blacklist_attempts_domain=100 blacklist_attempts_other=100
tenant_rows
tenant_extension 100 "<web_pass>Str0ng-Pass_word100</web_pass>"
tenant_extension 101 "<web_pass>Str0ng-Pass_word101</web_pass>"
start_test_daemon
wait_for_port "$http"

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" <<'PY' || fail "the WebSocket client failed (daemon log: $(tail -n 30 "$log"))"
import asyncio, json, re, sys
import websockets
from signin_client import answer, check, get_password, login, serve

port = int(sys.argv[1])
serve(port, "pbx.test:%d" % port)

def session(user, password):
    ch = get_password(user)
    r, data = login(user, ch, answer(user, password, ch))
    check(r.status == 200, "sign-in of %s: %d %r" % (user, r.status, data))
    return re.match(r"session=([0-9a-z]+)", r.getheader("Set-Cookie") or "").group(1)

async def until(ws, wanted):
    while True:
        event = json.loads(await asyncio.wait_for(ws.recv(), 10))
        if all(event.get(k) == v for k, v in wanted.items()):
            return event

async def main():
    sid100 = session("100@pbx.test", "Str0ng-Pass_word100")
    sid101 = session("101@pbx.test", "Str0ng-Pass_word101")
    a = await websockets.connect("ws://127.0.0.1:%d/?sid=%s&domain=pbx.test&user=100" % (port, sid100))
    await a.send(json.dumps({"action": "blf", "add": ["101"]}))
    calls = await until(a, {"action": "blf", "user": "101"})
    check(calls == {"action": "blf", "user": "101", "calls": []}, "first event %r" % calls)
    await until(a, {"action": "blf", "user": "101", "dnd": False})
    await until(a, {"action": "blf", "user": "101", "chat": False})
    b = await websockets.connect("ws://127.0.0.1:%d/?sid=%s&domain=pbx.test&user=101" % (port, sid101))
    await b.send(json.dumps({"action": "own-calls", "subscribe": True}))
    await until(a, {"action": "blf", "user": "101", "chat": True})
    await b.close()
    await until(a, {"action": "blf", "user": "101", "chat": False})
    await a.close()

asyncio.run(main())
print("websocket lamps: ok")
PY

stop_daemon "$DAEMON_PID"
echo "ok"
