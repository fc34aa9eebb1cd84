#!/usr/bin/env bash
# The tone of an attended transfer reaches both parties that are joined. In
# the tenant pbx.test with att "true", sipp as 100 (127.0.0.2, digest) calls
# 102 (127.0.0.4) and then 101 (127.0.0.3), both answered; 100 sends a REFER
# in the second call whose Refer-To replaces the first. The daemon accepts it
# (202 and the final NOTIFY), releases both of 100's legs, joins 101 and 102
# and plays the join tone, the WAV the test puts at audio_moh/dongding.wav
# in the root directory (700 Hz), on both. Each phone's media goes to a
# receiver of its own (rtp_receiver.py); sox finds the 700 Hz tone in what
# each received.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

command -v sox >/dev/null || fail "sox is missing: install the Debian package sox (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_app=9" "log_event_sip=5"

TENANT_WHITE_LIST=127.0.0.2/32 TENANT_DOMAIN="<att>true</att>" tenant_rows 100 101 102
row accesslist/2.xml "<adr>127.0.0.3</adr><mask>32</mask><type>true</type>"
row accesslist/3.xml "<adr>127.0.0.4</adr><mask>32</mask><type>true</type>"
mkdir -p "$dir/audio_moh"
sox -n -r 8000 -c 1 -b 16 "$dir/audio_moh/dongding.wav" synth 2 sine 700 vol 0.5
start_test_daemon

sipp_register 101 pw101secret 127.0.0.3
port_101=$SIPP_PORT
sipp_register 102 pw102secret 127.0.0.4
port_102=$SIPP_PORT

rtp_receiver 101 127.0.0.3
rtp_receiver 102 127.0.0.4
sipp_media_device joined101 101 127.0.0.3 "${rtp_port[101]}" "bye 6000" info
sipp_media_device joined102 102 127.0.0.4 "${rtp_port[102]}" hungup info
sipp_device joined101 127.0.0.3 "$port_101"
device_101=$DEVICE_PID
sipp_device joined102 127.0.0.4 "$port_102"
device_102=$DEVICE_PID

# 1. 100 calls 102: the call to be replaced, up until the daemon releases
# 100's leg of it.
sipp_caller_scenario consult auth hungup
sipp_call_background consult 127.0.0.2 102 100 pw100secret
consult_pid=$CALLER_PID
sipp_answered consult "$consult_pid" joined102
consult_id=$({ grep -a -m 1 "^Call-ID:" "$dir/consult.msg" || true; } | sed 's/^Call-ID: *//' | tr -d '\r')
[ -n "$consult_id" ] || fail "no Call-ID in the consultation call's trace"

# 2. 100 calls 101 and, once answered, sends the REFER whose Refer-To
# replaces the consultation call; it gets 202 and the final NOTIFY, and its
# leg is released. 101 and 102 are joined and hear the tone.
sipp_caller_scenario transfer auth "bye 500"
sipp_refer_replaces transfer "$consult_id" x y accepted
mark=$(wc -l <"$log")
SIPP_PEER_OUTPUT=$dir/joined101.msg sipp_call "the transferring call" transfer 127.0.0.2 101 100 pw100secret
sipp_done "the consultation call was not released by the transfer" "$consult_pid" consult
SIPP_PEER_OUTPUT=$dir/joined102.msg sipp_done "101 in the joined call" "$device_101" joined101
SIPP_PEER_OUTPUT=$dir/joined101.msg sipp_done "102 in the joined call" "$device_102" joined102
tail -n +$((mark + 1)) "$log" | has_line -a "Play audio_moh/dongding.wav, caching true" ||
    fail "the join tone was not played: $(tail -n +$((mark + 1)) "$log" | tail -n 40)"
for ext in 101 102; do
    stop_job "${receiver_pid[$ext]}"
    [ -s "$dir/heard-$ext.wav" ] || fail "the receiver of $ext wrote nothing: $(cat "$dir/rtp-$ext.out")"
    # Only what is not silence: the tone, wherever in the call it came.
    sox "$dir/heard-$ext.wav" "$dir/tone-$ext.wav" silence 1 0.02 2% -1 0.02 2%
    stat=$(sox "$dir/tone-$ext.wav" -n stat 2>&1)
    frequency=$(awk '/Rough +frequency/ { print $3 }' <<<"$stat")
    length=$(awk '/Length \(seconds\)/ { print $3 }' <<<"$stat")
    [ -n "$frequency" ] && [ "$frequency" -ge 630 ] && [ "$frequency" -le 770 ] ||
        fail "$ext did not hear the 700 Hz join tone ($(cat "$dir/rtp-$ext.out")): $stat"
    awk -v l="${length:-0}" 'BEGIN { exit !(l >= 0.5) }' ||
        fail "$ext heard only $length s of the join tone: $stat"
done

stop_daemon "$DAEMON_PID"
echo "transfer tone: ok"
