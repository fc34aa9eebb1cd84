#!/usr/bin/env bash
# The tests' phones leave no binding behind: baresip as 101 is started from
# one home and ended by the signal that the tests give a phone they stop
# without its quit command (a start given up, a phone that does not quit),
# eight times over. Each start registers, and each end un-registers: a binding
# left behind lives on for its minute and is rung with the next phone of the
# extension, which an answered call then cancels.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

# The bindings are looked at in their row files, which a registration gets
# only with save_registration (else it lives in memory).
first_start_on_free_ports "save_registration=true"
tenant_rows 101
start_test_daemon
baresip_tone "$dir/1000.wav" 1000

# The row files of 101's bindings (account 11).
bindings() { grep -l "<tuser>11</tuser>" "$dir"/registrations/*.xml 2>/dev/null || true; }
no_binding() { [ -z "$(bindings)" ]; }
one_binding() { [ "$(bindings | wc -l)" -eq 1 ]; }

for round in 1 2 3 4 5 6 7 8; do
    baresip_phone 101 127.0.0.3 "$dir/1000.wav"
    eventually 10 one_binding || fail "round $round: not one binding of the phone that registered: $(bindings | xargs -r cat)"
    baresip_end "${BARESIP_PID[101]}"
    grep -q "terminated by signal" "${BARESIP_HOME[101]}/out.txt" || fail "round $round: the phone did not end by the signal: $(tail -n 5 "${BARESIP_HOME[101]}/out.txt")"
    eventually 10 no_binding || fail "round $round: the ended phone left its binding: $(bindings | xargs -r cat) $(tail -n 5 "${BARESIP_HOME[101]}/out.txt")"
    baresip_stop 101
done

stop_daemon "$DAEMON_PID"
echo "ok"
