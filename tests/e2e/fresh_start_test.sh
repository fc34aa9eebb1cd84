#!/usr/bin/env bash
# A fresh start writes pbx.xml with its secret and version, opens its web ports
# and stops on SIGTERM; a second start reads the same pbx.xml back.
source "$(dirname "$0")/harness.sh"

e2e_dir
dir=$DIR
daemon_port http --http-port tcp
daemon_port https --https-port tcp
log=$dir/first.log
start_listening_daemon "$log"
wait_for_line "$log" "Starting up version 70.2.1"
head -1 "$log" | has_line -x "Starting up" || fail "first line of standard error"
wait_for_port "$http"
wait_for_port "$https"

secret=$(setting_of "$dir" random)
version=$(setting_of "$dir" version)
[ -n "$secret" ] || fail "no random in pbx.xml"
[ "$version" = "70.2.1" ] || fail "version in pbx.xml: '$version'"
# The web ports are the command line's, written on each start: one moved
# because another program had it (start_listening_daemon) is no change.
without_ports() { grep -v "<ip_https\?_port>" "$1"; }
without_ports "$dir/pbx.xml" >"$dir/first.xml"

stop_daemon "$DAEMON_PID"

log2=$dir/second.log
start_listening_daemon "$log2"
wait_for_line "$log2" "Starting up version 70.2.1"
wait_for_port "$http"
[ "$(setting_of "$dir" random)" = "$secret" ] || fail "the secret changed on the second start"
without_ports "$dir/pbx.xml" | cmp -s - "$dir/first.xml" || fail "pbx.xml changed on the second start"
grep -q "FATAL" "$log2" && fail "second start: $(cat "$log2")"
stop_daemon "$DAEMON_PID"
echo "ok"
