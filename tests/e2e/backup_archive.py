"""Tenant backups as anyone can write a plain one, and what the restore's
end-to-end tests read of the daemon after one: the document "domain.xml" of
the given sections, its check
"domain.xml.check", the members, and last "members.check", the check of every
member before it, in the layout the daemon writes and reads (sizes and
SHA-256 digests, no HMAC without a password), with the tar end blocks.

    write_backup(path, sections, members)

sections is the document's body (bytes, the children of its root "domain"),
members a list of (name, bytes) or of (name, size, fill) where fill(k) gives
the k-th piece of 64 KiB (so that a member of any size never has to be held
whole); the archive is written to path piece by piece.

    status_kb(pid, field)       a field of /proc/PID/status in kB (VmHWM, VmRSS)
    tenant_id(root, name)       the row id of a tenant, from its row files
    recordings_of(root, name)   the tenant's recording rows: (row id, cells)"""
import glob
import hashlib
import io
import os
import sys
import tarfile

from row_file import cells

DECLARATION = b'<?xml version="1.0"?>'
PIECE = 65536


def document(sections):
    return DECLARATION + b'\r\n<domain version="1.0.0" check="members.check">' + sections + b"</domain>"


class _Pieces(io.RawIOBase):
    """A member's bytes for tarfile, made piece by piece as it reads them."""

    def __init__(self, size, fill):
        self.size, self.fill, self.at, self.buffer = size, fill, 0, b""

    def readable(self):
        return True

    def readinto(self, b):
        while len(self.buffer) < len(b) and self.at < self.size:
            piece = self.fill(self.at // PIECE)[: min(PIECE, self.size - self.at)]
            self.buffer += piece
            self.at += len(piece)
        n = min(len(b), len(self.buffer))
        b[:n] = self.buffer[:n]
        self.buffer = self.buffer[n:]
        return n


def _digest(size, fill):
    h = hashlib.sha256()
    for k in range((size + PIECE - 1) // PIECE):
        h.update(fill(k)[: min(PIECE, size - k * PIECE)])
    return h.hexdigest().encode()


def _normal(members):
    out = []
    for m in members:
        if len(m) == 2:
            name, data = m
            out.append((name, len(data), lambda k, data=data: data[k * PIECE:(k + 1) * PIECE]))
        else:
            out.append(m)
    return out


def write_backup(path, sections, members):
    doc = document(sections)
    body = b"quilm tenant backup check 1\ndocument sha256 %s\n" % hashlib.sha256(doc).hexdigest().encode()
    check = body + b"check sha256 %s\n" % hashlib.sha256(body).hexdigest().encode()
    listed = _normal([("domain.xml", doc), ("domain.xml.check", check)]) + sorted(
        _normal(members), key=lambda m: m[0].encode())
    body = b"quilm tenant backup members 1\n" + b"".join(
        b"member %d %s %s\n" % (size, _digest(size, fill), name.encode()) for name, size, fill in listed)
    sums = body + b"check sha256 %s\n" % hashlib.sha256(body).hexdigest().encode()
    with tarfile.open(path, "w", format=tarfile.GNU_FORMAT) as t:
        for name, size, fill in listed + _normal([("members.check", sums)]):
            info = tarfile.TarInfo(name)
            info.size = size
            t.addfile(info, io.BufferedReader(_Pieces(size, fill), PIECE))


def status_kb(pid, field):
    for line in open("/proc/%d/status" % pid):
        if line.startswith(field + ":"):
            return int(line.split()[1])
    sys.exit("FAIL: no %s for the daemon (process %d)" % (field, pid))


def tenant_id(root, name):
    for f in glob.glob(os.path.join(root, "domains", "*.xml")):
        if cells(f).get("name") == name:
            return os.path.basename(f)[:-4]
    return None


def recordings_of(root, tenant):
    """The recording rows of the tenant, by row id."""
    t = tenant_id(root, tenant)
    rows = [(int(os.path.basename(f)[:-4]), cells(f)) for f in glob.glob(os.path.join(root, "recs", "*.xml"))]
    return sorted((i, c) for i, c in rows if c.get("d") == t)
