#!/usr/bin/env bash
# A call to an extension rings every registered device at once: sipp calls as
# 100 from 127.0.0.2, 101 is registered twice from 127.0.0.3. The first 200
# wins, the other device is cancelled with "Call completed elsewhere" and the
# caller's BYE ends the call; a caller's CANCEL ends both forks with plain
# CANCELs; two extensions forwarding all calls to each other end in 482
# "Loop Detected".
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

first_start_on_free_ports "log_event_app=9" "log_event_sip=9"

TENANT_WHITE_LIST=127.0.0.2/32 tenant_rows 100 101 102
# 103 and 104 forward every call to each other.
tenant_extension 103 "<cfa>104</cfa>"
tenant_extension 104 "<cfa>103</cfa>"
row groups/1.xml "<domain>1</domain><members></members><name>staff</name>"
# The test's other address is white-listed against blocking too.
row accesslist/2.xml "<adr>127.0.0.3</adr><mask>32</mask><type>true</type>"
start_test_daemon

sipp_register 101 pw101secret 127.0.0.3
port_a=$SIPP_PORT
sipp_register 101 pw101secret 127.0.0.3
port_b=$SIPP_PORT

# 1. Both devices ring, the first 200 wins; the other device learns that the
# call was completed elsewhere; the caller's BYE reaches the answering device.
sipp_device_scenario answering answer
sipp_device_scenario losing cancelled
sipp_device answering 127.0.0.3 "$port_a"
a=$DEVICE_PID
sipp_device losing 127.0.0.3 "$port_b"
b=$DEVICE_PID
sipp_caller_scenario first_answer auth bye
sipp_call "call answered on the first device" first_answer 127.0.0.2 101 100 pw100secret
grep -aq "^SIP/2.0 18[03] " "$dir/first_answer.msg" || fail "call answered on the first device: the caller heard no ringing before the answer"
sipp_done "the answering device" "$a" answering
sipp_done "the device that lost" "$b" losing
tr -d '\r' <"$dir/losing.msg" | grep -aF 'Reason: SIP;cause=200;text="Call completed elsewhere"' >/dev/null ||
    fail "the device that lost got no \"Call completed elsewhere\": $(cat "$dir/losing.msg")"

# 2. The caller cancels while both ring: plain CANCELs to both devices.
sipp_device_scenario ring_a cancelled
sipp_device_scenario ring_b cancelled
sipp_device ring_a 127.0.0.3 "$port_a"
a=$DEVICE_PID
sipp_device ring_b 127.0.0.3 "$port_b"
b=$DEVICE_PID
sipp_caller_scenario cancelled auth cancel
sipp_call "caller cancels while ringing" cancelled 127.0.0.2 101 100 pw100secret
sipp_done "first device cancelled" "$a" ring_a
sipp_done "second device cancelled" "$b" ring_b
for f in ring_a ring_b; do
    grep -aq "^CANCEL " "$dir/$f.msg" || fail "$f: no CANCEL received"
    ! grep -aq "Call completed elsewhere" "$dir/$f.msg" || fail "$f: a caller's CANCEL claimed the call was completed elsewhere"
done

# 3. 103 and 104 forward to each other: the chain ends with 482.
sipp_caller_scenario loop auth "status 482"
sipp_call "forward loop" loop 127.0.0.2 103 100 pw100secret
grep -aq "^SIP/2.0 482 Loop Detected" "$dir/loop.msg" || fail "forward loop: no 482 Loop Detected"

stop_daemon "$DAEMON_PID"
echo "extension call test passed"
