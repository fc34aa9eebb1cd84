#!/usr/bin/env bash
# Builds and runs every test: the normal build and its tests, then, from one
# sanitized clang tree (AddressSanitizer and UndefinedBehaviorSanitizer with
# the pool routed to malloc), a bounded fuzzing run of every reader of hostile
# input and the whole suite again.
#
# On few cores the run is laid out so that no core waits: the end-to-end tests
# spend most of their time waiting on peers and timers, so they start as soon
# as a daemon is built, three per core, while the rest of the builds go on
# beside them at the lowest priority (the tests get the cores when they need
# them). The order: the daemon; its end-to-end tests beside the sanitized
# daemon's build; the buffer pool's own tests; the sanitized daemon's
# end-to-end tests beside the rest of the sanitized build; the fuzzing; the
# unit test programs.
#
# The unit test programs are built and run once, in the sanitized tree, where
# every test also meets the sanitizers; the normal tree builds the daemon
# that its end-to-end tests start, and the core's test program, whose pool
# tests the sanitized tree leaves out (it routes the pool to malloc). Both
# trees treat a warning as an error under CI. Building every test program
# with both compilers took a fifth of a 2-core run.
#
# A test skips only where the machine itself cannot offer a peer (a missing
# package fails instead); the end lists every skipped test, and under CI (the
# variable CI set) any skip fails the run. The end also shows the wall time of
# each stage and the number of jobs, so that the CI budget stays in sight. A
# test that runs on past its time is stopped and fails (scripts/test_program.sh).
#
# Failed tests do not end the run: after a red normal pass the sanitizer pass
# runs all the same, and the end lists every failed test of both passes by
# name, so that one run shows all that is red; the run then fails. A build
# that fails ends the run there, since nothing is left to test.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${QUILM_JOBS:-$(nproc)}
# End-to-end tests at once: three per core (they mostly wait: on 2 cores the
# normal pass's 187 tests spend some 2,900 s of wall time for 660 CPU
# seconds), at most 16. At two per core their waiting, not the CPU, set the
# length of both end-to-end stages, so less compile work beside them could
# not make a run shorter.
e2e_jobs=${QUILM_E2E_JOBS:-$((jobs * 3 > 16 ? (jobs > 16 ? jobs : 16) : jobs * 3))}

stage_names=()
stage_seconds=()
stage_now=""
stage_start=0
skipped=()
failed=()          # "pass: test" of every failed test, in both passes
failures=""        # the short failure blocks of the unit tests of the pass under way
failure_files=()   # those of every pass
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
    stop_background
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
    local f
    for f in "${failure_files[@]}"; do
        [ -s "$f" ] || continue
        echo "== test program failures ($(basename "$(dirname "$f")"))"
        sed 's/^/  /' "$f"
    done
    if [ ${#failed[@]} -gt 0 ]; then
        echo "== failed tests (${#failed[@]})"
        printf '  %s\n' "${failed[@]}"
    fi
    if [ "$status" = 0 ] && [ ${#skipped[@]} -gt 0 ] && [ -n "${CI:-}" ]; then
        echo "FAIL: ${#skipped[@]} test(s) skipped under CI"
        exit 1
    fi
}
trap summary EXIT

# run_ctest LABEL DIR [ctest options]: the tests of one build tree, with
# their skips (name and reason) and failures (as "LABEL: name") collected from
# ctest's JUnit report.
run_ctest() {
    local label=$1 dir=$2 status=0
    shift 2
    rm -f "$dir/ctest-junit.xml"
    ctest_only "$dir" "$@" || status=$?
    ctest_skips "$dir"
    ctest_failures "$label" "$dir" "$status"
    return "$status"
}
ctest_only() {
    local dir=$1
    shift
    # a test still running after the time is stopped and fails, by name
    (cd "$dir" && ctest --output-on-failure -j "${ctest_jobs:-$jobs}" --timeout "${QUILM_TEST_SECONDS:-900}" \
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

# junit_failed REPORT: the failed cases of a JUnit report, one a line: ctest's
# by test name (its class is the name again), a test program's as
# "suite.test"; nothing without a readable report.
junit_failed() {
    /usr/bin/python3 - "$1" <<'PY'
import sys
import xml.etree.ElementTree as ET
try:
    root = ET.parse(sys.argv[1]).getroot()
except (OSError, ET.ParseError):
    sys.exit(0)
for case in root.iter("testcase"):
    if case.get("status") == "fail" or case.find("failure") is not None:
        name, suite = case.get("name"), case.get("classname")
        print(name if not suite or suite == name else suite + "." + name)
PY
}

# ctest_failures LABEL DIR STATUS: the failed tests of the JUnit report (a
# time-out is one); when ctest failed without a report that names one, the
# run itself.
ctest_failures() {
    local label=$1 dir=$2 status=$3 line n=0
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        failed+=("$label: $line")
        n=$((n + 1))
    done < <(junit_failed "$dir/ctest-junit.xml")
    if [ "$status" != 0 ] && [ "$n" = 0 ]; then failed+=("$label: ctest in $dir ended with status $status"); fi
    return 0
}

# The sanitizers' settings, for the tests of the sanitized tree: as ctest runs
# them, in the build directory, told where the sources are.
sanitizer_env() {
    export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 QUILM_SOURCE_DIR=$PWD
}

# The unit tests of a tree: every test program runs once with all its tests,
# two programs per core, since much of their time goes to waiting on
# children, peers and timers. One process per test (as ctest starts them)
# cost three times the CPU, most of it the kernel's mapping of each start of
# a large program. The longest start first (the storage tests kill writers at
# every moment, the SIP tests wait on sipp), so that none of them runs alone
# at the end.
run_programs() {
    local dir=$1 label=$2 status=0 t
    shift 2
    local programs=() candidates=("$dir"/test_storage "$dir"/test_sip "$dir"/test_*)
    # named programs only: others in the tree may be left from older builds
    [ $# -eq 0 ] || candidates=("${@/#/$dir/}")
    for t in "${candidates[@]}"; do
        case " ${programs[*]} " in *" $PWD/$t "*) continue ;; esac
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
    local runner=$PWD/scripts/test_program.sh
    printf '%s\n' "${entries[@]}" | (cd "$dir" && xargs -P "$((jobs * 2))" -I{} sh -c '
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
    [ "$status" = 0 ] && echo "$label: ${#programs[@]} test programs passed"
    [ "$status" = 0 ] || program_failures "$dir" "$label" "${entries[@]}"
    return "$status"
}

# program_failures DIR LABEL ENTRY...: the failed tests of the programs that
# failed (each wrote its block to $failures, headed "PROGRAM FILTER:"): the
# failed cases of their reports, or the program itself when it failed
# without one (it crashed, ran past its time, or a sanitizer spoke at exit).
program_failures() {
    local dir=$1 label=$2 entry p f out line n
    shift 2
    for entry in "$@"; do
        p=${entry%%|*} f=${entry#*|}
        grep -Fxq "$(basename "$p") $f:" "$failures" 2>/dev/null || continue
        out=$p
        [ "$f" = "*" ] || out="$p.$(printf %s "$f" | tr / _)"
        n=0
        while IFS= read -r line; do
            [ -n "$line" ] || continue
            failed+=("$label: $line")
            n=$((n + 1))
        done < <(junit_failed "$out.xml")
        if [ "$n" = 0 ]; then
            if [ "$f" = "*" ]; then failed+=("$label: $(basename "$p") (no failed case in its report)")
            else failed+=("$label: $(basename "$p") $f (no failed case in its report)"); fi
        fi
    done
    return 0
}

# The builds that go on beside the tests, one after the other at the lowest
# priority, each ending in a status file of build-status/ (0 when it built).
build_status=$PWD/build-status
background_pid=""
# wait_for_build NAME LOG: until the background build NAME has ended; fails
# with the end of its log when it did not build.
wait_for_build() {
    local name=$1 log=$2 status
    while [ ! -f "$build_status/$name" ]; do
        if ! kill -0 "$background_pid" 2>/dev/null && [ ! -f "$build_status/$name" ]; then
            echo "FAIL: the builds beside the tests ended before $name"
            return 1
        fi
        sleep 1
    done
    status=$(cat "$build_status/$name")
    if [ "$status" != 0 ]; then
        grep -E -B2 -A8 "error|FAILED" "$log" | head -n 80 || true
        echo "FAIL: the build $name failed, see $log"
        return 1
    fi
}
# stop_tree PID: the process and everything it started
stop_tree() {
    local c
    for c in $(pgrep -P "$1" 2>/dev/null); do stop_tree "$c"; done
    kill "$1" 2>/dev/null || true
}
stop_background() {
    [ -z "${background_pid:-}" ] || stop_tree "$background_pid"
}

begin install
scripts/setup.sh
begin "build (daemon)"
# Under CI a compiler warning fails the build.
werror=OFF
[ -z "${CI:-}" ] || werror=ON
export QUILM_WERROR=$werror
# The release build's flags (QUILM_RELEASE_FLAGS, CMakeLists.txt): this
# compile is the check that the release build warns nothing, since -O3 warns
# where -O1 does not. It costs a cold 2-core build some 130 s over -O1; the
# check it replaced compiled at these flags the sources the last commit
# touched and those including a header it touched, up to 550 s when that was
# a header most files include. After make run, which builds build-release/
# alike, the libraries come from the compiler cache. Line tables and function
# names (-g1) are what a failing test's backtrace needs; the full debug
# information of -g costs a quarter of the compile time.
normal_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILM_TESTS=ON -DQUILM_WERROR=$werror -DQUILM_LLD=ON
  -DQUILM_RELEASE_FLAGS=ON)
scripts/build.sh build "${normal_options[@]}" -- quilmd

sanitize=1
[ "${QUILM_SKIP_SANITIZE:-0}" != "1" ] || sanitize=0
[ "${QUILM_SKIP_FUZZ:-0}" = "1" ] || sanitize=1
# What the normal tree builds beside the daemon: the programs the end-to-end
# tests and the set-up use, and the core's tests.
normal_targets=(quilmd quilm_pack test_core)
normal_programs=(test_core)
# Without the sanitizer pass the normal tree runs every unit test itself.
if [ "${QUILM_SKIP_SANITIZE:-0}" = "1" ]; then normal_targets=(); normal_programs=(); fi
rm -rf "$build_status"
mkdir -p "$build_status"
normal_log=$PWD/build.log
sanitized_log=$PWD/build-asan.log
: >"$normal_log"
: >"$sanitized_log"
(
    set +e
    # ninja itself, not scripts/build.sh: configuring again would rewrite the
    # test lists that ctest is reading beside it
    nice -n 19 ninja -C build -j "$jobs" "${normal_targets[@]}" >"$normal_log" 2>&1
    echo $? >"$build_status/normal"
    if [ "$sanitize" = 1 ]; then
        mkdir -p build-asan
        nice -n 19 scripts/sanitized_build.sh build-asan quilmd >"$sanitized_log" 2>&1
        status=$?
        echo $status >"$build_status/sanitized-daemon"
        if [ "$status" = 0 ]; then
            nice -n 19 ninja -C build-asan -j "$jobs" >>"$sanitized_log" 2>&1
            status=$?
        fi
        echo $status >"$build_status/sanitized"
    fi
) &
background_pid=$!

tests_status=0
begin "build checks"
# What must or must not compile, and the bench summary's script: a second
# each.
run_ctest "build checks" build -L build_check || tests_status=$?
begin "end-to-end tests"
ctest_jobs=$e2e_jobs run_ctest "end-to-end" build/e2e || tests_status=$?
begin "build (rest)"
wait_for_build normal "$normal_log" || exit 1
tail -n 3 "$normal_log"
begin "core unit tests"
# The failures of each pass again, short, at the end of the run: a long log
# is often seen only by its head and tail.
failures=$PWD/build/unit-failures.txt
: >"$failures"
failure_files+=("$failures")
export QUILM_SOURCE_DIR=$PWD
run_programs build "unit tests" "${normal_programs[@]}" || tests_status=$?
finish
# A red normal pass goes on into the sanitizer pass: the end names the
# failures of both.
[ "$sanitize" = 1 ] || exit "$tests_status"

failures=$PWD/build-asan/sanitizer-failures.txt
begin "sanitized daemon"
wait_for_build sanitized-daemon "$sanitized_log" || exit 1
: >"$failures"
failure_files+=("$failures")
sanitizer_status=0
if [ "${QUILM_SKIP_SANITIZE:-0}" != "1" ]; then
  begin "sanitizer end-to-end"
  sanitizer_env
  ctest_jobs=$e2e_jobs run_ctest "sanitizer end-to-end" build-asan/e2e -LE no_daemon || sanitizer_status=$?
fi
begin "sanitized build (rest)"
wait_for_build sanitized "$sanitized_log" || exit 1
tail -n 3 "$sanitized_log"

# Every reader that meets hostile input gets a bounded fuzzing run.
if [ "${QUILM_SKIP_FUZZ:-0}" != "1" ]; then
  begin fuzzing
  if ! QUILM_FUZZ_JOBS=$jobs scripts/fuzz.sh; then
    sanitizer_status=1
    fuzz_named=0
    # fuzz.sh writes each target's status as it ends
    for target in fuzz/*_fuzz.cpp; do
      target=$(basename "$target" .cpp)
      if [ -f "build-asan/$target.status" ] && [ "$(cat "build-asan/$target.status")" != 0 ]; then
        failed+=("fuzzing: $target (build-asan/$target.log)")
        fuzz_named=1
      fi
    done
    [ "$fuzz_named" = 1 ] || failed+=("fuzzing: scripts/fuzz.sh failed before a target ended")
  fi
fi

if [ "${QUILM_SKIP_SANITIZE:-0}" != "1" ]; then
  begin "sanitizer unit tests"
  sanitizer_env
  run_programs build-asan "sanitizer pass" || sanitizer_status=1
fi
finish
[ "$tests_status" = 0 ] || exit "$tests_status"
exit "$sanitizer_status"
