#!/usr/bin/env bash
# A multicast paging group: with mcast_addresses "127.0.0.1" and mcast_ttl 3,
# 100's call to the group 400 (mode "multicast", group 239.255.93.7) sends the
# page as RTP to the group, and a Python listener that joined the group on
# the loopback gets it from 127.0.0.1, PCMU packets of 172 bytes. The daemon
# stops cleanly.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
sipp_plays_audio

group=239.255.93.7
first_start_on_free_ports "log_event_app=9" "mcast_addresses=127.0.0.1" "mcast_ttl=3"
tenant_rows 100

"$E2E_PYTHON" "$E2E_HERE/multicast_receiver.py" "$group" "$dir/mcast.port" "$dir/mcast.log" &
E2E_PIDS+=("$!")
eventually 20 test -s "$dir/mcast.port" || fail "the multicast listener did not start"
mcast_port=$(cat "$dir/mcast.port")

row users/310.xml '<alias>310</alias><domain>1</domain><id>1</id><type>hoots</type>'
row user_alias/310.xml '<domain>1</domain><name>400</name><type>acc</type><user>310</user>'
row hoots/1.xml "<mode>multicast</mode><ip>$group:$mcast_port</ip><codec>0</codec><playback>false</playback>"
row groups/1.xml '<domain>1</domain><name>pagers</name><members>{"specific":["100"]}</members>'
row group_permissions/1.xml '<ref>1</ref><name>page</name><scope>{"specific":["400"]}</scope>'
need_audio_files
start_test_daemon

# The caller talks while it pages.
"$E2E_PYTHON" "$E2E_HERE/pcmu_tone_pcap.py" "$dir/tone.pcap" 440 2
sipp_caller_scenario pager auth "bye 3000"
"$E2E_PYTHON" - "$dir/pager.xml" "$dir/tone.pcap" <<'PY'
import sys
path, tone = sys.argv[1:3]
text = open(path).read()
pause = '<pause milliseconds="3000"/>'
assert text.count(pause) == 1, text
open(path, "w").write(text.replace(pause, '<nop><action><exec play_pcap_audio="%s"/></action></nop>\n%s' % (tone, pause)))
PY
sipp_call "the multicast page" pager 127.0.0.2 400 100 pw100secret
pcmu_from_loopback() { [ "$(grep -c '^127\.0\.0\.1 172 0$' "$dir/mcast.log" 2>/dev/null)" -ge 10 ]; }
eventually 10 pcmu_from_loopback ||
    fail "the group got no PCMU from 127.0.0.1: $(head -n 5 "$dir/mcast.log" 2>/dev/null) $(grep -i 'multicast\|paging' "$log" | tail -n 20)"
stop_daemon "$DAEMON_PID"
echo ok
