#!/usr/bin/env bash
# A door station (sipp, account 900 with its device credentials) registers and
# at once gets the MESSAGE "ALERT=OUT1_CLR". Extension 100, whose group has
# the permission "door" toward 900, calls 900: the station gets
# "ALERT=OUT1_SOS", 100 hears the gong (sending audio as a phone does) and is
# hung up when it ends, and the
# door closes by itself: the station gets "ALERT=OUT1_CLR" again (the door's
# "open" setting is no number, so the default time applies). 101, without the
# permission, is answered with the permission prompt and the log names the
# permission. The door follows the manual service flag "night" too: switched
# on over REST it is held open (the station gets "ALERT=OUT1_SOS"), switched
# off it is released ("ALERT=OUT1_CLR"), each logged.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
sipp_plays_audio

first_start_on_free_ports "log_event_app=9"
tenant_rows 100 101
row users/50.xml "<alias>50</alias><domain>1</domain><id>1</id><type>doors</type>"
row user_alias/50.xml "<domain>1</domain><name>900</name><type>acc</type><user>50</user>"
row doors/1.xml "<display>Front door</display><open>five</open><flag>night</flag>"
row users/60.xml "<alias>60</alias><domain>1</domain><id>1</id><type>srvflags</type>"
row user_alias/60.xml "<domain>1</domain><name>night</name><type>acc</type><user>60</user>"
row srvflags/1.xml "<state>false</state>"
root_signin_rows
row macs/1.xml "<adr>00AABBCC0900</adr><pass>doorpw900secret</pass><user>50</user>"
row groups/1.xml '<domain>1</domain><name>openers</name><members>{"specific":["100"]}</members>'
row group_permissions/1.xml '<ref>1</ref><name>door</name><scope>{"specific":["900"]}</scope>'
need_audio_files
start_test_daemon

# The station: registers as 900 with its device name and password, then
# answers the MESSAGEs on the same port (a separate sipp, so that each
# MESSAGE is a call of its own; the daemon repeats one until it is answered).
station_ip=127.0.0.2
for attempt in 1 2 3 4 5; do
    port=$(port_candidate "$station_ip")
    cat >"$dir/station_register.xml" <<XML
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="station_register">
<send retrans="500"><![CDATA[
REGISTER sip:pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:900@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:900@pbx.test>
Call-ID: [call_id]
CSeq: 1 REGISTER
Contact: <sip:900@[local_ip]:[local_port]>
Expires: 300
Max-Forwards: 70
Content-Length: 0

]]></send>
<recv response="401" auth="true"/>
<send retrans="500"><![CDATA[
REGISTER sip:pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:900@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:900@pbx.test>
Call-ID: [call_id]
CSeq: 2 REGISTER
Contact: <sip:900@[local_ip]:[local_port]>
Expires: 300
Max-Forwards: 70
[authentication]
Content-Length: 0

]]></send>
<recv response="200"/>
</scenario>
XML
    cat >"$dir/station.xml" <<XML
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="station">
<recv request="MESSAGE"/>
$OK_TO_LAST
</scenario>
XML
    if (cd "$dir" && timeout 30 sipp -sf "$dir/station_register.xml" -au 00AABBCC0900 -ap doorpw900secret -m 1 \
        -i "$station_ip" -p "$port" -timeout 20 -timeout_error -trace_msg -message_file "$dir/station_register.msg" \
        "127.0.0.1:$udp" >"$dir/station_register.out" 2>&1); then
        (cd "$dir" && exec timeout 70 sipp -sf "$dir/station.xml" -m 5 -i "$station_ip" -p "$port" -timeout 60 \
            -timeout_error -trace_msg -message_file "$dir/station.msg" >"$dir/station.out" 2>&1) &
        station_pid=$!
        E2E_PIDS+=("$station_pid")
        wait_until_held "$station_pid" 20 "udp:$station_ip:$port" && break
    fi
    grep -q "already in use" "$dir/station_register.out" "$dir/station.out" 2>/dev/null ||
        sipp_failed "the door station did not register and listen" station_register
done
[ -n "${station_pid:-}" ] || fail "the door station found no port"

# The station's MESSAGE bodies in arrival order, each Call-ID once.
station_bodies() {
    "$E2E_PYTHON" - "$dir/station.msg" <<'PY'
import re, sys
try:
    text = open(sys.argv[1], errors="replace").read().replace("\r", "")
except FileNotFoundError:
    text = ""
seen, out = set(), []
for m in re.finditer(r"^MESSAGE sip:[^\n]*\n((?:[^\n]+\n)*)\n([^\n]*)", text, re.M):
    head, body = m.group(1), m.group(2)
    cid = re.search(r"^Call-ID: (\S+)", head, re.M | re.I)
    ctype = re.search(r"^Content-Type: (\S+)", head, re.M | re.I)
    key = cid.group(1) if cid else ""
    if key in seen:
        continue
    seen.add(key)
    out.append("%s/%s" % (body.strip(), ctype.group(1) if ctype else ""))
print(" ".join(out))
PY
}
bodies_are() { [ "$(station_bodies)" = "$1" ]; }

eventually 20 bodies_are "ALERT=OUT1_CLR/text/plain" ||
    fail "the registered station did not get the closed state: $(station_bodies) $(tail -n 30 "$log")"

# 101 may not open the door: the permission prompt, the log line, no signal.
sipp_caller_scenario refused auth bye
sipp_call "101's call to the door" refused 127.0.0.3 900 101 pw101secret
has_line -F 'Extension must have permission "door"' <"$log" || fail "no permission line in the log: $(tail -n 30 "$log")"

# 100 opens it: the gong, the hang-up when it ends, the open and then the
# closed state.
# The caller sends audio as a phone does while it hears the gong.
"$E2E_PYTHON" "$E2E_HERE/pcmu_tone_pcap.py" "$dir/tone.pcap" 440 3
sipp_caller_scenario opener auth hungup
"$E2E_PYTHON" - "$dir/opener.xml" "$dir/tone.pcap" <<'PY'
import sys
path, tone = sys.argv[1:3]
text = open(path).read()
wait = '<recv request="BYE"/>'
assert text.count(wait) == 1, text
open(path, "w").write(text.replace(wait, '<nop><action><exec play_pcap_audio="%s"/></action></nop>\n%s' % (tone, wait)))
PY
sipp_call "100's call to the door" opener 127.0.0.3 900 100 pw100secret
eventually 20 bodies_are "ALERT=OUT1_CLR/text/plain ALERT=OUT1_SOS/text/plain ALERT=OUT1_CLR/text/plain" ||
    fail "the station did not get open and closed: $(station_bodies) $(tail -n 30 "$log")"
has_line -F 'Manually opening door 900 from extension 100' <"$log" || fail "no opening line: $(tail -n 30 "$log")"

# The flag over REST, as the tenant's administrator switches it.
switch_flag() {
    PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$1" <<'PY'
import hashlib, sys
from signin_client import ok, serve, sign_in
port = int(sys.argv[1])
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
ok(root, "POST", "/rest/domain/pbx.test/srvflags?name=night", {"state": sys.argv[2]}, "true")
PY
}
switch_flag true || fail "the flag was not switched on"
eventually 20 bodies_are "ALERT=OUT1_CLR/text/plain ALERT=OUT1_SOS/text/plain ALERT=OUT1_CLR/text/plain ALERT=OUT1_SOS/text/plain" ||
    fail "the flag did not open the door: $(station_bodies) $(tail -n 30 "$log")"
has_line -F 'Automatically opening door 900 from service flag night' <"$log" || fail "no automatic opening line"
switch_flag false || fail "the flag was not switched off"
eventually 20 bodies_are "ALERT=OUT1_CLR/text/plain ALERT=OUT1_SOS/text/plain ALERT=OUT1_CLR/text/plain ALERT=OUT1_SOS/text/plain ALERT=OUT1_CLR/text/plain" ||
    fail "the flag did not close the door: $(station_bodies) $(tail -n 30 "$log")"
has_line -F 'Automatically closing door 900 from service flag night' <"$log" || fail "no automatic closing line"
sipp_done "the door station did not take the five MESSAGEs" "$station_pid" station

stop_daemon "$DAEMON_PID"
echo ok
