#!/usr/bin/env bash
# What the areas register at start reaches the daemon's own behaviour: the
# time zones of "timezones.xml" in the root directory all load, and a remote
# syslog receiver gets the tenant's name with a tenant's log line (here the
# report of a registration that expired while the daemon was down).
source "$(dirname "$0")/harness.sh"


# A first start makes the settings file with its secret.
first_start_on_free_ports

# The syslog receiver on a free loopback port, writing each datagram as a line.
/usr/bin/python3 - "$dir/syslog.port" "$dir/syslog.txt" <<'PY' &
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
open(sys.argv[1] + ".tmp", "w").write(str(s.getsockname()[1]))
import os
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
s.settimeout(1.0)
end = time.time() + 60
with open(sys.argv[2], "a") as out:
    while time.time() < end:
        try:
            data, _ = s.recvfrom(4096)
        except socket.timeout:
            continue
        out.write(data.decode("utf-8", "replace").replace("\n", " ") + "\n")
        out.flush()
PY
receiver=$!
E2E_PIDS+=("$receiver")
for ((i = 0; i < 100; i++)); do [ -s "$dir/syslog.port" ] && break; sleep 0.1; done
syslog_port=$(cat "$dir/syslog.port")

# Settings: the receiver, tenant names after the text, REGISTER lines from level 9.
settings_set "$dir" "syslog_server_ip=127.0.0.1:$syslog_port" "syslog_prefix=postfix" "log_event_register=9"

# A tenant with one extension that reports its registrations at level 1, and a
# registration of it whose expiry passed while the daemon was down.
row domains/1.xml "<name>wiring.example</name>"
row domain_alias/1.xml "<domain>1</domain><name>wiring.example</name>"
row users/1.xml "<alias>1</alias><domain>1</domain><id>1</id><type>extensions</type>"
row user_alias/1.xml "<domain>1</domain><name>41</name><type>acc</type><user>1</user>"
row extensions/1.xml "<log_register>1</log_register>"
row registrations/1.xml "<ad>1000000000</ad><adr>udp:127.0.0.9:5060</adr><contact>sip:41@127.0.0.9</contact><date>1</date><domain>1</domain><event></event><from>sip:41@wiring.example</from><fuser>1</fuser><to>sip:41@wiring.example</to><tuser>1</tuser><user_agent>WiringPhone/1</user_agent>"
cp "$(dirname "$0")/../fixtures/timezones.xml" "$dir/timezones.xml"
if [ "$(id -u)" = 0 ]; then chown -R nobody: "$dir"; fi

log=$dir/daemon.log
start_listening_daemon "$log" --log 9
wait_for_line "$log" "Starting up version 70.2.1"
wait_for_line "$log" "Found time zones "

# Every zone of the file, and the one the system adds, is there.
zones_in_file=$(grep -o '<zone name="[^"]*"' "$dir/timezones.xml" | sed 's/<zone name="//; s/"$//' | sort)
zones_loaded=$({ grep -o "Found time zones .*" "$log" || true; } | sed -n 1p | sed 's/^Found time zones //' | tr ' ' '\n' | sort)
[ "$(echo "$zones_in_file" | wc -l)" = 18 ] || fail "the fixture holds $(echo "$zones_in_file" | wc -l) zones"
[ "$zones_loaded" = "$zones_in_file" ] || fail "zones loaded: $zones_loaded"

# The expired registration's report went to the receiver with the tenant's name.
wait_for_line "$dir/syslog.txt" "Delete registration for account 41 contact udp:127.0.0.9:5060 for user-agent WiringPhone/1 \(wiring\.example\)$"
no_stored_registration() { [ ! -e "$dir/registrations/1.xml" ]; }
eventually 20 no_stored_registration || fail "the expired registration is still stored"

stop_daemon "$DAEMON_PID"
stop_job "$receiver"
echo "ok"
