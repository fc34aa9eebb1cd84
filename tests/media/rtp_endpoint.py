#!/usr/bin/python3
# Two RTP endpoints and an intruder on loopback for the media engine's relay
# test: A sends a 1 kHz tone as PCMU to the first media port every 20 ms, B
# listens where the second media port sends, and C sends packets with A's SSRC
# from another address. Prints key=value lines about what B received. The three
# UDP sockets are bound by the caller and inherited (descriptors --a-fd,
# --b-fd, --c-fd): a port found free and let go could be taken by another
# program before this one binds it.
import argparse
import math
import select
import socket
import struct
import sys
import time
import warnings

warnings.filterwarnings("ignore", category=DeprecationWarning)
import audioop  # noqa: E402

p = argparse.ArgumentParser()
p.add_argument("--a-fd", type=int, required=True)
p.add_argument("--b-fd", type=int, required=True)
p.add_argument("--c-fd", type=int, required=True)
p.add_argument("--to", type=int, required=True)
p.add_argument("--count", type=int, default=100)
# B listens on until it has this many of A's packets (or for 30 s after A's
# last), then one second more for what should never come.
p.add_argument("--expect", type=int, default=0)
args = p.parse_args()


def inherited(fd):
    s = socket.socket(fileno=fd)
    s.setblocking(False)
    return s


a, b, c = inherited(args.a_fd), inherited(args.b_fd), inherited(args.c_fd)
ssrc = 0x1234ABCD
sent_payloads = []
received = []


def drain():
    while True:
        r, _, _ = select.select([b], [], [], 0)
        if not r:
            return
        data, _ = b.recvfrom(2048)
        received.append(data)


phase = 0.0
for i in range(args.count):
    pcm = b""
    for n in range(160):
        pcm += struct.pack("<h", int(10000 * math.sin(phase)))
        phase += 2 * math.pi * 1000 / 8000
    payload = audioop.lin2ulaw(pcm, 2)
    sent_payloads.append(payload)
    header = struct.pack("!BBHII", 0x80, (0x80 if i == 0 else 0) | 0, 1000 + i, 160 * i, ssrc)
    a.sendto(header + payload, ("127.0.0.1", args.to))
    if i >= 5 and i % 5 == 0:
        # The intruder: right SSRC, next sequence numbers, a payload of its own.
        fake = struct.pack("!BBHII", 0x80, 0, 1000 + i + 1, 160 * (i + 1), ssrc) + b"\x42" * 160
        c.sendto(fake, ("127.0.0.1", args.to))
    time.sleep(0.02)
    drain()
def intruder_packet(d):
    return d[12:] == b"\x42" * 160


give_up = time.time() + 30.0
while sum(1 for d in received if not intruder_packet(d)) < args.expect and time.time() < give_up:
    time.sleep(0.02)
    drain()
end = time.time() + 1.0
while time.time() < end:
    time.sleep(0.02)
    drain()

intruder = sum(1 for d in received if intruder_packet(d))
print("packets=%d" % len(received))
print("intruder=%d" % intruder)
if received:
    first = received[0]
    print("first_pt=%d" % (first[1] & 0x7F))
    print("first_marker=%d" % (first[1] >> 7))
    seqs = [struct.unpack("!H", d[2:4])[0] for d in received]
    steps = sum(1 for x, y in zip(seqs, seqs[1:]) if (y - x) & 0xFFFF == 1)
    print("seq_steps=%d" % steps)
    stamps = [struct.unpack("!I", d[4:8])[0] for d in received]
    ts_steps = sum(1 for x, y in zip(stamps, stamps[1:]) if (y - x) & 0xFFFFFFFF == 160)
    print("ts_steps=%d" % ts_steps)
    same = sum(1 for d in received if d[12:] in sent_payloads)
    print("unchanged=%d" % same)
    pt = first[1] & 0x7F
    pcm = b"".join(
        audioop.ulaw2lin(d[12:], 2) if pt == 0 else audioop.alaw2lin(d[12:], 2) for d in received
    )
    samples = struct.unpack("<%dh" % (len(pcm) // 2), pcm)

    def goertzel(freq):
        k = 2 * math.cos(2 * math.pi * freq / 8000)
        s1 = s2 = 0.0
        for x in samples:
            s1, s2 = x + k * s1 - s2, s1
        return s1 * s1 + s2 * s2 - k * s1 * s2

    tone = goertzel(1000)
    others = max(goertzel(f) for f in (300, 500, 1500, 2000, 3000))
    print("tone_db=%d" % int(10 * math.log10((tone + 1) / (others + 1))))
sys.stdout.flush()
