#!/usr/bin/env bash
# A caller whose media stops: sipp calls extension 101 (baresip, answering by
# itself) as extension 100 without registering and never sends RTP. With
# timeout_connected at 10 seconds the daemon hangs the caller up no sooner than
# that, with the BYE's Reason: Preemption;cause=3;text="No Media".
source "$(dirname "$0")/harness.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"
command -v baresip >/dev/null || fail "baresip is missing: install the Debian package baresip-core (scripts/setup.sh installs it)"
command -v sox >/dev/null || fail "sox is missing: install the Debian package sox (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_media=9" "timeout_connected=10"

row domains/1.xml "<name>pbx.test</name>"
row domain_alias/1.xml "<domain>1</domain><name>pbx.test</name>"
for n in 0 1; do
    row "users/1$n.xml" "<alias>1$n</alias><domain>1</domain><id>1$n</id><type>extensions</type>"
    row "user_alias/1$n.xml" "<domain>1</domain><name>10$n</name><type>acc</type><user>1$n</user>"
    row "extensions/1$n.xml" "<password>pw10${n}secret</password>"
done
# The test's clients are white-listed against automatic blocking.
row accesslist/1.xml "<adr>127.0.0.1</adr><mask>32</mask><type>true</type>"
chmod -R a+rwX "$dir"
if [ "$(id -u)" = 0 ]; then chown -R nobody: "$dir"; fi

log=$dir/daemon.log
start_daemon "$log" --no-daemon --dir "$dir" --http-port "$http" --https-port "$https"
wait_for_line "$log" "Starting up version"
wait_for_port "$tcp"

# 101 answers every call and sends silence.
home=$dir/phone-101
mkdir -p "$home"
sox -n -r 8000 -c 1 -b 16 "$home/silence.wav" trim 0 60
cat >"$home/config" <<CFG
sip_listen 127.0.0.1:$(free_port)
net_interface 127.0.0.1
module_path /usr/lib/baresip/modules
module account.so
module g711.so
module aufile.so
module menu.so
audio_player aufile,/dev/null
audio_source aufile,$home/silence.wav
CFG
printf '<sip:101@pbx.test;transport=udp>;auth_pass=pw101secret;outbound="sip:127.0.0.1:%s;transport=udp";regint=60;answermode=auto\n' \
    "$udp" >"$home/accounts"
: >"$home/contacts"
(cd "$home" && exec timeout 90 baresip -f "$home" -t 70 >"$home/out.txt" 2>&1) &
phone_pid=$!
E2E_PIDS+=("$phone_pid")
for ((i = 0; i < 100; i++)); do
    grep -q "101@pbx.test.* 200 Ok" "$home/out.txt" 2>/dev/null && break
    sleep 0.1
done
grep -q "101@pbx.test.* 200 Ok" "$home/out.txt" || fail "101 did not register: $(tail -n 30 "$home/out.txt")"

cat >"$dir/caller.xml" <<'XML'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="caller without media">
<send retrans="500"><![CDATA[
INVITE sip:[service]@pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:100@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:[service]@pbx.test>
Call-ID: [call_id]
CSeq: 1 INVITE
Max-Forwards: 70
Contact: <sip:100@[local_ip]:[local_port]>
Content-Type: application/sdp
Content-Length: [len]

v=0
o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]
s=-
c=IN IP[media_ip_type] [media_ip]
t=0 0
m=audio [media_port] RTP/AVP 0
a=rtpmap:0 PCMU/8000
]]></send>
<recv response="100" optional="true"/>
<recv response="401" auth="true"/>
<send><![CDATA[
ACK sip:[service]@pbx.test SIP/2.0
[last_Via:]
[last_From:]
[last_To:]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

]]></send>
<send retrans="500"><![CDATA[
INVITE sip:[service]@pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:100@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:[service]@pbx.test>
Call-ID: [call_id]
CSeq: 2 INVITE
Max-Forwards: 70
Contact: <sip:100@[local_ip]:[local_port]>
[authentication]
Content-Type: application/sdp
Content-Length: [len]

v=0
o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]
s=-
c=IN IP[media_ip_type] [media_ip]
t=0 0
m=audio [media_port] RTP/AVP 0
a=rtpmap:0 PCMU/8000
]]></send>
<recv response="100" optional="true"/>
<recv response="180" optional="true"/>
<recv response="183" optional="true"/>
<recv response="200" rrs="true"/>
<send><![CDATA[
ACK [next_url] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
[routes]
[last_From:]
[last_To:]
Call-ID: [call_id]
CSeq: 2 ACK
Max-Forwards: 70
Content-Length: 0

]]></send>
<recv request="BYE" timeout="60000">
  <action><ereg regexp='Reason: Preemption;cause=3;text="No Media"' search_in="msg" check_it="true" assign_to="reason"/></action>
</recv>
<Reference variables="reason"/>
<send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
Call-ID: [call_id]
[last_CSeq:]
Content-Length: 0

]]></send>
</scenario>
XML

started=$(date +%s)
(cd "$dir" && timeout 90 sipp -sf "$dir/caller.xml" -au 100 -ap pw100secret -s 101 -m 1 -i 127.0.0.1 \
    -p "$(free_port)" -mp "$(free_port)" -timeout 80 -timeout_error -trace_msg -message_file "$dir/caller.msg" \
    "127.0.0.1:$udp" >"$dir/caller.out" 2>&1) ||
    fail "the caller was not hung up with the No Media reason: $(tail -n 60 "$dir/caller.msg" 2>/dev/null) $(tail -n 30 "$log") $(tail -n 20 "$home/out.txt")"
elapsed=$(($(date +%s) - started))
# The hang-up waits for timeout_connected (10 s) without media.
[ "$elapsed" -ge 10 ] || fail "hung up after $elapsed s, before timeout_connected"

kill "$phone_pid" 2>/dev/null || true
wait "$phone_pid" 2>/dev/null || true
stop_daemon "$DAEMON_PID"
echo "ok"
