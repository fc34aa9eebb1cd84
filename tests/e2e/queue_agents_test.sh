#!/usr/bin/env bash
# Callers wait in queue 300 and reach its agents. The queue lists 201 and 202
# (algorithm "list"), plays its own welcome (wavfile0, 440 Hz) over its music
# (a mohs row, 350 Hz), keeps callers hearing music while agents ring
# (ringback "false"), sends callers who waited 8 s to 199 and posts its call
# data to a web receiver. The agents are baresip phones sending 1 kHz (201)
# and 1.4 kHz (202); each answers 2 s after it starts ringing, so that the
# callers hear the music first. 199 is an extension registered by a sipp
# device that answers. Three baresip callers (600, 700 and 800 Hz) call 300
# one second apart: caller 1 reaches 201, caller 2 reaches 202, caller 3
# finds both busy and after 8 s is sent to 199. What each phone recorded is
# checked with Goertzel filters: welcome then music for each caller, and the
# other side's tone in both directions for each pair. The queue-call records
# (cdri) name the agent for the answered calls, which end "hc" (the caller
# hung up after talking), and end "rw" for caller 3. A fourth caller
# waits 6 s in queue 310, which has no agent, and hangs up: abandoned, "hw".
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"
source "$(dirname "$0")/sipp_calls.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_app=9" "log_event_sip=5" "log_event_register=9"
cdr_receiver

tenant_rows 199 201 202 601 602 603 604
row "users/300.xml" "<alias>300</alias><domain>1</domain><id>1</id><type>acds</type>"
row "user_alias/300.xml" "<domain>1</domain><name>300</name><type>acc</type><user>300</user>"
row acds/1.xml "<all_agents>201 202</all_agents><algorithm>list</algorithm><wavfile0>recordings/acd0_300.wav</wavfile0><moh>4</moh><ringback>false</ringback><wait_time>8</wait_time><wait_dest>199</wait_dest><soap_welcome>json:127.0.0.1:$cdr_port/acd</soap_welcome>"
row "users/310.xml" "<alias>310</alias><domain>1</domain><id>2</id><type>acds</type>"
row "user_alias/310.xml" "<domain>1</domain><name>310</name><type>acc</type><user>310</user>"
row acds/2.xml "<moh>4</moh><abandoned_duration>5</abandoned_duration>"
row mohs/4.xml "<type>file</type><file>music.wav</file>"
mkdir -p "$dir/recordings" "$dir/audio_moh"
sox -n -r 8000 -c 1 -b 16 "$dir/recordings/acd0_300.wav" synth 1 sine 440 vol 0.4
sox -n -r 8000 -c 1 -b 16 "$dir/audio_moh/music.wav" synth 60 sine 350 vol 0.4
start_test_daemon

sipp_register 199 pw199secret 127.0.0.30
sipp_device_scenario answer199 answer
sipp_device answer199 127.0.0.30 "$SIPP_PORT"
device199=$DEVICE_PID

for hz in 1000 1400 600 700 800; do baresip_tone "$dir/$hz.wav" "$hz"; done
sox -n -r 8000 -c 1 -b 16 "$dir/silence.wav" trim 0 60
baresip_phone 201 127.0.0.11 "$dir/1000.wav" manual
baresip_phone 202 127.0.0.12 "$dir/1400.wav" manual
baresip_phone 601 127.0.0.21 "$dir/600.wav" manual
baresip_phone 602 127.0.0.22 "$dir/700.wav" manual
baresip_phone 603 127.0.0.23 "$dir/800.wav" manual

for caller in 601 602 603; do
    baresip_command "$caller" dial 300
    sleep 1
done
# agent_answers AGENT CALLER: the agent rings for the caller, answers 2 s
# later, and both are in the call.
agent_answers() {
    baresip_wait "$1" CALL_INCOMING 20
    sleep 2
    baresip_command "$1" accept
    baresip_wait "$1" CALL_ESTABLISHED 15
    wait_for_line "$log" "Connected agent $1"
}
agent_answers 201 601
agent_answers 202 602
wait_for_line "$log" "Next stage in 300 has 2 agents available, 201 selected"
wait_for_line "$log" "Next stage in 300 has 1 agents available, 202 selected"
wait_for_line "$log" "Extension 201 has 1 more call"
wait_for_line "$log" "Caller waited too long, redirecting to 199"
eventually 10 has_line -F "INVITE sip:199@" "$dir/answer199.msg" || fail "199 was not called: $(tail -n 40 "$dir/answer199.msg")"
baresip_wait 603 CALL_ESTABLISHED 15
# Some seconds of talk in both pairs.
sleep 3
for caller in 601 602 603; do baresip_command "$caller" hangup; done
for phone in 601 602 603 201 202; do baresip_wait "$phone" CALL_CLOSED 15; done
sipp_done "199 answered caller 3's redirected call" "$device199" answer199

# The abandoned caller: 6 s in a queue without agents.
baresip_phone 604 127.0.0.24 "$dir/silence.wav" manual
baresip_command 604 dial 310
baresip_wait 604 CALL_ESTABLISHED 15
sleep 6.5
baresip_command 604 hangup
baresip_wait 604 CALL_CLOSED 15
# 6 s and more: the time from the call's start to the hang-up reaching the
# queue, which a loaded machine makes longer.
wait_for_line "$log" "Caller abandoned call in state next and duration of ([6-9]|[1-9][0-9])(\.[0-9]+)? seconds"
for phone in 201 202 601 602 603 604; do baresip_stop "$phone"; done

# Each phone's recording of what it received.
declare -A heard
for phone in 201 202 601 602 603; do baresip_recording "heard[$phone]" "$phone" first; done
"$E2E_PYTHON" - "${heard[601]}" "${heard[602]}" "${heard[603]}" "${heard[201]}" "${heard[202]}" <<'PY' ||
import math, struct, sys, wave

def samples(path):
    w = wave.open(path)
    raw = w.readframes(w.getnframes())
    return w.getframerate(), struct.unpack("<%dh" % (len(raw) // 2), raw)[::w.getnchannels()]

def amplitude(frame, hz, rate):
    k = 2 * math.cos(2 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for x in frame:
        s1, s2 = x + k * s1 - s2, s1
    return 2 * math.sqrt(max(s1 * s1 + s2 * s2 - k * s1 * s2, 0.0)) / len(frame)

# The seconds (from the start) at which each tone is the loudest of the
# candidates and clearly there: the music under the welcome plays at an
# eighth of its level, so "heard" takes more than a quarter of it.
def heard(path, tones):
    rate, x = samples(path)
    step, times = rate // 25, {}
    for at in range(0, len(x) - step, step):
        levels = {hz: amplitude(x[at:at + step], hz, rate) for hz in tones}
        loudest = max(tones, key=lambda hz: levels[hz])
        if levels[loudest] > 3000:
            times.setdefault(loudest, []).append(at / rate)
    return times

def first_heard(path, tones):
    return {hz: t[0] for hz, t in heard(path, tones).items()}

callers = sys.argv[1:4]
agents = sys.argv[4:6]
problems = []
for n, path in enumerate(callers):
    tones = [440, 350, 1000, 1400]
    times = heard(path, tones)
    first = {hz: t[0] for hz, t in times.items()}
    print("caller", n + 1, {hz: (round(t[0], 2), round(t[-1], 2)) for hz, t in times.items()})
    # The welcome is the first run of 440 Hz frames; half a second of music
    # must follow it.
    welcome_end = None
    for t in times.get(440, []):
        if welcome_end is not None and t - welcome_end > 0.2:
            break
        welcome_end = t
    if welcome_end is None or sum(1 for t in times.get(350, []) if t > welcome_end) < 12:
        problems.append("caller %d did not hear the welcome and then the music" % (n + 1))
    agent_tone = [1000, 1400, None][n]
    if agent_tone and agent_tone not in first:
        problems.append("caller %d did not hear agent %d" % (n + 1, [201, 202][n]))
for n, path in enumerate(agents):
    first = first_heard(path, [600, 700, 800])
    print("agent", 201 + n, {hz: round(t, 2) for hz, t in first.items()})
    want = [600, 700][n]
    if want not in first or any(hz in first for hz in (600, 700, 800) if hz != want):
        problems.append("agent %d did not hear caller %d alone" % (201 + n, n + 1))
if problems:
    sys.exit("; ".join(problems))
PY
    fail "the queue's audio was not as expected (see above)"

# rows TABLE COLUMN...: the given cells of every row of the table, one line
# per row ("-" for an empty or missing cell), from XML or binary row files.
rows() {
    "$E2E_PYTHON" "$E2E_HERE/row_file.py" rows "$dir/$1" "${@:2}"
}
queue_records() { [ "$(rows cdri y | grep -c '^acd$')" -ge 4 ]; }
eventually 10 queue_records || fail "the queue-call records: $(rows cdri y u r)"
records=$(rows cdri y u e r | grep '^acd ')
echo "$records"
has_line -Fx "acd 300 111 hc" <<<"$records" || fail "no answered record of 201: $records"
has_line -Fx "acd 300 112 hc" <<<"$records" || fail "no answered record of 202: $records"
has_line -Fx "acd 300 - rw" <<<"$records" || fail "caller 3's record is not 'rw': $records"
has_line -Fx "acd 310 - hw" <<<"$records" || fail "the abandoned caller's record is not 'hw': $records"
abandoned_row() { rows cdr ab | has_line -Fx "true"; }
eventually 10 abandoned_row || fail "no call marked abandoned: $(rows cdr ab f)"

wait_for_cdrs 5
for state in waiting connected terminated; do
    has_line -F "\"state\": \"$state\"" "$dir/cdrs.txt" || fail "no \"$state\" post: $(cat "$dir/cdrs.txt")"
done
stop_daemon "$DAEMON_PID"
echo "ok"
