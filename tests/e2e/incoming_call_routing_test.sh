#!/usr/bin/env bash
# New incoming calls meet the routing: sipp calls as the extensions of a
# tenant (from 127.0.0.2, with digest credentials) and as its trunk (from
# 127.0.0.3). A trunk call to a number the trunk maps to nothing gets 404, a
# hotel room dialling outside 503, a trunk call whose CO lines are all taken
# the trunk's cobusy answer; with the tenant's max_calls 1 and one call
# ringing, the next call gets 503 while the emergency number still passes;
# admitted calls are logged with their call object.
source "$(dirname "$0")/harness.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_app=9" "log_event_general=9" "log_event_trunk=9"

# Tenant pbx.test (emergency number 911, at most one call, rooms may not dial
# trunks): 100 an ordinary extension, 101 a hotel room, 102 the phone that
# rings; the trunk at 127.0.0.3 maps numbers to accounts by the default rule
# and has one CO line, for outbound calls only.
row domains/1.xml "<name>pbx.test</name><e911>911</e911><max_calls>1</max_calls><room2trunk>false</room2trunk>"
row domain_alias/1.xml "<domain>1</domain><name>pbx.test</name>"
for n in 0 1 2; do
    row "users/1$n.xml" "<alias>1$n</alias><domain>1</domain><id>1$n</id><type>extensions</type>"
    row "user_alias/1$n.xml" "<domain>1</domain><name>10$n</name><type>acc</type><user>1$n</user>"
done
row extensions/10.xml "<password>pw100secret</password>"
row extensions/11.xml "<password>pw101secret</password><euse>hotel</euse>"
row extensions/12.xml "<password>pw102secret</password>"
row trunks/1.xml "<domain>1</domain><name>Carrier</name><aadr>127.0.0.3</aadr><cobusy>486 All lines busy</cobusy>"
row colines/1.xml "<trunk>1</trunk><type>o</type>"
row users/20.xml "<alias>20</alias><domain>1</domain><id>1</id><type>colines</type>"
row user_alias/20.xml "<domain>1</domain><name>line1</name><type>acc</type><user>20</user>"
# A group of nobody; the test's own addresses are white-listed against blocking.
row groups/1.xml "<domain>1</domain><members></members><name>staff</name>"
row accesslist/1.xml "<adr>127.0.0.2</adr><mask>32</mask><type>true</type>"
row accesslist/2.xml "<adr>127.0.0.3</adr><mask>32</mask><type>true</type>"
chmod -R a+rwX "$dir"
if [ "$(id -u)" = 0 ]; then chown -R nobody: "$dir"; fi

log=$dir/daemon.log
start_daemon "$log" --no-daemon --dir "$dir" --http-port "$http" --https-port "$https"
wait_for_line "$log" "Starting up version"
wait_for_port "$tcp"

sdp='v=0
o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]
s=-
c=IN IP[media_ip_type] [media_ip]
t=0 0
m=audio [media_port] RTP/AVP 0
a=rtpmap:0 PCMU/8000'

invite() {   # invite CSEQ [authentication line]
    cat <<MSG
INVITE sip:[service]@pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:[field0]@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:[service]@pbx.test>
Call-ID: [call_id]
CSeq: $1 INVITE
Max-Forwards: 70
Contact: <sip:[field0]@[local_ip]:[local_port]>
$2
Content-Type: application/sdp
Content-Length: [len]

$sdp
MSG
}

ack() {   # ack CSEQ
    cat <<MSG
ACK sip:[service]@pbx.test SIP/2.0
[last_Via:]
[last_From:]
[last_To:]
Call-ID: [call_id]
CSeq: $1 ACK
Max-Forwards: 70
Content-Length: 0

MSG
}

# call_scenario NAME AUTH STATUS: an INVITE (answered by a challenge first
# when AUTH is "auth") that must end in STATUS; "180" ends at the ringing.
call_scenario() {
    local name=$1 auth=$2 status=$3 cseq=1
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo "<scenario name=\"$name\">"
        echo "<send retrans=\"500\"><![CDATA["
        invite 1 ""
        echo "]]></send>"
        if [ "$auth" = auth ]; then
            echo '<recv response="100" optional="true"/>'
            echo '<recv response="401" auth="true"/>'
            echo "<send><![CDATA["
            ack 1
            echo "]]></send>"
            echo "<send retrans=\"500\"><![CDATA["
            invite 2 "[authentication]"
            echo "]]></send>"
            cseq=2
        fi
        echo '<recv response="100" optional="true"/>'
        if [ "$status" = 180 ]; then
            # Ringback is a 180 or, with early media, a 183 (the tenant's ring180).
            echo '<recv response="180" optional="true" next="rung"/>'
            echo '<recv response="183"/>'
            echo '<label id="rung"/>'
        else
            echo '<recv response="180" optional="true"/>'
            echo "<recv response=\"$status\"><action><ereg regexp=\".*\" search_in=\"msg\" assign_to=\"m\"/></action></recv>"
            echo '<Reference variables="m"/>'
            echo "<send><![CDATA["
            ack "$cseq"
            echo "]]></send>"
        fi
        echo "</scenario>"
    } >"$dir/$name.xml"
}

# run WHAT SCENARIO SOURCE-IP CALLED [USER PASSWORD]: one call that must
# follow the scenario; the answer's status line is checked by the caller.
run() {
    local what=$1 sf=$2 ip=$3 called=$4 user=${5:-} password=${6:-}
    local auth=()
    [ -n "$user" ] && auth=(-au "$user" -ap "$password")
    printf 'SEQUENTIAL\n%s;\n' "${user:-+4930555}" >"$dir/$sf.csv"
    (cd "$dir" && timeout 60 sipp -sf "$dir/$sf.xml" -inf "$dir/$sf.csv" "${auth[@]}" -s "$called" -m 1 -i "$ip" \
        -p "$(free_port)" -mp "$(free_port)" -timeout 30 -timeout_error -trace_msg -message_file "$dir/$sf.msg" \
        "127.0.0.1:$udp" >"$dir/$sf.out" 2>&1) ||
        fail "$what: $(tail -n 60 "$dir/$sf.msg" 2>/dev/null) $(tail -n 20 "$log")"
}

# The status line of the last response of that scenario's trace.
status_line() { grep -a "^SIP/2.0 [2-6]" "$dir/$1.msg" | tail -n 1 | tr -d '\r'; }

expect_status() {   # expect_status WHAT SCENARIO "SIP/2.0 ..."
    local got
    got=$(status_line "$2")
    [ "$got" = "$3" ] || fail "$1: expected '$3', got '$got'"
}

# 1. The trunk maps 555 to nothing: 404 "Not Found".
call_scenario trunk_unmapped none 404
run "trunk call to an unmapped number" trunk_unmapped 127.0.0.3 555
expect_status "trunk call to an unmapped number" trunk_unmapped "SIP/2.0 404 Not Found"
grep -q "Port [0-9]*: No destination found for the call" "$log" || fail "no log line for the unmapped trunk call"

# 2. Every CO line the call could take is busy: the trunk's cobusy answer.
call_scenario trunk_busy none 486
run "trunk call with every CO line busy" trunk_busy 127.0.0.3 100
expect_status "trunk call with every CO line busy" trunk_busy "SIP/2.0 486 All lines busy"

# 3. The hotel room may not dial outside: 503.
call_scenario hotel auth 503
run "hotel room dialling outside" hotel 127.0.0.2 0049301234567 101 pw101secret
expect_status "hotel room dialling outside" hotel "SIP/2.0 503 Service Unavailable"

# 4. 102 registers and rings for 100's call, which is left ringing: the
# tenant's one call.
cat >"$dir/phone.xml" <<'XML'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="phone">
  <send retrans="500"><![CDATA[
REGISTER sip:pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:102@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:102@pbx.test>
Call-ID: [call_id]
CSeq: 1 REGISTER
Max-Forwards: 70
Contact: <sip:102@[local_ip]:[local_port]>
Expires: 300
Content-Length: 0

]]></send>
  <recv response="401" auth="true"/>
  <send retrans="500"><![CDATA[
REGISTER sip:pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:102@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:102@pbx.test>
Call-ID: [call_id]
CSeq: 2 REGISTER
Max-Forwards: 70
Contact: <sip:102@[local_ip]:[local_port]>
Expires: 300
[authentication]
Content-Length: 0

]]></send>
  <recv response="200"/>
</scenario>
XML
# The phone's ringing side is a second sipp on the registered port: the
# INVITE comes with a Call-ID of its own, which the registering scenario
# would not take.
cat >"$dir/ring.xml" <<'XML'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="ring">
  <recv request="INVITE"/>
  <send><![CDATA[
SIP/2.0 180 Ringing
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:102@[local_ip]:[local_port]>
Content-Length: 0

]]></send>
  <recv request="CANCEL" timeout="120000"/>
</scenario>
XML
phone_port=$(free_port)
(cd "$dir" && timeout 30 sipp -sf "$dir/phone.xml" -au 102 -ap pw102secret -m 1 -i 127.0.0.2 -p "$phone_port" \
    -mp "$(free_port)" -timeout 20 -timeout_error -trace_msg -message_file "$dir/phone.msg" "127.0.0.1:$udp" \
    >"$dir/phone.out" 2>&1) || fail "102 did not register: $(tail -n 40 "$dir/phone.msg" 2>/dev/null)"
(cd "$dir" && exec timeout 150 sipp -sf "$dir/ring.xml" -m 1 -i 127.0.0.2 -p "$phone_port" -mp "$(free_port)" \
    -trace_msg -message_file "$dir/ring.msg" >"$dir/ring.out" 2>&1) &
phone_pid=$!
E2E_PIDS+=("$phone_pid")
sleep 0.3

call_scenario ringing auth 180
run "a call to 102 that rings" ringing 127.0.0.2 102 100 pw100secret
grep -q "Call [0-9]*: New call created with Call-ID [0-9]*" "$log" || fail "the admitted call was not logged"

# 5. The tenant has its one call: the next is refused, the emergency number not.
call_scenario second auth 503
run "a second call while one rings" second 127.0.0.2 102 100 pw100secret
expect_status "a second call while one rings" second "SIP/2.0 503 Service Unavailable"
grep -q "Port [0-9]*: Reject call because of too many calls in domain" "$log" || fail "no log line for the call limit"

call_scenario emergency auth 404
before=$(grep -c "New call created with Call-ID" "$log")
run "the emergency number while one call rings" emergency 127.0.0.2 911 100 pw100secret
got=$(status_line emergency)
[ "$got" != "SIP/2.0 503 Service Unavailable" ] || fail "the emergency call was refused by the call limit"
[ "$(grep -c "New call created with Call-ID" "$log")" -gt "$before" ] || fail "the emergency call got no call object"

kill "$phone_pid" 2>/dev/null || true
wait "$phone_pid" 2>/dev/null || true
stop_daemon "$DAEMON_PID"
echo "incoming call routing: ok"
