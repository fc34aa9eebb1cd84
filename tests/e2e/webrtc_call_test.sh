#!/usr/bin/env bash
# Browser phones call through the daemon. Extensions 100 and 102 sign in over
# REST; Debian's Chromium (driven by playwright-core over a pipe) runs JsSIP
# on a page from 127.0.0.1 that opens the daemon's web port as a WebSocket
# with the session id, registers and calls; its microphone is a WAV file.
# baresip is 101 over UDP, answering at once, sending 1 kHz and recording.
#  1. 100 (1 kHz) calls 101 for 10 s over ws://: baresip's recording holds
#     1 kHz 20 dB above the other bins over most of the call (tone_check.py),
#     the page's analyser on the remote stream peaks within 50 Hz of 1 kHz,
#     and the capture shows DTLS and then SRTP only on the browser's leg (the
#     candidate pair the browser names), nothing but SRTP from the
#     daemon's port of that leg to any address before or after the keys
#     (no pre-key plain packets), and plain RTP on baresip's
#     (webrtc_capture_check.py); once SRTP flows the leg's DTLS session is
#     cleaned up.
#  2. The same over wss:// on the HTTPS port, the daemon's certificate taken
#     by its SPKI hash.
#  3. 100 (1 kHz) calls 102 (440 Hz), browser to browser: each hears the other.
source "$(dirname "$0")/harness.sh"
source "$E2E_HERE/baresip.sh"

command -v chromium >/dev/null || fail "chromium is missing: install the Debian package chromium (scripts/setup.sh installs it)"
command -v node >/dev/null || fail "node is missing: install the Debian package nodejs (scripts/setup.sh installs it)"
command -v tshark >/dev/null || fail "tshark is missing: install the Debian package tshark (scripts/setup.sh installs it)"
browser_dir=$E2E_HERE/browser
[ -f "$browser_dir/node_modules/jssip/lib-es5/JsSIP.js" ] && [ -d "$browser_dir/node_modules/playwright-core" ] ||
    fail "the npm packages jssip and playwright-core are missing in $browser_dir (scripts/setup.sh installs them with npm ci)"

first_start_on_free_ports blacklist_attempts_domain=1000 blacklist_attempts_other=1000 "log_event_media=9" "log_event_sip=9" \
    "log_event_general=7"
tenant_rows 100 101 102
tenant_extension 100 "<web_pass>Str0ng-Pass_word100</web_pass>"
tenant_extension 102 "<web_pass>Str0ng-Pass_word102</web_pass>"
start_test_daemon
wait_for_port "$http"
wait_for_port "$https"

sox -n -r 48000 -c 1 -b 16 "$dir/tone1k.wav" synth 60 sine 1000 vol 0.5
sox -n -r 48000 -c 1 -b 16 "$dir/tone440.wav" synth 60 sine 440 vol 0.5
baresip_tone "$dir/1000.wav" 1000
baresip_phone 101 127.0.0.11 "$dir/1000.wav" auto trace

http_directory_server "$browser_dir" "$dir/page-server.txt"
page_port=$HTTP_SERVER_PORT

# sid NAME PASSWORD: a session of the account, signed in over REST.
sid() {
    PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$1" "$2" <<'PY'
import re, sys
from signin_client import answer, check, get_password, login, serve
port, name, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
serve(port, "pbx.test:%d" % port)
ch = get_password(name)
r, data = login(name, ch, answer(name, password, ch))
check(r.status == 200, "sign-in of %s: %d %r" % (name, r.status, data))
print(re.match(r"session=([0-9a-z]+)", r.getheader("Set-Cookie") or "").group(1))
PY
}
sid100=$(sid 100@pbx.test Str0ng-Pass_word100) || fail "100 could not sign in"
sid102=$(sid 102@pbx.test Str0ng-Pass_word102) || fail "102 could not sign in"

# browser NAME SCHEME PORT SID USER WAV TARGET [SPKI]: a browser phone in the
# background (its pid in browser_pid); its results in $dir/NAME.json.
browser() {
    local name=$1 ws="$2://127.0.0.1:$3/?sid=$4%26domain=pbx.test%26user=$5"
    local url="http://127.0.0.1:$page_port/phone.html?ws=$ws&uri=sip:$5@pbx.test"
    rm -f "$dir/$name.json" "$dir/$name.ready"
    mkdir -p "$dir/profile-$name"
    node "$browser_dir/browser_phone.js" "$url" "$6" "$7" 10 "$dir/$name.json" "$dir/$name.ready" \
        "$dir/profile-$name" "${8:-}" >"$dir/$name.out" 2>&1 &
    browser_pid=$!
    E2E_PIDS+=("$browser_pid")
}

# browser_heard NAME HZ: the page's analyser peaked within 50 Hz of HZ in
# most of what it measured after the first two seconds.
browser_heard() {
    "$E2E_PYTHON" - "$dir/$1.json" "$2" <<'PY' || fail "browser $1 did not hear $2 Hz: $(tail -c 3000 "$dir/$1.json") $(tail -n 20 "$dir/$1.out")"
import json, sys
r = json.load(open(sys.argv[1]))
hz = float(sys.argv[2])
if "error" in r:
    sys.exit("error: " + r["error"])
peaks = r["peaks"][20:]
near = [p for p in peaks if abs(p["hz"] - hz) <= 50 and p["db"] > -100]
print("%s: %d of %d peaks within 50 Hz of %g Hz" % (sys.argv[1], len(near), len(peaks), hz))
if len(peaks) < 30 or len(near) * 2 < len(peaks):
    sys.exit("peaks: %r" % [round(p["hz"]) for p in peaks[::5]])
PY
}

# recording_heard EXT HZ: baresip's last recording holds the tone (the
# last 8 s to 0.5 s before its end), 20 dB above every other bin in most
# frames (tone_check.py).
recording_heard() {
    local file raw i
    baresip_recording file "$1"
    raw=$dir/heard-$1.raw
    for ((i = 0; i < 50; i++)); do
        sox "$file" -t raw -e signed -b 16 -r 8000 -c 1 "$raw" 2>"$dir/sox.txt" && break
        sleep 0.1
    done
    "$E2E_PYTHON" "$E2E_HERE/tone_check.py" "$raw" "$2" --from -8 --to -0.5 ||
        fail "$1 did not hear $2 Hz: $(tail -n 30 "$dir/phone-$1/out.txt")"
}

wait_for_browser() {
    local i
    for ((i = 0; i < 900; i++)); do
        kill -0 "$browser_pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -f "$dir/$1.json" ] || fail "browser $1 left no result: $(tail -n 30 "$dir/$1.out")"
}

# 1: ws:// to baresip, with a capture of the call.
start_capture "udp and host 127.0.0.1" "$dir/call.pcap"
browser caller "ws" "$http" "$sid100" 100 "$dir/tone1k.wav" "sip:101@pbx.test"
wait_for_browser caller
stop_job "$capture_pid"
browser_heard caller 1000
recording_heard 101 1000
# Each leg is read by its ends: the browser's by the candidate pair its ICE
# chose, baresip's by the ports of its SDP (the daemon's SIP port decoded as
# SIP). The daemon's port of each is decoded as what that leg starts with:
# left to itself, tshark takes a port for any protocol it knows there, and
# only the DTLS handshake read as one tells it that the media after it is
# SRTP.

# sdp_port FILTER: the first audio port of the SDP bodies that match.
sdp_port() {
    # awk reads to the end: a reader that ends early stops tshark with SIGPIPE
    tshark -r "$dir/call.pcap" -d "udp.port==$udp,sip" -Y "sdp && $1" -T fields -e sdp.media.port 2>/dev/null |
        awk 'NR == 1 { print $1 }'
}
baresip_daemon_port=$(sdp_port "ip.src == 127.0.0.1 && udp.srcport == $udp && ip.dst == 127.0.0.11")
baresip_port=$(sdp_port "ip.src == 127.0.0.11 && udp.dstport == $udp")
[ -n "$baresip_daemon_port" ] && [ -n "$baresip_port" ] ||
    fail "no SDP of baresip's call in the capture ($(tail -n 2 "$dir/dumpcap.txt" | tr '\n' ' ')): $(tshark -r "$dir/call.pcap" -d "udp.port==$udp,sip" -Y sip 2>/dev/null | head -n 10)"
browser_daemon_port=$("$E2E_PYTHON" -c 'import json, sys; print(json.load(open(sys.argv[1]))["leg"]["remote"]["port"])' \
    "$dir/caller.json" 2>/dev/null) || fail "the browser named no media leg: $(head -c 2000 "$dir/caller.json")"
tshark -r "$dir/call.pcap" -d "udp.port==$browser_daemon_port,dtls" -d "udp.port==$baresip_daemon_port,rtp" \
    -Y "udp.port == $browser_daemon_port || udp.port == $baresip_daemon_port" \
    -T fields -e frame.number -e ip.src -e udp.srcport -e ip.dst -e udp.dstport -e _ws.col.Protocol -e udp.payload \
    >"$dir/legs.txt" 2>"$dir/tshark.txt" || fail "tshark could not read the capture: $(cat "$dir/tshark.txt")"
"$E2E_PYTHON" "$E2E_HERE/webrtc_capture_check.py" "$dir/legs.txt" "$dir/caller.json" "$log" \
    "$baresip_daemon_port" "$baresip_port" ||
    fail "the capture does not show DTLS-SRTP on the browser's leg and RTP on baresip's: $(cut -f2-6 "$dir/legs.txt" |
        sort | uniq -c | sort -rn | head -n 12) $(tail -n 2 "$dir/dumpcap.txt")"
has_line "DTLS fingerprint mismatch" "$log" && fail "the browser's certificate was refused: $(grep -m1 "DTLS fingerprint mismatch" "$log")"
# Once SRTP flows the leg's DTLS session drops its handshake state.
has_line -E "DTLS [^ ]+: Cleanup" "$log" || fail "no DTLS clean-up after SRTP: $(grep -m3 "DTLS" "$log")"

# 2: wss:// on the HTTPS port; Chromium takes the daemon's certificate by its SPKI hash.
spki=$(openssl s_client -connect "127.0.0.1:$https" </dev/null 2>/dev/null | openssl x509 -pubkey -noout |
    openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64)
[ -n "$spki" ] || fail "no certificate on the HTTPS port $https"
browser secure "wss" "$https" "$sid100" 100 "$dir/tone1k.wav" "sip:101@pbx.test" "$spki"
wait_for_browser secure
browser_heard secure 1000
recording_heard 101 1000

# 3: browser to browser.
browser callee "ws" "$http" "$sid102" 102 "$dir/tone440.wav" ""
callee_pid=$browser_pid
for ((i = 0; i < 300; i++)); do
    [ -f "$dir/callee.ready" ] && break
    kill -0 "$callee_pid" 2>/dev/null || break
    sleep 0.1
done
[ -f "$dir/callee.ready" ] || fail "browser 102 did not register: $(cat "$dir/callee.json" 2>/dev/null) $(tail -n 20 "$dir/callee.out")"
browser caller2 "ws" "$http" "$sid100" 100 "$dir/tone1k.wav" "sip:102@pbx.test"
wait_for_browser caller2
browser_pid=$callee_pid
wait_for_browser callee
browser_heard caller2 440
browser_heard callee 1000

baresip_stop 101
stop_daemon "$DAEMON_PID"
echo "ok"
