#!/usr/bin/env bash
# One extension, two phones: sipp devices at 127.0.0.4 and 127.0.0.5 both
# register as 102; a call from 100 rings both, the first to answer wins and
# the other gets CANCEL with the reason "Call completed elsewhere". The first
# call is hung up by the caller, the second by the answering phone; each
# finished call's CDR reaches the tenant's web receiver as JSON.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

first_start_on_free_ports "log_event_app=9" "log_event_general=9"
cdr_receiver

TENANT_DOMAIN="<cdr_adr>webcdr:127.0.0.1:$cdr_port/cdr</cdr_adr>" tenant_rows 100 102
start_test_daemon

sipp_register 102 pw102secret 127.0.0.4
port_a=$SIPP_PORT
sipp_register 102 pw102secret 127.0.0.5
port_b=$SIPP_PORT

sipp_device_scenario answering answer
sipp_device_scenario answering_bye answer-bye
sipp_device_scenario ringing cancelled
sipp_caller_scenario caller_bye auth bye
sipp_caller_scenario caller_hungup auth hungup

reason='Reason: SIP;cause=200;text="Call completed elsewhere"'

# 1. The caller hangs up.
sipp_device answering 127.0.0.4 "$port_a"
answering=$DEVICE_PID
sipp_device ringing 127.0.0.5 "$port_b"
ringing=$DEVICE_PID
sipp_call "a call to two phones, hung up by the caller" caller_bye 127.0.0.2 102 100 pw100secret
sipp_done "the answering phone" "$answering" answering
sipp_done "the phone that lost the call" "$ringing" ringing
grep -q "^CANCEL sip:" "$dir/ringing.msg" || fail "no CANCEL reached the other phone"
tr -d '\r' <"$dir/ringing.msg" | has_line -F "$reason" || fail "the CANCEL lacks '$reason': $(grep -A 12 '^CANCEL' "$dir/ringing.msg")"
grep -q "^ACK sip:" "$dir/answering.msg" || fail "the answer was not acknowledged"
grep -q "^BYE sip:" "$dir/answering.msg" || fail "the caller's hang-up did not reach the answering phone"
wait_for_cdrs 1

# 2. The answering phone hangs up; the other is cancelled again.
mv "$dir/ringing.msg" "$dir/ringing1.msg"
sipp_device answering_bye 127.0.0.4 "$port_a"
answering=$DEVICE_PID
sipp_device ringing 127.0.0.5 "$port_b"
ringing=$DEVICE_PID
sipp_call "a call to two phones, hung up by the phone" caller_hungup 127.0.0.2 102 100 pw100secret
sipp_done "the phone that hangs up" "$answering" answering_bye
sipp_done "the phone that lost the second call" "$ringing" ringing
tr -d '\r' <"$dir/ringing.msg" | has_line -F "$reason" || fail "the second CANCEL lacks the reason"
grep -q "^BYE sip:" "$dir/caller_hungup.msg" || fail "the phone's hang-up did not reach the caller"
wait_for_cdrs 2
grep -c "^/cdr application/json " "$dir/cdrs.txt" | has_line -x 2 || fail "CDR posts: $(cat "$dir/cdrs.txt")"

stop_daemon "$DAEMON_PID"
echo "two device call: ok"
