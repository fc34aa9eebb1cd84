#!/usr/bin/env bash
# New incoming calls meet the routing: sipp calls as the extensions of a
# tenant (from 127.0.0.2, with digest credentials) and as its trunk (from
# 127.0.0.3). A trunk call to a number the trunk maps to nothing gets 404, a
# hotel room dialling outside 503, a trunk call whose CO lines are all taken
# the trunk's cobusy answer; with the tenant's max_calls 1 and one call
# ringing, the next call gets 503 while the emergency number still passes;
# admitted calls are logged with their call object.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

first_start_on_free_ports "log_event_app=9" "log_event_general=9" "log_event_trunk=9"

# Tenant pbx.test (emergency number 911, at most one call, rooms may not dial
# trunks): 100 an ordinary extension, 101 a hotel room, 102 the phone that
# rings; the trunk at 127.0.0.3 maps numbers to accounts by the default rule
# and has one CO line, for outbound calls only.
TENANT_DOMAIN="<e911>911</e911><max_calls>1</max_calls><room2trunk>false</room2trunk>" \
    TENANT_WHITE_LIST=127.0.0.2/32 tenant_rows 100 102
tenant_extension 101 "<euse>hotel</euse>"
row trunks/1.xml "<domain>1</domain><name>Carrier</name><aadr>127.0.0.3</aadr><cobusy>486 All lines busy</cobusy>"
row colines/1.xml "<trunk>1</trunk><type>o</type>"
row users/20.xml "<alias>20</alias><domain>1</domain><id>1</id><type>colines</type>"
row user_alias/20.xml "<domain>1</domain><name>line1</name><type>acc</type><user>20</user>"
# A group of nobody; the test's other address is white-listed against blocking
# too.
row groups/1.xml "<domain>1</domain><members></members><name>staff</name>"
row accesslist/2.xml "<adr>127.0.0.3</adr><mask>32</mask><type>true</type>"
start_test_daemon

# The status line of the last response of that scenario's trace.
status_line() { grep -a "^SIP/2.0 [2-6]" "$dir/$1.msg" | tail -n 1 | tr -d '\r'; }

expect_status() {   # expect_status WHAT SCENARIO "SIP/2.0 ..."
    local got
    got=$(status_line "$2")
    [ "$got" = "$3" ] || fail "$1: expected '$3', got '$got'"
}

# 1. The trunk maps 555 to nothing: 404 "Not Found".
sipp_caller_scenario trunk_unmapped none "status 404"
sipp_call "trunk call to an unmapped number" trunk_unmapped 127.0.0.3 555 +4930555
expect_status "trunk call to an unmapped number" trunk_unmapped "SIP/2.0 404 Not Found"
grep -q "Port [0-9]*: No destination found for the call" "$log" || fail "no log line for the unmapped trunk call"

# 2. Every CO line the call could take is busy: the trunk's cobusy answer.
sipp_caller_scenario trunk_busy none "status 486"
sipp_call "trunk call with every CO line busy" trunk_busy 127.0.0.3 100 +4930555
expect_status "trunk call with every CO line busy" trunk_busy "SIP/2.0 486 All lines busy"

# 3. The hotel room may not dial outside: 503.
sipp_caller_scenario hotel auth "status 503"
sipp_call "hotel room dialling outside" hotel 127.0.0.2 0049301234567 101 pw101secret
expect_status "hotel room dialling outside" hotel "SIP/2.0 503 Service Unavailable"

# 4. 102 registers and rings for 100's call, which is left ringing: the
# tenant's one call.
# The phone's ringing side is a second sipp on the registered port: the
# INVITE comes with a Call-ID of its own, which the registering scenario
# would not take.
sipp_register 102 pw102secret 127.0.0.2
sipp_device_scenario ring ring
sipp_device ring 127.0.0.2 "$SIPP_PORT"
phone_pid=$DEVICE_PID

sipp_caller_scenario ringing auth rung
sipp_call "a call to 102 that rings" ringing 127.0.0.2 102 100 pw100secret
grep -Eq "Call [0-9]+: New call created with Call-ID [^ ]+@127.0.0.2$" "$log" || fail "the admitted call was not logged"

# 5. The tenant has its one call: the next is refused, the emergency number not.
sipp_caller_scenario second auth "status 503"
sipp_call "a second call while one rings" second 127.0.0.2 102 100 pw100secret
expect_status "a second call while one rings" second "SIP/2.0 503 Service Unavailable"
grep -q "Port [0-9]*: Reject call because of too many calls in domain" "$log" || fail "no log line for the call limit"

sipp_caller_scenario emergency auth "status 404"
before=$(grep -c "New call created with Call-ID" "$log")
sipp_call "the emergency number while one call rings" emergency 127.0.0.2 911 100 pw100secret
got=$(status_line emergency)
[ "$got" != "SIP/2.0 503 Service Unavailable" ] || fail "the emergency call was refused by the call limit"
[ "$(grep -c "New call created with Call-ID" "$log")" -gt "$before" ] || fail "the emergency call got no call object"

stop_job "$phone_pid"
stop_daemon "$DAEMON_PID"
echo "incoming call routing: ok"
