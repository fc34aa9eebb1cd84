#!/usr/bin/env bash
# Two floods, each while phones register and one calls another through it,
# challenged, answered and hung up; what the daemon keeps for them stays
# within its bounds while they come and after. The test prints the resident
# size and the counts at their highest in each.
#
# First, INVITEs that never acknowledge their answers, each with a Via
# parameter of 20,000 bytes, which every answer copies: 1,000 a second from a
# white-listed stranger and 2,000 a second from the address and port phone
# 100 registered from (a socket of the flood's own bound there: a binding
# proves nothing, anybody can send from it), both no faster than the daemon
# answers them (16 ahead at most, so that a phone's message waits behind
# few). The answers to each sender not proven hold at most 4 MiB
# (the oldest go), so all pending answers together stay below 9 MiB, and in
# the normal build the highest resident size stays below 64 MiB (about 50;
# before the byte bounds this flood took it past 300 MiB, with 4,096 answers
# pending of 60 KiB each).
#
# Then mutated SIP (sip_mutations.py, each message with a Call-ID of its
# own): 300,000 datagrams over UDP, 20,000 a second at most and no faster
# than the daemon reads them (the sanitized build: what it reads in 15 s),
# taking turns among 2,000 source addresses, and 15,000 messages over TCP
# from 2,000 other addresses, all white-listed so that every message reaches
# the checks: at most 8192 registration records that no request proved, at
# most 4096 pending packets answering callers not proven (and with the few
# of the phones, as many Call-IDs with pending packets), at most 2048 call
# ports of callers not proven, pending answers of at most 32 MiB; in the
# normal build the highest resident size (VmHWM) stays below 150 MiB (about
# 120 MiB; without the count bounds this flood took it to 171 MiB, with
# 10,700 Call-IDs with pending packets and 5,500 call ports).
#
# Afterwards a phone still registers from another address, the floods'
# pending packets go within their transaction time, the daemon stops cleanly
# and no line of its log is longer than the log's bound.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

first_start_on_free_ports
root_signin_rows
tenant_rows 100 102 103
open_test_dir
log=$dir/daemon.log
start_listening_daemon "$log"
sanitized=0
if grep -qa "AddressSanitizer" "$QUILMD"; then sanitized=1; fi

# counter NAME: the number the memory statistics give for NAME.
counter() {
    curl -s --max-time 10 -u admin:rootpw -H "Host: 127.0.0.1:$http" "http://127.0.0.1:$http/rest/system/stats?type=memory" |
        tr -c '[:print:]' '?' | grep -o "\"$1\":[0-9]*" | head -n 1 | cut -d: -f2
}

# sample_start NAME: every second until sample_stop NAME, the resident size,
# its highest so far and the counts the bounds hold, one JSON line each in
# $dir/samples-NAME.txt.
sample_start() {
    "$E2E_PYTHON" - "$DAEMON_PID" "$http" "$dir" "$1" >"$dir/sampler-$1.out" 2>&1 <<'PY' &
import base64, json, os, sys, time, urllib.request
pid, http, where, name = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
keys = ("reg_ins", "pending_callids", "pending_packets", "unproven_packets", "pending_answer_bytes",
        "call_port_index", "timeout_objects", "http_thread_queue", "unproven_packets_shed",
        "unproven_call_ports_shed")
request = urllib.request.Request("http://127.0.0.1:%d/rest/system/stats?type=memory" % http, headers={
    "Host": "127.0.0.1:%d" % http, "Authorization": "Basic " + base64.b64encode(b"admin:rootpw").decode()})
with open("%s/samples-%s.txt" % (where, name), "w") as out:
    while not os.path.exists("%s/sampled-%s" % (where, name)):
        status = dict(line.split(":", 1) for line in open("/proc/%d/status" % pid) if ":" in line)
        sample = {"rss": int(status["VmRSS"].split()[0]), "hwm": int(status["VmHWM"].split()[0])}
        memory = json.loads(urllib.request.urlopen(request, timeout=10).read())
        sample.update({k: memory[k] for k in keys})
        out.write(json.dumps(sample) + "\n")
        out.flush()
        time.sleep(1)
PY
    SAMPLER=$!
    E2E_PIDS+=("$SAMPLER")
}

# sample_stop NAME BOUNDS: the sampler stops, and the highest of every count
# over its samples keeps the bounds, a JSON object of count names and their
# most (the resident size "hwm", in KiB, only in the normal build).
sample_stop() {
    touch "$dir/sampled-$1"
    wait "$SAMPLER" || fail "the sampler failed: $(cat "$dir/sampler-$1.out")"
    "$E2E_PYTHON" - "$dir/samples-$1.txt" "$sanitized" "$2" "$1" <<'PY' || fail "a bound was passed during the $1 flood"
import json, sys
samples = [json.loads(line) for line in open(sys.argv[1])]
sanitized = sys.argv[2] == "1"
bounds = json.loads(sys.argv[3])
if len(samples) < 5:
    sys.exit("FAIL: only %d samples of the flood" % len(samples))
most = {k: max(s[k] for s in samples) for k in samples[0]}
print("during the %s flood, at most: resident %.1f MiB (highest %.1f MiB), %s" % (sys.argv[4],
    most["rss"] / 1024, most["hwm"] / 1024, ", ".join("%s %d" % (k, most[k]) for k in samples[0] if k not in ("rss", "hwm"))))
if sanitized:
    bounds.pop("hwm", None)
over = ["%s %d > %d" % (k, most[k], b) for k, b in bounds.items() if most[k] > b]
if over:
    sys.exit("FAIL: " + "; ".join(over))
PY
}

# call_through_flood NAME: 103 registers (its binding of an earlier flood
# moves) and answers, 102 registers and calls it from its binding,
# challenged first.
callee_port=
call_through_flood() {
    sipp_register 103 pw103secret 127.0.0.6 "$callee_port"
    callee_port=$SIPP_PORT
    sipp_device_scenario "callee-$1" answer
    sipp_device "callee-$1" 127.0.0.6 "$SIPP_PORT"
    local callee=$DEVICE_PID
    sipp_register 102 pw102secret 127.0.0.5
    sipp_caller_scenario "caller-$1" auth bye
    SIPP_CALLER_PORT=$SIPP_PORT sipp_call "a call through the $1 flood" "caller-$1" 127.0.0.5 103 102 pw102secret
    sipp_done "the called phone" "$callee" "callee-$1"
}

resident_kib() { awk '/^VmRSS/ { print $2 }' "/proc/$DAEMON_PID/status"; }

# The INVITE floods, at the binding phone 100 registered from.
sipp_register 100 pw100secret 127.0.0.8
forged_port=$SIPP_PORT
resident_before=$(resident_kib)
sample_start invite
"$E2E_PYTHON" "$E2E_HERE/sip_invite_flood.py" 127.0.0.1 "$udp" 100000 1000 127.0.30.1 0 20000 16 \
    >"$dir/stranger.out" 2>&1 &
stranger=$!
E2E_PIDS+=("$stranger")
"$E2E_PYTHON" "$E2E_HERE/sip_invite_flood.py" 127.0.0.1 "$udp" 200000 2000 127.0.0.8 "$forged_port" 20000 16 \
    >"$dir/forger.out" 2>&1 &
forger=$!
E2E_PIDS+=("$forger")
# Past its 4 MiB each sender's oldest answers go with every new one.
shedding() { [ "$(counter unproven_packets_shed)" -ge 1000 ]; }
eventually 30 shedding ||
    fail "the INVITE flood is not shed: $(counter unproven_packets_shed) shed, $(cat "$dir/stranger.out" "$dir/forger.out") $(tail -n 20 "$log")"
call_through_flood invite
# The call may take less than the few seconds the samples want.
sampled_enough() { [ "$(wc -l <"$dir/samples-invite.txt")" -ge 8 ]; }
eventually 30 sampled_enough || fail "the sampler sampled too little: $(cat "$dir/sampler-invite.out")"
for sender in "$stranger" "$forger"; do
    kill -0 "$sender" 2>/dev/null ||
        fail "the INVITE flood was over before the call ended: $(cat "$dir/stranger.out" "$dir/forger.out")"
    kill -TERM "$sender"
done
wait "$stranger" || fail "the stranger's flood failed: $(cat "$dir/stranger.out")"
wait "$forger" || fail "the flood at 100's binding failed: $(cat "$dir/forger.out")"
sample_stop invite "{\"unproven_packets\": 4096, \"pending_answer_bytes\": $((9 << 20)), \"hwm\": $((64 * 1024))}"
echo "$(cat "$dir/stranger.out"); $(cat "$dir/forger.out")"
# Their transactions end within their 32 s: their pending packets and kept
# answers go, and in the normal build the memory they took goes back to the
# system (the pool gives back its free blocks a few seconds later; the
# sanitizer keeps freed memory a while), so that the next flood's highest
# resident size counts only its own.
few_pending() { [ "$(counter pending_callids)" -lt 100 ]; }
few_answers() { [ "$(counter pending_packets)" -lt 100 ]; }
eventually 60 few_answers || fail "the INVITE floods' answers stay: $(counter pending_packets)"
settled() { [ "$(resident_kib)" -le $((resident_before + 8 * 1024)) ]; }
if [ "$sanitized" = 0 ]; then
    eventually 60 settled ||
        fail "after the INVITE floods the daemon stays at $(resident_kib) KiB resident ($resident_before before them)"
fi

echo "resident before the mutations $(resident_kib) KiB ($resident_before KiB before the INVITE floods)"
sample_start mutations
# The flood runs no more than 1024 datagrams ahead of what the daemon has
# read. The normal build keeps up with 20,000 a second on two cores; the
# sanitized one reads a few times more slowly, and ahead of it the flood
# filled its 4 MiB queue, the kernel dropping the rest, and a phone's
# message waited behind the queue past its first repetition (its INVITE
# repeated after the phone had answered): an overloaded machine, not what
# the test is about. Held to the window, the sanitized build gets the flood
# as fast as it reads it, for as long as the normal build's lasts (15 s).
flood_seconds=0
if [ "$sanitized" = 1 ]; then flood_seconds=15; fi
"$E2E_PYTHON" "$E2E_HERE/sip_mutations.py" 127.0.0.1 "$udp" 300000 7 20000 127.0.10.1 udp 2000 1024 "$flood_seconds" \
    >"$dir/udp.out" 2>&1 &
udp_sender=$!
E2E_PIDS+=("$udp_sender")
"$E2E_PYTHON" "$E2E_HERE/sip_mutations.py" 127.0.0.1 "$tcp" 15000 8 1000 127.0.20.1 tcp 2000 >"$dir/tcp.out" 2>&1 &
tcp_sender=$!
E2E_PIDS+=("$tcp_sender")
flooding() { [ "$(counter pending_packets)" -ge 1000 ]; }
eventually 30 flooding || fail "the flood does not reach the daemon: $(cat "$dir/udp.out") $(tail -n 20 "$log")"

call_through_flood mutations
kill -0 "$udp_sender" 2>/dev/null || fail "the flood was over before the call ended: $(cat "$dir/udp.out")"

wait "$udp_sender" || fail "the UDP sender failed: $(cat "$dir/udp.out")"
wait "$tcp_sender" || fail "the TCP sender failed: $(cat "$dir/tcp.out")"
# The registration records count the phones' own besides.
sample_stop mutations "{\"reg_ins\": $((8192 + 8)), \"unproven_packets\": 4096, \"pending_callids\": $((4096 + 64)),
    \"call_port_index\": $((2048 + 16)), \"pending_answer_bytes\": $((32 << 20)), \"hwm\": $((150 * 1024))}"

sipp_register 100 pw100secret 127.0.0.7
check_running "$DAEMON_PID"
# The flood's transactions end within their 32 s; their records go.
eventually 60 few_pending ||
    fail "the flood's pending packets stay: $(counter pending_callids)"
echo "$(cat "$dir/udp.out"), $(cat "$dir/tcp.out"); after them resident $(resident_kib) kB"

stop_daemon "$DAEMON_PID"
log_lines_bounded "$log"
echo "ok"
