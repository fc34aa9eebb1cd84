# Checks that a call's first PCMU payloads carry a mu-law WAV file's data
# unchanged, and writes all the payloads, decoded, as a 16-bit WAV for the
# tone checks that follow:
#   ulaw_greeting_check.py WAV PAYLOADS OUT_WAV [COUNT]
# PAYLOADS holds one payload a line in hex (tshark's rtp.payload, in frame
# order). Silence may come first; then the payloads must be the file's data,
# packet after packet, for COUNT (25) packets: each one the next 160 bytes of
# the file. The daemon's media clock runs in 10 ms blocks, so the file may
# begin at either block of a packet; the offset found is printed. Exit status
# 1 otherwise.
import struct
import sys
import wave


def wav_data(path):
    with open(path, "rb") as f:
        raw = f.read()
    if raw[:4] != b"RIFF" or raw[8:12] != b"WAVE":
        sys.exit("%s is no WAV file" % path)
    pos, fmt = 12, None
    while pos + 8 <= len(raw):
        tag, size = raw[pos:pos + 4], struct.unpack("<I", raw[pos + 4:pos + 8])[0]
        body = raw[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack("<HHI", body[:8])
        elif tag == b"data":
            if not fmt or fmt[0] != 7 or fmt[1] != 1 or fmt[2] != 8000:
                sys.exit("%s is not mono mu-law at 8 kHz: %s" % (path, fmt))
            return body
        pos += 8 + size + (size & 1)
    sys.exit("%s has no data chunk" % path)


def linear(byte):
    byte = ~byte & 0xFF
    sign, exponent, mantissa = byte & 0x80, (byte >> 4) & 7, byte & 0x0F
    value = (((mantissa << 3) + 0x84) << exponent) - 0x84
    return -value if sign else value


def main():
    wav, payload_file, out = sys.argv[1:4]
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 25
    data = wav_data(wav)
    payloads = [bytes.fromhex(l.strip().replace(":", "")) for l in open(payload_file) if l.strip()]
    silent = (0xFF, 0x7F)
    stream = b"".join(payloads)
    if any(len(p) != 160 for p in payloads[:count + 2]):
        sys.exit("payloads of other sizes than 160 bytes: %s" % [len(p) for p in payloads[:count + 2]])
    begin = stream.find(data[:160])
    if begin < 0:
        sys.exit("the file's first packet is in none of %d payloads" % len(payloads))
    if begin % 80:
        sys.exit("the file begins %d bytes into a payload, inside a 10 ms block" % (begin % 160))
    if any(b not in silent for b in stream[:begin]):
        sys.exit("%d bytes before the file are not silence: %s" % (begin, stream[:begin][-32:].hex()))
    if len(data) < 160 * count or len(stream) < begin + 160 * count:
        sys.exit("only %d payloads for %d packets of the file after byte %d" % (len(payloads), count, begin))
    for i in range(count):
        got, want = stream[begin + 160 * i:begin + 160 * (i + 1)], data[160 * i:160 * (i + 1)]
        if got != want:
            sys.exit("bytes %d to %d of the file differ on the wire: %s against %s" % (160 * i, 160 * (i + 1),
                                                                                      got[:16].hex(), want[:16].hex()))
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        samples = [linear(b) for p in payloads for b in p]
        w.writeframes(struct.pack("<%dh" % len(samples), *samples))
    print("payloads=%d file_begins_at_payload=%d offset=%d packets_matched=%d" % (len(payloads), begin // 160,
                                                                                begin % 160, count))


if __name__ == "__main__":
    main()
