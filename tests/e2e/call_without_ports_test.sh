#!/usr/bin/env bash
# A call the daemon cannot carry rings nobody: its media range is four port
# pairs, three of them held by another program (tests/e2e/media_port_holder.py),
# and the caller's leg has its ports before the callee's leg is placed, so
# that with one pair left the caller's leg takes it and the callee never gets
# an INVITE (which it got and lost before, once the caller's leg found none).
# Raw phones (tests/e2e/sip_phone.py): 201 calls 202, which is not rung, and
# the call goes as one to an unreachable 202 (refused, or 202's mailbox,
# whose prompt the one pair carries); then the holder lets its ports go and
# the same call rings 202 once, is answered and carries audio both ways
# (tests/e2e/offer_exchanges.py one_pair). Default settings otherwise; the
# daemon stops cleanly.
source "$(dirname "$0")/harness.sh"

hold_media_ports 4 3
base=$media_base
holder=$media_holder
echo "the media range $base to $((base + 7)); another program holds $base to $((base + 5))"

first_start_on_free_ports "port_begin=$base" "port_end=$((base + 8))"
TENANT_WHITE_LIST=127.0.155.0/24 tenant_rows 201 202
start_test_daemon
"$E2E_PYTHON" "$E2E_HERE/offer_exchanges.py" one_pair "$udp" "$dir/phones.log" "$holder" >"$dir/one_pair.out" 2>&1 ||
    fail "the call with one pair left: $(cat "$dir/one_pair.out") $(tail -n 60 "$dir/phones.log" 2>/dev/null)"
cat "$dir/one_pair.out"
stop_daemon "$DAEMON_PID"
echo "call without ports test passed"
