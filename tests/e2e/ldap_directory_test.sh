#!/usr/bin/env bash
# Phones search the tenant's directory with OpenLDAP's ldapsearch: the
# operator makes tenant t1 over REST (listing all its accounts), extensions
# 201 and 202, queue 300 and an entry of the tenant's address book, and 201
# one of its own. 201 binds with its LDAP password and lists (cn=*) in order
# of the names with their numbers, the same over StartTLS (-ZZ) and on the
# LDAPS port; -z 2 gives two entries; jpegPhoto returns the bytes of 201's
# 150x150 picture. A wrong password and an unknown name are refused as
# invalidCredentials (49), a name without a password as unwillingToPerform
# (53), an anonymous bind as inappropriateAuthentication (48), a SASL bind
# as authMethodNotSupported (7); only the wrong password writes the line of
# one at the default level, though the SASL bind came first. A raw
# client that sends StartTLS and a plaintext bind in one write gets the
# StartTLS answer, and its search through TLS is refused as unbound. Ten refused binds from
# 127.0.0.7 block that address: its right password no longer binds, while
# 127.0.0.1 still does.
source "$(dirname "$0")/harness.sh"

command -v ldapsearch >/dev/null || fail "ldapsearch is missing: install the Debian package ldap-utils (scripts/setup.sh does)"

first_start_on_free_ports
root_signin_rows
# Only 127.0.0.1 (the operator's REST requests, ldapsearch) is white-listed:
# the guesses come from 127.0.0.7.
row accesslist/1.xml "<adr>127.0.0.1</adr><mask>32</mask><type>true</type>"
# The picture has no way in over REST: a 150x150 JPEG of the first account
# (201, made first below) in a binary row file, the images table's form.
"$E2E_PYTHON" - "$dir" <<'PY'
import io, os, struct, sys
from PIL import Image
d = sys.argv[1]
buf = io.BytesIO()
Image.new("RGB", (150, 150), (200, 30, 90)).save(buf, "JPEG")
jpeg = buf.getvalue()
open(os.path.join(d, "picture.jpg"), "wb").write(jpeg)
cells = {"category": b"picture", "content": jpeg, "mime": b"image/jpeg", "resolution": b"150x150", "user": b"1"}
out = b"TLVB"
for name in sorted(cells):
    out += struct.pack(">H", len(name)) + name.encode() + struct.pack(">I", len(cells[name])) + cells[name]
os.makedirs(os.path.join(d, "images"), exist_ok=True)
open(os.path.join(d, "images", "1.xml"), "wb").write(out)
PY
start_test_daemon
pass=Ldap-201-Pass9

# The operator's set-up over REST: the tenant t1 listing all its accounts,
# extensions 201 and 202, queue 300, an entry of the tenant's address book and
# one of 201's own.
PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$pass" <<'PY' || fail "the set-up over REST failed"
import hashlib, sys
from signin_client import ok, serve, sign_in
port, password = int(sys.argv[1]), sys.argv[2]
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
ok(root, "POST", "/rest/system/domains", ["t1"], '"ok"')
ok(root, "POST", "/rest/domain/t1/settings", {"include_local": "all"}, "{}")
for ext, first, last in (("201", "John", "Smith"), ("202", "Anna", "Berg")):
    ok(root, "POST", "/rest/domain/t1/addacc", {"type": "extensions", "account_ext": ext, "first_name": first,
       "last_name": last, "password": "Sip%s-Secret9x" % ext, "web_pass": "Web%s-Secret9x" % ext}, "{}")
ok(root, "POST", "/rest/domain/t1/user_settings/201", {"ldap_pass": password}, "{}")
ok(root, "POST", "/rest/domain/t1/addacc", {"type": "acds", "account": "300"}, "{}")
ok(root, "POST", "/rest/domain/t1/user_settings/300", {"display": "Sales"}, "{}")
ok(root, "POST", "/rest/domain/t1/adrbook", {"first": "Tom", "last": "Tenant", "number": "5552002"})
u201 = sign_in("201@t1", "Web201-Secret9x")
ok(u201, "POST", "/rest/user/self/adrbook", {"first": "Petra", "last": "Personal", "number": "5551001"})
PY

LDAPTLS_REQCERT=never PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$ldap" "$ldaps" "$pass" "$dir" <<'PY' || fail "the directory searches failed: $(grep -a 'LDAP' "$log" | tail -n 20)"
import base64, socket, ssl, subprocess, sys, time
ldap, ldaps, password, d = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]

def search(*args, uri="ldap://127.0.0.1:%d" % ldap, who="cn=201,dc=t1", secret=password):
    cmd = ["ldapsearch", "-x", "-LLL", "-o", "ldif-wrap=no", "-o", "nettimeout=10", "-l", "10", "-H", uri,
           "-D", who, "-w", secret, "-b", "dc=t1"] + list(args)
    p = subprocess.run(cmd, capture_output=True, timeout=30)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")

def entries(text):
    out = []
    for block in text.strip().split("\n\n"):
        if not block.strip():
            continue
        attrs = {}
        for line in block.splitlines():
            if ":: " in line:
                name, value = line.split(":: ", 1)
                attrs.setdefault(name, []).append(base64.b64decode(value))
            elif ": " in line:
                name, value = line.split(": ", 1)
                attrs.setdefault(name, []).append(value.encode())
        out.append(attrs)
    return out

def listing(text):
    return [(e["dn"][0].decode(), b" ".join(e.get("telephoneNumber", [])).decode()) for e in entries(text)]

want = [("cn=Anna Berg", "202"), ("cn=John Smith", "201"), ("cn=Petra Personal", "5551001"), ("cn=Sales", "300"),
        ("cn=Tom Tenant", "5552002")]
for how, extra in (("plain", {}), ("StartTLS", {"args": ["-ZZ"]}), ("LDAPS", {"uri": "ldaps://127.0.0.1:%d" % ldaps})):
    rc, out, err = search(*(extra.get("args", []) + ["(cn=*)"]), **{k: v for k, v in extra.items() if k == "uri"})
    assert rc == 0, (how, rc, err)
    assert listing(out) == want, (how, listing(out), out)

rc, out, err = search("-z", "2", "(cn=*)")
assert rc == 0 and listing(out) == want[:2], (rc, out, err)

rc, out, err = search("(telephoneNumber=201)", "jpegPhoto")
found = entries(out)
assert rc == 0 and len(found) == 1, (rc, out, err)
assert found[0].get("jpegPhoto") == [open(d + "/picture.jpg", "rb").read()], \
    "201 (account 1, the picture's) got no picture or other bytes: %r" % found[0].get("jpegPhoto", [b""])[0][:20]

# A SASL bind (libsasl2-modules' DIGEST-MD5) is refused as
# authMethodNotSupported (7) before any password is sent; it guesses nothing,
# so it takes nothing of the budget of the wrong password's line below.
p = subprocess.run(["ldapsearch", "-LLL", "-o", "nettimeout=10", "-l", "10", "-Y", "DIGEST-MD5", "-U", "201",
                    "-w", password, "-H", "ldap://127.0.0.1:%d" % ldap, "-b", "dc=t1", "(cn=*)"],
                   capture_output=True, timeout=30)
sasl_err = p.stderr.decode("utf-8", "replace")
assert p.returncode == 7 and "Authentication method not supported (7)" in sasl_err, (p.returncode, sasl_err)

# The refusals name their RFC 4511 result codes: a wrong password and an
# unknown name alike, a name without a password, an anonymous bind (no -D).
for who, secret, answer in (("cn=201,dc=t1", "wrong", "Invalid credentials (49)"),
                            ("cn=299,dc=t1", "wrong", "Invalid credentials (49)"),
                            ("cn=201,dc=t1", "", "Server is unwilling to perform (53)"),
                            (None, None, "Inappropriate authentication (48)")):
    if who is None:
        p = subprocess.run(["ldapsearch", "-x", "-LLL", "-o", "nettimeout=10", "-l", "10", "-H",
                            "ldap://127.0.0.1:%d" % ldap, "-b", "dc=t1", "(cn=*)"], capture_output=True, timeout=30)
        rc, err = p.returncode, p.stderr.decode("utf-8", "replace")
    else:
        rc, out, err = search("(cn=*)", who=who, secret=secret)
    # ldapsearch ends with the result code as its status.
    assert rc == int(answer[-3:-1]), (who, rc, err)
    assert "ldap_bind: " + answer in err, (who, rc, err)

# BER of the raw client's messages.
def ber(tag, value):
    n = len(value)
    if n < 128:
        head = bytes([n])
    elif n < 256:
        head = bytes([0x81, n])
    else:
        head = bytes([0x82, n >> 8, n & 255])
    return bytes([tag]) + head + value
def message(mid, op, value):
    return ber(0x30, ber(0x02, bytes([mid])) + ber(op, value))
def bind(mid, name, secret):
    return message(mid, 0x60, ber(0x02, b"\x03") + ber(0x04, name.encode()) + ber(0x80, secret.encode()))
search_all = message(3, 0x63, ber(0x04, b"dc=t1") + ber(0x0a, b"\x02") + ber(0x0a, b"\x00") + ber(0x02, b"\x00") +
                     ber(0x02, b"\x00") + ber(0x01, b"\x00") + ber(0x87, b"cn") + ber(0x30, b""))
def parse(data):
    ops = []
    while len(data) >= 2:
        n, head = data[1], 2
        if n & 0x80:
            k = n & 7
            n, head = int.from_bytes(data[2:2 + k], "big"), 2 + k
        if len(data) < head + n:
            break
        body = data[head:head + n]
        ops.append((body[2 + body[1]], body))
        data = data[head + n:]
    return ops
# What the server sent within the seconds, or until `enough` answers came
# and a tenth of a second passed without more.
def answers(s, seconds, enough=None):
    s.settimeout(0.1)
    data, end = b"", time.time() + seconds
    while time.time() < end:
        try:
            got = s.recv(65536)
        except socket.timeout:
            if enough is not None and len(parse(data)) >= enough:
                break
            continue
        except ConnectionError:
            break
        if not got:
            break
        data += got
    return parse(data)

# StartTLS with a plaintext bind behind it in the same write: the answer
# comes in the clear, the bind is never read, so that a search through the
# TLS session that follows is refused as unbound (13) and nothing answers the
# bind.
s = socket.create_connection(("127.0.0.1", ldap))
s.sendall(message(2, 0x77, ber(0x80, b"1.3.6.1.4.1.1466.20037")) + bind(3, "cn=201,dc=t1", password))
ops = answers(s, 10, 1)
assert [op for op, _ in ops] == [0x78], ops
assert ops[0][1].endswith(b"\x0a\x01\x00\x04\x00\x04\x02Ok"), ops
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
s.settimeout(10)
t = context.wrap_socket(s)
t.sendall(search_all)
ops = answers(t, 10, 1)
assert [op for op, _ in ops] == [0x65] and ops[0][1].endswith(b"\x0a\x01\x0d\x04\x00\x04\x00"), ops
t.close()

def guess_from(source, secret):
    s = socket.socket()
    s.bind((source, 0))
    s.connect(("127.0.0.1", ldap))
    s.sendall(bind(1, "t1", secret))
    ops = answers(s, 5, 1)
    s.close()
    return ops
accepted = lambda ops: any(op == 0x61 and body.endswith(b"\x0a\x01\x00\x04\x00\x04\x00") for op, body in ops)
assert accepted(guess_from("127.0.0.7", password)), "127.0.0.7 cannot bind before its guesses"
for i in range(10):
    ops = guess_from("127.0.0.7", "guess-%d" % i)
    assert [op for op, _ in ops] in ([0x61], []), ops
ops = guess_from("127.0.0.7", password)
assert not accepted(ops), ops
rc, out, err = search("(cn=*)")
assert rc == 0 and listing(out) == want, (rc, out, err)
PY

# At the default level the wrong password's line is written, its name quoted
# as sent, though the SASL bind came first from the same address; the binds
# that guess nothing (SASL, anonymous, a name without a password) write no
# line of a wrong password, and none at this level.
grep -aqE '^\[4\] [0-9]+: Failed to bind to user cn=201,dc=t1$' "$log" ||
    fail "no line of 201's wrong password: $(grep -a 'bind' "$log" | tail -n 5)"
! grep -aqE 'Failed to bind to a user|bind refused' "$log" ||
    fail "a bind that guessed nothing was logged: $(grep -aE 'Failed to bind to a user|bind refused' "$log")"

stop_daemon "$DAEMON_PID"
echo "ok"
