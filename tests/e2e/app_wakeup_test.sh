#!/usr/bin/env bash
# A mobile app that only left a push token is woken for its calls: the app
# (python3-websockets) logs in over WebSocket as 103 with a token and leaves.
# 100 calls 103 and cancels: the relay stand-in (push_relay.py) records the
# wake-up, whose innermost message names the call port, and then the cancel
# notice for that port (and the missed-call notice). 100 calls again: after the wake-up an app logged in
# as 104 asking for that port gets "false"; 103's app logs in again, sends
# "fcm-reply", gets the parked INVITE over its WebSocket (subprotocol "sip"),
# answers 200 and the call connects; 100 hangs up.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

"$E2E_PYTHON" -c "import websockets" 2>/dev/null ||
    fail "python3-websockets is missing: install the Debian package python3-websockets (scripts/setup.sh installs it)"

first_start_on_free_ports blacklist_attempts_domain=100 blacklist_attempts_other=100
"$E2E_PYTHON" "$E2E_HERE/push_relay.py" "$dir/relay.port" "$dir/relay.txt" >"$dir/relay.log" 2>&1 &
E2E_PIDS+=("$!")
for ((i = 0; i < 200; i++)); do
    [ -s "$dir/relay.port" ] && break
    nap 0.05
done
[ -s "$dir/relay.port" ] || fail "the push relay did not start: $(cat "$dir/relay.log")"
"$E2E_PYTHON" "$E2E_HERE/settings_edit.py" "$dir/pbx.xml" "push_url=http://127.0.0.1:$(cat "$dir/relay.port")/push"
tenant_rows 100
tenant_extension 103 "<web_pass>Str0ng-Pass_word103</web_pass>"
tenant_extension 104 "<web_pass>Str0ng-Pass_word104</web_pass>"
start_test_daemon
wait_for_port "$http"

# The app's steps, each started by a word on its standard input; it reports
# on standard output.
mkfifo "$dir/app.in"
cat >"$dir/app.py" <<'PY'
import asyncio, json, re, sys, time
import websockets
from signin_client import answer, check, get_password, login, serve

port, relay = int(sys.argv[1]), sys.argv[2]
serve(port, "pbx.test:%d" % port)

def session(user, password):
    ch = get_password(user)
    r, data = login(user, ch, answer(user, password, ch))
    check(r.status == 200, "sign-in of %s: %d %r" % (user, r.status, data))
    return re.match(r"session=([0-9a-z]+)", r.getheader("Set-Cookie") or "").group(1)

def url(sid, user, token):
    return "ws://127.0.0.1:%d/?sid=%s&domain=pbx.test&user=%s&token=%s&device=dev%s" % (port, sid, user, token, user)

def wakeups():
    """The wake-ups and cancel notices; the missed-call notice is another test's."""
    try:
        docs = [json.loads(l.split(" ", 2)[2]) for l in open(relay) if l.strip()]
        return [d for d in docs if "forceStart" in d.get("data", {})]
    except FileNotFoundError:
        return []

def until_wakeups(n):
    for _ in range(200):
        if len(wakeups()) >= n:
            return wakeups()
        time.sleep(0.1)
    sys.exit("FAIL: the relay has %r" % wakeups())

def inner(doc):
    return json.loads(doc["data"]["message"])

def reply_200(invite):
    head = invite.split("\r\n\r\n", 1)[0].split("\r\n")
    keep = [l for l in head[1:] if re.match(r"(?i)(via|from|call-id|cseq|record-route):", l)]
    to = next(l for l in head if re.match(r"(?i)to:", l))
    sdp = ("v=0\r\no=app 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           "m=audio 9 UDP/TLS/RTP/SAVPF 0\r\na=rtpmap:0 PCMU/8000\r\na=ice-ufrag:appu\r\n"
           "a=ice-pwd:apppasswordapppassword00\r\na=fingerprint:sha-256 " + ":".join(["AB"] * 32) +
           "\r\na=setup:active\r\na=rtcp-mux\r\na=sendrecv\r\n")
    return "\r\n".join(["SIP/2.0 200 OK"] + keep + [to + ";tag=app103", "Contact: <sip:103@127.0.0.1;transport=ws>",
                        "Content-Type: application/sdp", "Content-Length: %d" % len(sdp), "", sdp])

async def main():
    sid103 = session("103@pbx.test", "Str0ng-Pass_word103")
    sid104 = session("104@pbx.test", "Str0ng-Pass_word104")
    app = await websockets.connect(url(sid103, "103", "tok103"))
    await app.close()
    print("logged-in", flush=True)
    # The cancelled call: its wake-up and its cancel notice.
    sys.stdin.readline()
    docs = until_wakeups(2)
    check(docs[0]["to"] == "tok103" and docs[0]["priority"] == "high" and docs[0]["data"]["forceStart"] == "1",
          "wake-up %r" % docs[0])
    first = inner(docs[0])
    check(list(first) == ["id"] and first["id"].isdigit(), "wake-up message %r" % first)
    check(docs[0]["relay"]["number"] == "100" and docs[0]["relay"]["callid"], "wake-up members %r" % docs[0])
    cancel = inner(docs[1])
    check(cancel == {"id": first["id"], "action": "cancel"}, "cancel notice %r" % cancel)
    check(docs[1]["relay"]["number"] == "" and docs[1]["relay"]["name"] == "", "cancel members %r" % docs[1])
    print("cancelled", flush=True)
    # The answered call.
    sys.stdin.readline()
    docs = until_wakeups(3)
    call = inner(docs[2])["id"]
    reply = json.dumps({"action": "fcm-reply", "data": json.dumps([{"id": call}]), "confirm": "true"})
    other = await websockets.connect(url(sid104, "104", "tok104"))
    await other.send(reply)
    got = json.loads(await asyncio.wait_for(other.recv(), 10))
    check(got == {"action": "fcm-confirm", "id": call, "confirm": "false"}, "104's confirmation %r" % got)
    await other.close()
    app = await websockets.connect(url(sid103, "103", "tok103"), subprotocols=["sip"])
    await app.send(reply)
    invite = confirmed = None
    while invite is None or confirmed is None:
        frame = await asyncio.wait_for(app.recv(), 10)
        if frame.startswith("INVITE "):
            invite = frame
        elif frame.startswith("{"):
            confirmed = json.loads(frame)
    check(confirmed == {"action": "fcm-confirm", "id": call, "confirm": "true"}, "103's confirmation %r" % confirmed)
    await app.send(reply_200(invite))
    print("answered", flush=True)
    # The ACK, then 100's BYE, which the app answers.
    while True:
        frame = await asyncio.wait_for(app.recv(), 20)
        if frame.startswith("BYE "):
            await app.send(reply_200(frame).split("Contact:")[0].rstrip("\r\n") + "\r\nContent-Length: 0\r\n\r\n")
            break
    await app.close()
    print("done", flush=True)

asyncio.run(main())
PY
PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B -u "$dir/app.py" "$http" "$dir/relay.txt" <"$dir/app.in" >"$dir/app.out" 2>&1 &
app=$!
E2E_PIDS+=("$app")
exec 7>"$dir/app.in"
app_said() { grep -qx "$1" "$dir/app.out"; }
app_step() {
    eventually 30 app_said "$1" || fail "the app did not reach '$1': $(cat "$dir/app.out") $(grep -a -i "websocket\|fcm\|erasing\|keeping\|wakeup" "$log" | tail -n 40)"
}
app_step logged-in
sipp_caller_scenario caller_cancel auth cancel
sipp_call "a call from 100 to 103, cancelled" caller_cancel 127.0.0.2 103 100 pw100secret
echo go >&7
app_step cancelled

sipp_caller_scenario caller_bye auth bye
sipp_call_background caller_bye 127.0.0.2 103 100 pw100secret
echo go >&7
app_step answered
sipp_done "the call from 100 to 103" "$CALLER_PID" caller_bye
app_step done
exec 7>&-
wait "$app" || fail "the app failed: $(cat "$dir/app.out")"

stop_daemon "$DAEMON_PID"
echo "app wakeup: ok"
