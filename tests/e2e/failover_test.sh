#!/usr/bin/env bash
# A standby watches its primary (python3 http.server) every second: while the
# primary answers it stands by with empty tables; when the primary stops, two
# failed checks lead to the reference server, whose answer starts the take-over:
# the standby loads its row files (the SNMP count of messages goes from 0 to 1)
# and the action URL request arrives at the reference server.
source "$(dirname "$0")/harness.sh"
command -v snmpget >/dev/null || fail "snmpget is missing: install the Debian package snmp"

first_start_on_free_ports
"$E2E_PYTHON" "$E2E_HERE/settings_edit.py" "$dir/pbx.xml" "ip_snmp_community=standby" "snmp_trusted_ip=127.0.0.1"

# The primary and the reference server, each on a port it binds itself.
http_directory_server "$dir/www-primary" "$dir/http-primary.log"
primary=$HTTP_SERVER_PORT
primary_pid=$HTTP_SERVER_PID
http_directory_server "$dir/www-reference" "$dir/http-reference.log"
reference=$HTTP_SERVER_PORT
mkdir -p "$dir/messages"
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<row><domain>1</domain><user>1</user></row>' >"$dir/messages/1.xml"
cat >"$dir/quilmd-failover.xml" <<XML
<?xml version="1.0"?>
<Failover>
  <Interval>1</Interval>
  <Failures>2</Failures>
  <Primary>http://127.0.0.1:$primary/alive</Primary>
  <Validate>http://127.0.0.1:$reference/check</Validate>
  <ActionUrl>{&quot;url&quot;:&quot;http://127.0.0.1:$reference/takeover&quot;}</ActionUrl>
</Failover>
XML
if [ "$(id -u)" = 0 ]; then chown -R nobody: "$dir"; fi

messages() {
    snmpget -v1 -c standby -On -m "" -t 2 -r 1 "127.0.0.1:$snmp" 1.3.6.1.4.1.32473.1.3 2>&1 | sed -n 's/.* = INTEGER: //p'
}

log=$dir/daemon.log
start_listening_daemon "$log"
wait_for_line "$log" "Primary server is available, starting to monitor" 20
[ "$(messages)" = 0 ] || fail "a standby loaded its tables: $(messages)"
grep -q "GET /alive" "$dir/http-primary.log" || fail "the primary was not asked"

stop_job "$primary_pid"
wait_for_line "$log" "Primary host check failed 1/2" 30
wait_for_line "$log" "Primary host check failed, starting to verify with reference server" 30
wait_for_line "$log" "Reference host check succeeded, starting failover" 30
wait_for_line "$dir/http-reference.log" "GET /takeover" 30
grep -q "GET /check" "$dir/http-reference.log" || fail "the reference server was not asked"
[ "$(messages)" = 1 ] || fail "the row files were not loaded after the take-over: $(messages)"
[ "$(grep -c "Reference host check succeeded" "$log")" = 1 ] || fail "more than one take-over"

stop_daemon "$DAEMON_PID"
echo "ok"
