#!/usr/bin/env bash
# The reports reach a real SMTP server (aiosmtpd): the tenant has three calls
# of today, one from a caller named "<b>x</b>". POST rest/domain/pbx.test/email
# with "html" sends one mail to each of two addresses with "cdr.htm" (text/html)
# listing the three calls and the name escaped; with "txt" the table comes as
# "cdr.txt" (text/plain). The queue 500's report over REST reaches both recipients
# of "a@x.test; b@x.test"; in the queue's "charts" form the system itself
# sends nothing (the script's hook composes it).
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/tls_peers.sh"
source "$(dirname "$0")/smtp_peer.sh"

first_start_on_free_ports "log_event_email=6"
root_signin_rows
tls_ca "$dir/ca"
tls_leaf "$dir/ca" smtp mx.test "IP:127.0.0.1"
smtp_server mx
"$E2E_PYTHON" "$E2E_HERE/settings_edit.py" "$dir/pbx.xml" "email_smtp=127.0.0.1:$SMTP_PORT" "email_user=mailer" \
    "email_from=PBX <pbx@pbx.test>" "email_list_performance="
sed -i 's#<email_pass encrypted="true">[^<]*</email_pass>#<email_pass>mail-secret</email_pass>#' "$dir/pbx.xml"
row certificates/1.xml "<subject>Test Root</subject><type>server</type><public>$(cat "$dir/ca/root.pem")</public>"
tenant_rows 100 101
row users/50.xml "<alias>50</alias><domain>1</domain><id>50</id><type>acds</type><cdr_as_att>html</cdr_as_att>"
row user_alias/50.xml "<domain>1</domain><name>500</name><type>acc</type><user>50</user>"
row acds/50.xml "<name>Sales</name>"
row users/51.xml "<alias>51</alias><domain>1</domain><id>51</id><type>acds</type><cdr_as_att>charts</cdr_as_att>"
row user_alias/51.xml "<domain>1</domain><name>501</name><type>acc</type><user>51</user>"
row acds/51.xml "<name>Charts</name>"
now=$(date +%s)
today=$(date -u +%Y%m%d)
for n in 1 2 3; do
    from="&lt;sip:20$n@gw.test&gt;"
    [ "$n" = 2 ] && from="&quot;&lt;b&gt;x&lt;/b&gt;&quot; $from"
    row "cdr/$n.xml" "<i>call-$n</i><d>1</d><f>$from</f><t>&lt;sip:100@pbx.test&gt;</t><t0>$((now - 100)).000000</t0><t1>$((now - 90)).000000</t1><t2>$((now - 30)).000000</t2><y>$today</y>"
done
rm -rf "$dir/cdr/index"
printf 4 >"$dir/cdr/index.txt"
start_test_daemon
wait_for_port "$http"

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" <<'PY' || fail "the report requests failed: $(tail -n 30 "$log")"
import hashlib, sys
from signin_client import ok, serve, sign_in
port = int(sys.argv[1])
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
ok(root, "POST", "/rest/domain/pbx.test/email", {"email_cdr": "h1@x.test; h2@x.test", "cdr_as_att": "html"}, "true")
ok(root, "POST", "/rest/domain/pbx.test/email", {"email_cdr": "t@x.test", "cdr_as_att": "txt"}, "true")
ok(root, "GET", "/rest/acd/501@pbx.test/email/a@x.test/7", None, "true")
ok(root, "GET", "/rest/acd/500@pbx.test/email/a@x.test;%20b@x.test/7", None, "true")
PY

# attachment N NAME TYPE WANTED...: the mail N has the attachment NAME of
# TYPE, which holds each WANTED text.
attachment() {
    "$E2E_PYTHON" - "$dir/mx/$1.eml" "${@:2}" <<'PY' || fail "mail $1: $(cat "$dir/mx/$1.eml")"
import email, email.policy, sys
m = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
name, kind, wanted = sys.argv[2], sys.argv[3], sys.argv[4:]
parts = [p for p in m.iter_attachments() if p.get_filename() == name]
if len(parts) != 1 or parts[0].get_content_type() != kind:
    sys.exit("FAIL: attachments %r" % [(p.get_filename(), p.get_content_type()) for p in m.iter_attachments()])
text = parts[0].get_content()
for w in wanted:
    if w not in text:
        sys.exit("FAIL: %r not in %r" % (w, text))
if "<b>x</b>" in text and kind == "text/html":
    sys.exit("FAIL: the caller's markup in %r" % text)
PY
}
for to in h1@x.test h2@x.test; do
    n=$(mail_to mx "$to" "Calls of pbx.test")
    attachment "$n" cdr.htm text/html "&#60;b&#62;x&#60;/b&#62;" "201@gw.test" "203@gw.test"
done
n=$(mail_to mx t@x.test "Calls of pbx.test")
attachment "$n" cdr.txt text/plain "<b>x</b> (202@gw.test)"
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

stop_daemon "$DAEMON_PID"
echo "report mails: ok"
