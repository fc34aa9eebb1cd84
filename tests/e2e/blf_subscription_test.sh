#!/usr/bin/env bash
# Phones watch an extension's calls: sipp subscribes to Event "dialog" of 101
# as 102, which a group lets watch and pick up, and gets its 200 and at once a
# well-formed dialog-info NOTIFY of the idle extension (version 1, state
# "full", entity 101's To URI, no dialog); a second SUBSCRIBE keeps the
# version; 103, with no such right, is refused with 403.
source "$(dirname "$0")/harness.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"
command -v xmllint >/dev/null || fail "xmllint is missing: install the Debian package libxml2-utils (scripts/setup.sh installs it)"

first_start_on_free_ports
tenant_rows 101 102 103
row groups/1.xml '<name>watchers</name><domain>1</domain><members>{"specific":["102"]}</members>'
row group_permissions/1.xml '<ref>1</ref><name>blf</name><scope>{"except":[]}</scope>'
row group_permissions/2.xml '<ref>1</ref><name>pickup</name><scope>{"except":[]}</scope>'
start_test_daemon

# subscribe_block CSEQ TARGET: one SUBSCRIBE for the target's dialogs; the
# second carries the answer to the challenge.
subscribe_block() {
    local cseq=$1 target=$2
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
}

# watch NAME USER TARGET ANSWER: SUBSCRIBE, challenge, SUBSCRIBE with
# credentials, then the ANSWER; a 200 is followed by the NOTIFY, answered.
watch() {
    local name=$1 user=$2 target=$3 answer=$4
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo "<scenario name=\"$name\">"
        subscribe_block 1 "$target"
        echo '  <recv response="401" auth="true"/>'
        subscribe_block 2 "$target"
        echo "  <recv response=\"$answer\"/>"
        if [ "$answer" = 200 ]; then
            cat <<'XML'
  <recv request="NOTIFY"/>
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
        fi
        echo '</scenario>'
    } >"$dir/$name.xml"
    printf 'SEQUENTIAL\n%s;x\n' "$user" >"$dir/$name.csv"
    local attempt port
    for attempt in 1 2 3 4 5; do
        port=$(port_candidate 127.0.0.1)
        (cd "$dir" && timeout 60 sipp -sf "$dir/$name.xml" -inf "$dir/$name.csv" -au "$user" -ap "pw${user}secret" -m 1 \
            -i 127.0.0.1 -p "$port" -timeout 30 -timeout_error -trace_msg -message_file "$dir/$name.msg" \
            127.0.0.1:"$udp" >"$dir/$name.out" 2>&1) && return 0
        grep -q "already in use" "$dir/$name.out" || break
    done
    fail "$name: $(tail -n 60 "$dir/$name.msg" 2>/dev/null)"
}

# notify_body NAME: the body of the NOTIFY sipp received.
notify_body() {
    "$E2E_PYTHON" - "$dir/$1.msg" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8", errors="replace").read()
m = re.search(r"NOTIFY sip:.*?\r?\n\r?\n(<\?xml.*?</dialog-info>\r?\n)", text, re.S)
sys.stdout.write(m.group(1) if m else "")
PY
}

# check_document FILE VERSION: well-formed, in the dialog-info namespace, full,
# of 101, with that version and no dialog.
check_document() {
    xmllint --noout "$1" || fail "the NOTIFY body is not well-formed: $(cat "$1")"
    "$E2E_PYTHON" - "$1" "$2" <<'PY' || fail "the NOTIFY body is not the idle state of 101: $(cat "$1")"
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
ns = "{urn:ietf:params:xml:ns:dialog-info}"
assert root.tag == ns + "dialog-info", root.tag
assert root.get("state") == "full"
assert root.get("version") == sys.argv[2], root.get("version")
assert int(root.get("version")) >= 0
assert root.get("entity") == "sip:101@pbx.test", root.get("entity")
assert root.findall(ns + "dialog") == []
PY
}

watch watch_first 102 101 200
notify_body watch_first >"$dir/first.xml"
[ -s "$dir/first.xml" ] || fail "no dialog-info NOTIFY reached 102: $(tail -n 40 "$dir/watch_first.msg")"
has_line -i "^Content-Type: application/dialog-info+xml" "$dir/watch_first.msg" || fail "the NOTIFY has no dialog-info content type"
has_line -i "^Event: dialog" "$dir/watch_first.msg" || fail "the NOTIFY has no dialog event"
check_document "$dir/first.xml" 1

# A new subscriber of the same account gets the current version unchanged.
watch watch_again 102 101 200
notify_body watch_again >"$dir/again.xml"
check_document "$dir/again.xml" 1

watch refused 103 101 403

stop_daemon "$DAEMON_PID"
echo "ok"
