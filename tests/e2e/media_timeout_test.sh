#!/usr/bin/env bash
# A caller whose media stops: sipp calls extension 101 (baresip, answering by
# itself) as extension 100 without registering and never sends RTP. With
# timeout_connected at 10 seconds the daemon hangs the caller up no sooner than
# that, with the BYE's Reason: Preemption;cause=3;text="No Media".
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
source "$(dirname "$0")/baresip.sh"

first_start_on_free_ports "log_event_media=9" "timeout_connected=10"

TENANT_WHITE_LIST=127.0.0.1/32 tenant_rows 100 101
start_test_daemon

# 101 answers every call and sends silence.
sox -n -r 8000 -c 1 -b 16 "$dir/silence.wav" trim 0 60
baresip_phone 101 127.0.0.1 "$dir/silence.wav"
home=${BARESIP_HOME[101]}

sipp_caller_scenario caller auth hungup
SIPP_PEER_OUTPUT=$home/out.txt
started=$(date +%s)
sipp_call "the caller was not hung up with the No Media reason" caller 127.0.0.1 101 100 pw100secret
elapsed=$(($(date +%s) - started))
# The daemon's BYE, up to its empty line, carries the reason.
awk '/^BYE /{bye=1} bye && /^\r?$/{exit} bye' "$dir/caller.msg" | tr -d '\r' |
    grep -F 'Reason: Preemption;cause=3;text="No Media"' >/dev/null ||
    fail "the caller was not hung up with the No Media reason: $(tail -n 60 "$dir/caller.msg") $(tail -n 30 "$log")"
# The hang-up waits for timeout_connected (10 s) without media.
[ "$elapsed" -ge 10 ] || fail "hung up after $elapsed s, before timeout_connected"

baresip_stop 101
stop_daemon "$DAEMON_PID"
echo "ok"
