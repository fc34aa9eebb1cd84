#!/usr/bin/env bash
# A CTI client (csta_client.py) logged in as 100 monitors 100, 101 and 102
# (its group may watch 101 and 102) and controls calls of baresip 100
# (127.0.0.2, auto answer), 101 (.3, manual) and 102 (.4, auto answer):
# MakeCall 100 -> 101 "doNotPrompt" rings 100, which answers by itself, then
# 101, whose answer gives both monitors their EstablishedEvent; the reply's
# callID is the Call-ID of 100's call. HoldCall and RetrieveCall give Held and
# Retrieved events; SingleStepTransferCall moves 101 to 102 and releases 100;
# ClearConnection ends the call. SetForwarding and SetDoNotDisturb are each
# answered before their event (200 is an extension without phone);
# GetForwarding reports the forwarding; 102's
# phone leaves: OutOfServiceEvent. GetSwitchingFunctionDevices is followed by
# SwitchingFunctionDevices (invoke id 9999). Over SOAP (curl from 127.0.0.1):
# makecall rings 100 (which answers) and ClearCall with its Call-ID ends it; getdonotdisturb of
# an unknown device is "500 invalidDeviceID"; 101 signed in cannot dial from
# 100 through ajax.htm.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

first_start_on_free_ports
tenant_rows 102 200
tenant_extension 100 "<web_pass>Str0ng-Pass_w100</web_pass>"
tenant_extension 101 "<web_pass>Str0ng-Pass_w101</web_pass>"
row groups/1.xml '<name>desk</name><domain>1</domain><members>{"specific":["100"]}</members>'
row group_permissions/1.xml '<ref>1</ref><name>blf</name><scope>{"specific":["101","102"]}</scope>'
# Everyone's own group, as the tenant's default would be: the web sign-in.
row groups/2.xml '<domain>1</domain><name>default</name><members>"public"</members>'
row group_permissions/2.xml '<ref>2</ref><name>web</name><scope>"public"</scope>'
start_test_daemon

baresip_tone "$dir/tone.wav" 1000
baresip_phone 100 127.0.0.2 "$dir/tone.wav"
baresip_phone 101 127.0.0.3 "$dir/tone.wav" manual
baresip_phone 102 127.0.0.4 "$dir/tone.wav"

"$E2E_PYTHON" - "$E2E_HERE" "$http" "$dir" >"$dir/client.txt" 2>&1 <<'PY' &
import os, sys, time
sys.path.insert(0, sys.argv[1])
from csta_client import Client, element, error, name

http, d = int(sys.argv[2]), sys.argv[3]
def mark(f, text=""):
    with open(os.path.join(d, f + ".tmp"), "w") as out:
        out.write(text)
    os.rename(os.path.join(d, f + ".tmp"), os.path.join(d, f))
def wait_file(f, seconds=30):
    end = time.time() + seconds
    while not os.path.exists(os.path.join(d, f)):
        assert time.time() < end, "no " + f
        time.sleep(0.05)

c = Client(http)
events = []
def ask(req, inner, ns="http://www.ecma-international.org/standards/ecma-323/csta/ed4"):
    """The reply; the events read before it are kept, with their place."""
    invoke = "%04d" % c.next_invoke
    c.next_invoke += 1
    c.send(invoke, '<?xml version="1.0" encoding="UTF-8"?><%s xmlns="%s">%s</%s>' % (req, ns, inner, req))
    while True:
        got, body = c.read_frame()
        if got == "9999":
            events.append(body)
            continue
        assert got == invoke, (req, got, body)
        return body
def until(pred, seconds=20):
    end = time.time() + seconds
    while not pred():
        left = end - time.time()
        assert left > 0, [name(b) for b in events]
        got, body = c.read_frame(left)
        assert got == "9999", (got, body)
        events.append(body)
def count(ev, monitor):
    return sum(1 for b in events if name(b) == ev and element(b, "monitorCrossRefID") == monitor)
def conn(tag, cid, dev):
    return "<%s><callID>%s</callID><deviceID>%s</deviceID></%s>" % (tag, cid, dev, tag)

assert name(c.login("100@pbx.test", password="Str0ng-Pass_w100")) == "StartApplicationSessionPosResponse"
m = {dev: element(c.monitor_start(dev), "monitorCrossRefID") for dev in ("100", "101", "102")}
assert all(m.values()), m

r = ask("MakeCall", "<callingDevice>100</callingDevice><calledDirectoryNumber>101</calledDirectoryNumber>"
        "<autoOriginate>doNotPrompt</autoOriginate>")
assert name(r) == "MakeCallResponse", r
cid = element(r, "callID")
mark("makecall.id", cid)
until(lambda: count("EstablishedEvent", m["100"]) and count("EstablishedEvent", m["101"]), 30)
held_before = len(events)
r = ask("HoldCall", conn("callToBeHeld", cid, "100"))
assert name(r) == "HoldCallResponse", r
until(lambda: any(name(b) == "HeldEvent" for b in events[held_before:]))
r = ask("RetrieveCall", conn("callToBeRetrieved", cid, "100"))
assert name(r) == "RetrieveCallResponse", r
until(lambda: any(name(b) == "RetrievedEvent" for b in events[held_before:]))
r = ask("SingleStepTransferCall", conn("activeCall", cid, "100") + "<transferredTo>102</transferredTo>")
assert name(r) == "SingleStepTransferCallResponse", r
mark("transferred")
wait_file("moved")
# 101's connection, as its monitor saw it; a second login adds 101 to the session.
cid101 = [element(b, "callID") for b in events if name(b) == "EstablishedEvent"
          and element(b, "monitorCrossRefID") == m["101"]][-1]
r = ask("StartApplicationSession", "<applicationInfo><applicationID>test</applicationID><applicationSpecificInfo>"
        "<sessionLoginInfo><userName>101@pbx.test</userName><password>Str0ng-Pass_w101</password></sessionLoginInfo>"
        "</applicationSpecificInfo></applicationInfo>", "http://www.ecma-international.org/standards/ecma-354/appl_session")
assert name(r) == "StartApplicationSessionPosResponse", r
r = ask("ClearConnection", conn("connectionToBeCleared", cid101, "101"))
assert name(r) == "ClearConnectionResponse", r
mark("cleared")

for req, inner, ev in (
        ("SetForwarding", "<device>100</device><forwardingType>forwardBusy</forwardingType>"
         "<activateForward>true</activateForward><forwardDN>200</forwardDN>", "ForwardingEvent"),
        ("SetDoNotDisturb", "<device>100</device><doNotDisturbOn>true</doNotDisturbOn>", "DoNotDisturbEvent")):
    before = len(events)
    r = ask(req, inner)
    assert name(r) == req + "Response", r
    assert not any(name(b) == ev for b in events[before:]), "%s before its reply" % ev
    until(lambda: any(name(b) == ev and element(b, "monitorCrossRefID") == m["100"] for b in events[before:]))
r = ask("GetForwarding", "<device>100</device>")
assert "<forwardListItem><forwardingType>forwardBusy</forwardingType><forwardStatus>true</forwardStatus>" \
       "<forwardDN>200</forwardDN></forwardListItem>" in r, r
mark("features")
until(lambda: count("OutOfServiceEvent", m["102"]), 30)

invoke = "%04d" % c.next_invoke
r = ask("GetSwitchingFunctionDevices", "")
assert name(r) == "GetSwitchingFunctionDevicesResponse", r
got, body = c.read_frame()
while got == "9999" and name(body) != "SwitchingFunctionDevices":
    got, body = c.read_frame()
assert got == "9999" and element(body, "serviceCrossRefID") == element(r, "serviceCrossRefID"), body
assert "<deviceID>100</deviceID>" in body and "<lastSegment>true</lastSegment>" in body, body
print("client ok")
PY
client=$!
E2E_PIDS+=("$client")

eventually 30 test -e "$dir/makecall.id" || fail "no MakeCall reply: $(cat "$dir/client.txt")"
baresip_wait 100 CALL_ESTABLISHED 15
baresip_wait 101 CALL_INCOMING 15
grep -F "\"type\": \"CALL_ESTABLISHED\"" "${BARESIP_HOME[100]}/events.txt" | has_line -F "\"id\": \"$(cat "$dir/makecall.id")\"" ||
    fail "MakeCall answered $(cat "$dir/makecall.id"), baresip 100 saw $(cat "${BARESIP_HOME[100]}/events.txt")"
baresip_command 101 accept
baresip_wait 101 CALL_ESTABLISHED 15
eventually 30 test -e "$dir/transferred" || fail "no transfer: $(cat "$dir/client.txt")"
baresip_wait 102 CALL_ESTABLISHED 15
baresip_wait 100 CALL_CLOSED 15
[ "$(baresip_count 101 CALL_CLOSED)" = 0 ] || fail "101 left the call at the transfer"
touch "$dir/moved"
eventually 30 test -e "$dir/cleared" || fail "no ClearConnection: $(cat "$dir/client.txt")"
baresip_wait 101 CALL_CLOSED 15
baresip_wait 102 CALL_CLOSED 15
eventually 30 test -e "$dir/features" || fail "the features were not as expected: $(cat "$dir/client.txt")"
baresip_stop 102
wait "$client" || fail "the CTI client failed: $(cat "$dir/client.txt")"

soap() {   # soap [CURL ARGS...] BODY: the status line, then the answer
    local body=${!#}
    curl -sS -i --max-time 10 "${@:1:$#-1}" -H "Host: pbx.test" -H "Content-Type: text/xml" \
        --data-binary "<?xml version=\"1.0\"?><soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>$body</soapenv:Body></soapenv:Envelope>" \
        "http://127.0.0.1:$http/" | tr -d '\r'
}
# baresip answering by itself reports no CALL_INCOMING: its calls count by CALL_ESTABLISHED.
rung=$(baresip_count 100 "CALL_INCOMING|CALL_ESTABLISHED")
answer=$(soap "<makecall><callingDevice>100</callingDevice><calledDirectoryNumber>101</calledDirectoryNumber></makecall>")
head -n 1 <<<"$answer" | has_line "^HTTP/1.1 200 Ok" || fail "makecall: $answer"
call_id=$(grep -o '<csta:callID>[^<]*' <<<"$answer" | cut -d'>' -f2)
[ -n "$call_id" ] || fail "makecall without a Call-ID: $answer"
baresip_wait 100 "CALL_INCOMING|CALL_ESTABLISHED" 15 "$rung"
answer=$(soap "<ClearCall><callToBeCleared>$call_id</callToBeCleared></ClearCall>")
grep -q "<csta:ClearCallResponse>" <<<"$answer" || fail "ClearCall: $answer"
baresip_wait 100 CALL_CLOSED 15 1
answer=$(soap "<getdonotdisturb><device>999</device></getdonotdisturb>")
head -n 1 <<<"$answer" | has_line "^HTTP/1.1 500 invalidDeviceID" || fail "getdonotdisturb: $answer"

cookie=$("$E2E_PYTHON" -c "
import sys; sys.path.insert(0, '$E2E_HERE')
import signin_client
signin_client.serve($http, 'pbx.test')
print(signin_client.sign_in('101@pbx.test', 'Str0ng-Pass_w101'))")
rung=$(baresip_count 100 "CALL_INCOMING|CALL_ESTABLISHED")
answer=$(curl -sS -i --max-time 10 -H "Host: pbx.test" -H "Cookie: $cookie" -H "Content-Type: text/plain" \
    --data-binary '<Envelope><Body><MakeCall><callingDevice>100</callingDevice><calledDirectoryNumber>102</calledDirectoryNumber></MakeCall></Body></Envelope>' \
    "http://127.0.0.1:$http/ajax.htm?action=csta&cmd=MakeCall" | tr -d '\r')
head -n 1 <<<"$answer" | has_line "^HTTP/1.1 500 Internal Server Error" || fail "ajax MakeCall for 100 as 101: $answer"
grep -q "invalidCalledDeviceID" <<<"$answer" || fail "ajax MakeCall for 100 as 101: $answer"
nap 1
[ "$(baresip_count 100 "CALL_INCOMING|CALL_ESTABLISHED")" = "$rung" ] || fail "100 rang for 101's request"

baresip_stop 100
baresip_stop 101
stop_daemon "$DAEMON_PID"
echo "ok"
