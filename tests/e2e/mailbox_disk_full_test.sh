#!/usr/bin/env bash
# A mailbox below the disk threshold takes no message. min_file_sys is 100,
# above the free share of any file system in use, so that the test does not
# depend on the machine's disk. Each prompt file is a tone of its own (sox,
# 8 kHz): mb_you_have_reached at 500 Hz, mb_leave_msg_after_tone at 700 Hz,
# mb_beep at 1000 Hz, mb_full at 1200 Hz, mb_you_have at 1400 Hz,
# mb_main_menu at 1600 Hz. baresip as 100 (127.0.0.2, its calls captured by
# its pcap switch) calls 101, which has no phone: the caller hears 1200 Hz
# and neither the greeting, the instruction nor the beep, and the mailbox
# ends the call; the log says "Only N percent file system available, need
# 100 percent for recording call" and "Mailbox 101 takes no message: the file
# system is short of space"; no messages row is made. Then 101 (127.0.0.3)
# dials its own mailbox and hears the main menu (1600 Hz), not "you have"
# (1400 Hz); its message-waiting state shows no message. The capture of the
# call was never written: no file below pcap/, the call records list
# "pcap": false and the download answers 404. The daemon stops cleanly on
# SIGTERM.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_app=9" "log_event_general=5" "min_file_sys=100"
root_signin_rows
tenant_rows 100
tenant_extension 100 "<pcap>true</pcap>"
tenant_extension 101 "<prompts>{\"name\":false}</prompts>"
mkdir -p "$dir/recordings" "$dir/audio_en" "$dir/audio_moh"
tone_file() { sox -n -r 8000 -c 1 -b 16 "$dir/$1" synth "$3" sine "$2" vol 0.5; }
tone_file audio_en/mb_you_have_reached.wav 500 1
tone_file audio_en/mb_leave_msg_after_tone.wav 700 1
tone_file audio_moh/mb_beep.wav 1000 0.6
tone_file audio_en/mb_full.wav 1200 1
tone_file audio_en/mb_you_have.wav 1400 1
tone_file audio_en/mb_main_menu.wav 1600 1
start_test_daemon

rows() { "$E2E_PYTHON" "$E2E_HERE/row_file.py" rows "$dir/$1" "${@:2}"; }
# A quiet microphone: the recordings hold what the mailbox played only.
sox -n -r 8000 -c 1 -b 16 "$dir/quiet.wav" synth 60 sine 300 vol 0.0001

# The caller: the mailbox plays its prompt and ends the call itself.
baresip_phone 100 127.0.0.2 "$dir/quiet.wav"
closed=$(baresip_count 100 CALL_CLOSED)
baresip_command 100 dial 101
baresip_wait 100 CALL_ESTABLISHED 15
baresip_wait 100 CALL_CLOSED 30 "$closed"
baresip_stop 100
has_line -E "Only [0-9]+ percent file system available, need 100 percent for recording call" "$log" ||
    fail "no line about the file system: $(grep -i "percent" "$log" | tail -n 5)"
has_line -F "Mailbox 101 takes no message: the file system is short of space" "$log" ||
    fail "no line of the mailbox: $(tail -n 40 "$log")"
! has_line -F "Callback in 300s: stop" "$log" || fail "a recording was started"
[ -z "$(rows messages type)" ] || fail "messages rows were made: $(rows messages type filename)"

# tones_in WHAT FILE ARGS...: the Goertzel check of tone_order.py, once the
# phone has completed the recording's header.
tones_in() {
    local what=$1 file=$2 out i
    shift 2
    [ -f "$file" ] || fail "$what: no recording"
    for ((i = 0; i < 50; i++)); do
        out=$("$E2E_PYTHON" "$E2E_HERE/tone_order.py" "$file" "$@" 2>&1) && return 0
        sleep 0.1
    done
    fail "$what: $out $(tail -n 30 "$log")"
}
baresip_recording heard 100 first
tones_in "the caller" "$heard" 1200 --absent 500 700 1000

# The owner: the main menu, no new message.
baresip_phone 101 127.0.0.3 "$dir/quiet.wav"
closed=$(baresip_count 101 CALL_CLOSED)
baresip_command 101 dial 101
baresip_wait 101 CALL_ESTABLISHED 15
eventually 15 has_line -F "Play audio_en/mb_main_menu.wav" "$log" || fail "no main menu: $(tail -n 40 "$log")"
sleep 2
baresip_command 101 hangup
baresip_wait 101 CALL_CLOSED 15 "$closed"
baresip_stop 101
baresip_recording heard 101 first
tones_in "the owner" "$heard" 1600 --absent 1400 1200
! has_line -F "Play audio_en/mb_you_have.wav" "$log" || fail "the owner was told of messages"
indicator=$(rows extensions vm_indicator | sort -u | tr '\n' ' ')
[[ "$indicator" != *"1/"* ]] || fail "message-waiting state: $indicator"

# The capture that was never written is not listed.
[ -z "$(find "$dir/pcap" -name '*.pcap' 2>/dev/null)" ] || fail "a capture file was written: $(find "$dir/pcap")"
records=$(curl -s --max-time 10 -u admin:rootpw "http://127.0.0.1:$http/rest/domain/pbx.test/cdrs?page=1&size=10")
"$E2E_PYTHON" - "$records" <<'PY' >"$dir/record.id" || fail "the call records: $records"
import json, sys
records = json.loads(sys.argv[1])
callers = [r for r in records if "100" in r["from"]]
assert callers, records
assert all(r["pcap"] is False for r in callers), callers
print(callers[0]["id"])
PY
status=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 -u admin:rootpw \
    "http://127.0.0.1:$http/rest/domain/pbx.test/pcap?id=$(cat "$dir/record.id")") || true
[ "$status" = 404 ] || fail "the capture's download answered $status"
stop_daemon "$DAEMON_PID"
echo "ok"
