#!/usr/bin/env bash
# Real phones picking up and being reminded. baresip 100 (127.0.0.2, 1000 Hz)
# calls 101 (127.0.0.3, answering by hand), which rings; 102 (127.0.0.4,
# 500 Hz) dials the directed pickup code *87101 and talks to 100, while 101's
# ringing ends. Then 100 calls 101 again, 101 answers and parks the call by a
# REFER to orbit 700, whose reminder is 5 s: 101 rings again with the parked
# call, answers it and talks to 100.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

first_start_on_free_ports "log_event_app=9" "log_event_general=9"

TENANT_DOMAIN="<code_pickup>*87</code_pickup><code_park>*85</code_park><code_retrieve>*86</code_retrieve>" tenant_rows 100 101 102
row users/700.xml "<alias>700</alias><domain>1</domain><id>1</id><type>orbits</type>"
row user_alias/700.xml "<domain>1</domain><name>700</name><type>acc</type><user>700</user>"
row orbits/1.xml "<reminder>5</reminder>"
# 102 may pick up 101's calls.
row groups/1.xml '<domain>1</domain><name>pickers</name><members>{"specific":["102"]}</members>'
row group_permissions/1.xml '<ref>1</ref><name>pickup</name><scope>{"specific":["101"]}</scope>'
start_test_daemon

declare -A tone=([100]=1000 [101]=800 [102]=500)
for ext in 100 101 102; do
    baresip_tone "$dir/${tone[$ext]}.wav" "${tone[$ext]}"
    baresip_phone "$ext" "127.0.0.$((ext - 98))" "$dir/${tone[$ext]}.wav" "$([ "$ext" = 101 ] && echo manual || echo auto)"
done
# The pickup: 101 rings, 102 takes the call.
baresip_command 100 dial 101
baresip_wait 101 CALL_INCOMING 15
# A call that only just began to ring is not taken yet.
sleep 2
closed_101=$(baresip_count 101 CALL_CLOSED)
baresip_command 102 dial "*87101"
baresip_wait 102 CALL_ESTABLISHED 15
baresip_wait 100 CALL_ESTABLISHED 15
baresip_wait 101 CALL_CLOSED 15 "$closed_101"
wait_for_line "$log" "Drop call after successful connect"
sleep 3
closed_100=$(baresip_count 100 CALL_CLOSED)
closed_102=$(baresip_count 102 CALL_CLOSED)
baresip_command 102 hangup
baresip_wait 102 CALL_CLOSED 15 "$closed_102"
baresip_wait 100 CALL_CLOSED 15 "$closed_100"
baresip_recording heard 102 newest
baresip_heard "$heard" 1000 2
baresip_recording heard 100 newest
baresip_heard "$heard" 500 2

# The reminder: the parked call rings its parker again after 5 s.
incoming_101=$(baresip_count 101 CALL_INCOMING)
established_100=$(baresip_count 100 CALL_ESTABLISHED)
baresip_command 100 dial 101
baresip_wait 101 CALL_INCOMING 15 "$incoming_101"
baresip_command 101 accept
baresip_wait 100 CALL_ESTABLISHED 15 "$established_100"
sleep 2
incoming_101=$(baresip_count 101 CALL_INCOMING)
established_101=$(baresip_count 101 CALL_ESTABLISHED)
closed_101=$(baresip_count 101 CALL_CLOSED)
baresip_command 101 transfer "sip:700@pbx.test"
baresip_wait 101 CALL_CLOSED 15 "$closed_101"
wait_for_line "$log" "Set call context to 700 \\(orbit\\)"
baresip_wait 101 CALL_INCOMING 30 "$incoming_101"
wait_for_line "$log" "Park reminder for extension"
baresip_command 101 accept
baresip_wait 101 CALL_ESTABLISHED 15 "$established_101"
sleep 3
closed_100=$(baresip_count 100 CALL_CLOSED)
closed_101=$(baresip_count 101 CALL_CLOSED)
baresip_command 101 hangup
baresip_wait 101 CALL_CLOSED 15 "$closed_101"
baresip_wait 100 CALL_CLOSED 15 "$closed_100"
baresip_recording heard 101 newest
baresip_heard "$heard" 1000 2

for ext in 100 101 102; do baresip_stop "$ext"; done
stop_daemon "$DAEMON_PID"
echo "pickup and park reminder with phones: ok"
