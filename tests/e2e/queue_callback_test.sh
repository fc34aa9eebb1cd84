#!/usr/bin/env bash
# A caller waiting in queue 300 (no agent logged in) asks to be called back:
# offer_callback "5", callback_method "list", cugap 20. The list already holds
# the caller's number from an attempt just now. sipp as 201, an agent of the
# queue, subscribes to "dialog" of the queue's outbound-list key (code_ob and
# the queue's id). baresip as 100 calls 300, presses 5 and hears the confirm
# prompts (700 Hz, then 900 Hz after the spoken number), presses 1 and hears
# the thanks; its leg ends with 486 "Busy Here". The entry is pending with no
# place in line, and the queue remembered it without callbacks due; once the
# 20 s gap ran out a keep-alive run finds it due and sipp receives a
# dialog-info NOTIFY with one confirmed dialog. The queue's email_added
# address gets the callback notice at aiosmtpd (STARTTLS): the daemon trusts
# the test authority through the file certs/root.cer alone, and the broken
# certs/broken.cer beside it is logged and skipped. A second caller pressing
# 3 (key3 150) is sent to the phone 150.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"
source "$(dirname "$0")/tls_peers.sh"
source "$(dirname "$0")/smtp_peer.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"

TENANT_DOMAIN="<code_ob>*55</code_ob>"
first_start_on_free_ports "log_event_app=9" "log_event_sip=5" "log_event_register=9" "log_event_email=6" "log_event_media=6"
tls_ca "$dir/ca"
tls_leaf "$dir/ca" smtp mx.test "IP:127.0.0.1"
smtp_server mx
"$E2E_PYTHON" "$E2E_HERE/settings_edit.py" "$dir/pbx.xml" "email_smtp=127.0.0.1:$SMTP_PORT" "email_user=mailer" \
    "email_from=PBX <pbx@pbx.test>" "email_list_performance="
sed -i 's#<email_pass encrypted="true">[^<]*</email_pass>#<email_pass>mail-secret</email_pass>#' "$dir/pbx.xml"
mkdir -p "$dir/certs"
cp "$dir/ca/root.pem" "$dir/certs/root.cer"
printf 'not a certificate\n' >"$dir/certs/broken.cer"
tenant_rows 100 150 201
queue_id=300
now=$(date +%s)
row "users/$queue_id.xml" "<alias>$queue_id</alias><domain>1</domain><id>1</id><type>acds</type>"
row "user_alias/$queue_id.xml" "<domain>1</domain><name>300</name><type>acc</type><user>$queue_id</user>"
row acds/1.xml "<all_agents>201</all_agents><offer_callback>5</offer_callback><callback_method>list</callback_method><cugap>20</cugap><callback_dialplan>1</callback_dialplan><key3>150</key3><display>Front desk</display><email_added>desk@mx.test; ;</email_added>"
# 201 is an agent, logged out of the queue.
row extensions/111.xml "<password>pw201secret</password><loggedout>$queue_id</loggedout>"
row dial_plan/1.xml "<domain>1</domain><name>Callbacks</name>"
row dial_plan_entry/1.xml "<id>1</id><preference>10</preference><trunk>+</trunk><pattern>1xx</pattern>"
# The first start made the list's index: without it, and with the next row id
# given, the start reads the row files.
rm -rf "$dir/outbounds"
row outbounds/1.xml "<number>100</number><name>Ann</name><time>$now.000000</time><user>$queue_id</user><atts>1</atts>"
printf 2 >"$dir/outbounds/index.txt"

tone() {
    mkdir -p "$(dirname "$1")"
    sox -n -r 8000 -c 1 -b 16 "$1" synth "${3:-0.8}" sine "$2" vol 0.4
}
tone "$dir/audio_en/aa_callback_confirm1.wav" 700
tone "$dir/audio_en/aa_callback_confirm2.wav" 900
tone "$dir/audio_en/bi_thank_you.wav" 1100
start_test_daemon

# The watcher: SUBSCRIBE, challenge, SUBSCRIBE with credentials, 200, and two
# NOTIFYs answered (the state at once, then the change).
answer_notify() {
    cat <<'XML'
  <recv request="NOTIFY" timeout="170000"/>
  <send>
    <![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

    ]]>
  </send>
XML
}
subscribe_block() {
    cat <<XML
  <send retrans="500">
    <![CDATA[
SUBSCRIBE sip:*55$queue_id@pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:[field0]@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:*55$queue_id@pbx.test>
Call-ID: [call_id]
CSeq: $1 SUBSCRIBE
Max-Forwards: 70
Contact: <sip:[field0]@[local_ip]:[local_port];transport=[transport]>
Expires: 600
Event: dialog
Accept: application/dialog-info+xml
XML
    [ "$1" = 1 ] || echo "[authentication]"
    cat <<XML
Content-Length: 0

    ]]>
  </send>
XML
}
{
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo '<scenario name="watch">'
    subscribe_block 1
    echo '  <recv response="401" auth="true"/>'
    subscribe_block 2
    echo '  <recv response="200"/>'
    answer_notify
    answer_notify
    echo '</scenario>'
} >"$dir/watch.xml"
printf 'SEQUENTIAL\n201;x\n' >"$dir/watch.csv"
watch_port=$(port_candidate 127.0.0.3)
(cd "$dir" && timeout 200 sipp -sf "$dir/watch.xml" -inf "$dir/watch.csv" -au 201 -ap pw201secret -m 1 \
    -i 127.0.0.3 -p "$watch_port" -timeout 190 -timeout_error -trace_msg -message_file "$dir/watch.msg" \
    127.0.0.1:"$udp" >"$dir/watch.out" 2>&1; echo $? >"$dir/watch.rc") &
watch_pid=$!
E2E_PIDS+=("$watch_pid")
wait_for_line "$log" "Registering starcode \*55$queue_id to \*55$queue_id"

sox -n -r 8000 -c 1 -b 16 "$dir/silence.wav" trim 0 60
baresip_phone 100 127.0.0.2 "$dir/silence.wav" auto
baresip_phone 150 127.0.0.4 "$dir/silence.wav" auto
baresip_command 100 dial 300
baresip_wait 100 CALL_ESTABLISHED 15
sleep 2
baresip_command 100 sndcode 5
wait_for_line "$log" "Go from state (init|waiting) to state cbreq"
# The number is confirmed in the pause after the second prompt.
wait_for_line "$log" "Requesting audio file audio_en/aa_callback_confirm2.wav"
sleep 1.5
baresip_command 100 sndcode 1
baresip_wait 100 CALL_CLOSED 30
# The answered leg ends with a BYE after the thanks; its code is 486.
wait_for_line "$log" "Call [0-9]+: Set code to 486"
wait_for_line "$log" "Initialize callback notification without pending calls"
# entry_cells: the list row's status, pos and atts as "status=.. pos=.. atts=..";
# a row file holds XML cells, or the texts after their column names.
entry_cells() {
    "$E2E_PYTHON" - "$dir/outbounds/1.xml" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read().decode("latin-1")
cells = dict(re.findall(r"<([a-z]+)>([^<]*)</\1>", data))
if not cells:
    parts = re.findall(r"[ -~]+", data)
    cells = {p: parts[i + 1] for i, p in enumerate(parts[:-1]) if p in ("status", "pos", "atts", "number")}
print("number=%s status=%s pos=%s" % (cells.get("number", ""), cells.get("status", ""), cells.get("pos", "")))
PY
}
entry_pending() { [ "$(entry_cells)" = "number=100 status= pos=" ]; }
eventually 20 entry_pending || fail "the list entry is not pending without a place in line: $(entry_cells)"
has_line -F "Certificate: Cannot read certificate" "$log" || fail "the broken certificate file was not logged"
n=$(mail_to mx desk@mx.test "Callback requested in Front desk")
"$E2E_PYTHON" - "$dir/mx/$n.eml" <<'PY' || fail "the callback notice: $(head -c 3000 "$dir/mx/$n.eml")"
import email, email.policy, sys
m = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
body = m.get_body(("html",)).get_content()
assert "was added to the callback list of Front desk (300)" in body, body
PY

baresip_recording heard 100 first
"$E2E_PYTHON" - "$heard" <<'PY' || fail "the confirm prompts were not heard (see above)"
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
    return 2 * math.sqrt(max(s1 * s1 + s2 * s2 - k * s1 * s2, 0.0)) / len(frame)
tones = {700: "confirm1", 900: "confirm2", 1100: "thanks"}
step = rate // 25
first = {}
for at in range(0, len(samples) - step, step):
    frame = samples[at:at + step]
    levels = {hz: amplitude(frame, hz) for hz in tones}
    loudest = max(tones, key=lambda hz: levels[hz])
    if levels[loudest] >= 1000:
        first.setdefault(loudest, at / rate)
print("first heard (s):", {tones[hz]: round(t, 2) for hz, t in first.items()})
missing = [tones[hz] for hz in tones if hz not in first]
if missing:
    sys.exit("not heard: " + ", ".join(missing))
if not first[700] < first[900] < first[1100]:
    sys.exit("heard out of order")
PY

wait_for_line "$log" "Update callback notification with pending calls" 90
wait_for_line "$log" "Notify 1 subscriptions" 10
for ((i = 0; i < 300; i++)); do
    [ -s "$dir/watch.rc" ] && break
    sleep 0.1
done
[ "$(cat "$dir/watch.rc" 2>/dev/null)" = 0 ] || fail "the watcher did not get its NOTIFYs: $(tail -n 60 "$dir/watch.msg")"
"$E2E_PYTHON" - "$dir/watch.msg" <<'PY' || fail "the last NOTIFY is not one confirmed dialog: $(tail -n 40 "$dir/watch.msg")"
import re, sys, xml.etree.ElementTree as ET
text = open(sys.argv[1], encoding="utf-8", errors="replace").read()
notifies = re.findall(r"NOTIFY sip:.*?\r?\n\r?\n(<\?xml.*?</dialog-info>)", text, re.S)
assert len(notifies) >= 2, len(notifies)
assert re.search(r"(?im)^Content-Type: application/dialog-info\+xml", text)
ns = "{urn:ietf:params:xml:ns:dialog-info}"
root = ET.fromstring(notifies[-1])
dialogs = root.findall(ns + "dialog")
assert len(dialogs) == 1, len(dialogs)
assert dialogs[0].find(ns + "state").text == "confirmed"
PY

# The digit 3 sends a caller to 150.
baresip_command 100 dial 300
baresip_wait 100 CALL_ESTABLISHED 15 1
sleep 2
baresip_command 100 sndcode 3
baresip_wait 150 CALL_ESTABLISHED 20
baresip_command 100 hangup
baresip_wait 100 CALL_CLOSED 15 1
baresip_stop 100
baresip_stop 150

stop_daemon "$DAEMON_PID"
echo "ok"
