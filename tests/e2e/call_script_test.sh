#!/usr/bin/env bash
# A call to the IVR node 700, whose "ivrnode.js" drives it: sipp (100, PCMU
# and telephone-event) is answered by the script, which plays a prompt with
# an end-of-playback function, streams the caller's audio as mu-law every
# 0.2 s, writes the RFC 2833 keys 4 and 2 and the count of audio chunks to
# the call log and then transfers the call to 101 (baresip, answering by
# itself). 101 answers; the log holds the played prompt, both digits, a
# chunk count above 0 and "Remove JavaScript context". The tenant's stored
# integration "crm" (intpub {"crm":{"group":"all"}}) keeps what its oncdr got
# and onagent got, and answers GET /crm/seen on the tenant's host from
# onhttp: the call id, an extension leg of 101, and 101's "ringing",
# "connected" and "terminated" without a reason. A second tenant naming "crm" in its intpub
# gets 404. The daemon stops cleanly.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
source "$(dirname "$0")/baresip.sh"
sipp_plays_audio

command -v sox >/dev/null || fail "sox is missing: install the Debian package sox (scripts/setup.sh installs it)"
for key in 4 2; do
    [ -r "/usr/share/sip-tester/dtmf_2833_$key.pcap" ] ||
        fail "/usr/share/sip-tester/dtmf_2833_$key.pcap is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"
done

caller_ip=127.0.95.2
phone_ip=127.0.95.3

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_app=9" "log_event_script=9"
TENANT_DOMAIN="<intpub>{&quot;crm&quot;:{&quot;group&quot;:&quot;all&quot;}}</intpub>" tenant_rows 100 101
row domains/2.xml "<name>other.test</name><intpub>{&quot;crm&quot;:{&quot;group&quot;:&quot;all&quot;}}</intpub>"
row domain_alias/2.xml "<domain>2</domain><name>other.test</name>"
crm='var seen = [], agents = [];
function oncdr(c) {
    seen.push({callid: c.callid, legs: c.extensionlegs.map(function (l) { return l.extension; })});
}
function onagent(e) { agents.push({agent: e.agent.number, state: e.state, reason: "reason" in e}); }
function onhttp(r, reply) { reply(200, "Ok", "application/json", JSON.stringify({cdr: seen, agents: agents})); }'
row integrations/1.xml "<identifier>crm</identifier><prefix>crm</prefix><domain>1</domain><version>1</version><code>$(sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' <<<"$crm")</code>"

script='var digits = "", chunks = 0;
call.play({file: "recordings/ivr70.wav", callback: function () { call.log("Script prompt played"); }});
call.stream({codec: "ulaw", interval: 0.2, callback: function (a) { if (a.length > 0) chunks++; }});
call.dtmf(function (d) {
    digits += d;
    call.log("Script digit " + d);
    if (digits.length == 2) {
        call.log("Script chunks " + chunks);
        call.transfer("101");
    }
});'
row "users/60.xml" "<alias>60</alias><domain>1</domain><id>1</id><type>ivrnodes</type>"
row "user_alias/60.xml" "<domain>1</domain><name>700</name><type>acc</type><user>60</user>"
row ivrnodes/1.xml "<wavfile>recordings/ivr70.wav</wavfile>"
row webpages/1.xml "<name>ivrnode.js</name><content>$(sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' <<<"$script")</content>"
mkdir -p "$dir/recordings"
sox -n -r 8000 -c 1 -e u-law "$dir/recordings/ivr70.wav" synth 1 sine 600 vol 0.5 ||
    fail "sox could not write the prompt"
"$E2E_PYTHON" "$E2E_HERE/pcmu_tone_pcap.py" "$dir/silence.pcap" 0 2 || fail "no capture of silence for the caller"
start_test_daemon

baresip_tone "$dir/1000.wav" 1000
baresip_phone 101 "$phone_ip" "$dir/1000.wav" auto

# Silence first (keys in the first 330 ms of a caller's audio are dropped by
# design), then the two keys a second apart and time for 101 to answer.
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
               for k in ("4", "2"))
text = text.replace(pause, play % silence + '<pause milliseconds="2000"/>\n' + keys + '<pause milliseconds="4000"/>')
open(path, "w").write(text)
PY

sipp_call "the caller of the IVR node" caller "$caller_ip" 700 100 pw100secret
baresip_wait 101 CALL_ESTABLISHED 15
baresip_wait 101 CALL_CLOSED 15
baresip_stop 101
seen=""
for _ in $(seq 50); do
    seen=$(curl -sS -H "Host: pbx.test" "http://127.0.0.1:$http/crm/seen") || fail "the integration's onhttp did not answer"
    case $seen in *'"cdr":[]'*) ;; *) break ;; esac
    nap 0.2
done
other=$(curl -sS -o /dev/null -w '%{http_code}' -H "Host: other.test" "http://127.0.0.1:$http/crm/seen")
stop_daemon "$DAEMON_PID"
"$E2E_PYTHON" - "$seen" <<'PY' || fail "what the integration's oncdr got: $seen"
import json, sys
got = json.loads(sys.argv[1])
seen = got["cdr"]
assert seen and all(s["callid"] for s in seen), got
assert any("101" in s["legs"] for s in seen), got
states = [(a["state"], a["reason"]) for a in got["agents"] if a["agent"] == "101"]
assert states == [("ringing", True), ("connected", False), ("terminated", False)], got
PY
[ "$other" = 404 ] || fail "the other tenant's request for crm got $other"

has_line "Script prompt played" "$log" || fail "the prompt's end did not reach the script: $(grep -E 'Script|JavaScript' "$log" | tail -n 20)"
has_line "Script digit 4" "$log" && has_line "Script digit 2" "$log" ||
    fail "the keys did not reach the script: $(grep -E 'Script|DTMF|JavaScript' "$log" | tail -n 20)"
chunks=$({ grep -o "Script chunks [0-9]*" "$log" || true; } | sed -n 1p | awk '{print $3}')
[ -n "$chunks" ] && [ "$chunks" -gt 0 ] || fail "no streamed audio reached the script: $(grep -E 'Script|stream' "$log" | tail -n 20)"
has_line "Remove JavaScript context" "$log" || fail "the transfer left the context: $(grep -E 'Script|JavaScript' "$log" | tail -n 20)"
echo "ok (chunks $chunks)"
