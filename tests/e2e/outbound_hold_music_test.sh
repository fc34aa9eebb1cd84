#!/usr/bin/env bash
# A held outside call plays the music of the extension that placed it, else
# the tenant's. 100 and 101 (sipp phones on 127.0.0.2, digest) call
# 2125550123 out through the gateway trunk to a sipp far end on 127.0.0.5,
# which answers; each caller then holds with a re-INVITE "a=sendonly". 100's
# extensions row names a mohs row that plays a 500 Hz file; 101 has none, so
# the tenant's music (a 350 Hz file) plays. dumpcap records what goes to
# 127.0.0.5 and Goertzel filters over the PCMU payloads toward the far end's
# media port find the right tone.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

command -v tshark >/dev/null || fail "tshark is missing: install the Debian package tshark (scripts/setup.sh installs it)"
command -v dumpcap >/dev/null || fail "dumpcap is missing: install the Debian package wireshark-common (scripts/setup.sh installs it with tshark)"
command -v sox >/dev/null || fail "sox is missing: install the Debian package sox (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_trunk=9" "log_event_media=9"

# The far end answers both calls and waits for the BYE.
far_scenario() {
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo '<scenario name="far">'
        echo '<recv request="INVITE" rrs="true"/>'
        printf '<send><![CDATA[\nSIP/2.0 180 Ringing\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:far@[local_ip]:[local_port]>\nContent-Length: 0\n\n]]></send>\n'
        echo '<label id="answer"/>'
        printf '<send retrans="500"><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:far@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\n%s\n]]></send>\n' "$SIPP_SDP"
        echo '<recv request="INVITE" optional="true" next="answer"/>'
        echo '<recv request="ACK"/>'
        echo '<recv request="BYE"/>'
        echo "$OK_TO_LAST"
        echo '</scenario>'
    } >"$dir/far.xml"
}
far_scenario
for attempt in 1 2 3 4 5; do
    far_port=$(port_candidate 127.0.0.5)
    (cd "$dir" && exec timeout 120 sipp -sf "$dir/far.xml" -m 2 -i 127.0.0.5 -p "$far_port" -timeout 100 \
        -timeout_error -trace_msg -message_file "$dir/far.msg" >"$dir/far.out" 2>&1) &
    far_pid=$!
    E2E_PIDS+=("$far_pid")
    wait_until_held "$far_pid" 20 "udp:127.0.0.5:$far_port" && break
    grep -q "already in use" "$dir/far.out" 2>/dev/null || fail "the far end did not start: $(tail -n 20 "$dir/far.out")"
    stop_job "$far_pid"
done

TENANT_DOMAIN="<country_code>1</country_code><area_code>212</area_code><default_dialplan>1</default_dialplan><moh>12</moh>" \
    tenant_rows 100 101
row extensions/10.xml "<password>pw100secret</password><moh>11</moh>"
row mohs/11.xml "<name>own</name><type>file</type><file>music500.wav</file><domain>1</domain>"
row mohs/12.xml "<name>tenant</name><type>file</type><file>music350.wav</file><domain>1</domain>"
mkdir -p "$dir/audio_moh"
sox -n -r 8000 -c 1 -b 16 "$dir/audio_moh/music500.wav" synth 60 sine 500 vol 0.4
sox -n -r 8000 -c 1 -b 16 "$dir/audio_moh/music350.wav" synth 60 sine 350 vol 0.4
row trunks/1.xml "<domain>1</domain><name>Gateway</name><type>gateway</type><reg_registrar>127.0.0.5:$far_port</reg_registrar><hf>{from}</hf><ht>{to}</ht><hru>{request-uri}</hru><glob>noplus</glob>"
row dial_plan/1.xml "<domain>1</domain><name>Main</name>"
row dial_plan_entry/1.xml "<id>1</id><preference>10</preference><trunk>1</trunk><pattern>212*</pattern><replacement>1212*</replacement>"

# in_dialog METHOD CSEQ [HEADER LINES [BODY]]: a request of the caller in its
# answered call (the daemon's To kept from the 200 in $to).
in_dialog() {
    local method=$1 cseq=$2 headers=${3:-} body=${4:-}
    printf '<send retrans="500"><![CDATA[\n%s [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\nFrom: <sip:[field0]@pbx.test>;tag=[pid]SIPpTag00[call_number]\nTo:[$to]\n[routes]\nCall-ID: [call_id]\nCSeq: %s %s\nMax-Forwards: 70\nContact: <sip:[field0]@[local_ip]:[local_port]>\n' \
        "$method" "$cseq" "$method"
    [ -z "$headers" ] || printf '%s\n' "$headers"
    printf 'Content-Length: [len]\n\n%s\n]]></send>\n' "$body"
}
ack() {
    printf '<send><![CDATA[\nACK [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\nFrom: <sip:[field0]@pbx.test>;tag=[pid]SIPpTag00[call_number]\nTo:[$to]\n[routes]\nCall-ID: [call_id]\nCSeq: %s ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n' "$1"
}

# The caller: INVITE (challenged, then with credentials), answered; a second
# later the hold, three seconds of music, the BYE.
{
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo '<scenario name="holder">'
    sipp_answered_invite pbx.test to
    ack 2
    echo '<pause milliseconds="1000"/>'
    in_dialog INVITE 3 "Content-Type: application/sdp" "$(printf '%s\na=sendonly\n' "${SIPP_SDP/2353687637/2353687638}")"
    echo '<recv response="100" optional="true"/>'
    echo '<recv response="200" rrs="true"/>'
    ack 3
    echo '<pause milliseconds="3000"/>'
    in_dialog BYE 4
    echo '<recv response="200"/>'
    echo '</scenario>'
} >"$dir/holder.xml"

cat >"$dir/goertzel.py" <<'PY'
import math, sys

def ulaw(byte):
    byte = ~byte & 0xFF
    sign, exponent, mantissa = byte & 0x80, (byte >> 4) & 7, byte & 0x0F
    value = ((mantissa << 3) + 0x84) << exponent
    value -= 0x84
    return -value if sign else value

want, other = int(sys.argv[1]), int(sys.argv[2])
samples = []
for line in sys.stdin:
    line = line.strip().replace(":", "")
    if line:
        samples += [ulaw(b) for b in bytes.fromhex(line)]
if len(samples) < 8000:
    sys.exit("only %d samples of audio reached the far end" % len(samples))
block = 400
window = [0.5 - 0.5 * math.cos(2 * math.pi * n / block) for n in range(block)]

def power(freq):
    coeff = 2 * math.cos(2 * math.pi * freq / 8000)
    total = 0.0
    for start in range(0, len(samples) - block + 1, block):
        s1 = s2 = 0.0
        for n, x in enumerate(samples[start:start + block]):
            s1, s2 = x * window[n] + coeff * s1 - s2, s1
        total += s1 * s1 + s2 * s2 - coeff * s1 * s2
    return total

p_want, p_other = power(want), power(other)
text = "samples=%d %d:%.3g %d:%.3g" % (len(samples), want, p_want, other, p_other)
if p_want <= 0 or p_want < 100 * p_other:
    sys.exit("%d Hz is not well above %d Hz: %s" % (want, other, text))
print(text)
PY

start_test_daemon

# held_call EXT HZ OTHER: EXT's held outside call sends HZ (not OTHER) to the far end.
held_call() {
    local ext=$1 hz=$2 other=$3 pcap=$dir/held-$1.pcapng media_port payloads verdict
    start_capture "udp and dst host 127.0.0.5" "$pcap"
    sipp_call "$ext's outside call on hold" holder 127.0.0.2 2125550123 "$ext" "pw${ext}secret"
    sleep 0.5
    stop_job "$capture_pid"
    media_port=$(tr -d '\r' <"$dir/far.msg" | sed -n 's/^m=audio \([0-9]*\) RTP\/AVP 0$/\1/p' | head -n 1)
    [ -n "$media_port" ] || fail "no answer of the far end with its media port: $(tail -n 40 "$dir/far.msg")"
    payloads=$(tshark -r "$pcap" -d "udp.port==$media_port,rtp" -Y "udp.dstport == $media_port && rtp.p_type == 0" \
        -T fields -e rtp.payload 2>/dev/null)
    [ -n "$payloads" ] || fail "no PCMU reached the far end's media port $media_port: $(tshark -r "$pcap" 2>&1 | tail -n 20) $(tail -n 40 "$log")"
    verdict=$("$E2E_PYTHON" "$dir/goertzel.py" "$hz" "$other" <<<"$payloads" 2>&1) ||
        fail "the music of $ext's held call: $verdict $(grep -a -i "moh\|music\|hold" "$log" | tail -n 20)"
    echo "$ext on hold: $verdict"
}

held_call 100 500 350
held_call 101 350 500
sipp_done "the far end" "$far_pid" far

stop_daemon "$DAEMON_PID"
echo "outbound hold music: ok"
