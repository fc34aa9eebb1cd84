#!/usr/bin/env bash
# A call that reaches a mailbox is answered and hears the prompt of its first
# state. Each prompt file the calls play is a tone of its own (sox, 8 kHz):
# 101's personal greeting 1 at 600 Hz, mb_leave_msg_after_tone at 800 Hz,
# mb_beep at 1000 Hz, mb_full at 1200 Hz, ex_enter_access_code at 1400 Hz.
# baresip as 100 (127.0.0.2) calls 101, which has no registration and
# greeting 1 in its prompts: the mailbox answers and a Goertzel check finds
# 600, 800 and 1000 Hz in that order. 102 has the same prompts, mb_size 1
# and one message: the caller hears 1200 Hz and no beep. Then 101 registers
# (baresip on 127.0.0.3) and dials its own mailbox, which asks for the PIN:
# 1400 Hz, as 101 has a PIN.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

# The greetings are heard whatever room the machine's disk has (below
# min_file_sys the caller would hear the full mailbox's prompt).
first_start_on_free_ports "log_event_app=9" "log_event_sip=5" "min_file_sys=0"

prompts='<prompts>{"greeting":"1","personal1":true}</prompts>'
tenant_rows 100
tenant_extension 101 "$prompts<mb_pin>1234</mb_pin>"
tenant_extension 102 "$prompts<mb_size>1</mb_size>"
# 101 and 102 are the accounts 11 and 12 (tenant_extension): greetings and
# messages are named by the account.
row messages/1.xml "<user>12</user><dest>12</dest><type>vmail</type><new>true</new><start>$(date +%s).000000</start><from>&lt;sip:100@pbx.test&gt;</from>"
mkdir -p "$dir/recordings" "$dir/audio_en" "$dir/audio_moh"
tone_file() { sox -n -r 8000 -c 1 -b 16 "$dir/$1" synth "$3" sine "$2" vol 0.5; }
tone_file recordings/personal11-1.wav 600 1
tone_file recordings/personal12-1.wav 600 1
tone_file audio_en/mb_leave_msg_after_tone.wav 800 1
tone_file audio_moh/mb_beep.wav 1000 0.6
tone_file audio_en/mb_full.wav 1200 1
tone_file audio_en/ex_enter_access_code.wav 1400 1
start_test_daemon

# A quiet microphone: the recordings hold what the mailbox played only.
sox -n -r 8000 -c 1 -b 16 "$dir/quiet.wav" synth 60 sine 300 vol 0.0001

# mailbox_call CALLER CALLED: CALLER dials CALLED, the call is answered, the
# caller hangs up after the prompt and both ends see the call close.
mailbox_call() {
    local caller=$1 called=$2 established closed
    established=$(baresip_count "$caller" CALL_ESTABLISHED)
    closed=$(baresip_count "$caller" CALL_CLOSED)
    baresip_command "$caller" dial "$called"
    baresip_wait "$caller" CALL_ESTABLISHED 15 "$established"
    sleep 5
    baresip_command "$caller" hangup
    baresip_wait "$caller" CALL_CLOSED 15 "$closed"
}

baresip_phone 100 127.0.0.2 "$dir/quiet.wav"
mailbox_call 100 101
mailbox_call 100 102
baresip_stop 100
baresip_phone 101 127.0.0.3 "$dir/quiet.wav"
mailbox_call 101 101
baresip_stop 101

# tones_in WHAT FILE ARGS...: the Goertzel check of tone_order.py.
tones_in() {
    local what=$1 file=$2 out i
    shift 2
    [ -f "$file" ] || fail "$what: no recording"
    # The phone completes the recording's header when it closes the file.
    for ((i = 0; i < 50; i++)); do
        if out=$("$E2E_PYTHON" "$E2E_HERE/tone_order.py" "$file" "$@" 2>&1); then
            echo "$what: $(tail -n 1 <<<"$out")"
            return 0
        fi
        sleep 0.1
    done
    fail "$what: $out $(tail -n 30 "$log")"
}
heard=()
for f in "$dir"/phone-100/dump-*-dec.wav; do [ -e "$f" ] && heard+=("$f"); done
[ "${#heard[@]}" -eq 2 ] || fail "100 recorded ${#heard[@]} calls, not 2: $(ls -la "$dir/phone-100") $(tail -n 30 "$dir/phone-100/out.txt") $(tail -n 30 "$log")"
tones_in "100 calling 101" "${heard[0]}" 600 800 1000 --absent 1200 1400
tones_in "100 calling the full 102" "${heard[1]}" 1200 --absent 600 800 1000 1400
baresip_recording own 101 first
tones_in "101 calling its own mailbox" "$own" 1400 --absent 600 800 1000 1200
stop_daemon "$DAEMON_PID"
echo "ok"
