#!/usr/bin/env bash
# Remote access through the tenant's calling card: an outside caller (a sipp
# UAC on 127.0.0.8) calls the card's number 12125550500 (trunk B's form of +12125550500) at the carrier,
# Kamailio on 127.0.0.6, which relays the INVITE to trunk B's registered
# contact. The card answers and asks for an extension; the caller types by
# INFO (application/dtmf-relay). Three wrong PINs for extension 100 end the
# call with a BYE. A second caller types 100, its PIN, 2125550123 and "#":
# the call leaves over trunk B, Kamailio relays it to the far end on
# 127.0.0.7, which answers and later hangs up, and the caller gets the BYE.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
source "$(dirname "$0")/outbound_trunks.sh"

first_start_on_free_ports "log_event_app=9" "log_event_trunk=9" "log_event_sip=5"

far_end_scenario answering answer-bye
far_end_start answering 127.0.0.7 1
answering_pid=$FAR_PID
carrier_start "$FAR_PORT"
stir_shaken_certificate
outbound_rows 9
plan_rule 1 1 1 10 2 "212*" "1212*"
row users/30.xml "<alias>30</alias><domain>1</domain><id>1</id><type>callingcards</type>"
row user_alias/30.xml "<domain>1</domain><name>+12125550500</name><type>acc</type><user>30</user>"
row callingcards/1.xml "<name>Remote</name>"
start_test_daemon
registered_at_carrier

# remote_caller NAME DIGITS...: the caller's call to the card, answered, then
# one INFO per key; it ends when the daemon sends the BYE.
remote_caller() {
    local name=$1 cseq=2 key
    shift
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo "<scenario name=\"$name\">"
        echo '<send retrans="500"><![CDATA['
        echo "INVITE sip:quilm@127.0.0.6:$CARRIER_PORT SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:+13125559999@[local_ip]>;tag=[pid]SIPpTag00[call_number]
To: <sip:12125550500@127.0.0.6>
Call-ID: [call_id]
CSeq: 1 INVITE
Max-Forwards: 70
Contact: <sip:caller@[local_ip]:[local_port]>"
        printf 'Content-Type: application/sdp\nContent-Length: [len]\n\n%s\n' "$SIPP_SDP"
        echo ']]></send>'
        echo '<label id="progress"/>'
        echo '<recv response="100" optional="true" next="progress"/>'
        echo '<recv response="180" optional="true" next="progress"/>'
        echo '<recv response="183" optional="true" next="progress"/>'
        echo '<recv response="200" rrs="true"/>'
        # The dialog goes on with the daemon itself: Kamailio keeps no route.
        echo "<nop><action><setdest host=\"127.0.0.1\" port=\"$udp\" protocol=\"udp\"/></action></nop>"
        printf '<send><![CDATA[\nACK [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n[last_From:]\n[last_To:]\n[routes]\nCall-ID: [call_id]\nCSeq: 1 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n'
        echo '<pause milliseconds="500"/>'
        local n=0
        for key in "$@"; do
            n=$((n + 1))
            printf '<send retrans="500"><![CDATA[\nINFO [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n[last_From:]\n[last_To:]\n[routes]\nCall-ID: [call_id]\nCSeq: %d INFO\nMax-Forwards: 70\nContent-Type: application/dtmf-relay\nContent-Length: [len]\n\nSignal=%s\nDuration=160\n]]></send>\n' "$cseq" "$key"
            cseq=$((cseq + 1))
            # The last key may end the call before its INFO is answered.
            [ "$n" = "$#" ] && break
            echo '<recv response="200"/>'
            echo '<pause milliseconds="100"/>'
        done
        echo '<label id="wait"/>'
        echo '<recv response="200" optional="true" next="wait"/>'
        echo '<recv request="BYE"/>'
        echo "$OK_TO_LAST"
        echo "</scenario>"
    } >"$dir/$name.xml"
    (cd "$dir" && timeout 90 sipp -sf "$dir/$name.xml" -m 1 -i 127.0.0.8 -timeout 60 -timeout_error -trace_msg \
        -message_file "$dir/$name.msg" "127.0.0.6:$CARRIER_PORT" >"$dir/$name.out" 2>&1) ||
        sipp_failed "the remote caller $name" "$name"
}

# 1. Three wrong PINs end the call.
remote_caller guessing 1 0 0 1 1 1 1 2 2 2 2 3 3 3 3
grep -q "Extcall: Too many wrong PINs from +13125559999" "$log" || fail "the wrong PINs were not logged"
grep -a -q "^BYE " "$dir/guessing.msg" || fail "the guessing caller got no BYE"
! grep -q "TO-FAR" "$dir/kamailio.log" || fail "a guessed call left the system"

# 2. The extension, its PIN, the number and "#" reach the far end.
remote_caller dialling 1 0 0 4 3 2 1 2 1 2 5 5 5 0 1 2 3 "#"
sipp_done "the far end answering" "$answering_pid" answering
grep -q "TO-FAR 12125550123" "$dir/kamailio.log" || fail "Kamailio relayed no call: $(tail -n 20 "$dir/kamailio.log")"
tr -d '\r' <"$dir/answering.msg" | has_line "^INVITE sip:12125550123@127.0.0.6:$CARRIER_PORT;user=phone SIP/2.0" ||
    fail "the far end got no INVITE of the dialled number: $(head -n 20 "$dir/answering.msg")"

stop_daemon "$DAEMON_PID"
echo "outbound remote access: ok"
