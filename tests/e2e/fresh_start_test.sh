#!/usr/bin/env bash
# A fresh start writes pbx.xml with its secret and version, opens its web ports
# and stops on SIGTERM; a second start reads the same pbx.xml back.
source "$(dirname "$0")/harness.sh"

e2e_dir
dir=$DIR
http=$(free_port)
https=$(free_port)
log=$dir/first.log
start_daemon "$log" --no-daemon --dir "$dir" --http-port "$http" --https-port "$https"
wait_for_line "$log" "Starting up version 70.2.1"
head -1 "$log" | grep -qx "Starting up" || fail "first line of standard error"
wait_for_port "$http"
wait_for_port "$https"

secret=$(setting_of "$dir" random)
version=$(setting_of "$dir" version)
[ -n "$secret" ] || fail "no random in pbx.xml"
[ "$version" = "70.2.1" ] || fail "version in pbx.xml: '$version'"
cp "$dir/pbx.xml" "$dir/first.xml"

stop_daemon "$DAEMON_PID"

log2=$dir/second.log
start_daemon "$log2" --no-daemon --dir "$dir" --http-port "$http" --https-port "$https"
wait_for_line "$log2" "Starting up version 70.2.1"
wait_for_port "$http"
[ "$(setting_of "$dir" random)" = "$secret" ] || fail "the secret changed on the second start"
cmp -s "$dir/pbx.xml" "$dir/first.xml" || fail "pbx.xml changed on the second start"
grep -q "FATAL" "$log2" && fail "second start: $(cat "$log2")"
stop_daemon "$DAEMON_PID"
echo "ok"
