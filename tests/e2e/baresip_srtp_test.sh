#!/usr/bin/env bash
# SDES-keyed SRTP between real phones through the daemon: baresip as 100 on
# 127.0.0.2 and as 101 on 127.0.0.3, registered over SIP-TLS with srtp-mand
# media. 100 calls 101, which answers by itself. The SDP both phones see
# carries RTP/SAVP with a=crypto (their SIP traces), 101 records 100's 1 kHz
# tone, and no datagram on lo holds that tone as plain PCMU.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

command -v dumpcap >/dev/null || fail "dumpcap is missing: install the Debian package wireshark-common (scripts/setup.sh installs it with tshark)"
[ -f /usr/lib/baresip/modules/srtp.so ] ||
    fail "baresip's srtp module is missing: install the Debian package baresip-core (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_app=9" "log_event_sip=5"

tenant_rows 100 101

# The phones' media ports are a range of this test's own, below the
# kernel's ephemeral ports: baresip sends its media from 127.0.0.1 whatever
# its SDP says, and the daemons of tests beside this one hand out the same
# media ports, so a datagram of this call is one between that range and the
# daemon's media ports (picked out afterwards, once the SDP tells them).
rtp_ports=31540-31579
pcap=$dir/lo.pcapng
start_capture "udp and portrange $rtp_ports" "$pcap"

start_test_daemon
wait_for_port "$tls"

baresip_tone "$dir/1000.wav" 1000
baresip_tone "$dir/500.wav" 500
BARESIP_RTP_PORTS=$rtp_ports baresip_phone 100 127.0.0.2 "$dir/1000.wav" auto trace tls srtp-mand
BARESIP_RTP_PORTS=$rtp_ports baresip_phone 101 127.0.0.3 "$dir/500.wav" auto trace tls srtp-mand

baresip_command 100 dial 101
for e in 100 101; do baresip_wait "$e" CALL_ESTABLISHED 15; done
sleep 4
baresip_command 100 hangup
for e in 100 101; do baresip_wait "$e" CALL_CLOSED 15; done
baresip_stop 100
baresip_stop 101
stop_job "$capture_pid"

# sdp_of OUT START: the SDP lines of the first SIP message with a body in
# the trace OUT whose start line begins with START (a REGISTER's 200 has
# none, a call's 200 has one).
sdp_of() {
    awk -v start="$2" '
        function done() { if (inside && sdp ~ /m=/) { printf "%s", sdp; inside = 0; exit } }
        /^(SIP\/2\.0 [0-9]|[A-Z]+ sip:)/ { done(); inside = index($0, start) == 1; sdp = ""; next }
        inside && /^[a-z]=/ { sdp = sdp $0 "\n" }
        END { done() }
    ' "$1" | tr -d '\r'
}
# The offer 100 sent and the answer the daemon gave it; the offer the daemon
# sent 101 and 101's answer: all four secured, each with a key. The daemon's
# own two give its media ports (RTP, and RTCP one up).
media_ports=()
for sdp_case in "100 phone INVITE sip:101@" "100 daemon SIP/2.0 200" "101 daemon INVITE sip:" "101 phone SIP/2.0 200"; do
    read -r ext author start <<<"$sdp_case"
    sdp=$(sdp_of "$dir/phone-$ext/out.txt" "$start")
    grep -qE '^m=audio [0-9]+ RTP/SAVP ' <<<"$sdp" && grep -qE '^a=crypto:[0-9]+ [A-Z0-9_]+ inline:' <<<"$sdp" ||
        fail "the SDP of '$start' at $ext is not SDES-secured: ${sdp:-none} $(grep -n -A 40 -F "$start" "$dir/phone-$ext/out.txt" | head -n 60)"
    if [ "$author" = daemon ]; then
        p=$(awk '/^m=audio/ { print $2; exit }' <<<"$sdp")
        media_ports+=("$p" "$((p + 1))")
    fi
done

# The phones complete their recordings when they quit.
baresip_recording heard 101 first
baresip_heard "$heard" 1000
baresip_recording heard 100 first
baresip_heard "$heard" 500

# Taken as PCMU, no datagram's payload after a 12-byte RTP header holds the
# tone: Goertzel's 1 kHz share of each 160-byte frame stays far below what
# the plain tone gives (close to 1, checked on the tone file made PCMU).
# Enough datagrams were seen to tell.
sox "$dir/1000.wav" -t raw -e mu-law -b 8 "$dir/1000.ul" trim 0 0.1
ports=$(IFS=,; echo "${media_ports[*]}")
tshark -r "$pcap" -Y "udp.port in {$ports}" -T fields -e udp.payload >"$dir/payloads.txt" 2>"$dir/tshark.txt" ||
    fail "tshark could not read $pcap: $(cat "$dir/tshark.txt")"
"$E2E_PYTHON" - "$dir/payloads.txt" "$dir/1000.ul" <<'PY' || fail "plain PCMU with the tone on lo (see above)"
import math, sys

def ulaw(b):
    b = ~b & 0xFF
    t = (((b & 0x0F) << 3) + 0x84) << ((b & 0x70) >> 4)
    return (0x84 - t) if b & 0x80 else (t - 0x84)

def share(samples, hz, rate=8000):
    k = 2 * math.cos(2 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    power = s1 * s1 + s2 * s2 - k * s1 * s2
    total = sum(x * x for x in samples) * len(samples) / 2
    return power / total if total else 0.0

# The measure does find the tone in plain PCMU.
plain = open(sys.argv[2], "rb").read()[:160]
if share([ulaw(b) for b in plain], 1000) < 0.9:
    sys.exit("the 1 kHz measure misses the plain tone")
frames = worst = 0
for line in open(sys.argv[1]):
    data = bytes.fromhex(line.strip().replace(":", ""))
    if len(data) < 172:
        continue
    frames += 1
    worst = max(worst, share([ulaw(b) for b in data[12:172]], 1000))
print("media datagrams:", frames, "largest 1 kHz share:", round(worst, 3))
if frames < 100:
    sys.exit("too few media datagrams captured")
if worst > 0.5:
    sys.exit("a datagram carries the tone in the clear")
PY

stop_daemon "$DAEMON_PID"
echo "ok"
