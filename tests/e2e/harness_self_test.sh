#!/usr/bin/env bash
# The harness must catch what a broken daemon does. Stand-ins take the
# daemon's place: ones that end with a sanitizer report, by a signal (SIGTERM's
# own end included: the daemon must stop itself with status 0), with a
# non-zero status or not at all after SIGTERM fail the run, and so does
# a test that forgets to stop its daemon; clean ones pass. A real
# AddressSanitizer program overflows a heap block when told to stop: once it
# ends with status 1, once with status 0 and standard error on /dev/null, so
# that only its sanitizer log shows the report. And when quilmd itself is built with
# AddressSanitizer (the sanitizer pass), an overflow injected into the running
# daemon must fail its stop.
#
#   harness_self_test.sh QUILMD            runs every case
#   harness_self_test.sh QUILMD CASE DIR   runs one case (the stand-ins are in DIR)
source "$(dirname "$0")/harness.sh"
E2E_STOP_SECONDS=3

# ---- one case, in a process of its own so that its harness state is fresh
if [ $# -ge 3 ]; then
    case_name=$2
    tools=$3
    e2e_dir
    log=$DIR/daemon.log
    case "$case_name" in
        overflow | overflow-detached)
            [ "$case_name" = overflow ] || export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}exitcode=0"
            start_program "$log" "$tools/overflow" "${case_name#overflow}"
            wait_for_line "$log" "Starting up"
            ;;
        injected-overflow)
            dir=$DIR
            daemon_port http --http-port tcp
            daemon_port https --https-port tcp
            E2E_DAEMON_ENV=("LD_PRELOAD=$(cat "$tools/asan_runtime"):$tools/inject_overflow.so")
            start_listening_daemon "$log"
            sleep 2   # the injected thread strikes one second after the start
            ;;
        set-e-exit)
            start_program "$log" /bin/bash "$tools/stand_in.sh" clean
            wait_for_line "$log" "Starting up"
            quiet_failure() { grep -q never-there "$log"; }
            quiet_failure
            ;;
        *)
            start_program "$log" /bin/bash "$tools/stand_in.sh" "$case_name"
            wait_for_line "$log" "Starting up"
            ;;
    esac
    [ "$case_name" = not-stopped ] || stop_daemon "$DAEMON_PID"
    echo "ok"
    exit 0
fi

# ---- the stand-ins
e2e_dir
tools=$DIR
cat >"$tools/stand_in.sh" <<'EOF'
# A daemon's stand-in: starts up, then on SIGTERM does what its first argument says.
mode=$1
echo "Starting up" >&2
case "$mode" in
    ubsan-line) echo "src/net/x.cpp:12:5: runtime error: signed integer overflow" >&2 ;;
    hang) trap '' TERM ;;
    segv) trap 'trap - SEGV; kill -SEGV $$' TERM ;;
    abort) trap 'trap - ABRT; kill -ABRT $$' TERM ;;
    status) trap 'exit 3' TERM ;;
    clean | not-stopped) trap 'exit 0' TERM ;;
    asan-line) trap 'echo "==42==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x602000000020" >&2; exit 0' TERM ;;
    leak-line) trap 'echo "==42==ERROR: LeakSanitizer: detected memory leaks" >&2; exit 0' TERM ;;
    by-signal) ;;
esac
while :; do sleep 0.1; done
EOF
cat >"$tools/overflow.cpp" <<'EOF'
// Writes one byte past a heap block once SIGTERM arrives; "-detached" first puts
// standard error on /dev/null as a daemon does.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
volatile sig_atomic_t stop = 0;
void on_term(int) { stop = 1; }
int main(int argc, char** argv) {
    signal(SIGTERM, on_term);
    fprintf(stderr, "Starting up\n");
    while (!stop) usleep(10000);
    if (argc > 1 && strcmp(argv[1], "-detached") == 0) dup2(open("/dev/null", O_WRONLY), 2);
    char* block = static_cast<char*>(malloc(16));
    volatile int at = 16;
    block[at] = 'x';
    printf("%d\n", block[0]);
    free(block);
    return 0;
}
EOF
cat >"$tools/inject_overflow.c" <<'EOF'
/* Preloaded into an AddressSanitizer build of quilmd: one second after the
   start a thread writes past a heap block through memset, which the sanitizer
   intercepts. */
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
static void* strike(void* arg) {
    (void)arg;
    sleep(1);
    char* block = malloc(16);
    memset(block, 'x', 17);
    free(block);
    return NULL;
}
__attribute__((constructor)) static void inject(void) {
    pthread_t t;
    pthread_create(&t, NULL, strike, NULL);
    pthread_detach(t);
}
EOF
command -v g++ >/dev/null || fail "g++ is missing: install the Debian package build-essential (scripts/setup.sh installs it)"
g++ -w -g -O0 -fsanitize=address -o "$tools/overflow" "$tools/overflow.cpp" || fail "the sanitizer stand-in does not build"
chmod 755 "$tools"/*

# case, expected outcome ("pass" or a text the failure must show)
cases=(
    "clean|pass"
    "by-signal|ended with signal 15 after SIGTERM"
    "asan-line|ERROR: AddressSanitizer: heap-buffer-overflow"
    "leak-line|ERROR: LeakSanitizer: detected memory leaks"
    "ubsan-line|runtime error: signed integer overflow"
    "segv|ended with signal 11 after SIGTERM"
    "abort|ended with signal 6 after SIGTERM"
    "status|ended with exit 3 after SIGTERM"
    "hang|still runs 3 s after SIGTERM"
    "not-stopped|the test ended while the daemon"
    "set-e-exit|never-there \"\$log\"' exited with status 1 at harness_self_test.sh:"
    "overflow|ERROR: AddressSanitizer: heap-buffer-overflow"
    "overflow-detached|ERROR: AddressSanitizer: heap-buffer-overflow"
)
asan_runtime=$(ldd "$QUILMD" | awk '/libasan/ { print $3; exit }')
if [ -n "$asan_runtime" ]; then
    echo "$asan_runtime" >"$tools/asan_runtime"
    gcc -w -shared -fPIC -O0 -o "$tools/inject_overflow.so" "$tools/inject_overflow.c" -lpthread ||
        fail "the injected overflow does not build"
    chmod 755 "$tools"/*
    cases+=("injected-overflow|ERROR: AddressSanitizer: heap-buffer-overflow")
else
    echo "quilmd is built without AddressSanitizer: the overflow injected into the daemon runs in the sanitizer pass"
fi

failures=0
for c in "${cases[@]}"; do
    name=${c%%|*}
    want=${c#*|}
    set +e
    out=$(bash "$0" "$QUILMD" "$name" "$tools" 2>&1)
    status=$?
    set -e
    if [ "$want" = pass ]; then
        if [ "$status" != 0 ]; then
            echo "case $name: the harness failed a clean daemon:"$'\n'"$out" >&2
            failures=$((failures + 1))
        else
            echo "case $name: passed as it must"
        fi
    elif [ "$status" = 0 ]; then
        echo "case $name: the harness passed it:"$'\n'"$out" >&2
        failures=$((failures + 1))
    elif ! grep -qF -- "$want" <<<"$out"; then
        echo "case $name: the failure does not show '$want':"$'\n'"$out" >&2
        failures=$((failures + 1))
    else
        echo "case $name: failed as it must ($(grep -m1 '^FAIL' <<<"$out"))"
    fi
done
[ "$failures" = 0 ] || fail "$failures case(s) of the harness went wrong"

# has_line finds a line that the writer of its pipe is followed by others,
# also when the writer is still writing after the match: under pipefail a
# writer that died of SIGPIPE would fail the pipeline.
for i in 1 2 3; do
    { echo "a match"; sleep 0.2; echo "written after the match"; } | has_line -F "match" ||
        fail "has_line failed on a pipe whose writer went on after the match"
done
{ echo "one"; echo "two"; } | has_line -x "three" && fail "has_line found a line that is not there"
echo "ok"
