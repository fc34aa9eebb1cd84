#!/usr/bin/env bash
# The phones' syslog collector and the DHCP monitor say, as SNMP does, when
# their port cannot be opened: with both ports held by another program on
# the IPv4 any address, a start logs "Could not open UDP port N for SYSLOG"
# and "Could not open UDP port N for DHCP" and "Not listening for syslog"
# ("... DHCP"); started again once the ports are free, it listens on them,
# on IPv4 only ("Listening for syslog on 0.0.0.0:N", the same for DHCP).
# The daemon stops cleanly on SIGTERM each time.
source "$(dirname "$0")/harness.sh"

first_start_on_free_ports

# hold: a Python process binds two UDP port candidates of the any address
# until the test ends, its pid in HOLDER, the ports in syslog_port and
# dhcp_port; others are tried when a program beside the test took one first.
hold() {
    local attempt
    for attempt in 1 2 3 4 5; do
        syslog_port=$(port_candidate 127.0.0.1)
        dhcp_port=$(port_candidate 127.0.0.1)
        "$E2E_PYTHON" - "$syslog_port" "$dhcp_port" <<'PY' &
import socket, sys, time
held = []
for port in sys.argv[1:]:
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("0.0.0.0", int(port)))
    held.append(s)
time.sleep(300)
PY
        HOLDER=$!
        E2E_PIDS+=("$HOLDER")
        wait_until_held "$HOLDER" 20 "udp:0.0.0.0:$syslog_port" "udp:0.0.0.0:$dhcp_port" && return 0
        stop_job "$HOLDER"
    done
    fail "no two UDP ports could be held in five tries"
}

hold
settings_set "$dir" "ip_syslog_port=$syslog_port" "ip_dhcp_monitor=$dhcp_port"
start_test_daemon
wait_for_line "$log" "Set process affinity to"
for line in "Could not open UDP port $syslog_port for SYSLOG" "Could not open UDP port $dhcp_port for DHCP" \
    "Not listening for syslog: no port could be opened" "Not listening for DHCP: no port could be opened"; do
    grep -Eq "^\[[0-9]\] [0-9]{14}: $line\$" "$log" || fail "no line \"$line\": $(grep -v 'Table ' "$log")"
done
stop_daemon "$DAEMON_PID"

# Free again: the ports are opened (a program beside the test that takes
# one meanwhile moves both to other candidates, freed the same way).
for attempt in 1 2 3 4 5; do
    stop_job "$HOLDER"
    log=$dir/free-$attempt.log
    start_listening_daemon "$log"
    wait_for_line "$log" "Set process affinity to"
    grep -Eq "Could not open UDP port ($syslog_port|$dhcp_port) " "$log" || break
    stop_daemon "$DAEMON_PID"
    hold
    settings_set "$dir" "ip_syslog_port=$syslog_port" "ip_dhcp_monitor=$dhcp_port"
done
grep -Eq "^\[1\] [0-9]{14}: Listening for syslog on 0\.0\.0\.0:$syslog_port\$" "$log" &&
    grep -Eq "^\[1\] [0-9]{14}: Listening for DHCP on 0\.0\.0\.0:$dhcp_port\$" "$log" ||
    fail "the free ports do not listen on IPv4 alone: $(grep -E 'syslog|DHCP|UDP' "$log")"
holds "$DAEMON_PID" "udp:0.0.0.0:$syslog_port" "udp:0.0.0.0:$dhcp_port" ||
    fail "the daemon does not hold udp $syslog_port and $dhcp_port"
stop_daemon "$DAEMON_PID"
echo "ok"
