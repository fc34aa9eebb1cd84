#!/usr/bin/env bash
# The daemon registers itself with a carrier: Kamailio on 127.0.0.2 challenges
# every REGISTER with one fixed password and keeps the bindings in memory.
# Trunk 1 answers the 401 once and registers (Kamailio's location holds our
# Contact with its 8-hex-digit line); its row then shows the registrar's code
# and phrase and the refresh delay. Trunk 2 has a wrong password: the second
# 401 is a failure retried in 60 seconds, and its row says so. A caller of the
# carrier then reaches trunk 1's registered contact through Kamailio: the
# daemon knows the trunk by the contact's line and admits the call without a
# challenge.
source "$(dirname "$0")/harness.sh"

command -v kamailio >/dev/null || fail "kamailio is missing: install the Debian package kamailio (scripts/setup.sh installs it)"
command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_app=9" "log_event_general=9" "log_event_trunk=9"

# carrier_config PORT: Kamailio's configuration for the carrier on that port.
carrier_config() {
    local carrier=$1
    cat >"$dir/kamailio.cfg" <<CFG
#!KAMAILIO
debug=2
log_stderror=yes
fork=yes
children=1
tcp_children=1
listen=udp:127.0.0.2:$carrier
listen=tcp:127.0.0.2:$carrier
mpath="$modules/"
loadmodule "tm.so"
loadmodule "sl.so"
loadmodule "pv.so"
loadmodule "maxfwd.so"
loadmodule "textops.so"
loadmodule "siputils.so"
loadmodule "xlog.so"
loadmodule "usrloc.so"
loadmodule "registrar.so"
loadmodule "auth.so"
modparam("usrloc", "db_mode", 0)
request_route {
    if (is_method("REGISTER")) {
        if (!pv_auth_check("\$fd", "carrierpw", "0", "0")) {
            auth_challenge("\$fd", "1");
            exit;
        }
        xlog("L_NOTICE", "SAVED \$fU \$ct\n");
        save("location", "0x04");
        exit;
    }
    if (is_method("INVITE")) {
        if (!lookup("location")) {
            sl_send_reply("404", "Not Found");
            exit;
        }
        t_relay();
        exit;
    }
    sl_send_reply("200", "OK");
}
CFG
}

# The carrier on 127.0.0.2, on a port candidate: once Kamailio holds it (UDP
# and TCP), the trunks point there; a Kamailio that ends first found the port
# taken, and another is tried.
modules=/usr/lib/x86_64-linux-gnu/kamailio/modules
for attempt in 1 2 3 4 5; do
    carrier=$(port_candidate 127.0.0.2)
    carrier_config "$carrier"
    kamailio -f "$dir/kamailio.cfg" -DD -E >"$dir/kamailio.log" 2>&1 &
    kamailio_pid=$!
    wait_until_held "$kamailio_pid" 20 "udp:127.0.0.2:$carrier" "tcp:127.0.0.2:$carrier" && break
    stop_job "$kamailio_pid"
    grep -q "in use" "$dir/kamailio.log" || fail "kamailio did not start: $(tail -n 20 "$dir/kamailio.log")"
done
# Its workers go with it only when it is asked to stop.
E2E_AT_EXIT+=('stop_job "$kamailio_pid"')
kill -0 "$kamailio_pid" 2>/dev/null || fail "kamailio did not start: $(tail -n 20 "$dir/kamailio.log")"

row domains/1.xml "<name>pbx.test</name>"
row domain_alias/1.xml "<domain>1</domain><name>pbx.test</name>"
row trunks/1.xml "<domain>1</domain><name>Carrier</name><type>register</type><reg_account>quilm</reg_account><reg_registrar>127.0.0.2:$carrier</reg_registrar><reg_pass>carrierpw</reg_pass><expires>600</expires>"
row trunks/2.xml "<domain>1</domain><name>Wrong</name><type>register</type><reg_account>other</reg_account><reg_registrar>127.0.0.2:$carrier</reg_registrar><reg_pass>wrongpw</reg_pass>"
row accesslist/1.xml "<adr>127.0.0.2</adr><mask>32</mask><type>true</type>"
chmod -R a+rwX "$dir"
if [ "$(id -u)" = 0 ]; then chown -R nobody: "$dir"; fi

log=$dir/daemon.log
start_listening_daemon "$log"
wait_for_line "$log" "Starting up version"
# The carrier must hold the binding of the daemon that runs, not one of a
# start given up for a taken port.
carrier_binding "$dir/kamailio.log" quilm 20
wait_for_line "$log" 'Trunk status Carrier \(1\) changed to "200 OK"' 20
# The wrong password gets its second 401 at about the same time.
sleep 2

# The carrier's caller: Kamailio finds our binding and relays the INVITE to it.
cat >"$dir/carrier_call.xml" <<'XML'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="carrier_call">
<send retrans="500"><![CDATA[
INVITE sip:quilm@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:+4930555@[local_ip]>;tag=[pid]SIPpTag00[call_number]
To: <sip:quilm@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 INVITE
Max-Forwards: 70
Contact: <sip:+4930555@[local_ip]:[local_port]>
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
<label id="progress"/>
<recv response="100" optional="true" next="progress"/>
<recv response="180" optional="true" next="progress"/>
<recv response="183" optional="true" next="progress"/>
<recv response="401" optional="true" next="challenged"/>
<recv response="407" optional="true" next="challenged"/>
<recv response="404" optional="true" next="refused"/>
<recv response="480" optional="true" next="refused"/>
<recv response="486" optional="true" next="refused"/>
<recv response="603" next="refused"/>
<label id="challenged"/>
<label id="refused"/>
<send><![CDATA[
ACK sip:quilm@[remote_ip]:[remote_port] SIP/2.0
[last_Via:]
[last_From:]
[last_To:]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

]]></send>
</scenario>
XML
(cd "$dir" && timeout 60 sipp -sf "$dir/carrier_call.xml" -m 1 -i 127.0.0.5 -timeout 30 -timeout_error -trace_msg -message_file "$dir/carrier_call.msg" \
    "127.0.0.2:$carrier" >"$dir/carrier_call.out" 2>&1) ||
    fail "the carrier's call failed: $(tail -n 30 "$dir/carrier_call.out" "$dir/carrier_call.msg" 2>/dev/null)"
! grep -q "^SIP/2.0 40[17]" "$dir/carrier_call.msg" || fail "the carrier's call was challenged: $(cat "$dir/carrier_call.msg")"
grep -q "Identify trunk (line match)" "$log" || fail "the carrier's call was not known by its line: $(tail -n 40 "$log")"
grep -q "No authentication of call because call comes from trunk" "$log" ||
    fail "the carrier's call was not admitted as the trunk's: $(tail -n 40 "$log")"
stop_daemon "$DAEMON_PID"

grep -q "SAVED other" "$dir/kamailio.log" && fail "the wrong password registered"
grep -q "<status>200 OK</status>" "$dir/trunks/1.xml" || fail "trunk 1 row: $(cat "$dir/trunks/1.xml")"
grep -q "<minor>300 s</minor>" "$dir/trunks/1.xml" || fail "trunk 1 refresh: $(cat "$dir/trunks/1.xml")"
grep -q "<status>401 Unauthorized</status>" "$dir/trunks/2.xml" || fail "trunk 2 row: $(cat "$dir/trunks/2.xml")"
grep -q "<minor>Registration failed, try again in 60 seconds</minor>" "$dir/trunks/2.xml" ||
    fail "trunk 2 text: $(cat "$dir/trunks/2.xml")"
echo PASS
