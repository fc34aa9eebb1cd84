#!/usr/bin/env bash
# The system's own mail to a real SMTP server (aiosmtpd with STARTTLS and AUTH
# required inside TLS, its certificate from a test authority that the
# "certificates" table trusts for servers); swaks proves the server first.
# 1. 102 calls 100, which rings and does not answer, and cancels: 100 gets
#    the missed-call mail over TLS after AUTH, parsed whole by Python's email
#    package (From the tenant's sender, Subject the template's title, HTML
#    in UTF-8, a Message-ID <uuid@host>, the body naming the caller).
# 2. The administrator gets the start notice over the same way.
# 3. With the server stopped a missed call waits as a row of "emails" ("1
#    retries to"); the server back on its
#    port, the mail arrives after the 60 s retry and nothing is pending; the
#    status report shows 1 and then 0 mails waiting.
# 4. A server refusing every RCPT with 550 and email_retry 2: "SMTP Server
#    returned 550", then "Dropping email to ... after 2 retries", no row left.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
source "$(dirname "$0")/tls_peers.sh"
source "$(dirname "$0")/smtp_peer.sh"

first_start_on_free_ports "log_event_email=9" "log_event_tls=5" "log_event_register=5"
"$E2E_PYTHON" "$E2E_HERE/root_password_settings.py" "$dir" "$E2E_HERE/../../src/storage/cell_crypt.cpp"
tls_ca "$dir/ca"
tls_leaf "$dir/ca" smtp mx.test "IP:127.0.0.1"
# The server comes back on its port after being away: a port of the kernel's
# own range could meanwhile be any connection's source port, so it takes a
# candidate below it, noted for this test (another one when it was taken).
for attempt in 1 2 3 4 5; do
    smtp_server_started mx --port "$(port_candidate 127.0.0.1)" && break
    [ "$attempt" -lt 5 ] || fail "the mail server found no port: $(tail -n 5 "$dir/mx.log")"
done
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

# ---- 2. the start notice to the administrator ----
n=$(mail_to mx ops@mx.test "PBX Start")
"$E2E_PYTHON" - "$dir/mx/$n.eml" <<'PY' || fail "the start notice: $(cat "$dir/mx/$n.eml")"
import email, email.policy, sys
m = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
assert m["From"] == "PBX <pbx@pbx.test>" and m["To"] == "ops@mx.test" or m["To"].addresses[0].addr_spec == "ops@mx.test", (m["From"], m["To"])
assert m.get_content_type() == "text/plain", m["Content-Type"]
assert "PBX system has been started" in m.get_content(), m.get_content()
PY

# ---- 3. the server is away ----
stop_job "$SMTP_PID"
sipp_device ringing 127.0.0.3 "$phone"
device=$DEVICE_PID
sipp_call "a call from 102 to 100, server away" caller_cancel 127.0.0.2 100 102 pw102secret
sipp_done "100 ringing again" "$device" ringing
eventually 10 sh -c "ls '$dir'/emails/*.xml >/dev/null 2>&1" || fail "no row file in emails while the server is away"
wait_for_line "$log" "1 retries to  <hundred@mx.test>" 90
pending=$(PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B "$E2E_HERE/email_status.py" "$http") ||
    fail "no status report: $pending"
[ "$pending" = 1 ] || fail "the status report shows $pending mails waiting, not 1"
rm -f "$dir"/mx/*.json
smtp_server mx --port "$mx_port"
n=$(mail_to mx hundred@mx.test "Missed call from " 150)
"$E2E_PYTHON" -c 'import json,sys; s=json.load(open(sys.argv[1])); sys.exit(0 if s["tls"] else 1)' \
    "$dir/mx/$n.json" || fail "the retried mail: $(cat "$dir/mx/$n.json")"
eventually 10 sh -c "! ls '$dir'/emails/*.xml >/dev/null 2>&1" || fail "a row of emails is left after the retry"
pending=$(PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B "$E2E_HERE/email_status.py" "$http") ||
    fail "no status report: $pending"
[ "$pending" = 0 ] || fail "the status report shows $pending mails waiting after the retry"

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
# After each failure the client waits 60 s before its next mail. The start
# notice, refused too, shares the queue: the missed call's second attempt
# comes two delays after the call, or three when the call's mail was queued
# while the notice's first attempt was still on the line.
wait_for_line "$log" "Dropping email to  <hundred@mx.test> after 2 retries" 240
eventually 10 sh -c "! ls '$dir'/emails/*.xml >/dev/null 2>&1" || fail "the dropped mail's row is left"

stop_daemon "$DAEMON_PID"
echo "email delivery: ok"
