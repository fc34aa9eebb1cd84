# Writes a capture of one key as RFC 4733 telephone events (payload type
# 101), which sipp's play_pcap_audio sends as it stands: an event every
# 20 ms for 140 ms, the last three with the end bit, as phones send them.
#   rfc4733_key_pcap.py PCAP KEY [N]     (KEY: 0-9, "*" or "#")
# N numbers the key among those a call sends, so that each is a new event
# (its own timestamp and sequence numbers).
# Ethernet, IPv4 and UDP around each packet; the UDP checksum is left 0.
import struct
import sys


def main():
    path, key = sys.argv[1], sys.argv[2]
    event = {"*": 10, "#": 11}.get(key)
    if event is None:
        event = int(key)
    out = [struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1)]
    index = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    ssrc, timestamp, first = 0x47334733, 8000 * (index + 1), index * 8
    steps = [160 * (n + 1) for n in range(5)]
    ends = [steps[-1] + 160] * 3
    for n, duration in enumerate(steps + ends):
        end = 0x80 if n >= len(steps) else 0
        body = struct.pack("!BBH", event, end | 10, duration)
        rtp = struct.pack("!BBHII", 0x80, (0x80 if n == 0 else 0) | 101, (first + n) & 0xFFFF, timestamp, ssrc) + body
        udp = struct.pack("!HHHH", 40000, 40000, 8 + len(rtp), 0) + rtp
        ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), n, 0, 64, 17, 0,
                         bytes([127, 0, 0, 1]), bytes([127, 0, 0, 1])) + udp
        frame = b"\0" * 12 + b"\x08\x00" + ip
        micros = n * 20000
        out.append(struct.pack("<IIII", micros // 1000000, micros % 1000000, len(frame), len(frame)) + frame)
    with open(path, "wb") as f:
        f.write(b"".join(out))


main()
