#!/usr/bin/env bash
# What an operator sees when quilmd starts at the default log level: the
# version, the root directory, where phones and browsers reach it (SIP over
# UDP, TCP and TLS, HTTP and HTTPS, with the ports it was given) and, on a
# first start, how to sign in, in this order; the lines for developers (the
# unregistered providers, the missing vendor certificates) only at a level
# above the default.
source "$(dirname "$0")/harness.sh"

# line_of FILE PATTERN: the number of the first line matching, failing when none.
line_of() {
    local n
    n=$(grep -n -E -m1 -- "$2" "$1" | cut -d: -f1)
    [ -n "$n" ] || fail "no line '$2' in $1: $(cat "$1")"
    echo "$n"
}

# A first start on a directory of its own draws the password: its sign-in
# line comes after the lines of where it listens, whichever ports it got.
e2e_dir
fresh=$DIR
if [ "$(id -u)" = 0 ]; then chown -R nobody: "$fresh"; fi
first=$fresh/first.log
start_daemon "$first" --no-daemon --dir "$fresh" --http-port "$(port_candidate 127.0.0.1)" \
    --https-port "$(port_candidate 127.0.0.1)"
wait_for_line "$first" "^First start: sign in"
[ "$(line_of "$first" "(Not listening|Listening) for HTTPS")" -lt "$(line_of "$first" "^First start: sign in")" ] ||
    fail "the sign-in line is not after the listening lines: $(cat "$first")"
stop_daemon "$DAEMON_PID"

first_start_on_free_ports

start_test_daemon
wait_for_line "$log" "(Not listening|Listening) for HTTPS"
version=$(line_of "$log" "Starting up version ")
root=$(line_of "$log" "Working Directory is $dir")
sip_udp=$(line_of "$log" "Listening for SIP on UDP .*:$udp( |\$)")
sip_tcp=$(line_of "$log" "Listening for SIP on TCP .*:$tcp( |\$)")
sip_tls=$(line_of "$log" "Listening for SIP on TLS .*:$tls( |\$)")
web=$(line_of "$log" "Listening for HTTP on .*:$http( |\$)")
webs=$(line_of "$log" "Listening for HTTPS on .*:$https( |\$)")
((version < root && root < sip_udp && sip_udp < sip_tcp && sip_tcp < sip_tls && sip_tls < web && web < webs)) ||
    fail "the start-up lines are out of order: $(cat "$log")"
grep -q "^First start" "$log" && fail "a second start showed a password"
grep -q "Optional providers not registered" "$log" && fail "the provider list shows at the default level"
grep -q "Certificate file vendor_ca" "$log" && fail "the vendor certificate lines show at the default level"
stop_daemon "$DAEMON_PID"

# At the detailed level the developers' lines would be there; with every
# optional provider registered there is no list of missing ones to show.
log=$dir/detailed.log
start_listening_daemon "$log" --log 6
wait_for_line "$log" "(Not listening|Listening) for HTTPS"
grep -q "Optional providers not registered" "$log" && fail "optional providers are left unregistered: $(grep 'Optional providers' "$log")"
stop_daemon "$DAEMON_PID"
echo "ok"
