#!/usr/bin/env bash
# A call to an extension rings every registered device at once: sipp calls as
# 100 from 127.0.0.2, 101 is registered twice from 127.0.0.3. The first 200
# wins, the other device is cancelled with "Call completed elsewhere" and the
# caller's BYE ends the call; a caller's CANCEL ends both forks with plain
# CANCELs; two extensions forwarding all calls to each other end in 482
# "Loop Detected".
# Kept out of the e2e glob until incoming calls are handed to dialling (the
# hand-over of routed calls); then it moves up into tests/e2e.
source "$(dirname "$0")/harness.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_app=9" "log_event_sip=9"

row domains/1.xml "<name>pbx.test</name>"
row domain_alias/1.xml "<domain>1</domain><name>pbx.test</name>"
for n in 0 1 2 3 4; do
    row "users/1$n.xml" "<alias>1$n</alias><domain>1</domain><id>1$n</id><type>extensions</type>"
    row "user_alias/1$n.xml" "<domain>1</domain><name>10$n</name><type>acc</type><user>1$n</user>"
done
row extensions/10.xml "<password>pw100secret</password>"
row extensions/11.xml "<password>pw101secret</password>"
row extensions/12.xml "<password>pw102secret</password>"
# 103 and 104 forward every call to each other.
row extensions/13.xml "<password>pw103secret</password><cfa>104</cfa>"
row extensions/14.xml "<password>pw104secret</password><cfa>103</cfa>"
row groups/1.xml "<domain>1</domain><members></members><name>staff</name>"
row accesslist/1.xml "<adr>127.0.0.2</adr><mask>32</mask><type>true</type>"
row accesslist/2.xml "<adr>127.0.0.3</adr><mask>32</mask><type>true</type>"
chmod -R a+rwX "$dir"
if [ "$(id -u)" = 0 ]; then chown -R nobody: "$dir"; fi

log=$dir/daemon.log
start_daemon "$log" --no-daemon --dir "$dir" --http-port "$http" --https-port "$https"
wait_for_line "$log" "Starting up version"
wait_for_port "$tcp"

printf 'SEQUENTIAL\n100;pw100secret\n' >"$dir/caller.csv"
printf 'SEQUENTIAL\n101;pw101secret\n' >"$dir/phone.csv"

sdp='v=0
o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]
s=-
c=IN IP[media_ip_type] [media_ip]
t=0 0
m=audio [media_port] RTP/AVP 0
a=rtpmap:0 PCMU/8000'

# The phone's registration from its own port, which its contact names.
cat >"$dir/register.xml" <<'XML'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="register">
  <send retrans="500"><![CDATA[
REGISTER sip:pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:[field0]@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:[field0]@pbx.test>
Call-ID: [call_id]
CSeq: 1 REGISTER
Max-Forwards: 70
Contact: <sip:[field0]@[local_ip]:[local_port]>
Expires: 3600
Content-Length: 0

  ]]></send>
  <recv response="401" auth="true"/>
  <send retrans="500"><![CDATA[
REGISTER sip:pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:[field0]@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:[field0]@pbx.test>
Call-ID: [call_id]
CSeq: 2 REGISTER
Max-Forwards: 70
Contact: <sip:[field0]@[local_ip]:[local_port]>
Expires: 3600
[authentication]
Content-Length: 0

  ]]></send>
  <recv response="200"/>
</scenario>
XML

reply() {   # reply STATUS [with-sdp]: a response to the last request
    echo "  <send><![CDATA["
    echo "SIP/2.0 $1"
    echo "[last_Via:]"
    echo "[last_From:]"
    echo "[last_To:];tag=[pid]SIPpTag01[call_number]"
    echo "[last_Call-ID:]"
    echo "[last_CSeq:]"
    echo "Contact: <sip:101@[local_ip]:[local_port]>"
    if [ "${2:-}" = sdp ]; then
        echo "Content-Type: application/sdp"
        echo "Content-Length: [len]"
        echo
        echo "$sdp"
    else
        echo "Content-Length: 0"
        echo
    fi
    echo "  ]]></send>"
}

# A device that answers after ringing, then takes the BYE.
{
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo '<scenario name="answer">'
    echo '  <recv request="INVITE"/>'
    reply "180 Ringing"
    echo '  <pause milliseconds="500"/>'
    reply "200 OK" sdp
    echo '  <recv request="ACK"/>'
    echo '  <recv request="BYE"/>'
    reply "200 OK"
    echo '</scenario>'
} >"$dir/answer.xml"

# A device that only rings until it is cancelled; the CANCEL is kept.
{
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo '<scenario name="ring">'
    echo '  <recv request="INVITE"/>'
    reply "180 Ringing"
    echo '  <recv request="CANCEL"><action><ereg regexp=".*" search_in="msg" assign_to="c"/><log message="CANCEL [$c]"/></action></recv>'
    echo '  <Reference variables="c"/>'
    reply "200 OK"
    echo '  <send><![CDATA['
    echo 'SIP/2.0 487 Request Terminated'
    echo '[last_Via:]'
    echo '[last_From:]'
    echo '[last_To:];tag=[pid]SIPpTag01[call_number]'
    echo '[last_Call-ID:]'
    echo 'CSeq: [last_cseq_number] INVITE'
    echo 'Content-Length: 0'
    echo
    echo '  ]]></send>'
    echo '  <recv request="ACK"/>'
    echo '</scenario>'
} >"$dir/ring.xml"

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

# caller NAME ENDING: the INVITE with credentials, then "bye" (answered, the
# caller hangs up), "cancel" (the caller cancels while it rings) or a status.
caller() {
    local name=$1 ending=$2
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo "<scenario name=\"$name\">"
        echo '  <send retrans="500"><![CDATA['
        invite 1 ""
        echo '  ]]></send>'
        echo '  <recv response="100" optional="true"/>'
        echo '  <recv response="401" auth="true"/>'
        echo '  <send><![CDATA['
        echo 'ACK sip:[service]@pbx.test SIP/2.0'
        echo '[last_Via:]'
        echo '[last_From:]'
        echo '[last_To:]'
        echo 'Call-ID: [call_id]'
        echo 'CSeq: 1 ACK'
        echo 'Content-Length: 0'
        echo
        echo '  ]]></send>'
        echo '  <send retrans="500"><![CDATA['
        invite 2 "[authentication]"
        echo '  ]]></send>'
        echo '  <recv response="100" optional="true"/>'
        case $ending in
        bye | cancel)
            echo '  <recv response="180" optional="true" next="rung"/>'
            echo '  <recv response="183" next="rung"/>'
            echo '  <label id="rung"/>'
            ;;
        esac
        case $ending in
        bye)
            echo '  <recv response="180" optional="true"/>'
            echo '  <recv response="183" optional="true"/>'
            echo '  <recv response="200" rrs="true"/>'
            echo '  <send><![CDATA['
            echo 'ACK [next_url] SIP/2.0'
            echo 'Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]'
            echo '[last_From:]'
            echo '[last_To:]'
            echo 'Call-ID: [call_id]'
            echo 'CSeq: 2 ACK'
            echo 'Content-Length: 0'
            echo
            echo '  ]]></send>'
            echo '  <pause milliseconds="1000"/>'
            echo '  <send retrans="500"><![CDATA['
            echo 'BYE [next_url] SIP/2.0'
            echo 'Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]'
            echo '[last_From:]'
            echo '[last_To:]'
            echo 'Call-ID: [call_id]'
            echo 'CSeq: 3 BYE'
            echo 'Content-Length: 0'
            echo
            echo '  ]]></send>'
            echo '  <recv response="200"/>'
            ;;
        cancel)
            echo '  <pause milliseconds="1000"/>'
            echo '  <send><![CDATA['
            echo 'CANCEL sip:[service]@pbx.test SIP/2.0'
            echo '[last_Via:]'
            echo 'From: <sip:[field0]@pbx.test>;tag=[pid]SIPpTag00[call_number]'
            echo 'To: <sip:[service]@pbx.test>'
            echo 'Call-ID: [call_id]'
            echo 'CSeq: 2 CANCEL'
            echo 'Content-Length: 0'
            echo
            echo '  ]]></send>'
            echo '  <recv response="200"/>'
            echo '  <recv response="180" optional="true"/>'
            echo '  <recv response="183" optional="true"/>'
            echo '  <recv response="487"/>'
            echo '  <send><![CDATA['
            echo 'ACK sip:[service]@pbx.test SIP/2.0'
            echo '[last_Via:]'
            echo '[last_From:]'
            echo '[last_To:]'
            echo 'Call-ID: [call_id]'
            echo 'CSeq: 2 ACK'
            echo 'Content-Length: 0'
            echo
            echo '  ]]></send>'
            ;;
        *)
            echo '  <recv response="180" optional="true"/>'
            echo '  <recv response="183" optional="true"/>'
            echo "  <recv response=\"$ending\"/>"
            echo '  <send><![CDATA['
            echo 'ACK sip:[service]@pbx.test SIP/2.0'
            echo '[last_Via:]'
            echo '[last_From:]'
            echo '[last_To:]'
            echo 'Call-ID: [call_id]'
            echo 'CSeq: 2 ACK'
            echo 'Content-Length: 0'
            echo
            echo '  ]]></send>'
            ;;
        esac
        echo '</scenario>'
    } >"$dir/$name.xml"
}

port_a=$(free_port)
port_b=$(free_port)
register() {   # register PORT
    (cd "$dir" && timeout 60 sipp -sf "$dir/register.xml" -inf "$dir/phone.csv" -au 101 -ap pw101secret -m 1 \
        -i 127.0.0.3 -p "$1" -timeout 30 -timeout_error -trace_msg -message_file "$dir/register_$1.msg" \
        "127.0.0.1:$udp" >"$dir/register_$1.out" 2>&1) || fail "101 registering from port $1: $(tail -n 40 "$dir/register_$1.msg")"
}
register "$port_a"
register "$port_b"

phone() {   # phone NAME SCENARIO PORT: a device of 101 waiting for one call (background, PID in $phone_pid)
    (cd "$dir" && exec timeout 60 sipp -sf "$dir/$2.xml" -m 1 -i 127.0.0.3 -p "$3" -timeout 40 -timeout_error \
        -trace_msg -message_file "$dir/$1.msg" -trace_logs -log_file "$dir/$1.log" >"$dir/$1.out" 2>&1) &
    phone_pid=$!
}

call() {   # call WHAT SCENARIO CALLED
    (cd "$dir" && timeout 60 sipp -sf "$dir/$2.xml" -inf "$dir/caller.csv" -au 100 -ap pw100secret -s "$3" -m 1 \
        -i 127.0.0.2 -p "$(free_port)" -timeout 30 -timeout_error -trace_msg -message_file "$dir/$2.msg" \
        "127.0.0.1:$udp" >"$dir/$2.out" 2>&1) || fail "$1: $(tail -n 60 "$dir/$2.msg" 2>/dev/null) $(tail -n 30 "$log")"
}

wait_phone() {   # wait_phone WHAT PID NAME
    wait "$2" || fail "$1: $(tail -n 60 "$dir/$3.msg" 2>/dev/null) $(tail -n 30 "$log")"
}

# 1. Both devices ring, the first 200 wins; the other device learns that the
# call was completed elsewhere; the caller's BYE reaches the answering device.
phone answering answer "$port_a"
a=$phone_pid
phone losing ring "$port_b"
b=$phone_pid
sleep 0.5
caller first_answer bye
call "call answered on the first device" first_answer 101
wait_phone "the answering device" "$a" answering
wait_phone "the device that lost" "$b" losing
grep -aq 'Reason: SIP;cause=200;text="Call completed elsewhere"' "$dir/losing.log" ||
    fail "the device that lost got no \"Call completed elsewhere\": $(cat "$dir/losing.log")"

# 2. The caller cancels while both ring: plain CANCELs to both devices.
phone ring_a ring "$port_a"
a=$phone_pid
phone ring_b ring "$port_b"
b=$phone_pid
sleep 0.5
caller cancelled cancel
call "caller cancels while ringing" cancelled 101
wait_phone "first device cancelled" "$a" ring_a
wait_phone "second device cancelled" "$b" ring_b
for f in ring_a ring_b; do
    grep -aq "^CANCEL " "$dir/$f.log" || fail "$f: no CANCEL logged"
    ! grep -aq "Call completed elsewhere" "$dir/$f.log" || fail "$f: a caller's CANCEL claimed the call was completed elsewhere"
done

# 3. 103 and 104 forward to each other: the chain ends with 482.
caller loop 482
call "forward loop" loop 103
grep -aq "^SIP/2.0 482 Loop Detected" "$dir/loop.msg" || fail "forward loop: no 482 Loop Detected"

stop_daemon "$DAEMON_PID"
echo "extension call test passed"
