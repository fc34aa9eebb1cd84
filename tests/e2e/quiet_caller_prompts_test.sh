#!/usr/bin/env bash
# Callers whose phones send a moment of audio and then nothing (silence
# suppression, a microphone on mute) hear every prompt of a sequence, and the
# flows waiting for the prompts' end go on. sipp as 100 (127.0.106.2, PCMU
# and telephone-event) sends 0.2 s of silence right after the answer, then
# no RTP at all:
# - to the IVR node 700, whose "ivrnode.js" plays recordings/p1.wav, p2.wav
#   and p3.wav (one second each, mu-law, made by sox) as one list and hangs
#   up at its end: the script's end-of-playback function runs, sipp gets the
#   BYE, and the PCMU payloads on lo carry each file's data whole, in the
#   list's order;
# - to 101's mailbox (101 has no registration), whose greeting is a list of
#   the installation's prompts: the mailbox gets past it to the beep and
#   starts recording ("Callback in 300s: stop"), and the caller hangs up.
# A caller that sends no RTP at all hears no prompt: on an answered call the
# prompt waits for the caller's first media, and the media timeout ends a
# call whose media never comes. The daemon stops cleanly.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
sipp_plays_audio

command -v sox >/dev/null || fail "sox is missing: install the Debian package sox (scripts/setup.sh installs it)"
command -v tshark >/dev/null || fail "tshark is missing: install the Debian package tshark (scripts/setup.sh installs it)"
command -v dumpcap >/dev/null || fail "dumpcap is missing: install the Debian package wireshark-common (scripts/setup.sh installs it with tshark)"

caller_ip=127.0.106.2

first_start_on_free_ports "log_event_app=9" "log_event_script=9" "min_file_sys=0"
need_audio_files
tenant_rows 100 101
script='call.play({files: ["recordings/p1.wav", "recordings/p2.wav recordings/p3.wav"], callback: function () {
    call.log("Script prompts played");
    call.hangup();
}});'
row "users/60.xml" "<alias>60</alias><domain>1</domain><id>1</id><type>ivrnodes</type>"
row "user_alias/60.xml" "<domain>1</domain><name>700</name><type>acc</type><user>60</user>"
row ivrnodes/1.xml ""
row webpages/1.xml "<name>ivrnode.js</name><content>$(sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' <<<"$script")</content>"
mkdir -p "$dir/recordings"
for f in 1:500 2:700 3:900; do
    sox -n -r 8000 -c 1 -e u-law "$dir/recordings/p${f%:*}.wav" synth 1 sine "${f#*:}" vol 0.5 ||
        fail "sox could not write a prompt"
done
"$E2E_PYTHON" "$E2E_HERE/pcmu_tone_pcap.py" "$dir/moment.pcap" 0 0.2 || fail "no capture of a moment of silence"

pcap=$dir/caller.pcapng
start_capture "udp and host $caller_ip" "$pcap"
start_test_daemon

# quiet_caller_scenario NAME END BEFORE: the caller's scenario (END as
# sipp_caller_scenario takes it) with the moment of audio sent right before
# the step BEFORE, the first one after the answer's ACK.
quiet_caller_scenario() {
    SIPP_SDP="${SIPP_SDP/RTP\/AVP 0/RTP/AVP 0 101}
a=rtpmap:101 telephone-event/8000
a=fmtp:101 0-15" sipp_caller_scenario "$1" auth "$2" pbx.test
    "$E2E_PYTHON" - "$dir/$1.xml" "$dir/moment.pcap" "$3" <<'PY' || fail "the scenario $1 has no place for the caller's audio"
import sys
path, moment, before = sys.argv[1:4]
text = open(path).read()
assert text.count(before) == 1, text
text = text.replace(before, '<nop><action><exec play_pcap_audio="%s"/></action></nop>\n%s' % (moment, before))
open(path, "w").write(text)
PY
}

# The IVR node: the list ends and the script hangs up.
quiet_caller_scenario node hungup '<recv request="BYE"/>'
sipp_call "the quiet caller of the IVR node" node "$caller_ip" 700 100 pw100secret
has_line "Script prompts played" "$log" ||
    fail "the prompts' end did not reach the script: $(grep -aE 'Script|audio file|RTP' "$log" | tail -n 20)"

# The mailbox: past its greeting to the recording; the caller then hangs up.
quiet_caller_scenario mailbox hold '<recv request="INFO"/>'
SIPP_HOLD=yes sipp_caller mailbox "$caller_ip" 101 100 pw100secret &
mailbox_pid=$!
E2E_PIDS+=("$mailbox_pid")
wait_for_line "$log" "Callback in 300s: stop" 60
sipp_release mailbox "$mailbox_pid"

sleep 0.5
stop_job "$capture_pid"
stop_daemon "$DAEMON_PID"

caller_pcmu "$dir/node.msg" "$pcap" "$caller_ip" "$dir/payloads.txt"
"$E2E_PYTHON" - "$dir/payloads.txt" "$dir"/recordings/p{1,2,3}.wav <<'PY' || fail "the caller did not hear the three prompts"
import struct, sys
def data(path):
    raw, pos = open(path, "rb").read(), 12
    while pos + 8 <= len(raw):
        tag, size = raw[pos:pos + 4], struct.unpack("<I", raw[pos + 4:pos + 8])[0]
        if tag == b"data":
            return raw[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    sys.exit("%s has no data chunk" % path)
stream = b"".join(bytes.fromhex(l.strip().replace(":", "")) for l in open(sys.argv[1]) if l.strip())
at = 0
# Each file whole and in its order; only silence before and between them (a
# file the media side has not had yet plays silence until it arrives).
for path in sys.argv[2:]:
    want = data(path)
    found = stream.find(want, at)
    if found < 0:
        sys.exit("%s is not whole on the wire after byte %d of %d" % (path, at, len(stream)))
    if any(b not in (0xFF, 0x7F) for b in stream[at:found]):
        sys.exit("%d bytes before %s are not silence" % (found - at, path))
    at = found + len(want)
print("the three prompts reached the caller, %d bytes" % at)
PY
echo ok
