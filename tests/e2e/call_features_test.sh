#!/usr/bin/env bash
# What happens inside and around an answered call, with sipp phones: 100 calls
# from 127.0.0.2 (digest), 101 answers from 127.0.0.3, 102 from 127.0.0.4.
# 1. An INFO with application/dtmf-relay from the caller is answered 200 and
#    its key is logged.
# 2. A re-INVITE with a=sendonly is answered with SDP and a=recvonly, one with
#    a=sendrecv with a=sendrecv; the call goes on to the caller's BYE.
# 3. The caller's account has max_call_duration 3: both sides get the
#    daemon's BYE 3 s after the answer (not before; the log names the limit).
# 4. In the tenant em.test, whose max_calls of 1 a ringing call fills, an
#    ordinary call gets 503 while the emergency number 911 still goes on to
#    dialling: "Calling emergency number 911 from extension 300" is logged
#    and the caller is shown the tenant's edest number (P-Asserted-Identity
#    of the final answer; outside numbers end in 404 for now).
# 5. A blind REFER from the answered 101 to 102: 202, a final NOTIFY whose
#    sipfrag tells the success, the daemon's BYE ends 101's leg, the caller is
#    shown 102, 102 rings and answers, and the caller's BYE reaches 102.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

# SIP lines above level 7 (the INFO's key among them) need log_sip_routing.
first_start_on_free_ports "log_event_app=9" "log_event_sip=9" "log_sip_routing=true"

TENANT_WHITE_LIST=127.0.0.2/32 tenant_rows 100 101 102 104
# Only case 3's caller carries the limit, so that no other call ends by it.
row users/14.xml "<alias>14</alias><domain>1</domain><id>14</id><type>extensions</type><max_call_duration>3</max_call_duration>"
row accesslist/2.xml "<adr>127.0.0.3</adr><mask>32</mask><type>true</type>"
row accesslist/3.xml "<adr>127.0.0.4</adr><mask>32</mask><type>true</type>"
row domains/2.xml "<name>em.test</name><e911>911</e911><edest>5550911</edest><max_calls>1</max_calls>"
row domain_alias/2.xml "<domain>2</domain><name>em.test</name>"
for ext in 300 301 302; do
    id=$((ext - 270))
    row "users/$id.xml" "<alias>$id</alias><domain>2</domain><id>$id</id><type>extensions</type>"
    row "user_alias/$id.xml" "<domain>2</domain><name>$ext</name><type>acc</type><user>$id</user>"
    row "extensions/$id.xml" "<password>pw${ext}secret</password>"
done
start_test_daemon

sipp_register 101 pw101secret 127.0.0.3
port_101=$SIPP_PORT
sipp_register 102 pw102secret 127.0.0.4
port_102=$SIPP_PORT

# in_dialog METHOD CSEQ [HEADER LINES [BODY]]: a request of the caller in its
# answered call (the daemon's To kept from the 200 in $to).
in_dialog() {
    local method=$1 cseq=$2 headers=${3:-} body=${4:-}
    printf '<send retrans="500"><![CDATA[\n%s [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\nFrom: <sip:[field0]@pbx.test>;tag=[pid]SIPpTag00[call_number]\nTo:[$to]\n[routes]\nCall-ID: [call_id]\nCSeq: %s %s\nMax-Forwards: 70\nContact: <sip:[field0]@[local_ip]:[local_port]>\n' \
        "$method" "$cseq" "$method"
    [ -z "$headers" ] || printf '%s\n' "$headers"
    printf 'Content-Length: [len]\n\n%s\n]]></send>\n' "$body"
}

# ack CSEQ: the caller's ACK of a 200 to its INVITE.
ack() {
    printf '<send><![CDATA[\nACK [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\nFrom: <sip:[field0]@pbx.test>;tag=[pid]SIPpTag00[call_number]\nTo:[$to]\n[routes]\nCall-ID: [call_id]\nCSeq: %s ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n' "$1"
}

# answered_caller NAME STEPS: the caller's INVITE (challenged, then sent with
# credentials) answered and acknowledged, then the STEPS (scenario XML).
answered_caller() {
    local name=$1 steps=$2
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo "<scenario name=\"$name\">"
        sipp_answered_invite pbx.test to
        ack 2
        printf '%s\n' "$steps"
        echo '</scenario>'
    } >"$dir/$name.xml"
}

# offer DIRECTION VERSION: the caller's SDP with a direction attribute and a
# new session version, as a changed offer must carry.
offer() {
    printf '%s\na=%s\n' "${SIPP_SDP/2353687637/$2}" "$1"
}

# logged_since LINE PATTERN: a line matching PATTERN (grep -E) comes after
# line LINE of the daemon's log within 5 s, so that a case is not passed by
# what an earlier one logged.
log_has_since() { tail -n +$(($1 + 1)) "$log" | has_line -E -- "$2"; }
logged_since() {
    eventually 20 log_has_since "$1" "$2" ||
        fail "no line matching '$2' in the daemon's log after line $1: $(tail -n +$(($1 + 1)) "$log" | tail -n 40)"
}
log_lines() { wc -l <"$log"; }

sipp_device_scenario answer101 answer

# 1. INFO dtmf-relay.
mark=$(log_lines)
sipp_device answer101 127.0.0.3 "$port_101"
device=$DEVICE_PID
answered_caller dtmf "<pause milliseconds=\"300\"/>
$(in_dialog INFO 3 "Content-Type: application/dtmf-relay" "Signal=5
Duration=160")
<recv response=\"200\"/>
<pause milliseconds=\"300\"/>
$(in_dialog BYE 4)
<recv response=\"200\"/>"
sipp_call "INFO dtmf-relay in an answered call" dtmf 127.0.0.2 101 100 pw100secret
sipp_done "the device of the DTMF call" "$device" answer101
logged_since "$mark" "Received INFO DTMF 5$"
logged_since "$mark" "Received DTMF 5, call type"

# 2. re-INVITE sendonly, then sendrecv.
mark=$(log_lines)
sipp_device answer101 127.0.0.3 "$port_101"
device=$DEVICE_PID
answered_caller reinvite "<pause milliseconds=\"300\"/>
$(in_dialog INVITE 3 "Content-Type: application/sdp" "$(offer sendonly 2353687638)")
<recv response=\"100\" optional=\"true\"/>
<recv response=\"200\" rrs=\"true\"/>
$(ack 3)
<pause milliseconds=\"500\"/>
$(in_dialog INVITE 4 "Content-Type: application/sdp" "$(offer sendrecv 2353687639)")
<recv response=\"100\" optional=\"true\"/>
<recv response=\"200\" rrs=\"true\"/>
$(ack 4)
<pause milliseconds=\"300\"/>
$(in_dialog BYE 5)
<recv response=\"200\"/>"
sipp_call "re-INVITE sendonly, then sendrecv" reinvite 127.0.0.2 101 100 pw100secret
sipp_done "the device of the re-INVITE call" "$device" answer101
# Each answer's media type and direction attributes, by CSeq.
directions=$("$E2E_PYTHON" - "$dir/reinvite.msg" <<'PY'
import re, sys
text = open(sys.argv[1], errors="replace").read().replace("\r", "")
for block in re.split(r"\n-{20,}[^\n]*\n", text):
    m = re.search(r"^SIP/2.0 200.*?^CSeq: *(\d+) INVITE$", block, re.M | re.S)
    if not m or int(m.group(1)) < 3:
        continue
    sdp = "application/sdp" in block and re.findall(r"^a=(sendrecv|sendonly|recvonly|inactive)$", block, re.M)
    print(m.group(1), " ".join(sdp) if sdp else "no-sdp")
PY
)
[ "$directions" = "3 recvonly
4 sendrecv" ] || fail "re-INVITE answers: expected '3 recvonly' and '4 sendrecv', got '$directions': $(tail -n 120 "$dir/reinvite.msg")"
logged_since "$mark" "Port [0-9]+: Hold call"
logged_since "$mark" "Port [0-9]+: Resume call"

# 3. max_call_duration 3 ends the answered call from the daemon's side.
mark=$(log_lines)
sipp_device answer101 127.0.0.3 "$port_101"
device=$DEVICE_PID
answered_caller duration "<recv request=\"BYE\" timeout=\"10000\"/>
$OK_TO_LAST"
sipp_call "a call of an account with max_call_duration 3" duration 127.0.0.2 101 104 pw104secret
sipp_done "the device of the call with max_call_duration 3" "$device" answer101
grep -aq "^BYE sip:" "$dir/answer101.msg" || fail "the device got no BYE at the maximum duration"
logged_since "$mark" "Maximum call duration has been reached"
# From the caller's first INVITE to the daemon's BYE, by the trace's clock:
# the answer comes after the one and the limit's 3 s before the other,
# however late a loaded machine brings either to sipp (the scenario's wait
# for the BYE bounds it from above).
held_for=$("$E2E_PYTHON" - "$dir/duration.msg" <<'PY'
import re, sys, datetime
text = open(sys.argv[1], errors="replace").read()
stamps = re.findall(r"^-{20,} (\S+ \S+)\s*\n[^\n]*\n\s*\n(\w+) ", text, re.M)
times = {}
for stamp, word in stamps:
    times.setdefault(word, []).append(datetime.datetime.strptime(stamp, "%Y-%m-%d %H:%M:%S.%f"))
print("%.2f" % (times["BYE"][0] - times["INVITE"][0]).total_seconds())
PY
) || fail "no INVITE and BYE in the trace of the call with max_call_duration 3: $(cat "$dir/duration.msg")"
awk -v d="$held_for" 'BEGIN { exit !(d >= 2.5) }' ||
    fail "the call with max_call_duration 3 ended $held_for s after its first INVITE, before the limit"

# 4. An emergency call past max_calls. 301 of em.test registers and rings for
# 302's call, which fills the tenant's one call until its CANCEL.
# sipp_register knows only pbx.test: a copy of it registers in em.test.
eval "$(declare -f sipp_register | sed '1s/sipp_register/em_register/; s/pbx\.test/em.test/g')"
em_register 301 pw301secret 127.0.0.3
sipp_device_scenario ring301 cancelled
sipp_device ring301 127.0.0.3 "$SIPP_PORT"
device=$DEVICE_PID
sipp_caller_scenario filler auth cancel em.test
sed -i 's/<pause milliseconds="1000"\/>/<pause milliseconds="3000"\/>/' "$dir/filler.xml"
grep -q '<pause milliseconds="3000"/>' "$dir/filler.xml" || fail "the filling call's scenario has no pause: $(cat "$dir/filler.xml")"
sipp_call_background filler 127.0.0.2 301 302 pw302secret
filler=$CALLER_PID
eventually 20 grep -aq "^SIP/2.0 18[03] " "$dir/filler.msg" 2>/dev/null ||
    sipp_failed "the call that fills max_calls did not ring" filler
mark=$(log_lines)
sipp_caller_scenario ordinary auth "status 503" em.test
sipp_call "an ordinary call past max_calls" ordinary 127.0.0.4 301 300 pw300secret
logged_since "$mark" "Reject call because of too many calls in domain"
mark=$(log_lines)
sipp_caller_scenario emergency auth "status 404" em.test
sipp_call "an emergency call past max_calls" emergency 127.0.0.4 911 300 pw300secret
logged_since "$mark" "Calling emergency number 911 from extension 300$"
! tail -n +$((mark + 1)) "$log" | has_line "too many calls" || fail "the emergency call met the call limit: $(tail -n +$((mark + 1)) "$log")"
shown=$(awk '{ sub(/\r$/, "") } /^SIP\/2.0 404/ { f = 1 } f && /^P-Asserted-Identity:/ { print; exit }' "$dir/emergency.msg")
[[ "$shown" == *"sip:5550911@em.test"* ]] || fail "the emergency caller was not shown edest 5550911: '$shown' $(tail -n 40 "$dir/emergency.msg")"
sipp_done "the call that fills max_calls" "$filler" filler
sipp_done "the device of the call that fills max_calls" "$device" ring301

# 5. Blind REFER from the answered callee.
{
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo '<scenario name="referrer">'
    echo '<recv request="INVITE" rrs="true"><action><ereg regexp=".*" search_in="hdr" header="From:" assign_to="caller"/></action></recv>'
    printf '<send><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:dev@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\n%s\n]]></send>\n' "$SIPP_SDP"
    echo '<recv request="ACK"/>'
    echo '<pause milliseconds="500"/>'
    printf '<send retrans="500"><![CDATA[\nREFER [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\nFrom: <sip:101@pbx.test>;tag=[pid]SIPpTag01[call_number]\nTo:[$caller]\n[routes]\nCall-ID: [call_id]\nCSeq: 1 REFER\nMax-Forwards: 70\nContact: <sip:dev@[local_ip]:[local_port]>\nRefer-To: <sip:102@pbx.test>\nReferred-By: <sip:101@pbx.test>\nContent-Length: 0\n\n]]></send>\n'
    echo '<recv response="202"/>'
    echo '<recv request="NOTIFY"><action>'
    echo '<ereg regexp="^ *refer" search_in="hdr" header="Event:" check_it="true" assign_to="event"/>'
    echo '<ereg regexp="^ *terminated" search_in="hdr" header="Subscription-State:" check_it="true" assign_to="state"/>'
    echo '<ereg regexp="^ *message/sipfrag" search_in="hdr" header="Content-Type:" check_it="true" assign_to="type"/>'
    echo '<ereg regexp="^SIP/2.0 200" search_in="body" check_it="true" assign_to="frag"/>'
    echo '</action></recv>'
    echo "$OK_TO_LAST"
    echo '<recv request="BYE"/>'
    echo "$OK_TO_LAST"
    echo '<Reference variables="event,state,type,frag"/>'
    echo '</scenario>'
} >"$dir/referrer.xml"
mark=$(log_lines)
sipp_device referrer 127.0.0.3 "$port_101"
referrer=$DEVICE_PID
sipp_device_scenario target answer
sipp_device target 127.0.0.4 "$port_102"
target=$DEVICE_PID
# The caller is shown the transfer's target as it happens; it hangs up once
# 102 has had time to answer (300 ms after its INVITE).
answered_caller transferred "<recv request=\"INFO\"><action><ereg regexp=\"sip:102@pbx.test\" search_in=\"hdr\" header=\"P-Asserted-Identity:\" check_it=\"true\" assign_to=\"shown\"/></action></recv>
$OK_TO_LAST
<pause milliseconds=\"2000\"/>
$(in_dialog BYE 3)
<recv response=\"200\"/>
<Reference variables=\"shown\"/>"
SIPP_PEER_OUTPUT=$dir/referrer.msg sipp_call "the caller of a blind transfer" transferred 127.0.0.2 101 100 pw100secret
sipp_done "the referrer" "$referrer" referrer
sipp_done "the transfer's target" "$target" target
grep -aq "^ACK sip:" "$dir/target.msg" || fail "the transfer's target did not get its answer acknowledged"
grep -aq "^BYE sip:" "$dir/target.msg" || fail "the caller's BYE did not reach the transfer's target"
logged_since "$mark" "Redirecting call to 102$"

stop_daemon "$DAEMON_PID"
echo "call features: ok"
