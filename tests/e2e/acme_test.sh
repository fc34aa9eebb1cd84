#!/usr/bin/env bash
# A tenant's certificate from an ACME authority: pebble on an address of its
# own, with a dnsmasq that answers the test's names with 127.0.0.1, validates
# http-01 against the daemon's web port. Creating the tenant t1.acme.test over
# REST makes the built-in acme.js register an account, answer the challenge,
# send a request made by generateCsr and import the certificate: the HTTPS
# and SIP TLS ports then present it, issued by pebble's intermediate, for that
# name, and the certificates table lists it. Deleting the tenant takes it out
# of both again.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/tls_peers.sh"

command -v pebble >/dev/null || fail "pebble is missing: install the Debian package pebble (scripts/setup.sh installs it)"
command -v dnsmasq >/dev/null || fail "dnsmasq is missing: install the Debian package dnsmasq-base (scripts/setup.sh installs it)"

acme_ip=127.0.129.1
dns_ip=127.0.129.2
first_start_on_free_ports
root_signin_rows
tls_ca "$dir/ca"
tls_leaf "$dir/ca" pebble "$acme_ip" "IP:$acme_ip"
row certificates/1.xml "<subject>Test Root</subject><type>server</type><public>$(cat "$dir/ca/root.pem")</public>"
start_test_daemon

# The test's name server on $dns_ip:$dns_port, then pebble on $acme_ip; each
# moves to another port when the one it was given was taken.
for attempt in 1 2 3 4 5; do
    dns_port=$(port_candidate "$dns_ip")
    dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts --bind-interfaces \
        --listen-address="$dns_ip" --port="$dns_port" --address=/acme.test/127.0.0.1 --pid-file= \
        --log-facility=- >"$dir/dnsmasq.log" 2>&1 &
    dns_pid=$!
    E2E_PIDS+=("$dns_pid")
    wait_until_held "$dns_pid" 5 "udp:$dns_ip:$dns_port" && break
    kill "$dns_pid" 2>/dev/null || true
    wait "$dns_pid" 2>/dev/null || true
    dns_pid=""
done
[ -n "$dns_pid" ] || fail "dnsmasq did not start: $(cat "$dir/dnsmasq.log")"

for attempt in 1 2 3 4 5; do
    acme_port=$(port_candidate "$acme_ip")
    manage_port=$(port_candidate "$acme_ip")
    cat >"$dir/pebble.json" <<JSON
{"pebble": {"listenAddress": "$acme_ip:$acme_port", "managementListenAddress": "$acme_ip:$manage_port",
  "certificate": "$dir/ca/pebble.leaf", "privateKey": "$dir/ca/pebble.key", "httpPort": $http,
  "tlsPort": $https, "ocspResponderURL": "", "externalAccountBindingRequired": false}}
JSON
    PEBBLE_VA_NOSLEEP=1 pebble -config "$dir/pebble.json" -dnsserver "$dns_ip:$dns_port" >"$dir/pebble.log" 2>&1 &
    pebble_pid=$!
    E2E_PIDS+=("$pebble_pid")
    wait_until_held "$pebble_pid" 10 "tcp:$acme_ip:$acme_port" "tcp:$acme_ip:$manage_port" && break
    kill "$pebble_pid" 2>/dev/null || true
    wait "$pebble_pid" 2>/dev/null || true
    pebble_pid=""
done
[ -n "$pebble_pid" ] || fail "pebble did not start: $(cat "$dir/pebble.log")"

rest() {
    curl -sS -u admin:rootpw -H "Host: 127.0.0.1:$http" -X "$1" ${3:+--data "$3"} "http://127.0.0.1:$http$2"
}
rest POST /rest/system/config "{\"acme_url\":\"https://$acme_ip:$acme_port/dir\"}" >/dev/null ||
    fail "the authority's address was not set"
[ "$(rest POST /rest/system/domains '["t1.acme.test"]')" = '"ok"' ] || fail "tenant t1.acme.test not made"
eventually 60 grep -q "ACME: certificate for t1.acme.test imported" "$log" ||
    fail "no certificate: $(grep -a "ACME" "$log" | tail -n 20) $(tail -n 20 "$dir/pebble.log")"
grep -q "acme-challenge" "$dir/pebble.log" || fail "pebble fetched no http-01 token: $(tail -n 20 "$dir/pebble.log")"

# presented_issuer PORT NAME: issuer, subject and names of the certificate
# the TLS port presents for the name.
presented_issuer() {
    openssl s_client -connect "127.0.0.1:$1" -servername "$2" </dev/null 2>/dev/null |
        openssl x509 -noout -issuer -subject -ext subjectAltName 2>/dev/null || true
}
intermediate=$(curl -sS --cacert "$dir/ca/root.pem" "https://$acme_ip:$manage_port/intermediates/0" |
    openssl x509 -noout -subject | sed 's/^subject=//')
[ -n "$intermediate" ] || fail "no intermediate from pebble"
for port in "$https" "$tls"; do
    shown=$(presented_issuer "$port" t1.acme.test)
    has_line -F "issuer=${intermediate# }" <<<"$shown" ||
        fail "port $port presents t1.acme.test as $shown, not issued by $intermediate"
    has_line -F "DNS:t1.acme.test" <<<"$shown" || fail "the certificate does not name t1.acme.test: $shown"
done
stored() { rest GET /rest/system/certs | has_line -E '"subject": ?"t1\.acme\.test"'; }
stored || fail "the certificate is not in the table: $(rest GET /rest/system/certs | head -c 600)"

[ "$(rest DELETE /rest/system/domains/t1.acme.test)" = "true" ] || fail "tenant not deleted"
shown=$(presented_issuer "$https" t1.acme.test)
has_line -F "$intermediate" <<<"$shown" && fail "after the deletion t1.acme.test still has the authority's certificate"
[ -n "$shown" ] || fail "after the deletion the TLS port presents nothing"
! stored || fail "the certificate row outlived the tenant"

stop_daemon "$DAEMON_PID"
echo "acme: ok"
