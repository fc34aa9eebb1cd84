#!/usr/bin/env bash
# Each CTI monitor sees a call from its own device's side. The operator makes
# the tenant pbx.test over REST with extensions 201 (baresip at 127.0.0.2)
# and 202 (127.0.0.3), both answering by hand, a trunk to a carrier on
# 127.0.0.5 (sipp) and a dial plan that sends 0... over it. 201 and 202
# each sign in to CSTA (csta_client.py) and monitor their own device. Then:
#   internal   202 calls 201; 201 answers, holds and resumes, 202 holds and
#              resumes, 202 hangs up;
#   trunk in   the carrier calls 201 from +4930555; 201 answers and hangs up;
#   trunk out  201 calls 0301234 over the trunk; the carrier answers; 201
#              hangs up.
# Every event is compared with a table of what the caller's and the called
# device's monitor should show: the caller is the calling device on both
# monitors, the called device alerts and answers, the caller's connection is
# "connected" while the called one is "ringing", and the hold is the holding
# device's. No EstablishedEvent comes before the answer.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"
source "$(dirname "$0")/sipp_calls.sh"

first_start_on_free_ports
root_signin_rows
start_test_daemon

# The carrier's end of 201's call out: rings, answers once the test sends it
# an INFO in the INVITE's dialog (the caller's monitor sees the ringing
# first), answers re-INVITEs and waits for the BYE.
{
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo '<scenario name="carrier">'
    echo '<recv request="INVITE" rrs="true"><action>'
    for h in Via From To Call-ID CSeq; do
        echo "<ereg regexp=\".*\" search_in=\"hdr\" header=\"$h:\" assign_to=\"${h//-/}\"/>"
    done
    echo '</action></recv>'
    printf '<send><![CDATA[\nSIP/2.0 180 Ringing\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:far@[local_ip]:[local_port]>\nContent-Length: 0\n\n]]></send>\n'
    echo '<recv request="INFO"/>'
    echo "$OK_TO_LAST"
    printf '<send retrans="500"><![CDATA[\nSIP/2.0 200 OK\nVia:[$Via]\nFrom:[$From]\nTo:[$To];tag=[pid]SIPpTag01[call_number]\nCall-ID:[$CallID]\nCSeq:[$CSeq]\nContact: <sip:far@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\n%s\n]]></send>\n' "$SIPP_SDP"
    echo '<label id="wait"/>'
    echo '<recv request="ACK" optional="true" next="wait"/>'
    echo '<recv request="INVITE" optional="true" next="reinvited"/>'
    echo '<recv request="BYE" next="bye"/>'
    echo '<label id="reinvited"/>'
    printf '<send next="wait"><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:far@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\n%s\n]]></send>\n' "$SIPP_SDP"
    echo '<label id="bye"/>'
    echo "$OK_TO_LAST"
    echo '</scenario>'
} >"$dir/carrier.xml"
for attempt in 1 2 3 4 5; do
    CARRIER_PORT=$(port_candidate 127.0.0.5)
    (cd "$dir" && exec timeout 150 sipp -sf "$dir/carrier.xml" -m 1 -i 127.0.0.5 -p "$CARRIER_PORT" -timeout 140 \
        -timeout_error -trace_msg -message_file "$dir/carrier.msg" >"$dir/carrier.out" 2>&1) &
    CARRIER_PID=$!
    E2E_PIDS+=("$CARRIER_PID")
    wait_until_held "$CARRIER_PID" 20 "udp:127.0.0.5:$CARRIER_PORT" && break
    has_line "already in use" "$dir/carrier.out" || fail "the carrier did not start: $(tail -n 20 "$dir/carrier.out")"
    stop_job "$CARRIER_PID"
done
holds "$CARRIER_PID" "udp:127.0.0.5:$CARRIER_PORT" || fail "the carrier found no port of its own on 127.0.0.5"

# The operator's set-up over REST.
PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "127.0.0.5:$CARRIER_PORT" <<'PY' || fail "the set-up over REST failed"
import hashlib, json, sys
from signin_client import check, ok, serve, sign_in
port, carrier = int(sys.argv[1]), sys.argv[2]
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
ok(root, "POST", "/rest/system/domains", ["pbx.test"], '"ok"')
for ext in ("201", "202"):
    ok(root, "POST", "/rest/domain/pbx.test/addacc", {"type": "extensions", "account_ext": ext,
       "password": "pw%ssecret" % ext, "web_pass": "Str0ng-Pass_w%s" % ext}, "{}")
trunk = ok(root, "POST", "/rest/domain/pbx.test/domain_trunks", {"name": "carrier", "reg_registrar": carrier})
check(trunk.isdigit(), "trunk id %r" % trunk)
ok(root, "POST", "/rest/domain/pbx.test/edit_trunk/" + trunk, {"outbound_proxy": carrier, "aadr": "127.0.0.5"}, "{}")
plans = json.loads(ok(root, "GET", "/rest/domain/pbx.test/dialplans"))
check([p["name"] for p in plans] == ["Default"], "plans %r" % plans)
plan = str(plans[0]["value"])
ok(root, "POST", "/rest/domain/pbx.test/edit_dialplan?dialplan=" + plan,
   {"name": "Default", "dps": [{"preference": "100", "trunk": trunk, "pattern": "0*", "replacement": ""}]}, "true")
PY

baresip_tone "$dir/tone.wav" 1000
baresip_phone 201 127.0.0.2 "$dir/tone.wav" manual
baresip_phone 202 127.0.0.3 "$dir/tone.wav" manual

# The recorder: 201's and 202's CTI sessions, each monitoring its own device;
# every event goes to events.jsonl with its monitor and the phase the test was
# in when it arrived (the file phase).
phase() {
    echo "$1" >"$dir/phase.tmp"
    mv "$dir/phase.tmp" "$dir/phase"
}
phase setup
"$E2E_PYTHON" - "$E2E_HERE" "$http" "$dir" >"$dir/recorder.txt" 2>&1 <<'PY' &
import json, os, select, sys
sys.path.insert(0, sys.argv[1])
from csta_client import Client, element, name

http, d = int(sys.argv[2]), sys.argv[3]
clients = {}
for dev in ("201", "202"):
    c = Client(http)
    r = c.login(dev + "@pbx.test", password="Str0ng-Pass_w%s" % dev)
    assert name(r) == "StartApplicationSessionPosResponse", r
    m = element(c.monitor_start(dev), "monitorCrossRefID")
    assert m, dev
    clients[dev] = c
open(os.path.join(d, "csta.ready"), "w").close()
out = open(os.path.join(d, "events.jsonl"), "w")
socks = {c.sock: dev for dev, c in clients.items()}
while not os.path.exists(os.path.join(d, "csta.stop")):
    ready, _, _ = select.select(list(socks), [], [], 0.2)
    for s in ready:
        dev = socks[s]
        c = clients[dev]
        got, body = c.read_frame(5)
        # The rest of a read's frames wait in the client's buffer.
        frames = [(got, body)]
        while len(c.buf) >= 8 and len(c.buf) >= int.from_bytes(c.buf[2:4], "big"):
            frames.append(c.read_frame(5))
        phase = open(os.path.join(d, "phase")).read().strip()
        for got, body in frames:
            assert got == "9999", (got, body)
            out.write(json.dumps({"m": dev, "phase": phase, "name": name(body), "xml": body}) + "\n")
            out.flush()
print("recorder ok")
PY
recorder=$!
E2E_PIDS+=("$recorder")
eventually 30 test -e "$dir/csta.ready" || fail "the CTI sessions did not start: $(cat "$dir/recorder.txt") $(grep -a "CSTA\|StartApplication" "$log" | tail -n 5)"

# seen MONITOR EVENT: whether MONITOR's events of the current phase hold EVENT.
seen() {
    grep -qF "{\"m\": \"$1\", \"phase\": \"$(cat "$dir/phase")\", \"name\": \"$2\"" "$dir/events.jsonl"
}
expect() {
    eventually 15 seen "$1" "$2" || fail "no $2 on $1's monitor in phase $(cat "$dir/phase"): $(cut -c 1-80 "$dir/events.jsonl") $(cat "$dir/recorder.txt")"
}

# The internal call.
phase internal-ring
baresip_command 202 dial 201
baresip_wait 201 CALL_INCOMING 15
expect 201 DeliveredEvent
expect 202 DeliveredEvent
phase internal-answer
baresip_command 201 accept
baresip_wait 202 CALL_ESTABLISHED 15
expect 201 EstablishedEvent
expect 202 EstablishedEvent
phase internal-201-holds
baresip_command 201 hold
expect 201 HeldEvent
phase internal-201-resumes
baresip_command 201 resume
expect 201 RetrievedEvent
phase internal-202-holds
baresip_command 202 hold
expect 202 HeldEvent
phase internal-202-resumes
baresip_command 202 resume
expect 202 RetrievedEvent
phase internal-end
baresip_command 202 hangup
baresip_wait 201 CALL_CLOSED 15
expect 201 ConnectionClearedEvent
expect 202 ConnectionClearedEvent

# The carrier calls 201.
phase trunk-in-ring
sipp_caller_scenario from_trunk none hungup
sipp_call_background from_trunk 127.0.0.5 201 +4930555
baresip_wait 201 CALL_INCOMING 15 1
expect 201 DeliveredEvent
phase trunk-in-answer
baresip_command 201 accept
expect 201 EstablishedEvent
phase trunk-in-end
baresip_command 201 hangup
sipp_done "the carrier's call to 201" "$CALLER_PID" from_trunk
expect 201 ConnectionClearedEvent

# 201 calls out over the trunk.
phase trunk-out-ring
baresip_command 201 dial 0301234
expect 201 DeliveredEvent
eventually 15 grep -q "^SIP/2.0 180" "$dir/carrier.msg" || fail "the carrier did not ring: $(tail -n 30 "$dir/carrier.msg")"
phase trunk-out-answer
# The carrier's answer waits for an INFO in the dialog of its INVITE.
call_id=$(tr -d '\r' <"$dir/carrier.msg" | sed -n 's/^Call-ID: *//p' | head -n 1)
[ -n "$call_id" ] || fail "no Call-ID in the carrier's INVITE: $(head -n 30 "$dir/carrier.msg")"
printf 'INFO sip:far@127.0.0.5:%s SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-answer\r\nFrom: <sip:test@127.0.0.1>;tag=answer\r\nTo: <sip:far@127.0.0.5>\r\nCall-ID: %s\r\nCSeq: 1 INFO\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n' \
    "$CARRIER_PORT" "$call_id" >"$dir/answer.info"
cat "$dir/answer.info" >"/dev/udp/127.0.0.5/$CARRIER_PORT"
baresip_wait 201 CALL_ESTABLISHED 15 1
expect 201 EstablishedEvent
phase trunk-out-end
baresip_command 201 hangup
expect 201 ConnectionClearedEvent
wait "$CARRIER_PID" || fail "the carrier's call failed: $(tail -n 40 "$dir/carrier.msg")"

phase done
touch "$dir/csta.stop"
wait "$recorder" || fail "the recorder failed: $(cat "$dir/recorder.txt")"

"$E2E_PYTHON" - "$E2E_HERE" "$dir/events.jsonl" <<'PY' || fail "the monitors' events were not as expected"
import json, re, sys
sys.path.insert(0, sys.argv[1])
from csta_client import element

events = [json.loads(line) for line in open(sys.argv[2])]
def field(xml, tag):
    m = re.search(r"<%s><deviceIdentifier>([^<]*)</deviceIdentifier></%s>" % (tag, tag), xml)
    return m.group(1) if m else element(xml, tag)
def connection(xml):
    m = re.search(r"<(\w*[cC]onnection)><callID>([^<]*)</callID><deviceID>([^<]*)</deviceID></\1>", xml)
    return (m.group(2), m.group(3)) if m else (None, None)

# Each case: its phases, and per monitor the events in order with what each
# must show (calling device, called device, alerting/answering/holding...).
calls = {
    "internal": ("202", "201"),
    "trunk-in": ("+4930555", "201"),
    "trunk-out": ("201", "0301234"),
}
def parties(case, side):
    calling, called = calls[case]
    return {"Originated": {"callingDevice": calling, "calledDevice": called, "localConnectionInfo": "connected"},
            "Delivered": {"alertingDevice": called, "callingDevice": calling, "calledDevice": called,
                          "localConnectionInfo": "connected" if side == "calling" else "ringing"},
            "Established": {"answeringDevice": called, "callingDevice": calling, "calledDevice": called,
                            "localConnectionInfo": "connected"}}
table = [
    # case, monitor, side, phase, event, fields beyond the parties
    ("internal", "202", "calling", "internal-ring", "Originated", {}),
    ("internal", "202", "calling", "internal-ring", "Delivered", {}),
    ("internal", "201", "called", "internal-ring", "Delivered", {}),
    ("internal", "201", "called", "internal-answer", "Established", {}),
    ("internal", "202", "calling", "internal-answer", "Established", {}),
    ("internal", "201", "called", "internal-201-holds", "Held", {"holdingDevice": "201"}),
    ("internal", "201", "called", "internal-201-resumes", "Retrieved", {"retrievingDevice": "201"}),
    ("internal", "202", "calling", "internal-202-holds", "Held", {"holdingDevice": "202"}),
    ("internal", "202", "calling", "internal-202-resumes", "Retrieved", {"retrievingDevice": "202"}),
    ("internal", "201", "called", "internal-end", "ConnectionCleared",
     {"releasingDevice": "201", "localConnectionInfo": "null"}),
    ("internal", "202", "calling", "internal-end", "ConnectionCleared",
     {"releasingDevice": "202", "localConnectionInfo": "null"}),
    ("trunk-in", "201", "called", "trunk-in-ring", "Delivered", {}),
    ("trunk-in", "201", "called", "trunk-in-answer", "Established", {}),
    ("trunk-in", "201", "called", "trunk-in-end", "ConnectionCleared",
     {"releasingDevice": "201", "localConnectionInfo": "null"}),
    ("trunk-out", "201", "calling", "trunk-out-ring", "Originated", {}),
    ("trunk-out", "201", "calling", "trunk-out-ring", "Delivered", {}),
    ("trunk-out", "201", "calling", "trunk-out-answer", "Established", {}),
    ("trunk-out", "201", "calling", "trunk-out-end", "ConnectionCleared",
     {"releasingDevice": "201", "localConnectionInfo": "null"}),
]
faults = []
got = [(e["m"], e["phase"], e["name"]) for e in events]
wanted = [(m, ph, ev + "Event") for _, m, _, ph, ev, _ in table]
# Every event once, in the phase it belongs to, nothing else.
for m in ("201", "202"):
    mine = [g for g in got if g[0] == m]
    want = [w for w in wanted if w[0] == m]
    if mine != want:
        faults.append("%s's monitor got %r, not %r" % (m, mine, want))
call_ids = {}
for case, m, side, ph, ev, extra in table:
    found = [e for e in events if (e["m"], e["phase"], e["name"]) == (m, ph, ev + "Event")]
    if not found:
        continue
    xml = found[0]["xml"]
    want = dict(parties(case, side).get(ev, {}))
    want.update(extra)
    for tag, value in want.items():
        if field(xml, tag) != value:
            faults.append("%s %s on %s's monitor: %s is %r, not %r" % (case, ev, m, tag, field(xml, tag), value))
    cid, dev = connection(xml)
    if dev != m:
        faults.append("%s %s on %s's monitor names the connection of %r" % (case, ev, m, dev))
    # One connection per monitor and call.
    if call_ids.setdefault((case, m), cid) != cid:
        faults.append("%s %s on %s's monitor: call %r, before %r" % (case, ev, m, cid, call_ids[(case, m)]))
if faults:
    print("\n".join(faults))
    print("\n".join("%s %s %s" % g for g in got))
    sys.exit(1)
for e in events:
    print(e["m"], e["phase"], e["name"], " ".join("%s=%s" % (t, field(e["xml"], t)) for t in
          ("callingDevice", "calledDevice", "alertingDevice", "answeringDevice", "localConnectionInfo") if field(e["xml"], t)))
print("events ok")
PY

baresip_stop 201
baresip_stop 202
stop_daemon "$DAEMON_PID"
echo "ok"
