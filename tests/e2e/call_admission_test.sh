#!/usr/bin/env bash
# A phone calls into the daemon with sipp over UDP: an INVITE that requires an
# extension the system lacks draws 420 with Unsupported naming it; a plain
# INVITE from an extension of the tenant draws 100 Trying, then a digest
# challenge (401 or 407) for the tenant's realm.
source "$(dirname "$0")/harness.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"

first_start_on_free_ports

# One tenant with extension 100; 127.0.0.1 is white-listed so that the
# refused and challenged calls never block it.
row domains/1.xml "<name>pbx.test</name>"
row domain_alias/1.xml "<domain>1</domain><name>pbx.test</name>"
row users/1.xml "<alias>1</alias><domain>1</domain><id>1</id><type>extensions</type>"
row user_alias/1.xml "<domain>1</domain><name>100</name><type>acc</type><user>1</user>"
row extensions/1.xml "<password>pw100secret</password>"
row users/2.xml "<alias>2</alias><domain>1</domain><id>2</id><type>extensions</type>"
row user_alias/2.xml "<domain>1</domain><name>101</name><type>acc</type><user>2</user>"
row extensions/2.xml "<password>pw101secret</password>"
row accesslist/1.xml "<adr>127.0.0.1</adr><mask>32</mask><type>true</type>"
start_test_daemon

# invite NAME EXTRA-HEADER: the INVITE of 100 to 101 with an offer of PCMU.
invite() {
    local name=$1 extra=$2
    cat <<XML
  <send retrans="500">
    <![CDATA[
INVITE sip:101@pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:100@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:101@pbx.test>
Call-ID: [call_id]
CSeq: 1 INVITE
Max-Forwards: 70
Contact: <sip:100@[local_ip]:[local_port]>
$extra
Content-Type: application/sdp
Content-Length: [len]

v=0
o=- 1 1 IN IP4 [local_ip]
s=-
c=IN IP4 [local_ip]
t=0 0
m=audio [auto_media_port] RTP/AVP 0
a=rtpmap:0 PCMU/8000
    ]]>
  </send>
XML
}

ack() {
    cat <<'XML'
  <send>
    <![CDATA[
ACK sip:101@pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
[last_From:]
[last_To:]
[last_Call-ID:]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
XML
}

{
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo '<scenario name="require timer">'
    invite require "Require: timer"
    echo '  <recv response="100" optional="true"/>'
    echo '  <recv response="420"><action><ereg regexp="^ *timer *$" search_in="hdr" header="Unsupported:" check_it="true" assign_to="u"/></action></recv>'
    ack
    echo '  <Reference variables="u"/>'
    echo '</scenario>'
} >"$dir/require.xml"

{
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo '<scenario name="challenge">'
    invite challenge "User-Agent: sipp"
    echo '  <recv response="100"/>'
    echo '  <recv response="401" optional="true" next="challenged"><action><ereg regexp="Digest .*realm=\"pbx.test\"" search_in="hdr" header="WWW-Authenticate:" check_it="true" assign_to="w"/></action></recv>'
    echo '  <recv response="407"><action><ereg regexp="Digest .*realm=\"pbx.test\"" search_in="hdr" header="Proxy-Authenticate:" check_it="true" assign_to="w"/></action></recv>'
    echo '  <label id="challenged"/>'
    ack
    echo '  <Reference variables="w"/>'
    echo '</scenario>'
} >"$dir/challenge.xml"

# run WHAT SCENARIO: one call that must pass the scenario's checks.
run() {
    local what=$1 sf=$2
    (cd "$dir" && timeout 60 sipp -sf "$dir/$sf.xml" -m 1 -i 127.0.0.1 -timeout 30 -timeout_error \
        -trace_msg -message_file "$dir/$sf.msg" 127.0.0.1:"$udp" >"$dir/$sf.out" 2>&1) ||
        fail "$what: $(tail -n 60 "$dir/$sf.msg" 2>/dev/null) $(tail -n 20 "$dir/$sf.out")"
}

run "Require: timer draws 420 with Unsupported: timer" require
run "a plain INVITE draws 100, then a challenge" challenge

stop_daemon "$DAEMON_PID"
echo "ok"
