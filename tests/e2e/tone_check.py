# Checks that a recording holds one tone: tone_check.py RAW HZ [--from S]
# [--to S] [--min-level L]. RAW is 16-bit signed little-endian mono at
# 8000 Hz (sox makes it from the phone's recording). The part looked at is
# cut into frames of 32 ms; in each frame the tone's bins (the bin of HZ and
# the two beside it on each side, where a Hann window spreads the tone) are
# compared with every other bin. The recording passes when the tone stands
# at least 20 dB above every other bin in 80 % of the frames, the tone holds
# over 95 % of the energy of the whole part, and the part's level (RMS,
# full scale 1.0) is at least L (default 0.25: the tone files are sent at
# half scale, RMS 0.35, so 3 dB of loss at most). Prints what it found; exit
# status 1 when it does not pass. With --share-only the frame and level
# tests are left out and only the share is printed and tested (--min-share,
# default 0.95), for a tone that is one of several parts of a recording.
import argparse
import cmath
import math
import struct
import sys

RATE = 8000
N = 256  # 32 ms, bins of 31.25 Hz


def fft(x):
    n = len(x)
    if n == 1:
        return x
    even = fft(x[0::2])
    odd = fft(x[1::2])
    out = [0j] * n
    for k in range(n // 2):
        t = cmath.exp(-2j * math.pi * k / n) * odd[k]
        out[k] = even[k] + t
        out[k + n // 2] = even[k] - t
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("raw")
    p.add_argument("hz", type=float)
    p.add_argument("--from", dest="start", type=float, default=0.0)
    p.add_argument("--to", dest="end", type=float, default=None)
    p.add_argument("--min-level", type=float, default=0.25)
    p.add_argument("--min-share", type=float, default=0.95)
    p.add_argument("--share-only", action="store_true")
    a = p.parse_args()
    data = open(a.raw, "rb").read()
    samples = [s / 32768.0 for s in struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 2 * 2])]
    total_s = len(samples) / RATE
    start = a.start if a.start >= 0 else max(0.0, total_s + a.start)
    end = total_s if a.end is None else (a.end if a.end >= 0 else total_s + a.end)
    part = samples[int(start * RATE): int(end * RATE)]
    frames = len(part) // N
    if frames < 10:
        print("recording of %.2f s: too short to look at %.2f s to %.2f s" % (total_s, start, end))
        return 1
    window = [0.5 - 0.5 * math.cos(2 * math.pi * i / N) for i in range(N)]
    tone_bin = int(round(a.hz * N / RATE))
    near = set(range(tone_bin - 2, tone_bin + 3))
    tone_energy = all_energy = 0.0
    clean = 0
    worst_margin = None
    for f in range(frames):
        chunk = part[f * N:(f + 1) * N]
        spectrum = fft([complex(chunk[i] * window[i]) for i in range(N)])
        power = [abs(spectrum[k]) ** 2 for k in range(N // 2 + 1)]
        tone = sum(power[k] for k in near if 0 <= k < len(power))
        rest = [power[k] for k in range(1, len(power)) if k not in near]
        tone_energy += tone
        all_energy += sum(power[1:])
        peak = max(power[k] for k in near)
        other = max(rest) if rest else 0.0
        margin = 10 * math.log10(peak / other) if peak > 0 and other > 0 else (200.0 if peak > 0 else -200.0)
        if margin >= 20:
            clean += 1
        worst_margin = margin if worst_margin is None else min(worst_margin, margin)
    share = tone_energy / all_energy if all_energy > 0 else 0.0
    level = math.sqrt(sum(s * s for s in part) / len(part))
    print("%s: %.2f s, looked at %.2f-%.2f s: %d frames, %.0f %% with the %g Hz tone 20 dB above every other bin, "
          "share %.3f, level %.3f" % (a.raw, total_s, start, end, frames, 100.0 * clean / frames, a.hz, share, level))
    if share < a.min_share:
        return 1
    if a.share_only:
        return 0
    if clean < 0.8 * frames or level < a.min_level:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
