#!/usr/bin/env bash
# Calls between two registered phones through quilmd, and a Replaces that
# tries to take over one of them from another tenant. sipp as 101 (on
# 127.0.0.3) registers and answers; sipp as 100 (on 127.0.0.2, digest) places
# 100 calls that are answered and ended by BYE. Then, while one more call
# between them is up, an extension of other.test sends an INVITE whose
# Replaces names that call: it gets 404 and the call goes on to its BYE.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

first_start_on_free_ports "log_event_app=9" "log_event_sip=5"

TENANT_WHITE_LIST=127.0.0.2/32 tenant_rows 100 101
row domains/2.xml "<name>other.test</name>"
row domain_alias/2.xml "<domain>2</domain><name>other.test</name>"
row users/20.xml "<alias>20</alias><domain>2</domain><id>20</id><type>extensions</type>"
row user_alias/20.xml "<domain>2</domain><name>200</name><type>acc</type><user>20</user>"
row extensions/20.xml "<password>pw200secret</password>"
# The test's other addresses are white-listed against blocking too.
row accesslist/2.xml "<adr>127.0.0.3</adr><mask>32</mask><type>true</type>"
row accesslist/3.xml "<adr>127.0.0.4</adr><mask>32</mask><type>true</type>"
start_test_daemon

# 101 registers from the port its answering sipp uses afterwards.
sipp_register 101 pw101secret 127.0.0.3
phone_port=$SIPP_PORT
sipp_device_scenario answer100 answer
sipp_device_scenario answer_held answer

# 1. 100 calls from 100 to 101, each answered and ended by 100's BYE.
sipp_device answer100 127.0.0.3 "$phone_port" 100
answer_pid=$DEVICE_PID
sipp_caller_scenario calls auth "bye 200"
sipp_call "100 answered calls" calls 127.0.0.2 101 100 pw100secret 100
sipp_done "101 did not take 100 calls to their BYE" "$answer_pid" answer100

# 2. One more call stays up while other.test's 200 names it in a Replaces.
sipp_device answer_held 127.0.0.3 "$phone_port"
answer_pid=$DEVICE_PID
sipp_caller_scenario held auth "bye 6000"
sipp_call_background held 127.0.0.2 101 100 pw100secret
held_pid=$CALLER_PID
for ((i = 0; i < 100; i++)); do
    grep -q "^SIP/2.0 200" "$dir/held.msg" 2>/dev/null && break
    sleep 0.1
done
grep -q "^SIP/2.0 200" "$dir/held.msg" || fail "the held call was not answered: $(tail -n 40 "$dir/held.msg" 2>/dev/null)"
held_call_id=$({ grep -a -m 1 "^Call-ID:" "$dir/held.msg" || true; } | sed 's/^Call-ID: *//' | tr -d '\r')
sipp_caller_scenario steal auth "status 404" other.test "Replaces: $held_call_id;to-tag=x;from-tag=y"
sipp_call "a Replaces from another tenant" steal 127.0.0.4 555 200 pw200secret
got=$({ grep -a "^SIP/2.0 [2-6]" "$dir/steal.msg" || true; } | tail -n 1 | tr -d '\r')
[ "$got" = "SIP/2.0 404 Not Available" ] || fail "a Replaces from another tenant: expected 404, got '$got'"
# The named call was not touched: it ends with its own BYE on both sides.
sipp_done "the held call did not end normally after the refused Replaces" "$held_pid" held
sipp_done "101 did not see the held call's BYE" "$answer_pid" answer_held

stop_daemon "$DAEMON_PID"
echo "call transfer: ok"
