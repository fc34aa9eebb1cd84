#!/usr/bin/env bash
# A caller leaves a voicemail. 101 has a mailbox and no registration; each
# greeting prompt is a tone of its own (sox, 8 kHz): mb_you_have_reached at
# 500 Hz, mb_leave_msg_after_tone at 700 Hz, mb_beep at 1000 Hz. baresip as
# 100 (127.0.0.2) calls 101 with an 800 Hz microphone, hears the three tones
# in that order, talks 4 s after the beep and hangs up: the mailbox keeps a
# "vmail" row with duration 4, the leg's Call-ID and its file
# recordings/msgN.wav holding 800 Hz, and 101's vm_indicator becomes
# "1/0 (0/0)" with the line "MWI state 1/0 (0/0) on user ... changed".
# Then 100 calls with an 1100 Hz microphone (a fax machine's calling tone):
# the mailbox logs "Received FAX CNG tone" and makes a "fax" row whose file
# ends in ".pdf". The daemon stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

first_start_on_free_ports "log_event_app=9" "log_event_sip=5"

tenant_rows 100
tenant_extension 101 "<mb_pin>1234</mb_pin>"
mkdir -p "$dir/recordings" "$dir/audio_en" "$dir/audio_moh"
tone_file() { sox -n -r 8000 -c 1 -b 16 "$dir/$1" synth "$3" sine "$2" vol 0.5; }
tone_file audio_en/mb_you_have_reached.wav 500 1
tone_file audio_en/mb_leave_msg_after_tone.wav 700 1
tone_file audio_moh/mb_beep.wav 1000 0.6
start_test_daemon

baresip_tone "$dir/talk.wav" 800
baresip_tone "$dir/cng.wav" 1100

# call_mailbox SECONDS: 100 calls 101, stays SECONDS and hangs up.
call_mailbox() {
    local established closed
    established=$(baresip_count 100 CALL_ESTABLISHED)
    closed=$(baresip_count 100 CALL_CLOSED)
    baresip_command 100 dial 101
    baresip_wait 100 CALL_ESTABLISHED 15 "$established"
    sleep "$1"
    baresip_command 100 hangup
    baresip_wait 100 CALL_CLOSED 15 "$closed"
}

# row_with TYPE: the first messages row file of that type.
row_with() { grep -l "<type>$1</type>" "$dir"/messages/*.xml 2>/dev/null | head -n 1; }
cell() { sed -n "s|.*<$2>\([^<]*\)</$2>.*|\1|p" "$1"; }

# The greeting lasts about 3 s (the number between the prompts is spoken);
# 4 s of talk follow the beep.
baresip_phone 100 127.0.0.2 "$dir/talk.wav"
established=$(baresip_count 100 CALL_ESTABLISHED)
baresip_command 100 dial 101
baresip_wait 100 CALL_ESTABLISHED 15 "$established"
eventually 30 has_line -F "Callback in 300s: stop" "$log" || fail "no recording started: $(tail -n 40 "$log")"
sleep 4.2
closed=$(baresip_count 100 CALL_CLOSED)
baresip_command 100 hangup
baresip_wait 100 CALL_CLOSED 15 "$closed"

vmail_row() { [ -n "$(row_with vmail)" ]; }
eventually 10 vmail_row || fail "no vmail row: $(ls "$dir/messages" 2>/dev/null) $(tail -n 40 "$log")"
file=$(row_with vmail)
[ "$(cell "$file" duration)" = 4 ] || fail "duration $(cell "$file" duration), not 4: $(cat "$file")"
[ -n "$(cell "$file" callid)" ] || fail "no callid: $(cat "$file")"
name=$(cell "$file" filename)
[[ "$name" =~ ^recordings/msg[0-9]+\.wav$ ]] || fail "file name $name"
eventually 10 test -s "$dir/$name" || fail "no message file $name"
sox "$dir/$name" -b 16 -e signed-integer -c 1 "$dir/message16.wav"
"$E2E_PYTHON" "$E2E_HERE/tone_order.py" "$dir/message16.wav" 800 --absent 1100 >"$dir/message.check" ||
    fail "the message does not hold 800 Hz: $(cat "$dir/message.check")"
has_line -F "MWI state 1/0 (0/0) on user 101@pbx.test changed" "$log" || fail "no MWI line: $(grep MWI "$log")"
indicator() { grep -q "<vm_indicator>1/0 (0/0)</vm_indicator>" "$dir/extensions/11.xml"; }
eventually 10 indicator || fail "vm_indicator: $(cat "$dir/extensions/11.xml")"

heard=$(ls "$dir"/phone-100/dump-*-dec.wav | head -n 1)
for ((i = 0; i < 50; i++)); do
    out=$("$E2E_PYTHON" "$E2E_HERE/tone_order.py" "$heard" 500 700 1000 2>&1) && break
    sleep 0.1
done
"$E2E_PYTHON" "$E2E_HERE/tone_order.py" "$heard" 500 700 1000 >/dev/null 2>&1 || fail "greeting tones: $out"
baresip_stop 100

# A fax machine calls.
baresip_phone 100 127.0.0.2 "$dir/cng.wav"
call_mailbox 8
eventually 10 has_line -F "Received FAX CNG tone" "$log" || fail "no CNG tone: $(tail -n 40 "$log")"
fax_row() { [ -n "$(row_with fax)" ]; }
eventually 10 fax_row || fail "no fax row"
[[ "$(cell "$(row_with fax)" filename)" == *.pdf ]] || fail "fax file $(cat "$(row_with fax)")"
baresip_stop 100

stop_daemon "$DAEMON_PID"
echo "ok"
