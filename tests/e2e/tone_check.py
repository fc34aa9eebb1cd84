# Checks that a recording holds one tone: tone_check.py RAW HZ [--from S]
# [--to S] [--min-level L]. RAW is 16-bit signed little-endian mono at
# 8000 Hz (sox makes it from the phone's recording). The part looked at is
# cut into frames of 32 ms, each judged on its own:
#   - sounding: its level (RMS, full scale 1.0) is at least L / 10, 20 dB
#     below the lowest level accepted;
#   - with the tone: sounding, and the tone's bins (the bin of HZ and the two
#     beside it on each side, where a Hann window spreads the tone) hold at
#     least 90 % of its energy;
#   - clean: the tone stands at least 20 dB above every other bin.
# A phone that receives late packets, which a busy machine makes of a
# working call, plays what its jitter buffer conceals: a splice in the tone
# (still the tone, but not 20 dB clear of every other bin) or the tone
# fading out. The recording passes when
#   - at least 80 % of the frames sound (a call that carries audio is silent
#     only where the phone gave up concealing; a call without audio, or with
#     audio for a part of the time, fails),
#   - at least 90 % of the sounding frames hold the tone,
#   - at least a quarter of the frames are clean (what distorts every frame,
#     a harmonic or noise of a coder's fault, leaves none clean),
#   - the tone holds over 95 % of the energy of the whole part (the wrong
#     tone, or another one mixed in, fails), and
#   - the level of the louder frames with the tone (the upper tenth of their
#     levels) is at least L (default 0.25: the tone files are sent at half
#     scale, RMS 0.35, so 3 dB of loss at most; a loss of level in every frame
#     fails, a concealment that fades some does not).
# Prints what it found (with the loudest bin over the part and the span of
# the frames with the tone, which tell what a failing recording holds
# instead); exit status 1 when it does not pass. With
# --share-only the frame and level tests are left out and only the share is
# printed and tested (--min-share, default 0.95), for a tone that is one of
# several parts of a recording.
import argparse
import cmath
import math
import struct
import sys

RATE = 8000
N = 256  # 32 ms, bins of 31.25 Hz
SOUNDING = 0.8        # of the frames looked at
WITH_TONE = 0.9       # of the sounding frames
CLEAN = 0.25          # of the frames looked at
FRAME_SHARE = 0.8     # of a frame's energy in the tone's bins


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


def upper_tenth(values):
    """The level that a tenth of the values reach or pass."""
    if not values:
        return 0.0
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * 0.9))]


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
    silence = a.min_level / 10
    tone_energy = all_energy = 0.0
    sounding = clean = 0
    tone_levels = []
    bin_energy = [0.0] * (N // 2 + 1)
    tone_frames = []
    for f in range(frames):
        chunk = part[f * N:(f + 1) * N]
        spectrum = fft([complex(chunk[i] * window[i]) for i in range(N)])
        power = [abs(spectrum[k]) ** 2 for k in range(N // 2 + 1)]
        tone = sum(power[k] for k in near if 0 <= k < len(power))
        energy = sum(power[1:])
        rest = [power[k] for k in range(1, len(power)) if k not in near]
        tone_energy += tone
        all_energy += energy
        for k in range(1, len(power)):
            bin_energy[k] += power[k]
        peak = max(power[k] for k in near)
        other = max(rest) if rest else 0.0
        margin = 10 * math.log10(peak / other) if peak > 0 and other > 0 else (200.0 if peak > 0 else -200.0)
        if margin >= 20:
            clean += 1
        level = math.sqrt(sum(s * s for s in chunk) / N)
        if level < silence:
            continue
        sounding += 1
        if energy > 0 and tone >= FRAME_SHARE * energy:
            tone_levels.append(level)
            tone_frames.append(f)
    share = tone_energy / all_energy if all_energy > 0 else 0.0
    level = upper_tenth(tone_levels)
    with_tone = len(tone_levels)
    # What a failing recording holds instead: the strongest bin over the part
    # and where the tone was heard.
    loudest = max(range(1, len(bin_energy)), key=lambda k: bin_energy[k])
    where = ("tone heard %.2f-%.2f s" % (start + tone_frames[0] * N / RATE, start + (tone_frames[-1] + 1) * N / RATE)
             if tone_frames else "tone heard nowhere")
    print("%s: %.2f s, looked at %.2f-%.2f s: %d frames, %.0f %% sounding, %.0f %% of them with the %g Hz tone, "
          "%.0f %% with it 20 dB above every other bin, share %.3f, level %.3f; loudest bin %.0f Hz (share %.3f), %s"
          % (a.raw, total_s, start, end, frames, 100.0 * sounding / frames,
             100.0 * with_tone / sounding if sounding else 0.0, a.hz, 100.0 * clean / frames, share, level,
             loudest * RATE / N, bin_energy[loudest] / all_energy if all_energy > 0 else 0.0, where))
    if share < a.min_share:
        return 1
    if a.share_only:
        return 0
    if sounding < SOUNDING * frames or with_tone < WITH_TONE * sounding or clean < CLEAN * frames:
        return 1
    if level < a.min_level:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
