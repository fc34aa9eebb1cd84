#!/usr/bin/env bash
# Emergency calls and the rating of inbound trunk calls, on one daemon:
# 1. 100 calls 911, which the dial plan sends over a gateway trunk to a sipp
#    far end on 127.0.0.3 that answers. The browser of 101, whose group holds
#    the permission "emergency", gets {"action":"emergency-call"} when the
#    call is answered and again when it ends; 102's browser gets nothing.
# 2. sipp on the trunk's address calls 102 (a registered sipp phone that
#    answers) under a billing plan that rates 102 inbound: the call is charged
#    ("Charge inbound call ..." with the rate's price), its billing record
#    has the rate and the cost. 102's credit does not cover the rate's first
#    charge, yet nobody is mailed: an outside caller must not make the
#    system mail its administrators.
# 3. The control: 100's call to a rated outside number without credit mails
#    "Not enough credit to place the call" (and that is the only such mail).
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
source "$(dirname "$0")/tls_peers.sh"
source "$(dirname "$0")/smtp_peer.sh"

"$E2E_PYTHON" -c "import websockets" 2>/dev/null ||
    fail "python3-websockets is missing: install the Debian package python3-websockets (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_app=9" "log_event_billing=5" \
    blacklist_attempts_domain=100 blacklist_attempts_other=100
tls_ca "$dir/ca"
tls_leaf "$dir/ca" smtp mx.test "IP:127.0.0.1"
smtp_server mx
"$E2E_PYTHON" "$E2E_HERE/settings_edit.py" "$dir/pbx.xml" "email_smtp=127.0.0.1:$SMTP_PORT" "email_user=mailer" \
    "email_from=PBX <pbx@pbx.test>"
sed -i 's#<email_pass encrypted="true">[^<]*</email_pass>#<email_pass>mail-secret</email_pass>#' "$dir/pbx.xml"

# The far end of the gateway trunk: answers the emergency call and takes its BYE.
sipp_device_scenario far answer
for attempt in 1 2 3 4 5; do
    far_port=$(port_candidate 127.0.0.3)
    (cd "$dir" && exec timeout 120 sipp -sf "$dir/far.xml" -m 1 -i 127.0.0.3 -p "$far_port" -timeout 100 \
        -timeout_error -trace_msg -message_file "$dir/far.msg" >"$dir/far.out" 2>&1) &
    far_pid=$!
    E2E_PIDS+=("$far_pid")
    wait_until_held "$far_pid" 20 "udp:127.0.0.3:$far_port" && break
    grep -q "already in use" "$dir/far.out" 2>/dev/null || fail "the far end did not start: $(tail -n 20 "$dir/far.out")"
    stop_job "$far_pid"
done

TENANT_DOMAIN="<country_code>1</country_code><area_code>212</area_code><default_dialplan>1</default_dialplan><e911>911</e911><bill_plan>1</bill_plan>" \
    tenant_rows 100
tenant_extension 101 "<web_pass>Str0ng-Pass_word101</web_pass>"
tenant_extension 102 "<web_pass>Str0ng-Pass_word102</web_pass>"
# Credit (empty would be unlimited): none for 100; for 102 less than the
# rate's first charge (connect charge and first minute, 0.15), enough for its
# minutes.
row users/10.xml "<alias>10</alias><domain>1</domain><id>10</id><type>extensions</type><credit>0</credit>"
row users/12.xml "<alias>12</alias><domain>1</domain><id>12</id><type>extensions</type><credit>0.1</credit>"
row admins/1.xml "<name>ops</name><email>ops@mx.test</email>"
row certificates/1.xml "<subject>Test Root</subject><type>server</type><public>$(cat "$dir/ca/root.pem")</public>"
row groups/1.xml '<domain>1</domain><name>watchers</name><members>{"specific":["101"]}</members>'
row group_permissions/1.xml '<ref>1</ref><name>emergency</name><scope>"public"</scope>'
# Everyone's own group, as the tenant's default would be: the web sign-in.
row groups/2.xml '<domain>1</domain><name>default</name><members>"public"</members>'
row group_permissions/2.xml '<ref>2</ref><name>web</name><scope>"public"</scope>'
row trunks/1.xml "<domain>1</domain><name>Gateway</name><type>gateway</type><reg_registrar>127.0.0.3:$far_port</reg_registrar><aadr>127.0.0.3</aadr><hru>{request-uri}</hru><glob>noplus</glob>"
row dial_plan/1.xml "<domain>1</domain><name>Main</name>"
row dial_plan_entry/1.xml "<id>1</id><preference>10</preference><trunk>1</trunk><pattern>911</pattern><replacement>911</replacement>"
row dial_plan_entry/2.xml "<id>1</id><preference>20</preference><trunk>1</trunk><pattern>212*</pattern><replacement>1212*</replacement>"
# Rates: name, prefix, price, seconds, connect charge, direction ("i" inbound).
row billcfg/1.xml "<name>Plan</name><rates>in102,102,0.05,60,0.10,i
out212,+1212,0.02,60,0.10,o</rates>"
start_test_daemon
wait_for_port "$http"

# The two browsers, each line a message they got; killed at the end.
PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$dir" >"$dir/browsers.log" 2>&1 <<'PY' &
import asyncio, json, os, re, sys
import websockets
from signin_client import answer, check, get_password, login, serve

port, out = int(sys.argv[1]), sys.argv[2]
serve(port, "pbx.test:%d" % port)

def session(user, password):
    ch = get_password(user)
    r, data = login(user, ch, answer(user, password, ch))
    check(r.status == 200, "sign-in of %s: %d %r" % (user, r.status, data))
    return re.match(r"session=([0-9a-z]+)", r.getheader("Set-Cookie") or "").group(1)

async def browser(ext):
    sid = session(ext + "@pbx.test", "Str0ng-Pass_word" + ext)
    ws = await websockets.connect("ws://127.0.0.1:%d/?sid=%s&domain=pbx.test&user=%s" % (port, sid, ext))
    # As a browser phone does: its own calls, and with them the account's notices.
    await ws.send(json.dumps({"action": "own-calls", "subscribe": True}))
    open(os.path.join(out, "ws%s.ready" % ext), "w").close()
    async for message in ws:
        event = json.loads(message)
        if event.get("action") == "emergency-call":
            with open(os.path.join(out, "ws%s.txt" % ext), "a") as f:
                f.write(message + "\n")

async def main():
    await asyncio.gather(browser("101"), browser("102"))

asyncio.run(main())
PY
browsers_pid=$!
E2E_PIDS+=("$browsers_pid")
eventually 20 test -f "$dir/ws101.ready" -a -f "$dir/ws102.ready" ||
    fail "the browsers did not connect: $(cat "$dir/browsers.log") $(tail -n 20 "$log")"
alerts() { [ -f "$dir/ws$1.txt" ] && wc -l <"$dir/ws$1.txt" || echo 0; }
# Counted anew at each try: a count given to eventually as an argument is
# taken once, before the first try.
alerts_at_least() { [ "$(alerts "$1")" -ge "$2" ]; }

# ---- 1. the emergency call ----
sipp_caller_scenario emergency auth "bye 3000"
sipp_call_background emergency 127.0.0.2 911 100 pw100secret
wait_for_line "$log" "Call 1: Notify state connected" 20
# One alert when the call starts (the emergency handling's own), one when it is answered.
eventually 10 alerts_at_least 101 2 || fail "101's browser got no alert for the answered call: $(cat "$dir/ws101.txt" 2>&1)"
sipp_done "the emergency call" "$CALLER_PID" emergency
sipp_done "the far end of the emergency call" "$far_pid" far
# and a third when it ends (counted whole: on a busy machine the caller may
# hang up before the answer's alert was seen)
eventually 10 alerts_at_least 101 3 || fail "101's browser got no alert when the call ended: $(cat "$dir/ws101.txt")"
grep -qx '{"action":"emergency-call"}' "$dir/ws101.txt" || fail "101's alert: $(cat "$dir/ws101.txt")"

# ---- 2. an inbound trunk call, rated without credit ----
sipp_register 102 pw102secret 127.0.0.4
sipp_device_scenario answering answer
sipp_device answering 127.0.0.4 "$SIPP_PORT"
device=$DEVICE_PID
sipp_caller_scenario from_trunk none bye
sipp_call "a call from the trunk to 102" from_trunk 127.0.0.3 102 +12125550199
sipp_done "102 answering the trunk's call" "$device" answering
has_line -E "Charge inbound call on leg [0-9]+ with price 0\.05 \(60s\)" <"$log" ||
    fail "the inbound call was not charged: $(grep -iE 'rate|charge|credit' "$log" | tail -n 20)"
has_line -F "Extension 102 has not enough credit for destination" <"$log" ||
    fail "the inbound call's rating did not find 102's credit short: $(grep -iE 'credit|rate' "$log" | tail -n 10)"
# The billing record names the rate, and its line the caller, 102 and the cost.
eventually 20 grep -raqs --include="*.xml" "in102" "$dir/billcdr" ||
    fail "no billing record with the rate: $(cat "$dir"/billcdr/*.xml 2>&1 | head -c 600)"
grep -aqE ";\+12125550199;102;[^;]*;0\.[0-9]+" "$dir"/billcdr/*.xml ||
    fail "the billing record lacks caller, callee or cost: $(cat "$dir"/billcdr/*.xml | head -c 600)"

# ---- 3. the control: an outbound call without credit is mailed about ----
# The refusal is announced in early media: the caller leaves at the 183.
sipp_caller_scenario no_credit auth rung
sipp_call "100's call without credit" no_credit 127.0.0.2 2125551234 100 pw100secret
has_line -F "Extension 100 has not enough credit for destination" <"$log" ||
    fail "the outbound call was not refused for credit: $(grep -iE 'credit|rate|212555' "$log" | tail -n 20)"
mail_to mx ops@mx.test "Not enough credit" >/dev/null
count=$("$E2E_PYTHON" - "$dir/mx" <<'PY'
import email, email.policy, glob, sys
subjects = [str(email.message_from_binary_file(open(f, "rb"), policy=email.policy.default)["Subject"] or "")
            for f in glob.glob(sys.argv[1] + "/*.eml")]
print(sum(1 for s in subjects if s.startswith("Not enough credit")))
PY
)
[ "$count" = 1 ] || fail "$count credit notices were mailed, one (the outbound call's) was expected"
[ "$(alerts 102)" = 0 ] || fail "102's browser, without the permission, got alerts: $(cat "$dir/ws102.txt")"

stop_job "$browsers_pid"
stop_daemon "$DAEMON_PID"
echo "emergency and rating: ok"
