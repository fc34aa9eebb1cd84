#!/usr/bin/env bash
# The call-management menu bridges two parked calls. baresip phones: 101
# (127.0.0.3, 500 Hz) and 102 (127.0.0.4, 1500 Hz) call 100 (127.0.0.2,
# 1000 Hz, answering by itself), which parks each call by a REFER to an
# orbit (700, 701). 100 then dials "*54" and types "4": the two parked
# parties are bridged, the menu says so ("$a/aa_bridge_success.wav") and
# starts again; 100 hangs up, and 101 and 102 hear each other. The daemon
# stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

first_start_on_free_ports "log_event_app=9" "log_event_sip=5"
TENANT_DOMAIN="<code_cm>*54</code_cm><code_park>*85</code_park>" tenant_rows 100 101 102
orbit() {   # orbit NUMBER ROW
    row "users/$1.xml" "<alias>$1</alias><domain>1</domain><id>$2</id><type>orbits</type>"
    row "user_alias/$1.xml" "<domain>1</domain><name>$1</name><type>acc</type><user>$1</user>"
    row "orbits/$2.xml" "<msg>short</msg>"
}
orbit 700 1
orbit 701 2
need_audio_files
start_test_daemon

declare -A tone=([100]=1000 [101]=500 [102]=1500)
for ext in 100 101 102; do
    baresip_tone "$dir/${tone[$ext]}.wav" "${tone[$ext]}"
    baresip_phone "$ext" "127.0.0.$((ext - 98))" "$dir/${tone[$ext]}.wav" auto
done
# park CALLER ORBIT: the caller calls 100, which parks the call on the orbit.
park() {
    local established=$(baresip_count 100 CALL_ESTABLISHED) closed=$(baresip_count 100 CALL_CLOSED)
    baresip_command "$1" dial 100
    baresip_wait 100 CALL_ESTABLISHED 15 "$established"
    sleep 2
    baresip_command 100 transfer "sip:$2@pbx.test"
    baresip_wait 100 CALL_CLOSED 15 "$closed"
    wait_for_line "$log" "Set call context to $2 \\(orbit\\)"
}
park 101 700
park 102 701

established=$(baresip_count 100 CALL_ESTABLISHED)
closed=$(baresip_count 100 CALL_CLOSED)
baresip_command 100 dial "*54"
baresip_wait 100 CALL_ESTABLISHED 15 "$established"
# Keys in the first 330 ms of the phone's audio are dropped by design.
sleep 2
baresip_command 100 sndcode 4
wait_for_line "$log" "Play audio_en/aa_bridge_success.wav" 30
# The menu then starts again, now without parked calls; 100 leaves it.
sleep 2
baresip_command 100 hangup
baresip_wait 100 CALL_CLOSED 15 "$closed"
sleep 3
c101=$(baresip_count 101 CALL_CLOSED)
c102=$(baresip_count 102 CALL_CLOSED)
baresip_command 101 hangup
baresip_wait 101 CALL_CLOSED 15 "$c101"
baresip_wait 102 CALL_CLOSED 15 "$c102"
for ext in 101 102; do
    baresip_recording file "$ext" newest
    other=$([ "$ext" = 101 ] && echo 1500 || echo 500)
    verdict=""
    for ((i = 0; i < 50; i++)); do
        verdict=$("$E2E_PYTHON" "$E2E_HERE/tone_mix.py" "$file" 3.5 2.5 --present "$other" --absent 1000 2>&1) && break
        verdict="failed: $verdict"
        sleep 0.1
    done
    [[ $verdict != failed:* ]] || fail "$ext did not hear the other parked party after the bridge: $verdict"
done

for ext in 100 101 102; do baresip_stop "$ext"; done
stop_daemon "$DAEMON_PID"
echo "ok"
