#!/usr/bin/env bash
# call_setup_teardown_previous: the calls of call_setup_teardown_bench through
# today's quilmd and through the quilmd of the tree named in
# bench/calls/previous_tree, both built as make bench builds (profile-guided,
# link-time optimised) and measured in alternated rounds of one run, so that
# the machine and its load are the same for both. The previous tree is built
# once on a machine and kept outside the clone (QUILM_PREVIOUS_TREES, by
# default ~/.cache/quilm/previous-trees/<commit>-gcc<version>): it is a fixed
# commit, and make bench runs from fresh clones, each of which would
# otherwise spend four to five minutes building the same daemon again.
# Usage: call_setup_teardown_previous_bench.sh QUILMD (today's, beside call_setup_teardown_bench)
#        call_setup_teardown_previous_bench.sh --build (only builds the previous
#        tree: make bench builds it right after today's, so that the line's
#        own time is its rounds')
#        call_setup_teardown_previous_bench.sh --path (builds it when it is
#        not built, then prints its quilmd's path and its name)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
commit=$(grep -v '^#' "$root/bench/calls/previous_tree" | head -n 1 | tr -d '[:space:]')
[ -n "$commit" ] || { echo "bench/calls/previous_tree names no commit" >&2; exit 1; }
full=$(git -C "$root" rev-parse --verify --quiet "$commit^{commit}") ||
  { echo "the previous tree $commit is not in this clone's history" >&2; exit 1; }
trees=${QUILM_PREVIOUS_TREES:-${XDG_CACHE_HOME:-$HOME/.cache}/quilm/previous-trees}
mkdir -p "$trees"
src=$trees/${full:0:12}-gcc$("${CXX:-c++}" -dumpfullversion)
# Two clones' runs at once build it once.
exec 9>"$trees/.lock"
flock 9
if [ ! -x "$src/build-bench/quilmd" ] || [ ! -f "$src/.built" ]; then
  rm -rf "$src"
  mkdir -p "$src"
  git -C "$root" archive "$full" | tar -x -C "$src"
  # Its own scripts, as its make bench built it.
  (cd "$src" && scripts/profile.sh build-bench &&
    scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DQUILM_TESTS=OFF -DQUILM_BENCH=ON \
      -DQUILM_PROFILE=use -DQUILM_LTO=ON -- quilmd) || { echo "the previous tree $commit did not build" >&2; exit 1; }
  touch "$src/.built"
else
  echo "the previous tree $commit as built before on this machine: $src" >&2
fi
exec 9>&-
if [ "${1:-}" = "--build" ]; then exit 0; fi
if [ "${1:-}" = "--path" ]; then
  echo "$src/build-bench/quilmd tree-${full:0:8}"
  exit 0
fi
ours=$(cd "$(dirname "$1")" && pwd)
exec "$ours/call_setup_teardown_bench" --previous "$src/build-bench/quilmd" "tree-${full:0:8}"
