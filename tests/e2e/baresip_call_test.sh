#!/usr/bin/env bash
# Real phones call each other through the daemon: baresip as 100 on 127.0.0.2
# and as 101 on 127.0.0.3, both controlled through ctrl_tcp. 100 calls 101,
# which answers by itself: each hears the other's tone (1 kHz from 100, 500 Hz from
# 101, found by sox in what the other recorded), and the caller hangs up. Then
# 101 calls 100, which rings (101 gets the 183 with the ringback as early
# media) and is answered by command, and this time the called phone hangs up;
# both phones see each end.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

first_start_on_free_ports "log_event_app=9" "log_event_sip=5"

tenant_rows 100 101
start_test_daemon

baresip_tone "$dir/1000.wav" 1000
baresip_tone "$dir/500.wav" 500
baresip_phone 100 127.0.0.2 "$dir/1000.wav"
baresip_phone 101 127.0.0.3 "$dir/500.wav"

# call CALLER CALLEE HANGER ANSWER: CALLER dials CALLEE. With ANSWER "auto"
# the callee answers by itself at once (baresip sends no ringing then); with
# "manual" it rings, the caller is told so (a 183 with early media, or a
# 180), and the callee accepts.
# After a few seconds of audio HANGER hangs up and both phones see the end.
call() {
    local caller=$1 callee=$2 hanger=$3 answer=$4 e rung incoming
    declare -A established closed
    for e in "$caller" "$callee"; do
        established[$e]=$(baresip_count "$e" CALL_ESTABLISHED)
        closed[$e]=$(baresip_count "$e" CALL_CLOSED)
    done
    rung=$(baresip_count "$caller" "CALL_RINGING|CALL_PROGRESS")
    incoming=$(baresip_count "$callee" CALL_INCOMING)
    baresip_command "$callee" answermode "$answer"
    baresip_command "$caller" dial "$callee"
    if [ "$answer" = manual ]; then
        baresip_wait "$callee" CALL_INCOMING 15 "$incoming"
        baresip_wait "$caller" "CALL_RINGING|CALL_PROGRESS" 15 "$rung"
        baresip_event "$callee" CALL_INCOMING | has_line -F '"peeruri": "sip:'"$caller"'@pbx.test"' ||
            fail "$callee was not called by $caller: $(baresip_event "$callee" CALL_INCOMING)"
        baresip_command "$callee" accept
    fi
    for e in "$caller" "$callee"; do baresip_wait "$e" CALL_ESTABLISHED 15 "${established[$e]}"; done
    baresip_event "$callee" CALL_ESTABLISHED | has_line -F '"peeruri": "sip:'"$caller"'@pbx.test"' ||
        fail "$callee is not in a call with $caller: $(baresip_event "$callee" CALL_ESTABLISHED)"
    sleep 4
    baresip_command "$hanger" hangup
    for e in "$caller" "$callee"; do baresip_wait "$e" CALL_CLOSED 15 "${closed[$e]}"; done
}

call 100 101 100 auto
call 101 100 100 manual
baresip_stop 100
baresip_stop 101

# The audio of the first call went both ways through the daemon. A phone
# completes a recording's header only when it closes the file, some time
# after the call: hence the look once the phones have quit (the names hold
# the time, so the first call's come first).
baresip_recording heard 101 first
baresip_heard "$heard" 1000
baresip_recording heard 100 first
baresip_heard "$heard" 500
stop_daemon "$DAEMON_PID"
echo "ok"
