#!/usr/bin/env bash
# A call to an extension that rings and is not answered (the extensions of
# extension_outcomes.sh): no-answer forwarding after cfn_timeout cancels the
# ringing devices and rings 102; the mailbox timer sends a trunk's caller to
# the mailbox and offers an extension's caller the callback; without mailbox
# the trunk's caller gets 408 after noa_timeout.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
source "$(dirname "$0")/extension_outcomes.sh"

sipp_register 101 pw101secret 127.0.0.3
port_101a=$SIPP_PORT
sipp_register 101 pw101secret 127.0.0.3
port_101b=$SIPP_PORT
sipp_register 103 pw103secret 127.0.0.3
port_103=$SIPP_PORT
sipp_register 104 pw104secret 127.0.0.3
port_104=$SIPP_PORT
sipp_device_scenario ringing_a cancelled
sipp_device_scenario ringing_b cancelled

# 1. 101 does not answer: after cfn_timeout both devices get a plain CANCEL
# (nobody answered) and the call goes on to 102.
sipp_device ringing_a 127.0.0.3 "$port_101a"
a=$DEVICE_PID
sipp_device ringing_b 127.0.0.3 "$port_101b"
b=$DEVICE_PID
forwarded_to_102 "no-answer forwarding" no_answer 101 no-answer 127.0.0.2 101 100 pw100secret
sipp_done "no-answer forwarding: 101's first device" "$a" ringing_a
sipp_done "no-answer forwarding: 101's second device" "$b" ringing_b
for f in ringing_a ringing_b; do
    ! grep -aq "Call completed elsewhere" "$dir/$f.msg" || fail "no-answer forwarding: $f was told the call was completed elsewhere"
done

# 2. 103 does not answer: after mb_timeout its device is cancelled; the
# trunk's caller takes the mailbox route, 100 is offered the callback.
sipp_device ringing_a 127.0.0.3 "$port_103"
a=$DEVICE_PID
to_mailbox "no answer, mailbox" no_answer_mailbox 127.0.0.5 103 +4930555
sipp_done "no answer, mailbox: 103's device" "$a" ringing_a
expect_log "no answer, mailbox" "Trigger callback mailbox"
sipp_device ringing_a 127.0.0.3 "$port_103"
a=$DEVICE_PID
next_case
sipp_caller_scenario callback_offer auth bye
sipp_call "no answer, callback offer" callback_offer 127.0.0.2 103 100 pw100secret
sipp_done "no answer, callback offer: 103's device" "$a" ringing_a
expect_log "no answer, callback offer" "aa_no_answer.wav space10 audio_en/aa_receive_callback.wav"

# 3. 104 has no mailbox: the trunk's caller gets 408 after noa_timeout.
sipp_device ringing_a 127.0.0.3 "$port_104"
a=$DEVICE_PID
refused "no answer, no mailbox" no_answer_timeout "408 Request Timeout" 127.0.0.5 104 +4930555
sipp_done "no answer, no mailbox: 104's device" "$a" ringing_a
expect_log "no answer, no mailbox" "Trigger callback noanswer"

stop_daemon "$DAEMON_PID"
echo "extension call no answer: ok"
