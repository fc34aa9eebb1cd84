#!/usr/bin/env bash
# The WebSocket clients of a call script against python3-websockets, plain
# and over TLS with a test authority's certificate. The IVR node 700's script
# opens four clients: on /echo over ws and wss it sends a text, logs the echo
# and closes; the server's ping is answered; /deny is refused with 403 and the
# client leaves the table; /hold stays open until the caller hangs up, which
# closes it. The daemon stops cleanly.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
source "$(dirname "$0")/tls_peers.sh"

"$E2E_PYTHON" -c "import websockets" 2>/dev/null ||
    fail "websockets is missing: install the Debian package python3-websockets (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_script=9" "log_event_webclient=9"
tls_ca "$dir/ca"
tls_leaf "$dir/ca" wss wss.test "IP:127.0.0.1"

"$E2E_PYTHON" - "$dir" >"$dir/ws.out" 2>"$dir/ws.err" <<'PY' &
import asyncio, http, ssl, sys, websockets
d = sys.argv[1]
events = open(d + "/ws.events", "w", buffering=1)
def say(t): events.write(t + "\n")
def process_request(path, headers):
    if path == "/deny":
        say("denied")
        return http.HTTPStatus.FORBIDDEN, [], b"no\n"
async def serve(label, ws, path):
    try:
        if path == "/echo":
            await asyncio.wait_for(await ws.ping(), 5)
            say("pong %s" % label)
        async for m in ws:
            say("got %s %s" % (label, m))
            await ws.send(m)
    finally:
        say("closed %s %s %s" % (label, path, ws.close_code))
async def main():
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(d + "/ca/wss.pem", d + "/ca/wss.key")
    plain = await websockets.serve(lambda w, p: serve("ws", w, p), "127.0.0.1", 0, process_request=process_request)
    secure = await websockets.serve(lambda w, p: serve("wss", w, p), "127.0.0.1", 0, ssl=tls)
    print(plain.sockets[0].getsockname()[1], secure.sockets[0].getsockname()[1], flush=True)
    await asyncio.Future()
asyncio.run(main())
PY
server=$!
E2E_PIDS+=("$server")
eventually 20 test -s "$dir/ws.out" || fail "the WebSocket server did not start: $(cat "$dir/ws.err")"
read -r wsport wssport <"$dir/ws.out"

script='function W(url) { this.id = system.websocketCreate(url, this); }
W.prototype.on = function (k, f) { system.websocketCallback.call(this, k, f); };
W.prototype.send = function (t) { system.websocketSend.call(this, t); };
W.prototype.connect = function () { system.websocketConnect.call(this); };
W.prototype.close = function () { system.websocketClose.call(this); };
function echo(url, text) {
    var w = new W(url);
    w.on("open", function () { w.send(text); });
    w.on("message", function (m) { call.log("Script echo " + m); w.close(); });
    w.connect();
}
echo("ws://127.0.0.1:WSPORT/echo", "plain-hello");
echo("wss://127.0.0.1:WSSPORT/echo", "tls-hello");
var deny = new W("ws://127.0.0.1:WSPORT/deny");
deny.on("open", function () { call.log("Script deny opened"); });
deny.connect();
var hold = new W("ws://127.0.0.1:WSPORT/hold");
hold.on("open", function () { call.log("Script hold open"); });
hold.connect();'
script=${script//WSSPORT/$wssport}
script=${script//WSPORT/$wsport}
tenant_rows 100
row certificates/1.xml "<subject>Test Root</subject><type>server</type><public>$(cat "$dir/ca/root.pem")</public>"
row "users/60.xml" "<alias>60</alias><domain>1</domain><id>1</id><type>ivrnodes</type>"
row "user_alias/60.xml" "<domain>1</domain><name>700</name><type>acc</type><user>60</user>"
row ivrnodes/1.xml "<wavfile>recordings/ivr70.wav</wavfile>"
row webpages/1.xml "<name>ivrnode.js</name><content>$(sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' <<<"$script")</content>"
mkdir -p "$dir/recordings"
sox -n -r 8000 -c 1 -e u-law "$dir/recordings/ivr70.wav" synth 1 sine 600 vol 0.5 || fail "sox could not write the prompt"
start_test_daemon

sipp_caller_scenario caller auth "bye 3000" pbx.test
sipp_call "the caller of the IVR node" caller 127.0.96.2 700 100 pw100secret
eventually 20 grep -q "closed ws /hold" "$dir/ws.events" ||
    fail "the hang-up did not close /hold: $(cat "$dir/ws.events"; grep -E 'WS |Script|JavaScript' "$log" | tail -n 30)"
stop_daemon "$DAEMON_PID"
stop_job "$server"

ev=$(cat "$dir/ws.events")
# A close frame, with or without a status (not 1006, a dropped connection).
for want in "pong ws" "pong wss" "got ws plain-hello" "got wss tls-hello" "closed ws /echo 100[05]" \
    "closed wss /echo 100[05]" "closed ws /hold 100[05]" denied; do
    grep -qx -- "$want" <<<"$ev" || fail "the server saw no '$want': $ev"
done
for want in "Script echo plain-hello" "Script echo tls-hello" "Script hold open"; do
    has_line "$want" "$log" || fail "no '$want' in the log: $(grep -E 'WS |Script' "$log" | tail -n 30)"
done
has_line "Script deny opened" "$log" && fail "the refused client called open"
has_line "Closing websocket connection" "$log" || fail "the refused client was not erased: $(grep 'WS ' "$log" | tail)"
echo ok
