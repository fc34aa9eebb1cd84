"""Holds part of a media port range for a daemon of a test, as another program
on the machine would: finds a range of PAIRS even-odd port pairs that it can
bind whole, on 0.0.0.0 and on [::] (IPv6 only, so the families are held apart
as the daemon binds them), keeps the first HELD pairs bound and lets the rest
go for the daemon, and writes the range's first port to OUT. Every port of the
range is noted in the tests' port notes under the test's process OWNER (see
ports.py), so that no other test picks one of them meanwhile; the range is
looked for from 32766 down, below the kernel's own ports and away from the
ranges other tests bind from 20000 up. SIGUSR1 lets the held pairs go too;
SIGTERM or SIGINT ends it.

  media_port_holder.py NOTES OWNER PAIRS HELD OUT"""

import os
import signal
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ports  # noqa: E402


def bind_pair(port):
    held = []
    for p in (port, port + 1):
        for family, address in ((socket.AF_INET, "0.0.0.0"), (socket.AF_INET6, "::")):
            try:
                s = socket.socket(family, socket.SOCK_DGRAM)
            except OSError:
                continue   # no IPv6 on this machine: the daemon has none either
            if family == socket.AF_INET6:
                s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
            try:
                s.bind((address, p))
            except OSError:
                s.close()
                for h in held:
                    h.close()
                return None
            held.append(s)
    return held


def main():
    notes, owner, pairs, kept, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    os.makedirs(notes, exist_ok=True)
    base = None
    held = []
    for first in range(32766 - 2 * pairs, 20000, -2 * pairs):
        trial = [bind_pair(first + 2 * i) for i in range(pairs)]
        if all(trial) and all(ports.note(notes, owner, first + k) for k in range(2 * pairs)):
            base = first
            for i, sockets in enumerate(trial):
                if i < kept:
                    held += sockets
                else:
                    for s in sockets:
                        s.close()
            break
        for sockets in trial:
            for s in sockets or []:
                s.close()
    if base is None:
        print("no range of %d port pairs could be held whole" % pairs)
        sys.exit(1)
    with open(out + ".tmp", "w") as f:
        f.write(str(base))
    os.rename(out + ".tmp", out)
    while True:
        got = signal.sigwait([signal.SIGTERM, signal.SIGINT, signal.SIGUSR1])
        if got != signal.SIGUSR1:
            break
        for s in held:
            s.close()
        held = []


if __name__ == "__main__":
    signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTERM, signal.SIGINT, signal.SIGUSR1])
    main()
