#!/usr/bin/env bash
# SIGTERM starts the planned stop: with two sipp phones in a call, both get a
# BYE, the daemon logs its stop, writes the stop reason and exits 0 (the
# harness's stop also requires that: no end by the signal, no sanitizer or
# leak report). SIGINT does the same. A second SIGTERM while the stop waits
# for the answer to a BYE ends the process at once, by the signal.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

first_start_on_free_ports
TENANT_WHITE_LIST=127.0.0.2/32 tenant_rows 100 101
row groups/1.xml "<domain>1</domain><members></members><name>staff</name>"
row accesslist/2.xml "<adr>127.0.0.3</adr><mask>32</mask><type>true</type>"
start_test_daemon

# call_up CALLEE_SCENARIO: 101 registers from 127.0.0.3 and runs the callee
# scenario; 100 calls it from 127.0.0.2 and waits for the BYE; returns once
# the callee saw the ACK of its answer.
call_up() {
    sipp_register 101 pw101secret 127.0.0.3
    sipp_device callee 127.0.0.3 "$SIPP_PORT"
    callee_pid=$DEVICE_PID
    sipp_caller_scenario caller auth hungup
    sipp_call_background caller 127.0.0.2 101 100 pw100secret
    caller_pid=$CALLER_PID
    local i
    for ((i = 0; i < 300; i++)); do
        grep -aq "^ACK " "$dir/callee.msg" 2>/dev/null && return 0
        kill -0 "$callee_pid" 2>/dev/null || break
        sleep 0.1
    done
    sipp_failed "the call was not set up" callee
}

# 1. SIGTERM during a call: BYE to both phones, which answer it; exit 0.
sipp_device_scenario callee answer
call_up
stop_daemon "$DAEMON_PID"
sipp_done "the callee of the stopped call" "$callee_pid" callee
sipp_done "the caller of the stopped call" "$caller_pid" caller
grep -aq "^BYE " "$dir/callee.msg" || fail "the callee got no BYE"
grep -aq "^BYE " "$dir/caller.msg" || fail "the caller got no BYE"
grep -q "Stopping on SIGTERM: hanging up 1 calls" "$log" || fail "no stop line: $(tail -n 20 "$log")"
grep -q "Automatic shutdown on SIGTERM" "$log" || fail "no shutdown line: $(tail -n 20 "$log")"
grep -q '{"reason":"exit"}' "$dir/reboot.txt" || fail "stop reason: $(cat "$dir/reboot.txt" 2>/dev/null)"

# 2. SIGINT stops it the same way; the next start reports the reason.
start_test_daemon
[ ! -e "$dir/reboot.txt" ] || fail "the stop reason was not taken at the start"
kill -INT "$DAEMON_PID"
e=$(wait_for_end "$DAEMON_PID" "$E2E_STOP_SECONDS") || fail "the daemon still runs after SIGINT"
[ "$e" = "exit 0" ] || fail "the daemon ended with $e after SIGINT"
grep -q "Automatic shutdown on SIGINT" "$log" || fail "no shutdown line after SIGINT: $(tail -n 20 "$log")"
check_sanitizer_reports

# 3. A second SIGTERM while the stop waits for the callee's answer to its
# BYE, which never comes: the process ends at once by the signal.
cat >"$dir/callee.xml" <<'XML'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="callee that never answers the BYE">
<recv request="INVITE"/>
<send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:dev@[local_ip]:[local_port]>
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
<recv request="ACK"/>
<recv request="BYE"/>
<pause milliseconds="20000"/>
</scenario>
XML
start_test_daemon
call_up
kill -TERM "$DAEMON_PID"
wait_for_line "$log" "Stopping on SIGTERM"
expect_end "$DAEMON_PID" "signal 15"
kill -TERM "$DAEMON_PID"
e=$(wait_for_end "$DAEMON_PID" "$E2E_STOP_SECONDS") || fail "the daemon still runs after the second SIGTERM"
[ "$e" = "signal 15" ] || fail "the second SIGTERM ended the daemon with $e"
grep -q "Automatic shutdown" <(sed -n '/Stopping on SIGTERM/,$p' "$log") &&
    fail "the stop went on after the second SIGTERM"
stop_job "$callee_pid"
stop_job "$caller_pid"
check_sanitizer_reports
echo "ok"
