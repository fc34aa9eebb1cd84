#!/usr/bin/env bash
# Builds and runs every test: the normal build and its tests, then, from one
# sanitized clang tree (AddressSanitizer and UndefinedBehaviorSanitizer with
# the pool routed to malloc, built while the normal tests run), a bounded
# fuzzing run of every reader of hostile input and the whole suite again.
#
# A test skips only where the machine itself cannot offer a peer (a missing
# package fails instead); the end lists every skipped test, and under CI (the
# variable CI set) any skip fails the run. The end also shows the wall time of
# each stage and the number of jobs, so that the CI budget stays in sight. A
# test that runs on past its time is stopped and fails (scripts/test_program.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${QUILM_JOBS:-$(nproc)}

stage_names=()
stage_seconds=()
stage_now=""
stage_start=0
skipped=()
failures=""
run_start=$SECONDS

# begin NAME: a new stage starts (and the one before ends).
begin() {
    finish
    stage_now=$1
    stage_start=$SECONDS
}
finish() {
    [ -n "$stage_now" ] || return 0
    stage_names+=("$stage_now")
    stage_seconds+=($((SECONDS - stage_start)))
    stage_now=""
}

summary() {
    local status=$? i total=$((SECONDS - run_start))
    [ -z "$stage_now" ] || stage_now="$stage_now (failed)"
    finish
    echo
    if [ ${#skipped[@]} -gt 0 ]; then
        echo "== skipped tests (only what the machine cannot offer may skip)"
        printf '  %s\n' "${skipped[@]}"
    fi
    echo "== stages (wall time, $jobs jobs)"
    for i in "${!stage_names[@]}"; do
        printf '  %-24s %5d s\n' "${stage_names[$i]}" "${stage_seconds[$i]}"
    done
    printf '  %-24s %5d s (%d min)\n' "total" "$total" $((total / 60))
    # CPU seconds of everything the stages ran, which other work on a shared
    # machine changes far less than the wall time.
    local cpu_file
    cpu_file=$(mktemp)
    times >"$cpu_file"   # in this shell: in a pipe it would see a subshell's children
    tail -1 "$cpu_file" | awk '{
        n = split($1 " " $2, t, " "); s = 0
        for (i = 1; i <= n; i++) { split(t[i], p, "m"); s += p[1] * 60 + p[2] }
        printf "  %-24s %5d s\n", "CPU (user+system)", s }'
    rm -f "$cpu_file"
    # last, where a log seen only by its tail still shows them
    if [ -n "$failures" ] && [ -s "$failures" ]; then
        echo "== sanitizer pass failures"
        sed 's/^/  /' "$failures"
    fi
    if [ "$status" = 0 ] && [ ${#skipped[@]} -gt 0 ] && [ -n "${CI:-}" ]; then
        echo "FAIL: ${#skipped[@]} test(s) skipped under CI"
        exit 1
    fi
}
trap summary EXIT

# The tests of one build tree (ctest options may follow), with their skips
# collected (name and reason) from ctest's JUnit report.
run_ctest() {
    local dir=$1 status=0
    shift
    ctest_only "$dir" "$@" || status=$?
    ctest_skips "$dir"
    return "$status"
}
ctest_only() {
    local dir=$1
    shift
    # a test still running after the time is stopped and fails, by name
    (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout "${QUILM_TEST_SECONDS:-900}" \
        --output-junit ctest-junit.xml "$@")
}
ctest_skips() {
    local dir=$1 line
    while IFS= read -r line; do
        [ -n "$line" ] && skipped+=("$dir: $line")
    done < <(/usr/bin/python3 - "$dir/ctest-junit.xml" <<'PY'
import sys
import xml.etree.ElementTree as ET
try:
    root = ET.parse(sys.argv[1]).getroot()
except (OSError, ET.ParseError):
    sys.exit(0)
for case in root.iter("testcase"):
    if case.get("status") != "notrun":
        continue
    out = (case.findtext("system-out") or "").splitlines()
    reason = ""
    for i, l in enumerate(out):
        if l.endswith(": Skipped") and i + 1 < len(out):
            reason = out[i + 1].strip()
            break
    print(case.get("name") + (": " + reason if reason else ""))
PY
)
}

# The sanitizer pass: every unit test program runs once with all its tests (a
# sanitizer start-up costs about a second, which one process per test would
# pay for each of the many hundred tests; the normal pass keeps one process per
# test), the programs side by side; then the end-to-end tests through ctest
# (beside the programs, on 2 cores, the sanitized daemon of some did not start
# in time).
run_sanitizer_tests() {
    local dir=$1 status=0 t
    # as ctest runs them: in the build directory, told where the sources are
    export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 QUILM_SOURCE_DIR=$PWD
    local programs=()
    for t in "$dir"/test_*; do
        if [ -f "$t" ] && [ -x "$t" ]; then programs+=("$PWD/$t"); fi
    done
    # "program|filter" entries. The web server's tests share the process's
    # connection table, listening ports and automatic blocking, so each of them
    # gets a process of its own.
    local entries=() p name
    for p in "${programs[@]}"; do
        case "$(basename "$p")" in
            test_web)
                while IFS= read -r name; do entries+=("$p|$name"); done < <(cd "$dir" && "$p" --gtest_list_tests |
                    awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }') ;;
            *) entries+=("$p|*") ;;
        esac
    done
    rm -f "$dir"/test_*.xml
    # The failures again, short, at the end of the run: a long log is often
    # seen only by its head and tail.
    failures=$PWD/$dir/sanitizer-failures.txt
    : >"$failures"
    local runner=$PWD/scripts/test_program.sh
    printf '%s\n' "${entries[@]}" | (cd "$dir" && xargs -P "$jobs" -I{} sh -c '
        "$3" "${1%%|*}" "${1#*|}" "$2"' sh {} "$failures" "$runner") || status=1
    local line
    while IFS= read -r line; do
        [ -n "$line" ] && skipped+=("$dir: $line")
    done < <(/usr/bin/python3 - "$dir"/test_*.xml <<'PY'
import sys
import xml.etree.ElementTree as ET
for path in sys.argv[1:]:
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        continue
    for case in root.iter("testcase"):
        if case.get("result") != "skipped":
            continue
        skip = case.find("skipped")
        reason = (skip.get("message") or "").strip().splitlines() if skip is not None else []
        print(case.get("classname") + "." + case.get("name") + (": " + reason[-1] if reason else ""))
PY
)
    [ "$status" = 0 ] && echo "sanitizer pass: ${#programs[@]} test programs passed"
    run_ctest "$dir" -R '^e2e_' || status=$?
    return "$status"
}

begin install
scripts/setup.sh
begin build
# Under CI a compiler warning fails the build.
werror=OFF
[ -z "${CI:-}" ] || werror=ON
# Line tables and function names (-g1) are what a failing test's backtrace
# needs; the full debug information of -g costs a quarter of the compile time.
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILM_TESTS=ON -DQUILM_WERROR=$werror -DQUILM_LLD=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"

# The sanitized tree (the sanitizer pass and the fuzz targets) builds while
# the normal tests run: those spend much of their time waiting on peers and
# timers, and the build takes the cores they leave.
sanitize=1
[ "${QUILM_SKIP_SANITIZE:-0}" != "1" ] || sanitize=0
[ "${QUILM_SKIP_FUZZ:-0}" = "1" ] || sanitize=1
sanitized_status=0
if [ "$sanitize" = 1 ]; then
  sanitized_log=$PWD/build-asan.log
  mkdir -p build-asan
  sanitized_start=$SECONDS
  (scripts/sanitized_build.sh build-asan >"$sanitized_log" 2>&1; echo $? >"$sanitized_log.status") &
  sanitized_pid=$!
fi
begin tests
tests_status=0
run_ctest build || tests_status=$?
if [ "$sanitize" = 1 ]; then
  begin "sanitized build (rest)"
  wait "$sanitized_pid" || true
  sanitized_status=$(cat "$sanitized_log.status" 2>/dev/null || echo 1)
  finish
  stage_names+=("sanitized build (whole)")
  stage_seconds+=($((SECONDS - sanitized_start)))
  tail -n 5 "$sanitized_log"
  if [ "$sanitized_status" != 0 ]; then
    grep -E -B2 -A8 "error|FAILED" "$sanitized_log" | head -n 80 || true
    echo "FAIL: the sanitized build failed, see $sanitized_log"
  fi
fi
[ "$tests_status" = 0 ] || exit "$tests_status"
[ "$sanitized_status" = 0 ] || exit 1

# Every reader that meets hostile input gets a bounded fuzzing run.
if [ "${QUILM_SKIP_FUZZ:-0}" != "1" ]; then
  begin fuzzing
  QUILM_FUZZ_JOBS=$jobs scripts/fuzz.sh
fi

if [ "${QUILM_SKIP_SANITIZE:-0}" != "1" ]; then
  begin "sanitizer tests"
  run_sanitizer_tests build-asan
fi
finish
