#!/usr/bin/env bash
# A phone clears its call forwarding from its own menu: sipp subscribes to
# as-feature-event over UDP with a SetForwarding body, answering the digest
# challenge; the extension's row loses the forward and its activity log
# names the change with the phone's address.
source "$(dirname "$0")/harness.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"

first_start_on_free_ports
tenant_rows 100
# 100 forwards all its calls and on no answer after 30 seconds.
row extensions/10.xml "<password>pw100secret</password><cfa>555</cfa><cfn>556</cfn><cfn_timeout>30</cfn_timeout>"
start_test_daemon

printf 'SEQUENTIAL\n100;pw100secret\n' >"$dir/alice.csv"

# send_block CSEQ TYPE: one SUBSCRIBE whose body switches the forwarding of
# TYPE off; the second carries the answer to the challenge.
send_block() {
    local cseq=$1 type=$2
    cat <<XML
  <send retrans="500">
    <![CDATA[
SUBSCRIBE sip:pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:[field0]@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:[field0]@pbx.test>
Call-ID: [call_id]
CSeq: $cseq SUBSCRIBE
Max-Forwards: 70
Contact: <sip:[field0]@[local_ip]:[local_port];transport=[transport]>
Expires: 3600
Event: as-feature-event
XML
    [ "$cseq" = 1 ] || echo "[authentication]"
    cat <<XML
Content-Type: application/x-as-feature-event+xml
Content-Length: [len]

<?xml version="1.0" encoding="ISO-8859-1"?>
<SetForwarding xmlns="http://www.ecma-international.org/standards/ecma-323/csta/ed3">
<device>100</device>
<forwardingType>$type</forwardingType>
<activateForward>false</activateForward>
</SetForwarding>
    ]]>
  </send>
XML
}

# feature_subscribe NAME TYPE: SUBSCRIBE, challenge, SUBSCRIBE with
# credentials, 200.
feature_subscribe() {
    local name=$1 type=$2
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo "<scenario name=\"$name\">"
        send_block 1 "$type"
        echo '  <recv response="401" auth="true"/>'
        send_block 2 "$type"
        echo '  <recv response="200"/>'
        echo '</scenario>'
    } >"$dir/$name.xml"
    # The activity entry names the port: a candidate, sipp_port, another
    # while sipp finds the one tried taken.
    local attempt
    for attempt in 1 2 3 4 5; do
        sipp_port=$(port_candidate 127.0.0.1)
        (cd "$dir" && timeout 60 sipp -sf "$dir/$name.xml" -inf "$dir/alice.csv" -au 100 -ap pw100secret -m 1 \
            -i 127.0.0.1 -p "$sipp_port" -timeout 30 -timeout_error -trace_msg -message_file "$dir/$name.msg" \
            127.0.0.1:"$udp" >"$dir/$name.out" 2>&1) && return 0
        grep -q "already in use" "$dir/$name.out" || break
    done
    fail "$name: $(tail -n 60 "$dir/$name.msg" 2>/dev/null)"
}

cell_of() { sed -n "s:.*<$2>\([^<]*\)</$2>.*:\1:p" "$dir/$1"; }
forward_gone() { [ -z "$(cell_of extensions/10.xml "$1")" ]; }
# The activity log's row files are binary records holding the texts as they stand.
logged() { grep -alF "$1" "$dir"/extlog/*.xml 2>/dev/null | xargs -r grep -alF "udp:127.0.0.1:$sipp_port" | has_line .; }

feature_subscribe clear_all forwardImmediate
eventually 20 forward_gone cfa || fail "cfa is still $(cell_of extensions/10.xml cfa)"
eventually 20 logged "Call forward cleared from phone" || fail "no activity entry for the cleared forward from port $sipp_port: $(cat "$dir"/extlog/*.xml 2>/dev/null)"
[ "$(cell_of extensions/10.xml cfn)" = 556 ] || fail "cfn changed with cfa: $(cell_of extensions/10.xml cfn)"

feature_subscribe clear_no_answer forwardNoAns
eventually 20 forward_gone cfn || fail "cfn is still $(cell_of extensions/10.xml cfn)"
eventually 20 logged "Call forward on no answer cleared from phone" || fail "no activity entry for the cleared no-answer forward"

stop_daemon "$DAEMON_PID"
echo "ok"
