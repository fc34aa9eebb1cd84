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
for b in build-bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $b"
  "$b" --benchmark_min_time=0.2 2>&1 | tee -a "$out" || status=1
done
# Benchmarks that drive the built daemon with outside clients.
for b in bench/*/*_bench.sh; do
  [ -f "$b" ] || continue
  echo "== $b"
  bash "$b" build-bench/quilmd 2>&1 | tee -a "$out" || status=1
done
echo
echo "== ratios below target"
grep '^bench-ratio:' "$out" | awk '{
  r=""; t="";
  for (i=1;i<=NF;i++) { if ($i ~ /^ratio=/) r=substr($i,7); if ($i ~ /^target=/) t=substr($i,8) }
  if (r+0 < t+0) { print; below++ }
} END { if (!below) print "(none)" }'
rm -f "$out"
exit $status
