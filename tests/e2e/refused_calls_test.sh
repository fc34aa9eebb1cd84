#!/usr/bin/env bash
# A refused call of a caller the daemon knows is logged once, at the default
# levels, with its caller, the caller's address, the callee and why; lines
# of senders that have not signed in stay limited per address. The operator
# makes the tenant office.test and its extensions over REST. Three phones
# registered as 202, 204 and 205 (127.0.0.5 to 127.0.0.7) call 203 one after
# another from the ports they registered from, offering only AMR, which the
# daemon does not code: each gets 488 with its Warning, before any
# challenge, and the log has one line for each naming it. 202 calls 299,
# which is no number of the tenant, with its credentials: 404, one line. A
# sender that never registered (127.0.0.8, as 206) is refused twice the same
# way: neither refusal writes a line naming it, and the second is only
# counted in the limited line of the first.
# One phone refused again and again keeps a line for each call with the time
# of that call: 207 (127.0.110.2) calls 203 six times, each in a later second
# than the line before. A stranger who sends from the addresses that 208 and
# 209 registered from (both at 127.0.110.3) gets no more: of 150 INVITEs to
# as many numbers, 75 from each binding, those the daemon's new-call rate
# lets through are refused for their codec; the first 10 of them get lines,
# and at the stop one summary counts the others.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

first_start_on_free_ports
root_signin_rows
start_test_daemon
wait_for_port "$http"

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" <<'PY' ||
import hashlib, sys
from signin_client import ok, serve, sign_in
port = int(sys.argv[1])
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
ok(root, "POST", "/rest/system/domains", ["office.test"], '"ok"')
for ext in ("202", "203", "204", "205", "206", "207", "208", "209"):
    ok(root, "POST", "/rest/domain/office.test/addacc", {"type": "extensions", "account_ext": ext, "first_name": "User",
       "last_name": ext, "password": "Sip-Secret9x-%s" % ext, "web_pass": "Web%s-Secret9x" % ext}, "{}")
PY
    fail "the operator could not set the tenant up: $(tail -n 20 "$log")"

SIPP_TENANT=office.test
plain_sdp=$SIPP_SDP
amr_sdp='v=0
o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]
s=-
c=IN IP[media_ip_type] [media_ip]
t=0 0
m=audio [media_port] RTP/AVP 96
a=rtpmap:96 AMR/8000
a=fmtp:96 octet-align=1'
SIPP_SDP=$amr_sdp sipp_caller_scenario amr "" "status 488" office.test
sipp_caller_scenario unknown_number auth "status 404" office.test

declare -A phone_ip phone_port
# phone EXT IP: EXT registers from IP; its port in phone_port[EXT].
phone() {
    sipp_register "$1" "Sip-Secret9x-$1" "$2"
    phone_ip[$1]=$2
    phone_port[$1]=$SIPP_PORT
}
# registered_call NAME EXT CALLED SCENARIO [SDP]: EXT calls CALLED from the
# port it registered from, with its password. When another program has
# bound that port since, the phone registers from another one and calls again.
registered_call() {
    local name=$1 ext=$2 called=$3 scenario=$4 attempt
    cp "$dir/$scenario.xml" "$dir/$name.xml"
    for attempt in 1 2 3; do
        SIPP_SDP=${5:-$plain_sdp} SIPP_CALLER_PORT=${phone_port[$ext]} \
            sipp_caller "$name" "${phone_ip[$ext]}" "$called" "$ext" "Sip-Secret9x-$ext" && return 0
        grep -q "already in use" "$dir/$name.out" || break
        phone "$ext" "${phone_ip[$ext]}"
    done
    sipp_failed "$ext's call to $called ($name)" "$name"
}
# The lines of refused calls naming the caller USER@office.test.
refusal_lines() {
    grep -aF "Call from $1@office.test (" "$log" || true
}
# expect_refusal WHAT USER LINE-END: exactly one line for USER's calls,
# from its address, ending in LINE-END.
expect_refusal() {
    local what=$1 user=$2 end=$3 lines ip=${phone_ip[$2]} port=${phone_port[$2]}
    lines=$(refusal_lines "$user")
    [ "$(grep -c . <<<"$lines")" = 1 ] || fail "$what: not one line for $user's call: '$lines' $(tail -n 20 "$log")"
    [[ $lines == *"Call from $user@office.test ($ip:$port) $end" ]] ||
        fail "$what: the line does not name $user at $ip:$port with '$end': '$lines'"
}

phone 202 127.0.0.5
phone 204 127.0.0.6
phone 205 127.0.0.7
for ext in 202 204 205; do
    registered_call "amr_$ext" "$ext" 203 amr "$amr_sdp"
    grep -aq "^SIP/2.0 488 Not Acceptable" "$dir/amr_$ext.msg" || fail "$ext's AMR call: no 488"
    tr -d '\r' <"$dir/amr_$ext.msg" | has_line -x 'Warning: 305 office.test "Incompatible media format"' ||
        fail "$ext's AMR call: the 488 has no Warning 305: $(tail -n 20 "$dir/amr_$ext.msg")"
    ! grep -aq "^SIP/2.0 401" "$dir/amr_$ext.msg" || fail "$ext's AMR call was challenged before its refusal"
    # Each refusal is written as it happens, not folded into a summary.
    eventually 10 has_line -aF "Call from $ext@office.test (" "$log" ||
        fail "$ext's refused call was not logged: $(tail -n 20 "$log")"
done
for ext in 202 204 205; do expect_refusal "the AMR calls" "$ext" "to 203 refused: 488 No codec match"; done

# After the challenge: the number is none of the tenant's.
registered_call no_such_number 202 299 unknown_number
eventually 10 has_line -aF "Call from 202@office.test (${phone_ip[202]}:${phone_port[202]}) to 299 refused: 404 " "$log" ||
    fail "202's call to 299 was not logged: $(tail -n 30 "$log")"
[ "$(refusal_lines 202 | grep -c "to 299 refused")" = 1 ] || fail "202's call to 299 logged more than once: $(refusal_lines 202)"

# A sender that never registered: the limited line stands for both refusals,
# which name no caller.
before=$(grep -ac "No codec match" "$log" || true)
for attempt in 1 2; do
    SIPP_SDP=$amr_sdp sipp_call "the unregistered AMR call $attempt" amr 127.0.0.8 203 206
    grep -aq "^SIP/2.0 488 Not Acceptable" "$dir/amr.msg" || fail "the unregistered AMR call $attempt: no 488"
done
[ -z "$(refusal_lines 206)" ] || fail "a refusal names the unregistered sender: $(refusal_lines 206)"
[ "$(grep -ac "No codec match" "$log")" = $((before + 1)) ] ||
    fail "the unregistered sender's refusals are not limited to one line: $(grep -a "No codec match" "$log")"

# stamp_of LINE: the 14 digits of the line's time.
stamp_of() {
    sed -n 's/^\[[0-9]*\] \([0-9]\{14\}\): .*/\1/p' <<<"$1"
}
now_stamp() { date +%Y%m%d%H%M%S; }
# The calls of 207, each sent once the second of the line before has passed:
# every line carries the time of its own call.
phone 207 127.0.110.2
last=""
for call in 1 2 3 4 5 6; do
    if [ -n "$last" ]; then
        eventually 5 eval '[ "$(now_stamp)" -gt "$last" ]' || fail "the clock stands still at $last"
    fi
    sent=$(now_stamp)
    registered_call "amr_207_$call" 207 203 amr "$amr_sdp"
    grep -aq "^SIP/2.0 488 Not Acceptable" "$dir/amr_207_$call.msg" || fail "207's AMR call $call: no 488"
    eventually 10 eval '[ "$(refusal_lines 207 | grep -c .)" -ge "$call" ]' ||
        fail "207's refused call $call has no line of its own: '$(refusal_lines 207)' $(tail -n 20 "$log")"
    answered=$(now_stamp)
    lines=$(refusal_lines 207)
    [ "$(grep -c . <<<"$lines")" = "$call" ] || fail "207's call $call: not $call lines: '$lines'"
    line=$(tail -n 1 <<<"$lines")
    [[ $line == *"Call from 207@office.test (${phone_ip[207]}:${phone_port[207]}) to 203 refused: 488 No codec match" ]] ||
        fail "207's call $call: the line does not name 207 at ${phone_ip[207]}:${phone_port[207]}: '$line'"
    last=$(stamp_of "$line")
    [ -n "$last" ] && [ "$last" -ge "$sent" ] && [ "$last" -le "$answered" ] ||
        fail "207's call $call, sent at $sent and refused by $answered, has the line time '$last': '$line'"
done
folded=$(grep -a -A 1 -F "Call from 207@office.test (" "$log" | grep -aF "Last message repeated" || true)
[ -z "$folded" ] || fail "a refusal of 207 was folded: $folded"

# The forged flood: sipp sends from the port each phone registered from, as
# a stranger forging that phone's address would, to numbers 3000 to 3149.
# Faster than the daemon admits new calls from one address, some INVITEs get
# 503 (its own limited line); every other one is refused for its codec.
phone 208 127.0.110.3
phone 209 127.0.110.3
SIPP_SDP=$amr_sdp sipp_caller_scenario flood "" "status 488" office.test
sed -i -e 's/\[service\]/[field1]/g' \
    -e 's|^<recv response="488"/>$|<recv response="503" optional="true" next="refused"/>\n<recv response="488"/>\n<label id="refused"/>|' \
    "$dir/flood.xml"
# refused_call_ids NAME CODE: the Call-IDs that sipp NAME saw answered with CODE.
refused_call_ids() {
    tr -d '\r' <"$dir/$1.msg" | awk -v code="$2" '/^SIP\/2.0 / { status = $2 } /^Call-ID:/ { if (status == code) print $2; status = "" }' | sort -u
}
refused=0
for ext in 208 209; do
    rows=""
    for ((i = 0; i < 75; i++)); do
        [ "$ext" = 208 ] && called=$((3000 + 2 * i)) || called=$((3001 + 2 * i))
        rows+="$ext;$called;"$'\n'
    done
    cp "$dir/flood.xml" "$dir/flood_$ext.xml"
    for attempt in 1 2 3; do
        SIPP_CALLER_PORT=${phone_port[$ext]} SIPP_RATE=50 SIPP_CSV_ROWS=${rows%$'\n'} \
            sipp_caller "flood_$ext" "${phone_ip[$ext]}" 3000 "$ext" "" 75 && break
        grep -q "already in use" "$dir/flood_$ext.out" || sipp_failed "the flood from $ext's binding" "flood_$ext"
        phone "$ext" "${phone_ip[$ext]}"
    done
    answered=$(($(refused_call_ids "flood_$ext" 488 | grep -c .) + $(refused_call_ids "flood_$ext" 503 | grep -c .)))
    [ "$answered" = 75 ] || sipp_failed "the flood from $ext's binding: $answered of 75 INVITEs refused" "flood_$ext"
    refused=$((refused + $(refused_call_ids "flood_$ext" 488 | grep -c .)))
done
[ "$refused" -gt 20 ] || fail "only $refused INVITEs of the flood got as far as their codecs"
flood_lines() { grep -aF "Call from 20" "$log" | grep -aE "Call from 20[89]@office.test \(127\.0\.110\.3:[0-9]+\) " || true; }
[ "$(flood_lines | grep -c .)" = 10 ] ||
    fail "the forged flood ($refused refusals) did not write the 10 lines of its budget: $(flood_lines | grep -c .) lines: $(flood_lines | head -n 20)"
! flood_lines | has_line -F " more from " || fail "the forged flood was summed up before its minute ended: $(flood_lines)"
other=$(flood_lines | grep -av "to 3[01][0-9][0-9] refused: 488 No codec match$" || true)
[ -z "$other" ] || fail "a line of the forged flood is not that of a refused codec: $other"

stop_daemon "$DAEMON_PID"

# The stop tells what the flood's minute held back: one line counts the rest.
summaries=$(flood_lines | grep -F " more from " || true)
[ "$(grep -c . <<<"$summaries")" = 1 ] &&
    [[ $summaries == *" refused: 488 No codec match (and $((refused - 11)) more from 127.0.110.3 in the last "*" s)" ]] ||
    fail "the $((refused - 10)) refusals of the forged flood beyond the budget are not counted in one summary: '$summaries' $(tail -n 20 "$log")"
echo "refused calls test passed"
