#!/usr/bin/env bash
# The keep-alive timer runs for the first time 10 seconds after the start; at
# log level 9 its run shows in the log.
source "$(dirname "$0")/harness.sh"

e2e_dir
dir=$DIR
log=$dir/daemon.log
daemon_port http --http-port tcp
daemon_port https --https-port tcp
# The log's stamps in UTC, whatever zone the machine has.
E2E_DAEMON_ENV=(TZ=UTC0)
start_listening_daemon "$log" --log 9
wait_for_line "$log" "Starting up version 70.2.1"
wait_for_port "$http"
wait_for_line "$log" "Keep alive timer: next run in (1[0-5]) seconds" 30
# By the daemon's own clock (its log's stamps, whole seconds), not by when a
# loaded machine let the test look: the first run came 10 s after the start.
"$E2E_PYTHON" - "$log" <<'PY' || fail "keep-alive ran before its 10 seconds: $(grep -aE "Starting up version|Keep alive timer" "$log" | head -n 2)"
import calendar, re, sys, time
text = open(sys.argv[1], errors="replace").read()
def stamp(line):
    return calendar.timegm(time.strptime(re.search(r"^\[\d+\] (\d{14}): " + line, text, re.M).group(1), "%Y%m%d%H%M%S"))
sys.exit(0 if stamp("Keep alive timer: next run in") - stamp("Starting up version") >= 9 else 1)
PY
stop_daemon "$DAEMON_PID"
echo "ok"
