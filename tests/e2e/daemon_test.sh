#!/usr/bin/env bash
# Without --no-daemon the launcher ends with status 0 and the pid file names the
# detached worker, which runs in a session of its own on /dev/null.
source "$(dirname "$0")/harness.sh"

e2e_dir
dir=$DIR
# The detached daemon writes no standard error: it holds its web port, or
# another program had the port first, and it starts again on another.
for attempt in 1 2 3 4 5; do
    http=$(port_candidate 127.0.0.1)
    rm -f "$dir/quilmd.pid"
    start_daemon "$dir/launcher.log" --dir "$dir" --pidfile "$dir/quilmd.pid" --http-port "$http" \
        --https-port "$(port_candidate 127.0.0.1)"
    launcher=$DAEMON_PID
    status=$(wait_for_status "$launcher" 20)
    [ "$status" = "exit 0" ] || fail "launcher ended with $status$(sanitizer_excerpt | sed '1s/^/\n/')"
    [ -s "$dir/quilmd.pid" ] || fail "no pid file"
    pid=$(cat "$dir/quilmd.pid")
    E2E_PIDS+=("$pid")
    DAEMON_PID=$pid
    wait_until_held "$pid" 30 "tcp:127.0.0.1:$http" && break
    kill -0 "$pid" 2>/dev/null || fail "the daemon $pid ended: $(tail -n 20 "$dir/launcher.log")"
    stop_daemon "$pid"
done
[ "$(stat -c %a "$dir/quilmd.pid")" = 644 ] || fail "pid file mode $(stat -c %a "$dir/quilmd.pid")"
kill -0 "$pid" 2>/dev/null || fail "no process $pid"
tr '\0' ' ' <"/proc/$pid/cmdline" | has_line -- "--pidfile" || fail "process $pid is not the daemon"
wait_for_port "$http"
for fd in 0 1 2; do
    [ "$(readlink "/proc/$pid/fd/$fd")" = /dev/null ] || fail "descriptor $fd is $(readlink "/proc/$pid/fd/$fd")"
done
[ "$(ps -o sid= -p "$pid" | tr -d ' ')" = "$pid" ] || fail "the daemon leads no session of its own"
# The worker's parent is gone: the harness's reaper took it over and sees its end.
stop_daemon "$pid"
echo "ok"
