#!/usr/bin/env python3
"""The row files that calls write, in a form that two runs of the same calls
share: what varies from run to run or machine to machine is replaced by names.

  call_documents.py snapshot DIR OUT
      the hash of every file below DIR's folders, into OUT (JSON), once the
      daemon's save logs there are empty (every save is in its row file)
  call_documents.py collect DIR SNAPSHOT PORT...
      every row file below DIR's folders that is new or changed since the
      snapshot, normalised, one cell a line; the call logs (JSON) one entry a
      line; PORT... are the daemon's own ports, which keep a name

Replaced: times (seconds since 1970, dates, day stamps), loopback ports,
sipp's Call-IDs, tags and branches (they carry its process id), the daemon's
random tokens (tags, Call-IDs, nonces, digests, SSRCs, CSeq numbers, SDP
session numbers: any run of 7 or more letters and digits holding a digit, or
of 6 or more digits), lengths, the release. A token keeps one name within a
file, so a file still shows which of its values are equal. Cells that count
time (durations, idle times, the day's availability slots, a recording's
level profile) and the figures of
the call-quality report that follow the RTP's timing are left out; so is a
SIP message that a trace holds twice (a retransmission), and the journals and
index files of the storage layer. Three things the two threads or the save
order decide are named: the media thread's mode changes in a call log are
listed apart, sorted; new rows are listed without their ids, sorted by text
(two legs that end at once write their rows in either order); an extension's
saved count of live calls.
"""
import hashlib
import json
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from row_file import cells, saves_pending  # noqa: E402

# Storage internals beside the row files: journals and index files, whose
# contents follow the storage layer's own timing.
SKIPPED = re.compile(r"(^|/)(saves-\d+\.log|index\.txt|index/.*)$")


def files(root):
    out = {}
    for d in sorted(os.listdir(root)):
        top = os.path.join(root, d)
        if not os.path.isdir(top) or d.startswith("audio_"):
            continue
        for base, _, names in os.walk(top):
            for n in names:
                p = os.path.join(base, n)
                with open(p, "rb") as f:
                    out[os.path.relpath(p, root)] = hashlib.sha256(f.read()).hexdigest()
    return out


def settled_files(root, seconds=60):
    deadline = time.monotonic() + seconds
    while True:
        if not saves_pending(root):
            return files(root)
        if time.monotonic() > deadline:
            sys.exit("the daemon's saves below %s were not written within %d s" % (root, seconds))
        time.sleep(0.05)


class names:
    """Stable names for the values of one file, in order of first sight."""

    def __init__(self, ports):
        self.seen = {}
        self.ports = ports

    def name(self, kind, value):
        key = (kind, value)
        if key not in self.seen:
            self.seen[key] = "<%s%d>" % (kind, sum(1 for k in self.seen if k[0] == kind) + 1)
        return self.seen[key]

    def port(self, value):
        return "<%s>" % self.ports[value] if value in self.ports else self.name("port", value)

    def text(self, value):
        v = value
        # Numbers that could pass for times go first: tags, SDP session
        # numbers and CSeq numbers the daemon draws at random.
        v = re.sub(r"z9hG4bK[-\w.]*", lambda m: self.name("branch", m.group(0)), v)
        v = re.sub(r"\d+SIPpTag\d+", lambda m: self.name("sipp-tag", m.group(0)), v)
        v = re.sub(r"(;tag=)([^<;>\s,\"][^;>\s,\"]*)", lambda m: m.group(1) + self.name("tag", m.group(2)), v)
        v = re.sub(r"(?m)^(o=\S+ )(\d+) (\d+)", lambda m: m.group(1) + self.name("sdp", m.group(2)) + " " +
                   self.name("sdp", m.group(3)), v)
        v = re.sub(r"(CSeq: *)(\d+)", lambda m: m.group(1) + self.name("cseq", m.group(2)), v)
        v = re.sub(r"(?<![\w-])[a-z0-9]{5,}@pbx\b", lambda m: self.name("call-id", m.group(0)) + "@pbx", v)
        v = re.sub(r"(?<![\w.])1[6-9]\d{8}(\.\d{1,6})?(?!\w)", "<time>", v)
        v = re.sub(r"(?<![\w.])20\d{6}(\d{6})?(?!\w)", "<day>", v)
        v = re.sub(r"(127\.\d+\.\d+\.\d+):(\d+)", lambda m: m.group(1) + ":" + self.port(m.group(2)), v)
        v = re.sub(r"\b(PORT=|m=audio )(\d+)", lambda m: m.group(1) + self.port(m.group(2)), v)
        v = re.sub(r"(?<![\w-])(\d+-\d+)(@|%40)", lambda m: self.name("sipp-call", m.group(1)) + m.group(2), v)
        # The call-quality report's setup and disconnect delays (ms; a zero
        # delay is left out).
        v = re.sub(r"\bSRD=\d+", "SRD=<ms>", v)
        v = re.sub(r" SDD=\d+", "", v)
        # Its frame offset, its delay, loss, jitter and quality figures and
        # whether it has the far end's part follow the RTP as it came and the
        # report timer.
        v = re.sub(r"\bFO=\d+", "FO=<n>", v)
        v = re.sub(r"(?m)^(x-Lost|x-Jitter|RemoteMetrics|Delay|QualityEst):.*\n?", "", v)
        # The release, in User-Agent headers and reports.
        v = re.sub(r"\bQuilm-PBX/[0-9.]+", "Quilm-PBX/<version>", v)
        v = re.sub(r'("length":)\d+', r"\1<n>", v)
        # A message's length in seconds where a JSON text (an activity entry)
        # names it: when the caller's hang-up reaches the mailbox.
        v = re.sub(r'((?:"|&quot;)duration(?:"|&quot;):(?:"|&quot;)?)\d+', r"\1<timed>", v)
        v = re.sub(r"(pending packet )\d+", r"\1<n>", v)
        v = re.sub(r"(Content-Length: *)\d+", r"\1<n>", v)
        v = re.sub(r"(?<![\w<])(?=[A-Za-z0-9]*\d)[A-Za-z0-9]{7,}(?![\w>])",
                   lambda m: self.name("t", m.group(0)), v)
        v = re.sub(r"(?<![\w<])\d{6,}(?![\w>])", lambda m: self.name("t", m.group(0)), v)
        return v


# Cells that count time: durations (of a message too), idle times, the
# slots of the day an activity filled, and a recording's level profile,
# whose steps fall where the RTP's timing puts the caller's talk.
TIMED = {"di", "dl", "dr", "dt", "data", "day", "duration", "idle", "lastwait", "preview"}
# An extension's count of its live calls is written with its row, and the
# row is saved on other changes (the last call's time): whether the count's
# last decrease reached the file is the order of the two.
RACY = {"active_calls"}


def sip_trace(value, n):
    """A trace's messages, each once: a retransmission is the machine's timing."""
    out, seen = [], set()
    for part in re.split(r"\n(?=\{\"src\")", value.replace("\r", "")):
        text = n.text(part)
        if text in seen:
            continue
        seen.add(text)
        out.append(text)
    return out


# The media thread reports a port's change of mode when it gets to it: its
# entries fall among the call's other entries in the order the two threads
# happen to run.
MEDIA_MODE = re.compile(r"Port \d+: Switch to [a-z -]+ mode$")


def call_log(value, n):
    """The JSON entries of a call log without their times, repeats folded."""
    try:
        entries = json.loads("[" + value + "]")
    except ValueError:
        return [n.text(value)]
    out, free = [], []
    for e in entries:
        e.pop("t", None)
        m = e.get("m", "")
        if isinstance(m, str) and m.startswith("Last message repeated"):
            continue
        line = n.text(json.dumps(e, sort_keys=True))
        if isinstance(m, str) and MEDIA_MODE.match(m):
            free.append("(any order) " + line)
            continue
        if out and out[-1] == line:
            continue
        out.append(line)
    return out + sorted(free)


def document(path, n):
    out = []
    for column, value in sorted(cells(path).items()):
        if column in TIMED:
            out.append("%s=<timed>" % column)
        elif column in RACY:
            out.append("%s=<racy>" % column)
        elif column == "trace":
            out.extend("trace: " + line.replace("\n", "\n  ") for line in sip_trace(value, n))
        elif column == "l" and "/cdr/" in path:
            out.extend("log: " + line for line in call_log(value, n))
        else:
            out.append("%s=%s" % (column, n.text(value).replace("\n", "\n  ")))
    return "\n".join(out)


def collect(root, snapshot, ports):
    """Rows that were there before keep their file names; new rows are shown
    without their ids, in the order of their texts: two legs that end at
    once get their rows in the order their last messages happen to come."""
    before = json.load(open(snapshot))
    port_names = {p: "daemon-port-%d" % i for i, p in enumerate(ports, 1)}
    changed, new = [], {}
    for path, digest in sorted(files(root).items(), key=lambda kv: [
            int(x) if x.isdigit() else x for x in re.split(r"(\d+)", kv[0])]):
        if before.get(path) == digest or SKIPPED.search(path):
            continue
        text = document(os.path.join(root, path), names(port_names)) if path.endswith(".xml") else ""
        if path in before:
            changed.append("== %s\n%s" % (path, text))
        else:
            new.setdefault(os.path.dirname(path) + "/" + (os.path.splitext(path)[1] or "file"), []).append(text)
    for entry in changed:
        print(entry)
    for kind in sorted(new):
        for text in sorted(new[kind]):
            print("== new %s\n%s" % (kind, text))


def main(args):
    if args[:1] == ["snapshot"] and len(args) == 3:
        with open(args[2], "w") as f:
            json.dump(settled_files(args[1]), f)
        return 0
    if args[:1] == ["collect"] and len(args) >= 3:
        collect(args[1], args[2], args[3:])
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
