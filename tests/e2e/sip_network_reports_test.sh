#!/usr/bin/env bash
# What the network layer reports of SIP: Debian's snmpget sees the SIP packets
# received (item 10) and sent (item 11) grow when a phone's REGISTER is
# challenged, and a sender that keeps sending INVITEs without credentials is
# blocked with the block described as "INVITE <user>@<host>" of its From.
source "$(dirname "$0")/harness.sh"
command -v snmpget >/dev/null || fail "snmpget is missing: install the Debian package snmp"

community=e2e-$RANDOM-sip

# Only 127.0.0.1 is white-listed: 127.0.0.3 is the sender to be blocked. The
# attempts count within a minute, so that a slow machine still sees them as
# one burst.
TENANT_WHITE_LIST=127.0.0.1/32
first_start_on_free_ports "blacklist_period=60000"
"$E2E_PYTHON" "$E2E_HERE/settings_edit.py" "$dir/pbx.xml" "ip_snmp_community=$community" "snmp_trusted_ip=127.0.0.1"
tenant_rows 100 101
start_test_daemon

item() {
    snmpget -v1 -c "$community" -On -m "" -t 2 -r 1 "127.0.0.1:$snmp" "1.3.6.1.4.1.32473.1.$1" 2>&1 |
        sed -n 's/^.1.3.6.1.4.1.32473.1.[0-9]* = INTEGER: //p'
}
received=$(item 10)
sent=$(item 11)
[[ "$received" =~ ^[0-9]+$ && "$sent" =~ ^[0-9]+$ ]] || fail "items 10 and 11: '$received' '$sent'"

"$E2E_PYTHON" - "$udp" <<'PY' || fail "no challenge to REGISTER"
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
s.settimeout(20)
port = s.getsockname()[1]
s.sendto(("REGISTER sip:pbx.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-count1\r\n"
          "From: <sip:100@pbx.test>;tag=c1\r\nTo: <sip:100@pbx.test>\r\nCall-ID: count-1\r\nCSeq: 1 REGISTER\r\n"
          "Contact: <sip:100@127.0.0.1:%d>\r\nExpires: 60\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n"
          % (port, port)).encode(), ("127.0.0.1", int(sys.argv[1])))
answer = s.recv(65535).decode(errors="replace")
if not answer.startswith("SIP/2.0 401 "):
    sys.exit("FAIL: answer " + answer[:80])
PY
now_received=$(item 10)
now_sent=$(item 11)
((now_received > received)) || fail "item 10 did not grow: $received, then $now_received"
((now_sent > sent)) || fail "item 11 did not grow: $sent, then $now_sent"

# 127.0.0.3 calls 101 as 100 again and again with no credentials.
"$E2E_PYTHON" - "$udp" <<'PY'
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.3", 0))
port = s.getsockname()[1]
for i in range(16):
    s.sendto(("INVITE sip:101@pbx.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.3:%d;branch=z9hG4bK-flood%d\r\n"
              "From: <sip:100@pbx.test>;tag=f%d\r\nTo: <sip:101@pbx.test>\r\nCall-ID: flood-%d\r\n"
              "CSeq: 1 INVITE\r\nMax-Forwards: 70\r\nContact: <sip:100@127.0.0.3:%d>\r\nContent-Length: 0\r\n\r\n"
              % (port, i, i, i, port)).encode(), ("127.0.0.1", int(sys.argv[1])))
PY
wait_for_line "$log" "Blocked 127\.0\.0\.3 for [0-9]+ seconds: SIP requests reached blacklist_attempts_domain \([0-9]+\) within blacklist_period \([0-9]+ ms\): INVITE 100@pbx\.test" 30

stop_daemon "$DAEMON_PID"
echo "ok"
