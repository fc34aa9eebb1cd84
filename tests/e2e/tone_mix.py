# Which tones a recording holds at once, with the Goertzel algorithm:
# tone_mix.py WAV FROM LENGTH [--present HZ...] [--absent HZ...]. The part
# looked at starts FROM seconds before the end and lasts LENGTH seconds; the
# WAV is 16-bit mono (any rate). Each listed frequency's power, in frames
# of 40 ms, is taken as a share of the part's energy (a tone alone holds all
# of it, two tones of one level half each). Passes (exit status 0) when every --present tone holds at least
# 5 % and every --absent one less than 0.5 %; prints the shares.
import math
import struct
import sys
import wave


def goertzel(samples, rate, hz):
    k = 2.0 * math.cos(2.0 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return s1 * s1 + s2 * s2 - k * s1 * s2


def main():
    path, start, length = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
    present, absent, target = [], [], None
    for arg in sys.argv[4:]:
        if arg == "--present":
            target = present
        elif arg == "--absent":
            target = absent
        else:
            target.append(float(arg))
    with wave.open(path) as w:
        rate = w.getframerate()
        frames = w.readframes(w.getnframes())
    samples = [s / 32768.0 for s in struct.unpack("<%dh" % (len(frames) // 2), frames)]
    first = max(0, len(samples) - int(start * rate))
    part = samples[first:first + int(length * rate)]
    n = int(rate * 0.04)
    shares = {}
    for hz in present + absent:
        total = power = 0.0
        for i in range(0, len(part) - n, n):
            frame = part[i:i + n]
            energy = sum(x * x for x in frame)
            total += energy
            power += 2.0 * goertzel(frame, rate, hz) / n
        shares[hz] = power / total if total > 0 else 0.0
    ok = all(shares[hz] >= 0.05 for hz in present) and all(shares[hz] < 0.005 for hz in absent)
    print(" ".join("%g Hz %.3f" % (hz, shares[hz]) for hz in present + absent))
    sys.exit(0 if ok else 1)


main()
