#!/usr/bin/env bash
# A re-INVITE and a BYE of one dialog that cross each other each get their
# final answer (RFC 3261 15.1.2, 12.2.2). sipp as 100 (127.0.151.2) calls 101,
# a registered sipp phone (127.0.151.3) that answers, and once the call is
# acknowledged:
#   1. sends a re-INVITE changing the codec, which the daemon passes on to
#      101 (who keeps it unanswered), and while it is being tried the BYE:
#      the BYE gets 200 and the pending re-INVITE 487; 101 gets the daemon's
#      BYE and ends its own re-INVITE with 487;
#   2. sends the BYE, then a re-INVITE: 200, and 481 for the dialog that is
#      gone;
#   3. as 1., but 101 answers the re-INVITE with 200 as the daemon's BYE
#      crosses it: the daemon acknowledges that 200 and sends no second BYE
#      (the dialog ends with the one BYE it sent).
# The re-INVITE gets one 100 Trying at most and one final answer, which the
# caller's ACK ends: no answer to it reaches the caller in the 1.5 s that it
# waits afterwards. After the first call the daemon holds no call port and no
# pending transaction (its memory statistics), after the second no call
# port, and it stops cleanly.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

caller_ip=127.0.151.2
phone_ip=127.0.151.3
first_start_on_free_ports "log_event_sip=9"
root_signin_rows
tenant_rows 100 101
start_test_daemon
sipp_register 101 pw101secret "$phone_ip"
phone_port=$SIPP_PORT

# counter NAME: the number the daemon's memory statistics give for NAME.
counter() {
    curl -s --max-time 10 -u admin:rootpw -H "Host: 127.0.0.1:$http" "http://127.0.0.1:$http/rest/system/stats?type=memory" |
        tr -c '[:print:]' '?' | grep -o "\"$1\":[0-9]*" | head -n 1 | cut -d: -f2
}

SIPP_SDP="${SIPP_SDP/RTP\/AVP 0/RTP/AVP 0 101}
a=rtpmap:101 telephone-event/8000"
reoffer=${SIPP_SDP//RTP\/AVP 0 101/RTP/AVP 8 101}
reoffer=${reoffer//rtpmap:0 PCMU/rtpmap:8 PCMA}
reoffer=${reoffer//2353687637/2353687638}
# in_dialog METHOD CSEQ [BODY]: a request of the call, as a transaction of
# its method's name.
in_dialog() {
    printf '<send start_txn="%s"><![CDATA[\n%s [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\nFrom: <sip:[field0]@pbx.test>;tag=[pid]SIPpTag00[call_number]\nTo:[$to]\n[routes]\nCall-ID: [call_id]\nCSeq: %s %s\nContact: <sip:[field0]@[local_ip]:[local_port]>\nMax-Forwards: 70\n' "$1" "$1" "$2" "$1"
    if [ -n "${3:-}" ]; then
        printf 'Content-Type: application/sdp\nContent-Length: [len]\n\n%s\n]]></send>\n' "$3"
    else
        printf 'Content-Length: 0\n\n]]></send>\n'
    fi
}
# ack_invite CSEQ: the ACK of the re-INVITE's final answer above 299, on its
# branch (kept from the answer's Via).
ack_invite() {
    printf '<send ack_txn="INVITE"><![CDATA[\nACK [next_url] SIP/2.0\nVia:[$invite_via]\nFrom: <sip:[field0]@pbx.test>;tag=[pid]SIPpTag00[call_number]\nTo:[$to]\n[routes]\nCall-ID: [call_id]\nCSeq: %s ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n' "$1"
}
# recv_invite_final CODE: the re-INVITE's final answer, its Via kept.
recv_invite_final() {
    echo "<recv response=\"$1\" response_txn=\"INVITE\" timeout=\"10000\"><action><ereg regexp=\".*\" search_in=\"hdr\" header=\"Via:\" assign_to=\"invite_via\"/></action></recv>"
}
# caller NAME ORDER: the call, then, with ORDER "reinvite_first", a
# re-INVITE (CSeq 3) and once it is being tried the BYE (CSeq 4), whose 200
# and the re-INVITE's 487 come in either order; with "bye_first" the BYE
# (CSeq 3) and then the re-INVITE (CSeq 4), refused with 481. The ACK of the
# refusal, and the wait.
caller() {
    local name=$1 order=$2 invite_cseq=3 code=487
    [ "$order" = bye_first ] && invite_cseq=4 code=481
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo "<scenario name=\"$name\">"
        sipp_answered_invite pbx.test to
        sipp_ack_answer 2
        echo '<pause milliseconds="500"/>'
        if [ "$order" = reinvite_first ]; then
            in_dialog INVITE 3 "$reoffer"
            echo '<recv response="100" response_txn="INVITE"/>'
            in_dialog BYE 4
            echo '<recv response="200" response_txn="BYE" optional="true" next="bye_answered"/>'
            recv_invite_final 487
            echo '<recv response="200" response_txn="BYE" timeout="10000"/>'
            echo '<nop next="acknowledge"/>'
            echo '<label id="bye_answered"/>'
            recv_invite_final 487
        else
            in_dialog BYE 3
            echo '<recv response="200" response_txn="BYE"/>'
            in_dialog INVITE 4 "$reoffer"
            echo '<recv response="100" response_txn="INVITE" optional="true"/>'
            recv_invite_final 481
        fi
        echo '<label id="acknowledge"/>'
        ack_invite "$invite_cseq"
        echo '<pause milliseconds="1500"/>'
        echo '</scenario>'
    } >"$dir/$name.xml"
    SIPP_PEER_OUTPUT=$dir/$name-phone.msg sipp_call "the re-INVITE and the BYE ($order)" "$name" "$caller_ip" 101 100 pw100secret
    # The responses to the re-INVITE the caller received, in its trace's
    # order, and those after its ACK.
    local got sent
    got=$(tr -d '\r' <"$dir/$name.msg" | awk -v invite="$invite_cseq INVITE" -v ack="$invite_cseq ACK" '
        /^-{20,}/ { sent = received = 0; first = ""; next }
        /^UDP message sent/ { sent = 1; next }
        /^UDP message received/ { received = 1; next }
        first == "" && (sent || received) && NF { first = $0; next }
        /^CSeq: / {
            cseq = substr($0, 7)
            if (sent && first ~ /^ACK / && cseq == ack) acked = 1
            if (received && first ~ /^SIP\/2.0 / && cseq == invite) { split(first, w, " "); n[w[2]]++; if (acked) late++ }
        }
        END { for (s in n) printf "%s:%d ", s, n[s]; printf "late:%d", late }')
    sent=$(tr -d '\r' <"$dir/$name.msg" | grep -c "^INVITE .*SIP/2.0$" || true)
    echo "$name: the re-INVITE's responses $got (the caller sent $sent INVITEs)"
    [[ " $got " == *" $code:1 "* ]] || fail "$name: the re-INVITE did not get exactly one $code: $got"
    [[ " $got " == *" late:0 "* ]] || fail "$name: responses to the re-INVITE came after its ACK: $got"
    local trying
    trying=$(grep -o "100:[0-9]*" <<<"$got" | cut -d: -f2 || true)
    # sipp's INVITEs: the call's two, then the re-INVITE.
    [ "${trying:-0}" -le $((sent - 2)) ] || fail "$name: $trying 100 Trying for $((sent - 2)) copies of the re-INVITE"
    [ "$(wc -w <<<"$got")" -le 3 ] || fail "$name: the re-INVITE got other answers too: $got"
}

# pending_reinvite_phone: the scenario lines of 101 up to the daemon's BYE:
# it answers the call, takes the passed-on re-INVITE (its Via, From, To and
# CSeq kept), answers it 100 Trying only and receives the BYE.
pending_reinvite_phone() {
    echo '<recv request="INVITE" rrs="true"/>'
    printf '<send retrans="500"><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:dev@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\n%s\n]]></send>\n' "$SIPP_SDP"
    echo '<recv request="ACK"/>'
    echo '<recv request="INVITE"><action><ereg regexp=".*" search_in="hdr" header="Via:" assign_to="via"/><ereg regexp=".*" search_in="hdr" header="From:" assign_to="from"/><ereg regexp=".*" search_in="hdr" header="To:" assign_to="to"/><ereg regexp="[0-9]+" search_in="hdr" header="CSeq:" assign_to="cseq"/></action></recv>'
    printf '<send><![CDATA[\nSIP/2.0 100 Trying\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n\n]]></send>\n'
    echo '<recv request="BYE"/>'
}

# 1. The re-INVITE, then the BYE: 101 keeps the passed-on re-INVITE pending
# until the daemon's BYE, then ends it with 487 as a phone does.
{
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo '<scenario name="pending re-INVITE">'
    pending_reinvite_phone
    echo "$OK_TO_LAST"
    printf '<send><![CDATA[\nSIP/2.0 487 Request Terminated\nVia:[$via]\nFrom:[$from]\nTo:[$to]\nCall-ID: [call_id]\nCSeq: [$cseq] INVITE\nContent-Length: 0\n\n]]></send>\n'
    echo '<recv request="ACK"/>'
    echo '</scenario>'
} >"$dir/reinvite_first-phone.xml"
sipp_device reinvite_first-phone "$phone_ip" "$phone_port"
phone=$DEVICE_PID
caller reinvite_first reinvite_first
sipp_done "101 with the pending re-INVITE" "$phone" reinvite_first-phone
# Nothing of the call is left: no call port, no pending transaction.
none_left() { [ "$(counter call_port_index)" = 0 ] && [ "$(counter pending_callids)" = 0 ]; }
eventually 20 none_left ||
    fail "the daemon still holds $(counter call_port_index) call ports and pending packets of $(counter pending_callids) Call-IDs: $(tail -n 40 "$log")"

# 3. The re-INVITE, then the BYE, and 101's 200 to the re-INVITE crosses
# the daemon's BYE: it is acknowledged, and nothing more comes in the 2 s
# after (a second BYE would be a request the scenario does not expect).
{
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo '<scenario name="late answer">'
    pending_reinvite_phone
    # The BYE's answer first: sipp takes the ACK only once it waits for it.
    echo "$OK_TO_LAST"
    printf '<send><![CDATA[\nSIP/2.0 200 OK\nVia:[$via]\nFrom:[$from]\nTo:[$to]\nCall-ID: [call_id]\nCSeq: [$cseq] INVITE\nContact: <sip:dev@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\n%s\n]]></send>\n' "$SIPP_SDP"
    echo '<recv request="ACK"/>'
    echo '<pause milliseconds="2000"/>'
    echo '</scenario>'
} >"$dir/reinvite_late-phone.xml"
sipp_device reinvite_late-phone "$phone_ip" "$phone_port"
phone=$DEVICE_PID
caller reinvite_late reinvite_first
sipp_done "101 answering the re-INVITE as the BYE crosses it" "$phone" reinvite_late-phone
byes=$(tr -d '\r' <"$dir/reinvite_late-phone.msg" | grep -c "^BYE sip:" || true)
[ "$byes" = 1 ] || fail "101 got $byes BYEs for one dialog: $(tail -n 60 "$dir/reinvite_late-phone.msg")"
eventually 20 none_left ||
    fail "the daemon still holds $(counter call_port_index) call ports and pending packets of $(counter pending_callids) Call-IDs: $(tail -n 40 "$log")"

# 2. The BYE, then the re-INVITE.
sipp_device_scenario bye_first-phone answer
sipp_device bye_first-phone "$phone_ip" "$phone_port"
phone=$DEVICE_PID
caller bye_first bye_first
sipp_done "101 in the call ended by the BYE" "$phone" bye_first-phone

# No call port is left. (A refusal that the port, gone by then, did not
# send itself stays for its transaction's time to answer repetitions.)
no_port_left() { [ "$(counter call_port_index)" = 0 ]; }
eventually 20 no_port_left || fail "the daemon still holds $(counter call_port_index) call ports: $(tail -n 40 "$log")"

stop_daemon "$DAEMON_PID"
echo "crossing re-INVITE and BYE test passed"
