# Prompt files of random mu-law audio and the check that a call's RTP carried
# them, in order:
#   prompt_payloads.py write ROOT ITEM[:PACKETS]...
#   prompt_payloads.py check ROOT PAYLOADS ITEM... [~ ITEM...]
# An item is a prompt item as the daemon names it: "$a/x.wav" is ROOT's
# audio_en/x.wav, "$m/x.wav" its audio_moh/x.wav. "write" makes each file a
# mono mu-law WAV at 8 kHz of PACKETS (2 to 6 at random) packets of 160 random
# bytes, none of them 0x7F or 0xFF (the two mu-law silences), so that every
# file differs and silence on the wire is never audio.
# "check" reads PAYLOADS (one PCMU payload a line in hex, tshark's
# rtp.payload in frame order), drops every silence byte, and requires what
# remains to be the items' audio joined in order; items after "~" are the part
# that repeats until the caller hangs up (a waiting state, a player): it must
# follow at least once when nothing comes before it, and may be cut off at the
# end. Exit status 1 with the difference otherwise.
import os
import random
import struct
import sys

SILENT = (0x7F, 0xFF)
AUDIO = bytes(b for b in range(256) if b not in SILENT)


def path_of(root, item):
    folders = {"$a/": "audio_en/", "$m/": "audio_moh/"}
    for prefix, folder in folders.items():
        if item.startswith(prefix):
            return os.path.join(root, folder + item[len(prefix):])
    sys.exit("%s names no audio folder" % item)


def wav(data):
    fmt = struct.pack("<HHIIHH", 7, 1, 8000, 8000, 1, 8)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def wav_data(path):
    raw = open(path, "rb").read()
    pos = 12
    while pos + 8 <= len(raw):
        tag, size = raw[pos:pos + 4], struct.unpack("<I", raw[pos + 4:pos + 8])[0]
        if tag == b"data":
            return raw[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    sys.exit("%s has no data chunk" % path)


def write(root, specs):
    rng = random.SystemRandom()
    for spec in specs:
        item, _, packets = spec.partition(":")
        count = int(packets) if packets else rng.randint(2, 6)
        path = path_of(root, item)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        data = bytes(rng.choice(AUDIO) for _ in range(160 * count))
        with open(path, "wb") as f:
            f.write(wav(data))


def name_at(root, items, offset):
    """The item whose audio covers byte offset of the items joined."""
    for item in items:
        n = len(wav_data(path_of(root, item)))
        if offset < n:
            return "%s (byte %d)" % (item, offset)
        offset -= n
    return "the end"


def check(root, payload_file, items):
    fixed, loop = items, []
    if "~" in items:
        at = items.index("~")
        fixed, loop = items[:at], items[at + 1:]
    payloads = [bytes.fromhex(l.strip().replace(":", "")) for l in open(payload_file) if l.strip()]
    heard = bytes(b for p in payloads for b in p if b not in SILENT)
    head = b"".join(wav_data(path_of(root, i)) for i in fixed)
    tail = b"".join(wav_data(path_of(root, i)) for i in loop)
    want = head
    if tail:
        rest = max(len(heard) - len(head), len(tail) if not head else 0)
        want = head + (tail * (rest // len(tail) + 1))[:rest]
    if heard == want:
        print("payloads=%d audio_bytes=%d" % (len(payloads), len(heard)))
        return
    same = 0
    while same < min(len(heard), len(want)) and heard[same] == want[same]:
        same += 1
    named = fixed + loop * (1 + (len(want) // max(len(tail), 1)))
    sys.exit("%d payloads, %d bytes of audio against %d expected; they part at byte %d, in %s" %
             (len(payloads), len(heard), len(want), same, name_at(root, named, same)))


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3:])
    elif len(sys.argv) >= 4 and sys.argv[1] == "check":
        check(sys.argv[2], sys.argv[3], sys.argv[4:])
    else:
        sys.exit(__doc__ if __doc__ else "usage: prompt_payloads.py write|check ...")


if __name__ == "__main__":
    main()
