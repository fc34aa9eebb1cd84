#!/usr/bin/env bash
# A tenant's country_code changes the numbers its dial plan matches, as
# docs/operator-guide.md (section 6) says, on a daemon set up over REST as the
# guide does (tenant office.test, extension 201, trunk carrier: a sipp UAS on
# an address of the test's own, the guide's plan "Default" of 1xxxxxxxxxx to
# the carrier and 011* refused). baresip as 201 dials 12125550100: without a
# country_code the carrier is asked for 12125550100; with country_code 1 the
# number is matched as its ten national digits, so the guide's plan finds no
# rule and the call is refused with 404 (logged); with the pattern
# xxxxxxxxxx the carrier is asked for 2125550100, whether 201 dials
# 12125550100 or 2125550100. The daemon stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"
source "$(dirname "$0")/sipp_calls.sh"

for peer in curl:curl sipp:sip-tester baresip:baresip sox:sox; do
    command -v "${peer%%:*}" >/dev/null || fail "${peer%%:*} is missing: install the Debian package ${peer#*:}"
done

first_start_on_free_ports
root_signin_rows
start_test_daemon
wait_for_port "$http"
PBX=http://127.0.0.1:$http
expect() {
    local got
    got=$(curl -s -u admin:rootpw -X POST "$PBX$1" -d "$2")
    [ "$got" = "$3" ] || fail "POST $1 $2 answered '$got', not '$3'"
}

carrier_ip=127.0.123.5
sipp_carrier "$carrier_ip" 300 -sn uas -m 3
carrier_port=$CARRIER_PORT
expect /rest/system/domains '["office.test"]' '"ok"'
expect /rest/domain/office.test/addacc \
    '{"type":"extensions","account_ext":"201","password":"Sip201-Secret9xQ","web_pass":"Web201-Secret9xQ"}' '{}'
expect /rest/domain/office.test/domain_trunks "{\"name\":\"carrier\",\"reg_registrar\":\"$carrier_ip:$carrier_port\"}" '1'
expect /rest/domain/office.test/edit_trunk/1 "{\"outbound_proxy\":\"$carrier_ip:$carrier_port\"}" '{}'
plan() {
    expect "/rest/domain/office.test/edit_dialplan?dialplan=1" \
        "{\"name\":\"Default\",\"dps\":[{\"preference\":\"100\",\"trunk\":\"1\",\"pattern\":\"$1\",\"replacement\":\"\"},{\"preference\":\"200\",\"trunk\":\"-\",\"pattern\":\"011*\",\"replacement\":\"\"}]}" \
        true
}
plan 1xxxxxxxxxx

baresip_tone "$dir/1000.wav" 1000
BARESIP_DOMAIN=office.test BARESIP_PASSWORD=Sip201-Secret9xQ baresip_phone 201 127.0.0.2 "$dir/1000.wav"

invites() { grep -ac '^INVITE sip:' "$dir/carrier.msg" 2>/dev/null || true; }
# call NUMBER ASKED: 201 dials NUMBER; the carrier's next INVITE asks for
# ASKED, or, with ASKED "-", the call is refused without reaching it.
call() {
    local before closed established
    before=$(invites)
    closed=$(baresip_count 201 CALL_CLOSED)
    established=$(baresip_count 201 CALL_ESTABLISHED)
    baresip_command 201 dial "$1"
    if [ "$2" = - ]; then
        baresip_wait 201 CALL_CLOSED 15 "$closed"
        [ "$(invites)" = "$before" ] || fail "201's call to $1 reached the carrier: $(tail -n 20 "$dir/carrier.msg")"
        return
    fi
    baresip_wait 201 CALL_ESTABLISHED 15 "$established"
    baresip_command 201 hangup
    baresip_wait 201 CALL_CLOSED 15 "$closed"
    local invite
    invite=$(awk 'BEGIN { RS = "\n\n" } /^INVITE / { last = $0 } END { print last }' "$dir/carrier.msg")
    has_line "^INVITE sip:$2@${carrier_ip//./\\.}:$carrier_port;user=phone SIP/2\.0" <<<"$invite" ||
        fail "201's call to $1 asked the carrier for: $(head -n 1 <<<"$invite")"
}

call 12125550100 12125550100
expect /rest/domain/office.test/settings '{"country_code":"1"}' '{}'
call 12125550100 -
wait_for_line "$log" "Call from 201@office\.test \([^)]*\) to 12125550100 refused: 404 Not Found"
plan xxxxxxxxxx
call 12125550100 2125550100
call 2125550100 2125550100

baresip_stop 201
stop_daemon "$DAEMON_PID"
stop_job "$CARRIER_PID"
echo "dial plan by country code: ok"
