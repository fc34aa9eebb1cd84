#!/usr/bin/env bash
# A call to an extension that is in a call and refuses call waiting (the
# extensions of extension_outcomes.sh): busy-on-busy refuses with 486 at once,
# forwarding on busy rings 102, and otherwise the calling extension is
# answered with the offer to camp on. Each busy extension is kept in a call
# with 113 for its case.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
source "$(dirname "$0")/extension_outcomes.sh"

sipp_register 113 pw113secret 127.0.0.6
port_113=$SIPP_PORT
sipp_device_scenario held answer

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

# 1. 110: busy on busy.
busy 110
refused "busy on busy" busy_on_busy "486 Busy Here" 127.0.0.2 110 100 pw100secret
expect_log "busy on busy" "Busy on busy"
not_busy

# 2. 111 forwards on busy to 102.
busy 111
forwarded_to_102 "busy forwarding" busy_forwarding 111 user-busy 127.0.0.2 111 100 pw100secret
not_busy

# 3. 112 neither: 100, an extension, is answered with the offer to camp on.
busy 112
next_case
sipp_caller_scenario camp_on auth bye
sipp_call "camp-on offer" camp_on 127.0.0.2 112 100 pw100secret
expect_log "camp-on offer" "aa_busy_callback.wav space10 audio_en/aa_receive_callback.wav"
not_busy

stop_daemon "$DAEMON_PID"
echo "extension call busy: ok"
