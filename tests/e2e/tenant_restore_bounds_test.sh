#!/usr/bin/env bash
# What a restore of a tenant backup costs the running daemon and what it
# answers, whatever the backup holds, on a daemon set up as an operator does
# (the first start's password, tenants over REST), each backup a plain one
# with its checks written as anyone can write them (backup_archive.py), put
# with curl to PUT /rest/system/domains/{tenant}:
# - 500 recordings of 400 KB, each row its own member: 200 true, every file
#   there and equal to its member, and the daemon's highest resident size
#   (VmHWM, reset just before) within 24 MiB of what it was before, its
#   resident size after the answer too (every member goes through one
#   buffer of 64 KiB);
# - 300 recordings naming one member of 512 KB: 200 true, one row with its
#   file, the bytes written those of the member once, the others counted in
#   the log line of what was not restored;
# - a recording whose name is longer than the file system takes: its row
#   names a file of the restore's own name (restored-N.wav) holding it;
# - a full disk (a tmpfs of 2 MiB mounted on the tenant's recording folder,
#   so the test runs as root): 507 {"error":"disk_full"}, every row left
#   names its whole file, the rest not restored, and the level-1 line says
#   what the tenant holds and what it lacks;
# - a chunked body (curl -T - from a pipe) whose document holds character
#   references (&#46;, &#x2e;): 200 true, the values read as their
#   characters.
# The figures are printed. The daemon stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"

command -v curl >/dev/null || fail "curl is missing (Debian package curl)"
[ "$(id -u)" = 0 ] || fail "the full disk is a tmpfs the test mounts: run the test as root"

E2E_FIRST_START_UNTIL="^First start: " first_start_on_free_ports
password=$(sed -n 's/^First start: .* the password "\([0-9a-z]*\)"\. It is shown only this once\.$/\1/p' "$dir/first.log")
[ -n "$password" ] || fail "no password in the first start's line: $(grep '^First start' "$dir/first.log")"
# Under AddressSanitizer freed memory waits in a quarantine of 256 MB before
# it goes back: the resident size would measure that, not what is held.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=4"
# The full disk: the folder the restore writes full.test's recordings in.
full=$dir/recordings/full.test
mkdir -p "$full"
mount -t tmpfs -o size=2m,mode=0750,uid=65534,gid=65534 quilm-full "$full" ||
    fail "no tmpfs could be mounted on $full (the test needs root's right to mount)"
E2E_AT_EXIT+=("umount -l '$full'")
start_test_daemon
wait_for_port "$http"

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$password" "$dir" "$DAEMON_PID" "$log" <<'PY' || fail "the restore's bounds failed"
import hashlib, os, subprocess, sys
from backup_archive import PIECE, recordings_of, status_kb, write_backup
from row_file import settled
from signin_client import check, ok, serve, sign_in

port, password, d, pid, log = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(password.encode()).hexdigest())
failures = []

def expect(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL: " + what)

def proc_kb(field):
    return status_kb(pid, field)

def recordings(tenant):
    return recordings_of(d, tenant)

def restore(tenant, path, chunked=False):
    """The tenant made over REST, then the backup put by curl: the status and the body."""
    ok(root, "POST", "/rest/system/domains", [tenant], '"ok"')
    args = ["curl", "-s", "-S", "-o", "-", "-w", "\n%{http_code}", "--max-time", "600", "-H", "Cookie: " + root,
            "-H", "Content-Type: application/x-tar", "-T", "-" if chunked else path,
            "http://127.0.0.1:%d/rest/system/domains/%s" % (port, tenant)]
    if chunked:
        # From a pipe, as curl -T - sends what it cannot size: in chunks.
        args[-1:-1] = ["-H", "Transfer-Encoding: chunked"]
        cat = subprocess.Popen(["cat", path], stdout=subprocess.PIPE)
        res = subprocess.run(args, stdin=cat.stdout, capture_output=True)
        cat.stdout.close()
        cat.wait()
    else:
        res = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True)
    check(res.returncode == 0, "curl PUT into %s: %r" % (tenant, res.stderr[-400:]))
    body, _, code = res.stdout.rpartition(b"\n")
    return int(code), body

def log_lines(prefix):
    return [l.rstrip("\n") for l in open(log, errors="replace") if ("]" in l and l.split(": ", 1)[-1].startswith(prefix))]

def fill_of(k):
    """The member k's bytes: pieces of 64 KiB that differ from member to member."""
    return lambda n: (b"%08d-%08d|" % (k, n)) * (PIECE // 18) + b"x" * (PIECE % 18)

def digest(size, fill):
    h = hashlib.sha256()
    for n in range((size + PIECE - 1) // PIECE):
        h.update(fill(n)[: min(PIECE, size - n * PIECE)])
    return h.hexdigest()

def file_digest(path):
    """The file's SHA-256; None when there is no such file."""
    h = hashlib.sha256()
    try:
        with open(path, "rb") as f:
            for piece in iter(lambda: f.read(1 << 20), b""):
                h.update(piece)
    except OSError:
        return None
    return h.hexdigest()

def shown(rows):
    """Rows for a failure's words: how many, and the first few."""
    return "%d rows %r" % (len(rows or []), (rows or [])[:3])

def folder_bytes(folder):
    return sum(os.path.getsize(os.path.join(base, n)) for base, _, names in os.walk(folder) for n in names)

def recording_rows(count, member_of, location_of):
    return b"<recordings>" + b"".join(
        b"<rec><c>call-%d</c><f>%s</f><location>%s</location><s>1</s></rec>" % (k, member_of(k), location_of(k))
        for k in range(count)) + b"</recordings>"

size = 400 * 1000

# Many small members, each row its own: the resident size stays within the
# bound whatever their number, and comes back.
count = 500
path = os.path.join(d, "small.tar")
write_backup(path, recording_rows(count, lambda k: b"%d" % k, lambda k: b"recordings/old.test/r%d.wav" % k),
             [("%d" % k, size, fill_of(k)) for k in range(count)])
with open("/proc/%d/clear_refs" % pid, "w") as f:
    f.write("5")
before, high_reset = proc_kb("VmRSS"), proc_kb("VmHWM")
check(high_reset <= before + 1024, "VmHWM is %d kB after its reset, the resident size %d kB" % (high_reset, before))
status, body = restore("small.test", path)
high, after = proc_kb("VmHWM"), proc_kb("VmRSS")
print("%d members of %d bytes: resident %d kB before, highest %d kB (+%d kB), %d kB after the answer (+%d kB)" %
      (count, size, before, high, high - before, after, after - before))
expect((status, body) == (200, b"true"), "the restore of %d small members: %d %r" % (count, status, body))
expect(high - before < 24 * 1024, "the highest resident size rose by %d kB over the restore" % (high - before))
expect(after - before < 24 * 1024, "the resident size is %d kB more after the restore" % (after - before))
rows = settled(d, lambda: recordings("small.test") if len(recordings("small.test")) >= count else None)
expect(rows is not None and len(rows) == count, "small.test has %d recordings, not %d" %
       (len(recordings("small.test")), count))
for i, c in rows or []:
    k = int(c.get("c", "call--1")[5:])
    place = os.path.join(d, c.get("f", ""))
    if c.get("f") != "recordings/small.test/r%d.wav" % k or file_digest(place) != digest(size, fill_of(k)):
        expect(False, "recording %d of small.test: %r, not its member's bytes" % (i, c.get("f")))
        break
os.remove(path)

# Many rows naming one member: the member is written once.
count, size_one = 300, 512 * 1024
path = os.path.join(d, "one.tar")
write_backup(path, recording_rows(count, lambda k: b"m", lambda k: b"a%d.wav" % k), [("m", size_one, fill_of(0))])
status, body = restore("one.test", path)
written = folder_bytes(os.path.join(d, "recordings/one.test"))
print("%d rows naming one member of %d bytes (a backup of %d bytes): %d bytes written" %
      (count, size_one, os.path.getsize(path), written))
expect((status, body) == (200, b"true"), "the restore of one member named %d times: %d %r" % (count, status, body))
expect(written <= size_one, "%d bytes written for one member of %d bytes" % (written, size_one))
rows = settled(d, lambda: recordings("one.test") or None)
expect(rows is not None and len(rows) == 1 and rows[0][1].get("f") == "recordings/one.test/a0.wav",
       "one.test's recordings: " + shown(rows))
if rows:
    expect(file_digest(os.path.join(d, rows[0][1].get("f", ""))) == digest(size_one, fill_of(0)),
           "one.test's recording is not its member")
line = "Backup: not restored into one.test: recordings (its member was restored for an earlier row) %d" % (count - 1)
expect(log_lines(line), "no line %r" % line)
os.remove(path)

# A name the file system refuses: the restore's own.
path = os.path.join(d, "name.tar")
write_backup(path, recording_rows(1, lambda k: b"1", lambda k: b"recordings/e.test/201/" + b"h" * 300 + b".wav"),
             [("1", size, fill_of(1))])
status, body = restore("name.test", path)
expect((status, body) == (200, b"true"), "the restore of a name too long: %d %r" % (status, body))
rows = settled(d, lambda: recordings("name.test") or None)
want = "recordings/name.test/restored-%d.wav" % (rows[0][0] if rows else 0)
expect(rows is not None and len(rows) == 1 and rows[0][1].get("f") == want, "name.test's recordings: " + shown(rows))
if rows:
    print("a recording of a name of 304 bytes: restored as %s" % rows[0][1].get("f"))
    expect(file_digest(os.path.join(d, want)) == digest(size, fill_of(1)), "%s is not its member" % want)
expect(not [l for l in open(log, errors="replace") if "hhhhhhhhhh" in l], "a line names the refused name")
os.remove(path)

# A full disk: the restore ends, answers 507 and says what it holds.
count = 10
path = os.path.join(d, "full.tar")
write_backup(path, recording_rows(count, lambda k: b"%d" % k, lambda k: b"r%d.wav" % k) +
             b"<cdr><obj><i>after</i></obj></cdr>", [("%d" % k, size, fill_of(k)) for k in range(count)])
status, body = restore("full.test", path)
print("a restore of %d members of %d bytes onto a file system of 2 MiB: %d %s" % (count, size, status, body.decode()))
expect((status, body) == (507, b'{"error":"disk_full","field":""}'), "the restore onto a full disk: %d %r" %
       (status, body))
rows = settled(d, lambda: recordings("full.test"))
expect(rows and 0 < len(rows) < count, "full.test has %d recordings" % len(rows or []))
for i, c in rows or []:
    k = int(c.get("c", "call--1")[5:])
    place = os.path.join(d, c.get("f", ""))
    expect(os.path.isfile(place) and file_digest(place) == digest(size, fill_of(k)),
           "recording %d of full.test names %r, not its whole file" % (i, c.get("f")))
files = sorted(os.listdir(os.path.join(d, "recordings/full.test")))
expect(len(files) == len(rows or []), "files left on the full disk: %r" % files)
ended = log_lines("Backup: the restore into full.test ended at recordings/full.test/r%d.wav: the disk is full; "
                  "the tenant holds what was restored before (recordings %d, files %d (%d bytes)), not the rest of "
                  "the backup (not restored: recordings (the disk is full) 1, recordings (not reached) %d, cdr (not "
                  "reached) 1); free room on the disk and restore the backup again, into a new tenant" %
                  (len(rows or []), len(rows or []), len(rows or []), len(rows or []) * size,
                   count - len(rows or []) - 1))
expect(ended and ended[0].startswith("[1]"), "the level-1 line of the full disk: %r" %
       log_lines("Backup: the restore into full.test"))
expect(not os.listdir(os.path.join(d, "restores")), "a marker stays: %r" % os.listdir(os.path.join(d, "restores")))
os.remove(path)

# A chunked body whose document names characters by number.
path = os.path.join(d, "chunked.tar")
write_backup(path, b"<recordings><rec><c>call&#46;1&#x2e;x</c><f>1</f><location>r.wav</location></rec></recordings>",
             [("1", b"RIFF-AUDIO")])
status, body = restore("chunked.test", path, chunked=True)
expect((status, body) == (200, b"true"), "the chunked restore: %d %r" % (status, body))
rows = settled(d, lambda: recordings("chunked.test") or None)
expect(rows is not None and len(rows) == 1 and rows[0][1].get("c") == "call.1.x",
       "chunked.test's recordings: " + shown(rows))
if rows:
    expect(file_digest(os.path.join(d, rows[0][1].get("f", ""))) == hashlib.sha256(b"RIFF-AUDIO").hexdigest(),
           "chunked.test's recording is not its member")

if failures:
    sys.exit("FAIL: %d of the restore's bounds failed: %s" % (len(failures), "; ".join(failures)))
PY
stop_daemon "$DAEMON_PID"
echo "tenant restore bounds: ok"
