#!/usr/bin/env bash
# Byte-range downloads of a voicemail message as a browser plays it: a 10 MB
# 8 kHz PCM WAV as 100's message, fetched by wrk (one thread, 8 connections,
# 10 s) in explicit 122,880-byte windows with 100's session cookie. The peer
# is nginx (one worker, sendfile, no access log) serving the same file to the
# same requests. Usage: audio_range_bench.sh QUILMD
source "$(dirname "$0")/../../tests/e2e/harness.sh"

for peer in wrk:wrk nginx:nginx-light sox:sox; do
    command -v "${peer%%:*}" >/dev/null || PATH=$PATH:/usr/sbin command -v "${peer%%:*}" >/dev/null ||
        fail "${peer%%:*} is missing (Debian package ${peer#*:})"
done
NGINX=$(PATH=$PATH:/usr/sbin command -v nginx)

first_start_on_free_ports
root_signin_rows
open_test_dir
log=$dir/daemon.log
start_listening_daemon "$log"
PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" <<'PY' || fail "the account could not be made"
import hashlib, sys
from signin_client import ok, serve, sign_in, two_tenants
port = int(sys.argv[1])
serve(port, "127.0.0.1:%d" % port)
adma, _ = two_tenants(sign_in("admin", hashlib.md5(b"rootpw").hexdigest()))
ok(adma, "POST", "/rest/domain/a.test/addacc",
   {"type": "extensions", "account_ext": "100", "password": "Sip100-Secret9x", "web_pass": "Web100-Secret9x"}, "{}")
PY
stop_daemon "$DAEMON_PID"

id100=
for f in "$dir"/user_alias/*.xml; do
    has_line -F "<name>100</name>" <"$f" && id100=$(sed -n 's/.*<user>\([0-9]*\)<\/user>.*/\1/p' "$f")
done
[ -n "$id100" ] || fail "no account id for 100"
mkdir -p "$dir/recordings"
# 10 MB of 16-bit samples: 655.36 s at 8000 Hz.
sox -q -n -r 8000 -c 1 -e signed -b 16 "$dir/recordings/big.wav" synth 655.36 sine 800 vol 0.5
size=$(stat -c %s "$dir/recordings/big.wav")
row messages/1.xml "<user>$id100</user><start>$(date +%s).000000</start><new>true</new><type>vmail</type><filename>recordings/big.wav</filename>"
open_test_dir
start_listening_daemon "$log.2"
cookie=$(PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B -c '
import sys
from signin_client import serve, sign_in
serve(int(sys.argv[1]), "127.0.0.1:%s" % sys.argv[1])
print(sign_in("100@a.test", "Web100-Secret9x"))' "$http") || fail "100 could not sign in"

cat >"$dir/windows.lua" <<'LUA'
-- Explicit 122,880-byte windows from the start of the file to its end, then again.
local window, size = 122880, tonumber(os.getenv("BENCH_SIZE"))
local path, cookie = os.getenv("BENCH_PATH"), os.getenv("BENCH_COOKIE")
local offset = 0
request = function()
    local last = math.min(offset + window, size) - 1
    local headers = {["Range"] = "bytes=" .. offset .. "-" .. last}
    if cookie ~= "" then headers["Cookie"] = cookie end
    offset = offset + window
    if offset >= size then offset = 0 end
    return wrk.format("GET", path, headers)
end
LUA

# wrk's Transfer/sec in MB/s.
transfer_rate() {
    awk '/^Transfer\/sec:/ { v = $2; u = v; gsub(/[0-9.]/, "", u); sub(/[A-Za-z]+$/, "", v);
        f = (u == "GB") ? 1024 : (u == "MB") ? 1 : (u == "KB") ? 1 / 1024 : 1 / 1048576; printf "%.1f", v * f }'
}
# make bench's quick mode (QUILM_BENCH_QUICK=1) runs wrk for a second.
wrk_seconds=10
[ "${QUILM_BENCH_QUICK:-0}" = 0 ] || wrk_seconds=1
run_wrk() {
    BENCH_SIZE=$size BENCH_PATH=$2 BENCH_COOKIE=$3 wrk -t1 -c8 -d${wrk_seconds}s -s "$dir/windows.lua" "$1" >"$dir/wrk.$4" 2>&1 ||
        fail "wrk failed: $(cat "$dir/wrk.$4")"
    has_line -E "Non-2xx or 3xx responses" <"$dir/wrk.$4" && fail "refused windows: $(cat "$dir/wrk.$4")"
    transfer_rate <"$dir/wrk.$4"
}
ours=$(run_wrk "http://127.0.0.1:$http" /rest/user/self/message/1 "$cookie" ours)
stop_daemon "$DAEMON_PID"

# nginx on a port of its own; another taker of the candidate means another try.
mkdir -p "$dir/nginx/html/rest/user/self/message" "$dir/nginx/tmp"
cp "$dir/recordings/big.wav" "$dir/nginx/html/rest/user/self/message/1"
for attempt in 1 2 3 4 5; do
    nport=$(port_candidate 127.0.0.1)
    cat >"$dir/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $dir/nginx/nginx.pid;
error_log $dir/nginx/error.log;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    client_body_temp_path $dir/nginx/tmp; proxy_temp_path $dir/nginx/tmp; fastcgi_temp_path $dir/nginx/tmp;
    uwsgi_temp_path $dir/nginx/tmp; scgi_temp_path $dir/nginx/tmp;
    types { audio/wav 1; }
    server { listen 127.0.0.1:$nport; root $dir/nginx/html; }
}
CONF
    "$NGINX" -p "$dir/nginx" -c "$dir/nginx/nginx.conf" >"$dir/nginx/out.txt" 2>&1 &
    npid=$!
    E2E_PIDS+=("$npid")
    if wait_until_held "$npid" 5 "tcp:127.0.0.1:$nport"; then break; fi
    kill "$npid" 2>/dev/null; wait "$npid" 2>/dev/null
    npid=
done
[ -n "$npid" ] || fail "nginx did not start: $(cat "$dir/nginx/error.log" 2>/dev/null)"
peer=$(run_wrk "http://127.0.0.1:$nport" /rest/user/self/message/1 "$cookie" nginx)
kill "$npid" 2>/dev/null; wait "$npid" 2>/dev/null

ratio=$(awk -v a="$ours" -v b="$peer" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')
echo "bench-ratio: audio_range_download ours=$ours peer=nginx:$peer unit=MB/s ratio=$ratio target=1"
