#!/usr/bin/env bash
# The public-address check asks the service of ip_public_ip_service_url (here
# python3's http.server on loopback) with the web client, and the address it
# answers becomes the system's public address: logged and kept in
# "publicip.txt".
source "$(dirname "$0")/harness.sh"

first_start_on_free_ports

# The service: a directory whose file "ip" holds the address, served on a port
# the server bound itself and reported.
mkdir -p "$dir/www"
printf '198.51.100.7\n' >"$dir/www/ip"
(cd "$dir/www" && exec "$E2E_PYTHON" -u -m http.server --bind 127.0.0.1 0 >"$dir/service.out" 2>"$dir/service.log") &
service_pid=$!
E2E_PIDS+=("$service_pid")
DAEMON_PID=""   # the first start's daemon has stopped; nothing to watch yet
wait_for_line "$dir/service.out" "^Serving HTTP on 127.0.0.1 port [0-9]+"
service=$(sed -n 's/^Serving HTTP on 127.0.0.1 port \([0-9]*\).*/\1/p' "$dir/service.out" | head -1)

"$E2E_PYTHON" "$E2E_HERE/settings_edit.py" "$dir/pbx.xml" "ip_public_ip_service_url=http://127.0.0.1:$service/ip"
open_test_dir
log=$dir/daemon.log
start_daemon "$log" --no-daemon --dir "$dir" --http-port "$http" --https-port "$https"
wait_for_line "$log" "Starting up version"

wait_for_line "$dir/service.log" '"GET /ip HTTP/1\.[01]" 200' 30
wait_for_line "$log" "Use public IP 198\.51\.100\.7" 30
eventually 10 grep -q '"ipv4":"198.51.100.7"' "$dir/publicip.txt" || fail "publicip.txt: $(cat "$dir/publicip.txt" 2>&1)"

stop_daemon "$DAEMON_PID"
stop_job "$service_pid"
echo "ok"
