# Writes a capture that sipp's play_pcap_audio sends as it stands: RTP with
# PCMU (payload type 0) of one tone, 20 ms a packet; with PCMA as the fourth
# argument A-law (payload type 8) instead, with OPUS Opus (payload type 96,
# its 48 kHz RTP clock, RFC 7587) coded by the system's libopus (the Debian
# package libopus0, which the daemon links).
#   pcmu_tone_pcap.py PCAP HZ SECONDS [PCMA|OPUS]
# Ethernet, IPv4 and UDP around each packet (sipp takes the UDP payload and
# keeps the capture's spacing); the UDP checksum is left 0, which UDP allows.
import ctypes
import ctypes.util
import math
import struct
import sys


def ulaw(sample):
    # G.711 mu-law of a 16-bit sample.
    bias, clip = 0x84, 32635
    sign = 0x80 if sample < 0 else 0
    sample = min(abs(sample), clip) + bias
    exponent = 7
    mask = 0x4000
    while exponent > 0 and not sample & mask:
        exponent -= 1
        mask >>= 1
    mantissa = (sample >> (exponent + 3)) & 0x0F
    return ~(sign | (exponent << 4) | mantissa) & 0xFF


def alaw(sample):
    # G.711 A-law of a 16-bit sample: the segment of its top 13 bits, then
    # four bits within it, every even bit inverted.
    pcm = sample >> 3
    mask = 0xD5 if pcm >= 0 else 0x55
    if pcm < 0:
        pcm = -pcm - 1
    segment = 0
    while segment < 8 and pcm > (0xFF << segment) | ((1 << segment) - 1):
        segment += 1
    if segment == 8:
        return 0x7F ^ mask
    code = (segment << 4) | ((pcm >> (1 if segment < 2 else segment)) & 0x0F)
    return code ^ mask


class opus_encoder:
    # 20 ms frames of 8 kHz mono samples into Opus packets.
    def __init__(self):
        name = ctypes.util.find_library("opus") or "libopus.so.0"
        self.lib = ctypes.CDLL(name)
        self.lib.opus_encoder_create.restype = ctypes.c_void_p
        self.lib.opus_encoder_create.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                 ctypes.POINTER(ctypes.c_int)]
        self.lib.opus_encode.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int16), ctypes.c_int,
                                         ctypes.c_char_p, ctypes.c_int32]
        error = ctypes.c_int()
        self.state = self.lib.opus_encoder_create(8000, 1, 2048, ctypes.byref(error))   # OPUS_APPLICATION_VOIP
        if not self.state or error.value != 0:
            raise SystemExit("libopus made no encoder: %d" % error.value)

    def packet(self, samples):
        pcm = (ctypes.c_int16 * len(samples))(*samples)
        out = ctypes.create_string_buffer(1500)
        n = self.lib.opus_encode(self.state, pcm, len(samples), out, 1500)
        if n < 0:
            raise SystemExit("libopus refused a frame: %d" % n)
        return out.raw[:n]


def main():
    path, hz, seconds = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
    kind = sys.argv[4] if len(sys.argv) > 4 else "PCMU"
    opus = opus_encoder() if kind == "OPUS" else None
    encode, payload_type = (alaw, 8) if kind == "PCMA" else (ulaw, 0)
    if opus:
        payload_type = 96
    packets = int(seconds * 50)
    out = [struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1)]
    ssrc = 0x25002500
    for n in range(packets):
        samples = [int(16000 * math.sin(2 * math.pi * hz * (n * 160 + i) / 8000)) for i in range(160)]
        payload = opus.packet(samples) if opus else bytes(encode(s) for s in samples)
        step = 960 if opus else 160
        rtp = struct.pack("!BBHII", 0x80, (0x80 if n == 0 else 0) | payload_type, n & 0xFFFF, n * step, ssrc) + payload
        udp = struct.pack("!HHHH", 40000, 40000, 8 + len(rtp), 0) + rtp
        ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), n & 0xFFFF, 0, 64, 17, 0,
                         bytes([127, 0, 0, 1]), bytes([127, 0, 0, 1])) + udp
        frame = b"\0" * 12 + b"\x08\x00" + ip
        micros = n * 20000
        out.append(struct.pack("<IIII", micros // 1000000, micros % 1000000, len(frame), len(frame)) + frame)
    with open(path, "wb") as f:
        f.write(b"".join(out))


if __name__ == "__main__":
    main()
