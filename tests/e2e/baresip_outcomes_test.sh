#!/usr/bin/env bash
# What a caller gets when the called phone does not take the call, with
# baresip phones and every setting at its default, the installation's audio
# files in the root directory: 261 on 127.0.9.6 calls 262 on 127.0.9.7.
#   1. 262 rings: 261 hears the ringback tone (425 Hz) as early media. 262
#      rejects with 486: 261, an extension, is answered with the offer to
#      camp on, which it hears spoken.
#   2. Without the offer's prompt file, the rejection gives 261 "486 Busy
#      Here" at once instead of a connected silence.
#   3. 262 does not answer (no cfn, no mailbox; noa_timeout 4 s), the
#      no-answer prompt missing: 261 gets "408 Request Timeout".
#   4. 263 is not registered and has no mailbox: 261 gets "480 Temporarily
#      Unavailable".
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

first_start_on_free_ports "log_event_app=9" "log_event_sip=5" "log_event_media=5"
TENANT_DOMAIN="<noa_timeout>4</noa_timeout>" tenant_rows 261
tenant_extension 262 "<mb_enable>false</mb_enable>"
tenant_extension 263 "<mb_enable>false</mb_enable>"
need_audio_files
start_test_daemon

baresip_tone "$dir/1000.wav" 1000
baresip_tone "$dir/500.wav" 500
baresip_phone 261 127.0.9.6 "$dir/1000.wav"
baresip_phone 262 127.0.9.7 "$dir/500.wav" manual

# closed_with EXT BEFORE SECONDS STATUS: the phone ends its call (its CALL_CLOSED
# count passes BEFORE) within SECONDS, and the end names STATUS.
closed_with() {
    baresip_wait "$1" CALL_CLOSED "$3" "$2"
    baresip_event "$1" CALL_CLOSED | has_line -F "$4" || fail "261's call did not end with '$4': $(baresip_event "$1" CALL_CLOSED)"
}

# The newest recording of 261 as 8 kHz mono raw samples.
newest_recording() {
    local file raw=$dir/$1.raw i
    baresip_recording file 261 newest
    for ((i = 0; i < 50; i++)); do
        sox "$file" -t raw -e signed -b 16 -r 8000 -c 1 "$raw" 2>/dev/null && break
        sleep 0.1
    done
    echo "$raw"
}

# 1. Ringing, then the rejection and the callback offer.
baresip_command 261 dial 262
baresip_wait 262 CALL_INCOMING 15
sleep 3
established=$(baresip_count 261 CALL_ESTABLISHED)
baresip_command 262 hangup
baresip_wait 261 CALL_ESTABLISHED 15 "$established"
sleep 5
closed=$(baresip_count 261 CALL_CLOSED)
baresip_command 261 hangup
baresip_wait 261 CALL_CLOSED 15 "$closed"
# The phone closes its recording a moment after the call ends.
sleep 1
raw=$(newest_recording offer)
# The first 2.5 s are the ringing: the ringback tone and the pauses between.
"$E2E_PYTHON" "$E2E_HERE/tone_check.py" "$raw" 425 --from 0 --to 2.5 --share-only --min-share 0.9 >"$dir/ringback.txt" ||
    fail "261 did not hear the ringback while 262 rang: $(cat "$dir/ringback.txt")"
cat "$dir/ringback.txt"
# The last seconds are the spoken offer (speech, not the tones of either phone).
level=$(sox -t raw -e signed -b 16 -r 8000 -c 1 "$raw" -n trim -4.5 4 stat 2>&1 | awk '/RMS +amplitude/ { print $3 }')
awk -v l="$level" 'BEGIN { exit !(l > 0.01) }' || fail "261 heard no offer after the rejection (RMS $level)"
echo "the offer's level (RMS): $level"
grep -aq "aa_busy_callback.wav" "$log" || fail "the offer was not played: $(grep -a "Call Handler" "$log" | tail -n 20)"

# 2. The offer's prompt is missing: 486 instead.
rm "$dir/audio_en/aa_busy_callback.wav"
closed=$(baresip_count 261 CALL_CLOSED)
incoming=$(baresip_count 262 CALL_INCOMING)
baresip_command 261 dial 262
baresip_wait 262 CALL_INCOMING 15 "$incoming"
sleep 1
baresip_command 262 hangup
closed_with 261 "$closed" 5 "486 Busy Here"
grep -aq "No callback offer: the prompt audio_en/aa_busy_callback.wav is missing" "$log" ||
    fail "no line on the missing offer: $(grep -a "Call Handler" "$log" | tail -n 20)"

# 3. No answer.
rm "$dir/audio_en/aa_no_answer.wav"
closed=$(baresip_count 261 CALL_CLOSED)
incoming=$(baresip_count 262 CALL_INCOMING)
baresip_command 261 dial 262
baresip_wait 262 CALL_INCOMING 15 "$incoming"
closed_with 261 "$closed" 9 "408 Request Timeout"

# 4. Not registered.
closed=$(baresip_count 261 CALL_CLOSED)
baresip_command 261 dial 263
closed_with 261 "$closed" 5 "480 Temporarily Unavailable"

baresip_stop 261
baresip_stop 262
stop_daemon "$DAEMON_PID"
echo "ok"
