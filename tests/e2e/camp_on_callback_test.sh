#!/usr/bin/env bash
# Camping on a busy extension, with baresip phones: 101 (no call waiting,
# 127.0.9.9) is in a call with 102 (127.0.9.10); 100 (127.0.9.8) calls 101,
# is answered with the offer to call back and presses 1 (RFC 4733), then
# hangs up. When 101's call ends the daemon calls 100 by itself; 100 answers,
# hears that the extension is now available, presses 1, and 101 rings with
# the call. The daemon stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

first_start_on_free_ports "log_event_app=9" "log_event_sip=5" "log_event_media=9"
tenant_rows 100 102
tenant_extension 101 "<cw>false</cw>"
need_audio_files
start_test_daemon

baresip_tone "$dir/1000.wav" 1000
baresip_tone "$dir/500.wav" 500
baresip_tone "$dir/1500.wav" 1500
baresip_phone 100 127.0.9.8 "$dir/1000.wav"
baresip_phone 101 127.0.9.9 "$dir/500.wav"
baresip_phone 102 127.0.9.10 "$dir/1500.wav"

# 101 is busy with 102.
baresip_command 101 dial 102
baresip_wait 102 CALL_ESTABLISHED 15
baresip_wait 101 CALL_ESTABLISHED 15
# baresip answering by itself reports no CALL_INCOMING: a call to 101 shows
# as either event.
rung_101=$(baresip_count 101 "CALL_INCOMING|CALL_ESTABLISHED")

# 100 calls 101 and takes the offer.
baresip_command 100 dial 101
baresip_wait 100 CALL_ESTABLISHED 15
wait_for_line "$log" "aa_busy_callback.wav" 15
# Keys in the first moments of the phone's audio are dropped by design.
sleep 2
baresip_command 100 sndcode 1
wait_for_line "$log" "bi_active.wav" 15
closed_100=$(baresip_count 100 CALL_CLOSED)
baresip_command 100 hangup
baresip_wait 100 CALL_CLOSED 15 "$closed_100"
[ "$(baresip_count 101 "CALL_INCOMING|CALL_ESTABLISHED")" = "$rung_101" ] || fail "101 rang while it was busy"

# 101's call ends: the daemon calls 100 back.
established_100=$(baresip_count 100 CALL_ESTABLISHED)
closed_102=$(baresip_count 102 CALL_CLOSED)
baresip_command 101 hangup
baresip_wait 102 CALL_CLOSED 15 "$closed_102"
baresip_wait 100 CALL_ESTABLISHED 30 "$established_100"
wait_for_line "$log" "aa_now_available.wav" 15
sleep 2
baresip_command 100 sndcode 1
baresip_wait 101 "CALL_INCOMING|CALL_ESTABLISHED" 30 "$rung_101"
baresip_event 101 "CALL_INCOMING|CALL_ESTABLISHED" | has_line '"direction": "incoming".*"peeruri": "sip:100@pbx.test"' ||
    fail "the call 101 got is not 100's: $(baresip_event 101 "CALL_INCOMING|CALL_ESTABLISHED")"

closed_100=$(baresip_count 100 CALL_CLOSED)
baresip_command 100 hangup
baresip_wait 100 CALL_CLOSED 15 "$closed_100"
for ext in 100 101 102; do baresip_stop "$ext"; done
stop_daemon "$DAEMON_PID"
echo "ok"
