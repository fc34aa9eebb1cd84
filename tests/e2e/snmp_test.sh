#!/usr/bin/env bash
# Debian's snmpget and snmpwalk read the agent over loopback with the
# configured community from the trusted address: sysDescr, sysName with the
# uptime item in one reply, the failed object of an unknown second identifier,
# a clean walk of the enterprise items; v2c, a wrong community and a source
# outside snmp_trusted_ip get nothing.
source "$(dirname "$0")/harness.sh"
command -v snmpget >/dev/null || fail "snmpget is missing: install the Debian package snmp"

community=e2e-$RANDOM-community

first_start_on_free_ports
"$E2E_PYTHON" "$E2E_HERE/settings_edit.py" "$dir/pbx.xml" "ip_snmp_community=$community" \
    "snmp_trusted_ip=127.0.0.1" "sys_name=e2e.example" "log_event_snmp=9"

log=$dir/daemon.log
start_listening_daemon "$log"
wait_for_line "$log" "Starting up version"
wait_for_port "$http"

target=127.0.0.1:$snmp
snmp_opts=(-On -m "" -t 2 -r 1)
out=$(snmpget -v1 -c "$community" "${snmp_opts[@]}" "$target" 1.3.6.1.2.1.1.1.0 2>&1) || fail "snmpget: $out"
echo "$out" | has_line '^.1.3.6.1.2.1.1.1.0 = STRING: "Quilm PBX"$' || fail "sysDescr: $out"

out=$(snmpget -v1 -c "$community" "${snmp_opts[@]}" "$target" 1.3.6.1.2.1.1.5.0 1.3.6.1.4.1.32473.1.16 2>&1) || fail "snmpget: $out"
[ "$(echo "$out" | sed -n 1p)" = '.1.3.6.1.2.1.1.5.0 = STRING: "e2e.example"' ] || fail "sysName: $out"
echo "$out" | sed -n 2p | has_line -E '^.1.3.6.1.4.1.32473.1.16 = INTEGER: [0-9]+$' || fail "uptime: $out"

out=$(snmpget -v1 -c "$community" "${snmp_opts[@]}" "$target" 1.3.6.1.2.1.1.1.0 1.3.6.1.2.1.1.3.0 2>&1 || true)
echo "$out" | has_line "noSuchName" || fail "unknown identifier: $out"
echo "$out" | has_line "Failed object: .1.3.6.1.2.1.1.3.0" || fail "failed object: $out"

out=$(timeout 30 snmpwalk -v1 -c "$community" "${snmp_opts[@]}" "$target" 1.3.6.1.4.1.32473.1 2>&1) || fail "snmpwalk: $out"
items=$(echo "$out" | sed -n 's/^.1.3.6.1.4.1.32473.1.\([0-9]*\) = INTEGER: .*/\1/p' | tr '\n' ' ')
[ "$items" = "1 2 3 4 5 6 7 8 9 10 11 12 13 16 17 18 19 21 23 " ] || fail "walk visited: $items
$out"

quiet=(-On -m "" -t 1 -r 0)
for refused in "-v2c -c $community" "-v1 -c wrong-$community"; do
    # shellcheck disable=SC2086
    if out=$(snmpget $refused "${quiet[@]}" "$target" 1.3.6.1.2.1.1.1.0 2>&1); then fail "answered $refused: $out"; fi
    echo "$out" | has_line "Timeout" || fail "$refused: $out"
done
if out=$(snmpget -v1 -c "$community" "${quiet[@]}" --clientaddr=127.0.0.2 "$target" 1.3.6.1.2.1.1.1.0 2>&1); then
    fail "answered an untrusted source: $out"
fi
wait_for_line "$log" "SNMP: Received packet from non-trusted source 127.0.0.2"
grep -q -- "$community" "$log" && fail "the community reached the log"

stop_daemon "$DAEMON_PID"
echo "ok"
