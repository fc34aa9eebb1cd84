#!/usr/bin/python3
"""A multicast listener for the end-to-end tests: binds a UDP socket to port 0,
writes the port to PORT_FILE, joins GROUP on the loopback interface and
writes one line per datagram (source address, size, RTP payload type) to
OUT_FILE until it is stopped.

Usage: multicast_receiver.py GROUP PORT_FILE OUT_FILE"""
import os
import socket
import struct
import sys

group, port_file, out_file = sys.argv[1:4]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("", 0))
s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
             struct.pack("4s4s", socket.inet_aton(group), socket.inet_aton("127.0.0.1")))
with open(port_file + ".tmp", "w") as f:
    f.write(str(s.getsockname()[1]))
os.rename(port_file + ".tmp", port_file)
with open(out_file, "a", buffering=1) as out:
    while True:
        data, source = s.recvfrom(2048)
        kind = data[1] & 0x7F if len(data) >= 12 else -1
        out.write("%s %d %d\n" % (source[0], len(data), kind))
