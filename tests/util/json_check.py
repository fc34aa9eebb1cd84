#!/usr/bin/python3
"""Outside check of the JSON reader and writer with Python's json module.

Files hold documents framed as "<byte count>\\n<bytes>\\n".

  json_check.py gen COUNT SEED OUT   writes COUNT random documents in varied layouts
  json_check.py check IN OUT         IN holds the source documents, OUT what our reader
                                     and writer made of each: every OUT document must be
                                     strict JSON equal to its IN document
"""
import json
import math
import random
import sys


def read_framed(path):
    docs = []
    with open(path, "rb") as f:
        data = f.read()
    pos = 0
    while pos < len(data):
        nl = data.index(b"\n", pos)
        n = int(data[pos:nl])
        docs.append(data[nl + 1:nl + 1 + n])
        pos = nl + 1 + n + 1
    return docs


def write_framed(path, docs):
    with open(path, "wb") as f:
        for d in docs:
            f.write(b"%d\n" % len(d))
            f.write(d)
            f.write(b"\n")


CHARS = (
    [chr(c) for c in range(0x20, 0x7F)] * 4
    + ["\"", "\\", "/", "\b", "\f", "\n", "\r", "\t", "\x00", "\x01", "\x0b", "\x1f", "\x7f"]
    + ["\u00e9", "\u00fc", "\u00df", "\u20ac", "\u4e2d", "\u6587", "\uffff", "\u0800", "\u07ff"]
    + ["\U0001f600", "\U0001d11e", "\U00010000", "\U0010ffff"]
)


def rand_text(rng):
    n = rng.choice([0, 1, 3, 8, 15, 16, 17, 40])
    return "".join(rng.choice(CHARS) for _ in range(n))


def rand_number(rng):
    kind = rng.randrange(6)
    if kind == 0:
        return rng.randint(-1000, 1000)
    if kind == 1:
        return rng.randint(-(2 ** 53), 2 ** 53)
    if kind == 2:
        return round(rng.uniform(-1000, 1000), rng.randrange(1, 6))
    if kind == 3:
        return rng.uniform(-1, 1) * 10.0 ** rng.randint(-300, 300)
    if kind == 4:
        return float(rng.randint(-10 ** 6, 10 ** 6))
    return rng.choice([0.1, 0.5, 2.75, -0.0, 1e-7, 5e-324, 1.7976931348623157e308, 1e21, 1e22])


def rand_value(rng, depth):
    r = rng.randrange(10 if depth < 5 else 6)
    if r == 0:
        return None
    if r == 1:
        return rng.random() < 0.5
    if r in (2, 3):
        return rand_number(rng)
    if r in (4, 5):
        return rand_text(rng)
    if r in (6, 7):
        return [rand_value(rng, depth + 1) for _ in range(rng.randrange(5))]
    return {rand_text(rng): rand_value(rng, depth + 1) for _ in range(rng.randrange(5))}


def gen(count, seed, out):
    rng = random.Random(seed)
    docs = []
    for i in range(count):
        v = rand_value(rng, 0)
        layout = i % 4
        if layout == 0:
            text = json.dumps(v, separators=(",", ":"))
        elif layout == 1:
            text = json.dumps(v, ensure_ascii=False)
        elif layout == 2:
            text = json.dumps(v, indent=2)
        else:
            text = json.dumps(v, indent="\t", ensure_ascii=False, sort_keys=True)
        docs.append(text.encode("utf-8"))
    write_framed(out, docs)


def reject_constant(name):
    raise ValueError("not JSON: " + name)


def same(a, b):
    """Equal values, with booleans kept apart from numbers."""
    if isinstance(a, bool) or isinstance(b, bool):
        return type(a) is type(b) and a == b
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        if isinstance(a, float) and math.isnan(a):
            return False
        return a == b
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return type(a) is type(b) and a == b


def check(src_path, out_path):
    src = read_framed(src_path)
    out = read_framed(out_path)
    if len(src) != len(out):
        print("count mismatch: %d sources, %d outputs" % (len(src), len(out)))
        return 1
    bad = 0
    for i, (s, o) in enumerate(zip(src, out)):
        try:
            expected = json.loads(s.decode("utf-8"), parse_constant=reject_constant)
        except ValueError as e:
            print("document %d: source is not JSON: %s" % (i, e))
            bad += 1
            continue
        try:
            got = json.loads(o.decode("utf-8"), parse_constant=reject_constant)
        except ValueError as e:
            print("document %d: output is not JSON (%s): %r" % (i, e, o[:200]))
            bad += 1
            continue
        if not same(expected, got):
            print("document %d differs:\n  source %r\n  output %r" % (i, s[:300], o[:300]))
            bad += 1
    print("checked %d documents, %d bad" % (len(src), bad))
    return 1 if bad else 0


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "gen":
        gen(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
        return 0
    if len(sys.argv) == 4 and sys.argv[1] == "check":
        return check(sys.argv[2], sys.argv[3])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
