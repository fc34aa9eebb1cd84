#!/usr/bin/env bash
# test_program.sh PROGRAM FILTER FAILURES: one run of a test program (the
# unit tests of either pass), its output in PROGRAM[.FILTER].log and its report in the
# .xml beside it. A failure appends a short block to FAILURES and ends with
# status 1.
#
# A program that is still running after QUILM_PROGRAM_SECONDS (900) is
# stopped: a test waiting for something that never comes would otherwise hold
# the whole run until CI ends it, with no word of which one it was. Before it
# is stopped, the stacks of its threads (through gdb, where the machine has
# it) go into its log; the block names the test that was running.
set -uo pipefail
p=$1 f=$2 failures=$3
seconds=${QUILM_PROGRAM_SECONDS:-900}
out=$p
[ "$f" = "*" ] || out="$p.$(printf %s "$f" | tr / _)"

"$p" --gtest_filter="$f" --gtest_output="xml:$out.xml" >"$out.log" 2>&1 &
pid=$!
end=$((SECONDS + seconds))
timed_out=0
while kill -0 "$pid" 2>/dev/null; do
    if [ "$SECONDS" -ge "$end" ]; then
        timed_out=1
        {
            echo "== still running after $seconds s: its child processes, and the stacks of its threads"
            # a test that waits for a peer shows the peer here
            for c in $(pgrep -P "$pid"); do echo "child: $(tr '\0' ' ' </proc/"$c"/cmdline 2>/dev/null | cut -c1-200)"; done
            if command -v gdb >/dev/null; then
                timeout 120 gdb -p "$pid" -batch -nx -ex "set pagination off" -ex "thread apply all bt 25" 2>&1 |
                    grep -v "^\[New LWP\|^\[Thread debugging\|^Using host libthread_db" | head -400
            else
                echo "(gdb is missing: no stacks)"
            fi
        } >>"$out.log"
        pkill -KILL -P "$pid" 2>/dev/null
        kill -KILL "$pid" 2>/dev/null
        break
    fi
    sleep 0.2
done
wait "$pid"
status=$?
[ "$status" = 0 ] && [ "$timed_out" = 0 ] && exit 0

echo "FAILED: $p $f (its output follows)"
grep -v "^\[       OK \]\|^\[ RUN      \]" "$out.log"
pattern="^\[  FAILED  \]\|Failure\$\|ERROR: [A-Za-z]*Sanitizer\|runtime error\|^SUMMARY: "
# one write per program, so that programs failing together do not interleave
block=$(
    echo "$(basename "$p") $f:"
    if [ "$timed_out" = 1 ]; then
        # the frames of this system's code, each thread's innermost first, then
        # the slowest tests that ended, and last the one that did not
        sed -n '/^== still running after/,$p' "$out.log" | grep "^child: " | head -5
        sed -n '/^== still running after/,$p' "$out.log" |
            awk '/^Thread / { n = 0; head = $0; next }
                 /^#[0-9]+ .*(src|tests)\// && n < 4 { if (!n++) print head; print }' | head -40
        grep "^\[       OK \] .* ms)$" "$out.log" | sed 's/.*OK \] //' |
            awk '{ ms = $(NF - 1); sub(/^\(/, "", ms); print ms "\t" $0 }' | sort -rn | head -3 | cut -f2- |
            sed 's/^/slowest that ended: /'
        echo "still running after $seconds s in $(grep "^\[ RUN      \]" "$out.log" | tail -1 | sed 's/^\[ RUN      \] //')"
    elif grep -q "$pattern" "$out.log"; then
        grep -B3 -A8 "$pattern" "$out.log" | head -80
    else
        tail -30 "$out.log"
    fi
)
printf "%s\n" "$block" >>"$failures"
exit 1
