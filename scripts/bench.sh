#!/usr/bin/env bash
# Builds and runs every benchmark, then lists the comparisons below their
# targets, the lines judged against a measured floor and each program's wall time.
# With QUILM_BENCH_QUICK=1 (make bench-quick) every program runs once on a
# tiny workload (bench::quick() in bench/core/bench_ratio.h), in a plain
# release tree of its own (build-bench-quick/, neither trained nor link-time
# optimised): a few minutes that show each program still runs through and
# prints its lines, before a change lands. Its figures measure nothing; its
# exit status is what counts.
set -uo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
quick=${QUILM_BENCH_QUICK:-0}
[ "$quick" = 0 ] || quick=1
export QUILM_BENCH_QUICK=$quick
if [ "$quick" = 1 ]; then
  tree=build-bench-quick
  scripts/build.sh $tree -DCMAKE_BUILD_TYPE=Release -DQUILM_TESTS=OFF -DQUILM_BENCH=ON -DQUILM_PROFILE= -DQUILM_LTO=OFF \
    -- benches || exit 1
else
  tree=build-bench
  # quilmd as released: built by the profile of a training run (scripts/profile.sh).
  scripts/profile.sh $tree || exit 1
  scripts/build.sh $tree -DCMAKE_BUILD_TYPE=Release -DQUILM_TESTS=OFF -DQUILM_BENCH=ON -DQUILM_PROFILE=use -DQUILM_LTO=ON \
    -- benches || exit 1
fi
# The tree call_setup_teardown_previous compares with, built after today's
# and not beside it: both trainings would drive their daemons from the same
# loopback addresses, and two link-time optimised builds at once can take
# more memory than a small machine has. A failed build is tried again, and
# reported, when its line runs. A machine builds it once: it is kept outside
# the clone (see the script), as a fixed commit's daemon needs no second build.
echo "== the previous tree's build"
bash bench/calls/call_setup_teardown_previous_bench.sh --build || echo "the previous tree did not build; its line builds it again"
built=$(date +%s)
out=$(mktemp)
walls=$(mktemp)
status=0
# A program whose wait never ends would hold up every line after it: each one
# is stopped past this bound (seconds), and its line fails. A quick run's
# programs each take seconds.
if [ "$quick" = 1 ]; then most=${QUILM_BENCH_MOST_SECONDS:-300}; else most=${QUILM_BENCH_MOST_SECONDS:-1800}; fi
now_ms() { date +%s%3N; }
run_bounded() {
  local name=$1; shift
  local t0 t1
  t0=$(now_ms)
  timeout --kill-after=30 "$most" "$@" 2>&1 | tee -a "$out"
  local rc=${PIPESTATUS[0]}
  t1=$(now_ms)
  if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    echo "$name: stopped after $most s without its result" | tee -a "$out"
  fi
  if [ "$rc" -ne 0 ]; then
    echo "$name: failed (exit $rc)" >>"$out"
    status=1
  fi
  local seconds
  seconds=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) / 1000 }')
  echo "$name: $seconds s"
  printf '%s %s\n' "$seconds" "$name" >>"$walls"
}
for b in $tree/*_bench; do
  [ -x "$b" ] || continue
  echo "== $b"
  run_bounded "$b" "$b" --benchmark_min_time=0.2
done
# Benchmarks that drive the built daemon with outside clients.
for b in bench/*/*_bench.sh; do
  [ -f "$b" ] || continue
  echo "== $b"
  run_bounded "$b" bash "$b" $tree/quilmd
done
finished=$(date +%s)
# A line judged against the least its work can cost on this machine names
# that floor in a line of its own: "floor: <line> <figure> <unit> ...". The
# line counts as at its floor only when its target cannot be met above the
# floor, whatever the units: the figure the target asks (the peer's cost over
# the target where lower is better, the peer's rate times the target where
# higher is better) compared with the floor in the same units (CPU time per
# item and items per CPU-second convert into each other; other units must be
# the floor's own). A target reachable above the floor, or a floor in units
# the line's figure cannot be put in, leaves the line plainly below target.
# Two measurements of one floor (the program's own and the floor line's)
# differ by a few per cent, hence the 5 % allowed.
floors=$(grep '^floor: ' "$out" | awk '{ u = $4; sub(/[,;:.]+$/, "", u); print $2, $3, u }' | sort -u -k1,1)
below() {
  grep '^bench-ratio:' "$out" | awk -v floors="$floors" -v want="$1" -f scripts/bench_below.awk
}
echo
[ "$quick" = 0 ] || echo "(the quick mode: tiny workloads, so the figures below measure nothing; what counts is the programs that failed)"
echo "== ratios below target"
below target
echo
echo "== below target at a measured floor (the floor's own line follows)"
below floor
echo
echo "== measured floors"
grep '^floor: ' "$out" || echo "(none)"
echo
echo "== programs that failed"
grep ': failed (exit ' "$out" || echo "(none)"
echo
echo "== wall time of each program (seconds, longest first)"
sort -rn "$walls"
echo
echo "== wall time: build $((built - started)) s, benchmarks $((finished - built)) s, in all $((finished - started)) s"
rm -f "$out" "$walls"
exit $status
