#!/usr/bin/env bash
# Configures and builds the sanitized tree: scripts/sanitized_build.sh <dir> [ninja targets...]
# One clang build with AddressSanitizer and UndefinedBehaviorSanitizer (the
# buffer pool routed to malloc) serves both the sanitizer pass of the tests
# and the libFuzzer targets of fuzz/, whose coverage counters every library
# carries. At -O2 the fuzz targets run as fast as in a tree of their own
# (at -O1 the TLS, JSON and SDP readers ran a quarter to a third slower, for
# about the same compile time), and line tables alone are what the
# sanitizers' reports need; assertions stay on. The test programs' own files
# compile at -O0 (CMakeLists.txt). QUILM_WERROR=ON makes a warning an error.
set -euo pipefail
dir=$1; shift
root=$(cd "$(dirname "$0")/.." && pwd)
command -v clang++ >/dev/null || { echo "clang++ is missing: install the Debian package clang (scripts/setup.sh installs it)" >&2; exit 1; }
exec "$root/scripts/build.sh" "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-O2 -gline-tables-only" -DCMAKE_CXX_FLAGS_DEBUG="-O2 -gline-tables-only" \
  -DQUILM_SANITIZE=ON -DQUILM_FUZZ=ON -DQUILM_TESTS=ON -DQUILM_BENCH=OFF -DQUILM_LLD=ON \
  -DQUILM_WERROR="${QUILM_WERROR:-OFF}" -- "$@"
