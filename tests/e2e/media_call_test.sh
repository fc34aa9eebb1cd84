#!/usr/bin/env bash
# A real call through the daemon's media engine: baresip 100 (PCMU) calls
# baresip 101 (PCMA, which answers by itself), sends a 1 kHz tone from a WAV
# file and hangs up after about 20 seconds. The legs' codecs differ, so the
# daemon transcodes and each leg is a stream of its own (a leg that passes
# its remote's SSRC through relays the remote's reports instead of its own).
# On lo, tshark sees every media port of the daemon send RTCP sender reports
# with SDES (CNAME user@host, TOOL "Quilm-PBX/<version>") no more often than
# every 5 seconds, and one BYE "Call Disconnected" from the leg that received
# the caller's hang-up; the tone is in what 101 received (sox finds it).
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

command -v tshark >/dev/null || fail "tshark is missing: install the Debian package tshark (scripts/setup.sh installs it)"
command -v dumpcap >/dev/null || fail "dumpcap is missing: install the Debian package wireshark-common (scripts/setup.sh installs it with tshark)"

first_start_on_free_ports "log_event_media=9"

TENANT_WHITE_LIST=127.0.0.1/32 tenant_rows 100 101

# The capture of lo runs for the whole call. It needs the capture right:
# root, or dumpcap with its capabilities (scripts/setup.sh grants them).
# Only this call's media is captured: the two phones take their RTP ports
# from ranges of their own, so other tests' daemons on lo do not count.
declare -A rtp_base
rtp_base[100]=$(port_candidate 127.0.0.1 9)
rtp_base[101]=$(port_candidate 127.0.0.1 9)
pcap=$dir/media.pcapng
start_capture "udp and (portrange ${rtp_base[100]}-$((rtp_base[100] + 9)) or portrange ${rtp_base[101]}-$((rtp_base[101] + 9)))" \
    "$pcap"

start_test_daemon
version=$(sed -n 's/.*Starting up version \([^ ,]*\).*/\1/p;T;q' "$log")

sox -n -r 8000 -c 1 -b 16 "$dir/tone.wav" synth 30 sine 1000 vol 0.5

# phone EXT SECONDS [COMMAND]: baresip as extension EXT for SECONDS, in the
# background, once it has registered or failed (a start that finds a port
# taken is tried again on other ports); its home is $dir/phone-EXT. Its one
# codec is codec[EXT] (the account module must load after the codecs it names).
declare -A codec=([100]=PCMU/8000/1 [101]=PCMA/8000/1)
phone() {
    local ext=$1 seconds=$2 command=${3:-}
    local home=$dir/phone-$ext answer="" attempt
    mkdir -p "$home"
    [ -z "$command" ] && answer=";answermode=auto"
    for attempt in 1 2 3 4 5; do
        cat >"$home/config" <<CFG
sip_listen 127.0.0.1:$(port_candidate 127.0.0.1)
net_interface 127.0.0.1
rtp_ports ${rtp_base[$ext]}-$((rtp_base[$ext] + 9))
module_path /usr/lib/baresip/modules
module g711.so
module account.so
module aufile.so
module sndfile.so
module menu.so
audio_player aufile,/dev/null
audio_source aufile,$dir/tone.wav
snd_path $home
CFG
        printf '<sip:%s@pbx.test;transport=udp>;auth_pass=pw%ssecret;outbound="sip:127.0.0.1:%s;transport=udp";regint=60;audio_codecs=%s%s\n' \
            "$ext" "$ext" "$udp" "${codec[$ext]}" "$answer" >"$home/accounts"
        : >"$home/contacts"
        local args=(-f "$home" -t "$seconds")
        [ -n "$command" ] && args+=(-e "$command")
        (cd "$home" && exec timeout $((seconds + 20)) baresip "${args[@]}" >"$home/out.txt" 2>&1) &
        PHONE_PID=$!
        E2E_PIDS+=("$PHONE_PID")
        baresip_port_taken "$home" "$ext" "$PHONE_PID" || break
    done
}

phone 101 40
callee_pid=$PHONE_PID
grep -q "101@pbx.test.* 200 Ok" "$dir/phone-101/out.txt" ||
    fail "101 did not register: $(tail -n 30 "$dir/phone-101/out.txt")"

phone 100 22 "/dial 101"
caller_pid=$PHONE_PID
wait "$caller_pid" || true
grep -q "Call established" "$dir/phone-100/out.txt" ||
    fail "the call did not connect: $(tail -n 30 "$dir/phone-100/out.txt") $(tail -n 40 "$log")"
# The daemon's BYE towards 101 and its RTCP BYEs follow the caller's hang-up.
for ((i = 0; i < 50; i++)); do
    grep -q "terminated" "$dir/phone-101/out.txt" 2>/dev/null && break
    sleep 0.1
done
sleep 1
stop_job "$callee_pid"
stop_job "$capture_pid"
stop_daemon "$DAEMON_PID"

# Other tests' daemons on lo may send to a port in the phones' ranges, so only
# what this daemon's own media ports (from its log) sent counts.
ours=$(sed -n 's/.*Allocated audio ports \([0-9]*\) and \([0-9]*\).*/\1,\2/p' "$log" | paste -sd,)
[ -n "$ours" ] || fail "the daemon's log names no media ports: $(grep -i port "$log" | tail -n 20)"
from_ours="udp.srcport in {$ours}"

# The daemon's reports: every compound whose SDES names the daemon as TOOL.
reports=$(tshark -r "$pcap" -Y "$from_ours && rtcp.pt == 200 && rtcp.pt == 202 && !(rtcp.pt == 203)" -T fields -E separator='|' \
    -e frame.time_relative -e udp.srcport -e rtcp.sdes.type -e rtcp.sdes.text 2>&1 | grep "Quilm-PBX/" || true)
[ -n "$reports" ] || fail "no RTCP SR+SDES compound of the daemon on lo: $(tshark -r "$pcap" -Y rtcp 2>&1 | head -n 20)"
grep -q "Quilm-PBX/$version\b" <<<"$reports" || fail "TOOL is not Quilm-PBX/$version: $reports"
cat >"$dir/reports.py" <<'PY'
import sys
ports = {}
for line in sys.argv[1].splitlines():
    time, port, types, texts = line.split("|")
    items = dict(zip(types.split(","), texts.split(",")))
    cname = items.get("1", "")
    user, _, host = cname.partition("@")
    if not user or not host:
        sys.exit("CNAME %r is not user@host" % cname)
    ports.setdefault(port, []).append(float(time))
if len(ports) < 2:
    sys.exit("reports from %d media ports, expected both legs" % len(ports))
for port, times in ports.items():
    if len(times) < 2:
        sys.exit("port %s sent %d reports in a call of about 20 s" % (port, len(times)))
    gaps = [b - a for a, b in zip(times, times[1:])]
    # Every 5 seconds: never noticeably more often.
    if min(gaps) < 4.5:
        sys.exit("port %s reports %.1f s apart" % (port, min(gaps)))
PY
verdict=$("$E2E_PYTHON" "$dir/reports.py" "$reports" 2>&1) || fail "RTCP reports of the daemon: $verdict: $reports"

byes=$(tshark -r "$pcap" -Y "$from_ours && rtcp.pt == 203 && frame contains \"Call Disconnected\"" -T fields -e udp.srcport 2>/dev/null)
# The leg that received the caller's BYE says why; once.
[ "$(grep -c . <<<"$byes")" -eq 1 ] ||
    fail "expected one RTCP BYE \"Call Disconnected\", got: $byes $(tshark -r "$pcap" -Y 'rtcp.pt == 203' 2>&1)"

# 101 heard the caller's tone.
baresip_recording received 101 first
stat=$(sox "$received" -n stat 2>&1)
frequency=$(awk '/Rough +frequency/ { print $3 }' <<<"$stat")
[ -n "$frequency" ] && [ "$frequency" -ge 900 ] && [ "$frequency" -le 1100 ] ||
    fail "no 1 kHz tone in what 101 received: $stat"
echo "ok"
