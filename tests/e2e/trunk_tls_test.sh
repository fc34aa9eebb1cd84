#!/usr/bin/env bash
# A SIP trunk over TLS: Kamailio on 127.0.0.2 is the carrier, with a server
# certificate for carrier.test from a test authority, require_certificate on
# and a registrar that challenges with one password. The tenant's domain
# certificate comes from the same authority, and the "certificates" table
# trusts it for servers. The trunk's outbound proxy is
# sip:carrier.test:PORT;maddr=127.0.0.2;transport=tls: the daemon connects,
# checks the carrier's certificate against carrier.test, presents the
# tenant's when asked and registers; Kamailio's location holds our Contact
# with transport=tls, the registering connection carried our certificate's
# subject, kamcmd tls.list shows that connection, and the trunk row shows
# "200 OK". A caller of the carrier (sipp over UDP: the
# Debian sipp has no TLS) reaches extension 102 through Kamailio over that
# same connection; the call connects and ends with BYE. Then Kamailio's
# certificate names other.test: the daemon refuses it with the name in its
# log, Kamailio sees no REGISTER and the trunk row shows the failure.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
source "$(dirname "$0")/tls_peers.sh"

command -v kamailio >/dev/null || fail "kamailio is missing: install the Debian package kamailio (scripts/setup.sh installs it)"
command -v kamcmd >/dev/null || fail "kamcmd is missing: install the Debian package kamailio (scripts/setup.sh installs it)"
modules=/usr/lib/x86_64-linux-gnu/kamailio/modules
[ -f "$modules/tls.so" ] || fail "Kamailio's tls module is missing: install the Debian package kamailio-tls-modules (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_app=9" "log_event_general=9" "log_event_trunk=9" "log_event_tls=9" \
    "log_event_sip=9"
tls_ca "$dir/ca"
tls_leaf "$dir/ca" carrier carrier.test "DNS:carrier.test"
tls_leaf "$dir/ca" other other.test "DNS:other.test"
tls_leaf "$dir/ca" tenant pbx.test "DNS:pbx.test"

# start_kamailio CERT: Kamailio with the leaf CERT on UDP and TLS ports of
# 127.0.0.2 ($carrier_udp, $carrier_tls), its control socket in $dir. Ports
# another program took meanwhile make it try others.
start_kamailio() {
    local cert=$1 attempt
    for attempt in 1 2 3; do
        carrier_udp=$(port_candidate 127.0.0.2)
        carrier_tls=$(port_candidate 127.0.0.2)
        cat >"$dir/tls.cfg" <<CFG
[server:default]
method = TLSv1.2+
verify_certificate = yes
require_certificate = yes
private_key = $dir/ca/$cert.key
certificate = $dir/ca/$cert.pem
ca_list = $dir/ca/root.pem

[client:default]
verify_certificate = no
require_certificate = no
CFG
        cat >"$dir/kamailio.cfg" <<CFG
#!KAMAILIO
debug=2
log_stderror=yes
fork=yes
children=1
tcp_children=1
enable_tls=yes
tcp_accept_aliases=yes
listen=udp:127.0.0.2:$carrier_udp
listen=tls:127.0.0.2:$carrier_tls
alias=carrier.test
mpath="$modules/"
loadmodule "tls.so"
loadmodule "ctl.so"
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
loadmodule "nathelper.so"
modparam("tls", "config", "$dir/tls.cfg")
modparam("nathelper", "received_avp", "\$avp(RECEIVED)")
modparam("registrar", "received_avp", "\$avp(RECEIVED)")
modparam("ctl", "binrpc", "unix:$dir/kamailio_ctl")
modparam("usrloc", "db_mode", 0)
request_route {
    xlog("L_NOTICE", "REQUEST \$rm \$pr from \$si:\$sp\n");
    if (is_method("REGISTER")) {
        if (!pv_auth_check("\$fd", "carrierpw", "0", "0")) {
            auth_challenge("\$fd", "1");
            exit;
        }
        xlog("L_NOTICE", "SAVED \$fU \$ct PEER \$tls_peer_subject_cn\n");
        # Calls to the binding go back on the connection it came on.
        fix_nated_register();
        save("location", "0x04");
        exit;
    }
    if (has_totag()) {
        handle_ruri_alias();
        t_relay();
        exit;
    }
    if (is_method("INVITE")) {
        if (!lookup("location")) {
            sl_send_reply("404", "Not Found");
            exit;
        }
        xlog("L_NOTICE", "RELAY INVITE to \$ru via \$du\n");
        t_on_reply("CONTACT_ALIAS");
        t_relay();
        exit;
    }
    if (is_method("ACK")) {
        t_relay();
        exit;
    }
    sl_send_reply("200", "OK");
}
# The caller's requests in the dialog find the same connection again.
onreply_route[CONTACT_ALIAS] {
    if (\$pr == "tls") add_contact_alias();
}
CFG
        : >"$dir/kamailio.log"
        kamailio -f "$dir/kamailio.cfg" -DD -E >"$dir/kamailio.log" 2>&1 &
        kamailio_pid=$!
        if wait_until_held "$kamailio_pid" 20 "udp:127.0.0.2:$carrier_udp" "tcp:127.0.0.2:$carrier_tls"; then
            E2E_AT_EXIT+=('stop_job "$kamailio_pid"')
            return 0
        fi
        stop_job "$kamailio_pid"
        grep -qi "in use" "$dir/kamailio.log" || break
    done
    fail "kamailio did not start: $(tail -n 20 "$dir/kamailio.log")"
}

trunk_rows() {
    row trunks/1.xml "<domain>1</domain><name>Carrier</name><type>register</type><reg_account>quilm</reg_account><reg_registrar>carrier.test</reg_registrar><reg_pass>carrierpw</reg_pass><expires>600</expires><dial_extension>!</dial_extension><outbound_proxy>sip:carrier.test:$carrier_tls;maddr=127.0.0.2;transport=tls</outbound_proxy>"
}

start_kamailio carrier
tenant_rows 100 102
row certificates/1.xml "<subject>Test Root</subject><type>server</type><public>$(cat "$dir/ca/root.pem")</public>"
row certificates/2.xml "<subject>pbx.test</subject><type>domain</type><public>$(cat "$dir/ca/tenant.pem")</public><private>$(cat "$dir/ca/tenant.key")</private>"
trunk_rows
start_test_daemon

wait_for_line "$dir/kamailio.log" "SAVED quilm <sip:quilm@[^>]*transport=tls[^>]*> PEER pbx.test" 20 ||
    fail "no TLS registration of the trunk at the carrier: $(tail -n 30 "$dir/kamailio.log") $(grep -i "tls\|certificate" "$log" | tail -n 30)"
grep -q "REQUEST REGISTER tls from" "$dir/kamailio.log" || fail "the REGISTER did not come over TLS"
kamcmd -s "unix:$dir/kamailio_ctl" tls.list >"$dir/tls.list" 2>&1 || fail "kamcmd tls.list: $(cat "$dir/tls.list")"
# Kamailio 5.6 lists the connection without the peer's subject: that the
# connection presented pbx.test shows in the SAVED line above ($tls_peer_subject_cn).
grep -q "src_ip: 127.0.0.1" "$dir/tls.list" && grep -q "state: established" "$dir/tls.list" ||
    fail "Kamailio lists no TLS connection of ours: $(cat "$dir/tls.list")"

# The carrier's caller reaches 102 through Kamailio and our TLS connection.
sipp_register 102 pw102secret 127.0.0.4
phone=$SIPP_PORT
sipp_device_scenario answering answer
sipp_device answering 127.0.0.4 "$phone"
device=$DEVICE_PID
cat >"$dir/carrier_call.xml" <<'XML'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="carrier_call">
<send retrans="500"><![CDATA[
INVITE sip:quilm@carrier.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:+4930555@[local_ip]>;tag=[pid]SIPpTag00[call_number]
To: <sip:102@carrier.test>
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
<recv response="100" optional="true"/>
<recv response="180" optional="true"/>
<recv response="183" optional="true"/>
<recv response="200" rrs="true"/>
<send><![CDATA[
ACK [next_url] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
[last_From:]
[last_To:]
[routes]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

]]></send>
<pause milliseconds="1000"/>
<send retrans="500"><![CDATA[
BYE [next_url] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
[last_From:]
[last_To:]
[routes]
Call-ID: [call_id]
CSeq: 2 BYE
Max-Forwards: 70
Content-Length: 0

]]></send>
<recv response="200"/>
</scenario>
XML
(cd "$dir" && timeout 60 sipp -sf "$dir/carrier_call.xml" -m 1 -i 127.0.0.5 -timeout 30 -timeout_error -trace_msg -message_file "$dir/carrier_call.msg" \
    "127.0.0.2:$carrier_udp" >"$dir/carrier_call.out" 2>&1) ||
    fail "the carrier's call failed: $(tail -n 40 "$dir/carrier_call.msg" 2>/dev/null) $(tail -n 20 "$dir/kamailio.log") $(grep -i "trunk\|destination\|404" "$log" | tail -n 40)"
sipp_done "102 answering the carrier's call" "$device" answering
grep -q "RELAY INVITE to sip:quilm@127.0.0.1:[0-9]*;.*transport=tls" "$dir/kamailio.log" ||
    fail "Kamailio did not relay the INVITE over TLS: $(grep RELAY "$dir/kamailio.log")"
# One TLS connection all along: the INVITE and the BYE came in through the
# session of our client connection to Kamailio's TLS port (the TLS lines name
# the connection's remote address; the hexadecimal is "INVI" and "BYE ").
grep -q "SIP 127.0.0.2:$carrier_tls: Received [0-9]* encrypted bytes(494E5649" "$log" ||
    fail "the INVITE did not come on our connection: $(grep "encrypted bytes" "$log" | tail -n 10)"
grep -q "SIP 127.0.0.2:$carrier_tls: Received [0-9]* encrypted bytes(42594520" "$log" ||
    fail "the BYE did not come on our connection: $(grep "encrypted bytes" "$log" | tail -n 10)"
[ "$(grep -c "Connect to TLS:127.0.0.2:$carrier_tls done" "$log")" = 1 ] ||
    fail "more than one TLS connection: $(grep "Connect to TLS" "$log")"
kamcmd -s "unix:$dir/kamailio_ctl" tls.list >"$dir/tls.list" 2>&1 || fail "kamcmd tls.list: $(cat "$dir/tls.list")"
[ "$(grep -c "state: established" "$dir/tls.list")" = 1 ] || fail "Kamailio's TLS connections: $(cat "$dir/tls.list")"
stop_daemon "$DAEMON_PID"
grep -q "<status>200 OK</status>" "$dir/trunks/1.xml" || fail "trunk row: $(cat "$dir/trunks/1.xml")"

# Kamailio's certificate names another host.
stop_job "$kamailio_pid"
start_kamailio other
trunk_rows
open_test_dir
log=$dir/daemon2.log
start_listening_daemon "$log"
wait_for_line "$log" "Certificate for carrier.test could not be verified with other.test" 20 ||
    fail "the carrier's certificate for other.test was not refused: $(grep -i "tls\|certificate" "$log" | tail -n 30)"
eventually 40 grep -q "<status>[4-5][0-9][0-9] " "$dir/trunks/1.xml" || fail "trunk row after the refusal: $(cat "$dir/trunks/1.xml")"
stop_daemon "$DAEMON_PID"
! grep -q "REQUEST REGISTER" "$dir/kamailio.log" || fail "a REGISTER reached the carrier with the wrong name: $(grep REQUEST "$dir/kamailio.log")"
grep -q "<status>200 OK</status>" "$dir/trunks/1.xml" && fail "the trunk row still shows 200 OK"
echo "trunk over TLS: ok (after the refusal: $(grep -o "<status>[^<]*" "$dir/trunks/1.xml"))"
