#!/usr/bin/env bash
# The keep-alive timer runs for the first time 10 seconds after the start; at
# log level 9 its run shows in the log.
source "$(dirname "$0")/harness.sh"

e2e_dir
dir=$DIR
log=$dir/daemon.log
daemon_port http --http-port tcp
daemon_port https --https-port tcp
start_listening_daemon "$log" --log 9
wait_for_line "$log" "Starting up version 70.2.1"
wait_for_port "$http"
grep -q "Keep alive timer: next run in" "$log" && fail "keep-alive ran before its 10 seconds"
wait_for_line "$log" "Keep alive timer: next run in (1[0-5]) seconds" 30
stop_daemon "$DAEMON_PID"
echo "ok"
