#!/usr/bin/env bash
# Calling a service flag with its PIN: baresip 100, which has no right toward
# the flag "night" (PIN 1234), calls 900 and types the PIN as telephone
# events; the flag turns true and its row file says so. A second call types
# three wrong PINs and is hung up, with "Service flag 900: Too many wrong
# PINs" in the log. The daemon stops cleanly.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

first_start_on_free_ports "log_event_app=9"
tenant_rows 100
row users/80.xml '<alias>80</alias><domain>1</domain><id>1</id><type>srvflags</type>'
row user_alias/80.xml '<domain>1</domain><name>900</name><type>acc</type><user>80</user>'
row srvflags/1.xml '<pin>1234</pin><state>false</state>'
# The tenant's only group has no members: 100 holds no right toward the flag.
row groups/1.xml '<domain>1</domain><name>nobody</name><members>{"specific":[]}</members>'
start_test_daemon

baresip_tone "$dir/500.wav" 500
baresip_phone 100 127.0.0.2 "$dir/500.wav" auto
baresip_command 100 dial 900
baresip_wait 100 CALL_ESTABLISHED 15
# Keys in the first 330 ms of the phone's audio are dropped by design.
sleep 1
baresip_command 100 sndcode 1234
grep -q "No permission to change service flag" "$log" && fail "the flag had no PIN"
for ((i = 0; i < 100; i++)); do
    grep -q "<state>true</state>" "$dir/srvflags/1.xml" 2>/dev/null && break
    sleep 0.1
done
grep -q "<state>true</state>" "$dir/srvflags/1.xml" ||
    fail "the PIN did not switch the flag: $(cat "$dir/srvflags/1.xml"; grep -iE 'flag|dtmf' "$log" | tail -n 20)"
baresip_wait 100 CALL_CLOSED 30

baresip_command 100 dial 900
baresip_wait 100 CALL_ESTABLISHED 15 1
sleep 1
baresip_command 100 sndcode 000000000000
baresip_wait 100 CALL_CLOSED 30 1
grep -q "Service flag 900: Too many wrong PINs" "$log" ||
    fail "the wrong PINs were not logged: $(grep -iE "service flag|wrong|486" "$log" | tail -n 20)"
grep -q "<state>true</state>" "$dir/srvflags/1.xml" || fail "the wrong PINs changed the flag"

stop_daemon "$DAEMON_PID"
echo "service flag call: ok"
