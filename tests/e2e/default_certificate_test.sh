#!/usr/bin/env bash
# The daemon's own certificate names the system's host name, its addresses
# and its tenants, so that a device that trusts its root is trusted however it
# reaches the server. The operator makes the tenant pbx.test over REST with
# extension 201: the certificate the HTTPS and SIP-TLS ports present (read
# with openssl) names localhost, the host name, 127.0.0.1 (an iPAddress and
# a dNSName) and pbx.test, and openssl verifies it against the root of
# default_certificate.pem for pbx.test and for 127.0.0.1, not for another
# name. A tenant second.test is added: the certificate is issued anew, on
# the ports and in the file, by the same root. linphonec over TLS with
# verification on (its default, set as well) refuses the server while it
# trusts another authority only, and registers 201 once it trusts that
# root. After a restart the same certificate is presented. A certificate the
# operator put in the default files (openssl's own) stays as it is, however
# the names differ from it.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/linphone.sh"
source "$(dirname "$0")/tls_peers.sh"

first_start_on_free_ports
root_signin_rows
start_test_daemon

rest() {
    PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$@" <<'PY' || fail "REST: $*"
import hashlib, sys
from signin_client import ok, serve, sign_in
port, step = int(sys.argv[1]), sys.argv[2]
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
if step == "first":
    ok(root, "POST", "/rest/system/domains", ["pbx.test"], '"ok"')
    ok(root, "POST", "/rest/domain/pbx.test/addacc",
       {"type": "extensions", "account_ext": "201", "password": "pw201secret"}, "{}")
else:
    ok(root, "POST", "/rest/system/domains", [step], '"ok"')
PY
}

# presented PORT: the certificate the port presents (PEM).
presented() {
    openssl s_client -connect "127.0.0.1:$1" -servername pbx.test </dev/null 2>/dev/null | openssl x509 2>/dev/null
}
# alt_names PORT: its subjectAltNames, one a line.
alt_names() {
    presented "$1" | openssl x509 -noout -ext subjectAltName 2>/dev/null | tail -n +2 | tr ',' '\n' | sed 's/^ *//'
}
has_alt_name() {
    alt_names "$1" | has_line -xF "$2"
}
# verified PORT OPTION VALUE: openssl trusts the presented certificate, by the
# root of default_certificate.pem alone, for the name or address.
verified() {
    openssl s_client -connect "127.0.0.1:$1" -servername pbx.test -CAfile "$dir/root.pem" "$2" "$3" \
        -verify_return_error </dev/null >"$dir/verify.txt" 2>&1 && grep -q "Verify return code: 0 (ok)" "$dir/verify.txt"
}
# The second certificate of the file: the root authority.
awk '/BEGIN CERTIFICATE/ { n++ } n == 2' "$dir/default_certificate.pem" >"$dir/root.pem"
grep -q "BEGIN CERTIFICATE" "$dir/root.pem" || fail "no root in default_certificate.pem: $(head -c 300 "$dir/default_certificate.pem")"

rest first
eventually 15 has_alt_name "$https" "DNS:pbx.test" || fail "the certificate does not name pbx.test: $(alt_names "$https")"
host=$(hostname | tr 'A-Z' 'a-z')
wanted=("DNS:localhost" "DNS:pbx.test" "IP Address:127.0.0.1" "DNS:127.0.0.1")
# The host name is there when a dNSName can hold it (letters, digits, '-', '_', dots).
[[ "$host" =~ ^[a-z0-9_]([a-z0-9_-]*[a-z0-9_])?(\.[a-z0-9_]([a-z0-9_-]*[a-z0-9_])?)*$ ]] && wanted+=("DNS:$host")
for port in "$https" "$tls"; do
    for name in "${wanted[@]}"; do
        has_alt_name "$port" "$name" || fail "port $port: no $name in $(alt_names "$port")"
    done
done
verified "$https" -verify_hostname pbx.test || fail "openssl does not trust the certificate for pbx.test: $(cat "$dir/verify.txt")"
verified "$https" -verify_ip 127.0.0.1 || fail "openssl does not trust the certificate for 127.0.0.1: $(cat "$dir/verify.txt")"
verified "$tls" -verify_hostname pbx.test || fail "the SIP-TLS port: $(cat "$dir/verify.txt")"
! verified "$https" -verify_hostname other.test || fail "openssl trusts the certificate for other.test"

# A new tenant: a new certificate by the same root, on the ports and on disk.
before=$(presented "$https" | openssl x509 -noout -fingerprint -sha256)
rest second.test
eventually 15 has_alt_name "$https" "DNS:second.test" || fail "the certificate does not name second.test: $(alt_names "$https")"
[ "$(presented "$https" | openssl x509 -noout -fingerprint -sha256)" != "$before" ] || fail "the same certificate"
verified "$https" -verify_hostname second.test || fail "openssl does not trust the new certificate: $(cat "$dir/verify.txt")"
awk '/BEGIN CERTIFICATE/ { n++ } n == 2' "$dir/default_certificate.pem" | cmp -s - "$dir/root.pem" ||
    fail "the root changed"
openssl x509 -in "$dir/default_certificate.pem" -noout -ext subjectAltName | has_line -F "DNS:second.test" ||
    fail "default_certificate.pem does not name second.test"

# linphonec over TLS, verifying the server's certificate and its name
# (127.0.0.1, the address it registers at), trusting ROOT alone.
linphone_tls() {
    cp "$1" "$phone_home/trust.pem"
    chmod a+r "$phone_home/trust.pem"
    cat >"$phone_rc" <<RC
[sip]
bind_address=127.0.0.1
use_ipv6=0
sip_port=0
sip_tcp_port=0
sip_tls_port=-1
root_ca=$phone_home/trust.pem
verify_server_certs=1
verify_server_cn=1
[rtp]
audio_rtp_port=-1
RC
    if [ "$(id -u)" = 0 ]; then chown -R "$phone_uid:$phone_uid" "$phone_home"; fi
    phone init -c "$phone_rc" -d 6 -l "$phone_home/linphonec.log" >"$phone_home/init.txt" 2>&1 ||
        fail "linphonecsh init failed: $(cat "$phone_home/init.txt")"
    local i
    for ((i = 0; i < 100; i++)); do
        [[ "$(phone status register 2>&1)" == registered=* ]] && break
        nap 0.1
    done
    [[ "$(phone status register 2>&1)" == registered=* ]] || fail "linphonec does not take commands: $(tail -n 20 "$phone_home/linphonec.log")"
    phone generic "register sip:201@pbx.test sip:127.0.0.1:$tls;transport=tls pw201secret" >"$phone_home/register.txt" 2>&1 ||
        fail "linphonec register failed: $(cat "$phone_home/register.txt")"
}
linphone_quit() {
    local i
    phone exit >/dev/null 2>&1 || true
    for ((i = 0; i < 100; i++)); do
        [ -z "$(phone_pids)" ] && break
        nap 0.1
    done
    phone_kill
}
linphone_setup "audio_rtp_port=-1"
tls_ca "$dir/other"
linphone_tls "$dir/other/root.pem"
eventually 15 grep -q "SSL handshake failed" "$phone_home/linphonec.log" ||
    fail "linphone trusting another authority did not refuse the server: $(grep -a "TLS\|SSL\|certificate" "$phone_home/linphonec.log" | tail -n 10)"
[[ "$(phone status register 2>&1)" != registered,* ]] || fail "linphone registered while trusting another authority"
linphone_quit
mv "$phone_home/linphonec.log" "$phone_home/linphonec-refused.log"
linphone_tls "$dir/root.pem"
for ((i = 0; i < 200; i++)); do
    [[ "$(phone status register 2>&1)" == registered,* ]] && break
    nap 0.1
done
[[ "$(phone status register 2>&1)" == registered,* ]] ||
    fail "linphone trusting the root did not register: $(phone status register 2>&1) $(grep -a "TLS\|SSL\|certificate\|flags=" "$phone_home/linphonec.log" | tail -n 10)"
grep -q "Found certificate depth=\[0\], flags=\[\]" "$phone_home/linphonec.log" ||
    fail "linphone did not check the certificate: $(grep -a "certificate" "$phone_home/linphonec.log" | tail -n 5)"
linphone_quit

# A restart presents the same certificate.
kept=$(presented "$https" | openssl x509 -noout -fingerprint -sha256)
stop_daemon "$DAEMON_PID"
start_listening_daemon "$log.2"
wait_for_line "$log.2" "Listening for HTTPS"
[ "$(presented "$https" | openssl x509 -noout -fingerprint -sha256)" = "$kept" ] ||
    fail "after the restart another certificate: $(alt_names "$https")"
! grep -q "Renewed the default certificate" "$log.2" || fail "the restart renewed the certificate"

# A certificate of the operator's own in the default files stays.
stop_daemon "$DAEMON_PID"
tls_ca "$dir/ca"
tls_leaf "$dir/ca" operator operator.test "DNS:operator.test"
cp "$dir/ca/operator.pem" "$dir/default_certificate.pem"
cp "$dir/ca/operator.key" "$dir/default_key.pem"
cp "$dir/default_certificate.pem" "$dir/operator.copy"
open_test_dir
start_listening_daemon "$log.3" --log 7
declined() { [ "$(grep -c "The default certificate is the operator's own: its names stay" "$log.3")" -ge "$1" ]; }
# The start's look at the names comes before the lines of the start screen;
# a new tenant's names make another.
wait_for_line "$log.3" "Listening for HTTPS"
declined 1 || fail "the start did not look at the names: $(grep -a "certificate" "$log.3" | tail -n 5)"
rest third.test
eventually 15 declined 2 || fail "the new tenant's names were not looked at: $(grep -a "certificate" "$log.3" | tail -n 5)"
cmp -s "$dir/default_certificate.pem" "$dir/operator.copy" || fail "the operator's certificate file changed"
presented "$https" | openssl x509 -noout -subject | has_line "operator.test" ||
    fail "the operator's certificate is not presented: $(presented "$https" | openssl x509 -noout -subject)"
! grep -q "Renewed the default certificate" "$log.3" || fail "the operator's certificate was renewed"

stop_daemon "$DAEMON_PID"
echo "ok"
