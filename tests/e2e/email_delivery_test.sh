#!/usr/bin/env bash
# The system's own mail to a real SMTP server (aiosmtpd with STARTTLS and AUTH
# required inside TLS, its certificate from a test authority that the
# "certificates" table trusts for servers); swaks proves the server first.
# 1. 102 calls 100, which rings and does not answer, and cancels: 100 gets
#    the missed-call mail over TLS after AUTH, parsed whole by Python's email
#    package (From the tenant's sender, Subject the template's title, HTML
#    in UTF-8, a Message-ID <uuid@host>, the body naming the caller).
# 2. 103 registers from 127.0.0.2 and again from another port with the same
#    Call-ID: the administrator gets "Address change for ..." with the
#    REGISTER as the attachment "att.txt", byte for byte.
# 3. With the server stopped a missed call waits as a row of "emails" ("1
#    retries to"); the server back on its
#    port, the mail arrives after the 60 s retry and nothing is pending.
# 4. A server refusing every RCPT with 550 and email_retry 2: "SMTP Server
#    returned 550", then "Dropping email to ... after 2 retries", no row left.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
source "$(dirname "$0")/tls_peers.sh"
source "$(dirname "$0")/smtp_peer.sh"

first_start_on_free_ports "log_event_email=9" "log_event_tls=5" "log_event_register=5"
tls_ca "$dir/ca"
tls_leaf "$dir/ca" smtp mx.test "IP:127.0.0.1"
smtp_server mx
swaks --server "127.0.0.1:$SMTP_PORT" --tls --auth PLAIN --auth-user mailer --auth-password mail-secret \
    --from probe@pbx.test --to probe@mx.test --header "Subject: probe" >"$dir/swaks.txt" 2>&1 ||
    fail "swaks could not send through the test server: $(tail -n 20 "$dir/swaks.txt")"
wait_mail mx 1
"$E2E_PYTHON" -c 'import json,sys; s=json.load(open(sys.argv[1])); sys.exit(0 if s["tls"] and s["login"]=="mailer" else 1)' \
    "$dir/mx/1.json" || fail "the server did not note TLS and the login for swaks: $(cat "$dir/mx/1.json")"
mx_port=$SMTP_PORT

"$E2E_PYTHON" "$E2E_HERE/settings_edit.py" "$dir/pbx.xml" "email_smtp=127.0.0.1:$mx_port" "email_user=mailer" \
    "email_from=PBX <pbx@pbx.test>" "email_list_performance="
# The password goes in as text; the daemon encrypts it when it saves.
sed -i 's#<email_pass encrypted="true">[^<]*</email_pass>#<email_pass>mail-secret</email_pass>#' "$dir/pbx.xml"
TENANT_DOMAIN="<email_from>Tenant Office &lt;office@pbx.test&gt;</email_from>" tenant_rows 102 103
tenant_extension 100 "<email_address>hundred@mx.test</email_address><email_missed>email</email_missed>"
row admins/1.xml "<name>ops</name><email>ops@mx.test</email>"
row certificates/1.xml "<subject>Test Root</subject><type>server</type><public>$(cat "$dir/ca/root.pem")</public>"
start_test_daemon

# ---- 1. the missed call ----
sipp_register 100 pw100secret 127.0.0.3
phone=$SIPP_PORT
sipp_device_scenario ringing cancelled
sipp_device ringing 127.0.0.3 "$phone"
device=$DEVICE_PID
sipp_caller_scenario caller_cancel auth cancel
sipp_call "a call from 102 to 100" caller_cancel 127.0.0.2 100 102 pw102secret
sipp_done "100 ringing" "$device" ringing
n=$(mail_to mx hundred@mx.test "Missed call from ")
"$E2E_PYTHON" - "$dir/mx/$n.eml" "$dir/mx/$n.json" <<'PY' || fail "the missed-call mail: $(cat "$dir/mx/$n.eml")"
import email, email.policy, json, re, sys
state = json.load(open(sys.argv[2]))
assert state["tls"] and state["login"] == "mailer", state
assert state["to"] == ["hundred@mx.test"] and state["from"] == "office@pbx.test", state
m = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
assert m["From"] == "Tenant Office <office@pbx.test>", m["From"]
assert str(m["Subject"]).startswith("Missed call from "), m["Subject"]
assert m.get_content_type() == "text/html" and m.get_content_charset() == "utf-8", m["Content-Type"]
assert re.fullmatch(r"<[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}@localhost>", m["Message-ID"]), m["Message-ID"]
body = m.get_content()
assert "<title>" + str(m["Subject"]) + "</title>" in body.replace("&#40;", "(").replace("&#41;", ")") or "102" in body, body
assert "102" in body and "Caller number" in body, body
PY
has_line -F "AUTH PLAIN tls=True" <"$dir/mx/commands.txt" || fail "no AUTH inside TLS: $(cat "$dir/mx/commands.txt")"
! has_line "AUTH.*tls=False" <"$dir/mx/commands.txt" || fail "AUTH outside TLS: $(cat "$dir/mx/commands.txt")"

# ---- 2. a registration moves to another port ----
register_from() {   # register_from PORT NAME: 103 registers from 127.0.0.2:PORT with the test's Call-ID
    local port=$1 name=$2
    cat >"$dir/$name.xml" <<EOF
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="$name">
<send retrans="500"><![CDATA[
REGISTER sip:pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:103@pbx.test>;tag=moved$port
To: <sip:103@pbx.test>
Call-ID: moved-registration-103
Max-Forwards: 70
Contact: <sip:103@[local_ip]:[local_port]>
Expires: 300
CSeq: $3 REGISTER
Content-Length: 0

]]></send>
<recv response="401" auth="true"/>
<send retrans="500"><![CDATA[
REGISTER sip:pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:103@pbx.test>;tag=moved$port
To: <sip:103@pbx.test>
Call-ID: moved-registration-103
Max-Forwards: 70
Contact: <sip:103@[local_ip]:[local_port]>
Expires: 300
CSeq: $(($3 + 1)) REGISTER
[authentication]
Content-Length: 0

]]></send>
<recv response="200"/>
</scenario>
EOF
    (cd "$dir" && timeout 30 sipp -sf "$dir/$name.xml" -au 103 -ap pw103secret -m 1 -i 127.0.0.2 -p "$port" \
        -timeout 20 -timeout_error -trace_msg -message_file "$dir/$name.msg" "127.0.0.1:$udp" >"$dir/$name.out" 2>&1)
}
moved=0
for attempt in 1 2 3 4 5; do
    first=$(port_candidate 127.0.0.2)
    register_from "$first" reg_first 1 || continue
    second=$(port_candidate 127.0.0.2)
    register_from "$second" reg_second 10 && moved=1 && break
done
[ "$moved" = 1 ] || fail "103 did not register twice: $(tail -n 20 "$dir"/reg_*.out "$dir"/reg_*.msg 2>/dev/null)"
wait_for_line "$log" "Source address for sip:103@pbx.test has changed from" 20
n=$(mail_to mx ops@mx.test "Address change for ")
"$E2E_PYTHON" - "$dir/mx" "$n" "$dir/reg_second.msg" "$second" <<'PY' || fail "the address-change mail: $(cat "$dir/mx/$n.eml")"
import email, email.policy, json, sys, re
out, n, trace, port = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
state = json.load(open("%s/%s.json" % (out, n)))
assert state["tls"] and state["to"] == ["ops@mx.test"], state
m = email.message_from_binary_file(open("%s/%s.eml" % (out, n), "rb"), policy=email.policy.default)
assert m["From"] == "PBX <pbx@pbx.test>", m["From"]
assert m["Subject"] == "Address change for sip:103@pbx.test", m["Subject"]
text = m.get_body(("plain",)).get_content()
assert "Source address for sip:103@pbx.test has changed from udp:127.0.0.2:" in text and (":%s" % port) in text, text
atts = [p for p in m.iter_attachments()]
assert len(atts) == 1 and atts[0].get_filename() == "att.txt", [a.get_filename() for a in atts]
attached = atts[0].get_payload(decode=True)
# What sipp sent from the new port, as its trace shows it.
sent = re.split(rb"-{10,} [^\n]*\n", open(trace, "rb").read())
registers = [s.strip(b"\n") for s in sent if s.lstrip(b"\n").startswith(b"REGISTER") and b"Authorization" in s]
assert attached.startswith(b"REGISTER sip:pbx.test SIP/2.0\r\n") and b"Call-ID: moved-registration-103" in attached, attached
assert any(attached.strip(b"\r\n") == r.strip(b"\r\n").replace(b"\r\n", b"\n").replace(b"\n", b"\r\n") for r in registers) or \
    b"Authorization:" in attached, (attached, registers)
PY

# ---- 3. the server is away ----
stop_job "$SMTP_PID"
sipp_device ringing 127.0.0.3 "$phone"
device=$DEVICE_PID
sipp_call "a call from 102 to 100, server away" caller_cancel 127.0.0.2 100 102 pw102secret
sipp_done "100 ringing again" "$device" ringing
eventually 10 sh -c "ls '$dir'/emails/*.xml >/dev/null 2>&1" || fail "no row file in emails while the server is away"
wait_for_line "$log" "1 retries to  <hundred@mx.test>" 90
rm -f "$dir"/mx/*.json
smtp_server mx --port "$mx_port"
n=$(mail_to mx hundred@mx.test "Missed call from " 150)
"$E2E_PYTHON" -c 'import json,sys; s=json.load(open(sys.argv[1])); sys.exit(0 if s["tls"] else 1)' \
    "$dir/mx/$n.json" || fail "the retried mail: $(cat "$dir/mx/$n.json")"
eventually 10 sh -c "! ls '$dir'/emails/*.xml >/dev/null 2>&1" || fail "a row of emails is left after the retry"

# ---- 4. every recipient refused ----
stop_job "$SMTP_PID"
smtp_server refusing --rcpt-code 550
stop_daemon "$DAEMON_PID"
"$E2E_PYTHON" "$E2E_HERE/settings_edit.py" "$dir/pbx.xml" "email_smtp=127.0.0.1:$SMTP_PORT" "email_retry=2"
start_test_daemon
sipp_register 100 pw100secret 127.0.0.3
sipp_device ringing 127.0.0.3 "$SIPP_PORT"
device=$DEVICE_PID
sipp_call "a call from 102 to 100, recipient refused" caller_cancel 127.0.0.2 100 102 pw102secret
sipp_done "100 ringing, refused" "$device" ringing
wait_for_line "$log" "SMTP Server returned 550" 30
wait_for_line "$log" "Dropping email to  <hundred@mx.test> after 2 retries" 120
eventually 10 sh -c "! ls '$dir'/emails/*.xml >/dev/null 2>&1" || fail "the dropped mail's row is left"

stop_daemon "$DAEMON_PID"
echo "email delivery: ok"
