#!/usr/bin/env bash
# A greeting uploaded twice: the attendant 500 of pbx.test plays
# greeting.wav; sipp as 100 (127.0.0.2) calls it and its media goes to a
# receiver (rtp_receiver.py), in which sox finds the greeting's tone. The
# first take (500 Hz) is heard; the second take (1000 Hz) replaces the file
# the way the daemon writes files (a whole temporary file renamed over the
# old one) and is heard by the next call; the file stays, with the second
# take, through the call and the daemon's stop.
# The daemon has no upload route yet, so nothing in it can announce the
# second take to the running media cache (the notice an upload sends; its
# path from the notice to the cache is tested in tests/calls): the daemon is
# started again in between.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

command -v sox >/dev/null || fail "sox is missing: install the Debian package sox (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_app=9" "log_event_sip=5"
TENANT_WHITE_LIST=127.0.0.2/32 tenant_rows 100
row users/40.xml "<alias>40</alias><domain>1</domain><id>1</id><type>attendants</type>"
row user_alias/40.xml "<domain>1</domain><name>500</name><type>acc</type><user>40</user>"
row attendants/1.xml "<wavfile>greeting.wav</wavfile>"

# upload HZ: the greeting's take of that tone, written whole beside the file
# and renamed over it.
upload() {
    sox -n -r 8000 -c 1 -b 16 "$dir/greeting.wav.new.wav" synth 10 sine "$1" vol 0.5
    cp "$dir/greeting.wav.new.wav" "$dir/take-$1.wav"
    mv -f "$dir/greeting.wav.new.wav" "$dir/greeting.wav"
}

# heard_take NAME HZ: 100 calls the attendant and hangs up after 3 s; the
# tone of what it heard is HZ.
heard_take() {
    local name=$1 hz=$2 stat frequency
    rtp_receiver "$name" 127.0.0.2
    local saved=$SIPP_SDP
    SIPP_SDP="v=0
o=user1 53655765 2353687637 IN IP4 127.0.0.2
s=-
c=IN IP4 127.0.0.2
t=0 0
m=audio ${rtp_port[$name]} RTP/AVP 0
a=rtpmap:0 PCMU/8000"
    sipp_caller_scenario "$name" auth "bye 3000"
    SIPP_SDP=$saved
    # The daemon's media address of the answer goes to the receiver.
    "$E2E_PYTHON" - "$dir/$name.xml" "$dir/offered-$name.media" <<'PY' || fail "the scenario $name has no answer to read"
import sys
path, offered = sys.argv[1], sys.argv[2]
text = open(path).read()
action = ('<recv response="200" rrs="true"><action>'
          '<ereg regexp="c=IN IP4 ([0-9.]+)" search_in="body" assign_to="c_line,offered_ip"/>'
          '<ereg regexp="m=audio ([0-9]+)" search_in="body" assign_to="m_line,offered_port"/>'
          '<exec command="echo [$offered_ip] [$offered_port] >%s"/></action></recv>\n'
          '<Reference variables="c_line,m_line"/>' % offered)
if text.count('<recv response="200" rrs="true"/>') != 1:
    sys.exit(1)
open(path, "w").write(text.replace('<recv response="200" rrs="true"/>', action))
PY
    sipp_call "100's call to the attendant" "$name" 127.0.0.2 500 100 pw100secret
    stop_job "${receiver_pid[$name]}"
    [ -s "$dir/heard-$name.wav" ] || fail "the receiver of $name wrote nothing: $(cat "$dir/rtp-$name.out")"
    sox "$dir/heard-$name.wav" "$dir/tone-$name.wav" silence 1 0.02 2% -1 0.02 2%
    stat=$(sox "$dir/tone-$name.wav" -n stat 2>&1)
    frequency=$(awk '/Rough +frequency/ { print $3 }' <<<"$stat")
    [ -n "$frequency" ] && [ "$frequency" -ge $((hz * 9 / 10)) ] && [ "$frequency" -le $((hz * 11 / 10)) ] ||
        fail "100 did not hear the $hz Hz take ($(cat "$dir/rtp-$name.out")): $stat"
}

upload 500
start_test_daemon
heard_take first 500
cmp -s "$dir/greeting.wav" "$dir/take-500.wav" || fail "the first take did not stay after the call"
stop_daemon "$DAEMON_PID"

upload 1000
start_test_daemon
heard_take second 1000
cmp -s "$dir/greeting.wav" "$dir/take-1000.wav" || fail "the second take did not stay after the call"
stop_daemon "$DAEMON_PID"
cmp -s "$dir/greeting.wav" "$dir/take-1000.wav" || fail "the second take did not stay after the stop"
echo "greeting replaced: ok"
