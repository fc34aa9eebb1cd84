#!/usr/bin/env bash
# The offer to camp on a busy extension ends when the caller presses nothing:
# 112 and 114 (no call waiting; 114 without mailbox) are kept busy in calls
# from sipp at 127.0.0.3 to 113 (sipp at 127.0.0.4, answering both). baresip
# as 100 (127.0.0.2) calls 112 and as 101 (127.0.0.5) calls 114 at the same
# time; both are answered with the offer ("busy / press 1 for a callback")
# and press no key. After the offer's three rounds 100 reaches 112's mailbox
# and 101, with no mailbox to go to, is released.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
source "$(dirname "$0")/baresip.sh"

# 112's mailbox takes the caller whatever room the machine's disk has (below
# min_file_sys it would end the call after its full-mailbox prompt).
first_start_on_free_ports "log_event_app=9" "log_event_sip=5" "min_file_sys=0"
tenant_rows 100 101 113
tenant_extension 112 "<cw>false</cw>"
tenant_extension 114 "<cw>false</cw><mb_enable>false</mb_enable>"
start_test_daemon
need_audio_files

sipp_register 113 pw113secret 127.0.0.4
sipp_device_scenario held answer
sipp_device held 127.0.0.4 "$SIPP_PORT" 2
held_device=$DEVICE_PID
# The busy calls outlast the offers.
SIPP_SECONDS=110 sipp_hold busy_112 127.0.0.3 113 112 pw112secret
hold_112=$HOLD_PID
SIPP_SECONDS=110 sipp_hold busy_114 127.0.0.3 113 114 pw114secret
hold_114=$HOLD_PID

baresip_tone "$dir/1000.wav" 1000
baresip_phone 100 127.0.0.2 "$dir/1000.wav"
baresip_phone 101 127.0.0.5 "$dir/1000.wav"
baresip_command 100 dial 112
baresip_command 101 dial 114
baresip_wait 100 CALL_ESTABLISHED 15
baresip_wait 101 CALL_ESTABLISHED 15

# Three rounds of some 14 s each (prompts and their pause).
wait_for_line "$log" "Set call context to 112 \\(mailbox\\)" 70
baresip_wait 101 CALL_CLOSED 70
[ "$(grep -ac "No key after 3 rounds of the callback offer" "$log")" = 2 ] ||
    fail "the offers did not end after three rounds: $(grep -a "callback\|Play" "$log" | tail -n 30)"
[ "$(baresip_count 100 CALL_CLOSED)" = 0 ] || fail "100 was released instead of reaching the mailbox"
baresip_command 100 hangup
baresip_wait 100 CALL_CLOSED 15
baresip_stop 100
baresip_stop 101

sipp_release busy_112 "$hold_112"
sipp_release busy_114 "$hold_114"
sipp_done "113 in both calls" "$held_device" held
stop_daemon "$DAEMON_PID"
echo "callback offer rounds test passed"
