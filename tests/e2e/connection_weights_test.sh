#!/usr/bin/env bash
# blacklist_conthres counts connections as README and docs/operator-guide.md
# (section 14) say, on a daemon of the first start's default settings: a
# client opening plain HTTP connections one after the other, each asking for
# the welcome page, is answered 99 times and black-listed at its 100th, which is closed
# unanswered; a client opening HTTPS connections, a TLS connection counting
# as three plain ones, completes 33 handshakes and is black-listed at its
# 34th. The two clients have addresses of their own, counted apart; the log
# names each block. The daemon stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"

first_start_on_free_ports
start_test_daemon
wait_for_port "$https"

"$E2E_PYTHON" - "$http" "$https" <<'PY' || fail "the connections were not counted as documented: $(grep -a 'blocked\|Blocked' "$log" | tail -n 5)"
import socket, ssl, sys
http, https = int(sys.argv[1]), int(sys.argv[2])
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE

def ask(source, secure):
    """One connection of its own: the welcome page asked for, or the TLS
    handshake made; "answered", or "closed" when the daemon closed it first."""
    s = socket.socket()
    s.settimeout(20)
    s.bind((source, 0))
    try:
        s.connect(("127.0.0.1", https if secure else http))
        if secure:
            context.wrap_socket(s).close()
            return "answered"
        s.sendall(b"GET /welcome.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        return "answered" if s.recv(12).startswith(b"HTTP/1.1 ") else "closed"
    except socket.timeout:
        sys.exit("FAIL: a connection from %s got no answer within 20 s" % source)
    except (ssl.SSLError, ConnectionError, OSError):
        return "closed"
    finally:
        s.close()

for kind, secure, source, first_blocked in (("HTTP", False, "127.0.122.1", 100), ("HTTPS", True, "127.0.122.2", 34)):
    outcomes = [ask(source, secure) for _ in range(first_blocked + 2)]
    want = ["answered"] * (first_blocked - 1) + ["closed"] * 3
    if outcomes != want:
        sys.exit("FAIL: %s connections from %s: the first closed is number %s, not %d (%r)" % (
            kind, source, outcomes.index("closed") + 1 if "closed" in outcomes else "none", first_blocked, outcomes))
    print("%s: black-listed at connection %d" % (kind, first_blocked))
PY
for source in 127.0.122.1 127.0.122.2; do
    has_line -aE "The IP address ${source//./\\.} has been blocked for [0-9]+ (seconds|minutes) because its accepted connections reached blacklist_conthres \(100\)" "$log" ||
        fail "no block of $source in the log: $(grep -a "$source" "$log" | tail -n 5)"
done

stop_daemon "$DAEMON_PID"
echo "connection weights: ok"
