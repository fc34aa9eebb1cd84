#!/usr/bin/env bash
# Trunks, dial plans and account settings over REST on a daemon that starts
# without a single row file: root makes a.test and b.test with their
# administrators, a.test's administrator adds 100 to 103, creates the trunk
# "carrier" (the tenant's "Default" plan comes with it) and the plan "Local"
# with three rules, gives 100 that plan through its settings, while 100's own
# post of its dial plan and credit changes nothing. "Local" in use is not
# deleted. Then live calls: 100 (sipp at 127.0.0.2) calls out by "Local" to
# the carrier (a sipp UAS at 127.0.0.5), which the trunk made at run time
# asks at its own address with user=phone and shows a.test's first number
# (anipolicy "domain") in the From, as after a restart; 100 is refused 011
# numbers, and a rule naming b.test's trunk carries nothing; the carrier's
# own call to 101 is admitted as the trunk's. 100 calls 101 (127.0.0.3) and 102
# (127.0.0.4), sees and controls those calls through /rest/user/self/calls:
# the list, one call, remote hold, annotation, the end of the whole call, the
# hang-up of its own leg, blind and attended transfer. 103 is refused 100's
# calls, and its hangup, DELETE and annotation of them change nothing.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
SIPP_TENANT=a.test

first_start_on_free_ports
root_signin_rows
open_test_dir

log=$dir/daemon.log
start_listening_daemon "$log" --log 9

# live_scenario NAME ROLE: one call of 100 ("caller": an INVITE from
# [field0] to [service]@a.test, challenged and sent again with credentials)
# or of a phone ("phone": rings and answers), then in the call until a BYE:
# NOTIFYs, re-INVITEs and ACKs are answered. With ROLE "phone-bye" the phone
# hangs up itself a second after its answer.
live_scenario() {
    local name=$1 role=$2
    {
        echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
        echo "<scenario name=\"$name\">"
        if [ "$role" = caller ]; then
            sipp_answered_invite a.test
            sipp_ack_answer 2
        else
            echo '<recv request="INVITE" rrs="true"><action><ereg regexp=".*" search_in="hdr" header="From:" assign_to="caller"/></action></recv>'
            printf '<send><![CDATA[\nSIP/2.0 180 Ringing\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:dev@[local_ip]:[local_port]>\nContent-Length: 0\n\n]]></send>\n'
            echo '<pause milliseconds="300"/>'
            echo '<label id="answer"/>'
            printf '<send retrans="500"><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:dev@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\n%s\n]]></send>\n' "$SIPP_SDP"
            echo '<recv request="INVITE" optional="true" next="answer"/>'
            echo '<recv request="ACK"/>'
            if [ "$role" = phone-bye ]; then
                echo '<pause milliseconds="1000"/>'
                printf '<send retrans="500"><![CDATA[\nBYE [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\nFrom: <sip:dev@[local_ip]>;tag=[pid]SIPpTag01[call_number]\nTo:[$caller]\n[routes]\nCall-ID: [call_id]\nCSeq: 1 BYE\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n'
                echo '<recv response="200"/>'
                echo '</scenario>'
                return
            fi
            # The variable is read once so that sipp takes the scenario.
            echo '<nop><action><log message="caller [$caller]"/></action></nop>'
        fi
        echo '<label id="wait"/>'
        echo '<recv request="NOTIFY" optional="true" next="notified"/>'
        echo '<recv request="INVITE" optional="true" next="reinvited"/>'
        echo '<recv request="ACK" optional="true" next="wait"/>'
        echo '<recv request="BYE" next="bye"/>'
        echo '<label id="notified"/>'
        echo "${OK_TO_LAST/<send>/<send next=\"wait\">}"
        echo '<label id="reinvited"/>'
        printf '<send next="wait"><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\nContact: <sip:dev@[local_ip]:[local_port]>\nContent-Type: application/sdp\nContent-Length: [len]\n\n%s\n]]></send>\n' "$SIPP_SDP"
        echo '<label id="bye"/>'
        echo "$OK_TO_LAST"
        echo '</scenario>'
    } >"$dir/$name.xml"
}

# The carrier: a UAS on 127.0.0.5, on a port it holds, for the one call the
# trunk carries.
live_scenario carrier phone
for attempt in 1 2 3 4 5; do
    CARRIER_PORT=$(port_candidate 127.0.0.5)
    (cd "$dir" && exec timeout 150 sipp -sf "$dir/carrier.xml" -m 1 -i 127.0.0.5 -p "$CARRIER_PORT" -timeout 140 \
        -timeout_error -trace_msg -message_file "$dir/carrier.msg" >"$dir/carrier.out" 2>&1) &
    CARRIER_PID=$!
    E2E_PIDS+=("$CARRIER_PID")
    wait_until_held "$CARRIER_PID" 20 "udp:127.0.0.5:$CARRIER_PORT" && break
    has_line "already in use" "$dir/carrier.out" || fail "the carrier did not start: $(tail -n 20 "$dir/carrier.out")"
    stop_job "$CARRIER_PID"
done
holds "$CARRIER_PID" "udp:127.0.0.5:$CARRIER_PORT" || fail "the carrier found no port of its own on 127.0.0.5"

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$CARRIER_PORT" "$dir/sessions.json" <<'PY'
import hashlib, json, sys
from signin_client import call, check, ok, serve, sign_in, two_tenants
port = int(sys.argv[1])
registrar = "127.0.0.5:" + sys.argv[2]
serve(port, "127.0.0.1:%d" % port)
md5 = lambda t: hashlib.md5(t.encode()).hexdigest()

root = sign_in("admin", md5("rootpw"))
adma, admb = two_tenants(root)
web = {ext: "Web%s-Secret9x" % ext for ext in ("100", "101", "102", "103")}
for ext in web:
    ok(adma, "POST", "/rest/domain/a.test/addacc",
       {"type": "extensions", "account_ext": ext, "password": "Sip%s-Secret9x" % ext, "web_pass": web[ext]}, "{}")

# The trunk: a bare id, and the tenant's first plan "Default" over it.
trunk = ok(adma, "POST", "/rest/domain/a.test/domain_trunks", {"name": "carrier", "reg_registrar": registrar})
check(trunk.isdigit(), "trunk id %r" % trunk)
changes = ok(adma, "GET", "/rest/domain/a.test/changes")
check(r'Create new trunk \"carrier\"' in changes, "no creation line in %r" % changes[:300])
trunks = json.loads(ok(adma, "GET", "/rest/domain/a.test/domain_trunks"))
check([(t["id"], t["name"], t["registrar"], t["own"]) for t in trunks] == [(trunk, "carrier", registrar, True)],
      "trunks %r" % trunks)
settings = json.loads(ok(adma, "GET", "/rest/domain/a.test/edit_trunk/" + trunk))
check(settings["failover"] == "never" and "reg_pass" not in settings, "trunk settings %r" % settings)
# The carrier takes the calls as their outbound proxy.
ok(adma, "POST", "/rest/domain/a.test/edit_trunk/" + trunk, {"outbound_proxy": registrar}, "{}")
settings = json.loads(ok(adma, "GET", "/rest/domain/a.test/edit_trunk/" + trunk))
check(settings["outbound_proxy"] == registrar, "outbound proxy %r" % settings)
# Its calls show the carrier the tenant's first number.
ok(adma, "POST", "/rest/domain/a.test/settings", {"anipolicy": "domain", "ani": "12125550170 12125550171"}, "{}")
plans = json.loads(ok(adma, "GET", "/rest/domain/a.test/dialplans"))
check([p["name"] for p in plans] == ["Default"], "plans %r" % plans)

# b.test's own trunk, for a rule that names it.
foreign = ok(admb, "POST", "/rest/domain/b.test/domain_trunks", {"name": "theirs"})
status, data = call(adma, "POST", "/rest/domain/a.test/domain_trunks?trunk=" + foreign, {"name": "x"})
check((status, json.loads(data or "null")) == (404, {"error": "not_found", "field": "trunk"}),
      "a.test changing b.test's trunk: %d %r" % (status, data))
check(json.loads(ok(admb, "GET", "/rest/domain/b.test/edit_trunk/" + foreign))["name"] == "theirs",
      "a.test changed b.test's trunk")

local = ok(adma, "POST", "/rest/domain/a.test/dialplans", {"name": "Local"})
check(local.isdigit(), "plan id %r" % local)
status, _ = call(adma, "POST", "/rest/domain/a.test/dialplans", {"name": "Local"})
check(status == 404, "a second Local: %d" % status)
rules = [{"preference": "100", "trunk": trunk, "pattern": "1xxxxxxxxxx", "replacement": ""},
         {"preference": "200", "trunk": "-", "pattern": "011*", "replacement": ""},
         {"preference": "300", "trunk": foreign, "pattern": "9*", "replacement": ""}]
ok(adma, "POST", "/rest/domain/a.test/edit_dialplan?dialplan=" + local, {"name": "Local", "dps": rules}, "true")
plan = json.loads(ok(adma, "GET", "/rest/domain/a.test/edit_dialplan?dialplan=" + local))
check([(r["preference"], r["pattern"]) for r in plan["dps"]] == [("100", "1xxxxxxxxxx"), ("200", "011*"), ("300", "9*")],
      "rules %r" % plan)
status, _ = call(adma, "POST", "/rest/domain/a.test/edit_dialplan?dialplan=" + local, "[1,")
check(status == 400, "a truncated post: %d" % status)
check(len(json.loads(ok(adma, "GET", "/rest/domain/a.test/edit_dialplan?dialplan=" + local))["dps"]) == 3,
      "the truncated post changed the rules")

# The administrator sets 100's plan; 100's own post of plan and credit changes nothing.
def setting(cookie, name):
    got = json.loads(ok(cookie, "GET", "/rest/domain/a.test/account/100/user_settings?name=" + name))
    return got["settings"]
ok(adma, "POST", "/rest/domain/a.test/account/100/user_settings",
   {"table": "users", "settings": [{"name": "dial_plan", "value": local}]}, "{}")
u100 = sign_in("100@a.test", web["100"])
ok(u100, "POST", "/rest/domain/a.test/account/self/user_settings",
   {"table": "users", "settings": [{"name": "dial_plan", "value": ""}, {"name": "credit", "value": "1000"},
                                    {"name": "department", "value": "Sales"}]}, "{}")
# The administrator's view of 100's account: the plan stays, no credit.
row = json.loads(ok(adma, "GET", "/rest/domain/a.test/user_settings/100"))
check((row["dial_plan"], row["credit"], row["department"]) == (local, "", "Sales"), "100's account %r" % row)
check(setting(u100, "department") == {"department": {"name": "department", "value": "Sales"}},
      "100's department %r" % setting(u100, "department"))
# 103 gets b.test's plan, which routes 1 and ten digits over b.test's trunk.
theirs = ok(admb, "POST", "/rest/domain/b.test/dialplans", {"name": "Theirs"})
ok(admb, "POST", "/rest/domain/b.test/edit_dialplan?dialplan=" + theirs,
   {"name": "Theirs", "dps": [{"preference": "100", "trunk": foreign, "pattern": "1xxxxxxxxxx", "replacement": ""}]},
   "true")
ok(adma, "POST", "/rest/domain/a.test/account/103/user_settings",
   {"table": "users", "settings": [{"name": "dial_plan", "value": theirs}]}, "{}")
plans = {p["name"]: p for p in json.loads(ok(adma, "GET", "/rest/domain/a.test/dialplans"))}
check(plans["Local"]["inuse"] is True, "Local not in use: %r" % plans)
ok(adma, "DELETE", "/rest/domain/a.test/dialplans?id=" + local, want="false")

# Calls: 103 gets nothing of 100's.
u103 = sign_in("103@a.test", web["103"])
check(ok(u100, "GET", "/rest/user/self/calls") == "[]", "100 has calls")
status, data = call(u103, "GET", "/rest/user/100@a.test/calls")
check(status == 403 and data == '{"error":"permission_denied","field":""}', "103 on 100's calls: %d %r" % (status, data))
status, _ = call(u103, "POST", "/rest/user/self/calls", {"hangup": "nothing"})
check(status == 404, "103's hangup of no call: %d" % status)
ok(u103, "DELETE", "/rest/user/self/calls?id=1", want="false")
u101, u102 = sign_in("101@a.test", web["101"]), sign_in("102@a.test", web["102"])
json.dump({"u100": u100, "u101": u101, "u102": u102, "u103": u103, "adma": adma}, open(sys.argv[3], "w"))
print("rest ok")
PY
wait_for_line "$log" "REST: Cannot delete dial plan because it is still in use: user 100@a.test"

# rest_step CODE: Python with signin_client's helpers, the sessions kept
# above (u100 to u103, adma) and calls(cookie) for a user's own call list.
rest_step() {
    PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$dir/sessions.json" "$1" <<'PY' || fail "REST step: $1"
import json, sys
from signin_client import call, check, ok, serve
serve(int(sys.argv[1]), "127.0.0.1:" + sys.argv[1])
env = dict(json.load(open(sys.argv[2])), call=call, check=check, ok=ok, json=json, sys=sys)
env["calls"] = lambda cookie, q="": json.loads(ok(cookie, "GET", "/rest/user/self/calls" + q))
exec(sys.argv[3], env)
PY
}

# call_object CID: the id of the call object whose log lines name the Call-ID.
call_object() {
    local id
    id=$(sed -n "s/.*Call \([0-9][0-9]*\): .*$1.*/\1/p;T;q" "$log")
    [ -n "$id" ] || fail "no call object for $1"
    echo "$id"
}

# 100's calls: NAME's Call-ID is NAME-1@127.0.0.2.
caller() {
    live_scenario "$1" caller
    SIPP_HOLD=yes
    sipp_call_background "$1" 127.0.0.2 "$2" 100 Sip100-Secret9x
    SIPP_HOLD=
}

# Out through the trunk: 011 numbers are refused, a rule over b.test's trunk
# is skipped, b.test's plan given to 103 routes nothing, and 1 plus ten
# digits reach the carrier.
sipp_caller_scenario intl auth "status 403" a.test
sipp_call "the international call" intl 127.0.0.2 0114420123456 100 Sip100-Secret9x
wait_for_line "$log" "Dialplan Local: 0114420123456@a.test is not allowed"
sipp_caller_scenario foreign auth "status 404" a.test
sipp_call "the call over b.test's trunk" foreign 127.0.0.2 95551234 100 Sip100-Secret9x
wait_for_line "$log" "The trunk theirs is not a trunk of this tenant. Skipping it"
sipp_caller_scenario theirs auth "status 404" a.test
sipp_call "103's call by b.test's plan" theirs 127.0.0.2 15551234567 103 Sip103-Secret9x
wait_for_line "$log" "No dial plan for user 103 available"
sipp_caller_scenario out auth bye a.test
sipp_call "the call over the trunk" out 127.0.0.2 15551234567 100 Sip100-Secret9x
wait_for_line "$log" 'Dialplan "Local": Match 15551234567@a.test to .* on trunk carrier'
sipp_done "the carrier" "$CARRIER_PID" carrier
[ "$(grep -c '^INVITE ' "$dir/carrier.msg")" = 1 ] || fail "the carrier got other calls: $(cat "$dir/carrier.msg")"
# The trunk was made and changed at run time: the carrier is asked at its
# own address, and shown the tenant's first number.
has_line "^INVITE sip:15551234567@127\.0\.0\.5:$CARRIER_PORT;user=phone SIP/2\.0" "$dir/carrier.msg" ||
    fail "the carrier got no call for 15551234567 at its address: $(cat "$dir/carrier.msg")"
grep -i '^From:' "$dir/carrier.msg" | has_line "<sip:12125550170@127\.0\.0\.5:$CARRIER_PORT;user=phone>" ||
    fail "the carrier was not shown the tenant's first number: $(cat "$dir/carrier.msg")"

sipp_register 101 Sip101-Secret9x 127.0.0.3
PORT101=$SIPP_PORT
sipp_register 102 Sip102-Secret9x 127.0.0.4
PORT102=$SIPP_PORT

# The trunk made at run time knows the carrier's address at once: its call
# to 101 is admitted as the trunk's, without a challenge, and answered.
live_scenario in101 phone
sipp_device in101 127.0.0.3 "$PORT101"
IN101=$DEVICE_PID
sipp_caller_scenario from_carrier none bye a.test
sipp_call "the carrier's call to 101" from_carrier 127.0.0.5 101 12125550199
sipp_done "101 answering the carrier's call" "$IN101" in101
! has_line "^SIP/2.0 40[17]" "$dir/from_carrier.msg" || fail "the carrier's call was challenged"
has_line "No authentication of call because call comes from trunk" "$log" || fail "the carrier's call was not the trunk's"

# One call to 101: the list, the call by its id, remote hold and resume,
# annotations, 103's attempts, and the end of the whole call by DELETE.
live_scenario a101 phone
sipp_device a101 127.0.0.3 "$PORT101"
A101=$DEVICE_PID
caller a 101
A=$CALLER_PID
sipp_answered a "$A" a101
rest_step '
got = calls(u100)
check(len(got) == 1 and got[0]["id"] == "a-1@127.0.0.2" and got[0]["state"] == "connected"
      and "a-1@127.0.0.2" in got[0]["registrations"], "100 calls %r" % got)
one = calls(u100, "?id=a-1@127.0.0.2")
check(one["permissions"]["hangup"] is True, "one call %r" % one)
check(calls(u100, "?type=domain") == [], "appcalls false lists the tenant calls")
ok(u100, "POST", "/rest/user/self/calls", {"remote-hold": "a-1@127.0.0.2"}, "true")
ok(u100, "POST", "/rest/user/self/calls", {"cmc": "4711", "id": "a-1@127.0.0.2"}, "true")
status, data = call(u103, "GET", "/rest/user/100@a.test/calls")
check(status == 403 and json.loads(data) == {"error": "permission_denied", "field": ""}, "103 on 100 calls: %d %r" % (status, data))
status, _ = call(u103, "POST", "/rest/user/self/calls", {"hangup": "a-1@127.0.0.2"})
check(status == 404, "103 hangup of 100 call: %d" % status)
ok(u103, "POST", "/rest/user/self/calls", {"cmc": "0815", "id": "a-1@127.0.0.2"}, "true")
got = calls(u100)
check(len(got) == 1 and got[0]["cmc"] == "4711", "after 103: %r" % got)
'
wait_for_line "$dir/a.msg" '^Event: hold'
rest_step 'ok(u100, "POST", "/rest/user/self/calls", {"remote-resume": "a-1@127.0.0.2"}, "true")'
wait_for_line "$dir/a.msg" '^Event: talk'
A_OBJECT=$(call_object a-1@127.0.0.2)
rest_step '
ok(u103, "DELETE", "/rest/user/self/calls?id='"$A_OBJECT"'", want="false")
check(len(calls(u100)) == 1, "103 ended 100 call")
ok(u100, "DELETE", "/rest/user/self/calls?id='"$A_OBJECT"'", want="true")
'
sipp_done "100's first call" "$A" a
sipp_done "101's first call" "$A101" a101
has_line "^BYE " "$dir/a.msg" || fail "100 got no BYE"
has_line "^BYE " "$dir/a101.msg" || fail "101 got no BYE"

# 100 hangs up its own leg: the BYE goes to 100.
live_scenario b101 phone
sipp_device b101 127.0.0.3 "$PORT101"
B101=$DEVICE_PID
caller b 101
B=$CALLER_PID
sipp_answered b "$B" b101
rest_step 'ok(u100, "POST", "/rest/user/self/calls", {"hangup": "b-1@127.0.0.2"}, "true")'
sipp_done "100's hung-up call" "$B" b
has_line "^BYE " "$dir/b.msg" || fail "100 got no BYE"
# The call ends with 100's leg: 101 is let go by the call, not by the action.
sipp_done "101's call after 100 hung up" "$B101" b101

# Blind transfer of 101 to 102: 102 rings, 100 gets the BYE; 102 hangs up.
live_scenario c101 phone
sipp_device c101 127.0.0.3 "$PORT101"
C101=$DEVICE_PID
live_scenario c102 phone-bye
sipp_device c102 127.0.0.4 "$PORT102"
C102=$DEVICE_PID
caller c 101
C=$CALLER_PID
sipp_answered c "$C" c101
rest_step 'ok(u100, "POST", "/rest/user/self/calls", {"transfer": "c-1@127.0.0.2", "number": "102"}, "true")'
sipp_done "100's transferred call" "$C" c
has_line "^BYE " "$dir/c.msg" || fail "100 got no BYE"
sipp_done "102's call from the transfer" "$C102" c102
has_line "^INVITE sip:" "$dir/c102.msg" || fail "102 was not rung"
sipp_done "101's transferred call" "$C101" c101

# Attended transfer: 100 calls 101 and 102, and joins them.
live_scenario d101 phone
sipp_device d101 127.0.0.3 "$PORT101"
D101=$DEVICE_PID
live_scenario d102 phone
sipp_device d102 127.0.0.4 "$PORT102"
D102=$DEVICE_PID
caller d 101
D=$CALLER_PID
sipp_answered d "$D" d101
caller e 102
E=$CALLER_PID
sipp_answered e "$E" d102
rest_step 'ok(u100, "POST", "/rest/user/self/calls", {"transfer": "d-1@127.0.0.2", "id": "e-1@127.0.0.2"}, "true")'
sipp_done "100's first call of the attended transfer" "$D" d
sipp_done "100's second call of the attended transfer" "$E" e
rest_step '
check(calls(u100) == [], "100 still in a call")
one, two = calls(u101), calls(u102)
check(len(one) == 1 and len(two) == 1 and one[0]["id"] == two[0]["id"]
      and one[0]["state"] == two[0]["state"] == "connected", "101 and 102 not joined: %r %r" % (one, two))
open(sys.argv[2] + ".joined", "w").write(one[0]["id"])
'
# 101 ends the joined call: BYE to both.
JOINED=$(call_object "$(cat "$dir/sessions.json.joined")")
rest_step 'ok(u101, "DELETE", "/rest/user/self/calls?id='"$JOINED"'", want="true")'
sipp_done "101's joined call" "$D101" d101
sipp_done "102's joined call" "$D102" d102
has_line "^BYE " "$dir/d101.msg" || fail "101 got no BYE"
has_line "^BYE " "$dir/d102.msg" || fail "102 got no BYE"
! grep -aqE "Sip10[0-3]-Secret9x|Web10[0-3]-Secret9x|Adm1n#[AB]-pass" "$log" || fail "a password reached the log"

stop_daemon "$DAEMON_PID"
echo "ok"
