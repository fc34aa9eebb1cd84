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


def cells(path):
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
        out[name] = data[pos + 4:pos + 4 + max(length, 0)].decode("latin-1")
        pos += 4 + max(length, 0)
    return out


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
