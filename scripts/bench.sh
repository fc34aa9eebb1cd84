#!/usr/bin/env bash
# Builds and runs every benchmark, then lists the comparisons below their targets.
set -uo pipefail
cd "$(dirname "$0")/.."
# quilmd as released: built by the profile of a training run (scripts/profile.sh).
scripts/profile.sh build-bench || exit 1
scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DQUILM_TESTS=OFF -DQUILM_BENCH=ON -DQUILM_PROFILE=use -DQUILM_LTO=ON \
  -- benches || exit 1
out=$(mktemp)
status=0
# A program whose wait never ends would hold up every line after it: each one
# is stopped past this bound (seconds), and its line fails.
most=${QUILM_BENCH_MOST_SECONDS:-1800}
run_bounded() {
  local name=$1; shift
  timeout --kill-after=30 "$most" "$@" 2>&1 | tee -a "$out"
  local rc=${PIPESTATUS[0]}
  if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    echo "$name: stopped after $most s without its result" | tee -a "$out"
  fi
  if [ "$rc" -ne 0 ]; then
    echo "$name: failed (exit $rc)" >>"$out"
    status=1
  fi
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
echo
echo "== ratios below target"
grep '^bench-ratio:' "$out" | awk '{
  r=""; t="";
  for (i=1;i<=NF;i++) { if ($i ~ /^ratio=/) r=substr($i,7); if ($i ~ /^target=/) t=substr($i,8) }
  if (r+0 < t+0) { print; below++ }
} END { if (!below) print "(none)" }'
echo
echo "== programs that failed"
grep ': failed (exit ' "$out" || echo "(none)"
rm -f "$out"
exit $status
