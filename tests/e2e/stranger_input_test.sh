#!/usr/bin/env bash
# What clients that have not signed in can make the daemon hold, on a daemon
# set up as an operator does (the first start's password, a tenant and an
# extension over REST, the relay secret over REST, an FTP port):
# - 16 connections, each from an address of its own, announce a message far
#   beyond what the protocol's messages need and keep sending: LDAP (a
#   message of 2^31 bytes, "30 84 7f ff ff ff"), a relay's first frame of
#   16 MiB on the web port, an FTP command line without its end, blank lines
#   before any request on the web port. Each kind in turn leaves the
#   daemon's highest resident size within 40 MB of what it was before (16
#   such LDAP connections took it from 17 to 349 MB), each connection is
#   closed with the daemon's line, and during the LDAP flood ldapsearch
#   binds;
# - 160 LDAP connections from 40 addresses each hold 60,000 bytes of a
#   message begun, within the bound of one connection but beyond what all
#   connections not signed in may hold together (8 MiB): the largest are
#   closed, with the line, until the rest fit, ldapsearch still binds, and
#   the resident size stays within the same 40 MB.
# The figures are printed. The daemon stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"

command -v ldapsearch >/dev/null ||
    fail "ldapsearch is missing: install the Debian package ldap-utils (scripts/setup.sh installs it)"

# The first start, in an empty directory: it prints the drawn password once.
E2E_FIRST_START_UNTIL="^First start: " first_start_on_free_ports
daemon_port ftp ip_ftp_port tcp
password=$(sed -n 's/^First start: .* the password "\([0-9a-z]*\)"\. It is shown only this once\.$/\1/p' "$dir/first.log")
[ -n "$password" ] || fail "no password in the first start's line: $(grep '^First start' "$dir/first.log")"
# Under AddressSanitizer freed memory waits in a quarantine of 256 MB before
# it goes back: the resident size would measure that, not what is held.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=4"
start_test_daemon
wait_for_port "$http"

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$password" <<'PY' || fail "the set-up over REST failed"
import hashlib, sys
from signin_client import ok, serve, sign_in
port, password = int(sys.argv[1]), sys.argv[2]
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(password.encode()).hexdigest())
ok(root, "POST", "/rest/system/domains", ["t1"], '"ok"')
ok(root, "POST", "/rest/domain/t1/addacc", {"type": "extensions", "account_ext": "201", "first_name": "John",
   "last_name": "Smith", "password": "Sip201-Secret9x", "web_pass": "Web201-Secret9x"}, "{}")
ok(root, "POST", "/rest/domain/t1/user_settings/201", {"ldap_pass": "Ldap-201-Pass9"}, "{}")
ok(root, "POST", "/rest/system/config", {"tunnel_relay_secret": "relay-Secret-7q"})
PY

"$E2E_PYTHON" -B - "$DAEMON_PID" "$http" "$ldap" "$ftp" "$log" <<'PY' || fail "the daemon held too much for clients that have not signed in"
import select, socket, subprocess, sys, threading, time

pid, http, ldap, ftp = (int(a) for a in sys.argv[1:5])
log = sys.argv[5]
growth_most_kb = 40 * 1024
failures = []

def status(name):
    try:
        for line in open("/proc/%d/status" % pid):
            if line.startswith(name + ":"):
                return int(line.split()[1])
    except OSError:
        pass
    sys.exit("FAIL: the daemon is gone")

def reset_highest():
    """The highest resident size starts again from the present one (clear_refs 5), where the kernel lets us."""
    try:
        with open("/proc/%d/clear_refs" % pid, "w") as f:
            f.write("5")
        return True
    except OSError:
        return False

def bind_and_search():
    p = subprocess.run(["ldapsearch", "-x", "-LLL", "-o", "nettimeout=10", "-l", "10", "-H",
                        "ldap://127.0.0.1:%d" % ldap, "-D", "cn=201,dc=t1", "-w", "Ldap-201-Pass9", "-b", "dc=t1",
                        "(cn=*)", "telephoneNumber"], capture_output=True, timeout=60)
    if p.returncode == 0 and b"telephoneNumber: 201" not in p.stdout:
        return 1, "no entry of 201 in: " + p.stdout.decode("utf-8", "replace")
    return p.returncode, (p.stdout + p.stderr).decode("utf-8", "replace").strip()

def log_has(text):
    with open(log, "rb") as f:
        return text.encode() in f.read()

def connect(source, port):
    s = socket.socket()
    s.bind((source, 0))
    s.settimeout(5)
    s.connect(("127.0.0.1", port))
    return s

def flood(source, port, opening, filler, outcome, begun, seconds=8, most=24 << 20):
    """Sends the opening, then filler as fast as the daemon takes it, until it closes the connection,
    the time is up or most bytes went; the outcome is whether the daemon closed it. begun is
    released once the opening went (or the connection failed)."""
    try:
        s = connect(source, port)
    except OSError as e:
        outcome.append("no connection: %s" % e)
        begun.release()
        return
    s.settimeout(1)
    chunk = filler * (65536 // len(filler))
    sent, closed = 0, False
    end = time.time() + seconds
    try:
        try:
            s.sendall(opening)
        finally:
            begun.release()
        while time.time() < end and sent < most:
            try:
                sent += s.send(chunk)
            except socket.timeout:
                continue
    except OSError:
        closed = True
    if not closed:
        # What the daemon does with the bytes already sent may take a moment.
        s.settimeout(5)
        try:
            while s.recv(65536):
                pass
            closed = True
        except OSError as e:
            closed = not isinstance(e, socket.timeout)
    s.close()
    outcome.append("closed" if closed else "open after %d bytes" % sent)

def measured(label, run):
    reset = reset_highest()
    before = status("VmRSS")
    run()
    highest = status("VmHWM")
    print("%s: resident %d kB before, highest %d kB%s" % (label, before, highest,
          "" if reset else " (highest since the start: clear_refs refused)"))
    if highest - before > growth_most_kb:
        failures.append("%s took the resident size from %d to %d kB" % (label, before, highest))

rc, text = bind_and_search()
if rc != 0:
    sys.exit("FAIL: ldapsearch before the floods: %d %s" % (rc, text))

kinds = [
    ("LDAP", ldap, b"\x30\x84\x7f\xff\xff\xff", b"\x04", "127.0.61."),
    ("a relay's first frame", http, b"QLB!\x08\xff\xff\xff\x01\xff\xff\xfb", b"s", "127.0.62."),
    ("an FTP command line", ftp, b"USER ", b"a", "127.0.63."),
    ("blank lines on the web port", http, b"", b"\r\n", "127.0.64."),
]
for label, port, opening, filler, prefix in kinds:
    outcomes = []
    binds = []
    def run():
        begun = threading.Semaphore(0)
        threads = [threading.Thread(target=flood, args=(prefix + str(i + 1), port, opening, filler, outcomes, begun))
                   for i in range(16)]
        for t in threads:
            t.start()
        if port == ldap:
            # Once every connection of the flood has sent its opening.
            for t in threads:
                begun.acquire(timeout=60)
            binds.append(bind_and_search())
        for t in threads:
            t.join()
    measured("16 connections sending %s" % label, run)
    if outcomes.count("closed") != 16:
        failures.append("%s: the connections ended %s" % (label, sorted(set(outcomes))))
    for rc, text in binds:
        if rc != 0:
            failures.append("ldapsearch during the LDAP flood: %d %s" % (rc, text))

line = "before a sign-in, more than its messages need"
if not log_has(line):
    failures.append("no line '... %s' in the log" % line)

# ---- the budget of all connections not signed in ----
held_each = 60000
budget = 8 << 20
held = []
def still_open():
    """The holding connections the daemon has not closed: those it closed are
    readable (an end or a reset); the others have been sent nothing."""
    readable, _, _ = select.select(held, [], [], 0)
    return len(held) - len(readable)
def hold_all():
    for a in range(40):
        for i in range(4):
            try:
                s = connect("127.0.70.%d" % (a + 1), ldap)
                s.sendall(b"\x30\x84\x7f\xff\xff\xff" + b"\x04" * (held_each - 6))
                held.append(s)
            except OSError:
                pass
    # Until the daemon has read enough of them to close those over the budget.
    end = time.monotonic() + 60
    while True:
        looked.append(still_open())
        if looked[-1] <= budget // held_each or time.monotonic() > end:
            break
        time.sleep(0.05)
    # A connection whose message is not complete in time goes too: those
    # closed so before the look would fill the count without the budget.
    late.extend(l for l in open(log, "rb") if b"message from 127.0.70." in l and b"not complete in time" in l)
    binds.append(bind_and_search())
binds, looked, late = [], [], []
measured("160 LDAP connections holding %d bytes each" % held_each, hold_all)
open_ones = looked[-1]
if late:
    failures.append("holding connections ended by their deadline before the look: %r" % late[0])
for s in held:
    s.close()
print("160 LDAP connections holding %d bytes each: %d still open" % (held_each, open_ones))
if len(held) != 160:
    failures.append("only %d of the 160 holding connections were made" % len(held))
if open_ones > budget // held_each:
    failures.append("%d connections still hold %d bytes each, more than %d bytes" % (open_ones, held_each, budget))
if not log_has("connections not signed in hold"):
    failures.append("no line for the budget of connections not signed in")
for rc, text in binds:
    if rc != 0:
        failures.append("ldapsearch beside the holding connections: %d %s" % (rc, text))

if failures:
    with open(log, "rb") as f:
        lines = [l.decode("utf-8", "replace").rstrip() for l in f if b"127.0.6" in l or b"127.0.70." in l]
    sys.exit("FAIL: " + "; ".join(failures) + "\nThe daemon's lines of the hostile addresses (the last 30):\n" +
             "\n".join(lines[-30:]))
PY
check_running "$DAEMON_PID"
stop_daemon "$DAEMON_PID"
echo "ok"
