#!/usr/bin/env bash
# A call to an extension that does not answer, cannot be reached or does not
# want the call (the extensions of extension_outcomes.sh): no-answer
# forwarding after cfn_timeout cancels the ringing devices and rings 102; the
# mailbox timer sends a trunk's caller to the mailbox and offers an
# extension's caller the callback; without mailbox the trunk's caller gets
# 408 after noa_timeout; do-not-disturb and out-of-service forwarding ring
# 102; an unregistered extension without cfd is unavailable (mailbox, else
# 480); blockint refuses with 403; an extension dialling itself reaches its
# own mailbox.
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

# 4. 105 is in do-not-disturb and forwards to 102.
forwarded_to_102 "do-not-disturb forwarding" dnd 105 unconditional 127.0.0.2 105 100 pw100secret

# 5. 106 has no device: out-of-service forwarding to 102.
forwarded_to_102 "out-of-service forwarding" out_of_service 106 out-of-service 127.0.0.2 106 100 pw100secret

# 6. 107 has no device and no cfd: unavailable, the mailbox route; 108 has no
# mailbox either: 480 as unavailable.
to_mailbox "unregistered, mailbox" unregistered_mailbox 127.0.0.2 107 100 pw100secret
expect_log "unregistered, mailbox" "Unable to call any device"
refused "unregistered, no mailbox" unregistered "480 Temporarily Unavailable" 127.0.0.2 108 100 pw100secret
expect_log "unregistered, no mailbox" "Busy: Not accepting this call"

# 7. 109 does not take calls from 100.
refused "blocked by permission" blocked "403 Forbidden" 127.0.0.2 109 100 pw100secret
expect_log "blocked by permission" 'Calling extension blocked by permission "blockint"'

# 8. 100 dials itself: its own mailbox, before any device is looked for.
to_mailbox "own number" own_mailbox 127.0.0.2 100 100 pw100secret
expect_no_log "own number" "registrations for 100"

stop_daemon "$DAEMON_PID"
echo "extension call outcomes: ok"
