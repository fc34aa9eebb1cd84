#!/usr/bin/env bash
# A hotel whose staff make the wake-up calls: the tenant's wakeup_acd names
# the queue 300, whose agent is 201 (baresip, answering by hand). The room
# 102, "Ann Lee" (baresip, answering by itself), dials the wake-up code *62
# and keys the time of the current minute, which makes the wake-up due at
# once; it hangs up. The wake-up becomes a task of the queue: 201 rings with
# the room as caller, shown with the shipped dictionary's wake-up text; it
# answers and hears the announcement, and then the room's phone rings,
# answers and is connected with the agent, which clears the room's wake-up.
# The daemon stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

first_start_on_free_ports "log_event_app=9" "log_event_sip=5"
TENANT_DOMAIN="<code_wakeup>*62</code_wakeup><wakeup_acd>300</wakeup_acd>" tenant_rows 201
tenant_extension 102 "<first_name>Ann</first_name><display_name>Lee</display_name>"
row users/300.xml "<alias>300</alias><domain>1</domain><id>1</id><type>acds</type>"
row user_alias/300.xml "<domain>1</domain><name>300</name><type>acc</type><user>300</user>"
row acds/1.xml "<all_agents>201</all_agents>"
need_audio_files
start_test_daemon

sox -n -r 8000 -c 1 -b 16 "$dir/silence.wav" trim 0 60
baresip_phone 201 127.0.0.11 "$dir/silence.wav" manual
baresip_phone 102 127.0.0.12 "$dir/silence.wav" auto

# The time keyed is the current minute's (the tenant keeps the default zone,
# UTC): not so near the minute's end that the keys come after it.
while [ "$(date -u +%S)" -ge 40 ]; do sleep 1; done
wake=$(date -u +%H%M)
baresip_command 102 dial '*62'
baresip_wait 102 CALL_ESTABLISHED 15
# Keys in the first moment of a call's audio are dropped by design.
sleep 1.5
for ((i = 0; i < ${#wake}; i++)); do
    baresip_command 102 sndcode "${wake:i:1}"
    sleep 0.6
done
wait_for_line "$log" "Wakeup call for 102@pbx.test" 20
baresip_command 102 hangup
baresip_wait 102 CALL_CLOSED 15

# The agent's phone rings for the room.
baresip_wait 201 CALL_INCOMING 20
baresip_event 201 CALL_INCOMING |
    has_line -F '"peeruri": "sip:102@pbx.test", "peerdisplayname": "Wake-up call for Ann Lee"' ||
    fail "201 was not called for the room with the wake-up text: $(baresip_event 201 CALL_INCOMING)"
baresip_command 201 accept
baresip_wait 201 CALL_ESTABLISHED 15
wait_for_line "$log" "audio_en/wk_call_for\.wav" 15
# After the announcement the room is called and connected.
baresip_wait 102 CALL_ESTABLISHED 40 1
wait_for_line "$log" "Clearing wakeup for 102" 15
baresip_command 201 hangup
baresip_wait 201 CALL_CLOSED 15
baresip_wait 102 CALL_CLOSED 15 1
baresip_stop 201
baresip_stop 102

stop_daemon "$DAEMON_PID"
echo "ok"
