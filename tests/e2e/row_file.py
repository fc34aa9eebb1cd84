#!/usr/bin/env python3
"""The cells of the daemon's saved row files, XML or binary ("TLVB").

  row_file.py cell PATH COLUMN
      the cell's value; empty when the cell or the file is missing
  row_file.py rows [--tab] FOLDER COLUMN...
      the given cells of every row of the folder in row-id order, one line per
      row, "-" for an empty or missing cell, joined by blanks (tabs with
      --tab); the column "row" is the row id
"""
import glob
import os
import re
import struct
import sys
import time


def cells(path, enciphered=True):
    """The cells of a row file by name; without the enciphered ones when
    enciphered is False (each save enciphers them anew, under a new IV). The
    XML form's enciphered cells ("encrypted" elements) are never read."""
    try:
        data = open(path, "rb").read()
    except OSError:
        return {}
    if not data.startswith(b"TLVB"):
        return dict(re.findall(r"<([a-z0-9_]+)>([^<]*)</\1>", data.decode("latin-1")))
    out, pos = {}, 4
    while pos + 2 <= len(data):
        header = struct.unpack(">H", data[pos:pos + 2])[0]
        name = data[pos + 2:pos + 2 + (header & 0x7FFF)].decode("latin-1")
        pos += 2 + (header & 0x7FFF)
        length = struct.unpack(">i", data[pos:pos + 4])[0]
        if enciphered or not header & 0x8000:
            out[name] = data[pos + 4:pos + 4 + max(length, 0)].decode("latin-1")
        pos += 4 + max(length, 0)
    return out


# The daemon hands its saves to a log of the table's folder and a thread of
# its own writes the row files from there, so a file can lag its save; a log
# is empty when the record after its header is not one of the start's
# sequence or later (storage/save_log.cpp: header "QLH1" and the lowest
# sequence; a record "QLS1"/"QLS2", its size and its sequence).
LOG_HEADER = 0x31484C51
RECORD_MAGICS = (0x32534C51, 0x31534C51)


def log_pending(path):
    with open(path, "rb") as f:
        data = f.read(32)
    at, start = 0, 0
    if len(data) >= 16 and struct.unpack_from("<I", data)[0] == LOG_HEADER:
        start, at = struct.unpack_from("<Q", data, 8)[0], 16
    if len(data) < at + 16:
        return False
    magic, _, seq = struct.unpack_from("<IIQ", data, at)
    return magic in RECORD_MAGICS and seq >= start


def saves_pending(root):
    """Whether a save log below the root holds a save not yet in its row file."""
    return any(log_pending(os.path.join(base, n)) for base, _, names in os.walk(root) for n in names
               if re.match(r"saves-\d+\.log$", n))


def settled(root, look, seconds=60):
    """What look() returns once the daemon's writes below the root have come
    to rest: every save its logs hold is in its row file, and look() then
    returns the same over five looks in a row (a second), since the rows of
    earlier requests may still be on their way to a log. None when they did
    not come to rest within the seconds."""
    deadline = time.monotonic() + seconds
    last, quiet = None, 0
    while time.monotonic() < deadline:
        time.sleep(0.2)
        if saves_pending(root):
            quiet = 0
            continue
        now = look()
        quiet = quiet + 1 if now == last else 0
        if quiet == 5:
            return now
        last = now
    return None


def row_id(path):
    return re.sub(r"\D", "", os.path.basename(path))


def main(args):
    if args[:1] == ["cell"] and len(args) == 3:
        print(cells(args[1]).get(args[2], ""))
        return 0
    if args[:1] == ["rows"] and len(args) >= 2:
        args = args[1:]
        separator = " "
        if args[0] == "--tab":
            separator, args = "\t", args[1:]
        folder, columns = args[0], args[1:]
        for path in sorted(glob.glob(os.path.join(folder, "*.xml")), key=lambda p: int(row_id(p) or 0)):
            row = cells(path)
            if not row:
                continue
            row["row"] = row_id(path)
            print(separator.join(row.get(c) or "-" for c in columns))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
