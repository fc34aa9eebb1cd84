#!/usr/bin/env bash
# The administrators' notices and the mail client's guards against a real
# SMTP server (aiosmtpd, STARTTLS with a certificate of a test authority that
# the "certificates" table trusts for servers, AUTH only inside TLS).
# 1. 100 registers from 127.0.0.2 and then, with the same Call-ID, from
#    another port: the administrator gets "Address change for ..." with the
#    text of the change and the REGISTER that moved it as "att.txt", byte for
#    byte.
# 2. An e-mail address with a line end and an SMTP command in it, set over
#    REST, does not parse: the missed call of its extension sends nothing,
#    the server never sees a RCPT for the injected recipient.
# 3. A server that offers no STARTTLS (and would take AUTH in clear) never
#    sees AUTH: the mail fails with "No STARTTLS, credentials not sent" and
#    waits in the queue, which the status report shows.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
source "$(dirname "$0")/tls_peers.sh"
source "$(dirname "$0")/smtp_peer.sh"

first_start_on_free_ports "log_event_email=9" "log_event_tls=5" "log_event_register=5"
"$E2E_PYTHON" "$E2E_HERE/root_password_settings.py" "$dir" "$E2E_HERE/../../src/storage/cell_crypt.cpp"
tls_ca "$dir/ca"
tls_leaf "$dir/ca" smtp mx.test "IP:127.0.0.1"
smtp_server mx
mx_port=$SMTP_PORT

"$E2E_PYTHON" "$E2E_HERE/settings_edit.py" "$dir/pbx.xml" "email_smtp=127.0.0.1:$mx_port" "email_user=mailer" \
    "email_from=PBX <pbx@pbx.test>" "email_list_performance="
sed -i 's#<email_pass encrypted="true">[^<]*</email_pass>#<email_pass>mail-secret</email_pass>#' "$dir/pbx.xml"
TENANT_DOMAIN="<email_from>Tenant Office &lt;office@pbx.test&gt;</email_from>" tenant_rows 100 102
row admins/1.xml "<name>ops</name><email>ops@mx.test</email>"
row certificates/1.xml "<subject>Test Root</subject><type>server</type><public>$(cat "$dir/ca/root.pem")</public>"
start_test_daemon

# ---- 1. the address change, its REGISTER attached ----
"$E2E_PYTHON" - "$udp" "$dir/moved.txt" <<'PY' || fail "the registrations of 100 from two ports failed"
import hashlib, re, socket, sys
server = ("127.0.0.1", int(sys.argv[1]))
md5 = lambda t: hashlib.md5(t.encode()).hexdigest()

def register(sock, cseq, auth=None):
    host, port = sock.getsockname()
    lines = ["REGISTER sip:pbx.test SIP/2.0",
             "Via: SIP/2.0/UDP %s:%d;branch=z9hG4bK-move-%d" % (host, port, cseq),
             "From: <sip:100@pbx.test>;tag=move", "To: <sip:100@pbx.test>",
             "Call-ID: moving-phone", "CSeq: %d REGISTER" % cseq, "Max-Forwards: 70",
             "Contact: <sip:100@%s:%d>" % (host, port), "Expires: 300"]
    if auth:
        lines.append("Authorization: " + auth)
    text = "\r\n".join(lines + ["Content-Length: 0", "", ""]).encode()
    sock.sendto(text, server)
    return sock.recv(65535).decode(), text

def authenticated(sock, cseq):
    answer, _ = register(sock, cseq)
    m = re.search(r'realm="([^"]*)",nonce="([^"]*)"', answer)
    if not m:
        sys.exit("no challenge: " + answer)
    realm, nonce = m.groups()
    response = md5("%s:%s:%s" % (md5("100:%s:pw100secret" % realm), nonce, md5("REGISTER:sip:pbx.test")))
    auth = 'Digest username="100",realm="%s",nonce="%s",uri="sip:pbx.test",response="%s",algorithm=MD5' % (
        realm, nonce, response)
    answer, text = register(sock, cseq + 1, auth)
    if not answer.startswith("SIP/2.0 200"):
        sys.exit("not registered: " + answer)
    return text

for cseq in (1, 3):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.2", 0))
    s.settimeout(20)
    text = authenticated(s, cseq)
open(sys.argv[2], "wb").write(text)
PY
n=$(mail_to mx ops@mx.test "Address change for ")
"$E2E_PYTHON" - "$dir/mx/$n.eml" "$dir/mx/$n.json" "$dir/moved.txt" <<'PY' || fail "the address change mail: $(cat "$dir/mx/$n.eml")"
import email, email.policy, json, re, sys
state = json.load(open(sys.argv[2]))
assert state["tls"] and state["login"] == "mailer", state
m = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
assert m["From"] == "PBX <pbx@pbx.test>", m["From"]
assert m["Subject"] == "Address change for sip:100@pbx.test", m["Subject"]
assert m.get_content_type() == "multipart/mixed", m["Content-Type"]
parts = list(m.iter_parts())
assert len(parts) == 2, [p.get_content_type() for p in parts]
text = parts[0].get_content()
assert re.search(r"Source address for sip:100@pbx\.test has changed from udp:127\.0\.0\.2:\d+ to udp:127\.0\.0\.2:\d+",
                 text), text
old, new = re.findall(r"127\.0\.0\.2:(\d+)", text)
assert old != new, text
assert parts[1].get_filename() == "att.txt", parts[1]["Content-Disposition"]
assert parts[1].get_content_type() == "text/plain", parts[1]["Content-Type"]
sent = open(sys.argv[3], "rb").read()
assert parts[1].get_payload(decode=True) == sent, (parts[1].get_payload(decode=True), sent)
PY

# ---- 2. a line end and a command in the address ----
PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" <<'PY' || fail "the extension with the injected address was not made over REST"
import hashlib, sys
from signin_client import ok, serve, sign_in
port = int(sys.argv[1])
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
ok(root, "POST", "/rest/domain/pbx.test/addacc",
   {"type": "extensions", "account_ext": "105", "password": "pw105secret",
    "email": "a@b.test\r\nRCPT TO:<x@evil.test>"}, "{}")
PY
eventually 10 sh -c "grep -rl 'evil.test' '$dir'/extensions/ >/dev/null 2>&1" || fail "the address of 105 was not stored"
sipp_register 105 pw105secret 127.0.0.3
phone=$SIPP_PORT
sipp_device_scenario ringing cancelled
sipp_device ringing 127.0.0.3 "$phone"
device=$DEVICE_PID
sipp_caller_scenario caller_cancel auth cancel
sipp_call "a call from 102 to 105" caller_cancel 127.0.0.2 105 102 pw102secret
sipp_done "105 ringing" "$device" ringing
wait_for_line "$log" "No valid recipient for sending email to address" 30
! has_line -F "evil.test" <"$dir/mx/commands.txt" || fail "the injected recipient reached the server: $(cat "$dir/mx/commands.txt")"

# ---- 3. no STARTTLS offered: no AUTH ----
stop_daemon "$DAEMON_PID"
stop_job "$SMTP_PID"
smtp_server plain --no-starttls --plain-auth
"$E2E_PYTHON" "$E2E_HERE/settings_edit.py" "$dir/pbx.xml" "email_smtp=127.0.0.1:$SMTP_PORT"
start_test_daemon
# The start notice to the administrator is the mail that tries.
wait_for_line "$log" "No STARTTLS, credentials not sent" 60
[ ! -e "$dir/plain/1.eml" ] || fail "a mail went through without TLS: $(cat "$dir/plain/1.eml")"
! has_line "^AUTH" <"$dir/plain/commands.txt" || fail "AUTH without TLS: $(cat "$dir/plain/commands.txt")"
pending=$(PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B "$E2E_HERE/email_status.py" "$http") ||
    fail "no status report: $pending"
[ "$pending" -ge 1 ] || fail "the status report shows $pending mails waiting"
# The report counts the table; the row's file follows a moment later, when the
# save log's background pass has written it.
eventually 30 sh -c "ls '$dir'/emails/*.xml >/dev/null 2>&1" || fail "the failed mail left no row in emails"

stop_daemon "$DAEMON_PID"
echo "email notices: ok"
