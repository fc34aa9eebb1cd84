#!/usr/bin/env bash
# A key pressed as an RFC 4733 event reaches a phone that takes no
# telephone-event as the key's tone: a sipp caller (100, PCMU and
# telephone-event 101) calls 101, a sipp device that answers with PCMU alone,
# and after the answer plays the "5" that sip-tester ships as a capture of
# telephone events. dumpcap on lo records what reaches the device's media port;
# a Goertzel filter over the decoded mu-law payload finds 770 Hz and 1336 Hz
# far above the other keypad frequencies.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
sipp_plays_audio

command -v tshark >/dev/null || fail "tshark is missing: install the Debian package tshark (scripts/setup.sh installs it)"
command -v dumpcap >/dev/null || fail "dumpcap is missing: install the Debian package wireshark-common (scripts/setup.sh installs it with tshark)"
events=/usr/share/sip-tester/dtmf_2833_5.pcap
[ -r "$events" ] || fail "$events is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_media=9"

tenant_rows 100 101

# Everything sent to the device's address, which no other test uses; the
# media port is picked out afterwards from the device's answer.
device_ip=127.0.0.4
pcap=$dir/device.pcapng
start_capture "udp and dst host $device_ip" "$pcap"

start_test_daemon

sipp_register 101 pw101secret "$device_ip"
device_port=$SIPP_PORT

# The device answers with the shared SDP: PCMU alone.
sipp_device_scenario answering answer
# The caller offers telephone-event too and, half a second after its ACK,
# plays the key's events; it hangs up three seconds later.
SIPP_SDP="${SIPP_SDP/RTP\/AVP 0/RTP/AVP 0 101}
a=rtpmap:101 telephone-event/8000
a=fmtp:101 0-15" sipp_caller_scenario caller auth "bye 3000"
"$E2E_PYTHON" - "$dir/caller.xml" "$events" <<'PY'
import sys
path, events = sys.argv[1], sys.argv[2]
text = open(path).read()
pause = '<pause milliseconds="3000"/>'
assert text.count(pause) == 1, text
text = text.replace(pause, '<pause milliseconds="500"/>\n<nop><action><exec play_pcap_audio="%s"/></action></nop>\n'
                    '<pause milliseconds="2500"/>' % events)
open(path, "w").write(text)
PY
grep -q "^m=audio \[media_port\] RTP/AVP 0 101$" "$dir/caller.xml" || fail "the caller's offer lacks telephone-event: $(cat "$dir/caller.xml")"

sipp_device answering "$device_ip" "$device_port"
device_pid=$DEVICE_PID
SIPP_PEER_OUTPUT=$dir/answering.out
sipp_call "the call that plays the key's events" caller 127.0.0.2 101 100 pw100secret
sipp_done "the answering device" "$device_pid" answering
grep -q "^BYE sip:" "$dir/answering.msg" || fail "the caller's hang-up did not reach the device"
sleep 0.5
stop_job "$capture_pid"
stop_daemon "$DAEMON_PID"

# The device's media port as its answer gave it; the offer it answered
# carried the daemon's telephone-event, the answer did not.
media_port=$(tr -d '\r' <"$dir/answering.msg" | sed -n 's/^m=audio \([0-9]*\) RTP\/AVP 0$/\1/p' | head -n 1)
[ -n "$media_port" ] || fail "no PCMU-only answer in the device's trace: $(tr -d '\r' <"$dir/answering.msg" | grep '^m=')"

daemon_port=$(daemon_media_port "$dir/answering.msg" "$media_port")
[ -n "$daemon_port" ] || fail "no offer of the daemon in the device's trace: $(tr -d '\r' <"$dir/answering.msg" | grep '^m=')"
payloads=$(tshark -r "$pcap" -d "udp.port==$media_port,rtp" -Y "udp.dstport == $media_port && udp.srcport == $daemon_port && rtp.p_type == 0" \
    -T fields -e rtp.payload 2>/dev/null)
[ -n "$payloads" ] || fail "no PCMU reached the device's media port $media_port: $(tshark -r "$pcap" -d "udp.port==$media_port,rtp" 2>&1 | tail -n 20) $(grep -i "codec\|transcod\|passthrough\|pass-through" "$log" | tail -n 20)"
tshark -r "$pcap" -d "udp.port==$media_port,rtp" -Y "udp.dstport == $media_port && udp.srcport == $daemon_port && rtp.p_type == 101" 2>/dev/null | has_line . &&
    fail "telephone-event packets reached the device that did not take them"

cat >"$dir/goertzel.py" <<'PY'
import math, sys

def ulaw(byte):
    byte = ~byte & 0xFF
    sign, exponent, mantissa = byte & 0x80, (byte >> 4) & 7, byte & 0x0F
    value = ((mantissa << 3) + 0x84) << exponent
    value -= 0x84
    return -value if sign else value

samples = []
for line in sys.stdin:
    line = line.strip().replace(":", "")
    if line:
        samples += [ulaw(b) for b in bytes.fromhex(line)]
if len(samples) < 800:
    sys.exit("only %d samples of audio reached the device" % len(samples))

block = 400
window = [0.5 - 0.5 * math.cos(2 * math.pi * n / block) for n in range(block)]

def power(freq):
    # Goertzel over 50 ms blocks, summed, so the tone's position does not
    # matter; a Hann window keeps each tone from leaking into its neighbours
    # 73 Hz away.
    coeff = 2 * math.cos(2 * math.pi * freq / 8000)
    total = 0.0
    for start in range(0, len(samples) - block + 1, block):
        s1 = s2 = 0.0
        for n, x in enumerate(samples[start:start + block]):
            s1, s2 = x * window[n] + coeff * s1 - s2, s1
        total += s1 * s1 + s2 * s2 - coeff * s1 * s2
    return total

keypad = [697, 770, 852, 941, 1209, 1336, 1477, 1633]
p = {f: power(f) for f in keypad}
tone = min(p[770], p[1336])
other = max(v for f, v in p.items() if f not in (770, 1336))
text = " ".join("%d:%.3g" % (f, p[f]) for f in keypad)
if tone <= 0 or tone < 100 * other:
    sys.exit("770 and 1336 Hz are not well above the others: " + text)
print("samples=%d %s" % (len(samples), text))
PY
verdict=$("$E2E_PYTHON" "$dir/goertzel.py" <<<"$payloads" 2>&1) || fail "the key's tone at the device: $verdict"
echo "dtmf in-band: ok ($verdict)"
