#!/usr/bin/python3
# The media end of a test phone: binds UDP port 0 on the address, names the
# port it got in PORT_FILE (written whole, then renamed), and decodes the
# G.711 payloads (PCMU 0, PCMA 8) of what arrives, in arrival order, into a
# 16-bit 8 kHz WAV file when it gets SIGTERM or SECONDS have passed. Once
# PEER_FILE holds "address port" (the media address the daemon offered), it
# sends PCMU silence there every 20 ms from the same socket, as a phone does.
#   rtp_receiver.py IP PORT_FILE WAV_FILE SECONDS PEER_FILE
import os
import select
import signal
import socket
import struct
import sys
import time
import wave


def ulaw_sample(byte):
    byte = ~byte & 0xFF
    sign = byte & 0x80
    exponent = (byte >> 4) & 0x07
    value = (((byte & 0x0F) << 3) + 0x84) << exponent
    value -= 0x84
    return -value if sign else value


def alaw_sample(byte):
    byte ^= 0x55
    sign = byte & 0x80
    exponent = (byte >> 4) & 0x07
    mantissa = byte & 0x0F
    value = (mantissa << 4) + 8 if exponent == 0 else ((mantissa << 4) + 0x108) << (exponent - 1)
    return value if sign else -value


TABLES = {0: [ulaw_sample(b) for b in range(256)], 8: [alaw_sample(b) for b in range(256)]}


def main():
    ip, port_file, wav_file, seconds, peer_file = sys.argv[1:4] + [float(sys.argv[4]), sys.argv[5]]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((ip, 0))
    with open(port_file + ".tmp", "w") as f:
        f.write(str(sock.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    samples = []
    packets = sent = 0
    peer = None
    ssrc = 0x5157494C
    end = time.time() + seconds
    next_send = time.time()
    while not stop and time.time() < end:
        now = time.time()
        if peer is None and os.path.exists(peer_file):
            words = open(peer_file).read().split()
            if len(words) == 2:
                peer = (words[0], int(words[1]))
        if peer is not None and now >= next_send:
            header = struct.pack("!BBHII", 0x80, 0, sent & 0xFFFF, (sent * 160) & 0xFFFFFFFF, ssrc)
            sock.sendto(header + b"\xff" * 160, peer)
            sent += 1
            next_send = max(next_send + 0.02, now - 0.1)
        try:
            ready, _, _ = select.select([sock], [], [], max(0.0, min(0.02, next_send - time.time())))
        except InterruptedError:
            continue
        if not ready:
            continue
        data = sock.recv(2048)
        if len(data) < 12 or data[0] >> 6 != 2:
            continue
        payload_type = data[1] & 0x7F
        if payload_type not in TABLES:
            continue
        # Header, contributing sources and an extension, then the payload.
        offset = 12 + 4 * (data[0] & 0x0F)
        if data[0] & 0x10 and len(data) >= offset + 4:
            offset += 4 + 4 * struct.unpack("!H", data[offset + 2:offset + 4])[0]
        end_of_payload = len(data) - (data[-1] if data[0] & 0x20 else 0)
        table = TABLES[payload_type]
        samples.extend(table[b] for b in data[offset:end_of_payload])
        packets += 1
    with wave.open(wav_file, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(struct.pack("<%dh" % len(samples), *samples))
    print("packets %d samples %d sent %d" % (packets, len(samples), sent))


main()
