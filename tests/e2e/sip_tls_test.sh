#!/usr/bin/env bash
# The daemon's SIP-TLS port completes a handshake with openssl s_client, and an
# OPTIONS sent inside the session gets "SIP/2.0 200 Ok" on the same connection;
# gnutls-cli, the other library, completes one too.
source "$(dirname "$0")/harness.sh"

command -v openssl >/dev/null || fail "openssl is missing: install the Debian package openssl (scripts/setup.sh installs it)"
command -v gnutls-cli >/dev/null || fail "gnutls-cli is missing: install the Debian package gnutls-bin (scripts/setup.sh installs it)"

first_start_on_free_ports "out_of_dialog_options=true"

# The tests' own address is white-listed so that its probes never block it.
mkdir -p "$dir/accesslist"
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<row><adr>127.0.0.1</adr><mask>32</mask><type>true</type></row>' \
    >"$dir/accesslist/1.xml"
chmod -R a+rwX "$dir/accesslist"

log=$dir/daemon.log
start_listening_daemon "$log"
wait_for_line "$log" "Starting up version 70.2.1"
wait_for_port "$tls"

options() {
    printf 'OPTIONS sip:127.0.0.1:%s SIP/2.0\r\n' "$tls"
    printf 'Via: SIP/2.0/TLS 127.0.0.1:5999;branch=z9hG4bK-tls-%s\r\n' "$1"
    printf 'From: <sip:probe@127.0.0.1>;tag=tls%s\r\n' "$1"
    printf 'To: <sip:127.0.0.1:%s>\r\n' "$tls"
    printf 'Call-ID: tls-options-%s@127.0.0.1\r\n' "$1"
    printf 'CSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n'
}

for version in -tls1_3 -tls1_2; do
    # The session stays open while the answer comes back.
    { options "$version"; sleep 3; } |
        timeout 20 openssl s_client -connect "127.0.0.1:$tls" "$version" -quiet >"$dir/s_client$version.out" \
            2>"$dir/s_client$version.err" || true
    grep -q "^SIP/2.0 200 Ok" "$dir/s_client$version.out" ||
        fail "openssl s_client $version: no 200 to OPTIONS: $(head -c 600 "$dir/s_client$version.out") $(tail -5 "$dir/s_client$version.err")"
    grep -q "Call-ID: tls-options-$version@127.0.0.1" "$dir/s_client$version.out" ||
        fail "openssl s_client $version: the answer is not to our OPTIONS"
done

{ options gnutls; sleep 3; } |
    timeout 20 gnutls-cli --insecure --port "$tls" 127.0.0.1 >"$dir/gnutls.out" 2>&1 || true
grep -q "^SIP/2.0 200 Ok" "$dir/gnutls.out" || fail "gnutls-cli: no 200 to OPTIONS: $(tail -20 "$dir/gnutls.out")"

stop_daemon "$DAEMON_PID"
echo "PASS"
