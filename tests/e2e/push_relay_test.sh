#!/usr/bin/env bash
# The mobile apps' pushes go through the relay named by push_url: only its
# first address is used. 101 has an app token (fcmregs) and a phone at
# 127.0.0.3 that rings; 100 calls 101 and cancels, so 101 missed the call,
# and the relay (tests/e2e/push_relay.py on 127.0.0.1) records, beside the
# app's wake-up for the call and its cancel notice, one document:
# {"code","message"} whose message decodes to the missed-call notice for the
# token, from 100. The second address of push_url never sees a request.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

# relay_start NAME VAR: a relay, its port in VAR. Started by this shell, not
# in a command substitution, so that the harness stops it at the end.
relay_start() {
    local name=$1 i
    "$E2E_PYTHON" "$E2E_HERE/push_relay.py" "$dir/$name.port" "$dir/$name.txt" >"$dir/$name.log" 2>&1 &
    E2E_PIDS+=("$!")
    for ((i = 0; i < 200; i++)); do
        [ -s "$dir/$name.port" ] && break
        nap 0.05
    done
    [ -s "$dir/$name.port" ] || fail "the push relay $name did not start: $(cat "$dir/$name.log")"
    printf -v "$2" '%s' "$(cat "$dir/$name.port")"
}

first_start_on_free_ports "log_event_webclient=9"
relay_start relay relay
relay_start spare spare
"$E2E_PYTHON" "$E2E_HERE/settings_edit.py" "$dir/pbx.xml" \
    "push_url=http://127.0.0.1:$relay/push http://127.0.0.1:$spare/other"
tenant_rows 100 101
row fcmregs/1.xml "<token>app-token-101</token><user>11</user><domain>1</domain><device>phone</device>"
start_test_daemon

sipp_register 101 pw101secret 127.0.0.3
sipp_device_scenario ringing cancelled
sipp_device ringing 127.0.0.3 "$SIPP_PORT"
device=$DEVICE_PID
sipp_caller_scenario caller_cancel auth cancel
sipp_call "a call from 100 to 101, cancelled" caller_cancel 127.0.0.2 101 100 pw100secret
sipp_done "101 ringing" "$device" ringing

# The app's wake-up, the missed-call notice and the wake-up's cancel notice.
relay_has() { [ "$(wc -l <"$dir/relay.txt")" -ge 3 ]; }
eventually 20 relay_has || fail "the relay got no push: $(tail -n 40 "$log")"
sleep 1
[ "$(wc -l <"$dir/relay.txt")" = 3 ] || fail "the relay got other pushes: $(cat "$dir/relay.txt")"
"$E2E_PYTHON" - "$dir/relay.txt" <<'PY' || fail "the push: $(cat "$dir/relay.txt")"
import json, sys
missed = [l for l in open(sys.argv[1]) if '"notification"' in l]
if len(missed) != 1:
    sys.exit("FAIL: missed-call notices %r" % missed)
path, code, document = missed[0].split(" ", 2)
doc = json.loads(document)
if path != "/push" or len(code) != 32:
    sys.exit("FAIL: path %r code %r" % (path, code))
if doc.get("to") != "app-token-101":
    sys.exit("FAIL: to %r" % doc.get("to"))
if doc.get("notification", {}).get("tag") != "quilm":
    sys.exit("FAIL: notification %r" % doc.get("notification"))
message = doc.get("data", {}).get("message", {})
if message.get("action") != "missed" or "100" not in message.get("from", ""):
    sys.exit("FAIL: message %r" % message)
print("ok")
PY
[ ! -s "$dir/spare.txt" ] || fail "the second relay address got a request: $(cat "$dir/spare.txt")"

stop_daemon "$DAEMON_PID"
echo "push relay: ok"
