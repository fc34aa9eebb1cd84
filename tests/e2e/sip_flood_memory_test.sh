#!/usr/bin/env bash
# A flood of mutated SIP (sip_mutations.py, each message with a Call-ID of its
# own): 300,000 datagrams over UDP, 20,000 a second at most and no faster than
# the daemon reads them (the sanitized build: what it reads in 15 s), taking
# turns among 2,000 source addresses, and 15,000 messages over TCP from 2,000
# other addresses, all white-listed so that every message reaches the checks.
# What the daemon keeps for them stays within its bounds while they come and
# after: at most 8192 registration records that no request proved, at most
# 4096 pending packets answering callers not proven (and with the few of the
# phones below, as many Call-IDs with pending packets), at most 2048 call
# ports of callers not proven; in the normal build its highest resident size
# (VmHWM) stays below 150 MiB (about 120 MiB; without the last two bounds this
# flood took it to 171 MiB, with 10,700 Call-IDs with pending packets and
# 5,500 call ports). Meanwhile two phones register and one calls the other
# through the flood, challenged, answered and hung up. Afterwards a phone
# still registers from another address, the flood's pending packets go within
# their transaction time, the daemon stops cleanly and no line of its log is
# longer than the log's bound. The test prints the resident size and the
# counts at their highest.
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

# Every second until $dir/sampled exists: the resident size, its highest so
# far and the counts the bounds hold, one JSON line each in $dir/samples.txt.
"$E2E_PYTHON" - "$DAEMON_PID" "$http" "$dir" >"$dir/sampler.out" 2>&1 <<'PY' &
import base64, json, os, sys, time, urllib.request
pid, http, where = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
keys = ("reg_ins", "pending_callids", "pending_packets", "unproven_packets", "call_port_index",
        "timeout_objects", "http_thread_queue", "unproven_packets_shed", "unproven_call_ports_shed")
request = urllib.request.Request("http://127.0.0.1:%d/rest/system/stats?type=memory" % http, headers={
    "Host": "127.0.0.1:%d" % http, "Authorization": "Basic " + base64.b64encode(b"admin:rootpw").decode()})
with open(where + "/samples.txt", "w") as out:
    while not os.path.exists(where + "/sampled"):
        status = dict(line.split(":", 1) for line in open("/proc/%d/status" % pid) if ":" in line)
        sample = {"rss": int(status["VmRSS"].split()[0]), "hwm": int(status["VmHWM"].split()[0])}
        memory = json.loads(urllib.request.urlopen(request, timeout=10).read())
        sample.update({k: memory[k] for k in keys})
        out.write(json.dumps(sample) + "\n")
        out.flush()
        time.sleep(1)
PY
sampler=$!
E2E_PIDS+=("$sampler")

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

# Through the flood: 103 registers and answers, 102 registers and calls it
# from its binding, challenged first.
sipp_register 103 pw103secret 127.0.0.6
sipp_device_scenario callee answer
sipp_device callee 127.0.0.6 "$SIPP_PORT"
callee=$DEVICE_PID
sipp_register 102 pw102secret 127.0.0.5
sipp_caller_scenario caller auth bye
SIPP_CALLER_PORT=$SIPP_PORT sipp_call "a call through the flood" caller 127.0.0.5 103 102 pw102secret
sipp_done "the called phone" "$callee" callee
kill -0 "$udp_sender" 2>/dev/null || fail "the flood was over before the call ended: $(cat "$dir/udp.out")"

wait "$udp_sender" || fail "the UDP sender failed: $(cat "$dir/udp.out")"
wait "$tcp_sender" || fail "the TCP sender failed: $(cat "$dir/tcp.out")"
touch "$dir/sampled"
wait "$sampler" || fail "the sampler failed: $(cat "$dir/sampler.out")"

# The highest of every count over the samples, and the bounds they keep.
"$E2E_PYTHON" - "$dir/samples.txt" "$sanitized" <<'PY' || fail "a bound was passed during the flood"
import json, sys
samples = [json.loads(line) for line in open(sys.argv[1])]
sanitized = sys.argv[2] == "1"
if len(samples) < 5:
    sys.exit("FAIL: only %d samples of the flood" % len(samples))
most = {k: max(s[k] for s in samples) for k in samples[0]}
print("during the flood, at most: resident %.1f MiB (highest %.1f MiB), %s" % (
    most["rss"] / 1024, most["hwm"] / 1024, ", ".join("%s %d" % (k, most[k]) for k in samples[0] if k not in ("rss", "hwm"))))
# The registration records count the phones' own besides.
bounds = {"reg_ins": 8192 + 8, "unproven_packets": 4096, "pending_callids": 4096 + 64, "call_port_index": 2048 + 16}
if not sanitized:
    bounds["hwm"] = 150 * 1024
over = ["%s %d > %d" % (k, most[k], b) for k, b in bounds.items() if most[k] > b]
if over:
    sys.exit("FAIL: " + "; ".join(over))
PY

sipp_register 100 pw100secret 127.0.0.7
check_running "$DAEMON_PID"
# The flood's transactions end within their 32 s; their records go.
few_pending() { [ "$(counter pending_callids)" -lt 100 ]; }
eventually 60 few_pending ||
    fail "the flood's pending packets stay: $(counter pending_callids)"
echo "$(cat "$dir/udp.out"), $(cat "$dir/tcp.out"); after them resident $(awk '/^VmRSS/ { print $2 }' "/proc/$DAEMON_PID/status") kB"

stop_daemon "$DAEMON_PID"
log_lines_bounded "$log"
echo "ok"
