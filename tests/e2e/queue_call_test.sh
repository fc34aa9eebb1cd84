#!/usr/bin/env bash
# A caller enters a call queue and hears its entry announcement over the
# queue's music; an agent logs out of the queue from its phone, and stays out
# across a restart. Queue 300 of pbx.test lists the agents 201 and 202, plays
# its own welcome (wavfile0), always the recording notice, the expected wait
# from a seeded recent wait of 90 s, and the callers ahead; its music is a
# mohs row. Each prompt file is one tone (welcome 440 Hz, recording notice
# 523 Hz, waiting time 587 Hz, position 659 Hz) and the music 350 Hz, all at
# one level; the music is a fourth row beside the three a first start makes. baresip as 100 calls 300 with the settings' defaults and records
# what it hears; Goertzel finds the four tones in that order, and the music
# under them one eighth of their level (about 18 dB below). sipp as 201 sends
# an as-feature-event SUBSCRIBE whose SetAgentState says "loggedOff": 201's
# loggedout names the queue, an activity row says "logout", and the log says
# so. After a restart the same request finds 201 out already (no second row),
# and "loggedOn" brings it back.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_app=9" "log_event_sip=5" "log_event_register=9"

tenant_rows 100 201 202
queue_id=300
now=$(date +%s)
row "users/$queue_id.xml" "<alias>$queue_id</alias><domain>1</domain><id>1</id><type>acds</type>"
row "user_alias/$queue_id.xml" "<domain>1</domain><name>300</name><type>acc</type><user>$queue_id</user>"
row acds/1.xml "<all_agents>201 202</all_agents><wavfile0>recordings/acd0_$queue_id.wav</wavfile0><readrec>always</readrec><readwait>1</readwait><lastwait>90:$((now - 60)).000000</lastwait><readpos>true</readpos><moh>4</moh>"
row mohs/4.xml "<type>file</type><file>music.wav</file>"

# tone FILE HZ [SECONDS]: one tone at the level every prompt shares.
tone() {
    mkdir -p "$(dirname "$1")"
    sox -n -r 8000 -c 1 -b 16 "$1" synth "${3:-0.8}" sine "$2" vol 0.4
}
tone "$dir/recordings/acd0_$queue_id.wav" 440 1
for f in bi_recording2 bi_recording3; do tone "$dir/audio_en/$f.wav" 523; done
for f in pb_wait_time1 bi_2 pb_wait_time2; do tone "$dir/audio_en/$f.wav" 587; done
for f in pb_there_are bi_0 pb_callers_ahead; do tone "$dir/audio_en/$f.wav" 659; done
tone "$dir/audio_moh/music.wav" 350 60
start_test_daemon

# The caller: its own microphone is silence, so that what it records is the
# daemon's alone.
sox -n -r 8000 -c 1 -b 16 "$dir/silence.wav" trim 0 60
baresip_phone 100 127.0.0.2 "$dir/silence.wav" auto
baresip_command 100 dial 300
baresip_wait 100 CALL_ESTABLISHED 15
wait_for_line "$log" "Estimated waiting time based on 90s is 90s"
# The announcement: a pause, the welcome and four parts with pauses between.
sleep 15
baresip_command 100 hangup
baresip_wait 100 CALL_CLOSED 15
baresip_stop 100
baresip_recording heard 100 first
"$E2E_PYTHON" - "$heard" <<'PY' || fail "the announcement was not heard as composed (see above)"
import math, struct, sys, wave

w = wave.open(sys.argv[1])
rate, channels = w.getframerate(), w.getnchannels()
raw = w.readframes(w.getnframes())
samples = struct.unpack("<%dh" % (len(raw) // 2), raw)[::channels]

def amplitude(frame, hz):
    k = 2 * math.cos(2 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for x in frame:
        s1, s2 = x + k * s1 - s2, s1
    power = max(s1 * s1 + s2 * s2 - k * s1 * s2, 0.0)
    return 2 * math.sqrt(power) / len(frame)

tones = {440: "welcome", 523: "recording notice", 587: "waiting time", 659: "position"}
step = rate // 25
first, ratios = {}, []
for at in range(0, len(samples) - step, step):
    frame = samples[at:at + step]
    levels = {hz: amplitude(frame, hz) for hz in list(tones) + [350]}
    loudest = max(tones, key=lambda hz: levels[hz])
    if levels[loudest] < 1000:
        continue
    first.setdefault(loudest, at / rate)
    if levels[350] > 0:
        ratios.append(20 * math.log10(levels[loudest] / levels[350]))
print("first heard (s):", {tones[hz]: round(t, 2) for hz, t in sorted(first.items(), key=lambda i: i[1])})
missing = [tones[hz] for hz in tones if hz not in first]
if missing:
    sys.exit("not heard: " + ", ".join(missing))
order = sorted(tones, key=lambda hz: first[hz])
if order != sorted(tones):
    sys.exit("heard in the order " + ", ".join(tones[hz] for hz in order))
ratios.sort()
median = ratios[len(ratios) // 2]
print("prompt over music: %.1f dB in %d frames" % (median, len(ratios)))
if not 15 <= median <= 21:
    sys.exit("the music is %.1f dB below the prompts, not about 18" % median)
PY

printf 'SEQUENTIAL\n201;pw201secret\n' >"$dir/agent.csv"
# agent_state NAME STATE: sipp as 201 subscribes to as-feature-event with a
# SetAgentState body, answering the digest challenge.
agent_state() {
    local name=$1 state=$2 cseq attempt
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo "<scenario name=\"$name\">"
        for cseq in 1 2; do
            cat <<XML
  <send retrans="500">
    <![CDATA[
SUBSCRIBE sip:pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:[field0]@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:[field0]@pbx.test>
Call-ID: [call_id]
CSeq: $cseq SUBSCRIBE
Max-Forwards: 70
Contact: <sip:[field0]@[local_ip]:[local_port];transport=[transport]>
Expires: 3600
Event: as-feature-event
$([ "$cseq" = 1 ] || echo "[authentication]")
Content-Type: application/x-as-feature-event+xml
Content-Length: [len]

<?xml version="1.0" encoding="ISO-8859-1"?>
<SetAgentState xmlns="http://www.ecma-international.org/standards/ecma-323/csta/ed3">
<device>201</device>
<requestedAgentState>$state</requestedAgentState>
</SetAgentState>
    ]]>
  </send>
XML
            [ "$cseq" = 1 ] && echo '  <recv response="401" auth="true"/>'
        done
        echo '  <recv response="200"/>'
        echo '</scenario>'
    } >"$dir/$name.xml"
    for attempt in 1 2 3 4 5; do
        (cd "$dir" && timeout 60 sipp -sf "$dir/$name.xml" -inf "$dir/agent.csv" -au 201 -ap pw201secret -m 1 \
            -i 127.0.0.1 -p "$(port_candidate 127.0.0.1)" -timeout 30 -timeout_error -trace_msg \
            -message_file "$dir/$name.msg" 127.0.0.1:"$udp" >"$dir/$name.out" 2>&1) && return 0
        grep -q "already in use" "$dir/$name.out" || break
    done
    fail "$name: $(tail -n 60 "$dir/$name.msg" 2>/dev/null)"
}

cell_of() { sed -n "s:.*<$2>\([^<]*\)</$2>.*:\1:p" "$dir/$1" 2>/dev/null; }
# The agent's activity rows as "r a" words, in row order (the row files of the
# disk table hold their texts as they stand).
activity() {
    local f
    for f in $(ls "$dir"/login/*.xml 2>/dev/null | sort -V); do
        "$E2E_PYTHON" - "$f" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read().decode("latin-1")
cells = dict(re.findall(r"<([a-z])>([^<]*)</\1>", data))
if cells:
    if cells.get("e") == "111":
        print(cells.get("r", ""), cells.get("a", ""), cells.get("g", ""))
    sys.exit(0)
# A binary row: the texts follow their column names.
parts = re.findall(r"[ -~]+", data)
row = {}
for i, p in enumerate(parts[:-1]):
    if p in ("e", "g", "r", "a"):
        row[p] = parts[i + 1]
if row.get("e") == "111":
    print(row.get("r", ""), row.get("a", ""), row.get("g", ""))
PY
    done
}
activity_is() { [ "$(activity | tr '\n' ',')" = "$1" ]; }
loggedout_names_queue() { [[ " $(cell_of extensions/111.xml loggedout) " == *" $queue_id "* ]]; }

agent_state logoff loggedOff
eventually 20 loggedout_names_queue || fail "201's loggedout is '$(cell_of extensions/111.xml loggedout)'"
wait_for_line "$log" "Agent 201 logged out from ACD 300"
eventually 20 activity_is "logout false $queue_id," || fail "201's activity rows: $(activity)"

stop_daemon "$DAEMON_PID"
start_test_daemon
agent_state logoff_again loggedOff
agent_state logon loggedOn
wait_for_line "$log" "Agent 201 logged into 300"
grep -q "Agent 201 logged out from ACD 300" "$log" && fail "201 was logged out again after the restart"
eventually 20 activity_is "logout false $queue_id,login true $queue_id," ||
    fail "201's activity rows after the restart: $(activity | tr '\n' ',')"
loggedout_names_queue && fail "201 is still out of the queue: '$(cell_of extensions/111.xml loggedout)'"

stop_daemon "$DAEMON_PID"
echo "ok"
