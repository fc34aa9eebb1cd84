#!/usr/bin/env bash
# The keep-alive timer runs for the first time 10 seconds after the start; at
# log level 9 its run shows in the log.
source "$(dirname "$0")/harness.sh"

e2e_dir
dir=$DIR
log=$dir/daemon.log
start_daemon "$log" --no-daemon --dir "$dir" --http-port "$(free_port)" --https-port "$(free_port)" --log 9
wait_for_line "$log" "Starting up version 70.2.1"
grep -q "Keep alive timer: next run in" "$log" && fail "keep-alive ran before its 10 seconds"
wait_for_line "$log" "Keep alive timer: next run in (1[0-5]) seconds" 30
kill -TERM "$DAEMON_PID"
wait_for_exit "$DAEMON_PID"
echo "ok"
