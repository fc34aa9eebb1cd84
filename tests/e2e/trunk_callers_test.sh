#!/usr/bin/env bash
# Callers meet the authentication policy of incoming calls: a call from the
# trunk's address (127.0.0.3) is admitted without a challenge and rings the
# extension, which answers; extension 100 is challenged, then admitted; a
# wrong password and an unknown user get the same challenge again; an INVITE
# from 127.0.0.9 that names only a tenant's domain, while that tenant has a
# trunk without address and outbound proxy, is challenged, never admitted as
# that trunk.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

first_start_on_free_ports "log_event_app=9" "log_event_general=9" "log_event_trunk=9"

tenant_rows 100 102
row trunks/1.xml "<domain>1</domain><name>Carrier</name><aadr>127.0.0.3</aadr>"
# A second tenant whose only trunk has neither address nor outbound proxy.
row domains/2.xml "<name>open.test</name>"
row domain_alias/2.xml "<domain>2</domain><name>open.test</name>"
row trunks/2.xml "<domain>2</domain><name>Open</name><reg_user>carrier</reg_user><reg_pass>trunk-secret</reg_pass>"
start_test_daemon

sipp_register 102 pw102secret 127.0.0.4
phone=$SIPP_PORT
sipp_device_scenario answering answer

# 1. The trunk's call is admitted at once and answered by 102.
sipp_caller_scenario from_trunk none bye
sipp_device answering 127.0.0.4 "$phone"
device=$DEVICE_PID
sipp_call "a call from the trunk" from_trunk 127.0.0.3 102 +4930555
sipp_done "102 answering the trunk's call" "$device" answering
! grep -q "^SIP/2.0 40[17]" "$dir/from_trunk.msg" || fail "the trunk's call was challenged"
grep -q "No authentication of call because call comes from trunk" "$log" || fail "the trunk's call was not admitted as such"

# 2. Extension 100 answers the challenge and is admitted.
sipp_caller_scenario from_extension auth bye
sipp_device answering 127.0.0.4 "$phone"
device=$DEVICE_PID
sipp_call "a call from extension 100" from_extension 127.0.0.2 102 100 pw100secret
sipp_done "102 answering 100's call" "$device" answering

# 3. A wrong password and an unknown user are challenged again, alike.
sipp_caller_scenario twice auth "status 401"
sipp_call "100 with a wrong password" twice 127.0.0.2 102 100 not-the-password
wrong=$({ grep -a -i "^\(WWW\|Proxy\)-Authenticate:" "$dir/twice.msg" || true; } | tail -n 1 | sed 's/nonce="[^"]*"//; s/opaque="[^"]*"//' | tr -d '\r')
[ -n "$wrong" ] || fail "no second challenge for the wrong password: $(tail -n 40 "$dir/twice.msg")"
sipp_caller_scenario unknown none challenge
sipp_call "an unknown user" unknown 127.0.0.2 102 199
stranger=$({ grep -a -i "^\(WWW\|Proxy\)-Authenticate:" "$dir/unknown.msg" || true; } | tail -n 1 | sed 's/nonce="[^"]*"//; s/opaque="[^"]*"//' | tr -d '\r')
[ "$wrong" = "$stranger" ] || fail "the challenges differ: '$wrong' and '$stranger' $(tail -n 25 "$log")"

# 4. Only the domain names the open trunk: challenged, not admitted.
sipp_caller_scenario open none challenge open.test
sipp_call "an INVITE naming only the tenant's domain" open 127.0.0.9 102 +4930777
grep -q "^SIP/2.0 40[17]" "$dir/open.msg" || fail "the domain-only INVITE was not challenged"
grep -q "Call matches trunk only by domain name, authenticating it" "$log" || fail "the open trunk was not matched by domain"
[ "$(grep -c "No authentication of call because call comes from trunk" "$log")" = 1 ] ||
    fail "the domain-only INVITE was admitted as the trunk"

stop_daemon "$DAEMON_PID"
echo "trunk callers: ok"
