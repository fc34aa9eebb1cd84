#!/usr/bin/env bash
# What a flood of mutated SIP leaves behind once it is over. A tenant and its
# extensions 100 and 101, made over REST; then mutated messages of every
# method (sip_mutations.py) over UDP from 127.0.0.2 and over TCP from
# 127.0.0.3, both white-listed, so that every message reaches the parsers,
# transactions, registrar and call legs: INVITEs among them become call
# ports with SIP packet logs. While it lasts the resident size of the normal
# build stays below 256 MiB. Afterwards, within two minutes: no call, leg, call
# port, pending packet or byte of SIP packet log is left (every call that
# was never answered ended on its timers), and in the normal build the pool
# has given at least half of what it took from the system back and the
# resident size is within 24 MiB of where it was before the flood (a
# sanitized build keeps freed memory in its own allocator, so there only the
# counters count). The daemon still answers an OPTIONS and stops cleanly, and
# no line of its log is longer than the log's bound.
source "$(dirname "$0")/harness.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"

# A call port whose peer sends no RTP ends by its media timeout
# (timeout_connected, 120 s by default); here 20 s, so that the wait for the
# last of the flood's ports stays short.
first_start_on_free_ports "out_of_dialog_options=true" "timeout_connected=20"
root_signin_rows
start_test_daemon
wait_for_port "$tcp"
sanitized=0
if grep -qa "AddressSanitizer" "$QUILMD"; then sanitized=1; fi

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$udp" "$tcp" "$DAEMON_PID" "$sanitized" "$E2E_HERE" <<'PY' ||
import hashlib, json, subprocess, sys, time
from signin_client import check, ok, serve, sign_in

http, udp, tcp, pid, sanitized = (int(a) for a in sys.argv[1:6])
here = sys.argv[6]
serve(http, "127.0.0.1:%d" % http)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
ok(root, "POST", "/rest/system/domains", ["pbx.test"], '"ok"')
for e in ("100", "101"):
    ok(root, "POST", "/rest/domain/pbx.test/addacc",
       {"type": "extensions", "account_ext": e, "password": "Sip%s-Secret9x" % e}, "{}")

MiB = 1024 * 1024

def rss():
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) * 1024
    sys.exit("FAIL: the daemon is gone")

def counts():
    status = json.loads(ok(root, "GET", "/rest/system/status"))
    memory = json.loads(ok(root, "GET", "/rest/system/stats?type=memory"))
    return {"calls": int(status["current_calls"]), "legs": int(status["current_legs"]),
            "call ports": memory["call_port_index"], "pending packets": memory["pending_packets"],
            "packet log bytes": memory["sip_packet_logs"], "pool": int(status["memstat"]) * 1024,
            "timers": {k: v for k, v in memory["callback_objects"].items() if v}}

start_rss = rss()
senders = [subprocess.Popen([sys.executable, here + "/sip_mutations.py", "127.0.0.1", str(port), str(n), seed,
                             str(rate), source, transport], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
           for port, n, seed, rate, source, transport in ((udp, 300000, "21", 15000, "127.0.0.2", "udp"),
                                                          (tcp, 10000, "22", 500, "127.0.0.3", "tcp"))]
peak, peak_pool, ports_seen, logs_seen = start_rss, 0, 0, 0
while any(s.poll() is None for s in senders):
    peak = max(peak, rss())
    c = counts()
    peak_pool, ports_seen = max(peak_pool, c["pool"]), max(ports_seen, c["call ports"])
    logs_seen = max(logs_seen, c["packet log bytes"])
    time.sleep(0.5)
for s in senders:
    out = s.stdout.read().decode(errors="replace")
    check(s.returncode == 0, "a sender failed: " + out)
    print(out.strip())
check(ports_seen > 0 and logs_seen > 0, "no mutated INVITE made a call port with a SIP packet log: the flood tests nothing of them")
check(sanitized or peak < 256 * MiB, "the resident size reached %.1f MiB during the flood" % (peak / MiB))

def settled(c, now):
    left = [k for k in ("calls", "legs", "call ports", "pending packets", "packet log bytes") if c[k] != 0]
    if sanitized:
        return left
    if c["pool"] * 2 > peak_pool:
        left.append("pool at %.1f of its %.1f MiB" % (c["pool"] / MiB, peak_pool / MiB))
    if now > start_rss + 24 * MiB:
        left.append("resident size %.1f MiB" % (now / MiB))
    return left

end = time.time()
while True:
    c, now = counts(), rss()
    left = settled(c, now)
    if not left:
        break
    check(time.time() < end + 120, "two minutes after the flood: %s left (%s)" % (", ".join(map(str, left)), c))
    time.sleep(1)
print("resident size: %.1f MiB at the start, %.1f MiB at most during the flood (call ports: up to %d, their "
      "SIP packet logs up to %.1f MiB), %.1f MiB %.0f s after it; the pool: %.1f MiB at most, %.1f MiB after" %
      (start_rss / MiB, peak / MiB, ports_seen, logs_seen / MiB, now / MiB, time.time() - end, peak_pool / MiB,
       c["pool"] / MiB))
PY
    fail "the daemon kept what the flood left"

(cd "$dir" && timeout 30 sipp -sf "$E2E_HERE/fixtures/options.xml" -m 1 -i 127.0.0.4 -timeout 20 -timeout_error 127.0.0.1:"$udp" \
    >"$dir/sipp.out" 2>&1) || fail "no 200 to an OPTIONS after the flood: $(tail -n 20 "$dir/sipp.out")"
stop_daemon "$DAEMON_PID"
log_lines_bounded "$log"
echo "ok"
