#!/usr/bin/env bash
# IVR node calls with a web service: each of 20 calls from a sipp caller to the
# node 700 hears the announcement, sends the keys 1, 0, 1 and # as RFC 4733
# events, the node asks a local Python stand-in over SOAP, dials the answer's
# destination 101 (a sipp phone that answers) and the caller hangs up. The
# figure is the daemon's CPU time (user and system, from /proc) per call.
# There is no program that does the same work: a budget of 5 ms per call.
# Usage: ivr_soap_call_bench.sh QUILMD
source "$(dirname "$0")/../../tests/e2e/harness.sh"
source "$(dirname "$0")/../../tests/e2e/sipp_calls.sh"

calls=20
# make bench's quick mode (QUILM_BENCH_QUICK=1): 3 calls.
[ "${QUILM_BENCH_QUICK:-0}" = 0 ] || calls=3
caller_ip=127.0.95.2
phone_ip=127.0.95.3
for key in 1 0 pound; do
    [ -r "/usr/share/sip-tester/dtmf_2833_$key.pcap" ] ||
        fail "/usr/share/sip-tester/dtmf_2833_$key.pcap is missing: install the Debian package sip-tester"
done
command -v sox >/dev/null || fail "sox is missing: install the Debian package sox"

first_start_on_free_ports
tenant_rows 100 101
"$E2E_PYTHON" "$E2E_HERE/ivr_soap_stand_in.py" "$dir/soap.port" "$dir/soap.log" 101 none &
soap_pid=$!
E2E_PIDS+=("$soap_pid")
eventually 20 test -s "$dir/soap.port" || fail "the SOAP stand-in did not start"
soap_port=$(cat "$dir/soap.port")
row "users/60.xml" "<alias>60</alias><domain>1</domain><id>1</id><type>ivrnodes</type>"
row "user_alias/60.xml" "<domain>1</domain><name>700</name><type>acc</type><user>60</user>"
row ivrnodes/1.xml "<wavfile>recordings/ivr60.wav</wavfile><match>!^([0-9]{3})#\$!\\1!</match><soap_uri>http://127.0.0.1:$soap_port/ivr</soap_uri>"
mkdir -p "$dir/recordings"
sox -n -r 8000 -c 1 -e u-law "$dir/recordings/ivr60.wav" synth 3 sine 600 vol 0.5 || fail "sox failed"
"$E2E_PYTHON" "$E2E_HERE/pcmu_tone_pcap.py" "$dir/silence.pcap" 0 1 || fail "no capture of silence"
start_test_daemon

sipp_register 101 pw101secret "$phone_ip"
sipp_device_scenario phone answer
sipp_device phone "$phone_ip" "$SIPP_PORT" "$calls"
phone_pid=$DEVICE_PID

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
keys = "".join(play % ("/usr/share/sip-tester/dtmf_2833_%s.pcap" % k) + '<pause milliseconds="400"/>\n'
               for k in ("1", "0", "1", "pound"))
text = text.replace(pause, play % silence + '<pause milliseconds="1000"/>\n' + keys + '<pause milliseconds="2000"/>')
open(path, "w").write(text)
PY

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$DAEMON_PID/stat"; }
before=$(cpu_ticks)
sipp_call "the IVR calls" caller "$caller_ip" 700 100 pw100secret "$calls"
sipp_done "the phone did not take every call" "$phone_pid" phone
after=$(cpu_ticks)
stop_daemon "$DAEMON_PID"
stop_job "$soap_pid"
requests=$(wc -l <"$dir/soap.log")
[ "$requests" = "$calls" ] || fail "$requests SOAP requests for $calls calls"
tick=$(getconf CLK_TCK)
awk -v b="$before" -v a="$after" -v n="$calls" -v t="$tick" 'BEGIN {
    ms = (a - b) * 1000 / t / n; if (ms <= 0) ms = 1000 / t / n
    printf "bench-ratio: ivr_soap_call ours=%.4g peer=budget:5 unit=ms ratio=%.3f target=1\n", ms, 5 / ms }'
