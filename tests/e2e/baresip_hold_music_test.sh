#!/usr/bin/env bash
# A held party hears music on hold: baresip as 100 (127.0.0.2, 1000 Hz) calls
# 101 (127.0.0.3, 500 Hz), which answers; 100 puts the call on hold (a
# re-INVITE with a=sendonly) for 5 s, during which 101 hears the tenant's
# music (a 700 Hz file) and not 100's tone; after the resume each hears the
# other again.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

first_start_on_free_ports "log_event_app=9" "log_event_sip=5"

TENANT_DOMAIN="<moh>4</moh>" tenant_rows 100 101
row mohs/4.xml "<domain>1</domain><type>file</type><file>tone700.wav</file>"
mkdir -p "$dir/audio_moh"
sox -n -r 8000 -c 1 -b 16 "$dir/audio_moh/tone700.wav" synth 30 sine 700 vol 0.4
start_test_daemon

baresip_tone "$dir/1000.wav" 1000
baresip_tone "$dir/500.wav" 500
baresip_phone 100 127.0.0.2 "$dir/1000.wav"
baresip_phone 101 127.0.0.3 "$dir/500.wav"

# heard_between EXT FROM LENGTH HZ: the phone's recording, once it has quit,
# holds the tone from FROM seconds before its end for LENGTH seconds.
heard_between() {
    local file f stat
    baresip_recording file "$1" newest
    stat=$(sox "$file" -n trim "-$2" "$3" stat 2>&1) || fail "no part -$2 $3 in $file: $stat"
    f=$(awk '/Rough +frequency/ { print $3 }' <<<"$stat")
    [ -n "$f" ] && [ "$f" -ge $(($4 * 9 / 10)) ] && [ "$f" -le $(($4 * 11 / 10)) ] ||
        fail "$1 did not hear $4 Hz from $2 s before the end: $stat $(grep -a "hold\|Hold\|moh\|Play" "$log" | tail -n 20)"
}

baresip_command 100 dial 101
baresip_wait 100 CALL_ESTABLISHED 15
baresip_wait 101 CALL_ESTABLISHED 15
sleep 3
baresip_command 100 hold
sleep 5
baresip_command 100 resume
sleep 3
baresip_command 100 hangup
baresip_wait 100 CALL_CLOSED 15
baresip_wait 101 CALL_CLOSED 15
baresip_stop 100
baresip_stop 101

# 101's recording: the music in the middle of the hold, then 100 again; 100
# hears 101 after the resume.
heard_between 101 7 3 700
heard_between 101 2.5 2 1000
heard_between 100 2.5 2 500

stop_daemon "$DAEMON_PID"
echo "hold music test passed"
