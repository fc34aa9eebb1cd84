#!/usr/bin/env bash
# Attended transfer by REFER with Replaces through the daemon, with sipp as
# 100 (127.0.0.2), 101 (127.0.0.3) and 102 (127.0.0.4) of pbx.test. 101
# places both calls: first the consultation call B, then call A, and sends
# the REFER in call A; its Refer-To is <sip:102@pbx.test?Replaces=...>, the
# Replaces naming B by its Call-ID, to-tag and from-tag, percent-encoded.
# 1. To ringing: B rings at 102 (180, no answer) and A is answered by 100.
#    The REFER gets 202 "Accepted" and a NOTIFY with "SIP/2.0 200 Ok"; 101's
#    B gets 487 and A the daemon's BYE; 100 is shown 102 while 102 rings;
#    102's 200 connects 100 and 102 (102's BYE reaches 100).
# 2. Into a call: A is 101 with the attendant 500, B answered by 102. The
#    REFER is accepted, 101's legs of both calls end, and 102 hears the
#    attendant's greeting (the 500 Hz WAV the test made; sox finds it).
# 3. No call: a Replaces that names no call gets 404 "Not Found", and the
#    call goes on to 101's own BYE.
# 4. Other tenant: a Replaces that names a call of other.test (200 with its
#    attendant) gets 404 "Not Found"; both calls go on to their own BYEs.
# (Joining two answered calls: baresip_transfer_test.sh and, with the join
# tone, transfer_tone_test.sh.)
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

command -v sox >/dev/null || fail "sox is missing: install the Debian package sox (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_app=9" "log_event_sip=5"

TENANT_WHITE_LIST=127.0.0.2/32 tenant_rows 100 101 102
row accesslist/2.xml "<adr>127.0.0.3</adr><mask>32</mask><type>true</type>"
row accesslist/3.xml "<adr>127.0.0.4</adr><mask>32</mask><type>true</type>"
# The attendant 500 of pbx.test greets with greeting.wav.
row users/40.xml "<alias>40</alias><domain>1</domain><id>1</id><type>attendants</type>"
row user_alias/40.xml "<domain>1</domain><name>500</name><type>acc</type><user>40</user>"
row attendants/1.xml "<wavfile>greeting.wav</wavfile>"
sox -n -r 8000 -c 1 -b 16 "$dir/greeting.wav" synth 20 sine 500 vol 0.5
# other.test: its extension 200 and its attendant 600.
row domains/2.xml "<name>other.test</name>"
row domain_alias/2.xml "<domain>2</domain><name>other.test</name>"
row users/20.xml "<alias>20</alias><domain>2</domain><id>20</id><type>extensions</type>"
row user_alias/20.xml "<domain>2</domain><name>200</name><type>acc</type><user>20</user>"
row extensions/20.xml "<password>pw200secret</password>"
row users/41.xml "<alias>41</alias><domain>2</domain><id>2</id><type>attendants</type>"
row user_alias/41.xml "<domain>2</domain><name>600</name><type>acc</type><user>41</user>"
row attendants/2.xml "<wavfile>greeting.wav</wavfile>"
start_test_daemon

sipp_register 100 pw100secret 127.0.0.2
port_100=$SIPP_PORT
sipp_register 102 pw102secret 127.0.0.4
port_102=$SIPP_PORT

# dialog NAME: the Call-ID, the caller's From tag and the daemon's To tag of
# the caller's call NAME (from its trace), as "call-id to-tag from-tag".
dialog() {
    "$E2E_PYTHON" - "$dir/$1.msg" <<'PY'
import re, sys
text = open(sys.argv[1], errors="replace").read().replace("\r", "")
call_id = re.search(r"^Call-ID: *(\S+)", text, re.M).group(1)
from_tag = re.search(r"^From:.*;tag=([^;\s]+)", text, re.M).group(1)
# The To tag of the daemon's answers (a provisional or final one).
to_tag = re.search(r"^SIP/2.0 1[89]\d .*?^To:.*?;tag=([^;\s]+)", text, re.M | re.S)
to_tag = to_tag.group(1) if to_tag else "none"
print(call_id, to_tag, from_tag)
PY
}

# wait_for_trace NAME PATTERN WHAT: the trace of NAME shows a line matching
# PATTERN (grep -E) within 20 s.
wait_for_trace() {
    local i
    for ((i = 0; i < 200; i++)); do
        grep -Eaq -- "$2" "$dir/$1.msg" 2>/dev/null && return 0
        sleep 0.1
    done
    sipp_failed "$3" "$1"
}

log_mark() { wc -l <"$log"; }
logged_since() {
    eventually 20 sh -c 'tail -n +$(($1 + 1)) "$2" | grep -Eq -- "$3"' _ "$1" "$log" "$2" ||
        fail "no line matching '$2' in the daemon's log after line $1: $(tail -n +$(($1 + 1)) "$log" | tail -n 40)"
}

# ---- 1. to ringing ----
rtp_receiver 100 127.0.0.2
rtp_receiver 102 127.0.0.4
sipp_media_device ring102 102 127.0.0.4 "${rtp_port[102]}" "bye 1000" "" trigger
sipp_device ring102 127.0.0.4 "$port_102"
ring102_pid=$DEVICE_PID
ring102_port=$DEVICE_PORT
sipp_media_device answer100 100 127.0.0.2 "${rtp_port[100]}" hungup
sipp_device answer100 127.0.0.2 "$port_100"
answer100_pid=$DEVICE_PID

sipp_caller_scenario consult auth "status 487"
sipp_call_background consult 127.0.0.3 102 101 pw101secret
consult_pid=$CALLER_PID
wait_for_trace consult "^SIP/2.0 18[03]" "the consultation call did not ring"
read -r consult_id to_tag from_tag <<<"$(dialog consult)"

mark=$(log_mark)
sipp_caller_scenario transfer auth "bye 500"
sipp_refer_replaces transfer "$consult_id" "$to_tag" "$from_tag" accepted
sipp_call_background transfer 127.0.0.3 100 101 pw101secret
transfer_pid=$CALLER_PID
SIPP_PEER_OUTPUT=$dir/answer100.msg sipp_done "101's call A: 202, NOTIFY and the daemon's BYE" "$transfer_pid" transfer
grep -aq "^SIP/2.0 202 Accepted" "$dir/transfer.msg" || fail "the REFER was not answered 202 Accepted: $(grep -a "^SIP/2.0" "$dir/transfer.msg")"
grep -aq "^SIP/2.0 200 Ok" "$dir/transfer.msg" || fail "no sipfrag SIP/2.0 200 Ok in the NOTIFY"
SIPP_PEER_OUTPUT=$dir/ring102.msg sipp_done "101's consultation call B was not ended with 487" "$consult_pid" consult
# 100 is in the ringing call now and is shown whom it rings.
wait_for_trace answer100 "^P-Asserted-Identity: .*sip:102@pbx.test" "100 was not shown 102 while it rings"
grep -aq "^SIP/2.0 200" "$dir/ring102.msg" && fail "102 answered before it was told to"
sipp_trigger ring102 127.0.0.4 "$ring102_port"
sipp_done "102 in the transferred call" "$ring102_pid" ring102
SIPP_PEER_OUTPUT=$dir/ring102.msg sipp_done "100 did not get 102's hang-up: 100 and 102 were not connected" \
    "$answer100_pid" answer100
grep -aq "^ACK " "$dir/ring102.msg" || fail "102's 200 was not acknowledged"
for ext in 100 102; do stop_job "${receiver_pid[$ext]}"; done

# ---- 2. into a call (the attendant) ----
rtp_receiver 102a 127.0.0.4
sipp_media_device joined102 102a 127.0.0.4 "${rtp_port[102a]}" "bye 8000"
sipp_device joined102 127.0.0.4 "$port_102"
joined_pid=$DEVICE_PID
sipp_caller_scenario consult2 auth hungup
sipp_call_background consult2 127.0.0.3 102 101 pw101secret
consult2_pid=$CALLER_PID
sipp_answered consult2 "$consult2_pid" joined102
read -r consult_id to_tag from_tag <<<"$(dialog consult2)"
mark=$(log_mark)
sipp_caller_scenario attendant auth "bye 500"
sipp_refer_replaces attendant "$consult_id" "$to_tag" "$from_tag" accepted
sipp_call "101's call with the attendant: 202, NOTIFY and the daemon's BYE" attendant 127.0.0.3 500 101 pw101secret
SIPP_PEER_OUTPUT=$dir/joined102.msg sipp_done "101's consultation call B did not end" "$consult2_pid" consult2
SIPP_PEER_OUTPUT=$dir/attendant.msg sipp_done "102 in the attendant's call" "$joined_pid" joined102
logged_since "$mark" "Play greeting.wav"
stop_job "${receiver_pid[102a]}"
[ -s "$dir/heard-102a.wav" ] || fail "the receiver of 102 wrote nothing: $(cat "$dir/rtp-102a.out")"
sox "$dir/heard-102a.wav" "$dir/greeting-102.wav" silence 1 0.02 2% -1 0.02 2%
stat=$(sox "$dir/greeting-102.wav" -n stat 2>&1)
frequency=$(awk '/Rough +frequency/ { print $3 }' <<<"$stat")
length=$(awk '/Length \(seconds\)/ { print $3 }' <<<"$stat")
[ -n "$frequency" ] && [ "$frequency" -ge 450 ] && [ "$frequency" -le 550 ] ||
    fail "102 did not hear the attendant's 500 Hz greeting ($(cat "$dir/rtp-102a.out")): $stat"
awk -v l="${length:-0}" 'BEGIN { exit !(l >= 1) }' || fail "102 heard only $length s of the greeting: $stat"

# ---- 3. no call ----
sipp_device_scenario answer100b answer
sipp_device answer100b 127.0.0.2 "$port_100"
answer100_pid=$DEVICE_PID
mark=$(log_mark)
sipp_caller_scenario nocall auth "bye 500"
sipp_refer_replaces nocall "nosuchcall@127.0.0.3" x y "refused 404"
sipp_call "a Replaces that names no call" nocall 127.0.0.3 100 101 pw101secret
sipp_done "100 did not see the call go on to its BYE" "$answer100_pid" answer100b
grep -aq "^SIP/2.0 404 Not Found" "$dir/nocall.msg" || fail "no 404 Not Found: $(grep -a "^SIP/2.0" "$dir/nocall.msg")"
logged_since "$mark" "Replaces: Call-ID nosuchcall@127.0.0.3 not found"

# ---- 4. another tenant's call ----
sipp_caller_scenario foreign auth "bye 8000" other.test
sipp_call_background foreign 127.0.0.4 600 200 pw200secret
foreign_pid=$CALLER_PID
sipp_answered foreign "$foreign_pid" foreign
read -r foreign_id to_tag from_tag <<<"$(dialog foreign)"
sipp_device_scenario answer100c answer
sipp_device answer100c 127.0.0.2 "$port_100"
answer100_pid=$DEVICE_PID
mark=$(log_mark)
sipp_caller_scenario steal auth "bye 500"
sipp_refer_replaces steal "$foreign_id" "$to_tag" "$from_tag" "refused 404"
sipp_call "a Replaces that names another tenant's call" steal 127.0.0.3 100 101 pw101secret
sipp_done "100 did not see its call go on to its BYE" "$answer100_pid" answer100c
sipp_done "the other tenant's call did not go on to its own BYE" "$foreign_pid" foreign
grep -aq "^SIP/2.0 404 Not Found" "$dir/steal.msg" || fail "no 404 Not Found: $(grep -a "^SIP/2.0" "$dir/steal.msg")"
logged_since "$mark" "Replaces: Call-ID $foreign_id not found"

stop_daemon "$DAEMON_PID"
echo "attended transfer: ok"
