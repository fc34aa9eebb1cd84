# Sockets that come and go, as on a busy machine: COUNT UDP sockets bound to
# kernel-chosen ports of IP, one of them closed and another opened, over
# and over, until the process is ended (or SECONDS have passed). Once the
# first COUNT are open, READY (a file name) is written. The kernel's tables
# (/proc/net/udp) then change between any two pages a reader takes of them.
#
#   socket_churn.py COUNT IP READY [SECONDS]
import os
import random
import socket
import sys
import time

count, ip, ready = int(sys.argv[1]), sys.argv[2], sys.argv[3]
until = time.monotonic() + float(sys.argv[4]) if len(sys.argv) > 4 else None


def opened():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((ip, 0))
    return s


churning = [opened() for _ in range(count)]
with open(ready + ".part", "w") as f:
    f.write("%d\n" % os.getpid())
os.rename(ready + ".part", ready)
turns = 0
while until is None or time.monotonic() < until:
    for _ in range(1000):
        i = random.randrange(count)
        churning[i].close()
        churning[i] = opened()
    turns += 1
