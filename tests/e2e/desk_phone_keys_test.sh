#!/usr/bin/env bash
# The built-in Yealink file carries the keys an administrator sets. The MAC
# 001565A1B2C3 is assigned to 100 over REST, and the phone fetches
# /prov/001565A1B2C3.cfg in its pairing window: with no keys and no address
# book it gets the 13 account and codec lines of the template, nothing else.
# A BLF key on linekey.2 for 101, set over REST (answered true and listed
# back), adds that key's six Yealink lines and changes nothing else; the
# phone's watcher of the key's value (sipp as 100, which may watch 101)
# sees 101 busy while sipp 102 calls sipp 101. An entry of the tenant's
# address book adds the remote phone book lines, whose URL gives the phone
# its directory (well-formed, the entry's name and number). With the keys
# cleared the file is the first one again. The daemon stops cleanly.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"
command -v xmllint >/dev/null || fail "xmllint is missing: install the Debian package libxml2-utils (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_tftp=9" "log_event_register=9"
tenant_rows 100 101 102
# 100 may watch everybody's lamps.
row groups/1.xml '<name>desks</name><domain>1</domain><members>{"specific":["100"]}</members>'
row group_permissions/1.xml '<ref>1</ref><name>blf</name><scope>{"except":[]}</scope>'
root_signin_rows
start_test_daemon

mac=001565A1B2C3
agent="Yealink SIP-T46S 66.86.0.15 00:15:65:a1:b2:c3"
rest() { curl -sS -u admin:rootpw -H "Host: 127.0.0.1:$http" "$@"; }
# fetch NAME PATH: what the phone gets, in $dir/NAME; fails unless 200.
fetch() {
    local code
    code=$(curl -s -o "$dir/$1" -w '%{http_code}' --max-time 10 -A "$agent" "http://127.0.0.1:$http/prov/$2")
    [ "$code" = 200 ] || fail "$2: HTTP $code $(cat "$dir/$1" 2>/dev/null)"
}

answer=$(rest -X POST "http://127.0.0.1:$http/rest/system/prov_phones" -d "{\"mac\":\"$mac\",\"domain\":\"pbx.test\",\"extension\":\"100\"}")
[ "$answer" = true ] || fail "the MAC was not assigned: $answer"
fetch plain.cfg "$mac.cfg"
[ "$(wc -l <"$dir/plain.cfg")" = 13 ] || fail "a phone without keys got more than the template's 13 lines: $(cat "$dir/plain.cfg")"
# Line by line the template's, with the placeholders' values.
"$E2E_PYTHON" - "$E2E_HERE/../../web/yealink.cfg" "$dir/plain.cfg" <<'PY' || fail "the file is not the template's: $(cat "$dir/plain.cfg")"
import sys
template = open(sys.argv[1]).read().split("\n")[:13]
got = open(sys.argv[2]).read().split("\n")
for want, line in zip(template, got):
    key = want.split(" = ")[0]
    assert (line == want) if "{" not in want else line.startswith(key + " = "), (want, line)
PY
grep -q "^account.1.user_name = 100$" "$dir/plain.cfg" || fail "not 100's file: $(cat "$dir/plain.cfg")"

keys='{"buttons":[{"number":"linekey.2","type":"extension","parameter":"101","label":"Desk 101"}]}'
body=$("$E2E_PYTHON" -c 'import json, sys; print(json.dumps({"mac": sys.argv[1], "buttons": sys.argv[2]}))' "$mac" "$keys")
answer=$(rest -X POST "http://127.0.0.1:$http/rest/user/100@pbx.test/buttons" -d "$body")
[ "$answer" = true ] || fail "the keys were not set: $answer"
listed=$(rest "http://127.0.0.1:$http/rest/user/100@pbx.test/buttons")
"$E2E_PYTHON" - "$listed" "$mac" <<'PY' || fail "the keys are not listed back: $listed"
import json, sys
phones = json.loads(sys.argv[1])
phone = [p for p in phones if p["mac"] == sys.argv[2]][0]
keys = json.loads(phone["buttons"])["buttons"]
assert keys[0]["number"] == "linekey.2" and keys[0]["type"] == "extension" and keys[0]["parameter"] == "101", keys
PY
fetch keys.cfg "$mac.cfg"
head -n 13 "$dir/keys.cfg" | cmp -s - "$dir/plain.cfg" || fail "the keys changed the account lines: $(cat "$dir/keys.cfg")"
tail -n +14 "$dir/keys.cfg" >"$dir/key-lines"
printf '%s\n' "linekey.2.line = 1" "linekey.2.value = 101" "linekey.2.pickup_value = %NULL%" "linekey.2.type = 16" \
    "linekey.2.xml_phonebook = %NULL%" "linekey.2.label = Desk 101" | cmp -s - "$dir/key-lines" ||
    fail "not the BLF key's Yealink lines: $(cat "$dir/key-lines")"
watched=$(sed -n 's/^linekey\.2\.value = //p' "$dir/keys.cfg")

# The key's lamp: the phone (sipp as 100) subscribes to the key's value and
# answers every NOTIFY until none came for 8 s.
cat >"$dir/lamp.xml" <<XML
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="lamp">
  <send retrans="500"><![CDATA[
SUBSCRIBE sip:$watched@pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:100@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:$watched@pbx.test>
Call-ID: [call_id]
CSeq: 1 SUBSCRIBE
Max-Forwards: 70
Contact: <sip:100@[local_ip]:[local_port]>
Expires: 600
Event: dialog
Accept: application/dialog-info+xml
Content-Length: 0

  ]]></send>
  <recv response="401" auth="true"/>
  <send retrans="500"><![CDATA[
SUBSCRIBE sip:$watched@pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:100@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:$watched@pbx.test>
Call-ID: [call_id]
CSeq: 2 SUBSCRIBE
Max-Forwards: 70
Contact: <sip:100@[local_ip]:[local_port]>
Expires: 600
Event: dialog
Accept: application/dialog-info+xml
[authentication]
Content-Length: 0

  ]]></send>
  <recv response="200"/>
  <label id="1"/>
  <recv request="NOTIFY" timeout="8000" ontimeout="2"/>
  $OK_TO_LAST
  <nop next="1"/>
  <label id="2"/>
</scenario>
XML
(cd "$dir" && timeout 90 sipp -sf "$dir/lamp.xml" -au 100 -ap pw100secret -m 1 -i 127.0.89.2 -p "$(port_candidate 127.0.89.2)" \
    -timeout 80 -trace_msg -message_file "$dir/lamp.msg" -trace_err -error_file "$dir/lamp.err" \
    127.0.0.1:"$udp" >"$dir/lamp.out" 2>&1) &
lamp_pid=$!
E2E_PIDS+=("$lamp_pid")
eventually 20 has_line -s "NOTIFY sip:" "$dir/lamp.msg" || fail "the key's watcher got no NOTIFY: $(tail -n 30 "$dir/lamp.msg" 2>/dev/null) $(cat "$dir/lamp.out")"
sipp_register 101 pw101secret 127.0.89.3
sipp_device_scenario dev answer
sipp_device dev 127.0.89.3 "$SIPP_PORT"
dev_pid=$DEVICE_PID
sipp_caller_scenario caller auth "bye 3000"
sipp_call "102's call to 101" caller 127.0.89.4 101 102 pw102secret
sipp_done "101's phone" "$dev_pid" dev
wait "$lamp_pid" || true
"$E2E_PYTHON" - "$dir/lamp.msg" "$watched" <<'PY' || fail "the BLF key never lit: $(grep -E 'state|NOTIFY' "$dir/lamp.msg")"
import re, sys
text = open(sys.argv[1], encoding="utf-8", errors="replace").read()
bodies = re.findall(r"<dialog-info.*?</dialog-info>", text, re.S)
assert bodies, "no dialog-info"
assert all("sip:%s@pbx.test" % sys.argv[2] in b for b in bodies)
states = [re.findall(r"<state[^>]*>([a-z]+)</state>", b) for b in bodies]
print(states)
assert states[0] == [], states
assert any("confirmed" in s or "early" in s for s in states), states
PY

# The tenant's address book: the phone book lines and their directory.
answer=$(rest -X POST "http://127.0.0.1:$http/rest/domain/pbx.test/adrbook" -d '{"first":"Carrier","last":"Support & Co","number":"12125550199"}')
[ "$answer" = true ] || fail "the address book took no entry: $answer"
fetch book.cfg "$mac.cfg"
url=$(sed -n 's/^remote_phonebook\.data\.1\.url = //p' "$dir/book.cfg")
[ "$url" = "http://127.0.0.1:$http/prov/$mac-directory.xml" ] || fail "no phone book URL: $(cat "$dir/book.cfg")"
has_line -Fx "remote_phonebook.data.1.name = Directory" "$dir/book.cfg" || fail "no phone book name: $(cat "$dir/book.cfg")"
fetch directory.xml "${url##*/prov/}"
xmllint --noout "$dir/directory.xml" 2>"$dir/lint.txt" || fail "the directory is not well-formed: $(cat "$dir/lint.txt") $(cat "$dir/directory.xml")"
[ "$(xmllint --xpath 'string(/YealinkIPPhoneDirectory/DirectoryEntry[1]/Name)' "$dir/directory.xml")" = "Carrier Support & Co" ] &&
    [ "$(xmllint --xpath 'string(/YealinkIPPhoneDirectory/DirectoryEntry[1]/Telephone)' "$dir/directory.xml")" = 12125550199 ] ||
    fail "the directory lacks the entry: $(cat "$dir/directory.xml")"

# Keys cleared, address book emptied: the first file again.
body=$("$E2E_PYTHON" -c 'import json, sys; print(json.dumps({"mac": sys.argv[1], "buttons": ""}))' "$mac")
answer=$(rest -X POST "http://127.0.0.1:$http/rest/user/100@pbx.test/buttons" -d "$body")
[ "$answer" = true ] || fail "the keys were not cleared: $answer"
answer=$(rest -X DELETE "http://127.0.0.1:$http/rest/domain/pbx.test/adrbook")
fetch again.cfg "$mac.cfg"
cmp -s "$dir/again.cfg" "$dir/plain.cfg" || fail "without keys the file differs from the first: $(cat "$dir/again.cfg") (address book: $answer)"
stop_daemon "$DAEMON_PID"
echo "ok"
