#!/usr/bin/env bash
# Scripts of the administrator's manifest that throw or loop do not stop the
# daemon: each failure is logged, the start goes on and the web port answers.
source "$(dirname "$0")/harness.sh"


# A first start makes the settings file; the script category then logs all
# levels and files of the administrator directory are served.
first_start_on_free_ports
settings_set "$dir" "log_event_script=9" "http_content=system"

mkdir -p "$dir/admin"
printf '{"a-throws.js":1,"b-loops.js":1}' > "$dir/admin/manifest.json"
printf 'throw new Error("thrown at load");' > "$dir/admin/a-throws.js"
printf 'var n = 0; while (true) { n++; }' > "$dir/admin/b-loops.js"
chmod -R a+rX "$dir/admin"

start_listening_daemon "$dir/run.log" --admin-dir "$dir/admin"
wait_for_line "$dir/run.log" "Script error Load a-throws.js"
wait_for_line "$dir/run.log" "Script error Load b-loops.js"
wait_for_line "$dir/run.log" "Starting up version"
wait_for_port "$http"
"$E2E_PYTHON" - "$http" <<'PY' || fail "the web port does not answer after the failing scripts"
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), 5)
s.sendall(b"GET /robots.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
data = s.recv(100)
sys.exit(0 if data.startswith(b"HTTP/1.1 ") else 1)
PY
stop_daemon "$DAEMON_PID"
echo "ok"
