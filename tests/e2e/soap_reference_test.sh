#!/usr/bin/env bash
# docs/soap.md is the SOAP reference the build writes from the dispatcher's
# request table and tools/soap_notes.txt (tools/soap_reference.cpp, beside
# quilmd), and what it shows is what the daemon answers: the committed copy
# equals the build's, and every example of it, sent in its order from this
# machine without a session and with "Host: annex.test" to a daemon started
# for the first time (the ids of earlier answers put in where its head names
# them), is answered with the status and the Body the reference shows ("…"
# standing for any text). A request from an address that
# soap_trusted_ip does not name gets the web server's 302, as the reference
# says. The daemon stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"
built=$(dirname "$QUILMD")/soap.md
committed=$E2E_HERE/../../docs/soap.md
[ -s "$built" ] || fail "the build wrote no $built"
diff -u "$committed" "$built" >/dev/null ||
    fail "docs/soap.md differs from what the dispatcher's table gives; after the change run: cp $built docs/soap.md
$(diff -u "$committed" "$built" | head -n 40)"

first_start_on_free_ports
start_test_daemon
wait_for_port "$http"

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" - "$committed" "$http" <<'PY' || fail "the daemon answers otherwise than docs/soap.md shows"
import sys
from soap_examples import examples, filler, matches, send
pairs, operations = examples(sys.argv[1])
if len(pairs) < operations - 2 or operations < 30:
    sys.exit("the reference has %d operations and %d examples" % (operations, len(pairs)))
ids = filler(sys.argv[1])
if not ids.names:
    sys.exit("the reference names no id of an answer in its head")
failed = []
for request, status, answer in pairs:
    sent, left = ids.filled(request)
    if left:
        sys.exit("%s holds %s, for which the reference names no answer before it" % (request, " ".join(left)))
    got_status, got = send(int(sys.argv[2]), "annex.test", sent)
    ids.answered(request, got)
    if str(got_status) != status or not matches(answer, got):
        failed.append("%s\n  answered %d %s\n  the reference shows %s %s" % (sent, got_status, got, status, answer))
# Every id the head names stood for a number a first start answered.
for name, (operation, nth) in ids.names.items():
    if name not in ids.ids:
        failed.append("%s: %s's example %d answered no id" % (name, operation, nth))
for f in failed:
    print(f)
sys.exit(1 if failed else 0)
PY

# From an address soap_trusted_ip does not name, the request is the web
# server's: a page asked for without a sign-in.
stop_daemon "$DAEMON_PID"
settings_set "$dir" soap_trusted_ip=192.0.2.20
start_test_daemon
wait_for_port "$http"
got=$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' -H 'Content-Type: text/xml' "http://127.0.0.1:$http/" \
    --data-binary '<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><CountRegistrations/></s:Body></s:Envelope>')
[ "$got" = "302 http://127.0.0.1:$http/welcome.htm" ] || fail "an untrusted SOAP request was answered $got"
stop_daemon "$DAEMON_PID"
echo "ok"
