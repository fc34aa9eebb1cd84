#!/usr/bin/python3
# Runs one end-to-end test so that nothing it starts outlives it: this process
# is the test's "child subreaper", so a program whose parent ended (a phone
# behind a killed timeout, a peer's worker) comes back to it instead of to
# init. When the test ends, what is still running of it gets SIGINT (baresip
# and Kamailio end cleanly on it), then SIGKILL after a bound, and the test
# fails naming each such program: it would hold its ports, registrations and
# calls for whatever test runs next.
#
# Each test's wall and CPU seconds (its own and every program's it started,
# the daemon's included) are appended to e2e-cpu.txt in the working
# directory: "NAME WALL CPU", for the CI time budget.
#
#   run_test.py COMMAND [ARGS...]
import ctypes
import os
import resource
import signal
import sys
import time

PR_SET_CHILD_SUBREAPER = 36
GRACE_SECONDS = 3      # for programs that end by themselves once the test has
INT_SECONDS = 3        # after SIGINT, before SIGKILL
KILL_SECONDS = 5       # after SIGKILL, before giving up on them


def children(me):
    """The processes whose parent is this one, with their command lines."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name, "rb") as f:
                stat = f.read()
            # the command name is in parentheses and may hold spaces
            fields = stat[stat.rindex(b")") + 2:].split()
            if int(fields[1]) != me or fields[0] == b"Z":
                continue
            with open("/proc/%s/cmdline" % name, "rb") as f:
                line = f.read().replace(b"\0", b" ").strip().decode("utf-8", "replace")
        except (OSError, ValueError, IndexError):
            continue
        found[int(name)] = line[:200]
    return found


def reap():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def main():
    if len(sys.argv) < 2:
        sys.stderr.write("usage: run_test.py COMMAND [ARGS...]\n")
        return 2
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.stderr.write("run_test: prctl: %s\n" % os.strerror(ctypes.get_errno()))
        return 2
    started = time.monotonic()
    test = os.fork()
    if test == 0:
        try:
            os.execvp(sys.argv[1], sys.argv[1:])
        finally:
            os._exit(127)
    # A stop of the run (ctest's time-out, Ctrl-C) reaches the test as well.
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda n, _f: os.kill(test, n))
    status = 1
    while True:
        try:
            pid, code = os.wait()
        except ChildProcessError:
            break
        except InterruptedError:
            continue
        if pid == test:
            status = os.waitstatus_to_exitcode(code)
            if status < 0:
                status = 128 - status
            break

    status = finish(status)
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    name = os.path.basename(sys.argv[2] if len(sys.argv) > 2 else sys.argv[1]).removesuffix(".sh")
    try:
        with open("e2e-cpu.txt", "a") as f:
            f.write("%s %.1f %.1f\n" % (name, time.monotonic() - started, used.ru_utime + used.ru_stime))
    except OSError:
        pass
    return status


def finish(status):
    """Ends what the test left running; the test's status, or 1 for that."""
    me = os.getpid()
    until = time.monotonic() + GRACE_SECONDS
    left = children(me)
    while left and time.monotonic() < until:
        time.sleep(0.1)
        reap()
        left = children(me)
    if not left:
        return status
    outlived = dict(left)
    for phase, number, seconds in (("INT", signal.SIGINT, INT_SECONDS), ("KILL", signal.SIGKILL, KILL_SECONDS)):
        until = time.monotonic() + seconds
        signalled = set()
        while left and time.monotonic() < until:
            for pid in left:
                if pid not in signalled:
                    try:
                        os.kill(pid, number)
                    except OSError:
                        pass
                    signalled.add(pid)
            time.sleep(0.1)
            reap()
            left = children(me)
            outlived.update(left)
        if not left:
            break
    sys.stderr.write("FAIL: %d program(s) the test started outlived it (ended by the harness%s):\n" %
                     (len(outlived), "; some still run" if left else ""))
    for pid, line in sorted(outlived.items()):
        sys.stderr.write("  %d %s\n" % (pid, line))
    return status if status != 0 else 1


if __name__ == "__main__":
    sys.exit(main())
