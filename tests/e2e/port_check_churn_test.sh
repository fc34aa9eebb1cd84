#!/usr/bin/env bash
# The check whether a process holds a port (ports.py held, the harness's
# holds and wait_until_held) never misses a socket held the whole time while
# other sockets come and go: 200 and then 2,000 UDP sockets churn beside a
# held UDP socket and a listening TCP one, and every round of checks finds
# both, through the kernel's socket query and through the table-reading form
# that a kernel without that query falls back to. A TCP socket bound but not
# listening, and a port held by another process, never count. How often one
# read of /proc/net/udp missed the held socket in the same rounds is printed
# beside (it is what the check must not do).
source "$(dirname "$0")/harness.sh"
e2e_dir
dir=$DIR
log=/dev/null

for count in 200 2000; do
    rm -f "$dir/churn.ready"
    "$E2E_PYTHON" "$E2E_HERE/socket_churn.py" "$count" 127.0.96.1 "$dir/churn.ready" 300 &
    churn=$!
    E2E_PIDS+=("$churn")
    port_written "$dir/churn.ready" "$churn" >/dev/null
    PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$count" "$churn" <<'PY' || fail "the port check missed beside $count churning sockets"
import os
import socket
import sys

import ports

count, churn = int(sys.argv[1]), int(sys.argv[2])
me = os.getpid()
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind(("127.0.96.2", 0))
tcp = socket.socket()
tcp.bind(("127.0.96.2", 0))
tcp.listen(1)
bound = socket.socket()
bound.bind(("127.0.96.2", 0))
wanted = ["udp:127.0.96.2:%d" % udp.getsockname()[1], "tcp:127.0.96.2:%d" % tcp.getsockname()[1]]
not_listening = "tcp:127.0.96.2:%d" % bound.getsockname()[1]
problems = []


def one_read_shows(port):
    return any(entry[2] for entry in ports.table_sockets("udp", port, socket.AF_INET))


def rounds(form, n):
    misses = 0
    for i in range(n):
        if not ports.held(me, wanted):
            problems.append("%s: round %d did not find %s" % (form, i, " ".join(wanted)))
        if i % 10 == 0:
            if ports.held(me, [not_listening]):
                problems.append("%s: round %d took %s, bound but not listening, as held" % (form, i, not_listening))
            if ports.held(churn, wanted[:1]):
                problems.append("%s: round %d took %s as the churning process's" % (form, i, wanted[0]))
        misses += not one_read_shows(udp.getsockname()[1])
    print("%s, %d churning sockets: %d rounds found every socket; one read of /proc/net/udp missed the held one in %d"
          % (form, count, n, misses))


rounds("socket query", 250)
asked = ports.diag_sockets
def no_query(*args):
    raise OSError(93, "no socket query")
ports.diag_sockets = no_query
rounds("table reads", 80)
ports.diag_sockets = asked
for p in problems[:20]:
    print("FAIL:", p)
sys.exit(1 if problems else 0)
PY
    stop_job "$churn"
done
echo "ok"
