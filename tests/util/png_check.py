#!/usr/bin/python3
"""Outside check of the PNG writers with Pillow (Debian python3-pil).

  png_check.py FILE.png ...

Beside each FILE.png lies FILE.raw: a line "WIDTH HEIGHT MODE" (MODE RGBA or LA),
then the pixel bytes row by row. Prints "ok FILE" when Pillow reads the PNG with
that size and mode and exactly those bytes, else "bad FILE: reason".
"""
import sys

try:
    from PIL import Image
except ImportError:
    print("missing: Debian package python3-pil")
    sys.exit(2)


def check(path):
    with open(path[:-4] + ".raw", "rb") as f:
        head = f.readline().split()
        want = f.read()
    width, height, mode = int(head[0]), int(head[1]), head[2].decode()
    with Image.open(path) as im:
        im.load()
        if im.size != (width, height):
            return "size %r, expected %r" % (im.size, (width, height))
        if im.mode != mode:
            return "mode %s, expected %s" % (im.mode, mode)
        got = im.tobytes()
    if got != want:
        first = next(i for i in range(min(len(got), len(want))) if got[i] != want[i]) if len(got) == len(want) else -1
        return "pixels differ (%d bytes against %d, first difference at %d)" % (len(got), len(want), first)
    return None


for p in sys.argv[1:]:
    try:
        problem = check(p)
    except Exception as e:  # any failure to read is a finding
        problem = "%s: %s" % (type(e).__name__, e)
    print("ok " + p if problem is None else "bad %s: %s" % (p, problem))
