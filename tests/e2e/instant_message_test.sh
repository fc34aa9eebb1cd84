#!/usr/bin/env bash
# A phone's MESSAGE to another extension reaches that extension's devices.
# sipp registers 100 at 127.0.0.2 and sends seven MESSAGEs to 101 from the
# same address; each gets 200 "Ok". 101, registered at 127.0.0.3, is a sipp
# phone that answers none of them at first: the daemon hands it five (From
# 100's address, "text/plain", the body, a Call-ID ending "@pbx") and holds
# the sixth and seventh until the phone answers, then sends them in order. A
# MESSAGE in 100's name from 127.0.0.9, where 100 is not registered, gets 403.
# baresip registered as 101 then takes one MESSAGE and answers it with 200.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

first_start_on_free_ports
tenant_rows 100 101
start_test_daemon

# The receiving phone: a request it leaves unanswered is repeated by the
# daemon; the phone waits for a pause of 3 s between repetitions (they come
# 0.5, 1, 2 and then 4 s apart) before it answers.
cat >"$dir/im_receiver.xml" <<'XML'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="im_receiver">
<recv request="MESSAGE"/>
<label id="wait"/>
<recv request="MESSAGE" timeout="3000" ontimeout="answer" next="wait"/>
<label id="answer"/>
<send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
<pause milliseconds="500"/>
</scenario>
XML

sipp_register 101 pw101secret 127.0.0.3
receiver_port=$SIPP_PORT
sipp_device im_receiver 127.0.0.3 "$receiver_port" 7
receiver_pid=$DEVICE_PID

# message_scenario NAME COUNT STATUS: COUNT MESSAGEs from 100 to 101, each
# answered with STATUS.
message_scenario() {
    local name=$1 count=$2 status=$3 i
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo "<scenario name=\"$name\">"
        for ((i = 1; i <= count; i++)); do
            printf '<send retrans="500"><![CDATA[\nMESSAGE sip:101@pbx.test SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\nFrom: <sip:100@pbx.test>;tag=[pid]SIPpTag00[call_number]\nTo: <sip:101@pbx.test>\nCall-ID: [call_id]\nCSeq: %s MESSAGE\nMax-Forwards: 70\nContent-Type: text/plain\nContent-Length: [len]\n\nm%s\n]]></send>\n' \
                "$i" "$i"
            echo "<recv response=\"$status\"/>"
        done
        echo "</scenario>"
    } >"$dir/$name.xml"
}

sipp_register 100 pw100secret 127.0.0.2
sender_port=$SIPP_PORT
message_scenario im_sender 7 200
(cd "$dir" && timeout 60 sipp -sf "$dir/im_sender.xml" -m 1 -i 127.0.0.2 -p "$sender_port" -timeout 30 \
    -timeout_error -trace_msg -message_file "$dir/im_sender.msg" "127.0.0.1:$udp" >"$dir/im_sender.out" 2>&1) ||
    sipp_failed "100's MESSAGEs were not all answered with 200" im_sender
[ "$(tr -d '\r' <"$dir/im_sender.msg" | grep -c '^SIP/2.0 200 Ok$')" = 7 ] ||
    sipp_failed "100's MESSAGEs did not get 200 \"Ok\"" im_sender

sipp_done "101's phone did not take the seven MESSAGEs" "$receiver_pid" im_receiver

# The phone's trace: the MESSAGEs in the order they arrived (repetitions
# counted once), each with the position of the first 200 the phone sent.
"$E2E_PYTHON" - "$dir/im_receiver.msg" <<'PY' || sipp_failed "101's phone got the MESSAGEs wrongly" im_receiver
import re, sys

text = open(sys.argv[1], encoding="utf-8", errors="replace").read().replace("\r", "")
blocks = re.split(r"\n-{20,}[^\n]*\n", "\n" + text)
seen = {}
order = []
answered = False
for block in blocks:
    sent = "message sent" in block.split("\n", 1)[0]
    lines = block.split("\n")
    start = next((i for i, l in enumerate(lines) if l.startswith("MESSAGE ") or l.startswith("SIP/2.0 ")), None)
    if start is None:
        continue
    first = lines[start]
    if sent and first.startswith("SIP/2.0 200"):
        answered = True
        continue
    if sent or not first.startswith("MESSAGE "):
        continue
    head, _, body = "\n".join(lines[start:]).partition("\n\n")
    headers = {}
    for l in head.split("\n")[1:]:
        k, _, v = l.partition(":")
        headers.setdefault(k.strip().lower(), v.strip())
    cid = headers.get("call-id", "")
    if cid in seen:
        continue
    seen[cid] = True
    order.append((body.strip(), answered, headers))
bodies = [b for b, _, _ in order]
if bodies != ["m%d" % i for i in range(1, 8)]:
    sys.exit("FAIL: bodies in arrival order %r" % bodies)
early = [b for b, a, _ in order if not a]
if early != ["m1", "m2", "m3", "m4", "m5"]:
    sys.exit("FAIL: before the first answer the phone got %r" % early)
for body, _, h in order:
    if not h.get("call-id", "").endswith("@pbx"):
        sys.exit("FAIL: Call-ID %r" % h.get("call-id"))
    if h.get("content-type") != "text/plain":
        sys.exit("FAIL: Content-Type %r" % h.get("content-type"))
    if "sip:100@pbx.test" not in h.get("from", ""):
        sys.exit("FAIL: From %r" % h.get("from"))
    if "sip:101@pbx.test" not in h.get("to", ""):
        sys.exit("FAIL: To %r" % h.get("to"))
print("ok")
PY

# Another address in 100's name.
message_scenario im_forged 1 403
(cd "$dir" && timeout 40 sipp -sf "$dir/im_forged.xml" -m 1 -i 127.0.0.9 -timeout 20 -timeout_error -trace_msg \
    -message_file "$dir/im_forged.msg" "127.0.0.1:$udp" >"$dir/im_forged.out" 2>&1) ||
    sipp_failed "the MESSAGE in 100's name from 127.0.0.9 was not refused with 403" im_forged

# baresip as 101: it takes the message and answers it.
source "$(dirname "$0")/baresip.sh"
baresip_tone "$dir/tone.wav" 440
baresip_phone 101 127.0.0.4 "$dir/tone.wav" auto trace
message_scenario im_to_baresip 1 200
(cd "$dir" && timeout 40 sipp -sf "$dir/im_to_baresip.xml" -m 1 -i 127.0.0.2 -p "$sender_port" -timeout 20 \
    -timeout_error -trace_msg -message_file "$dir/im_to_baresip.msg" "127.0.0.1:$udp" >"$dir/im_to_baresip.out" 2>&1) ||
    sipp_failed "the MESSAGE to baresip was not accepted" im_to_baresip
# baresip (its SIP trace on) got the MESSAGE, with the body and a Call-ID
# ending "@pbx", and answered it with 200.
baresip_answered_message() {
    "$E2E_PYTHON" - "${BARESIP_HOME[101]}/out.txt" <<'PY'
import re, sys
text = open(sys.argv[1], errors="replace").read().replace("\r", "")
got = re.search(r"^MESSAGE sip:101[^\n]*\n(?:[^\n]+\n)*?Call-ID: (\S+@pbx)\n(?:[^\n]+\n)*\nm1\n", text, re.M)
if not got:
    sys.exit(1)
answer = re.search(r"^SIP/2.0 200 OK\n(?:[^\n]+\n)*?Call-ID: %s\nCSeq: \d+ MESSAGE$" % re.escape(got.group(1)), text, re.M)
sys.exit(0 if answer else 1)
PY
}
eventually 20 baresip_answered_message ||
    fail "baresip did not take and answer the message: $(tail -n 60 "${BARESIP_HOME[101]}/out.txt") $(tail -n 30 "$log")"
baresip_stop 101

stop_daemon "$DAEMON_PID"
echo "ok"
