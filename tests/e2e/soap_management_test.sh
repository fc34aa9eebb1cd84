#!/usr/bin/env bash
# A provisioning system manages a tenant over SOAP, posting envelopes from
# 127.0.0.1 (trusted) with curl: CreateDomain t1.test, CreateExtension 100,
# 101 and 102 with their passwords, CreateAccount of the queue 700. baresip
# registers as 100 and 101: GetRegistrations lists each one's contact and
# CountRegistrations answers 2. CreateTrunk to a sipp UAS on 127.0.0.5 and
# CreateDialplan "outside" (pattern 9*), set as 100's plan, carry 100's
# outside call there: asked at the UAS's address with user=phone and shown
# the number DBSet gave the tenant, without a restart. AddCredit answers the balance. ScheduleConference
# invites 101 and an address: aiosmtpd receives the invitation with its
# calendar.ics. While 100 talks to 101, ReferCallRequest moves 100's call:
# 101 then talks to 102. A mistyped tenant t2.test answers "Wrong domain" and
# changes nothing; "alias" as a column of CreateAccount is refused.
# DeleteConference, DeleteTrunk, DeleteDomain; the daemon stops cleanly.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
source "$(dirname "$0")/outbound_trunks.sh"
source "$(dirname "$0")/baresip.sh"
source "$(dirname "$0")/tls_peers.sh"
source "$(dirname "$0")/smtp_peer.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"
command -v xmllint >/dev/null || fail "xmllint is missing: install the Debian package libxml2-utils (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_soap=9" "log_event_email=9"
tls_ca "$dir/ca"
tls_leaf "$dir/ca" smtp mx.test "IP:127.0.0.1"
smtp_server mx
"$E2E_PYTHON" "$E2E_HERE/settings_edit.py" "$dir/pbx.xml" "email_smtp=127.0.0.1:$SMTP_PORT" "email_user=mailer" \
    "email_from=PBX <pbx@pbx.test>" "email_list_performance="
sed -i 's#<email_pass encrypted="true">[^<]*</email_pass>#<email_pass>mail-secret</email_pass>#' "$dir/pbx.xml"
row certificates/1.xml "<subject>Test Root</subject><type>server</type><public>$(cat "$dir/ca/root.pem")</public>"
row accesslist/1.xml "<adr>127.0.0.0</adr><mask>8</mask><type>true</type>"
far_end_scenario far answer
far_end_start far 127.0.0.5 1
start_test_daemon

soap() {   # soap BODY: the answer's body, after checking its status line
    local answer
    answer=$(curl -sS -i --max-time 10 -H "Host: 127.0.0.1" -H "Content-Type: text/xml" \
        --data-binary "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>$1</s:Body></s:Envelope>" \
        "http://127.0.0.1:$http/" | tr -d '\r') || fail "no answer to $1"
    head -n 1 <<<"$answer" | has_line "^HTTP/1.1 200 Ok" || fail "$1 answered: $answer"
    sed '1,/^$/d' <<<"$answer"
}
value() {  # value XML NAME: the text of the first element of that local name
    xmllint --xpath "string((//*[local-name()='$2'])[1])" - <<<"$1" 2>/dev/null
}
expect_value() {   # expect_value REQUEST NAME TEXT
    local answer
    answer=$(soap "$1")
    [ "$(value "$answer" "$2")" = "$3" ] || fail "$1: $2 is not $3: $answer"
}
index_of() {
    local answer n
    answer=$(soap "$1")
    n=$(value "$answer" Index)
    [[ "$n" =~ ^[1-9][0-9]*$ ]] || fail "$1 created nothing: $answer"
    echo "$n"
}

tenant=$(index_of "<CreateDomain><Name>t1.test</Name></CreateDomain>")
declare -A account=()
for ext in 100 101 102; do
    account[$ext]=$(index_of "<CreateExtension><Extension>$ext</Extension><Domain>t1.test</Domain><password>pw${ext}secret</password><email_address>u$ext@mx.test</email_address></CreateExtension>")
done
named() {   # named NAME: the ids of the user_alias rows of the name, by DBSearch
    value "$(soap "<DBSearch><Table>user_alias</Table><Column><Name>name</Name><Value>$1</Value></Column></DBSearch>")" Index
}
queue=$(index_of "<CreateAccount><Domain>t1.test</Domain><Type>acds</Type><Name>700</Name><alias>1</alias></CreateAccount>")
wait_for_line "$log" "Unknown parameter alias" 5
[ -n "$(named 700)" ] || fail "the queue has no name"

# A mistyped tenant is no tenant: nothing is made, credited or moved.
expect_value "<CreateExtension><Extension>150</Extension><Domain>t2.test</Domain></CreateExtension>" Index 0
wait_for_line "$log" "Wrong domain t2.test" 5
expect_value "<AddCredit><Domain>t2.test</Domain><Extension>100</Extension><Amount>5</Amount></AddCredit>" Ok false
[ -z "$(named 150)" ] || fail "150 was created for t2.test"

BARESIP_DOMAIN=t1.test
baresip_tone "$dir/tone.wav" 1000
baresip_phone 100 127.0.0.2 "$dir/tone.wav"
baresip_phone 101 127.0.0.3 "$dir/tone.wav"
for pair in 100:127.0.0.2 101:127.0.0.3; do
    answer=$(soap "<GetRegistrations><Extension>${pair%%:*}</Extension><Domain>t1.test</Domain></GetRegistrations>")
    [ "$(value "$answer" Type)" = REGISTER ] && grep -q "${pair#*:}" <<<"$(value "$answer" Contact)" ||
        fail "the registration of ${pair%%:*}: $answer"
done
expect_value "<CountRegistrations><Domain>t1.test</Domain></CountRegistrations>" Result 2
expect_value "<GetRegistrationCount><Domain>t1.test</Domain></GetRegistrationCount>" RegistrationCount 2

# The trunk made at run time calls out as after a restart: at the far end's
# address with user=phone, the tenant's first number (anipolicy "domain") in
# the From.
expect_value "<DBSet><Table>domains</Table><Index>$tenant</Index><Column><Name>anipolicy</Name><Value>domain</Value></Column><Column><Name>ani</Name><Value>12125550170 12125550171</Value></Column></DBSet>" Index "$tenant"
trunk=$(index_of "<CreateTrunk><Name>carrier</Name><Domain>t1.test</Domain><type>gateway</type><reg_registrar>127.0.0.5:$FAR_PORT</reg_registrar></CreateTrunk>")
plan=$(index_of "<CreateDialplan><Name>outside</Name><Domain>t1.test</Domain><Entry><pattern>9*</pattern><replacement>*</replacement><trunk>carrier</trunk><preference>10</preference></Entry></CreateDialplan>")
expect_value "<SetExtensionParameterRequest><Extension>100@t1.test</Extension><Parameter>dial_plan</Parameter><Value>outside</Value></SetExtensionParameterRequest>" SetExtensionParameterResponse ""
expect_value "<DBGet><Table>users</Table><Index>${account[100]}</Index><Column><Name>dial_plan</Name></Column></DBGet>" Value "$plan"
baresip_command 100 dial 95551234
baresip_wait 100 CALL_ESTABLISHED 20
has_line "^INVITE sip:5551234@127\.0\.0\.5:$FAR_PORT;user=phone SIP/2\.0" "$dir/far.msg" ||
    fail "the trunk's far end got no call to 5551234 at its address: $(head -n 20 "$dir/far.msg")"
grep -i '^From:' "$dir/far.msg" | has_line "<sip:12125550170@127\.0\.0\.5:$FAR_PORT;user=phone>" ||
    fail "the far end was not shown the tenant's first number: $(head -n 20 "$dir/far.msg")"
baresip_command 100 hangup
baresip_wait 100 CALL_CLOSED 15
wait "$FAR_PID" || fail "the far end: $(tail -n 20 "$dir/far.out")"

expect_value "<AddCredit><Domain>t1.test</Domain><Extension>100</Extension><Amount>12.50</Amount></AddCredit>" CreditBalance 12.5
expect_value "<AddCredit><Domain>t1.test</Domain><Extension>100</Extension><Amount>2.5</Amount></AddCredit>" CreditBalance 15

conference=$(index_of "<CreateAccount><Domain>t1.test</Domain><Type>conferences</Type><Name>800</Name></CreateAccount>")
# A booking years ahead of the year the test runs in: a fixed date would
# one day lie in the past.
schedule=$(index_of "<ScheduleConference><Domain>t1.test</Domain><Extension>100</Extension><Room>800</Room><Date>12/30/$(($(date -u +%Y) + 3))</Date><StartTime>2:30PM</StartTime><EndTime>3:30PM</EndTime><Participants>101;guest@mx.test</Participants><Name>Weekly</Name></ScheduleConference>")
for to in u101@mx.test guest@mx.test; do
    n=$(mail_to mx "$to" "")
    grep -q 'calendar.ics' "$dir/mx/$n.eml" || fail "the invitation to $to has no calendar.ics: $(head -c 2000 "$dir/mx/$n.eml")"
done

baresip_phone 102 127.0.0.4 "$dir/tone.wav"
baresip_command 100 dial 101
baresip_wait 100 CALL_ESTABLISHED 20 1
baresip_wait 101 CALL_ESTABLISHED 20
# Another tenant's name moves nothing.
soap "<ReferCallRequest><User>100@t2.test</User><Destination>sip:102@t1.test</Destination></ReferCallRequest>" >/dev/null
nap 1
[ "$(baresip_count 102 "CALL_INCOMING|CALL_ESTABLISHED")" = 0 ] || fail "a call moved for 100@t2.test"
answer=$(soap "<ReferCallRequest><User>100@t1.test</User><Destination>sip:102@t1.test</Destination></ReferCallRequest>")
grep -q "<sns:ReferCallResponse></sns:ReferCallResponse>" <<<"$answer" || fail "ReferCallRequest: $answer"
baresip_wait 102 CALL_ESTABLISHED 20
baresip_wait 100 CALL_CLOSED 20 1
baresip_command 102 hangup
baresip_wait 101 CALL_CLOSED 20

expect_value "<DeleteConference><Domain>t1.test</Domain><Extension>100</Extension><Id>$schedule</Id></DeleteConference>" Index "$schedule"
expect_value "<DeleteTrunk><Name>carrier</Name><Domain>t1.test</Domain></DeleteTrunk>" Ok true
expect_value "<DeleteDialplan><Name>outside</Name><Domain>t1.test</Domain></DeleteDialplan>" Ok true
baresip_stop 100
baresip_stop 101
baresip_stop 102
expect_value "<DeleteDomain><Name>t1.test</Name></DeleteDomain>" Index "$tenant"
[ -z "$(value "$(soap "<DBSearch><Table>domain_alias</Table><Column><Name>name</Name><Value>t1.test</Value></Column></DBSearch>")" Index)" ] ||
    fail "t1.test is still there"
[ -n "$queue$trunk$conference" ] || fail "lost an id"
stop_daemon "$DAEMON_PID"
echo "ok"
