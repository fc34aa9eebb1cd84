#!/usr/bin/env bash
# A CTI client (csta_client.py) on the HTTP port logs in as 100 (web
# password; another connection as 101 by SHA-256 hash), reads the
# capabilities and 100's device information (baresip's registration), is
# refused a monitor on an unknown device and on 102 (100's group watches 101
# only), and monitors 100 and 101. baresip 101 calls 100, 100 answers, holds,
# resumes and 101 hangs up: 100's monitor gets one DeliveredEvent, then one
# EstablishedEvent and at the end one ConnectionClearedEvent, 101's one
# EstablishedEvent and one ConnectionClearedEvent, with HeldEvent and then
# RetrievedEvent in between; every event comes after the reply of the request
# before it, with invoke id 9999 and its monitor's cross-reference id. The
# monitors show in 100's REST registrations until StopApplicationSession. A
# connection without a session is refused; one from the trusted 127.0.0.9
# (over TLS on the HTTPS port) gets a session unasked.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

first_start_on_free_ports "csta_trusted_ip= 100@pbx.test:127.0.0.9 "
tenant_rows 102
tenant_extension 100 "<web_pass>Str0ng-Pass_w100</web_pass>"
tenant_extension 101 "<web_pass>Str0ng-Pass_w101</web_pass>"
# 100's group lets it watch 101 and nobody else.
row groups/1.xml '<name>desk</name><domain>1</domain><members>{"specific":["100"]}</members>'
row group_permissions/1.xml '<ref>1</ref><name>blf</name><scope>{"specific":["101"]}</scope>'
root_signin_rows
start_test_daemon

baresip_tone "$dir/tone.wav" 1000
baresip_phone 100 127.0.0.2 "$dir/tone.wav" manual
baresip_phone 101 127.0.0.3 "$dir/tone.wav" manual

"$E2E_PYTHON" - "$E2E_HERE" "$http" "$https" "$dir" >"$dir/client.txt" 2>&1 <<'PY' &
import hashlib, sys
sys.path.insert(0, sys.argv[1])
from csta_client import Client, element, error, name
import signin_client

http, https, d = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
signin_client.serve(http, "pbx.test")
web = signin_client.sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
def registrations():
    return signin_client.ok(web, "GET", "/rest/user/100@pbx.test/registration")
c = Client(http)
r = c.login("100@pbx.test", password="Str0ng-Pass_w100")
assert name(r) == "StartApplicationSessionPosResponse", r
session = element(r, "sessionID")
assert len(session) == 20 and element(r, "actualSessionDuration") == "60", r
h = hashlib.sha256(b"pbx.test:101:Str0ng-Pass_w101").hexdigest()
hashed = Client(http)
assert error(hashed.login("101@pbx.test", hash_hex=h[::-1])) == "serverResourcesBusy"
assert element(hashed.login("101@pbx.test", hash_hex=h), "sessionID") not in (None, session)
assert "<manufacturerName>telvoro</manufacturerName>" in c.request("GetSwitchingFunctionCaps", "")
info = c.request("GetLogicalDeviceInformation", "<device>100@pbx.test</device>")
assert element(info, "hasPhysicalElement") == "true", info
assert "<deviceID>100@pbx.test" in info, info
assert error(c.monitor_start("999")) == "invalidMonitorObject"
r = c.monitor_start("102")
assert error(r) == "privilegeViolation", r
m100 = element(c.monitor_start("100"), "monitorCrossRefID")
m101 = element(c.monitor_start("101@pbx.test"), "monitorCrossRefID")
assert m100 and m101 and m100 != m101
listed = registrations()
assert '"event":"csta","to":"100","user-agent":"test"' in listed and '"contact":"127.0.0.1:' in listed, listed
assert session not in listed, listed
open(d + "/csta.ready", "w").close()

seen = open(d + "/csta.events", "w")
def record(events):
    if events:
        _, body = events[-1]
        seen.write("%s %s\n" % (name(body), element(body, "monitorCrossRefID")))
        seen.flush()
    return sum(1 for _, b in events if name(b) == "ConnectionClearedEvent") >= 2
events = c.events(record, 90)

def names(monitor):
    return [name(b) for _, b in events if element(b, "monitorCrossRefID") == monitor]
def squeeze(seq):
    return [x for i, x in enumerate(seq) if i == 0 or seq[i - 1] != x]
n100, n101 = names(m100), names(m101)
assert len(n100) + len(n101) == len(events), events
print("100:", squeeze(n100), "101:", squeeze(n101))
# Which side's dialog shows the hold is the dialog state's: the held and
# retrieved events come, in that order, between the answer and the end.
both = [name(b) for _, b in events]
assert squeeze(n100)[:2] == ["DeliveredEvent", "EstablishedEvent"] and n100[-1] == "ConnectionClearedEvent", n100
assert "HeldEvent" in both and both.index("HeldEvent") < both.index("RetrievedEvent"), both
assert both.index("EstablishedEvent") < both.index("HeldEvent"), both
assert max(i for i, x in enumerate(both) if x == "RetrievedEvent") < both.index("ConnectionClearedEvent"), both
assert n100.count("DeliveredEvent") == 1 and n100.count("EstablishedEvent") == 1, n100
assert n101[-1] == "ConnectionClearedEvent", n101
assert n101.count("EstablishedEvent") == 1 and n101.count("ConnectionClearedEvent") == 1, n101
ev = [b for _, b in events if element(b, "monitorCrossRefID") == m100 and name(b) == "DeliveredEvent"][0]
assert "<alertingDevice><deviceIdentifier>100</deviceIdentifier></alertingDevice>" in ev, ev
assert "<callingDevice><deviceIdentifier>101</deviceIdentifier></callingDevice>" in ev, ev
open(d + "/csta.called", "w").close()

r = c.request("StopApplicationSession", "<sessionID>%s</sessionID>" % session,
              "http://www.ecma-international.org/standards/ecma-354/appl_session")
assert name(r) == "StopApplicationSessionPosResponse", r
assert error(c.monitor_start("100")) == "invalidSessionID"
assert c.quiet(0.5)
assert '"csta"' not in registrations(), registrations()

other = Client(http)
assert error(other.monitor_start("100")) == "invalidSessionID"
trusted = Client(https, source="127.0.0.9", tls=True)
assert element(trusted.monitor_start("100"), "monitorCrossRefID")
print("client ok")
PY
client=$!
E2E_PIDS+=("$client")

eventually 30 test -e "$dir/csta.ready" || fail "the client did not get ready: $(cat "$dir/client.txt")"

baresip_command 101 dial 100
baresip_wait 100 CALL_INCOMING 15
eventually 15 grep -q "^DeliveredEvent" "$dir/csta.events" || fail "no DeliveredEvent: $(cat "$dir/client.txt")"
baresip_command 100 accept
baresip_wait 101 CALL_ESTABLISHED 15
# Counted anew at each try (a count passed to eventually is taken once).
established_twice() { [ "$(grep -c '^EstablishedEvent' "$dir/csta.events")" -ge 2 ]; }
eventually 15 established_twice || fail "no EstablishedEvents: $(cat "$dir/csta.events")"
baresip_command 100 hold
eventually 15 grep -q "^HeldEvent" "$dir/csta.events" || fail "no HeldEvent: $(cat "$dir/csta.events")"
baresip_command 100 resume
eventually 15 grep -q "^RetrievedEvent" "$dir/csta.events" || fail "no RetrievedEvent: $(cat "$dir/csta.events")"
baresip_command 101 hangup
baresip_wait 100 CALL_CLOSED 15
eventually 30 test -e "$dir/csta.called" || fail "the events were not as expected: $(cat "$dir/client.txt")"
wait "$client" || fail "the CTI client failed: $(cat "$dir/client.txt")"

baresip_stop 100
baresip_stop 101
stop_daemon "$DAEMON_PID"
echo "ok"
