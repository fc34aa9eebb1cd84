#!/usr/bin/env bash
# A wake-up call that the room does not take: extension 102's wake-up time
# is the next minute; the daemon calls 102's phone (sipp at 127.0.0.2),
# which refuses it as busy, and the tenant's "missed wake-up" action URL
# reaches python3's http.server (the stand-in of the hotel's web
# application) with the room and the tenant, and the tenant's failure
# address gets the mail naming the room (aiosmtpd with STARTTLS and AUTH as
# the mail server). The daemon stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
source "$(dirname "$0")/tls_peers.sh"
source "$(dirname "$0")/smtp_peer.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_app=9" "log_event_webclient=9" "log_event_email=9"
"$E2E_PYTHON" "$E2E_HERE/root_password_settings.py" "$dir" "$E2E_HERE/../../src/storage/cell_crypt.cpp"
tls_ca "$dir/ca"
tls_leaf "$dir/ca" smtp mx.test "IP:127.0.0.1"
smtp_server mx
"$E2E_PYTHON" "$E2E_HERE/settings_edit.py" "$dir/pbx.xml" "email_smtp=127.0.0.1:$SMTP_PORT" "email_user=mailer" \
    "email_from=PBX <pbx@pbx.test>" "email_list_performance="
# The password goes in as text; the daemon encrypts it when it saves.
sed -i 's#<email_pass encrypted="true">[^<]*</email_pass>#<email_pass>mail-secret</email_pass>#' "$dir/pbx.xml"
row certificates/1.xml "<subject>Test Root</subject><type>server</type><public>$(cat "$dir/ca/root.pem")</public>"
http_directory_server "$dir/www" "$dir/http.log"
url="{\"url\":\"http://127.0.0.1:$HTTP_SERVER_PORT/missed?room={extension}&amp;domain={domain}\"}"
TENANT_DOMAIN="<acturl_missedwakeup>$url</acturl_missedwakeup><wakeup_retries>1</wakeup_retries><wakeup_fail_email>desk@mx.test</wakeup_fail_email>" \
    TENANT_WHITE_LIST=127.0.0.2/32 tenant_rows 100
# The daemon reads the time as the next minute's at its start, so the call
# comes a minute after it: not too near the minute's end. A start that ends
# in that minute or later (a loaded machine) would find the call due at once,
# before the phone is there: the daemon starts again with the next minute.
for attempt in 1 2 3; do
    while [ "$(date -u +%S)" -ge 45 ]; do nap 1; done
    wake_at=$(($(date -u +%s) / 60 * 60 + 60))
    wake=$(date -u -d "@$wake_at" +%H:%M)
    tenant_extension 102 "<wakeup>${wake#0}</wakeup>"
    start_test_daemon
    [ "$(date -u +%s)" -ge "$wake_at" ] || break
    [ "$attempt" -lt 3 ] || fail "the daemon's start lasted into the wake-up minute $wake in three tries (a loaded machine)"
    stop_daemon "$DAEMON_PID"
done
started=$(date +%s)

sipp_register 102 pw102secret 127.0.0.2
port_102=$SIPP_PORT
# The phone waits for the call from shortly before it is due.
while [ $(($(date +%s) - started)) -lt 30 ]; do sleep 1; done
sipp_device_scenario room102 busy
sipp_device room102 127.0.0.2 "$port_102"
room=$DEVICE_PID
wait_for_line "$log" "Wakeup call for 102@pbx.test" 100
sipp_done "102 refusing the wake-up call" "$room" room102
wait_for_line "$dir/http.log" "GET /missed\\?room=102&domain=pbx.test HTTP" 30
wait_for_line "$log" "Caller: Called party rejected or did not press any DTMF after connecting" 10
n=$(mail_to mx desk@mx.test "Wakeup service: ")
"$E2E_PYTHON" - "$dir/mx/$n.eml" <<'PY' || fail "the failure mail: $(cat "$dir/mx/$n.eml")"
import email, email.policy, sys
m = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
assert m["Subject"] == "Wakeup service: 102@pbx.test did not answer the wakeup call.", m["Subject"]
text = m.get_content()
assert "Please send someone to the guest room and wake them up!" in text, text
PY
stop_daemon "$DAEMON_PID"
echo "ok"
