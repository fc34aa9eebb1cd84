#!/usr/bin/env bash
# A tunnel server stand-in on loopback: the daemon connects to the server of
# tunnel_server with its opening request, relays a type-4 frame of an outside
# peer as a web connection whose close comes back as an empty type-1 frame after
# web_timeout, relays nothing for a blocked source or one claiming a loopback
# address, sends 04 00 00 00 every 30 s, and connects again 30 s after the
# server closed the tunnel.
source "$(dirname "$0")/harness.sh"

first_start_on_free_ports
mkdir -p "$dir/accesslist"
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<row><adr>203.0.113.9</adr><mask>32</mask><type>false</type></row>' \
    >"$dir/accesslist/1.xml"
if [ "$(id -u)" = 0 ]; then chown -R nobody: "$dir"; fi

# The stand-in binds its own port and writes it to tunnel.port.
"$E2E_PYTHON" - "$dir/tunnel.port" "$dir/standin.txt" <<'PY' &
import os, socket, struct, sys, time
port_file, report = sys.argv[1], sys.argv[2]
out = open(report, "w", buffering=1)

def frame(t, v): return bytes([t]) + len(v).to_bytes(3, "big") + v
def addr(ip, p): return socket.inet_aton(ip) + p.to_bytes(2, "big")
def relay(ip, data):
    return frame(4, frame(2, addr(ip, 4000)) + frame(3, addr("192.0.2.1", 443)) + frame(1, data))

def frames(conn, seconds):
    """Frames that arrive within the time."""
    got, buf, end = [], b"", time.time() + seconds
    while time.time() < end:
        conn.settimeout(max(0.05, end - time.time()))
        try:
            data = conn.recv(4096)
        except socket.timeout:
            break
        if not data:
            got.append(("closed",))
            break
        buf += data
        while len(buf) >= 4 and len(buf) >= 4 + int.from_bytes(buf[1:4], "big"):
            n = int.from_bytes(buf[1:4], "big")
            got.append((buf[0], buf[4:4 + n]))
            buf = buf[4 + n:]
    return got

s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(2)
port = s.getsockname()[1]
open(port_file + ".tmp", "w").write(str(port))
os.rename(port_file + ".tmp", port_file)
s.settimeout(60)
want = ("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nTunnel-Domain: 127.0.0.1:%d\r\n\r\n" % (port, port)).encode()
get = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
# A daemon that found one of its ports taken connects, then stops and is
# started again on other ports: its tunnel closes before any answer, and the
# next connection is the one to test.
written = False
for attempt in range(5):
    conn, _ = s.accept()
    conn.settimeout(5)
    request = b""
    while not request.endswith(b"\r\n\r\n"):
        data = conn.recv(1)
        if not data:
            break
        request += data
    if not request.endswith(b"\r\n\r\n"):
        conn.close()
        continue
    if not written:
        out.write("request %s\n" % ("ok" if request == want else repr(request)))
        written = True
    conn.sendall(relay("127.0.0.1", get) + relay("203.0.113.9", get) + relay("198.51.100.7", get))
    got = frames(conn, 35)
    if got != [("closed",)]:
        break
    conn.close()
# Only the one source that may be relayed is served: the web server's answer
# goes back addressed to it.
answers = [f[1] for f in got if f[0] == 1]
to = frame(3, addr("198.51.100.7", 4000))
served = answers and all(a.startswith(to) for a in answers) and any(b"HTTP/1.1 302 " in a for a in answers)
out.write("answers %s\n" % ("ok" if served else repr(answers)))
out.write("keepalive %s\n" % ("ok" if (4, b"") in got else repr(got)))
conn.close()
conn, _ = s.accept()
request = b""
while not request.endswith(b"\r\n\r\n"):
    request += conn.recv(1)
out.write("reconnect %s\n" % ("ok" if request == want else repr(request)))
conn.close()
out.write("done\n")
PY
standin=$!
E2E_PIDS+=("$standin")
tunnel=$(port_written "$dir/tunnel.port" "$standin")
"$E2E_PYTHON" "$E2E_HERE/settings_edit.py" "$dir/pbx.xml" "tunnel_server=127.0.0.1:$tunnel" "web_timeout=2" \
    "log_event_webclient=9" "log_event_webserver=9"

log=$dir/daemon.log
start_listening_daemon "$log"
wait_for_line "$log" "Starting up version"
wait_for_line "$dir/standin.txt" "^request" 20
grep -q "^request ok" "$dir/standin.txt" || fail "opening request: $(cat "$dir/standin.txt")"
wait_for_line "$dir/standin.txt" "^keepalive" 60
grep -q "^answers ok" "$dir/standin.txt" || fail "relayed connections: $(cat "$dir/standin.txt")"
grep -q "^keepalive ok" "$dir/standin.txt" || fail "keep-alive: $(cat "$dir/standin.txt")"
wait_for_line "$dir/standin.txt" "^done" 60
grep -q "^reconnect ok" "$dir/standin.txt" || fail "reconnect: $(cat "$dir/standin.txt")"
grep -q "Relayed connection claims the address 127.0.0.1:4000, dropped" "$log" || fail "no line for the loopback claim"
grep -q "Accepted connection from blacklisted address 203.0.113.9:4000" "$log" || fail "no line for the blocked source"
grep -q "Lost TCP connection" "$log" || fail "no line for the lost tunnel"

stop_daemon "$DAEMON_PID"
echo "ok"
