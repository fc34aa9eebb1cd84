# Finds the order of tones in a recording with the Goertzel algorithm:
# tone_order.py WAV HZ... [--absent HZ...]. The WAV is 16-bit mono (any rate).
# Each frame of 40 ms is given to the listed frequency (HZ and --absent ones)
# whose power stands out: at least half the frame's energy and ten times the
# power of every other listed frequency, in a frame loud enough to be no
# silence. Runs of at least three such frames count as a tone heard. Passes
# (exit status 0) when the HZ tones were heard in the order given (others may
# lie between) and no --absent one was heard; prints the runs it found.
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
    args = sys.argv[1:]
    path = args.pop(0)
    wanted, absent = [], []
    target = wanted
    for a in args:
        if a == "--absent":
            target = absent
        else:
            target.append(int(a))
    with wave.open(path, "rb") as w:
        rate, width, channels = w.getframerate(), w.getsampwidth(), w.getnchannels()
        data = w.readframes(w.getnframes())
    if width != 2:
        print("not 16-bit: %d bytes per sample" % width)
        return 1
    samples = struct.unpack("<%dh" % (len(data) // 2), data)[::channels]
    frame = rate // 25
    listed = wanted + absent
    runs = []   # [hz, frames]
    for start in range(0, len(samples) - frame + 1, frame):
        part = [x / 32768.0 for x in samples[start:start + frame]]
        energy = sum(x * x for x in part)
        heard = None
        if energy / frame > 1e-4:
            powers = {hz: goertzel(part, rate, hz) for hz in listed}
            best = max(powers, key=powers.get)
            # A pure tone of the frame's length gives power (N/2)^2 A^2/... ;
            # compared with the energy (N A^2 / 2) it is N/2 times that.
            share = powers[best] / (energy * frame / 2.0)
            others = [p for hz, p in powers.items() if hz != best]
            if share >= 0.5 and all(powers[best] >= 10 * p for p in others):
                heard = best
        if runs and runs[-1][0] == heard:
            runs[-1][1] += 1
        else:
            runs.append([heard, 1])
    tones = [hz for hz, n in runs if hz is not None and n >= 3]
    print("runs: %s" % " ".join("%s*%d" % (hz if hz else "-", n) for hz, n in runs))
    print("tones: %s" % " ".join(str(t) for t in tones))
    i = 0
    for t in tones:
        if i < len(wanted) and t == wanted[i]:
            i += 1
    if i < len(wanted):
        print("missing in order: %s" % " ".join(str(t) for t in wanted[i:]))
        return 1
    bad = [t for t in tones if t in absent]
    if bad:
        print("heard but must not be: %s" % " ".join(str(t) for t in bad))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
