#!/usr/bin/env bash
# Busy lamps follow a real call: baresip 100 (on 127.0.0.2) calls baresip 101
# (on 127.0.0.3), which rings for 3 s, answers, and 100 hangs up. sipp
# watchers of 101 (102 with "blf" and "pickup" on 127.0.0.4, 105 with "blf"
# alone on 127.0.0.5) get a NOTIFY at once and one per change, each version
# one higher: the idle state, "confirmed" (a direct call never shows early),
# "terminated" once. 104 watches the pickup code with `pickups` "101" and gets
# its pickup state; 102's key on the DND toggle code of 101 gets the lamp
# (off: no dialog). 103 without the right is refused with 403, for 101 and for
# the intercom code of 101. Every body is well-formed dialog-info.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"
command -v xmllint >/dev/null || fail "xmllint is missing: install the Debian package libxml2-utils (scripts/setup.sh installs it)"
command -v baresip >/dev/null || fail "baresip is missing: install the Debian package baresip-core (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_app=9"
TENANT_DOMAIN="<code_pickup>*87</code_pickup><code_intercom>*90</code_intercom><code_dndt>*78</code_dndt>"
tenant_rows 100 101 102 103 105
tenant_extension 104 "<pickups>101</pickups>"
row groups/1.xml '<name>watchers</name><domain>1</domain><members>{"specific":["102","104"]}</members>'
row group_permissions/1.xml '<ref>1</ref><name>blf</name><scope>{"except":[]}</scope>'
row group_permissions/2.xml '<ref>1</ref><name>pickup</name><scope>{"except":[]}</scope>'
row groups/2.xml '<name>lamps</name><domain>1</domain><members>{"specific":["105"]}</members>'
row group_permissions/3.xml '<ref>2</ref><name>blf</name><scope>{"except":[]}</scope>'
start_test_daemon

# scenario NAME TARGET ANSWER: SUBSCRIBE, challenge, SUBSCRIBE with
# credentials, the ANSWER; after a 200 every NOTIFY is answered until none
# came for 12 s.
scenario() {
    local name=$1 target=$2 answer=$3 cseq
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo "<scenario name=\"$name\">"
        for cseq in 1 2; do
            cat <<XML
  <send retrans="500">
    <![CDATA[
SUBSCRIBE sip:$target@pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:[field0]@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:$target@pbx.test>
Call-ID: [call_id]
CSeq: $cseq SUBSCRIBE
Max-Forwards: 70
Contact: <sip:[field0]@[local_ip]:[local_port];transport=[transport]>
Expires: 600
Event: dialog
Accept: application/dialog-info+xml
XML
            [ "$cseq" = 1 ] || echo "[authentication]"
            cat <<XML
Content-Length: 0

    ]]>
  </send>
XML
            [ "$cseq" = 1 ] && echo '  <recv response="401" auth="true"/>'
        done
        echo "  <recv response=\"$answer\"/>"
        if [ "$answer" = 200 ]; then
            cat <<'XML'
  <label id="1"/>
  <recv request="NOTIFY" timeout="12000" ontimeout="2"/>
  <send next="1">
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
  <label id="2"/>
XML
        fi
        echo '</scenario>'
    } >"$dir/$name.xml"
}

# watch NAME USER TARGET ANSWER IP: runs the scenario from IP (retrying on a
# port taken meanwhile); status 0 when sipp saw it through.
watch() {
    local name=$1 user=$2 target=$3 answer=$4 ip=$5 attempt port
    scenario "$name" "$target" "$answer"
    printf 'SEQUENTIAL\n%s;x\n' "$user" >"$dir/$name.csv"
    for attempt in 1 2 3 4 5; do
        port=$(port_candidate "$ip")
        (cd "$dir" && timeout 120 sipp -sf "$dir/$name.xml" -inf "$dir/$name.csv" -au "$user" -ap "pw${user}secret" \
            -m 1 -i "$ip" -p "$port" -timeout 100 -timeout_error -trace_msg -message_file "$dir/$name.msg" -trace_err -error_file "$dir/$name.err" \
            -nd 127.0.0.1:"$udp" >"$dir/$name.out" 2>&1) && return 0
        grep -q "already in use" "$dir/$name.out" && continue
        # The end of the NOTIFYs is a receive time-out, which sipp counts as
        # a failed call: what was received is checked afterwards.
        [ "$answer" = 200 ] && has_line "receive timeout on message $name" "$dir/$name.err" && return 0
        break
    done
    return 1
}

# notify_bodies NAME: each dialog-info body the watcher received, one file
# each ($dir/NAME.N.xml), and their count on standard output.
notify_bodies() {
    "$E2E_PYTHON" - "$dir/$1.msg" "$dir/$1" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8", errors="replace").read()
bodies = re.findall(r"NOTIFY sip:.*?\r?\n\r?\n(<\?xml.*?</dialog-info>\r?\n)", text, re.S)
for i, b in enumerate(bodies):
    open("%s.%d.xml" % (sys.argv[2], i), "w", encoding="utf-8").write(b)
print(len(bodies))
PY
}

# check_bodies NAME ENTITY EXPECT [MORE]: every body well-formed dialog-info
# of the entity, versions one apart, and the dialog states in the order
# EXPECT gives (python list of state lists); after them only idle documents,
# or anything with MORE "any"; targets only in ringing dialogs.
check_bodies() {
    local name=$1 entity=$2 expect=$3 more=${4:-idle} count i
    count=$(notify_bodies "$name")
    [ "$count" -gt 0 ] || fail "$name received no dialog-info NOTIFY: $(tail -n 40 "$dir/$name.msg")"
    for ((i = 0; i < count; i++)); do
        xmllint --noout "$dir/$name.$i.xml" || fail "$name: body $i is not well-formed: $(cat "$dir/$name.$i.xml")"
    done
    "$E2E_PYTHON" - "$dir/$name" "$count" "$entity" "$expect" "$more" <<'PY' || fail "$name: the documents are not the expected sequence"
import ast, sys, xml.etree.ElementTree as ET
base, count, entity, expect = sys.argv[1], int(sys.argv[2]), sys.argv[3], ast.literal_eval(sys.argv[4])
ns = "{urn:ietf:params:xml:ns:dialog-info}"
seen, versions = [], []
for i in range(count):
    root = ET.parse("%s.%d.xml" % (base, i)).getroot()
    assert root.tag == ns + "dialog-info", root.tag
    assert root.get("state") == "full"
    assert root.get("entity") == entity, root.get("entity")
    versions.append(int(root.get("version")))
    states = []
    for d in root.findall(ns + "dialog"):
        s = d.find(ns + "state").text
        assert s in ("trying", "early", "confirmed", "terminated"), s
        states.append(s)
        if s != "early":
            assert d.find(".//" + ns + "target") is None, "a target outside a ringing dialog"
    seen.append(states)
print(base, versions, seen)
assert versions[0] >= 0
assert all(b == a + 1 for a, b in zip(versions, versions[1:])), versions
# The expected documents in order; a trailing idle document is allowed.
assert seen[:len(expect)] == expect, (seen, expect)
assert sys.argv[5] == "any" or all(s == [] for s in seen[len(expect):]), seen
PY
}

watch refused 103 101 403 127.0.0.6 || fail "103 was not refused for 101: $(tail -n 40 "$dir/refused.msg")"
watch refused_code 103 '*90101' 403 127.0.0.6 || fail "103 was not refused for the intercom code: $(tail -n 40 "$dir/refused_code.msg")"

watch w102 102 101 200 127.0.0.4 &
w102=$!
watch w105 105 101 200 127.0.0.5 &
w105=$!
watch wpickup 104 '*87' 200 127.0.0.4 &
wpickup=$!
watch wdnd 102 '*78101' 200 127.0.0.5 &
wdnd=$!
E2E_PIDS+=("$w102" "$w105" "$wpickup" "$wdnd")
for name in w102 w105 wpickup wdnd; do
    eventually 20 has_line -s "NOTIFY sip:" "$dir/$name.msg" || fail "$name got no first NOTIFY: $(tail -n 40 "$dir/$name.msg" 2>/dev/null)"
done

baresip_tone "$dir/1000.wav" 1000
baresip_phone 100 127.0.0.2 "$dir/1000.wav"
baresip_phone 101 127.0.0.3 "$dir/1000.wav" manual
baresip_command 100 dial 101
baresip_wait 101 CALL_INCOMING 15
sleep 3
baresip_command 101 accept
baresip_wait 100 CALL_ESTABLISHED 15
sleep 2
baresip_command 100 hangup
baresip_wait 101 CALL_CLOSED 15

for job in "$w102" "$w105" "$wpickup" "$wdnd"; do
    wait "$job" || fail "a watcher failed: $(tail -n 20 "$dir"/w*.err)"
done
baresip_stop 100
baresip_stop 101

check_bodies w102 sip:101@pbx.test "[[], ['confirmed'], ['terminated']]"
check_bodies w105 sip:101@pbx.test "[[], ['confirmed'], ['terminated']]"
check_bodies wpickup 'sip:*87@pbx.test' "[[]]" any
check_bodies wdnd 'sip:*78101@pbx.test' "[[]]"

stop_daemon "$DAEMON_PID"
echo "ok"
