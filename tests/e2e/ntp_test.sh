#!/usr/bin/env bash
# chronyd, as an NTP client that checks every reply (RFC 5905), accepts the
# daemon's time over IPv4 and IPv6; a 47-byte request and a server-mode packet
# get no reply, a version-4 request a version-3 reply with the reference "IPv6"
# over IPv6.
source "$(dirname "$0")/harness.sh"
command -v chronyd >/dev/null || fail "chronyd is missing: install the Debian package chrony"

first_start_on_free_ports
daemon_port ntp ip_ntp_port udp

log=$dir/daemon.log
start_listening_daemon "$log" --log 5
wait_for_line "$log" "Starting up version"
wait_for_port "$http"

for host in 127.0.0.1 ::1; do
    out=$(timeout 30 chronyd -Q -t 10 -f /dev/null "server $host port $ntp iburst maxsamples 1" 2>&1 || true)
    echo "$out" | has_line "System clock wrong by" || fail "chronyd did not accept the time from $host: $out"
done

"$E2E_PYTHON" - "$ntp" <<'PY' || fail "the NTP cases"
import socket, struct, sys
port = int(sys.argv[1])

def ask(family, host, data):
    s = socket.socket(family, socket.SOCK_DGRAM)
    s.settimeout(1.5)
    s.sendto(data, (host, port))
    try:
        return s.recv(100)
    except socket.timeout:
        return None

req = bytearray(48)
req[0] = 0x23
req[40:48] = b"\x01\x02\x03\x04\x05\x06\x07\x08"
r = ask(socket.AF_INET, "127.0.0.1", bytes(req[:47]))
assert r is None, "47 bytes answered"
mode4 = bytearray(req); mode4[0] = 0x1C
assert ask(socket.AF_INET, "127.0.0.1", bytes(mode4)) is None, "mode 4 answered"
r = ask(socket.AF_INET6, "::1", bytes(req))
assert r is not None and len(r) == 48, "no reply over IPv6"
assert r[0] == 0x1C and r[1] == 2, "header %r" % r[:4]
assert r[12:16] == b"IPv6", "reference %r" % r[12:16]
assert r[24:32] == bytes(req[40:48]), "originate not the request's transmit time"
assert r[32:40] == r[40:48], "receive and transmit differ"
r = ask(socket.AF_INET, "127.0.0.1", bytes(req))
assert r is not None and r[12:16] == b"\x7f\x00\x00\x01", "reference %r" % (r and r[12:16])
PY

stop_daemon "$DAEMON_PID"
echo "ok"
