#!/usr/bin/env bash
# What a call to an extension ends in when it does not ring the extension's
# devices (the extensions of extension_outcomes.sh): do-not-disturb and
# out-of-service forwarding ring 102; an unregistered extension without cfd
# is unavailable (mailbox, else 480); blockint refuses with 403; an extension
# dialling itself reaches its own mailbox. An extension in a call that
# refuses call waiting: busy-on-busy refuses with 486 at once, forwarding on
# busy rings 102, and otherwise the calling extension is answered with the
# offer to camp on; each busy extension is kept in a call with 113 for its
# case.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
source "$(dirname "$0")/extension_outcomes.sh"

sipp_register 113 pw113secret 127.0.0.6
port_113=$SIPP_PORT
sipp_device_scenario held answer

# 1. 105 is in do-not-disturb and forwards to 102.
forwarded_to_102 "do-not-disturb forwarding" dnd 105 unconditional 127.0.0.2 105 100 pw100secret

# 2. 106 has no device: out-of-service forwarding to 102.
forwarded_to_102 "out-of-service forwarding" out_of_service 106 out-of-service 127.0.0.2 106 100 pw100secret

# 3. 107 has no device and no cfd: unavailable, the mailbox route; 108 has no
# mailbox either: 480 as unavailable.
to_mailbox "unregistered, mailbox" unregistered_mailbox 127.0.0.2 107 100 pw100secret
expect_log "unregistered, mailbox" "Unable to call any device"
refused "unregistered, no mailbox" unregistered "480 Temporarily Unavailable" 127.0.0.2 108 100 pw100secret
expect_log "unregistered, no mailbox" "Busy: Not accepting this call"

# 4. 109 does not take calls from 100.
refused "blocked by permission" blocked "403 Forbidden" 127.0.0.2 109 100 pw100secret
expect_log "blocked by permission" 'Calling extension blocked by permission "blockint"'

# 5. 100 dials itself: its own mailbox, before any device is looked for.
to_mailbox "own number" own_mailbox 127.0.0.2 100 100 pw100secret
expect_no_log "own number" "registrations for 100"

# busy EXTENSION: the extension calls 113, which answers; the call is kept
# until not_busy.
busy() {
    sipp_device held 127.0.0.6 "$port_113"
    held_device=$DEVICE_PID
    held_by=busy_$1
    sipp_hold "$held_by" 127.0.0.3 113 "$1" "pw$1secret"
}
not_busy() {
    sipp_release "$held_by" "$HOLD_PID"
    sipp_done "113 in $held_by's call" "$held_device" held
    mv "$dir/held.msg" "$dir/held_$held_by.msg"
}

# 6. 110: busy on busy.
busy 110
refused "busy on busy" busy_on_busy "486 Busy Here" 127.0.0.2 110 100 pw100secret
expect_log "busy on busy" "Busy on busy"
not_busy

# 7. 111 forwards on busy to 102.
busy 111
forwarded_to_102 "busy forwarding" busy_forwarding 111 user-busy 127.0.0.2 111 100 pw100secret
not_busy

# 8. 112 neither: 100, an extension, is answered with the offer to camp on.
busy 112
next_case
sipp_caller_scenario camp_on auth bye
sipp_call "camp-on offer" camp_on 127.0.0.2 112 100 pw100secret
expect_log "camp-on offer" "aa_busy_callback.wav space10 audio_en/aa_receive_callback.wav"
not_busy

stop_daemon "$DAEMON_PID"
echo "extension call outcomes: ok"
