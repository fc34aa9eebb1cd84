#!/usr/bin/env bash
# Runs .ci/run the way CI's smallest machine does, to see what a change costs
# it: a fresh clone of a commit, an empty compiler cache, two cores.
#
#   scripts/ci_measure.sh [--cores 0,1] [--rev HEAD] [--keep] [--dir DIR] [--fill-disk PERCENT]
#
# It prints the run's stage table (wall seconds), its CPU seconds and its
# outcome, and keeps the whole log in DIR/ci.log. Several measurements may run
# at once on a large machine, each on cores of its own (their end-to-end tests
# take loopback addresses of their own). The clone and its cache are removed
# afterwards unless --keep is given.
#
# --fill-disk PERCENT runs it on a fuller disk: before the run a file in DIR
# takes the space (allocated, not sparse) that leaves PERCENT of DIR's file
# system free, and is removed however the measurement ends. The free share is
# printed before and after the run. A disk that is already fuller gets no
# file.
set -euo pipefail
cores=0,1
rev=HEAD
keep=0
dir=""
fill_percent=""
usage="usage: scripts/ci_measure.sh [--cores LIST] [--rev REV] [--keep] [--dir DIR] [--fill-disk PERCENT]"
while [ $# -gt 0 ]; do
    case "$1" in
        --cores) cores=$2; shift 2 ;;
        --rev) rev=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        --dir) dir=$2; shift 2 ;;
        --fill-disk) fill_percent=${2:-}; shift 2 ;;
        *) echo "$usage" >&2; exit 2 ;;
    esac
done
if [ -n "$fill_percent" ] && ! [[ "$fill_percent" =~ ^[0-9]+$ && "$fill_percent" -le 100 ]]; then
    echo "ci_measure: --fill-disk takes the share of the disk to leave free, 0 to 100 (percent)" >&2
    echo "$usage" >&2
    exit 2
fi
src=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$src" rev-parse "$rev")
[ -n "$dir" ] || dir=$(mktemp -d /tmp/ci-measure.XXXXXX)
mkdir -p "$dir"
ncores=$(awk -F, '{ n = 0; for (i = 1; i <= NF; i++) { if (split($i, r, "-") == 2) n += r[2] - r[1] + 1; else n++ } print n }' <<<"$cores")

# CI sees shared/ beside its clone, read-only.
rm -rf "$dir/main" "$dir/ccache"
git clone -q --no-hardlinks "$src" "$dir/main"
git -C "$dir/main" checkout -q "$commit"
if [ -d "$src/../shared" ] && [ ! -e "$dir/shared" ]; then
    ln -s "$(cd "$src/../shared" && pwd)" "$dir/shared"
fi
mkdir -p "$dir/ccache"

# free_share: the share of DIR's file system that is free for the run, as
# "N.N % free of SIZE".
free_share() {
    df -P -B1 "$dir" | awk 'NR == 2 { printf "%.1f %% free of %.1f GiB", 100 * $4 / $2, $2 / 2^30 }'
}
fill=""
remove_fill() {
    if [ -n "$fill" ]; then rm -f "$fill"; fill=""; fi
}
# on every way out, a signal among them (exit runs the EXIT trap)
trap remove_fill EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
if [ -n "$fill_percent" ]; then
    echo "ci_measure: disk of $dir at the start: $(free_share)"
    read -r total avail < <(df -P -B1 "$dir" | awk 'NR == 2 { print $2, $4 }')
    bytes=$((avail - total / 100 * fill_percent))
    if [ "$bytes" -le 0 ]; then
        echo "ci_measure: less than $fill_percent % is free already: no file allocated"
    else
        fill=$dir/disk-fill
        # fallocate reserves the blocks themselves: a sparse file would leave the space free
        if ! fallocate -l "$bytes" "$fill"; then
            echo "ci_measure: could not allocate $bytes bytes in $fill" >&2
            exit 1
        fi
        echo "ci_measure: allocated $((bytes / 2**20)) MiB in $fill: $(free_share)"
    fi
fi

echo "ci_measure: $commit on cores $cores ($ncores), log $dir/ci.log"
start=$SECONDS
status=0
(cd "$dir/main" && env CI=true QUILM_JOBS="$ncores" CCACHE_DIR="$dir/ccache" \
    taskset -c "$cores" bash .ci/run </dev/null) >"$dir/ci.log" 2>&1 || status=$?
wall=$((SECONDS - start))
if [ -n "$fill_percent" ]; then
    echo "ci_measure: disk of $dir at the end of the run: $(free_share)"
    remove_fill
fi

echo "ci_measure: $commit exit $status after $wall s ($((wall / 60)) min $((wall % 60)) s)"
# the script's own table: the stages, the total and the CPU
awk '/^== stages/ { on = 1 } on && /^(==|  )/ { print } /CPU \(user\+system\)/ { on = 0 }' "$dir/ci.log"
# the builds' own share, from ninja's log (one line a compile or link, its
# start and end in ms; on pinned cores a step's wall time is about its CPU)
for tree in build build-asan; do
    f=$dir/main/$tree/.ninja_log
    [ -f "$f" ] || continue
    awk -v t="$tree" '!/^#/ { s += ($2 - $1) / 1000 } END { printf "  %-24s %5d s\n", "steps of " t, s }' "$f"
done
grep -E "^[0-9]+% tests passed|tests failed out of|The following tests FAILED|^FAIL|\*\*\*Failed|Timeout" "$dir/ci.log" | head -40 || true
if [ "$keep" = 0 ]; then rm -rf "$dir/main" "$dir/ccache"; fi
exit "$status"
