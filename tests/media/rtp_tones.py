#!/usr/bin/python3
# RTP endpoints on loopback for the media engine's harness tests, and the tone
# measurement of what they heard or of a recording.
#
#   rtp_tones.py run --endpoint FD:TO:FREQ ... [--count N] [--dump DIR]
#     Each endpoint listens on the UDP socket FD, bound by the caller and
#     inherited (a port the caller found free and let go could be taken by
#     another program before this one binds it), and, when TO and FREQ are
#     not 0, sends a
#     PCMU tone of FREQ Hz to TO every 20 ms, N packets. Afterwards it prints
#     ep<i>_packets=<received> and ep<i>_<f>=<amplitude> for 500, 1000 and
#     1500 Hz over the received audio after its first half second, and with
#     --dump writes the received payloads, joined, to DIR/ep<i>.ulaw.
#   rtp_tones.py analyze FILE
#     FILE is a 16-bit linear WAV file; prints channels=<C>, seconds=<s> and
#     ch<c>_<f>=<amplitude> for each channel over its last three quarters.
import argparse
import math
import os
import select
import socket
import struct
import sys
import time
import wave
import warnings

warnings.filterwarnings("ignore", category=DeprecationWarning)
import audioop  # noqa: E402

FREQUENCIES = (500, 1000, 1500)


def amplitude(samples, freq):
    # Goertzel: the amplitude of one frequency, about the sine's peak value.
    if not samples:
        return 0
    k = 2 * math.cos(2 * math.pi * freq / 8000)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    power = s1 * s1 + s2 * s2 - k * s1 * s2
    return int(2 * math.sqrt(max(power, 0.0)) / len(samples))


def run(args):
    endpoints = []
    for text in args.endpoint:
        fd, to, freq = (int(x) for x in text.split(":"))
        s = socket.socket(fileno=fd)
        s.setblocking(False)
        endpoints.append({"socket": s, "to": to, "freq": freq, "phase": 0.0, "received": []})
    ssrc = 0x51C00000

    def drain():
        while True:
            r, _, _ = select.select([e["socket"] for e in endpoints], [], [], 0)
            if not r:
                return
            for e in endpoints:
                if e["socket"] in r:
                    try:
                        data, _ = e["socket"].recvfrom(4096)
                    except BlockingIOError:
                        continue
                    if len(data) > 12:
                        e["received"].append(data)

    start = time.time()
    for i in range(args.count):
        for n, e in enumerate(endpoints):
            if not e["to"] or not e["freq"]:
                continue
            pcm = b""
            for _ in range(160):
                pcm += struct.pack("<h", int(6000 * math.sin(e["phase"])))
                e["phase"] += 2 * math.pi * e["freq"] / 8000
            header = struct.pack("!BBHII", 0x80, 0x80 if i == 0 else 0, 2000 + i, 160 * i, ssrc + n)
            e["socket"].sendto(header + audioop.lin2ulaw(pcm, 2), ("127.0.0.1", e["to"]))
        # Paced by the wall clock so that a slow pass does not bunch packets.
        while time.time() < start + 0.02 * (i + 1):
            drain()
            time.sleep(0.002)
    end = time.time() + args.linger
    while time.time() < end:
        drain()
        time.sleep(0.005)

    for n, e in enumerate(endpoints):
        payloads = [d[12:] for d in e["received"] if (d[1] & 0x7F) == 0]
        print("ep%d_packets=%d" % (n, len(payloads)))
        ulaw = b"".join(payloads)
        if args.dump:
            with open(os.path.join(args.dump, "ep%d.ulaw" % n), "wb") as f:
                f.write(ulaw)
        pcm = audioop.ulaw2lin(ulaw, 2)
        samples = struct.unpack("<%dh" % (len(pcm) // 2), pcm)[4000:]
        for freq in FREQUENCIES:
            print("ep%d_%d=%d" % (n, freq, amplitude(samples, freq)))


def analyze(args):
    with wave.open(args.file, "rb") as w:
        channels = w.getnchannels()
        data = w.readframes(w.getnframes())
        print("channels=%d" % channels)
        print("seconds=%d" % (w.getnframes() // w.getframerate()))
    count = len(data) // 2
    samples = struct.unpack("<%dh" % count, data[: 2 * count])
    for c in range(channels):
        channel = samples[c::channels]
        channel = channel[len(channel) // 4 :]
        for freq in FREQUENCIES:
            print("ch%d_%d=%d" % (c, freq, amplitude(channel, freq)))


p = argparse.ArgumentParser()
sub = p.add_subparsers(dest="mode", required=True)
r = sub.add_parser("run")
r.add_argument("--endpoint", action="append", required=True)
r.add_argument("--count", type=int, default=100)
r.add_argument("--linger", type=float, default=0.5)
r.add_argument("--dump")
a = sub.add_parser("analyze")
a.add_argument("file")
args = p.parse_args()
run(args) if args.mode == "run" else analyze(args)
sys.stdout.flush()
