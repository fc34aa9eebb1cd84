#!/usr/bin/env bash
# docs/operator-guide.md works as written: on a fresh daemon, with the
# system administrator's password put in, every step of the guide runs in order and
# answers as the guide shows (operator_guide.py); then two baresip phones
# register with the guide's account lines, 201 calls 202 and each hears the
# other's tone, and 201 calls 12125550100, which the guide's dial plan sends
# over its trunk to the carrier (a sipp UAS on 127.0.0.5). The page after the
# sign-in and the REST reference it links are served.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"
command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"
command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"

# The password the guide's first start prints is the harness's "rootpw".
first_start_on_free_ports
root_signin_rows
start_test_daemon
password=rootpw

for attempt in 1 2 3 4 5; do
    CARRIER_PORT=$(port_candidate 127.0.0.5)
    (cd "$dir" && exec timeout 120 sipp -sn uas -m 1 -i 127.0.0.5 -p "$CARRIER_PORT" -timeout 110 -timeout_error \
        -nostdin -trace_msg -message_file "$dir/carrier.msg" >"$dir/carrier.out" 2>&1) &
    CARRIER_PID=$!
    E2E_PIDS+=("$CARRIER_PID")
    wait_until_held "$CARRIER_PID" 20 "udp:127.0.0.5:$CARRIER_PORT" && break
    has_line "already in use" "$dir/carrier.out" || fail "the carrier did not start: $(tail -n 20 "$dir/carrier.out")"
    stop_job "$CARRIER_PID"
done
holds "$CARRIER_PID" "udp:127.0.0.5:$CARRIER_PORT" || fail "the carrier found no port of its own on 127.0.0.5"

mkdir -p "$dir/guide"
accounts=$("$E2E_PYTHON" "$E2E_HERE/operator_guide.py" "$E2E_HERE/../../docs/operator-guide.md" "$dir/guide" \
    "192.0.2.10:5060=127.0.0.5:$CARRIER_PORT" "127.0.0.1:5060=127.0.0.1:$udp" "localhost:8080=127.0.0.1:$http" \
    "k3v9q0x2m7c4t8za=$password") || fail "the guide: $accounts"

# The page after the sign-in says where configuration is done and links the
# reference, which the program data file serves as the build wrote it.
start=$(curl -s "http://127.0.0.1:$http/start.htm")
grep -q "configured over the REST interface" <<<"$start" && grep -qF 'href="/rest.htm"' <<<"$start" ||
    fail "the page after the sign-in: $start"
curl -s "http://127.0.0.1:$http/rest.htm" | cmp -s - "$(dirname "$QUILMD")/rest.htm" ||
    fail "/rest.htm is not the reference the build wrote"

# The phones, as the guide's account lines name them.
account_line() {
    local user=$1 line
    line=$(grep -F "<sip:$user@" <<<"$accounts") || fail "the guide has no account line for $user"
    [[ "$line" =~ \<sip:$user@([^\>]*)\>\;auth_pass=([^\;]*)\;outbound=\"sip:127.0.0.1:$udp\" ]] ||
        fail "the guide's account line for $user: $line"
    BARESIP_DOMAIN=${BASH_REMATCH[1]}
    BARESIP_PASSWORD=${BASH_REMATCH[2]}
}
baresip_tone "$dir/201.wav" 800
baresip_tone "$dir/202.wav" 600
account_line 201
baresip_phone 201 127.0.0.2 "$dir/201.wav"
account_line 202
baresip_phone 202 127.0.0.3 "$dir/202.wav"

# Inside: 202 answers by itself.
baresip_command 201 dial 202
baresip_wait 201 CALL_ESTABLISHED 15
baresip_wait 202 CALL_ESTABLISHED 15
sleep 2
baresip_command 201 hangup
baresip_wait 201 CALL_CLOSED 15
baresip_wait 202 CALL_CLOSED 15
baresip_heard "$(ls "$dir"/phone-202/dump-*-dec.wav | head -n 1)" 800
baresip_heard "$(ls "$dir"/phone-201/dump-*-dec.wav | head -n 1)" 600

# Outside, over the trunk.
established=$(baresip_count 201 CALL_ESTABLISHED)
closed=$(baresip_count 201 CALL_CLOSED)
baresip_command 201 dial 12125550100
baresip_wait 201 CALL_ESTABLISHED 15 "$established"
sleep 1
baresip_command 201 hangup
baresip_wait 201 CALL_CLOSED 15 "$closed"
wait "$CARRIER_PID" || fail "the carrier's call failed: $(tail -n 30 "$dir/carrier.out") $(tail -n 30 "$log")"
has_line '^INVITE sip:12125550100@' "$dir/carrier.msg" || fail "the carrier got no call for 12125550100: $(head -n 30 "$dir/carrier.msg")"

baresip_stop 202
baresip_stop 201
stop_daemon "$DAEMON_PID"
echo "ok"
