#!/usr/bin/env bash
# Where a restore writes, and how large a backup it takes, with curl and
# Python's tarfile and hashlib. pbx.test (extension 201) has a recording of
# 3 MB, so its backup (GET /rest/system/domains/pbx.test?recs=true) passes
# 2 MiB; big.test has one of 50 MB. pbx.test's backup restored into the new
# tenant restore.test gives it 201 and the recording, as a file of its own
# in recordings/restore.test/201 equal to pbx.test's; then pbx.test is
# deleted (its recording file goes with it) and restore.test's recording
# still plays (playrec.wav, the web's player, 200 with the audio). A plain
# backup of restore.test with rows added to its document whose recording
# places name pbx.xml, another tenant's row file, rows and files folder,
# restore.test's own recording, a shipped prompt and the root directory
# itself, each with a member of its own, and both checks written again as
# anyone can write a plain backup's, restored into forged.test: 200 true,
# every one of those files as it was, forged.test's recordings in its own
# folder. big.test's backup of 50 MB restored into big2.test: the recording
# equal, and the daemon's highest resident size (VmHWM, reset to its
# resident size just before) up by less than 16 MiB over the restore (the
# test prints the figures: 8 kB more when
# written, the upload going to a file as it comes and every member copied
# from there in pieces). The daemon stops
# cleanly and starts again on its settings file.
source "$(dirname "$0")/harness.sh"

command -v curl >/dev/null || fail "curl is missing (Debian package curl)"

first_start_on_free_ports
root_signin_rows
tenant_rows 201
row domains/3.xml "<name>big.test</name>"
row domain_alias/3.xml "<domain>3</domain><name>big.test</name>"
row users/140.xml "<alias>140</alias><domain>3</domain><id>140</id><type>extensions</type>"
row user_alias/140.xml "<domain>3</domain><name>300</name><type>acc</type><user>140</user>"
row extensions/140.xml "<password>pw300secret</password>"
# The recordings as the system writes them: a WAV of linear PCM at 8 kHz,
# its row with the call's start.
"$E2E_PYTHON" - "$dir" <<'PY' || fail "the recordings could not be made"
import os, random, struct, sys
d = sys.argv[1]
def wav(path, seconds):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    frames = bytes(random.getrandbits(8) for _ in range(16000)) * seconds
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(frames)) + b"WAVEfmt " +
                struct.pack("<IHHIIHH", 16, 1, 1, 8000, 16000, 2, 16) + b"data" + struct.pack("<I", len(frames)))
        f.write(frames)
wav(os.path.join(d, "recordings/pbx.test/201/20270104-021410-o-201.wav"), 190)
wav(os.path.join(d, "recordings/big.test/300/20270104-021410-o-300.wav"), 3200)
PY
now=$(date +%s)
row recs/1.xml "<c>call-1</c><t>$((now - 100)).000000</t><f>recordings/pbx.test/201/20270104-021410-o-201.wav</f><d>1</d><a>111</a>"
row recs/2.xml "<c>call-2</c><t>$((now - 100)).000000</t><f>recordings/big.test/300/20270104-021410-o-300.wav</f><d>3</d><a>140</a>"
rm -rf "$dir/recs/index"
printf 3 >"$dir/recs/index.txt"
open_test_dir
log=$dir/daemon.log
# Under AddressSanitizer freed memory waits in a quarantine of 256 MB before
# it goes back: the resident size would measure that, not what is held.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=4"
start_listening_daemon "$log"

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$dir" "$DAEMON_PID" <<'PY'
import hashlib, io, os, sys, tarfile
import backup_archive
from row_file import settled
import signin_client
from signin_client import check, ok, serve, sign_in
port, d, pid = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())

def curl(path, method="GET", upload=None):
    return signin_client.curl(root, path, method, upload)

def tenant_id(name):
    return backup_archive.tenant_id(d, name)

def recordings_of(tenant):
    """The recording rows of the tenant: (row id, file)."""
    return [(str(i), c.get("f", "")) for i, c in backup_archive.recordings_of(d, tenant)]

def backup(tenant, into):
    status, head, archive = curl("/rest/system/domains/%s?recs=true" % tenant)
    check(status == 200, "backup of %s: %d %r" % (tenant, status, head))
    path = os.path.join(d, into)
    open(path, "wb").write(archive)
    return path, archive

def restore(path, tenant):
    ok(root, "POST", "/rest/system/domains", [tenant], '"ok"')
    status, head, body = curl("/rest/system/domains/" + tenant, "PUT", path)
    check((status, body) == (200, b"true"), "restore into %s: %d %r %r" % (tenant, status, head, body))

original = open(os.path.join(d, "recordings/pbx.test/201/20270104-021410-o-201.wav"), "rb").read()

# A backup past 2 MiB restores whole into a new tenant, its recording a file
# of its own there.
path, archive = backup("pbx.test", "pbx.tar")
check(len(archive) > 2 * 1024 * 1024, "the backup has %d bytes, not more than 2 MiB" % len(archive))
restore(path, "restore.test")
listing = ok(root, "GET", "/rest/domain/restore.test/extensions")
check('"201"' in listing, "restore.test has no 201: %r" % listing)
restored = settled(d, lambda: recordings_of("restore.test") or None)
check(restored and len(restored) == 1, "restore.test's recordings: %r" % (restored,))
rec_id, rec_file = restored[0]
check(rec_file == "recordings/restore.test/201/20270104-021410-o-201.wav", "the restored recording lies at %r" % rec_file)
check(open(os.path.join(d, rec_file), "rb").read() == original, "the restored recording differs from pbx.test's")

# pbx.test goes, with its recording's file; restore.test's recording plays.
ok(root, "DELETE", "/rest/system/domains/pbx.test", None, "true")
check(settled(d, lambda: not os.path.exists(os.path.join(d, "recordings/pbx.test/201/20270104-021410-o-201.wav")) or None),
      "pbx.test's recording file stayed after pbx.test went")
status, head, audio = curl("/playrec.wav?file=%s" % rec_id)
check(status == 200 and b"audio/" in head.lower() and len(audio) >= len(original) - 44,
      "restore.test's recording does not play after pbx.test went: %d %r, %d bytes" % (status, head, len(audio)))
check(original[44:] in audio, "the played recording is not restore.test's audio")

# A plain backup of restore.test with recording rows added whose places name
# files that are no tenant's recordings, and its checks written again as
# anyone can write a plain backup's.
path, archive = backup("restore.test", "restore.tar")
members = [(m.name, tarfile.open(fileobj=io.BytesIO(archive)).extractfile(m).read())
           for m in tarfile.open(fileobj=io.BytesIO(archive)).getmembers()]
check([n for n, _ in members][:2] == ["domain.xml", "domain.xml.check"] and members[-1][0] == "members.check",
      "members: %r" % [n for n, _ in members])
restore_id = tenant_id("restore.test")
big_id = tenant_id("big.test")
os.makedirs(os.path.join(d, "tenant_files", big_id), exist_ok=True)
open(os.path.join(d, "tenant_files", big_id, "x.wav"), "wb").write(b"big.test's own file")
places = ["pbx.xml", "users/140.xml", "domains/%s.xml" % big_id, "tenant_files/%s/x.wav" % big_id, rec_file,
          "audio_en/aa_bridge_failure.wav", d, d + "/pbx.xml", "."]
before = {}
for p in places:
    full = p if p.startswith("/") else os.path.join(d, p)
    before[p] = open(full, "rb").read() if os.path.isfile(full) else None
doc = members[0][1]
added = b"".join(b"<rec><a>201</a><f>%d</f><location>%s</location><s>1</s></rec>" % (90 + k, p.encode())
                 for k, p in enumerate(places))
check(b"</recordings>" in doc, "the document holds no recordings")
doc = doc.replace(b"</recordings>", added + b"</recordings>")
others = [(n, b) for n, b in members[2:-1]] + [(str(90 + k), b"FORGED %d" % k) for k in range(len(places))]
others.sort(key=lambda m: m[0].encode())
body = b"quilm tenant backup check 1\ndocument sha256 %s\n" % hashlib.sha256(doc).hexdigest().encode()
check_member = body + b"check sha256 %s\n" % hashlib.sha256(body).hexdigest().encode()
listed = [("domain.xml", doc), ("domain.xml.check", check_member)] + others
body = b"quilm tenant backup members 1\n" + b"".join(
    b"member %d %s %s\n" % (len(b), hashlib.sha256(b).hexdigest().encode(), n.encode()) for n, b in listed)
sums = body + b"check sha256 %s\n" % hashlib.sha256(body).hexdigest().encode()
forged = os.path.join(d, "forged.tar")
with tarfile.open(forged, "w", format=tarfile.GNU_FORMAT) as t:
    for n, b in listed + [("members.check", sums)]:
        info = tarfile.TarInfo(n)
        info.size = len(b)
        t.addfile(info, io.BytesIO(b))
restore(forged, "forged.test")
for p in places:
    full = p if p.startswith("/") else os.path.join(d, p)
    now = open(full, "rb").read() if os.path.isfile(full) else None
    check(now == before[p], "%s changed by the restore of forged.test" % p)
check(os.path.isdir(d), "the root directory is gone")
got = settled(d, lambda: recordings_of("forged.test") if len(recordings_of("forged.test")) == len(places) + 1 else None)
check(got, "forged.test's recordings: %r" % (recordings_of("forged.test"),))
for _, f in got:
    check(f.startswith("recordings/forged.test/201/"), "a recording of forged.test lies at %r" % f)
    check(os.path.isfile(os.path.join(d, f)), "no file at %r" % f)

# A backup of 50 MB: its restore holds neither the upload nor a member whole.
def status_kb(field):
    return backup_archive.status_kb(pid, field)
def hwm_kb():
    return status_kb("VmHWM")
path, archive = backup("big.test", "big.tar")
check(len(archive) > 50 * 1000 * 1000, "big.test's backup has %d bytes" % len(archive))
del archive
# The high-water mark from here on: the backups and restores before this one
# may have raised it past anything this restore reaches. Writing 5 sets it to
# the resident size now.
with open("/proc/%d/clear_refs" % pid, "w") as f:
    f.write("5")
high_before = hwm_kb()
rss_now = status_kb("VmRSS")
check(high_before <= rss_now + 1024,
      "VmHWM is %d kB after its reset, the resident size %d kB: the reset did not take" % (high_before, rss_now))
restore(path, "big2.test")
high_after = hwm_kb()
big = settled(d, lambda: recordings_of("big2.test") or None)
check(big and big[0][1] == "recordings/big2.test/300/20270104-021410-o-300.wav", "big2.test's recordings: %r" % (big,))
check(open(os.path.join(d, big[0][1]), "rb").read() ==
      open(os.path.join(d, "recordings/big.test/300/20270104-021410-o-300.wav"), "rb").read(),
      "big2.test's recording differs from big.test's")
print("the restore of a backup of %d bytes: VmHWM %d kB before, %d kB after (%d kB more)" %
      (os.path.getsize(path), high_before, high_after, high_after - high_before))
check(high_after - high_before < 16 * 1024,
      "the restore of 50 MB took the resident size from %d kB to %d kB" % (high_before, high_after))
PY
[ $? -eq 0 ] || fail "the restore checks failed: $(tail -n 20 "$log")"
stop_daemon "$DAEMON_PID"
start_listening_daemon "$log.2"
stop_daemon "$DAEMON_PID"
echo "tenant restore files: ok"
