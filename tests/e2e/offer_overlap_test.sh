#!/usr/bin/env bash
# One offer at a time on a dialog (RFC 3311 5.2, RFC 3261 14.2), every
# request with its one final answer: raw phones (tests/e2e/sip_phone.py)
# with real RTP, 205 calling 206, and 206 sending two offers at once, an
# UPDATE then a re-INVITE, then a re-INVITE then an UPDATE
# (tests/e2e/offer_exchanges.py overlap). The first goes on to 205, whose
# answer waits until the second was answered: the second is refused 500
# with a Retry-After of 0 to 10 s, the first answered 200 with 205's answer,
# and the audio goes on both ways after each round; 206's BYE ends the call
# for 205 too. Default settings; the daemon stops cleanly.
source "$(dirname "$0")/harness.sh"

first_start_on_free_ports
TENANT_WHITE_LIST=127.0.153.0/24 tenant_rows 205 206
start_test_daemon
"$E2E_PYTHON" "$E2E_HERE/offer_exchanges.py" overlap "$udp" "$dir/phones.log" >"$dir/overlap.out" 2>&1 ||
    fail "the overlapping offers: $(cat "$dir/overlap.out") $(tail -n 60 "$dir/phones.log" 2>/dev/null)"
cat "$dir/overlap.out"
stop_daemon "$DAEMON_PID"
echo "offer overlap test passed"
