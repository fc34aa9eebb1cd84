#!/usr/bin/env bash
# Configures and builds the sanitized tree: scripts/sanitized_build.sh <dir> [ninja targets...]
# One clang build with AddressSanitizer and UndefinedBehaviorSanitizer (the
# buffer pool routed to malloc) serves both the sanitizer pass of the tests
# and the libFuzzer targets of fuzz/, whose coverage counters every library
# carries. -O1 keeps the fuzzers fast and the build short, and line tables
# alone are what the sanitizers' reports need; assertions stay on.
set -euo pipefail
dir=$1; shift
root=$(cd "$(dirname "$0")/.." && pwd)
command -v clang++ >/dev/null || { echo "clang++ is missing: install the Debian package clang (scripts/setup.sh installs it)" >&2; exit 1; }
exec "$root/scripts/build.sh" "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" \
  -DQUILM_SANITIZE=ON -DQUILM_FUZZ=ON -DQUILM_TESTS=ON -DQUILM_BENCH=OFF -DQUILM_LLD=ON -- "$@"
