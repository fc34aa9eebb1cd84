#!/usr/bin/env bash
# Builds and runs every test: the normal build, a bounded fuzzing run of the SIP
# parsers, then the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer with the pool routed to malloc.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${QUILM_JOBS:-$(nproc)}

scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILM_TESTS=ON
(cd build && ctest --output-on-failure -j "$jobs")

# The SIP parser and address readers meet hostile input: a bounded fuzzing run.
if [ "${QUILM_SKIP_FUZZ:-0}" != "1" ]; then
  QUILM_FUZZ_JOBS=$jobs scripts/fuzz.sh
fi

if [ "${QUILM_SKIP_SANITIZE:-0}" != "1" ]; then
  scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DQUILM_SANITIZE=ON -DQUILM_TESTS=ON
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$jobs")
fi
