#!/usr/bin/env bash
# What a caller of the auto attendant 800 hears and sends, on the wire: its
# greeting recordings/att1.wav (440 Hz, mu-law at 8 kHz, made by sox) goes to
# the sipp caller 100 (127.0.91.2, PCMU and telephone-event) byte for byte:
# after silence, the PCMU payloads on lo carry the file's data, 160 bytes a
# packet (ulaw_greeting_check.py).
# The caller then plays the keys 1, 0 and 1 as the telephone events sip-tester
# ships, and 101 (baresip on 127.0.91.3, answering by itself, sending 1 kHz)
# is put through: a Goertzel filter finds 101's 1 kHz after the greeting in
# the RTP to the caller, and the 2.5 kHz tone the caller then plays (a PCMU
# capture of pcmu_tone_pcap.py) in what 101 recorded. The daemon stops
# cleanly.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
source "$(dirname "$0")/baresip.sh"
sipp_plays_audio

command -v tshark >/dev/null || fail "tshark is missing: install the Debian package tshark (scripts/setup.sh installs it)"
command -v dumpcap >/dev/null || fail "dumpcap is missing: install the Debian package wireshark-common (scripts/setup.sh installs it with tshark)"
for key in 1 0; do
    [ -r "/usr/share/sip-tester/dtmf_2833_$key.pcap" ] ||
        fail "/usr/share/sip-tester/dtmf_2833_$key.pcap is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"
done

caller_ip=127.0.91.2
phone_ip=127.0.91.3

first_start_on_free_ports "log_event_app=9" "log_event_media=9"
tenant_rows 100 102
tenant_extension 101 "<first_name>Mary</first_name><display_name>Smith</display_name>"
row "users/80.xml" "<alias>80</alias><domain>1</domain><id>1</id><type>attendants</type>"
row "user_alias/80.xml" "<domain>1</domain><name>800</name><type>acc</type><user>80</user>"
row attendants/1.xml "<verify>false</verify><wavfile>recordings/att1.wav</wavfile>"
mkdir -p "$dir/recordings"
sox -n -r 8000 -c 1 -e u-law "$dir/recordings/att1.wav" synth 3 sine 440 vol 0.5 ||
    fail "sox could not write the greeting"
"$E2E_PYTHON" "$E2E_HERE/pcmu_tone_pcap.py" "$dir/tone2500.pcap" 2500 3 || fail "no 2.5 kHz capture for the caller"
"$E2E_PYTHON" "$E2E_HERE/pcmu_tone_pcap.py" "$dir/silence.pcap" 0 2 || fail "no capture of silence for the caller"

pcap=$dir/caller.pcapng
start_capture "udp and host $caller_ip" "$pcap"
start_test_daemon

baresip_tone "$dir/1000.wav" 1000
baresip_phone 101 "$phone_ip" "$dir/1000.wav" auto

# Two seconds of greeting, with silence from the caller (keys in the first
# 330 ms of a caller's audio are dropped by design), the keys a second apart
# (a new capture stops the one still playing), time for 101 to answer, the
# tone, and the hang-up.
SIPP_SDP="${SIPP_SDP/RTP\/AVP 0/RTP/AVP 0 101}
a=rtpmap:101 telephone-event/8000
a=fmtp:101 0-15" sipp_caller_scenario caller auth "bye 1000" pbx.test
"$E2E_PYTHON" - "$dir/caller.xml" "$dir/tone2500.pcap" "$dir/silence.pcap" <<'PY'
import sys
path, tone, silence = sys.argv[1:4]
text = open(path).read()
pause = '<pause milliseconds="1000"/>'
assert text.count(pause) == 1, text
play = '<nop><action><exec play_pcap_audio="%s"/></action></nop>\n'
keys = "".join(play % ("/usr/share/sip-tester/dtmf_2833_%s.pcap" % k) + '<pause milliseconds="1000"/>\n'
               for k in "101")
text = text.replace(pause, play % silence + '<pause milliseconds="2000"/>\n' + keys + '<pause milliseconds="3000"/>\n'
                    + play % tone + '<pause milliseconds="3500"/>')
open(path, "w").write(text)
PY
grep -q "^m=audio \[media_port\] RTP/AVP 0 101$" "$dir/caller.xml" || fail "the caller's offer lacks telephone-event: $(cat "$dir/caller.xml")"

SIPP_PEER_OUTPUT=${BARESIP_HOME[101]}/out.txt
sipp_call "the caller of the attendant" caller "$caller_ip" 800 100 pw100secret
has_line "Received DTMF 1" "$log" || fail "no key reached the attendant: $(grep -E 'Attendant|DTMF' "$log" | tail -n 20)"
baresip_wait 101 CALL_ESTABLISHED 15
baresip_wait 101 CALL_CLOSED 15
baresip_stop 101
sleep 0.5
stop_job "$capture_pid"
stop_daemon "$DAEMON_PID"

caller_pcmu "$dir/caller.msg" "$pcap" "$caller_ip" "$dir/payloads.txt"
verdict=$("$E2E_PYTHON" "$E2E_HERE/ulaw_greeting_check.py" "$dir/recordings/att1.wav" "$dir/payloads.txt" "$dir/heard-100.wav" 2>&1) ||
    fail "the greeting on the wire: $verdict"
heard=$("$E2E_PYTHON" "$E2E_HERE/tone_order.py" "$dir/heard-100.wav" 440 1000 2>&1) ||
    fail "the caller did not hear the greeting and then 101: $heard"
baresip_recording dump 101 first
heard101=$("$E2E_PYTHON" "$E2E_HERE/tone_order.py" "$dump" 2500 2>&1) || fail "101 did not hear the caller's 2.5 kHz: $heard101"
echo "ok ($verdict)"
