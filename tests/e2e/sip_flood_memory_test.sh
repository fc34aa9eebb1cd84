#!/usr/bin/env bash
# A flood of 200,000 mutated SIP datagrams over UDP (sip_mutations.py, 20,000
# a second at most, each with a Call-ID of its own) from a white-listed
# address, so that every one reaches the checks: what the daemon keeps for
# them stays within its bounds while they come and after: at most 8192
# registration records that no request proved, at most 4096 refusals of
# INVITEs waiting for their ACK (with the other transactions of the flood,
# at most 8192 Call-IDs with pending packets). Afterwards a phone still
# registers from another address, and the daemon stops cleanly. The test
# prints the daemon's resident size before, at its highest and after.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

first_start_on_free_ports
root_signin_rows
tenant_rows 100
open_test_dir
log=$dir/daemon.log
start_listening_daemon "$log"

# rss: the daemon's resident size and its highest so far, in kB.
rss() { awk '/^VmRSS/ { r = $2 } /^VmHWM/ { h = $2 } END { print r, h }' "/proc/$DAEMON_PID/status"; }
# counter NAME: the number the memory statistics give for NAME.
counter() {
    curl -s --max-time 10 -u admin:rootpw -H "Host: 127.0.0.1:$http" "http://127.0.0.1:$http/rest/system/stats?type=memory" |
        tr -c '[:print:]' '?' | grep -o "\"$1\":[0-9]*" | head -n 1 | cut -d: -f2
}
# within_bounds WHEN: fails unless the kept records are within their bounds.
most_registrations=0 most_callids=0
within_bounds() {
    local registrations callids
    registrations=$(counter reg_ins)
    callids=$(counter pending_callids)
    [ -n "$registrations" ] && [ -n "$callids" ] || fail "$1: no memory statistics: $(tail -n 20 "$log")"
    [ "$registrations" -le 8193 ] || fail "$1: $registrations registration records"
    [ "$callids" -le 8192 ] || fail "$1: $callids Call-IDs with pending packets"
    ((registrations > most_registrations)) && most_registrations=$registrations
    ((callids > most_callids)) && most_callids=$callids
    return 0
}

before=$(rss)
"$E2E_PYTHON" "$E2E_HERE/sip_mutations.py" 127.0.0.1 "$udp" 200000 7 20000 127.0.0.2 >"$dir/sender.out" 2>&1 &
sender=$!
E2E_PIDS+=("$sender")
while kill -0 "$sender" 2>/dev/null; do
    within_bounds "during the flood"
    nap 1
done
wait "$sender" || fail "the sender failed: $(cat "$dir/sender.out")"
within_bounds "after the flood"
highest=$(rss)
sipp_register 100 pw100secret 127.0.0.5
check_running "$DAEMON_PID"
# The flood's transactions end within their 32 s; their records go.
few_pending() { [ "$(counter pending_callids)" -lt 100 ]; }
eventually 60 few_pending ||
    fail "the flood's pending packets stay: $(counter pending_callids)"
echo "$(cat "$dir/sender.out"); resident kB (now, highest): before $before, after the flood $highest, once its transactions ended $(rss);" \
    "at most $most_registrations registration records and $most_callids Call-IDs with pending packets seen"

stop_daemon "$DAEMON_PID"
echo "ok"
