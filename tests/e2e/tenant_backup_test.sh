#!/usr/bin/env bash
# Tenant backup and restore with curl, GNU tar, openssl, xmllint, sipp and
# Python's hmac. Tenant a.test (two administrators, 100 and 101 made over
# REST, 100 with its recorded name and first greeting switched on, a queue
# 300 with a prompt and agents, a hunt group 400, a DID) gets, with the
# daemon stopped, their files, a voicemail message, music on hold, call
# records and a recording; then 100 calls (sipp, from 127.0.136.2) with a
# Latin-1 Subject, so that the daemon's own record of the leg holds a SIP
# trace that is no UTF-8 text. The archive downloaded with cdr, recs and a
# password lists "domain.xml" and its check "domain.xml.check" first, the
# other members in byte order and "members.check" last; openssl decrypts the
# document with the key and IV derived from the password and xmllint accepts
# it; the trace stands in it in Base64; Python's hashlib and hmac verify the
# check (the document's SHA-256, its HMAC-SHA-256 under the HKDF key of the
# password and salt, the check's own digest) and the member check (every
# member's size and SHA-256, its HMAC under the key of its own salt and
# label, its own digest); size=true's "other" is the plain backup without
# records less the two end blocks. The archive restored into the
# empty b.test gives it the accounts, names, queue, DID, greetings, message,
# MoH, records (the trace byte for byte) and recording, every file equal to
# a.test's (the recording in b.test's own folder, recordings/b.test/100,
# under its own name), and 101 signs in to b.test
# with its password of a.test; a wrong password, a text that is no tar,
# archives cut between two members (at a header, in a padding), inside the
# end blocks or inside a member, one with a member's name changed in its
# header (its checksum left), a cut document, the archive with one bit
# flipped at eight places of its document and check, and its document with
# one bit changed and both digests of its check written again (its HMAC
# kept: changed_document, not a wrong password) answer 400 with the reason
# ({"error","field"}), and so do one bit flipped in the recording's
# first, middle and last byte or in the member check, and the archive packed
# anew by GNU tar without the recording or without the member check
# (damaged_archive); each changes nothing (b.test's listing and record
# counts looked at after each); a restore into a tenant that is not there
# answers 404 with {"error","field"} too. A backup in the form written before
# backups carried a check (no check member, the values that are no UTF-8 text
# left out, enciphered with openssl, packed with GNU tar) restores into c.test
# with a line saying it had no check. Then a fresh system (a first start in a
# new directory) gets a tenant a.test and the archive: its own backup of the
# tenant holds the same document as the original (only the extensions'
# endpoint ids and the recording's folder are new) and members of the same
# bytes, both administrators sign in with their old passwords (the one with
# API access over Basic too), and so does 101. Both daemons stop cleanly.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

for peer in curl:curl tar:tar openssl:openssl xmllint:libxml2-utils cmp:diffutils sipp:sip-tester; do
    command -v "${peer%%:*}" >/dev/null || fail "${peer%%:*} is missing (Debian package ${peer#*:})"
done

first_start_on_free_ports
root_signin_rows
open_test_dir
log=$dir/daemon.log
start_listening_daemon "$log"

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" <<'PY'
import hashlib, sys
from signin_client import ok, serve, sign_in, two_tenants
port = int(sys.argv[1])
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
adma, admb = two_tenants(root)
for ext in ("100", "101"):
    ok(adma, "POST", "/rest/domain/a.test/addacc",
       {"type": "extensions", "account_ext": ext, "password": "Sip%s-Secret9x" % ext,
        "web_pass": "Web%s-Secret9x" % ext}, "{}")
ok(adma, "POST", "/rest/domain/a.test/user_settings/100", {"prompts": '{"name":true,"personal1":true}'}, "{}")
ok(adma, "POST", "/rest/domain/a.test/addacc", {"type": "acds", "account": "300"}, "{}")
ok(adma, "POST", "/rest/domain/a.test/user_settings/300",
   {"wavfile0": "recordings/queue-welcome.wav", "all_agents": "100 101"}, "{}")
ok(adma, "POST", "/rest/domain/a.test/addacc", {"type": "hunts", "account": "400"}, "{}")
ok(adma, "POST", "/rest/domain/a.test/user_settings/400", {"st1_ext": "100 101"}, "{}")
# the second administrator, with REST access by Basic credentials
ok(root, "POST", "/rest/domain/a.test/config",
   {"admins": [{"name": "adma"},
               {"name": "deputy", "password": "Depu7y#A-pass", "email": "deputy@a.test", "api": "true"}]}, '"ok"')
PY
[ $? -eq 0 ] || fail "the accounts could not be made"
stop_daemon "$DAEMON_PID"

id100=$(account_of 100)
ta=$(tenant_of a.test)
tb=$(tenant_of b.test)
[ -n "$id100" ] && [ -n "$ta" ] && [ -n "$tb" ] || fail "no ids"
ext100=$(sed -n 's/.*<id>\([0-9]*\)<\/id>.*/\1/p' "$dir/users/$id100.xml")
[ -n "$ext100" ] && [ -f "$dir/extensions/$ext100.xml" ] || fail "no extension row for 100"
# audio of its own for every file, so that a mix-up shows
audio() { mkdir -p "$dir/$(dirname "$1")"; head -c "$2" /dev/urandom >"$dir/$1"; }
audio "recordings/name$id100.wav" 3000
audio "recordings/personal$id100-1.wav" 5000
audio recordings/msg900.wav 7000
audio audio_moh/hold.wav 20000
audio recordings/rec900.wav 12345
audio recordings/queue-welcome.wav 4321
row messages/900.xml "<user>$id100</user><type>vmail</type><new>true</new><start>$(date +%s)</start><filename>recordings/msg900.wav</filename><from>101</from>"
row mohs/900.xml "<name>hold music</name><type>file</type><file>hold.wav</file><domain>$ta</domain>"
now=$(date +%s)
for n in 1 2 3; do
    row "cdr/$n.xml" "<i>call-$n</i><d>$ta</d><f>&lt;sip:100@a.test&gt;</f><t>&lt;sip:101@a.test&gt;</t><t0>$((now - 100)).000000</t0><y>$(date -u +%Y%m%d)</y><u>$id100</u>"
done
# with its start, as the system writes it: the cleanup after a call's end
# takes a recording without one for one past its keeping time
row recs/1.xml "<c>call-1</c><t>$((now - 100)).000000</t><f>recordings/rec900.wav</f><d>$ta</d><a>$id100</a>"
for t in cdr recs; do rm -rf "$dir/$t/index"; done
printf 4 >"$dir/cdr/index.txt"
printf 2 >"$dir/recs/index.txt"
for t in messages mohs; do printf 1000 >"$dir/$t/index.txt"; done
open_test_dir
start_listening_daemon "$log.2"

# A call of 100 whose INVITE names its subject in Latin-1 (no UTF-8): the
# daemon's own record of the leg keeps the message in its SIP trace as the
# peer sent it, bytes that are no UTF-8 text. The number is not there (404).
sipp_caller_scenario latin1 auth "status 404" a.test $'Subject: Anruf von M\xfcller'
sipp_call "the call with a Latin-1 subject" latin1 127.0.136.2 999 100 Sip100-Secret9x
raw_leg=""
for ((i = 0; i < 300; i++)); do
    raw_leg=$(grep -al $'M\xfcller' "$dir"/cdre/*.xml 2>/dev/null | head -n 1 || true)
    [ -n "$raw_leg" ] && break
    nap 0.1
done
[ -n "$raw_leg" ] || fail "no record of 100's leg holds its SIP trace: $(ls "$dir/cdre") $(tail -n 20 "$log.2")"

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$dir" "$ta" "$tb" "$log.2" "$raw_leg" <<'PY'
import base64, glob, hashlib, hmac, json, os, re, subprocess, sys, tarfile as tarlib, time
import signin_client
from row_file import cells, settled
from signin_client import check, ok, serve, sign_in
port, d, ta, tb, log, raw_leg = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6]
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())

def curl(path, method="GET", upload=None, body=None):
    return signin_client.curl(root, path, method, upload, body)

def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, check=True, **kw).stdout

check(curl("/rest/domain/a.test/did", "POST", body={"cmd": "add", "did": "+15551234567"})[2] == b"true", "DID")
password = "Back-up_secret7"
status, head, archive = curl("/rest/system/domains/a.test?cdr=true&recs=true&password=" + password.replace(" ", "%20"))
check(status == 200, "backup: %d %r" % (status, head))
check(re.search(rb'filename="\d{8}-a\.test\.tar"', head), "file name: %r" % head)
tarfile = os.path.join(d, "a.tar")
open(tarfile, "wb").write(archive)
names = run("tar", "-tf", tarfile).decode().split()
check(names[:2] == ["domain.xml", "domain.xml.check"] and names[-1] == "members.check", "members: %r" % names)
files = names[2:-1]
check([n.encode() for n in files] == sorted(n.encode() for n in files), "byte order: %r" % names)
xdir = os.path.join(d, "x")
os.makedirs(xdir)
run("tar", "-xf", tarfile, "-C", xdir)
enc = open(os.path.join(xdir, "domain.xml"), "rb").read()
key = hashlib.sha256(password.encode()).hexdigest()[:32]
plain = run("openssl", "enc", "-d", "-aes-128-cfb", "-K", key, "-iv", enc[:16].hex(), input=enc[16:])
check(plain.startswith(b'<?xml version="1.0"?>\r\n<domain version='), "decrypted: %r" % plain[:80])
check(len(enc) == len(plain) + 16, "no padding")
open(os.path.join(xdir, "plain.xml"), "wb").write(plain)
check("name-100" in names and "personal1-100" in names, "greetings: %r in %r" % (names, plain))
run("xmllint", "--noout", os.path.join(xdir, "plain.xml"))
check(b"<cdr><obj>" in plain and b"<recordings><rec>" in plain and b"<u>100</u>" in plain, "records: %r" % plain)
# The leg's SIP trace, bytes that are no UTF-8 text, is kept in Base64.
traces = [base64.b64decode(t) for t in re.findall(rb'<trace encoding="base64">([^<]*)</trace>', plain)]
check(any(b"Subject: Anruf von M\xfcller" in t for t in traces), "the raw trace in the document: %r" % traces)
# The checks, as any HMAC and HKDF (RFC 2104, RFC 5869) verify them: a
# password line whose HMAC-SHA-256 of DATA is under a key drawn from the
# password, the line's salt and the check's LABEL, and a last line with the
# digest of the lines before.
def keyed(line, label, data):
    word, kind, salt, mac = line.split(" ")
    prk = hmac.new(bytes.fromhex(salt), password.encode(), hashlib.sha256).digest()
    key = hmac.new(prk, label + b"\x01", hashlib.sha256).digest()
    return (word, kind) == ("password", "hmac-sha256") and hmac.new(key, data, hashlib.sha256).hexdigest() == mac

def own_digest(sealed):
    return "check sha256 " + hashlib.sha256(sealed[:sealed.rindex(b"check sha256 ")]).hexdigest()

# The document's check: its digest, the HMAC of the document.
sealed = open(os.path.join(xdir, "domain.xml.check"), "rb").read()
lines = sealed.decode().split("\n")
check(len(lines) == 5 and lines[0] == "quilm tenant backup check 1" and lines[4] == "", "the check: %r" % sealed)
check(lines[1] == "document sha256 " + hashlib.sha256(enc).hexdigest(), "the document's digest: %r" % lines)
check(keyed(lines[2], b"quilm tenant backup check", enc), "the HMAC: %r" % lines)
check(lines[3] == own_digest(sealed), "the check's own digest: %r" % lines)
# The check of every member, last: each one's size and SHA-256 as tar
# extracted it, an HMAC-SHA-256 of those lines under the HKDF key of the
# password and its own salt and label, and the digest of the lines before.
# The document's root names it.
check(b' check="members.check">' in plain[:200], "the root does not name the member check: %r" % plain[:120])
sealed = open(os.path.join(xdir, "members.check"), "rb").read()
lines = sealed.decode().split("\n")
check(lines[0] == "quilm tenant backup members 1" and lines[-1] == "", "the member check: %r" % sealed)
listed = {}
for line in lines[1:-3]:
    word, size, digest, name = line.split(" ")
    listed[name] = (word, int(size), digest)
want = {}
for name in names[:-1]:
    data = open(os.path.join(xdir, name), "rb").read()
    want[name] = ("member", len(data), hashlib.sha256(data).hexdigest())
check(listed == want, "the members listed: %r, not %r" % (listed, want))
check(keyed(lines[-3], b"quilm tenant backup members", sealed[:sealed.rindex(b"password hmac-sha256 ")]),
      "the member check's HMAC: %r" % lines[-3])
check(lines[-2] == own_digest(sealed), "the member check's own digest: %r" % lines[-2])

status, _, bare = curl("/rest/system/domains/a.test")
status, _, size = curl("/rest/system/domains/a.test?size=true")
sizes = json.loads(size)
# the three rows written and those of the call
records = sum(1 for t in ("cdr", "cdre", "cdrt", "cdri") for f in glob.glob(os.path.join(d, t, "*.xml"))
              if cells(f).get("d") == ta)
check(records >= 4 and sizes["cdr"] == records and sizes["recs"] == 1 and sizes["other"] == len(bare) - 1024,
      "size %r of %d, %d records" % (sizes, len(bare), records))

def b_state():
    """The row files of the tables a restore writes: a refused upload adds none."""
    tables = ("users", "user_alias", "extensions", "messages", "mohs", "cdr", "cdre", "recs", "admins", "locations",
              "groups")
    return sorted(f for t in tables for f in glob.glob(os.path.join(d, t, "*")) if not f.endswith("index.txt"))

def settled_state():
    """b_state once every save the daemon's logs hold is in its row file and
    the listing then holds still over five looks (a second): rows of earlier
    requests may still be on their way to disk."""
    state = settled(d, b_state)
    check(state is not None, "the row files of %s never came to rest" % d)
    return state

before = settled_state()
_, _, b_listed = curl("/rest/domain/b.test/extensions")
bad = os.path.join(d, "bad.tar")
# Cuts between two members (exactly at a header, in a member's padding) and
# inside the end blocks leave every member read whole: only the missing end
# blocks tell that the tenant's other files were cut off.
check(archive.endswith(b"\0" * 1024), "the backup does not end with its end blocks")
members = tarlib.open(tarfile).getmembers()
check(len(members) >= 4, "members: %r" % [m.name for m in members])
middle, gap = members[len(members) // 2], next(m for m in members[1:] if m.size % 512)
with_password = "?password=" + password
def renamed(archive, at):
    return archive[:at] + (b"x" if archive[at:at + 1] != b"x" else b"y") + archive[at + 1:]
def flipped(archive, at, bit):
    return archive[:at] + bytes([archive[at] ^ bit]) + archive[at + 1:]
no_end = {"error": "no_end_blocks", "field": ""}
damaged_archive = {"error": "damaged_archive", "field": ""}
damaged_document = {"error": "damaged_document", "field": ""}
cut_short = "the archive ends after a member without its end blocks (cut short)"
# Each refusal: the upload, its query, the answer's JSON and the reason its
# log line gives (None where the test does not look for one).
refusals = [(archive, "?password=wrong", {"error": "wrong_password_or_changed", "field": "password"},
             "the password does not match the document's check: a wrong password, or a document changed after the "
             "backup was written (its digests written again)"),
            (archive, "", {"error": "password_needed", "field": "password"}, None),
            (b"no tar at all" * 100, "?password=wrong", {"error": "not_an_archive", "field": ""}, None),
            (archive[:1000], with_password, damaged_archive, None),
            (archive[:middle.offset], with_password, no_end, cut_short),
            (archive[:gap.offset_data + gap.size + 1], with_password, no_end, cut_short),
            (archive[:len(archive) - 600], with_password, no_end, cut_short),
            (archive[:middle.offset_data + middle.size // 2], with_password, damaged_archive, None),
            # a member's name changed in its header, its checksum left
            (renamed(archive, middle.offset + 1), with_password, damaged_archive,
             "a header of the archive does not match its checksum")]
# One bit flipped at eight places of the checked document: the start of the
# IV, the first enciphered byte, inside the enciphered declaration, the
# middle and the last byte of the document, the check's first byte, its
# middle and its last digit.
doc_m = next(m for m in members if m.name == "domain.xml")
check_m = next(m for m in members if m.name == "domain.xml.check")
refusals += [(flipped(archive, at, 0x04), with_password, damaged_document,
              "the document does not match its check: it is damaged")
             for at in (doc_m.offset_data, doc_m.offset_data + 16, doc_m.offset_data + 30,
                        doc_m.offset_data + doc_m.size // 2, doc_m.offset_data + doc_m.size - 1)]
refusals += [(flipped(archive, at, 0x04), with_password, damaged_document, "the check of the document is damaged")
             for at in (check_m.offset_data, check_m.offset_data + check_m.size // 2,
                        check_m.offset_data + check_m.size - 2)]
# One bit changed in the enciphered document and both digests of its check
# written again, as anyone can (the HMAC line kept): the right password
# deciphers it, so it was changed, not a wrong password.
def forged(at):
    doc = bytearray(archive[doc_m.offset_data:doc_m.offset_data + doc_m.size])
    doc[at] ^= 0x04
    doc = bytes(doc)
    lines = archive[check_m.offset_data:check_m.offset_data + check_m.size].decode().split("\n")
    lines[1] = "document sha256 " + hashlib.sha256(doc).hexdigest()
    body = "".join(line + "\n" for line in lines[:3])
    check_text = (body + "check sha256 " + hashlib.sha256(body.encode()).hexdigest() + "\n").encode()
    check(len(check_text) == check_m.size, "the forged check's size")
    out = bytearray(archive)
    out[doc_m.offset_data:doc_m.offset_data + doc_m.size] = doc
    out[check_m.offset_data:check_m.offset_data + check_m.size] = check_text
    return bytes(out)
refusals += [(forged(doc_m.size // 2), with_password, {"error": "changed_document", "field": ""},
              "the document does not match the HMAC of its check, though the password deciphers it: the document or "
              "its check was changed after the backup was written (its digests written again)")]
# The other members are checked as well: one bit flipped in the recording's
# first, middle or last byte, or in the member check; the recording, or the
# member check itself, left out of the archive packed anew by GNU tar (its
# end blocks kept).
recording = open(os.path.join(d, "recordings", "rec900.wav"), "rb").read()
rec_m = next(m for m in members if m.size == len(recording) and
             archive[m.offset_data:m.offset_data + m.size] == recording)
sum_m = next(m for m in members if m.name == "members.check")
def repacked(leaving):
    out = os.path.join(d, "repacked.tar")
    run("tar", "-cf", out, "-C", xdir, *[n for n in names if n != leaving])
    return open(out, "rb").read()
refusals += [(flipped(archive, at, 0x01), with_password, damaged_archive,
              "member %s of the archive does not match its check: it is damaged" % rec_m.name)
             for at in (rec_m.offset_data, rec_m.offset_data + rec_m.size // 2, rec_m.offset_data + rec_m.size - 1)]
refusals += [(flipped(archive, sum_m.offset_data + 100, 0x01), with_password, damaged_archive,
              "the check of the archive's members is damaged"),
             (repacked(rec_m.name), with_password, damaged_archive,
              "member %s, which the check of the archive's members names, is not in the archive" % rec_m.name),
             (repacked("members.check"), with_password, damaged_archive,
              "the archive has no check of its members, though its document says it was written with one")]
check(repacked("")[-1024:] == b"\0" * 1024, "GNU tar's archive ends with its end blocks")
# Each is refused with its reason and leaves b.test as it was.
_, _, b_size = curl("/rest/system/domains/b.test?size=true")
for n, (content, query, want, why) in enumerate(refusals):
    open(bad, "wb").write(content)
    status, head, body = curl("/rest/system/domains/b.test" + query, "PUT", bad)
    case = "refusal %d (%s, %s)" % (n, want["error"], why)
    check(status == 400 and b"application/json" in head and json.loads(body) == want,
          "%s: %d %r %r" % (case, status, head, body))
    if why is not None:
        line = "Backup: nothing restored into b.test: %s (%s)" % (why, want["error"])
        check(line.encode() in open(log, "rb").read(), "%s: no line %r" % (case, line))
    check(curl("/rest/domain/b.test/extensions")[2] == b_listed and
          curl("/rest/system/domains/b.test?size=true")[2] == b_size, "b.test after %s" % case)
# a tenant that is not there
open(bad, "wb").write(archive)
status, head, body = curl("/rest/system/domains/none.test" + with_password, "PUT", bad)
check(status == 404 and json.loads(body) == {"error": "not_found", "field": "name"}, "no tenant: %d %r" % (status, body))
# the plain document cut short, in an archive of its own
cut = os.path.join(xdir, "cut")
os.makedirs(cut)
open(os.path.join(cut, "domain.xml"), "wb").write(plain[:len(plain) - 40])
run("tar", "-cf", bad, "-C", cut, "domain.xml")
status, _, body = curl("/rest/system/domains/b.test", "PUT", bad)
check((status, json.loads(body)) == (400, {"error": "damaged_document", "field": ""}), "cut document: %d %r" % (status, body))
after = settled_state()
check(after == before, "b.test changed by a refused upload: %r" % sorted(set(after) ^ set(before)))

mark = os.path.getsize(log)
status, _, body = curl("/rest/system/domains/b.test?password=" + password.replace(" ", "%20"), "PUT", tarfile)
check((status, body) == (200, b"true"), "restore: %d %r" % (status, body))
status, _, again = curl("/rest/system/domains/b.test?size=true")
check(json.loads(again)["cdr"] == records and json.loads(again)["recs"] == 1, "b.test's records: %r" % again)
check(b"carries no check" not in open(log, "rb").read()[mark:], "a checked archive read unchecked")
# The leg's SIP trace came back byte for byte.
def restored_trace():
    want = cells(raw_leg)["trace"]
    return any(cells(f).get("d") == tb and cells(f).get("trace") == want for f in glob.glob(os.path.join(d, "cdre", "*.xml")))
check(settled(d, restored_trace), "b.test has no leg with the SIP trace of a.test's")
status, _, dids = curl("/rest/domain/b.test/did")
check(status == 200 and b"+15551234567" in dids, "b.test DIDs: %r" % dids)
# the restored credentials work on b.test
sign_in("101@b.test", "Web101-Secret9x")

# A backup as the system wrote it before backups carried a check: no check
# member, and the values that are no UTF-8 text left out of the document.
# It restores into c.test, with a line that says it had no check.
ok(root, "POST", "/rest/system/domains", ["c.test"], '"ok"')
old_doc = re.sub(rb'<([a-z0-9_]+) encoding="base64">[^<]*</\1>', b"", plain.replace(b' check="members.check"', b""))
check(b"encoding=" not in old_doc and len(old_doc) < len(plain), "the old document")
iv = os.urandom(16)
old_dir = os.path.join(d, "old")
os.makedirs(old_dir)
open(os.path.join(old_dir, "domain.xml"), "wb").write(
    iv + run("openssl", "enc", "-e", "-aes-128-cfb", "-K", key, "-iv", iv.hex(), input=old_doc))
for name in files:
    os.link(os.path.join(xdir, name), os.path.join(old_dir, name))
old_tar = os.path.join(d, "old.tar")
run("tar", "-cf", old_tar, "-C", old_dir, "domain.xml", *files)
status, _, body = curl("/rest/system/domains/c.test" + with_password, "PUT", old_tar)
check((status, body) == (200, b"true"), "the old backup: %d %r" % (status, body))
check(b"Backup: the archive for c.test carries no check of its document nor of its other members (written "
      b"before backups had one)" in open(log, "rb").read(), "no line says the old backup had no check")
status, _, c_size = curl("/rest/system/domains/c.test?size=true")
check(json.loads(c_size)["cdr"] == records and b'"100"' in curl("/rest/domain/c.test/extensions")[2],
      "c.test after the old backup: %r" % c_size)
PY
[ $? -eq 0 ] || fail "the backup and restore checks failed"
stop_daemon "$DAEMON_PID"

# the rows of b.test and their files
alias_of() { grep -l "<domain>$tb</domain>" "$dir"/user_alias/*.xml | xargs grep -l "<name>$1</name>" | head -n 1; }
for n in 100 101 300; do [ -n "$(alias_of "$n")" ] || fail "b.test has no name $n"; done
b100=$(sed -n 's/.*<user>\([0-9]*\)<\/user>.*/\1/p' "$(alias_of 100)")
[ -n "$b100" ] && [ "$b100" != "$id100" ] || fail "100 of b.test is account '$b100'"
same() { cmp "$dir/$1" "$dir/$2" || fail "$2 of b.test differs from $1"; }
same "recordings/name$id100.wav" "recordings/name$b100.wav"
same "recordings/personal$id100-1.wav" "recordings/personal$b100-1.wav"
b300=$(sed -n 's/.*<user>\([0-9]*\)<\/user>.*/\1/p' "$(alias_of 300)")
same recordings/queue-welcome.wav "recordings/acd0_$b300.wav"
# the restored message's file (rows the daemon writes may be binary)
msg=$({ grep -aho 'recordings/msg[0-9]*\.wav' "$dir"/messages/*.xml || true; } | { grep -vx recordings/msg900.wav || true; } |
    sed -n 1p)
[ -n "$msg" ] || fail "no message of 100 on b.test other than msg900.wav: the message rows name $(grep -aho 'recordings/[^<]*' "$dir"/messages/*.xml 2>&1) $(tail -n 30 "$log")"
same recordings/msg900.wav "$msg"
pick_file moh first "the MoH of b.test" "$log" "$dir"/audio_upload/moh-*.wav
same audio_moh/hold.wav "audio_upload/$(basename "$moh")"
# The restored recording lies in b.test's own folder under its own name:
# a.test's file stays a.test's.
restored_rec=recordings/b.test/100/rec900.wav
rec=$({ cat "$dir"/recs/* 2>/dev/null || true; } | { grep -aoF "$restored_rec" || true; } | wc -l)
[ "${rec:-0}" -ge 1 ] || fail "no recording of b.test names $restored_rec: $(cat "$dir"/recs/*.xml 2>/dev/null | head -c 2000)"
same recordings/rec900.wav "$restored_rec"
if ls "$dir"/recordings/restored-* "$dir"/recordings/b.test/restored-* >/dev/null 2>&1; then
    fail "a recording lost its name: $(ls -R "$dir/recordings")"
fi

# A fresh system: its own first start in a directory of its own, the tenant
# made as an operator makes it, and the archive of the first system.
first=$dir
E2E_DAEMON_PORTS=()
first_start_on_free_ports
root_signin_rows
open_test_dir
start_listening_daemon "$dir/daemon.log"
PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$first" "$dir" <<'PY'
import difflib, hashlib, json, os, re, subprocess, sys
import signin_client
from signin_client import check, ok, request, serve, sign_in, ADMIN_PASSWORDS
port, first, d = int(sys.argv[1]), sys.argv[2], sys.argv[3]
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
password = "Back-up_secret7"

def curl(path, method="GET", upload=None, auth=None):
    return signin_client.curl(root, path, method, upload, auth=auth)

def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, check=True, **kw).stdout

def unpacked(archive, into):
    """The archive's document, deciphered, and its other members by name."""
    os.makedirs(into)
    tarfile = os.path.join(into, "backup.tar")
    open(tarfile, "wb").write(archive)
    run("tar", "-xf", tarfile, "-C", into)
    enc = open(os.path.join(into, "domain.xml"), "rb").read()
    key = hashlib.sha256(password.encode()).hexdigest()[:32]
    plain = run("openssl", "enc", "-d", "-aes-128-cfb", "-K", key, "-iv", enc[:16].hex(), input=enc[16:])
    members = {}
    for name in run("tar", "-tf", tarfile).decode().split():
        # the checks differ with the document and their salts
        if name not in ("domain.xml", "domain.xml.check", "members.check"):
            members[name] = open(os.path.join(into, name), "rb").read()
    return plain.decode(), members

ok(root, "POST", "/rest/system/domains", ["a.test"], '"ok"')
status, _, body = curl("/rest/system/domains/a.test?password=" + password, "PUT", os.path.join(first, "a.tar"))
check((status, body) == (200, b"true"), "restore into the fresh system: %d %r" % (status, body))

# What the backup holds compares equal: the restored tenant's own backup,
# taken before anyone signs in there, is the original's document, but for
# the endpoint ids that a restored extension gets anew.
status, head, again = curl("/rest/system/domains/a.test?cdr=true&recs=true&password=" + password)
check(status == 200, "backup of the restored tenant: %d %r" % (status, head))
original, original_members = unpacked(open(os.path.join(first, "a.tar"), "rb").read(), os.path.join(d, "original"))
restored, restored_members = unpacked(again, os.path.join(d, "restored"))
def comparable(doc):
    doc = re.sub(r"<epid>[^<]*</epid>", "", doc)
    # a recording keeps its name in the folder of the tenant it went to
    doc = re.sub(r"<location>(?:[^<]*/)?([^</]*)</location>", r"<location>\1</location>", doc)
    return re.sub(r"(</?(?:domains|alias|admins|users|body|primary-name|alias-name|messages|mohs|did|cdr|obj|recordings|rec)>)", r"\n\1", doc).splitlines()
a, b = comparable(original), comparable(restored)
check(a == b, "the restored tenant's document differs:\n" + "\n".join(difflib.unified_diff(a, b, "original", "restored", lineterm="")))
check(sorted(original_members) == sorted(restored_members), "members: %r, %r" % (sorted(original_members), sorted(restored_members)))
for name, data in original_members.items():
    check(restored_members[name] == data, "member %s differs" % name)
for needed in ("<admins>", "<name>adma</name>", "<name>deputy</name>", "<type>hunts</type>", "<type>acds</type>",
               "<messages>", "<st1_ext>100 101</st1_ext>", "<all_agents>100 101</all_agents>"):
    check(needed in original, "the original holds no %s" % needed)

# The administrators sign in with their old passwords, the one with API
# access by Basic credentials too; the extension with its web password.
adma = sign_in("adma@a.test", ADMIN_PASSWORDS["a.test"])
deputy = sign_in("deputy@a.test", "Depu7y#A-pass")
data = ok(root, "GET", "/rest/domain/a.test/config")
names = sorted(item["name"] for item in json.loads(data)["admins"])
check(names == ["adma", "deputy"], "administrators of the restored tenant: %r" % data)
for session in (adma, deputy):
    check('"100"' in ok(session, "GET", "/rest/domain/a.test/extensions"), "the restored administrator's session")
status, _, body = curl("/rest/domain/a.test/extensions", auth="deputy:Depu7y#A-pass")
check(status == 200 and b'"100"' in body and b'"101"' in body, "deputy over Basic: %d %r" % (status, body))
sign_in("101@a.test", "Web101-Secret9x")
PY
[ $? -eq 0 ] || fail "the restore into a fresh system"
stop_daemon "$DAEMON_PID"
echo "tenant backup and restore: ok"
