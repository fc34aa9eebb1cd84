#!/usr/bin/python3
# Runs a command for the end-to-end harness and records how every process of it
# ended: the command itself and everything it leaves behind (a daemon that
# detaches, a worker whose supervisor died), since this process is their
# "child subreaper". The status file gets "started PID" first, then one line
# "PID exit N" or "PID signal N" per process that ends; the reaper ends with the
# last of them.
#
#   reaper.py STATUS_FILE COMMAND [ARGS...]
import ctypes
import os
import sys

PR_SET_CHILD_SUBREAPER = 36


def main():
    if len(sys.argv) < 3:
        sys.stderr.write("usage: reaper.py STATUS_FILE COMMAND [ARGS...]\n")
        return 2
    status_path, command = sys.argv[1], sys.argv[2:]
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.stderr.write("reaper: prctl: %s\n" % os.strerror(ctypes.get_errno()))
        return 2
    status = open(status_path, "a", buffering=1)
    pid = os.fork()
    if pid == 0:
        try:
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    status.write("started %d\n" % pid)
    while True:
        try:
            ended, code = os.wait()
        except ChildProcessError:
            return 0
        except InterruptedError:
            continue
        if os.WIFSIGNALED(code):
            status.write("%d signal %d\n" % (ended, os.WTERMSIG(code)))
        elif os.WIFEXITED(code):
            status.write("%d exit %d\n" % (ended, os.WEXITSTATUS(code)))


if __name__ == "__main__":
    sys.exit(main())
