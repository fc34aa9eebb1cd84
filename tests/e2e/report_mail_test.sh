#!/usr/bin/env bash
# The reports reach a real SMTP server (aiosmtpd) after real calls: sipp, as
# the carrier at 127.0.0.5, calls extension 100 (baresip, answering by itself)
# over the tenant's trunk three times, once as the caller "<b>x</b>". The
# tenant's administrator then asks for the day's report: POST
# rest/domain/self/email with "html" sends one mail to each of two addresses
# with "cdr.htm" (text/html) listing the three calls and the name escaped;
# with "txt" the table comes as "cdr.txt" (text/plain). The queue 500's
# seven-day report over REST reaches both recipients of "a@x.test; b@x.test";
# in the queue 501's "charts" form the system itself sends nothing and
# emails.js's system.emails.acdstat is called, with the period "week".
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/tls_peers.sh"
source "$(dirname "$0")/smtp_peer.sh"
source "$(dirname "$0")/sipp_calls.sh"
source "$(dirname "$0")/baresip.sh"

first_start_on_free_ports "log_event_email=6" "log_event_script=5"
root_signin_rows
tls_ca "$dir/ca"
tls_leaf "$dir/ca" smtp mx.test "IP:127.0.0.1"
smtp_server mx
"$E2E_PYTHON" "$E2E_HERE/settings_edit.py" "$dir/pbx.xml" "email_smtp=127.0.0.1:$SMTP_PORT" "email_user=mailer" \
    "email_from=PBX <pbx@pbx.test>" "email_list_performance="
sed -i 's#<email_pass encrypted="true">[^<]*</email_pass>#<email_pass>mail-secret</email_pass>#' "$dir/pbx.xml"
row certificates/1.xml "<subject>Test Root</subject><type>server</type><public>$(cat "$dir/ca/root.pem")</public>"
tenant_rows 100
row trunks/1.xml "<domain>1</domain><name>Carrier</name><aadr>127.0.0.5</aadr>"
row users/50.xml "<alias>50</alias><domain>1</domain><id>50</id><type>acds</type><cdr_as_att>html</cdr_as_att>"
row user_alias/50.xml "<domain>1</domain><name>500</name><type>acc</type><user>50</user>"
row acds/50.xml "<name>Sales</name>"
row users/51.xml "<alias>51</alias><domain>1</domain><id>51</id><type>acds</type><cdr_as_att>charts</cdr_as_att>"
row user_alias/51.xml "<domain>1</domain><name>501</name><type>acc</type><user>51</user>"
row acds/51.xml "<name>Charts</name>"
# The charts form's script: it logs what it was given through console.log.
cat >"$dir/emails.js" <<'JS'
system.emails = {
    acdstat: function (domain, queues, recipients, days, period) {
        console.log("acdstat domain " + domain + " queues " + JSON.stringify(queues) + " to " + recipients +
            " days " + days + " period " + period);
    }
};
JS
start_test_daemon
wait_for_port "$http"

sox -n -r 8000 -c 1 -b 16 "$dir/silence.wav" trim 0 60
baresip_phone 100 127.0.0.1 "$dir/silence.wav"
SIPP_PEER_OUTPUT=${BARESIP_HOME[100]}/out.txt
# The carrier's callers come from its own host; the second one is "<b>x</b>".
sipp_caller_scenario plain none bye
sed -i 's|^From: <sip:\[field0\]@pbx.test>|From: <sip:[field0]@gw.test>|' "$dir/plain.xml"
sipp_caller_scenario marked none bye
sed -i 's|^From: <sip:\[field0\]@pbx.test>|From: "<b>x</b>" <sip:[field0]@gw.test>|' "$dir/marked.xml"
# The day's report lists the calls of the day it is asked on: the calls and
# the request fall within one day.
same_day 180
sipp_call "the trunk's first call to 100" plain 127.0.0.5 100 201
sipp_call "the trunk's call from <b>x</b> to 100" marked 127.0.0.5 100 202
sipp_call "the trunk's third call to 100" plain 127.0.0.5 100 203
rows() { "$E2E_PYTHON" "$E2E_HERE/row_file.py" rows "$dir/$1" "${@:2}"; }
three_calls() { [ "$(rows cdr y | wc -l)" = 3 ]; }
eventually 20 three_calls || fail "the three calls' records: $(rows cdr y f) $(tail -n 30 "$log")"
baresip_stop 100

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" <<'PY' || fail "the report requests failed: $(tail -n 30 "$log")"
import hashlib, sys
from signin_client import ok, serve, sign_in
port = int(sys.argv[1])
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
ok(root, "POST", "/rest/domain/pbx.test/config",
   {"admins": [{"name": "adm", "password": "Adm1n#P-pass", "email": "adm@pbx.test"}]}, '"ok"')
adm = sign_in("adm@pbx.test", "Adm1n#P-pass")
ok(adm, "POST", "/rest/domain/self/email", {"email_cdr": "h1@x.test; h2@x.test", "cdr_as_att": "html"}, "true")
ok(adm, "POST", "/rest/domain/self/email", {"email_cdr": "t@x.test", "cdr_as_att": "txt"}, "true")
ok(adm, "GET", "/rest/acd/501@pbx.test/email/c@x.test/7", None, "true")
ok(adm, "GET", "/rest/acd/500@pbx.test/email/a@x.test;%20b@x.test/7", None, "true")
PY

# attachment N NAME TYPE WANTED...: the mail N has the attachment NAME of
# TYPE, which holds each WANTED text (and ROWS table rows, when set).
attachment() {
    "$E2E_PYTHON" - "$dir/mx/$1.eml" "${@:2}" <<'PY' || fail "mail $1: $(cat "$dir/mx/$1.eml")"
import email, email.policy, os, sys
m = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
name, kind, wanted = sys.argv[2], sys.argv[3], sys.argv[4:]
parts = [p for p in m.iter_attachments() if p.get_filename() == name]
if len(parts) != 1 or parts[0].get_content_type() != kind:
    sys.exit("FAIL: attachments %r" % [(p.get_filename(), p.get_content_type()) for p in m.iter_attachments()])
text = parts[0].get_content()
for w in wanted:
    if w not in text:
        sys.exit("FAIL: %r not in %r" % (w, text))
rows = os.environ.get("ROWS")
if rows and text.count("<tr>") != int(rows):
    sys.exit("FAIL: not %s rows in %r" % (rows, text))
if "<b>x</b>" in text and kind == "text/html":
    sys.exit("FAIL: the caller's markup in %r" % text)
PY
}
for to in h1@x.test h2@x.test; do
    n=$(mail_to mx "$to" "Calls of pbx.test")
    ROWS=3 attachment "$n" cdr.htm text/html "<td>201</td>" "<td>&#60;b&#62;x&#60;/b&#62; (202)</td>" "<td>203</td>" "<td>Carrier</td>"
done
n=$(mail_to mx t@x.test "Calls of pbx.test")
attachment "$n" cdr.txt text/plain "<b>x</b> (202)	100" "203	100"
a=$(mail_to mx a@x.test "Queue report of 500")
b=$(mail_to mx b@x.test "Queue report of 500")
attachment "$a" cdr.htm text/html "<table>"
# The charts form went before the queue's mail and sent nothing.
"$E2E_PYTHON" - "$dir/mx" <<'PY' || fail "the charts form sent a mail"
import email, email.policy, glob, sys
for f in glob.glob(sys.argv[1] + "/*.eml"):
    m = email.message_from_binary_file(open(f, "rb"), policy=email.policy.default)
    if "report of 501" in str(m["Subject"]):
        sys.exit("FAIL: %s" % m["Subject"])
PY
[ "$(ls "$dir/mx"/*.eml | wc -l)" = 5 ] || fail "mails: $(ls "$dir/mx")"
grep -F "acdstat domain 1 queues [51] to c@x.test days 7 period week" "$log" >/dev/null ||
    fail "emails.js did not log the charts form's call: $(grep -i "acd\|script\|javascript" "$log" | tail -n 20)"

stop_daemon "$DAEMON_PID"
echo "report mails: ok"
