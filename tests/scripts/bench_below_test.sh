#!/usr/bin/env bash
# The summary of scripts/bench.sh sorts the lines below their targets into
# those at a measured floor and the others, comparing every figure as a
# number: a line whose figure has more digits than its floor's (ours 17,300
# rows/s against a floor of 9,450) is no line at its floor, though its text
# sorts before the floor's. A table of lines, each with the list it belongs to.
set -euo pipefail
awk_file=$(cd "$(dirname "$0")/../../scripts" && pwd)/bench_below.awk
command -v awk >/dev/null || { echo "FAIL: awk is missing: install the Debian package gawk"; exit 1; }

floors='table_save_row_durable_within_1s 9450 rows/s
table_save_row_synchronous 1000 rows/s
call_line 125 cpu-us
small_line 95 us'
# expected list (target, floor or none) | the bench-ratio line
cases=(
    # ours 1.83 times the floor: the target's 40,000 rows/s is far above it.
    "target|bench-ratio: table_save_row_durable_within_1s ours=17300 peer=sqlite-wal-normal:20000 unit=rows/s ratio=0.865 target=2"
    # ours at the floor, and the target asks more than the floor gives.
    "floor|bench-ratio: table_save_row_synchronous ours=990 peer=sqlite-wal-full:1200 unit=rows/s ratio=0.825 target=1"
    # the same line above its target: on neither list.
    "none|bench-ratio: table_save_row_synchronous ours=1300 peer=sqlite-wal-full:1200 unit=rows/s ratio=1.083 target=1"
    # CPU time per item against items per CPU-second: 8,000/cpu-s is 125 cpu-us.
    "floor|bench-ratio: call_line ours=7900 peer=kamailio:10000 unit=calls/cpu-s ratio=0.790 target=0.9"
    # lower is better, ours (1,000 us) ten times the floor of 95.
    "target|bench-ratio: small_line ours=1000 peer=budget:100 unit=us ratio=0.100 target=1"
    # lower is better, at the floor and a budget below it.
    "floor|bench-ratio: small_line ours=96 peer=budget:90 unit=us ratio=0.938 target=1"
    # no floor line at all.
    "target|bench-ratio: other_line ours=5 peer=budget:10 unit=ms ratio=0.500 target=1"
)
failures=0
for c in "${cases[@]}"; do
    want=${c%%|*}
    line=${c#*|}
    for list in target floor; do
        got=$(printf '%s\n' "$line" | awk -v floors="$floors" -v want="$list" -f "$awk_file")
        if [ "$want" = "$list" ]; then expected=$line; else expected="(none)"; fi
        if [ "$got" != "$expected" ]; then
            echo "FAIL: the $list list of '$line' is '$got', not '$expected'"
            failures=$((failures + 1))
        fi
    done
done
# All lines at once: each list holds its lines in order.
all=$(for c in "${cases[@]}"; do printf '%s\n' "${c#*|}"; done)
[ "$(awk -v floors="$floors" -v want=floor -f "$awk_file" <<<"$all" | wc -l)" = 3 ] ||
    { echo "FAIL: not three lines at their floor"; failures=$((failures + 1)); }
[ "$(awk -v floors="$floors" -v want=target -f "$awk_file" <<<"$all" | wc -l)" = 3 ] ||
    { echo "FAIL: not three lines below target"; failures=$((failures + 1)); }
[ "$failures" = 0 ] || exit 1
echo "bench summary test passed"
