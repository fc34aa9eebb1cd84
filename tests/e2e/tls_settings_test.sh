#!/usr/bin/env bash
# The TLS settings reach the daemon's sessions, shown with openssl s_client:
# under tls_min_version "tls13" a TLS 1.2 client is refused on the HTTPS port,
# and after a restart with "tls12" it is served; with ignore_wrong_domain
# "true" a Client Hello naming a tenant (in any letter case) or the system's
# own name (sys_adr) passes and one naming an unknown host, or none, is
# refused; sni_sip_ldap "true" exempts the SIP-TLS port from that refusal.
source "$(dirname "$0")/harness.sh"

command -v openssl >/dev/null || fail "openssl is missing: install the Debian package openssl (scripts/setup.sh installs it)"

first_start_on_free_ports
tenant_rows
# Level 8 shows why a Client Hello was refused.
edit_settings() { "$E2E_PYTHON" "$E2E_HERE/settings_edit.py" "$dir/pbx.xml" "$@"; }
edit_settings tls_min_version=tls13 ignore_wrong_domain=true sys_adr=pbx-admin.test sni_sip_ldap=true log_event_tls=8

# hello NAME PORT S_CLIENT-OPTIONS...: one handshake, its report in
# $dir/NAME.err; the status is s_client's (0: the handshake went through).
hello() {
    local name=$1 port=$2
    shift 2
    timeout 20 openssl s_client -connect "127.0.0.1:$port" -brief "$@" </dev/null >"$dir/$name.out" 2>"$dir/$name.err"
}

# served NAME VERSION PORT OPTIONS...: the handshake completes with VERSION
# ("TLSv1.2", "TLSv1.3").
served() {
    local name=$1 version=$2
    shift 2
    hello "$name" "$@" || fail "$name: refused: $(tail -5 "$dir/$name.err")"
    grep -q "^CONNECTION ESTABLISHED" "$dir/$name.err" || fail "$name: no connection: $(cat "$dir/$name.err")"
    grep -q "^Protocol version: $version\$" "$dir/$name.err" ||
        fail "$name: not $version: $(grep '^Protocol' "$dir/$name.err")"
}

# How often the daemon's log holds the fixed text.
logged() { grep -cF -- "$1" "$log" || true; }

# logged_more TEXT N: the log holds the line more than N times, counted anew
# at each try of eventually (a count passed as its argument is taken once).
logged_more() { [ "$(logged "$1")" -gt "$2" ]; }

# refused NAME LOG-LINE PORT OPTIONS...: the handshake fails, and the daemon
# logs why (a fixed text) once more than before.
refused() {
    local name=$1 why=$2 status=0 before
    shift 2
    before=$(logged "$why")
    hello "$name" "$@" || status=$?
    [ "$status" != 124 ] || fail "$name: the daemon neither served nor closed the connection"
    [ "$status" != 0 ] && ! grep -q "^CONNECTION ESTABLISHED" "$dir/$name.err" ||
        fail "$name: served although it should be refused: $(cat "$dir/$name.err")"
    eventually 10 logged_more "$why" "$before" || fail "$name: the daemon did not log '$why'"
}

start_test_daemon
wait_for_port "$https"

# The minimum version: TLS 1.2 gets the protocol_version alert, TLS 1.3 passes.
refused min_tls12 "TLS version TLS1.2 is not supported" "$https" -tls1_2 -servername pbx.test
grep -qi "protocol version" "$dir/min_tls12.err" || fail "min_tls12: no protocol_version alert: $(cat "$dir/min_tls12.err")"
served min_tls13 TLSv1.3 "$https" -tls1_3 -servername pbx.test

# The server names: a tenant's in other letters, sys_adr, an unknown one, none.
served sni_tenant TLSv1.3 "$https" -tls1_3 -servername PBX.Test
grep -qF "Client hello SNI for PBX.Test" "$log" || fail "sni_tenant: the tenant's name was not what let it in"
served sni_system TLSv1.3 "$https" -tls1_3 -servername pbx-admin.test
refused sni_unknown "Client hello SNI unknown.test does not match any tenant name" "$https" -tls1_3 -servername unknown.test
refused sni_none "Client hello did not match any known address, ignoring it" "$https" -tls1_3 -noservername
# SIP and LDAP connections are exempt under sni_sip_ldap "true".
served sip_exempt TLSv1.3 "$tls" -tls1_3 -servername unknown.test
# The default client minimum "tls10" is the daemon's own choice: no warning.
[ "$(logged "allows versions before TLS 1.2")" = 0 ] ||
    fail "the daemon's own default drew a warning: $(grep -F Warning "$log")"

stop_daemon "$DAEMON_PID"

# The same directory with the default minimum and sni_sip_ldap: TLS 1.2 is
# served now, and the SIP port checks the name too.
edit_settings tls_min_version=tls12 sni_sip_ldap=auto
start_test_daemon
wait_for_port "$https"
served tls12_again TLSv1.2 "$https" -tls1_2 -servername pbx.test
served sip_tenant TLSv1.2 "$tls" -tls1_2 -servername pbx.test
refused sip_unknown "Client hello SNI unknown.test does not match any tenant name" "$tls" -tls1_2 -servername unknown.test

stop_daemon "$DAEMON_PID"
echo "PASS"
