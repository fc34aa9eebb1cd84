#!/usr/bin/env bash
# Message waiting reaches a subscribed phone: sipp on 127.0.0.2 subscribes to
# Event "message-summary" of 101 as 101 and at once gets a NOTIFY of type
# "application/simple-message-summary" with "Messages-Waiting: no". baresip
# as 100 calls 101, which has no phone, and leaves a message after the beep;
# the next NOTIFY says "Messages-Waiting: yes" with "Voice-Message: 1/0 (0/0)".
# The daemon stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"
command -v sox >/dev/null || fail "sox is missing: install the Debian package sox (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_app=9" "min_file_sys=0"
tenant_rows 100 101
tenant_extension 101 "<mb_pin>1234</mb_pin>"
mkdir -p "$dir/recordings" "$dir/audio_en" "$dir/audio_moh"
tone_file() { sox -n -r 8000 -c 1 -b 16 "$dir/$1" synth "$3" sine "$2" vol 0.5; }
tone_file audio_en/mb_you_have_reached.wav 500 1
tone_file audio_en/mb_this_is_the_mailbox_of.wav 500 1
tone_file audio_en/mb_leave_msg_after_tone.wav 700 1
tone_file audio_moh/mb_beep.wav 1000 0.6
start_test_daemon

# subscribe_block CSEQ: one SUBSCRIBE; the second carries the answer to the challenge.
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
    echo '</scenario>'
} >"$dir/mwi.xml"

for attempt in 1 2 3 4 5; do
    port=$(port_candidate 127.0.0.2)
    (cd "$dir" && exec timeout 120 sipp -sf "$dir/mwi.xml" -s 101 -au 101 -ap pw101secret -m 1 \
        -i 127.0.0.2 -p "$port" -timeout 110 -timeout_error -trace_msg -message_file "$dir/mwi.msg" \
        127.0.0.1:"$udp" >"$dir/mwi.out" 2>&1) &
    sipp_pid=$!
    E2E_PIDS+=("$sipp_pid")
    # Running is not enough: a slow start may still find the port taken.
    wait_until_held "$sipp_pid" 20 "udp:127.0.0.2:$port" && break
    has_line "already in use" "$dir/mwi.out" || fail "sipp did not start: $(cat "$dir/mwi.out")"
    stop_job "$sipp_pid"
done

notify_count() { grep -c "^NOTIFY sip:" "$dir/mwi.msg" 2>/dev/null || true; }
first_notify() { [ "$(notify_count)" -ge 1 ]; }
eventually 15 first_notify || fail "no first NOTIFY: $(tail -n 40 "$dir/mwi.msg" 2>/dev/null) $(tail -n 20 "$log")"
has_line -i "^Content-Type: application/simple-message-summary" "$dir/mwi.msg" || fail "no summary type: $(cat "$dir/mwi.msg")"
has_line -F "Messages-Waiting: no" "$dir/mwi.msg" || fail "first NOTIFY is not \"no\": $(cat "$dir/mwi.msg")"

baresip_tone "$dir/talk.wav" 800
baresip_phone 100 127.0.0.3 "$dir/talk.wav"
established=$(baresip_count 100 CALL_ESTABLISHED)
baresip_command 100 dial 101
baresip_wait 100 CALL_ESTABLISHED 15 "$established"
eventually 30 has_line -F "Callback in 300s: stop" "$log" || fail "no recording started: $(tail -n 40 "$log")"
sleep 3
closed=$(baresip_count 100 CALL_CLOSED)
baresip_command 100 hangup
baresip_wait 100 CALL_CLOSED 15 "$closed"

wait "$sipp_pid" || fail "sipp did not get the second NOTIFY: $(tail -n 60 "$dir/mwi.msg") $(grep -i mwi "$log" | tail)"
has_line -F "Messages-Waiting: yes" "$dir/mwi.msg" || fail "no \"yes\" NOTIFY: $(cat "$dir/mwi.msg")"
has_line -F "Voice-Message: 1/0 (0/0)" "$dir/mwi.msg" || fail "no count line: $(cat "$dir/mwi.msg")"

stop_daemon "$DAEMON_PID"
echo "ok"
