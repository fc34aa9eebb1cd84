"""The configuration archive test's client (config_archive_test.sh): the
source system's configuration made over REST and its export, the refused
uploads of the restore form, the restore itself, what the restored system
must hold, the cut and damaged archives it refuses and the POSIX repacks it
takes. Each step is a command: python3 config_archive.py STEP PORT DIR
[ARCHIVE [LOG]]; a failed check ends it with "FAIL: ..."."""
import glob
import hashlib
import io
import json
import math
import os
import re
import socket
import struct
import subprocess
import sys
import tarfile
import time
import wave

from row_file import cells, settled
from signin_client import answer, call, check, get_password, login, ok, request, serve, sign_in

ROOT_PASSWORD = "Arch1ve#Root-pw"
TENANT_ADMIN = ("adma@a.test", "Adm1n#A-pass")
SYSTEM_ADMIN = ("ops", "0ps-Manager#1")
EXTENSIONS = ("100", "101", "102")
# A tenant whose recordings lie at paths of 115 bytes, past the 100 bytes of a
# tar header's name field: "recordings/TENANT/201/YYYYMMDD-hhmmss-o-201.wav".
LONG_TENANT = "a-tenant-whose-recordings-pass-the-name-field-of-tar-headers.example1.test"
RECORDING_PATH_BYTES = 115


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def signs_in(name, stored):
    """Whether the sign-in by challenge and answer succeeds (without ending the test)."""
    ch = get_password(name)
    r, data = login(name, ch, answer(name, stored, ch))
    return r.status == 200 and json.loads(data or b"null") == {"success": True}


def curl(port, args):
    """curl against the daemon: the status, the content type and the body."""
    out = subprocess.run(["curl", "-s", "-S", "--max-time", "60", "-o", "-", "-w", "\n%{http_code} %{content_type}"]
                         + args, capture_output=True, check=True).stdout
    body, _, tail = out.rpartition(b"\n")
    status, _, kind = tail.decode().partition(" ")
    return int(status), kind, body


def restore(port, cookie, archive):
    """The form post "savetar" with the archive as its uploaded file "tar"."""
    path = os.path.join(os.environ.get("TMPDIR", "/tmp"), "upload-%d.tar" % os.getpid())
    open(path, "wb").write(archive)
    try:
        return curl(port, ["-H", "Cookie: " + cookie, "-F", "savetar=Restore", "-F", "tar=@%s;type=application/x-tar" % path,
                           "http://127.0.0.1:%d/reg_index.htm" % port])
    finally:
        os.remove(path)


def changed(before, after):
    """The paths whose bytes differ, or that one side lacks."""
    return sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))


# Tables of what happened (sign-ins, activity notes) and the challenges a
# sign-in makes and uses up (apptokens), which the requests of the test add to
# themselves: not the configuration an import replaces.
ACTIVITY_TABLES = ("weblogin", "login", "extlog", "apptokens")


def data_files(d):
    """The files an import replaces (rows, next ids, settings), by path, with their bytes."""
    out = {}
    for path in glob.glob(os.path.join(d, "**"), recursive=True):
        name, rel = os.path.basename(path), os.path.relpath(path, d)
        if rel.split(os.sep)[0] in ACTIVITY_TABLES:
            continue
        if os.path.isfile(path) and (name.endswith(".xml") or name == "index.txt"):
            out[rel] = open(path, "rb").read()
    return out


def settled_files(d):
    """data_files once the daemon's own writes after its start or a restore
    have come to rest: every save its logs hold is in its row file, and the
    files then stay unchanged over five looks in a row (a second). Writes the
    daemon holds back before they reach a log (the stamps of a sign-in) are
    waited for by their callers (stamps_written)."""
    files = settled(d, lambda: data_files(d))
    check(files is not None, "the files of %s never came to rest" % d)
    return files


def stamps_written(d):
    """Waits until every extension's row file holds its last sign-in's stamp
    (lastcall): the daemon writes the stamps of sign-ins together a second
    after the first (calls/last_call.cpp), then through its save log, so a
    picture taken before would see them land later. The long tenant's
    extension 201 is one of them."""
    deadline = time.monotonic() + 60
    while True:
        rows = sorted(glob.glob(os.path.join(d, "extensions", "[0-9]*.xml")))
        missing = [os.path.relpath(p, d) for p in rows if not cells(p).get("lastcall")]
        if len(rows) == len(EXTENSIONS) + 1 and not missing:
            return
        check(time.monotonic() < deadline,
              "the extensions' stamps never reached their files: %d rows, without a stamp %r" % (len(rows), missing))
        time.sleep(0.1)


def readable(d, files):
    """The files with the row files' cells in place of their bytes, without
    the enciphered cells, which every save of a row enciphers anew."""
    return {p: cells(os.path.join(d, p), enciphered=False) if p.endswith(".xml") and p != "pbx.xml" else content
            for p, content in files.items()}


def wav_bytes():
    """A second of a tone, 16-bit linear mono at 8 kHz, as a recording's file."""
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(i / 5))) for i in range(8000)))
    return out.getvalue()


def cell_once_written(path, column):
    """The row file's cell once a save has put it there."""
    deadline = time.monotonic() + 60
    while not cells(path).get(column):
        check(time.monotonic() < deadline, "%s never got its cell %s: %r" % (path, column, cells(path)))
        time.sleep(0.1)
    return cells(path)[column]


def long_recording(root, d):
    """A recording of LONG_TENANT's extension 201, made as an operator's
    recording import makes one (its row, then its file), whose path passes a
    tar header's name field: the path, relative to d."""
    ok(root, "POST", "/rest/system/domains", [LONG_TENANT], '"ok"')
    ok(root, "POST", "/rest/domain/%s/addacc" % LONG_TENANT,
       {"type": "extensions", "account_ext": "201", "password": "Sip201-Secret9x", "web_pass": "Web201-Secret9x"}, "{}")
    row = ok(root, "POST", "/rest/domain/%s/import" % LONG_TENANT,
             {"type": "recording", "date": "20270103180706", "from": "201", "to": "5550100", "account": "201"})
    check(row.isdigit(), "the recording's row: %r" % row)
    r, data = request("POST", "/rest/domain/%s/import?id=%s" % (LONG_TENANT, row), wav_bytes(),
                      headers={"Cookie": root, "Content-Type": "audio/wav"})
    check(r.status == 200 and data == b"true", "the recording's file: %d %r" % (r.status, data))
    path = cell_once_written(os.path.join(d, "recs", row + ".xml"), "f")
    check(len(path) == RECORDING_PATH_BYTES and path.startswith("recordings/%s/201/" % LONG_TENANT),
          "the recording's path %r (%d bytes)" % (path, len(path)))
    check(open(os.path.join(d, path), "rb").read() == wav_bytes(), "the recording's file %s" % path)
    return path


def unexportable(port, root, d, path):
    """A socket beside the recording, which is no file an archive can hold:
    the export is answered 500 with an error page naming it and the reason,
    and no archive."""
    sock = os.path.join(os.path.dirname(path), "left.sock")
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    here = os.getcwd()
    os.chdir(d)   # the socket's name is relative: an address holds at most 107 bytes
    try:
        s.bind(sock)
    finally:
        os.chdir(here)
    try:
        status, kind, body = curl(port, ["-H", "Cookie: " + root, "http://127.0.0.1:%d/pbx.tar" % port])
    finally:
        s.close()
        os.remove(os.path.join(d, sock))
    want = "%s: it is not a regular file. No archive was sent." % sock
    check(status == 500 and kind.startswith("text/html") and want.encode() in body,
          "pbx.tar with a socket in the tree: %d %s %r" % (status, kind, body[:600]))
    print(sock)


def source(port, d):
    """System A: a setting, the tenant a.test with its administrator and three
    extensions, a system administrator and a new root password, all over REST;
    then the export, right after the last extension was made."""
    root = sign_in("admin", md5("rootpw"))
    ok(root, "POST", "/rest/system/config", {"sys_name": "Archive Source"}, "{}")
    ok(root, "POST", "/rest/system/domains", ["a.test"], '"ok"')
    ok(root, "POST", "/rest/domain/a.test/config",
       {"admins": [{"name": "adma", "password": TENANT_ADMIN[1], "email": "adma@a.test"}]}, '"ok"')
    ok(root, "POST", "/rest/system/administrators",
       [{"name": SYSTEM_ADMIN[0], "password": SYSTEM_ADMIN[1], "type": "manager"}], "true")
    adma = sign_in(*TENANT_ADMIN)
    for ext in EXTENSIONS[:2]:
        ok(adma, "POST", "/rest/domain/a.test/addacc",
           {"type": "extensions", "account_ext": ext, "password": "Sip%s-Secret9x" % ext,
            "web_pass": "Web%s-Secret9x" % ext}, "{}")
    path = long_recording(root, d)
    open(os.path.join(d, "recording.txt"), "w").write(path)
    unexportable(port, root, d, path)
    ok(root, "POST", "/rest/system/config", {"pw_pass": ROOT_PASSWORD}, "{}")
    ok(adma, "POST", "/rest/domain/a.test/addacc",
       {"type": "extensions", "account_ext": "102", "password": "Sip102-Secret9x", "web_pass": "Web102-Secret9x"}, "{}")
    status, kind, archive = curl(port, ["-H", "Cookie: " + root, "http://127.0.0.1:%d/pbx.tar" % port])
    check(status == 200 and kind == "application/x-tar", "pbx.tar: %d %s" % (status, kind))
    open(os.path.join(d, "pbx.tar"), "wb").write(archive)
    member = tarfile.open(os.path.join(d, "pbx.tar")).extractfile(path)
    check(member is not None and member.read() == wav_bytes(), "the export's member %s" % path)


def member_bytes(name, content):
    """One regular-file member as GNU tar writes it (its end blocks after it)."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as t:
        info = tarfile.TarInfo(name)
        info.size = len(content)
        t.addfile(info, io.BytesIO(content))
    return buffer.getvalue()


def refusals(port, d, archive_path):
    """System B before the restore: what is no archive, a damaged one, one
    without its settings file and an empty upload are answered 400 with their
    reason and change no file; root still signs in with B's own password."""
    archive = open(archive_path, "rb").read()
    members = tarfile.open(archive_path).getmembers()
    check(members[0].name == "pbx.xml", "first member %r" % members[0].name)
    big = next(m for m in members if m.size >= 100)
    root = sign_in("admin", md5("rootpw"))
    before = settled_files(d)
    cases = [
        ("random bytes", os.urandom(2048), "not_an_archive"),
        ("cut inside " + big.name, archive[:big.offset_data + 10], "damaged_archive"),
        ("without pbx.xml", archive[members[1].offset:], "no_settings_file"),
        ("empty", b"", "no_archive"),
    ]
    for what, upload, code in cases:
        status, kind, body = restore(port, root, upload)
        check(status == 400 and kind.startswith("text/html") and ("(%s)" % code).encode() in body,
              "%s: %d %s %r" % (what, status, kind, body[:300]))
        check(data_files(d) == before, "%s changed files: %r" % (what, changed(before, data_files(d))))
    check(signs_in("admin", md5("rootpw")), "root's own password after the refusals")


def restore_step(port, d, archive_path):
    """System B: the archive restored, with a save log of an older export
    beside it; the running writer's log stays the file it was."""
    logs = sorted(glob.glob(os.path.join(d, "*", "saves-*.log")))
    check(logs, "no save log in %s" % d)
    live = logs[0]
    inode = os.stat(live).st_ino
    stale = member_bytes(os.path.relpath(live, d), b"stale records of an older export")
    root = sign_in("admin", md5("rootpw"))
    status, kind, body = restore(port, root, open(archive_path, "rb").read() + stale)
    check(status == 200 and b"<h1>Signed in</h1>" in body, "restore: %d %s %r" % (status, kind, body[:300]))
    check(os.stat(live).st_ino == inode, "the running save log %s was replaced" % live)
    check(b"stale records" not in open(live, "rb").read(), "the archive's copy of %s went in" % live)
    print(os.path.relpath(live, d))


def restored(port, d, archive_path):
    """What system B holds once restored (and after its restart): A's root
    password, system and tenant administrators, extensions with their web and
    SIP passwords and the setting; B's own root password no longer signs in.
    A tenant administrator may not restore: 403, and nothing changes."""
    root = sign_in("admin", md5(ROOT_PASSWORD))
    check(not signs_in("admin", md5("rootpw")), "B's own root password still signs in")
    sign_in(*SYSTEM_ADMIN)
    adma = sign_in(*TENANT_ADMIN)
    for ext in EXTENSIONS:
        sign_in("%s@a.test" % ext, "Web%s-Secret9x" % ext)
        # The call control page checks the SIP password: 404 (no device) for the right one.
        page = "http://127.0.0.1:%d/answer_call.htm?user=%s@a.test" % (port, ext)
        status, _, _ = curl(port, ["-u", "%s@a.test:Sip%s-Secret9x" % (ext, ext), page])
        check(status == 404, "%s with its SIP password: %d" % (ext, status))
        status, _, _ = curl(port, ["-u", "%s@a.test:wrong" % ext, page])
        check(status == 401, "%s with a wrong password: %d" % (ext, status))
    config = json.loads(ok(root, "GET", "/rest/system/config"))
    check(config.get("sys_name") == "Archive Source", "sys_name %r" % config.get("sys_name"))
    sign_in("201@" + LONG_TENANT, "Web201-Secret9x")
    recording_restored(port, root, d, archive_path)
    stamps_written(d)
    before = settled_files(d)
    status, kind, body = restore(port, adma, open(archive_path, "rb").read())
    check(status == 403 and b"Please log in with the appropriate permissions" in body,
          "a tenant administrator's restore: %d %r" % (status, body[:300]))
    check(data_files(d) == before,
          "a tenant administrator's restore changed files: %r" % changed(before, data_files(d)))


def recording_restored(port, root, d, archive_path):
    """The long tenant's recording: its file byte for byte where it was on the
    source system, its row pointing at it, and played from there."""
    source_dir = os.path.dirname(archive_path)
    path = open(os.path.join(source_dir, "recording.txt")).read()
    recorded = open(os.path.join(source_dir, path), "rb").read()
    check(os.path.isfile(os.path.join(d, path)) and open(os.path.join(d, path), "rb").read() == recorded,
          "the recording %s is not what the source system held" % path)
    rows = [os.path.basename(p)[:-4] for p in glob.glob(os.path.join(d, "recs", "[0-9]*.xml")) if cells(p).get("f") == path]
    check(len(rows) == 1, "the recording rows of %s: %r" % (path, rows))
    status, kind, body = curl(port, ["-H", "Cookie: " + root, "http://127.0.0.1:%d/playrec.wav?file=%s" % (port, rows[0])])
    check(status == 200 and kind == "audio/wav" and body == recorded,
          "playing row %s: %d %s %d bytes of %d" % (rows[0], status, kind, len(body), len(recorded)))


def listings(root):
    """What the system lists of its tenants and of a.test's extensions."""
    return (ok(root, "GET", "/rest/system/domains"), ok(root, "GET", "/rest/domain/a.test/extensions"))


def log_count(log, line):
    return open(log, "rb").read().count(line.encode())


def padded(member):
    """The bytes a member takes: its header, its content and the padding."""
    return member.offset_data - member.offset + (member.size + 511) // 512 * 512


def changed_byte(archive, at):
    """The archive with the byte at the offset changed, its header's checksum left."""
    return archive[:at] + (b"8" if archive[at:at + 1] == b"7" else b"7") + archive[at + 1:]


def climbing_member():
    """A member in python's default layout (POSIX) whose header names a table's
    file, and whose extended header gives it a name that climbs out."""
    buffer = io.BytesIO()
    t = tarfile.open(fileobj=buffer, mode="w", format=tarfile.PAX_FORMAT)
    info = tarfile.TarInfo("extensions/9.xml")
    info.pax_headers = {"path": "extensions/../../evil.xml"}
    content = b"<row/>"
    info.size = len(content)
    t.addfile(info, io.BytesIO(content))
    end = t.offset   # past the member, before the end blocks
    t.close()
    return buffer.getvalue()[:end]


def posix_repacks(archive_path, members):
    """The export unpacked (beside it, by config_archive_test.sh) and packed
    again in the POSIX layout: by GNU tar (--format=posix, the root as ./)
    and by python's tarfile in its default layout, member by member."""
    unpacked = os.path.join(os.path.dirname(archive_path), "x")
    gnu = os.path.join(os.path.dirname(archive_path), "posix.tar")
    subprocess.run(["tar", "--format=posix", "-C", unpacked, "-cf", gnu, "."], check=True)
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w") as t:
        for m in members:
            t.add(os.path.join(unpacked, m.name), arcname=m.name, recursive=False)
    return [("tar --format=posix", open(gnu, "rb").read()), ("python's default layout", buffer.getvalue())]


def unsettle(root, ext, what):
    """Before a repack's import: the extension deleted and the setting
    changed, both of which the archive holds, so that a repack whose entries
    the import skipped would leave them so."""
    users = json.loads(ok(root, "GET", "/rest/domain/a.test/users"))
    row = [u for u in users if u["name"] == ext]
    check(len(row) == 1, "before %s: the users of a.test %r" % (what, users))
    ok(root, "DELETE", "/rest/domain/a.test/users?id=" + row[0]["id"], want="true")
    ok(root, "POST", "/rest/system/config", {"sys_name": "Changed before the import"}, "{}")
    check('"%s"' % ext not in listings(root)[1], "before %s: %s is still listed" % (what, ext))
    name = json.loads(ok(root, "GET", "/rest/system/config")).get("sys_name")
    check(name == "Changed before the import", "before %s: sys_name %r" % (what, name))


def cuts(port, d, archive_path, log):
    """The restored system B: archives cut between two entries (in an entry's
    padding, exactly at a header), inside the end blocks, inside an entry or
    a header, with a header changed in its name or type (its checksum left),
    with an entry whose extended header climbs out, and one without a table
    are refused, each with its reason in the answer and the log; no file
    changes and the tenant and its extensions are listed as before. The
    whole archive is then still taken, and so are its POSIX repacks, which
    put back an extension and the setting changed before each and leave the
    same files."""
    archive = open(archive_path, "rb").read()
    check(archive.endswith(b"\0" * 1024), "the export does not end with its end blocks")
    members = tarfile.open(archive_path).getmembers()
    last = members[-1]
    check(last.offset_data + last.size <= len(archive) - 1024, "the last member runs into the end blocks")
    first_domain = next(i for i, m in enumerate(members) if m.name.startswith("domains/"))
    big = next(m for m in members[first_domain:] if m.size >= 100)
    # An entry of the tables after the tenants', whose padding the cut ends in.
    gap = next(m for m in members[first_domain + 1:] if m.size % 512 and m.size % 512 < 500)
    without_users = b"".join(archive[m.offset:m.offset + padded(m)] for m in members
                             if not m.name.startswith("users/")) + b"\0" * 1024
    end = " without its end blocks: it is cut short or was not written whole"
    # The second extension's row file renamed in its header (its number
    # changed to 7): taken, the row would be gone.
    rows = [i for i, m in enumerate(members) if re.fullmatch(r"extensions/\d+\.xml", m.name)]
    check(len(rows) >= 2, "the export's extensions: %r" % [m.name for m in members if "extensions/" in m.name])
    renamed, retyped = members[rows[1]], members[rows[0]]
    checksum = " does not match its checksum"
    climbing = archive[:len(archive) - 1024] + climbing_member() + b"\0" * 1024
    cases = [
        ("cut in the padding after " + gap.name, archive[:gap.offset_data + gap.size + 3], "no_end_blocks",
         "Configuration: The archive ends after %s%s" % (gap.name, end)),
        ("cut inside " + big.name, archive[:big.offset_data + 10], "damaged_archive",
         "Configuration: The archive is cut short in the entry " + big.name),
        ("cut exactly at the header of " + members[first_domain].name, archive[:members[first_domain].offset],
         "no_end_blocks", "Configuration: The archive ends after %s%s" % (members[first_domain - 1].name, end)),
        ("cut inside the header of " + members[first_domain].name, archive[:members[first_domain].offset + 200],
         "damaged_archive", "Configuration: The archive is cut short in the header of " + members[first_domain].name),
        ("cut inside the end blocks", archive[:len(archive) - 600], "no_end_blocks",
         "Configuration: The archive ends after %s%s" % (last.name, end)),
        ("without users/", without_users, "missing_table",
         "Configuration: The archive holds nothing of the table users, which every export holds"),
        ("a name byte changed in the header of " + renamed.name,
         changed_byte(archive, renamed.offset + len("extensions/")), "damaged_archive",
         "Configuration: The archive is damaged: the header after %s%s" % (members[rows[1] - 1].name, checksum)),
        ("the type changed in the header of " + retyped.name, changed_byte(archive, retyped.offset + 156),
         "damaged_archive",
         "Configuration: The archive is damaged: the header after %s%s" % (members[rows[0] - 1].name, checksum)),
        ("an extended header's name that climbs out", climbing, "refused_entry",
         "Configuration: The entry extensions/../../evil.xml lies outside the configuration's directories"),
    ]
    root = sign_in("admin", md5(ROOT_PASSWORD))
    before, listed = settled_files(d), listings(root)
    check('"a.test"' in listed[0] and all('"%s"' % ext in listed[1] for ext in EXTENSIONS),
          "B before the cut archives: %r" % (listed,))
    loaded = log_count(log, "Configuration: Successfully loaded configuration")
    for what, upload, code, line in cases:
        seen = log_count(log, line)
        status, kind, body = restore(port, root, upload)
        check(status == 400 and kind.startswith("text/html") and ("(%s)" % code).encode() in body,
              "%s: %d %s %r" % (what, status, kind, body[:300]))
        check(log_count(log, line) > seen, "%s: no log line %r" % (what, line))
        check(data_files(d) == before, "%s changed files: %r" % (what, changed(before, data_files(d))))
        check(listings(root) == listed, "%s: B lists %r, not %r" % (what, listings(root), listed))
    check(log_count(log, "Configuration: Successfully loaded configuration") == loaded, "a cut archive was loaded")
    status, kind, body = restore(port, root, archive)
    check(status == 200 and b"<h1>Signed in</h1>" in body, "the whole archive: %d %s %r" % (status, kind, body[:300]))
    check(log_count(log, "Configuration: Successfully loaded configuration") == loaded + 1, "the whole archive's log")
    root = sign_in("admin", md5(ROOT_PASSWORD))
    check(listings(root) == listed, "after the whole archive B lists %r, not %r" % (listings(root), listed))
    imported = readable(d, settled_files(d))
    for (what, upload), ext in zip(posix_repacks(archive_path, members), EXTENSIONS[1:]):
        unsettle(root, ext, what)
        loaded = log_count(log, "Configuration: Successfully loaded configuration")
        status, kind, body = restore(port, root, upload)
        check(status == 200 and b"<h1>Signed in</h1>" in body, "%s: %d %s %r" % (what, status, kind, body[:300]))
        check(log_count(log, "Configuration: Successfully loaded configuration") == loaded + 1,
              "%s: no log line" % what)
        root = sign_in("admin", md5(ROOT_PASSWORD))
        check(listings(root) == listed, "after %s B lists %r, not %r" % (what, listings(root), listed))
        name = json.loads(ok(root, "GET", "/rest/system/config")).get("sys_name")
        check(name == "Archive Source", "after %s sys_name is %r" % (what, name))
        after = readable(d, settled_files(d))
        check(after == imported, "%s left other files than the export: %r" % (what, changed(imported, after)))


if __name__ == "__main__":
    step, port, d = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    serve(port, "127.0.0.1:%d" % port)
    if step == "source":
        source(port, d)
    elif step == "refusals":
        refusals(port, d, sys.argv[4])
    elif step == "restore":
        restore_step(port, d, sys.argv[4])
    elif step == "restored":
        restored(port, d, sys.argv[4])
    elif step == "cuts":
        cuts(port, d, sys.argv[4], sys.argv[5])
    else:
        sys.exit("unknown step " + step)
