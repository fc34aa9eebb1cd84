#!/usr/bin/env bash
# A call to the IVR node 700: the sipp caller 100 (127.0.93.2, PCMU and
# telephone-event) hears the node's announcement recordings/ivr60.wav (600 Hz,
# mu-law, made by sox) byte for byte, then plays the keys 1, 0, 1 and # as the
# telephone events sip-tester ships. The node's pattern "!^([0-9]{3})#$!\1!"
# gives 101, which goes to the node's web service (a Python stand-in on a
# port of its own choosing) as the SOAP IvrInput request: "SOAPAction:
# IvrInput", text/xml, <Output>101</Output> and the caller's From escaped.
# The answer's <Destination>101</Destination> is dialled: 101 (baresip on
# 127.0.93.3, answering by itself, sending 1 kHz) is put through, and a
# Goertzel filter finds the announcement's 600 Hz and then 101's 1 kHz in the
# RTP to the caller. The daemon stops cleanly.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
source "$(dirname "$0")/baresip.sh"
sipp_plays_audio

command -v tshark >/dev/null || fail "tshark is missing: install the Debian package tshark (scripts/setup.sh installs it)"
command -v dumpcap >/dev/null || fail "dumpcap is missing: install the Debian package wireshark-common (scripts/setup.sh installs it with tshark)"
command -v sox >/dev/null || fail "sox is missing: install the Debian package sox (scripts/setup.sh installs it)"
for key in 1 0 pound; do
    [ -r "/usr/share/sip-tester/dtmf_2833_$key.pcap" ] ||
        fail "/usr/share/sip-tester/dtmf_2833_$key.pcap is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"
done

caller_ip=127.0.93.2
phone_ip=127.0.93.3

first_start_on_free_ports "log_event_app=9"
tenant_rows 100 101

# The node's web service, on the port it bound.
"$E2E_PYTHON" "$E2E_HERE/ivr_soap_stand_in.py" "$dir/soap.port" "$dir/soap.log" 101 none &
E2E_PIDS+=("$!")
eventually 20 test -s "$dir/soap.port" || fail "the SOAP stand-in did not start"
soap_port=$(cat "$dir/soap.port")

row "users/60.xml" "<alias>60</alias><domain>1</domain><id>1</id><type>ivrnodes</type>"
row "user_alias/60.xml" "<domain>1</domain><name>700</name><type>acc</type><user>60</user>"
row ivrnodes/1.xml "<wavfile>recordings/ivr60.wav</wavfile><match>!^([0-9]{3})#\$!\\1!</match><soap_uri>http://127.0.0.1:$soap_port/ivr</soap_uri>"
mkdir -p "$dir/recordings"
sox -n -r 8000 -c 1 -e u-law "$dir/recordings/ivr60.wav" synth 3 sine 600 vol 0.5 ||
    fail "sox could not write the announcement"
"$E2E_PYTHON" "$E2E_HERE/pcmu_tone_pcap.py" "$dir/silence.pcap" 0 2 || fail "no capture of silence for the caller"

pcap=$dir/caller.pcapng
start_capture "udp and host $caller_ip" "$pcap"
start_test_daemon

baresip_tone "$dir/1000.wav" 1000
baresip_phone 101 "$phone_ip" "$dir/1000.wav" auto

# Silence while the announcement plays (keys in the first 330 ms of a
# caller's audio are dropped by design), the four keys a second apart, time
# for 101 to answer and be heard, and the hang-up.
SIPP_SDP="${SIPP_SDP/RTP\/AVP 0/RTP/AVP 0 101}
a=rtpmap:101 telephone-event/8000
a=fmtp:101 0-15" sipp_caller_scenario caller auth "bye 1000" pbx.test
"$E2E_PYTHON" - "$dir/caller.xml" "$dir/silence.pcap" <<'PY'
import sys
path, silence = sys.argv[1:3]
text = open(path).read()
pause = '<pause milliseconds="1000"/>'
assert text.count(pause) == 1, text
play = '<nop><action><exec play_pcap_audio="%s"/></action></nop>\n'
keys = "".join(play % ("/usr/share/sip-tester/dtmf_2833_%s.pcap" % k) + '<pause milliseconds="1000"/>\n'
               for k in ("1", "0", "1", "pound"))
text = text.replace(pause, play % silence + '<pause milliseconds="2000"/>\n' + keys + '<pause milliseconds="5000"/>')
open(path, "w").write(text)
PY

SIPP_PEER_OUTPUT=${BARESIP_HOME[101]}/out.txt
sipp_call "the caller of the IVR node" caller "$caller_ip" 700 100 pw100secret
baresip_wait 101 CALL_ESTABLISHED 15
baresip_wait 101 CALL_CLOSED 15
baresip_stop 101
sleep 0.5
stop_job "$capture_pid"
stop_daemon "$DAEMON_PID"

# The web service got the caller's input as the SOAP request.
"$E2E_PYTHON" - "$dir/soap.log" <<'PY' || fail "the SOAP request: $(cat "$dir/soap.log" 2>/dev/null)"
import json, sys
requests = [json.loads(l) for l in open(sys.argv[1])]
if len(requests) != 1:
    sys.exit("FAIL: %d requests" % len(requests))
r = requests[0]
h = {k.lower(): v for k, v in r["headers"].items()}
assert r["method"] == "POST" and r["path"] == "/ivr", r
assert h.get("soapaction") == "IvrInput", h
assert h.get("content-type") == "text/xml", h
assert "<sns:IVRInput>" in r["body"] and "<Output>101</Output>" in r["body"], r["body"]
assert "&lt;sip:100@pbx.test&gt;</From>" in r["body"] and "<From>&quot;" in r["body"], r["body"]
PY
has_line "Received DTMF 1" "$log" || fail "no key reached the node: $(grep -E 'IVR|DTMF' "$log" | tail -n 20)"

caller_pcmu "$dir/caller.msg" "$pcap" "$caller_ip" "$dir/payloads.txt"
verdict=$("$E2E_PYTHON" "$E2E_HERE/ulaw_greeting_check.py" "$dir/recordings/ivr60.wav" "$dir/payloads.txt" "$dir/heard-100.wav" 2>&1) ||
    fail "the announcement on the wire: $verdict"
heard=$("$E2E_PYTHON" "$E2E_HERE/tone_order.py" "$dir/heard-100.wav" 600 1000 2>&1) ||
    fail "the caller did not hear the announcement and then 101: $heard"
echo "ok ($verdict)"
