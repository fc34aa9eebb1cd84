#!/usr/bin/env bash
# A peer's bytes reach a log line escaped, whatever protocol carried them: a
# REST setting name and a JSON body over HTTP, an FTP user name, a TFTP file
# name and an LDAP bind name, each with a byte outside UTF-8, a terminal's
# escape or a line feed followed by a made-up record, give their lines with
# those bytes as \uXXXX, \n (and a doubled backslash); no line of the log
# holds a control byte or a byte outside well-formed UTF-8, and the made-up
# record is no line of its own. The daemon runs at its default levels and
# stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"

daemon_port ftp ip_ftp_port tcp
daemon_port tftp_port ip_tftp_port udp 0.0.0.0
first_start_on_free_ports
root_signin_rows
start_test_daemon
wait_for_line "$log" "Set process affinity to"

"$E2E_PYTHON" - "$http" "$ftp" "$tftp_port" "$ldap" <<'PY' || fail "a peer got no answer"
import base64, socket, sys

http, ftp, tftp, ldap = map(int, sys.argv[1:5])
forged = b"\n[0] 20270101000000: forged"


def ask(port, data, kind=socket.SOCK_STREAM, greeting=False):
    s = socket.socket(socket.AF_INET, kind)
    s.settimeout(10)
    if kind == socket.SOCK_STREAM:
        s.connect(("127.0.0.1", port))
        if greeting:
            s.recv(200)
        s.sendall(data)
    else:
        s.sendto(data, ("127.0.0.1", port))
    answer = s.recv(300)
    s.close()
    if not answer:
        sys.exit("no answer to %r" % data[:40])


def post(path, body, auth=True):
    head = b"POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" % path
    if auth:
        head += b"Authorization: Basic " + base64.b64encode(b"admin:rootpw") + b"\r\n"
    ask(http, head + b"Content-Length: %d\r\n\r\n" % len(body) + body)


post(b"/rest/system/config", b'{"\xffys_name":"x"}')
post(b"/rest/system/config", b'{"sys_name":"x" \xff}')
post(b"/rest/system/login", b"[1 \x1b[2J]", auth=False)
ask(ftp, b"USER ph\xffone\x1b\r\n", greeting=True)
ask(tftp, b"\x00\x01cfg\xff" + forged + b".xml\x00octet\x00", socket.SOCK_DGRAM)
dn = b"cn=a\\b\xff\x1b[2J"
bind = b"\x02\x01\x03\x04" + bytes([len(dn)]) + dn + b"\x80\x01x"
message = b"\x02\x01\x01\x60" + bytes([len(bind)]) + bind
ask(ldap, b"\x30" + bytes([len(message)]) + message)
PY

for line in 'REST: Ignored unknown setting \u00FFys_name' 'JSON: Expect comma but got \u00FF' \
    'JSON: Expect comma but got \u001B' \
    'FTP: Refused the USER argument "ph\u00FFone\u001B" from 127.0.0.1: it is not text' \
    'TFTP: Refused the name "cfg\u00FF\n[0] 20270101000000: forged.xml" from 127.0.0.1:' \
    'Failed to bind to user cn=a\\b\u00FF\u001B[2J'; do
    eventually 20 grep -aqF -- "$line" "$log" || fail "no line '$line': $(grep -aE 'Ignored|JSON|FTP|TFTP|bind' "$log")"
done
! grep -aq "^\[0\] 20270101000000: forged" "$log" || fail "a peer's line feed made a record of its own"
"$E2E_PYTHON" - "$log" <<'PY' || fail "a log line holds a peer's raw bytes"
import re, sys
bad = []
for raw in open(sys.argv[1], "rb").read().split(b"\n"):
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        bad.append(raw)
        continue
    if any(ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F for c in text):
        bad.append(raw)
for raw in bad[:10]:
    print("not printable: %r" % raw[:160])
sys.exit(1 if bad else 0)
PY

stop_daemon "$DAEMON_PID"
echo "peer bytes in the log: ok"
