#!/usr/bin/env bash
# The system's HTTP client over TLS. A call from 100 to 102 ends; its CDR goes
# to two HTTPS receivers of the tenant's list ("webcdrs:"), both Python's
# http.server behind ssl with certificates of a test authority that the
# "certificates" table trusts for servers: the one whose certificate names
# 127.0.0.1 gets the document intact, the one whose certificate names another
# host is refused ("Certificate for %s could not be verified") and never sees
# a request line. The tenant's new-call action URL goes over https to nginx on an
# address of its own, whose access log shows the path.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
source "$(dirname "$0")/tls_peers.sh"

first_start_on_free_ports "log_event_app=9" "log_event_general=9" "log_event_soap=9" "log_event_webclient=9" \
    "log_event_tls=9"
tls_ca "$dir/ca"
tls_leaf "$dir/ca" receiver receiver.test "DNS:receiver.test,IP:127.0.0.1"
tls_leaf "$dir/ca" wrong other.test "DNS:other.test"
tls_leaf "$dir/ca" hook hook.test "IP:127.0.77.3"
https_receiver good receiver
good=$RECEIVER_PORT
https_receiver bad wrong
bad=$RECEIVER_PORT
https_nginx 127.0.77.3 hook

hook="{\"url\":\"https://127.0.77.3:$NGINX_PORT/hook/new-call?target={target}\",\"method\":\"GET\"}"
TENANT_DOMAIN="<cdr_adr>webcdrs:127.0.0.1:$good/cdr webcdrs:127.0.0.1:$bad/cdr</cdr_adr><acturl_newcall>$hook</acturl_newcall>" \
    tenant_rows 100 102
row certificates/1.xml "<subject>Test Root</subject><type>server</type><public>$(cat "$dir/ca/root.pem")</public>"
start_test_daemon

sipp_register 102 pw102secret 127.0.0.4
phone=$SIPP_PORT
sipp_device_scenario answering answer
sipp_caller_scenario caller_bye auth bye
sipp_device answering 127.0.0.4 "$phone"
device=$DEVICE_PID
sipp_call "a call from 100 to 102" caller_bye 127.0.0.2 102 100 pw100secret
sipp_done "102 answering" "$device" answering
# The Call-ID of the INVITE this caller sent: a stray message for another
# test's phone that once had this address and port may come first.
call_id=$(awk '{ sub(/\r$/, "") } /^INVITE sip:102@/ { invite = 1 } invite && /^Call-ID:/ { print $2; exit }' \
    "$dir/caller_bye.msg")
[ -n "$call_id" ] || fail "no Call-ID in the caller's trace"

eventually 10 test -s "$dir/good.requests" || fail "the HTTPS receiver got no CDR: $(tail -n 40 "$log")"
wait_for_line "$log" "SOAP: Store CDR in https://127.0.0.1:$good/cdr"
[ "$(cat "$dir/good.requests")" = "POST /cdr HTTP/1.1" ] || fail "requests: $(cat "$dir/good.requests")"
read -r announced got <"$dir/good.lengths"
[ "$announced" = "$got" ] && [ "$got" -gt 0 ] || fail "the CDR body was cut: $announced announced, $got received"
"$E2E_PYTHON" - "$dir/good.body.1" "$call_id" <<'PY' || fail "the CDR body: $(cat "$dir/good.body.1")"
import json, sys
doc = json.load(open(sys.argv[1]))
text = json.dumps(doc)
sys.exit(0 if sys.argv[2] in text else 1)
PY
wait_for_line "$log" "Certificate for 127.0.0.1 could not be verified"
[ ! -s "$dir/bad.requests" ] || fail "the receiver with another name saw a request: $(cat "$dir/bad.requests")"
ls "$dir"/bad.body.* >/dev/null 2>&1 && fail "the receiver with another name got a body"

eventually 10 grep -q "GET /hook/new-call?target=" "$dir/nginx/access.log" ||
    fail "nginx got no action URL: $(cat "$dir/nginx/access.log" "$dir/nginx/error.log") $(grep -i "action url\|127.0.77.3\|acturl" "$log" | tail -n 20)"
grep -q "Initialize TLS connection" "$log" || fail "no TLS start in the log"

stop_daemon "$DAEMON_PID"
echo "https client: ok"
