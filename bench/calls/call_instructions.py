#!/usr/bin/python3
"""The report of call_instructions_bench: instructions per call by function,
system calls per call and the wake-ups between quilmd's threads per call, of
each tree side by side.

Usage: call_instructions.py --calls N NAME=DIR [NAME=DIR...]
Each DIR holds callgrind.out.1 (the calls' window), callgrind.out.2 (as long
without calls) and traced/ (strace of the same calls, natively)."""
import argparse
import glob
import os
import re
import subprocess
import sys

# The functions of the call's record keeping and of its hand-overs between
# threads, shown whether or not they are among the dearest.
watched = [
    "leg_remove", "cobj_delete", "cdr_write_leg", "commit_group", "hand_over_items",
    "disk_table::write_held_journals", "disk_table::append_journal", "disk_table::save_row",
    "disk_table::delete_row", "disk_table::add_row", "table::save_row", "account_set_setting",
    "cdr_cleanup", "cdr_deliver_leg", "mark_duplicates", "enforce_limit", "chat_history_add_call",
    "sip_message::parse", "udp_receive", "route_invite",
]

line_re = re.compile(r"^\s*([\d,]+)\s+(?:\([^)]*\)\s+)?(\S.*)$")


def short_name(text):
    # "file:function(args) [object]" -> "function"
    text = re.sub(r"\s+\[[^\]]*\]$", "", text)
    if ":" in text and not text.startswith("0x"):
        head, _, rest = text.partition(":")
        if "(" not in head and "::" not in head[-1:] and not head.endswith(":"):
            text = rest
    text = re.sub(r"\(.*\)( const)?$", "", text)
    text = re.sub(r"'\d+$", "", text)
    return text.strip()


def annotate(path, inclusive):
    out = subprocess.run(["callgrind_annotate", "--inclusive=" + ("yes" if inclusive else "no"),
                          "--threshold=100", path], capture_output=True, text=True, check=True).stdout
    costs = {}
    total = 0
    for line in out.splitlines():
        if "PROGRAM TOTALS" in line:
            m = re.match(r"^\s*([\d,]+)", line)
            if m:
                total = int(m.group(1).replace(",", ""))
            continue
        m = line_re.match(line)
        if not m or "file:function" in line or "events annotated" in line:
            continue
        name = short_name(m.group(2))
        if not name:
            continue
        cost = int(m.group(1).replace(",", ""))
        # A function is listed once per file its code came from (what was
        # inlined into it): its own cost is their sum, its inclusive cost is
        # the largest, the entry of its own file.
        costs[name] = max(costs.get(name, 0), cost) if inclusive else costs.get(name, 0) + cost
    return total, costs


def dumps(directory):
    files = sorted(glob.glob(os.path.join(directory, "callgrind.out.*")),
                   key=lambda p: int(p.rsplit(".", 1)[1]) if p.rsplit(".", 1)[1].isdigit() else 99)
    numbered = [f for f in files if f.rsplit(".", 1)[1].isdigit()]
    if len(numbered) < 2:
        sys.exit("call_instructions: %s lacks its two dumps" % directory)
    return numbered[0], numbered[1]


def per_call(directory, calls, inclusive):
    calls_file, idle_file = dumps(directory)
    total, costs = annotate(calls_file, inclusive)
    idle_total, idle_costs = annotate(idle_file, inclusive)
    result = {name: (cost - idle_costs.get(name, 0)) / calls for name, cost in costs.items()}
    return (total - idle_total) / calls, idle_total / calls, result


entry_re = re.compile(r"^(\d+)\s+(\w+)\((.*)$")
resumed_re = re.compile(r"^(\d+)\s+<\.\.\. (\w+) resumed>(.*)$")
result_re = re.compile(r"\)\s+=\s+(-?\d+)")


fd_re = re.compile(r"^\d+<([^>]*)>")


def traced(directory):
    """System calls per kind, and the wake-ups of another thread by the thread
    that woke it, from strace -f -y: a write to a pipe another thread reads,
    a write to an eventfd, a futex wake that woke a waiter."""
    syscalls = {}
    by_thread = {}
    pipe_writes = []   # (tid, pipe)
    pipe_readers = {}
    futex_wakes = {}
    eventfd_writes = {}
    pending = {}
    with open(os.path.join(directory, "strace.out"), errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            m = resumed_re.match(line)
            if m:
                tid, call, rest = m.groups()
                text = pending.pop(tid, "") + rest
            else:
                m = entry_re.match(line)
                if not m:
                    continue
                tid, call, text = m.groups()
                syscalls[call] = syscalls.get(call, 0) + 1
                by_thread.setdefault(tid, {})
                by_thread[tid][call] = by_thread[tid].get(call, 0) + 1
                if line.endswith("<unfinished ...>"):
                    pending[tid] = text[: -len("<unfinished ...>")]
                    continue
            r = result_re.search(text)
            result = int(r.group(1)) if r else 0
            target = fd_re.match(text)
            target = target.group(1) if target else ""
            if call in ("write", "writev") and target.startswith("pipe:"):
                pipe_writes.append((tid, target))
            elif call in ("write", "writev") and "eventfd" in target:
                eventfd_writes[tid] = eventfd_writes.get(tid, 0) + 1
            elif call in ("read", "readv") and target.startswith("pipe:") and result > 0:
                pipe_readers.setdefault(target, set()).add(tid)
            elif call == "futex" and "FUTEX_WAKE" in text and result > 0:
                futex_wakes[tid] = futex_wakes.get(tid, 0) + 1
    threads = sorted(by_thread, key=int)

    def label(tid):
        if threads and tid == threads[0]:
            return "main thread"
        calls = by_thread.get(tid, {})
        top = sorted((c for c in calls if c not in ("futex", "write", "read", "clock_gettime")),
                     key=lambda c: -calls[c])[:2]
        return "thread doing " + "/".join(top) if top else "thread " + tid

    wakes = {}
    for tid, pipe in pipe_writes:
        readers = pipe_readers.get(pipe, set())
        if readers and readers != {tid}:
            key = (label(tid), "pipe write")
            wakes[key] = wakes.get(key, 0) + 1
    for tid, n in eventfd_writes.items():
        key = (label(tid), "eventfd write")
        wakes[key] = wakes.get(key, 0) + n
    for tid, n in futex_wakes.items():
        key = (label(tid), "futex wake")
        wakes[key] = wakes.get(key, 0) + n
    with open(os.path.join(directory, "calls")) as f:
        calls = int(f.read().strip() or 0)
    return calls, syscalls, wakes


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, required=True)
    parser.add_argument("--top", type=int, default=45)
    parser.add_argument("trees", nargs="+")
    args = parser.parse_args()
    trees = [t.split("=", 1) for t in args.trees]
    inclusive = {}
    selfs = {}
    totals = {}
    idles = {}
    for name, directory in trees:
        totals[name], idles[name], inclusive[name] = per_call(directory, args.calls, True)
        _, _, selfs[name] = per_call(directory, args.calls, False)
    names = [n for n, _ in trees]
    width = max(44, max(len(n) for n in names))

    def table(title, costs, top, extra=()):
        print(title)
        print("%-60s" % "function" + "".join("%16s" % n for n in names))
        chosen = []
        for n in names:
            ranked = sorted(costs[n].items(), key=lambda kv: -kv[1])[:top]
            for fn, _ in ranked:
                if fn not in chosen:
                    chosen.append(fn)
        for fn in extra:
            if fn not in chosen and any(fn in costs[n] for n in names):
                chosen.append(fn)
        chosen.sort(key=lambda fn: -max(costs[n].get(fn, 0) for n in names))
        for fn in chosen:
            shown = fn if len(fn) <= 60 else fn[:57] + "..."
            print("%-60s" % shown + "".join("%16.0f" % costs[n].get(fn, 0) for n in names))
        print()

    del width
    print("call_instructions: instructions per call (user space, every thread; the idle window subtracted)")
    print("%-60s" % "in all" + "".join("%16.0f" % totals[n] for n in names))
    print("%-60s" % "(idle, per call's share of the window)" + "".join("%16.0f" % idles[n] for n in names))
    print()
    table("inclusive, by function", inclusive, args.top, watched)
    table("self, by function", selfs, 30)
    print("system calls per call (strace, natively)")
    traces = {n: traced(os.path.join(d, "traced")) for n, d in trees}
    kinds = sorted({k for n in names for k in traces[n][1]},
                   key=lambda k: -max(traces[n][1].get(k, 0) / max(traces[n][0], 1) for n in names))
    for k in kinds:
        print("%-60s" % k + "".join("%16.2f" % (traces[n][1].get(k, 0) / max(traces[n][0], 1)) for n in names))
    print()
    print("wake-ups of another thread per call, by the thread that woke it")
    keys = sorted({k for n in names for k in traces[n][2]})
    sums = {n: 0.0 for n in names}
    for key in keys:
        row = "%s: %s" % key
        values = []
        for n in names:
            v = traces[n][2].get(key, 0) / max(traces[n][0], 1)
            sums[n] += v
            values.append(v)
        print("%-60s" % row + "".join("%16.2f" % v for v in values))
    print("%-60s" % "in all" + "".join("%16.2f" % sums[n] for n in names))
    print()
    ours, previous = names[0], names[-1]
    if len(names) > 1 and totals[ours] > 0:
        print("bench-ratio: call_instructions_previous ours=%.0f peer=%s:%.0f unit=instructions/call ratio=%.3f "
              "target=1" % (totals[ours], previous, totals[previous], totals[previous] / totals[ours]))
        if sums[ours] > 0:
            print("bench-ratio: call_wakeups_previous ours=%.2f peer=%s:%.2f unit=wakeups/call ratio=%.3f target=1"
                  % (sums[ours], previous, sums[previous], sums[previous] / sums[ours]))


if __name__ == "__main__":
    main()
