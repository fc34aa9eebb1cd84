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
# the stop writes too. Messages with runs of a byte up to 60,000 long (in
# the method, the Via, the Call-ID) from a few addresses make no line longer
# than the log's bound: each line quotes a sender's text no further than a
# few hundred bytes. Afterwards the daemon still answers an OPTIONS (sipp)
# and stops cleanly.
source "$(dirname "$0")/harness.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"

# Most lines a run may write after its start at levels 0 to 5: a few dozen
# places a message can reach, each with a first line and a summary per sender.
bound=250
count=3000

options=$E2E_HERE/fixtures/options.xml

# run MESSAGES [LONGEST RATE SOURCES]: a fresh daemon gets MESSAGES over each
# transport (of at most LONGEST bytes, RATE a second, from 127.0.0.2 and
# 127.0.0.3, or from SOURCES addresses each from 127.0.1.1 and 127.0.2.1);
# sets written to the count of its lines at levels 0 to 5 after the start.
run() {
    local messages=$1 longest=${2:-1400} rate=${3:-5000} sources=${4:-1}
    local udp_from=127.0.0.2 tcp_from=127.0.0.3
    if [ "$sources" -gt 1 ]; then udp_from=127.0.1.1 tcp_from=127.0.2.1; fi
    E2E_DAEMON_PORTS=()
    first_start_on_free_ports "out_of_dialog_options=true"
    tenant_rows 100 101
    open_test_dir
    log=$dir/daemon.log
    start_listening_daemon "$log"
    wait_for_port "$tcp"
    local start
    start=$(wc -l <"$log")
    "$E2E_PYTHON" "$E2E_HERE/sip_mutations.py" 127.0.0.1 "$udp" "$messages" 11 "$rate" "$udp_from" udp "$sources" 0 0 \
        "$longest" >"$dir/udp.out" 2>&1 || fail "the UDP sender failed: $(cat "$dir/udp.out")"
    "$E2E_PYTHON" "$E2E_HERE/sip_mutations.py" 127.0.0.1 "$tcp" "$messages" 12 "$rate" "$tcp_from" tcp "$sources" 0 0 \
        "$longest" >"$dir/tcp.out" 2>&1 || fail "the TCP sender failed: $(cat "$dir/tcp.out")"
    check_running "$DAEMON_PID"
    (cd "$dir" && timeout 30 sipp -sf "$options" -m 1 -i 127.0.0.4 -timeout 20 -timeout_error 127.0.0.1:"$udp" \
        >"$dir/sipp.out" 2>&1) || fail "no 200 to an OPTIONS after $messages mutated messages: $(tail -n 20 "$dir/sipp.out")"
    stop_daemon "$DAEMON_PID"
    log_lines_bounded "$log"
    # Every line quotes a peer's text short: one the log had to cut quotes
    # it whole.
    if has_line -a " bytes cut\]$" <"$log"; then
        fail "a line quotes a sender's text whole, the log cut it: $(grep -a " bytes cut\]$" "$log" | cut -c1-200 | head -n 3)"
    fi
    tail -n +$((start + 1)) "$log" | grep -a '^\[[0-5]\] ' >"$dir/lines.txt" || true
    written=$(wc -l <"$dir/lines.txt")
    echo "$messages messages over UDP and over TCP: $written lines at levels 0 to 5"
    if [ "$written" -gt "$bound" ]; then
        echo "the most frequent lines:"
        sed -E 's/^\[[0-9]\] [0-9]+: //; s/[0-9]+/N/g' "$dir/lines.txt" | cut -c1-100 | sort | uniq -c | sort -rn | head -n 15
        fail "$written lines for $messages messages, more than $bound"
    fi
    # The lines held back were counted, and the stop said how many.
    for sender in "$udp_from" "$tcp_from"; do
        has_line -aE " \(and [0-9]+ more from $sender in the last [0-9]+ s\)$" <"$dir/lines.txt" ||
            fail "no summary of the lines held back for $sender: $(tail -n 20 "$dir/lines.txt")"
    done
}

run "$count"
run $((4 * count))
# Long messages: runs of a byte up to 60,000 long in headers, parameters and
# tokens, quoted by the lines they cause no further than a few hundred bytes.
run 1000 60000 500 4
echo "ok"
