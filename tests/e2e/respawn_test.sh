#!/usr/bin/env bash
# With --respawn the supervisor starts a new worker 5 seconds after the old one
# is killed, and SIGTERM stops both for good. The recovery password is on no
# command line and in no log.
source "$(dirname "$0")/harness.sh"

e2e_dir
dir=$DIR
daemon_port http --http-port tcp
daemon_port https --https-port tcp
password="pw-$RANDOM-secret"
log=$dir/supervisor.log
start_listening_daemon "$log" --respawn --admin-username admin --admin-password "$password" --log 9
supervisor=$DAEMON_PID

# A worker once it has started the program anew (a fresh fork still shows the
# supervisor's arguments).
worker_of() {
    local i w
    for ((i = 0; i < 100; i++)); do
        w=$(pgrep -P "$1" -f quilmd | head -1 || true)
        if [ -n "$w" ] && ! tr '\0' ' ' <"/proc/$w/cmdline" 2>/dev/null | has_line -- --respawn; then
            echo "$w"
            return 0
        fi
        sleep 0.1
    done
    return 1
}
# setpriv execs in place, so the supervisor is the started process itself.
first=$(worker_of "$supervisor") || fail "no worker"
E2E_PIDS+=("$first")
args=$(tr '\0' ' ' <"/proc/$first/cmdline")
case "$args" in *"--no-daemon ") ;; *) fail "worker arguments: $args" ;; esac
case "$args" in *--respawn*) fail "worker arguments: $args" ;; esac
for p in "$supervisor" "$first"; do
    tr '\0' ' ' <"/proc/$p/cmdline" | has_line -- "$password" && fail "password visible in the arguments of $p"
    tr '\0' '\n' <"/proc/$p/environ" | has_line "$(printf %s "$password" | base64)" && fail "password left in the environment of $p"
done

kill -KILL "$first"
wait_for_exit "$first"
second=""
for ((i = 0; i < 15; i++)); do
    second=$(worker_of "$supervisor" || true)
    if [ -n "$second" ] && [ "$second" != "$first" ]; then break; fi
    second=""
done
[ -n "$second" ] || fail "no new worker after the first was killed"
E2E_PIDS+=("$second")
# The new worker binds the port again itself: it must hold it, not merely
# find something listening there.
wait_until_held "$second" 30 "tcp:127.0.0.1:$http" || fail "the new worker does not listen on $http: $(tail -n 20 "$log")"
grep -q -- "$password" "$log" "$dir"/*.xml 2>/dev/null && fail "password written out"
# SIGTERM to the supervisor goes on to its worker, which stops itself with
# status 0; the supervisor then ends with that status and starts no third
# worker.
stop_daemon "$supervisor"
wait_for_exit "$second"
grep -q "Automatic shutdown on SIGTERM" "$log" || fail "the worker did not log its stop: $(tail -5 "$log")"
pgrep -P "$supervisor" >/dev/null 2>&1 && fail "a worker runs after the supervisor stopped"
pgrep -f -- "--dir $dir " >/dev/null 2>&1 && fail "a worker of $dir runs after the supervisor stopped"
echo "ok"
