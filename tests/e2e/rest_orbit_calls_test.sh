#!/usr/bin/env bash
# A parked call over REST. root makes a.test with extensions 100 to 103 and
# orbit 700, and a group that lets only 102 pick up from 700. sipp as 100
# (127.0.0.2) calls 101 (127.0.0.3), which answers; 100 parks the call by a
# REFER to 700. 102's orbits show the call with 101 parked and 100 as its
# owner, 103's are empty, the tenant's orbit list shows the call's From; once
# 101 hangs up the orbit is empty again.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

first_start_on_free_ports
root_signin_rows
open_test_dir

log=$dir/daemon.log
start_listening_daemon "$log" --log 9

# rest STAGE: the REST side of the test at that stage.
rest() {
    PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$1" <<'PY'
import hashlib, json, sys, time
from signin_client import call, check, ok, serve, sign_in, two_tenants, tenant_administrators
port, stage = int(sys.argv[1]), sys.argv[2]
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
orbits = lambda who, path: json.loads(ok(who, "GET", path))

if stage == "setup":
    adma, _ = two_tenants(root)
    for ext in ("100", "101", "102", "103"):
        ok(adma, "POST", "/rest/domain/a.test/addacc",
           {"type": "extensions", "account_ext": ext, "password": "Sip%s-Secret9x" % ext,
            "web_pass": "Web%s-Secret9x" % ext}, "{}")
    ok(adma, "POST", "/rest/domain/a.test/addacc", {"type": "orbits", "account": "700"}, "{}")
    # Without the default group's "blf" and "pickup" only the group below opens 700.
    default = [g for g in json.loads(ok(adma, "GET", "/rest/domain/a.test/groups")) if g["name"] == "default"]
    check(len(default) == 1, "the default group: %r" % default)
    kept = {p: json.dumps("public") for p in ("cell", "web", "app", "ahrec", "page")}
    ok(adma, "POST", "/rest/domain/a.test/groups", {"id": default[0]["id"], "permissions": kept})
    ok(adma, "POST", "/rest/domain/a.test/groups",
       {"name": "pickers", "members": json.dumps({"specific": ["102"]}),
        "permissions": {"pickup": json.dumps({"specific": ["700"]})}})
    check(orbits(sign_in("102@a.test", "Web102-Secret9x"), "/rest/user/self/orbits")
          == [{"name": "700", "display": "", "calls": []}], "102's orbits before the call")
    sys.exit(0)

adma, _ = tenant_administrators(root)
u102 = sign_in("102@a.test", "Web102-Secret9x")
u103 = sign_in("103@a.test", "Web103-Secret9x")
if stage == "parked":
    for _ in range(100):
        mine = orbits(u102, "/rest/user/self/orbits")
        if mine and mine[0]["calls"]:
            break
        time.sleep(0.1)
    check(len(mine) == 1 and mine[0]["name"] == "700" and mine[0]["display"] == "", "102's orbits %r" % mine)
    calls = mine[0]["calls"]
    check(len(calls) == 1, "parked calls %r" % calls)
    entry = calls[0]
    check(list(entry) == ["callerid", "from", "to", "duration", "owner"], "the entry's fields %r" % entry)
    check(entry["owner"] == "100", "the owner %r" % entry)
    check("sip:100@a.test" in entry["from"] and "sip:101@a.test" in entry["to"], "from and to %r" % entry)
    # The parked party is the side of the call that is not the parker's.
    check(entry["callerid"] == entry["to"], "the parked party %r" % entry)
    check(isinstance(entry["duration"], int) and entry["duration"] >= 0, "the duration %r" % entry)
    ok(u103, "GET", "/rest/user/self/orbits", None, "[]")
    listed = orbits(adma, "/rest/domain/a.test/orbits")
    check(listed == [{"name": "700", "display": "", "calls": [entry["from"]]}], "the tenant's orbits %r" % listed)
else:
    for _ in range(100):
        mine = orbits(u102, "/rest/user/self/orbits")
        if mine == [{"name": "700", "display": "", "calls": []}]:
            break
        time.sleep(0.1)
    check(mine == [{"name": "700", "display": "", "calls": []}], "102's orbits after the call %r" % mine)
    check(orbits(adma, "/rest/domain/a.test/orbits") == [{"name": "700", "display": "", "calls": []}],
          "the tenant's orbits after the call")
PY
}
rest setup || fail "the tenant was not made"

SIPP_TENANT=a.test sipp_register 101 Sip101-Secret9x 127.0.0.3
port_101=$SIPP_PORT

# 101 answers, takes any new offer of the park, and hangs up on the trigger.
{
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo '<scenario name="parked101">'
    echo '<recv request="INVITE" rrs="true"><action><ereg regexp=".*" search_in="hdr" header="From:" assign_to="caller"/></action></recv>'
    echo '<label id="answer"/>'
    printf '<send retrans="500"><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:dev@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\n%s\n]]></send>\n' "$SIPP_SDP"
    echo '<recv request="INVITE" optional="true" next="answer"/>'
    echo '<recv request="ACK"/>'
    echo '<label id="wait"/>'
    echo '<recv request="INVITE" optional="true" next="answer"/>'
    echo '<recv request="ACK" optional="true" next="wait"/>'
    echo '<recv request="BYE" optional="true" next="hungup"/>'
    echo '<recv request="INFO"/>'
    echo "$OK_TO_LAST"
    printf '<send retrans="500"><![CDATA[\nBYE [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\nFrom: <sip:101@a.test>;tag=[pid]SIPpTag01[call_number]\nTo:[$caller]\n[routes]\nCall-ID: [call_id]\nCSeq: 1 BYE\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n'
    echo '<recv response="200" next="end"/>'
    echo '<label id="hungup"/>'
    echo "$OK_TO_LAST"
    echo '<label id="end"/>'
    echo '</scenario>'
} >"$dir/parked101.xml"
sipp_device parked101 127.0.0.3 "$port_101"
device=$DEVICE_PID

# 100 calls 101 and, answered, refers it to orbit 700; the daemon tells how
# the transfer went and ends 100's leg.
{
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo '<scenario name="parker100">'
    echo '<send retrans="500"><![CDATA['
    sipp_invite a.test 1
    echo ']]></send>'
    echo '<recv response="100" optional="true"/>'
    echo '<recv response="407" optional="true" auth="true" next="challenged"/>'
    echo '<recv response="401" auth="true"/>'
    echo '<label id="challenged"/>'
    sipp_ack_refusal a.test 1
    echo '<send retrans="500"><![CDATA['
    sipp_invite a.test 2 "[authentication]"
    echo ']]></send>'
    echo '<label id="progress"/>'
    echo '<recv response="100" optional="true" next="progress"/>'
    echo '<recv response="180" optional="true" next="progress"/>'
    echo '<recv response="183" optional="true" next="progress"/>'
    echo '<recv response="200" rrs="true"><action><ereg regexp=".*" search_in="hdr" header="To:" assign_to="to"/></action></recv>'
    printf '<send><![CDATA[\nACK [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\nFrom: <sip:[field0]@a.test>;tag=[pid]SIPpTag00[call_number]\nTo:[$to]\n[routes]\nCall-ID: [call_id]\nCSeq: 2 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n'
    echo '<pause milliseconds="500"/>'
    printf '<send retrans="500"><![CDATA[\nREFER [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\nFrom: <sip:[field0]@a.test>;tag=[pid]SIPpTag00[call_number]\nTo:[$to]\n[routes]\nCall-ID: [call_id]\nCSeq: 3 REFER\nMax-Forwards: 70\nContact: <sip:[field0]@[local_ip]:[local_port]>\nRefer-To: <sip:700@a.test>\nReferred-By: <sip:[field0]@a.test>\nContent-Length: 0\n\n]]></send>\n'
    echo '<recv response="202"/>'
    echo '<label id="told"/>'
    echo '<recv request="NOTIFY" optional="true" next="notified"/>'
    echo '<recv request="BYE" next="byed"/>'
    echo '<label id="notified"/>'
    echo "$OK_TO_LAST"
    echo '<nop next="told"/>'
    echo '<label id="byed"/>'
    echo "$OK_TO_LAST"
    echo '</scenario>'
} >"$dir/parker100.xml"
SIPP_PEER_OUTPUT=$dir/parked101.msg sipp_call "100 parking its call" parker100 127.0.0.2 101 100 Sip100-Secret9x

rest parked || fail "the parked call was not shown as it should be"
sipp_trigger parked101 127.0.0.3 "$DEVICE_PORT"
sipp_done "101 in the orbit" "$device" parked101
rest ended || fail "the orbit kept the call"

! grep -aqE "Adm1n#[AB]-pass|(Sip|Web)10[0-3]-Secret9x" "$log" || fail "a password reached the log"
stop_daemon "$DAEMON_PID"
echo "ok"
