#!/usr/bin/env bash
# The owner listens to a message and deletes it. sipp on 127.0.0.2 subscribes
# to Event "message-summary" of 101 as 101: the first NOTIFY says
# "Messages-Waiting: no". baresip as 100 (127.0.0.3) calls 101, which has no
# phone yet, and leaves 6 s of 800 Hz: the next NOTIFY says "yes". Then 101
# registers (baresip on 127.0.0.4), dials the tenant's mb_prefix 8, types its
# PIN 1234 and then 1 while the count is announced; what it hears holds the
# message's 800 Hz (Goertzel).
# Key 7 while the message plays deletes it, and after the hang-up a NOTIFY
# says "Messages-Waiting: no" and the message row is gone. The log at the
# application's level 9 names the PIN's keys only as "*", also in the
# sequence of keys that goes on with the 1 and in the media port's line of
# the first key it learnt its telephone events by. The daemon stops cleanly on
# SIGTERM.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_app=9" "min_file_sys=0"
TENANT_DOMAIN="<mb_prefix>8</mb_prefix>"
tenant_rows 100 101
tenant_extension 101 "<mb_pin>1234</mb_pin><prompts>{\"name\":false}</prompts>"
mkdir -p "$dir/recordings" "$dir/audio_en" "$dir/audio_moh"
tone_file() { sox -n -r 8000 -c 1 -b 16 "$dir/$1" synth "$3" sine "$2" vol 0.5; }
tone_file audio_en/mb_you_have_reached.wav 500 1
tone_file audio_en/mb_leave_msg_after_tone.wav 700 1
tone_file audio_moh/mb_beep.wav 1000 0.6
tone_file audio_en/ex_enter_access_code.wav 1400 1
# The count of messages lasts long enough for the key 1 to reach it, where it
# does nothing (while the message plays, 1 would play it backwards).
tone_file audio_en/mb_you_have.wav 500 2
start_test_daemon

subscribe_block() {
    cat <<XML
  <send retrans="500">
    <![CDATA[
SUBSCRIBE sip:101@pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:101@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:101@pbx.test>
Call-ID: [call_id]
CSeq: $1 SUBSCRIBE
Max-Forwards: 70
Contact: <sip:101@[local_ip]:[local_port];transport=[transport]>
Expires: 600
Event: message-summary
Accept: application/simple-message-summary
XML
    [ "$1" = 1 ] || echo "[authentication]"
    cat <<XML
Content-Length: 0

    ]]>
  </send>
XML
}
answer_notify() {
    cat <<XML
  <recv request="NOTIFY" timeout="$1"/>
  <send>
    <![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

    ]]>
  </send>
XML
}
{
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo '<scenario name="mwi">'
    subscribe_block 1
    echo '  <recv response="401" auth="true"/>'
    subscribe_block 2
    echo '  <recv response="200"/>'
    answer_notify 10000
    answer_notify 90000
    answer_notify 150000
    echo '</scenario>'
} >"$dir/mwi.xml"

for attempt in 1 2 3 4 5; do
    port=$(port_candidate 127.0.0.2)
    (cd "$dir" && exec timeout 200 sipp -sf "$dir/mwi.xml" -s 101 -au 101 -ap pw101secret -m 1 \
        -i 127.0.0.2 -p "$port" -timeout 190 -timeout_error -trace_msg -message_file "$dir/mwi.msg" \
        127.0.0.1:"$udp" >"$dir/mwi.out" 2>&1) &
    sipp_pid=$!
    E2E_PIDS+=("$sipp_pid")
    # Running is not enough: a slow start may still find the port taken.
    wait_until_held "$sipp_pid" 20 "udp:127.0.0.2:$port" && break
    has_line "already in use" "$dir/mwi.out" || fail "sipp did not start: $(cat "$dir/mwi.out")"
    stop_job "$sipp_pid"
done

notify_count() { grep -c "^NOTIFY sip:" "$dir/mwi.msg" 2>/dev/null || true; }
notified() { [ "$(notify_count)" -ge "$1" ]; }
eventually 15 notified 1 || fail "no first NOTIFY: $(tail -n 40 "$dir/mwi.msg" 2>/dev/null) $(tail -n 20 "$log")"
has_line -F "Messages-Waiting: no" "$dir/mwi.msg" || fail "first NOTIFY is not \"no\": $(cat "$dir/mwi.msg")"

# 100 leaves 6 s of 800 Hz after the beep.
message_rows() { ls "$dir"/messages/*.xml 2>/dev/null | wc -l; }
baresip_tone "$dir/talk.wav" 800
baresip_phone 100 127.0.0.3 "$dir/talk.wav"
established=$(baresip_count 100 CALL_ESTABLISHED)
baresip_command 100 dial 101
baresip_wait 100 CALL_ESTABLISHED 15 "$established"
eventually 30 has_line -F "Callback in 300s: stop" "$log" || fail "no recording started: $(tail -n 40 "$log")"
sleep 6
closed=$(baresip_count 100 CALL_CLOSED)
baresip_command 100 hangup
baresip_wait 100 CALL_CLOSED 15 "$closed"
baresip_stop 100
eventually 20 notified 2 || fail "no second NOTIFY: $(tail -n 40 "$dir/mwi.msg")"
has_line -F "Messages-Waiting: yes" "$dir/mwi.msg" || fail "no \"yes\" NOTIFY: $(cat "$dir/mwi.msg")"
one_message_row() { [ "$(message_rows)" = 1 ]; }
eventually 10 one_message_row || fail "no message row: $(ls "$dir"/messages)"

# 101 dials its own mailbox, logs in and listens; 7 while the message plays.
baresip_tone "$dir/quiet.wav" 300
baresip_phone 101 127.0.0.4 "$dir/quiet.wav"
established=$(baresip_count 101 CALL_ESTABLISHED)
baresip_command 101 dial 8
baresip_wait 101 CALL_ESTABLISHED 15 "$established"
sleep 1
baresip_command 101 sndcode 1234
eventually 15 has_line -F "Play audio_en/mb_you_have.wav" "$log" || fail "no login: $(tail -n 40 "$log")"
baresip_command 101 sndcode 1
eventually 30 has_line "Play .*recordings/msg" "$log" || fail "the message did not play: $(tail -n 40 "$log")"
sleep 2.5
before=$(notify_count)
baresip_command 101 sndcode 7
eventually 15 has_line -F "mb_message_deleted.wav" "$log" || fail "7 did not delete: $(tail -n 40 "$log")"
sleep 0.5
closed=$(baresip_count 101 CALL_CLOSED)
baresip_command 101 hangup
baresip_wait 101 CALL_CLOSED 15 "$closed"

wait "$sipp_pid" || fail "sipp did not get the NOTIFY after the delete: $(tail -n 60 "$dir/mwi.msg") $(grep -i mwi "$log" | tail)"
[ "$(notify_count)" -gt "$before" ] || fail "no NOTIFY after the delete"
last_state=$({ grep -F "Messages-Waiting:" "$dir/mwi.msg" || true; } | tail -n 1)
has_line -F "Messages-Waiting: no" <<<"$last_state" || fail "last NOTIFY: $last_state"
# The message's row goes with the purge on the hang-up.
no_message_row() { [ "$(message_rows)" = 0 ]; }
eventually 10 no_message_row || fail "the deleted message's row is still there: $(ls "$dir"/messages)"

baresip_recording heard 101 newest
for ((i = 0; i < 50; i++)); do
    out=$("$E2E_PYTHON" "$E2E_HERE/tone_order.py" "$heard" 800 2>&1) && break
    sleep 0.1
done
"$E2E_PYTHON" "$E2E_HERE/tone_order.py" "$heard" 800 >/dev/null 2>&1 || fail "101 did not hear the message: $out"
baresip_stop 101
# The PIN's keys are masked as passwords are, however the digits after it run on.
has_line -aF "DTMF sequence ****" <"$log" || fail "no DTMF sequence of the PIN: $(grep -a "DTMF" "$log" | tail)"
! has_line -aE "DTMF.*(1234|234|123)|RFC4733 DTMF [0-9]" <"$log" ||
    fail "the PIN in the log: $(grep -aE "DTMF.*(1234|234|123)|RFC4733 DTMF [0-9]" "$log")"

stop_daemon "$DAEMON_PID"
echo "ok"
