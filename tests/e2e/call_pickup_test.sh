#!/usr/bin/env bash
# Picking up a call that rings elsewhere joins the picker's leg to that call:
# 100 calls 102 (a sipp phone that rings), 101 dials the directed pickup code
# *87102 and is answered, the caller is answered and talks to 101, the phone
# that rang gets CANCEL, and 101's own star-code call is dropped. The caller
# hangs up; the hang-up reaches 101. A picker without the group permission
# "pickup" toward 102 gets nothing of the call: it hears that the code is
# unavailable.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

first_start_on_free_ports "log_event_app=9" "log_event_general=9"

TENANT_DOMAIN="<code_pickup>*87</code_pickup>" tenant_rows 100 101 102 103
# 101 may pick up 102's calls; 103 may not.
row groups/1.xml '<domain>1</domain><name>pickers</name><members>{"specific":["101"]}</members>'
row group_permissions/1.xml '<ref>1</ref><name>pickup</name><scope>{"specific":["102"]}</scope>'
start_test_daemon

sipp_register 102 pw102secret 127.0.0.4
phone=$SIPP_PORT
sipp_device_scenario ringing cancelled
sipp_caller_scenario caller auth bye
sipp_caller_scenario picker auth hungup
sipp_caller_scenario refused auth bye

sipp_device ringing 127.0.0.4 "$phone"
ringing=$DEVICE_PID
sipp_call_background caller 127.0.0.2 102 100 pw100secret
caller=$CALLER_PID
for ((i = 0; i < 100; i++)); do
    grep -q "^INVITE sip:" "$dir/ringing.msg" 2>/dev/null && break
    sleep 0.1
done
grep -q "^INVITE sip:" "$dir/ringing.msg" || fail "102's phone does not ring: $(tail -n 30 "$log")"

# 103 has no permission: the code finds no call to pick up and goes to the
# star-code call, which answers and says that the code is unavailable.
sipp_call "a pickup without permission" refused 127.0.0.3 '*87102' 103 pw103secret
grep -q "Code pickup failed \*87102" "$log" || fail "the refused pickup was not logged: $(tail -n 40 "$log")"

sipp_call "the pickup of 102's call" picker 127.0.0.3 '*87102' 101 pw101secret
sipp_done "the caller" "$caller" caller
sipp_done "the phone whose call was picked up" "$ringing" ringing
grep -q "^CANCEL sip:" "$dir/ringing.msg" || fail "the phone that rang got no CANCEL"
grep -q "Drop call after successful connect" "$log" || fail "the picker's own call was not dropped"
grep -q "^SIP/2.0 200" "$dir/caller.msg" || fail "the caller was not answered"

stop_daemon "$DAEMON_PID"
echo "call pickup: ok"
