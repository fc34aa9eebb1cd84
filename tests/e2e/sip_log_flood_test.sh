#!/usr/bin/env bash
# Mutated SIP (sip_mutations.py: every method and an answer, bits flipped,
# bytes cut and put in, each message with a Call-ID of its own) over UDP from
# 127.0.0.2 and over TCP from 127.0.0.3, white-listed so that every message
# reaches the parsers, transactions, registrar and call legs, at the default
# log levels: the lines the daemon writes meanwhile and at its stop stay
# below one bound whatever the count of messages, for N and for 4N messages
# alike (each on a fresh daemon), as every line a message can cause goes out
# once per sender and interval, the rest counted in a summary at the
# interval's end ("(and ... more from 127.0.0.2 in the last ... s)"), which
# the stop writes too. Afterwards the daemon still answers an OPTIONS (sipp)
# and stops cleanly.
source "$(dirname "$0")/harness.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"

# Most lines a run may write after its start at levels 0 to 5: a few dozen
# places a message can reach, each with a first line and a summary per sender.
bound=250
count=3000

options=$E2E_HERE/fixtures/options.xml

# run MESSAGES: a fresh daemon gets MESSAGES over each transport; sets
# written to the count of its lines at levels 0 to 5 after the start.
run() {
    local messages=$1
    E2E_DAEMON_PORTS=()
    first_start_on_free_ports "out_of_dialog_options=true"
    tenant_rows 100 101
    open_test_dir
    log=$dir/daemon.log
    start_listening_daemon "$log"
    wait_for_port "$tcp"
    local start
    start=$(wc -l <"$log")
    "$E2E_PYTHON" "$E2E_HERE/sip_mutations.py" 127.0.0.1 "$udp" "$messages" 11 5000 127.0.0.2 udp >"$dir/udp.out" 2>&1 ||
        fail "the UDP sender failed: $(cat "$dir/udp.out")"
    "$E2E_PYTHON" "$E2E_HERE/sip_mutations.py" 127.0.0.1 "$tcp" "$messages" 12 5000 127.0.0.3 tcp >"$dir/tcp.out" 2>&1 ||
        fail "the TCP sender failed: $(cat "$dir/tcp.out")"
    check_running "$DAEMON_PID"
    (cd "$dir" && timeout 30 sipp -sf "$options" -m 1 -i 127.0.0.4 -timeout 20 -timeout_error 127.0.0.1:"$udp" \
        >"$dir/sipp.out" 2>&1) || fail "no 200 to an OPTIONS after $messages mutated messages: $(tail -n 20 "$dir/sipp.out")"
    stop_daemon "$DAEMON_PID"
    tail -n +$((start + 1)) "$log" | grep -a '^\[[0-5]\] ' >"$dir/lines.txt" || true
    written=$(wc -l <"$dir/lines.txt")
    echo "$messages messages over UDP and over TCP: $written lines at levels 0 to 5"
    if [ "$written" -gt "$bound" ]; then
        echo "the most frequent lines:"
        sed -E 's/^\[[0-9]\] [0-9]+: //; s/[0-9]+/N/g' "$dir/lines.txt" | cut -c1-100 | sort | uniq -c | sort -rn | head -n 15
        fail "$written lines for $messages messages, more than $bound"
    fi
    # The lines held back were counted, and the stop said how many.
    for sender in 127.0.0.2 127.0.0.3; do
        has_line -aE " \(and [0-9]+ more from $sender in the last [0-9]+ s\)$" <"$dir/lines.txt" ||
            fail "no summary of the lines held back for $sender: $(tail -n 20 "$dir/lines.txt")"
    done
}

run "$count"
run $((4 * count))
echo "ok"
