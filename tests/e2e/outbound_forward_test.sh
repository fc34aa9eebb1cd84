#!/usr/bin/env bash
# A forward never dials what the forwarding extension could not dial itself:
# 101 forwards every call (cfa) to the 011 number its own dial plan refuses
# (a "-" rule with an empty replacement), while 100's plan allows 011 numbers
# over trunk B. 100 calls 101: the forwarded number is dialled as 101 with
# 101's plan, the caller gets 403 "Forbidden", no trunk sees an INVITE, and
# the refusal is logged. 100 dialling the number itself reaches the far end
# on 127.0.0.7 through Kamailio on 127.0.0.6.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
source "$(dirname "$0")/outbound_trunks.sh"

first_start_on_free_ports "log_event_app=9" "log_event_trunk=9"

far_end_scenario refusing refuse
far_end_start refusing 127.0.0.5 1
refusing_pid=$FAR_PID
a_port=$FAR_PORT
far_end_scenario answering answer
far_end_start answering 127.0.0.7 1
answering_pid=$FAR_PID
carrier_start "$FAR_PORT"
stir_shaken_certificate
EXTENSION_ROWS[101]="<cfa>01144205550100</cfa>"
USER_ROWS[101]="<dial_plan>2</dial_plan>"
outbound_rows "$a_port"
row dial_plan/2.xml "<domain>1</domain><name>Plan101</name>"
plan_rule 10 2 2 10 - "011*" ""
plan_rule 11 2 2 20 1 "*" "*"
plan_rule 12 2 2 30 2 "*" "*"
start_test_daemon
registered_at_carrier

# 1. Forwarded by 101: refused by 101's plan.
sipp_caller_scenario forwarded auth "status 403"
sipp_call "100 calling 101, forwarded abroad" forwarded 127.0.0.2 101 100 pw100secret
grep -a -q "^SIP/2.0 403 Forbidden" "$dir/forwarded.msg" || fail "no 403 Forbidden: $(grep -a '^SIP/2.0' "$dir/forwarded.msg")"
grep -q "Dialplan Plan101: 01144205550100@pbx.test is not allowed" "$log" ||
    fail "the refusal of 101's plan was not logged: $(grep -a 'Dial' "$log" | tail -n 20)"
! grep -q "TO-FAR" "$dir/kamailio.log" || fail "trunk B got an INVITE: $(grep TO-FAR "$dir/kamailio.log")"
! grep -a -q "^INVITE" "$dir/refusing.msg" 2>/dev/null || fail "trunk A got an INVITE"

# 2. 100 itself may call the number.
sipp_caller_scenario abroad auth bye
sipp_call "100 calling 01144205550100" abroad 127.0.0.2 01144205550100 100 pw100secret
sipp_done "the far end answering" "$answering_pid" answering
grep -q "TO-FAR 44205550100" "$dir/kamailio.log" || fail "Kamailio relayed no call: $(tail -n 20 "$dir/kamailio.log")"
! grep -a -q "^INVITE" "$dir/refusing.msg" 2>/dev/null || fail "trunk A got an INVITE"
stop_job "$refusing_pid"

stop_daemon "$DAEMON_PID"
echo "outbound forward: ok"
