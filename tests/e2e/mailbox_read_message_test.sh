#!/usr/bin/env bash
# The read-voicemail code with a message id plays that message to its owner.
# 101 (no PIN) has two messages, 3 (600 Hz) older than 1 (800 Hz); 102 (PIN
# 1234) has message 2 (1100 Hz). baresip as 101 (127.0.107.2) dials *6043:
# without a PIN to ask, the mailbox plays message 3 at once, and what 101
# hears holds 600 Hz and neither other message (Goertzel), once the mailbox
# went on to "mb_end_of_message" (900 Hz). baresip as 102 (127.0.107.3)
# dials *6042: its PIN is due, so the mailbox asks for it (1400 Hz) and
# plays nothing of the message before; after 1234 it reads 102's messages,
# and 102 hears 1400 Hz, then 1100 Hz. 101 dials *6042, 102's message: the
# code is refused with "*6042 requires own message" and the permission
# prompt (1700 Hz), 101 hears no 1100 Hz and message 2 is played no more.
# The daemon stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

first_start_on_free_ports "log_event_app=9" "min_file_sys=0"
tenant_rows 101 102
tenant_extension 102 "<mb_pin>1234</mb_pin><prompts>{\"name\":false}</prompts>"
mkdir -p "$dir/recordings" "$dir/audio_en" "$dir/audio_moh"
tone_file() { sox -n -r 8000 -c 1 -b 16 "$dir/$1" synth "$3" sine "$2" vol 0.5; }
tone_file recordings/msg1.wav 800 3
tone_file recordings/msg2.wav 1100 3
tone_file recordings/msg3.wav 600 3
tone_file audio_en/mb_end_of_message.wav 900 1
tone_file audio_en/ex_enter_access_code.wav 1400 1
tone_file audio_en/ex_permission.wav 1700 1
tone_file audio_en/mb_you_have.wav 500 1
now=$(date +%s)
message() {
    row "messages/$1.xml" "<user>$2</user><dest>$2</dest><type>vmail</type><new>true</new><start>$3.000000</start><duration>3</duration><from>&lt;sip:0301234567@pbx.test&gt;</from><filename>recordings/msg$1.wav</filename>"
}
message 1 11 "$((now - 60))"
message 2 12 "$((now - 60))"
message 3 11 "$((now - 600))"
start_test_daemon

baresip_tone "$dir/quiet.wav" 300
baresip_phone 101 127.0.107.2 "$dir/quiet.wav"
baresip_phone 102 127.0.107.3 "$dir/quiet.wav"

plays() { grep -acF "Play $1" "$log" || true; }
more_plays() { [ "$(plays "$1")" -gt "$2" ]; }
dumps() { find "$dir/phone-$1" -maxdepth 1 -name 'dump-*-dec.wav' | sort; }
# heard EXT BEFORE ARGS...: the dump of EXT's call that was not there in
# BEFORE holds the tones (tone_order.py's ARGS); a dump may be written a
# little after the hang-up.
heard() {
    local ext=$1 before=$2 file out i
    shift 2
    for ((i = 0; i < 50; i++)); do
        file=$(comm -13 <(echo "$before") <(dumps "$ext") | head -n 1)
        if [ -n "$file" ]; then
            out=$("$E2E_PYTHON" "$E2E_HERE/tone_order.py" "$file" "$@" 2>&1) && return 0
        fi
        nap 0.1
    done
    echo "${out:-no new dump of $ext}"
    return 1
}

# 101 reads message 3 by its id, with no PIN asked.
before=$(dumps 101)
ended=$(plays audio_en/mb_end_of_message.wav)
established=$(baresip_count 101 CALL_ESTABLISHED)
closed=$(baresip_count 101 CALL_CLOSED)
baresip_command 101 dial "*6043"
baresip_wait 101 CALL_ESTABLISHED 15 "$established"
eventually 30 more_plays audio_en/mb_end_of_message.wav "$ended" ||
    fail "message 3 was not played to its end: $(grep -a "Play \|star code" "$log" | tail -n 20)"
[ "$(plays recordings/msg3.wav)" = 1 ] || fail "message 3 was not played once: $(grep -a "Play " "$log" | tail -n 20)"
[ "$(plays recordings/msg1.wav)$(plays recordings/msg2.wav)" = 00 ] ||
    fail "another message was played: $(grep -a "Play " "$log" | tail -n 20)"
has_line -aF "Play audio_en/ex_enter_access_code.wav" "$log" && fail "101, who has no PIN, was asked for one"
baresip_command 101 hangup
baresip_wait 101 CALL_CLOSED 15 "$closed"
out=$(heard 101 "$before" 600 --absent 800 1100) || fail "101 did not hear message 3: $out"

# 102's PIN is due: the mailbox asks it before any message.
before=$(dumps 102)
ended=$(plays audio_en/mb_end_of_message.wav)
media=$(grep -acF "Received first RTP packet" "$log" || true)
established=$(baresip_count 102 CALL_ESTABLISHED)
closed=$(baresip_count 102 CALL_CLOSED)
baresip_command 102 dial "*6042"
baresip_wait 102 CALL_ESTABLISHED 15 "$established"
eventually 30 more_plays audio_en/ex_enter_access_code.wav 0 || fail "102 was not asked for its PIN: $(tail -n 40 "$log")"
[ "$(plays recordings/msg2.wav)" = 0 ] || fail "message 2 was played before the PIN"
# Keys in the first 330 ms of the phone's audio are dropped by design.
more_media() { [ "$(grep -acF "Received first RTP packet" "$log" || true)" -gt "$media" ]; }
eventually 15 more_media || fail "no audio from 102: $(tail -n 20 "$log")"
sleep 1
baresip_command 102 sndcode 1234
eventually 30 more_plays audio_en/mb_end_of_message.wav "$ended" ||
    fail "message 2 was not played after the PIN: $(grep -a "Play \|DTMF" "$log" | tail -n 20)"
[ "$(plays recordings/msg2.wav)" = 1 ] || fail "message 2 was not played once: $(grep -a "Play " "$log" | tail -n 20)"
baresip_command 102 hangup
baresip_wait 102 CALL_CLOSED 15 "$closed"
out=$(heard 102 "$before" 1400 1100 --absent 800 600) || fail "102 did not hear its PIN prompt, then message 2: $out"

# 102's message is not 101's to read.
before=$(dumps 101)
established=$(baresip_count 101 CALL_ESTABLISHED)
closed=$(baresip_count 101 CALL_CLOSED)
baresip_command 101 dial "*6042"
baresip_wait 101 CALL_ESTABLISHED 15 "$established"
eventually 15 has_line -aF "*6042 requires own message" "$log" || fail "no refusal: $(tail -n 40 "$log")"
# The refusal's prompt plays to its end, and the daemon hangs up.
baresip_wait 101 CALL_CLOSED 30 "$closed"
out=$(heard 101 "$before" 1700 --absent 1100 800 600) || fail "101 did not hear the refusal alone: $out"
[ "$(plays recordings/msg2.wav)" = 1 ] || fail "message 2 was played to 101: $(grep -a "Play " "$log" | tail -n 20)"
baresip_stop 101
baresip_stop 102

stop_daemon "$DAEMON_PID"
echo "ok"
