#!/usr/bin/env bash
# Calls between two registered phones through quilmd, and a Replaces that
# tries to take over one of them from another tenant. sipp as 101 (on
# 127.0.0.3) registers and answers; sipp as 100 (on 127.0.0.2, digest) places
# 100 calls that are answered and ended by BYE. Then, while one more call
# between them is up, an extension of other.test sends an INVITE whose
# Replaces names that call: it gets 404 and the call goes on to its BYE.
source "$(dirname "$0")/harness.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_app=9" "log_event_sip=5"

row domains/1.xml "<name>pbx.test</name>"
row domain_alias/1.xml "<domain>1</domain><name>pbx.test</name>"
row domains/2.xml "<name>other.test</name>"
row domain_alias/2.xml "<domain>2</domain><name>other.test</name>"
for n in 0 1; do
    row "users/1$n.xml" "<alias>1$n</alias><domain>1</domain><id>1$n</id><type>extensions</type>"
    row "user_alias/1$n.xml" "<domain>1</domain><name>10$n</name><type>acc</type><user>1$n</user>"
done
row extensions/10.xml "<password>pw100secret</password>"
row extensions/11.xml "<password>pw101secret</password>"
row users/20.xml "<alias>20</alias><domain>2</domain><id>20</id><type>extensions</type>"
row user_alias/20.xml "<domain>2</domain><name>200</name><type>acc</type><user>20</user>"
row extensions/20.xml "<password>pw200secret</password>"
# The test's own addresses are white-listed against blocking.
row accesslist/1.xml "<adr>127.0.0.2</adr><mask>32</mask><type>true</type>"
row accesslist/2.xml "<adr>127.0.0.3</adr><mask>32</mask><type>true</type>"
row accesslist/3.xml "<adr>127.0.0.4</adr><mask>32</mask><type>true</type>"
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

# 101 registers from the port its answering sipp uses afterwards.
phone_port=$(free_port)
cat >"$dir/register.xml" <<'XML'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="register">
  <send retrans="500"><![CDATA[
REGISTER sip:pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:101@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:101@pbx.test>
Call-ID: [call_id]
CSeq: 1 REGISTER
Max-Forwards: 70
Contact: <sip:101@[local_ip]:[local_port]>
Expires: 3600
Content-Length: 0

]]></send>
  <recv response="401" auth="true"/>
  <send retrans="500"><![CDATA[
REGISTER sip:pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:101@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:101@pbx.test>
Call-ID: [call_id]
CSeq: 2 REGISTER
Max-Forwards: 70
Contact: <sip:101@[local_ip]:[local_port]>
Expires: 3600
[authentication]
Content-Length: 0

]]></send>
  <recv response="200"/>
</scenario>
XML
# A port that free_port found may be taken by another test before sipp binds
# it: then another one is tried.
registered=""
for attempt in 1 2 3; do
    if (cd "$dir" && timeout 30 sipp -sf "$dir/register.xml" -au 101 -ap pw101secret -m 1 -i 127.0.0.3 -p "$phone_port" \
        -mp "$(free_port)" -timeout 20 -timeout_error -trace_msg -message_file "$dir/register.msg" "127.0.0.1:$udp" \
        >"$dir/register.out" 2>&1); then
        registered=yes
        break
    fi
    grep -q "already in use" "$dir/register.out" || break
    phone_port=$(free_port)
done
[ -n "$registered" ] ||
    fail "101 did not register: $(tail -n 40 "$dir/register.msg" 2>/dev/null) $(tail -n 20 "$dir/register.out" 2>/dev/null)"

# 101 answers every call and takes its BYE.
cat >"$dir/answer.xml" <<XML
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="answer">
  <recv request="INVITE"/>
  <send><![CDATA[
SIP/2.0 180 Ringing
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:101@[local_ip]:[local_port]>
Content-Length: 0

]]></send>
  <send retrans="500"><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:101@[local_ip]:[local_port]>
Content-Type: application/sdp
Content-Length: [len]

$sdp
]]></send>
  <recv request="ACK"/>
  <recv request="BYE" timeout="60000"/>
  <send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
</scenario>
XML

invite() {   # invite CSEQ CALL-ID [extra header lines]
    cat <<MSG
INVITE sip:[service]@[field1] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:[field0]@[field1]>;tag=[pid]SIPpTag00[call_number]
To: <sip:[service]@[field1]>
Call-ID: $2
CSeq: $1 INVITE
Max-Forwards: 70
Contact: <sip:[field0]@[local_ip]:[local_port]>
MSG
    # No empty line may come before the body.
    [ -n "${3:-}" ] && printf '%s\n' "$3"
    cat <<MSG
Content-Type: application/sdp
Content-Length: [len]

$sdp
MSG
}

ack_refusal() {   # ack_refusal CSEQ: the ACK of a final answer above 299
    cat <<MSG
ACK sip:[service]@[field1] SIP/2.0
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
CSeq: $1 ACK
Max-Forwards: 70
Content-Length: 0

MSG
}

in_dialog() {   # in_dialog METHOD CSEQ CALL-ID
    cat <<MSG
$1 [next_url] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
[last_From:]
[last_To:]
Call-ID: $3
CSeq: $2 $1
Max-Forwards: 70
Content-Length: 0

MSG
}

# caller_scenario NAME CALL-ID PAUSE-MS STATUS [extra header]: a digest call
# that must end in STATUS; an answered call is ended by BYE after the pause.
caller_scenario() {
    local name=$1 call_id=$2 pause=$3 status=$4 extra=${5:-}
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo "<scenario name=\"$name\">"
        echo "<send retrans=\"500\"><![CDATA["
        invite 1 "$call_id" "$extra"
        echo "]]></send>"
        echo '<recv response="100" optional="true"/>'
        echo '<recv response="401" auth="true"/>'
        echo "<send><![CDATA["
        ack_refusal 1
        echo "]]></send>"
        echo "<send retrans=\"500\"><![CDATA["
        invite 2 "$call_id" "${extra:+$extra
}[authentication]"
        echo "]]></send>"
        echo '<recv response="100" optional="true"/>'
        echo '<recv response="180" optional="true"/>'
        echo '<recv response="183" optional="true"/>'
        echo "<recv response=\"$status\" rrs=\"true\"/>"
        echo "<send><![CDATA["
        if [ "$status" = 200 ]; then in_dialog ACK 2 "$call_id"; else ack_refusal 2; fi
        echo "]]></send>"
        if [ "$status" = 200 ]; then
            echo "<pause milliseconds=\"$pause\"/>"
            echo "<send retrans=\"500\"><![CDATA["
            in_dialog BYE 3 "$call_id"
            echo "]]></send>"
            echo '<recv response="200"/>'
        fi
        echo "</scenario>"
    } >"$dir/$name.xml"
}

# call WHAT SCENARIO SOURCE-IP CALLED USER DOMAIN PASSWORD COUNT
call() {
    local what=$1 sf=$2 ip=$3 called=$4 user=$5 domain=$6 password=$7 count=$8
    printf 'SEQUENTIAL\n%s;%s;\n' "$user" "$domain" >"$dir/$sf.csv"
    (cd "$dir" && timeout 120 sipp -sf "$dir/$sf.xml" -inf "$dir/$sf.csv" -au "$user" -ap "$password" -s "$called" \
        -m "$count" -r 10 -l 5 -i "$ip" -p "$(free_port)" -mp "$(free_port)" -timeout 90 -timeout_error \
        -trace_msg -message_file "$dir/$sf.msg" "127.0.0.1:$udp" >"$dir/$sf.out" 2>&1) ||
        fail "$what: $(tail -n 60 "$dir/$sf.msg" 2>/dev/null) $(tail -n 15 "$dir/$sf.out") $(tail -n 30 "$log")"
}

answer() {   # answer NAME COUNT: 101 answers that many calls in the background
    (cd "$dir" && exec timeout 150 sipp -sf "$dir/answer.xml" -m "$2" -i 127.0.0.3 -p "$phone_port" \
        -mp "$(free_port)" -trace_msg -message_file "$dir/$1.msg" "127.0.0.1:$udp" >"$dir/$1.out" 2>&1) &
    answer_pid=$!
}

# 1. 100 calls from 100 to 101, each answered and ended by 100's BYE.
answer answer100 100
sleep 0.5
caller_scenario calls '[call_id]' 200 200
call "100 answered calls" calls 127.0.0.2 101 100 pbx.test pw100secret 100
wait "$answer_pid" || fail "101 did not take 100 calls to their BYE: $(tail -n 40 "$dir/answer100.msg")"

# 2. One more call stays up while other.test's 200 names it in a Replaces.
answer answer_held 1
sleep 0.5
caller_scenario held '[call_id]' 6000 200
(call "the held call" held 127.0.0.2 101 100 pbx.test pw100secret 1) &
held_pid=$!
for ((i = 0; i < 100; i++)); do
    grep -q "^SIP/2.0 200" "$dir/held.msg" 2>/dev/null && break
    sleep 0.1
done
grep -q "^SIP/2.0 200" "$dir/held.msg" || fail "the held call was not answered: $(tail -n 40 "$dir/held.msg" 2>/dev/null)"
held_call_id=$(grep -a -m 1 "^Call-ID:" "$dir/held.msg" | sed 's/^Call-ID: *//' | tr -d '\r')
caller_scenario steal '[call_id]' 0 404 "Replaces: $held_call_id;to-tag=x;from-tag=y"
call "a Replaces from another tenant" steal 127.0.0.4 555 200 other.test pw200secret 1
got=$(grep -a "^SIP/2.0 [2-6]" "$dir/steal.msg" | tail -n 1 | tr -d '\r')
[ "$got" = "SIP/2.0 404 Not Available" ] || fail "a Replaces from another tenant: expected 404, got '$got'"
# The named call was not touched: it ends with its own BYE on both sides.
wait "$held_pid" || fail "the held call did not end normally after the refused Replaces"
wait "$answer_pid" || fail "101 did not see the held call's BYE: $(tail -n 40 "$dir/answer_held.msg")"

stop_daemon "$DAEMON_PID"
echo "call transfer: ok"
