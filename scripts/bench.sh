#!/usr/bin/env bash
# Builds and runs every benchmark, then lists the comparisons below their
# targets, the lines judged against a measured floor and each program's wall time.
set -uo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
# quilmd as released: built by the profile of a training run (scripts/profile.sh).
scripts/profile.sh build-bench || exit 1
scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DQUILM_TESTS=OFF -DQUILM_BENCH=ON -DQUILM_PROFILE=use -DQUILM_LTO=ON \
  -- benches || exit 1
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
# is stopped past this bound (seconds), and its line fails.
most=${QUILM_BENCH_MOST_SECONDS:-1800}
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
for b in build-bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $b"
  run_bounded "$b" "$b" --benchmark_min_time=0.2
done
# Benchmarks that drive the built daemon with outside clients.
for b in bench/*/*_bench.sh; do
  [ -f "$b" ] || continue
  echo "== $b"
  run_bounded "$b" bash "$b" build-bench/quilmd
done
finished=$(date +%s)
# A line judged against the least its work can cost on this machine names
# that floor in a line of its own: "floor: <line> <figure> <unit> ...". Where
# the floor and the line's peer are both CPU time per item (cpu-us, cpu-ms or
# cpu-s per item, or items per cpu-s), the line counts as at its floor only
# when the cost its target asks (the peer's cost over the target) is no more
# than the floor: a target reachable above the floor leaves the line plainly
# below it. Two measurements of one floor (the program's own and the floor
# line's) differ by a few per cent, hence the 5 % allowed.
floors=$(grep '^floor: ' "$out" | awk '{ c = ""
  if ($4 == "cpu-us") c = $3; else if ($4 == "cpu-ms") c = $3 * 1000; else if ($4 == "cpu-s") c = $3 * 1e6
  else if ($4 ~ /\/cpu-s$/ && $3 + 0 > 0) c = 1e6 / $3
  print $2, c }' | sort -u -k1,1)
below() {
  grep '^bench-ratio:' "$out" | awk -v floors="$floors" -v want="$1" '
    BEGIN {
      n = split(floors, f, "\n")
      for (i = 1; i <= n; i++) if (f[i] != "") { k = split(f[i], p, " "); at_floor[p[1]] = 1; if (k > 1) floor_cost[p[1]] = p[2] }
    }
    {
      r = ""; t = ""; v = ""; u = "";
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^ratio=/) r = substr($i, 7); if ($i ~ /^target=/) t = substr($i, 8)
        if ($i ~ /^peer=/) { v = $i; sub(/.*:/, "", v) } if ($i ~ /^unit=/) u = substr($i, 6)
      }
      at = $2 in at_floor
      if (at && ($2 in floor_cost) && v + 0 > 0) {
        cost = ""
        if (u ~ /^cpu-us\//) cost = v + 0; else if (u ~ /^cpu-ms\//) cost = v * 1000; else if (u ~ /\/cpu-s$/) cost = 1e6 / v
        # What the target asks a figure to cost: reachable above the floor, the line is plainly below it.
        if (cost != "" && t + 0 > 0 && cost / t > floor_cost[$2] * 1.05) at = 0
      }
      if (r + 0 < t + 0 && (at == (want == "floor"))) { print; count++ }
    }
    END { if (!count) print "(none)" }'
}
echo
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
