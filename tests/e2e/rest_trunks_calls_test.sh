#!/usr/bin/env bash
# Trunks, dial plans and account settings over REST on a daemon that starts
# without a single row file: root makes a.test and b.test with their
# administrators, a.test's administrator adds 100 to 103, creates the trunk
# "carrier" (the tenant's "Default" plan comes with it) and the plan "Local"
# with two rules, gives 100 that plan through its settings, while 100's own
# post of its dial plan and credit changes nothing. "Local" in use is not
# deleted. 103 is refused 100's calls, and its hangup and DELETE of a call
# change nothing.
source "$(dirname "$0")/harness.sh"

first_start_on_free_ports
root_signin_rows
open_test_dir

log=$dir/daemon.log
start_listening_daemon "$log" --log 9

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" <<'PY'
import hashlib, json, sys
from signin_client import call, check, ok, serve, sign_in, two_tenants
port = int(sys.argv[1])
serve(port, "127.0.0.1:%d" % port)
md5 = lambda t: hashlib.md5(t.encode()).hexdigest()

root = sign_in("admin", md5("rootpw"))
adma, admb = two_tenants(root)
web = {ext: "Web%s-Secret9x" % ext for ext in ("100", "101", "102", "103")}
for ext in web:
    ok(adma, "POST", "/rest/domain/a.test/addacc",
       {"type": "extensions", "account_ext": ext, "password": "Sip%s-Secret9x" % ext, "web_pass": web[ext]}, "{}")

# The trunk: a bare id, and the tenant's first plan "Default" over it.
trunk = ok(adma, "POST", "/rest/domain/a.test/domain_trunks", {"name": "carrier", "reg_registrar": "127.0.0.5:5080"})
check(trunk.isdigit(), "trunk id %r" % trunk)
trunks = json.loads(ok(adma, "GET", "/rest/domain/a.test/domain_trunks"))
check([(t["id"], t["name"], t["registrar"], t["own"]) for t in trunks] == [(trunk, "carrier", "127.0.0.5:5080", True)],
      "trunks %r" % trunks)
settings = json.loads(ok(adma, "GET", "/rest/domain/a.test/edit_trunk/" + trunk))
check(settings["failover"] == "never" and "reg_pass" not in settings, "trunk settings %r" % settings)
plans = json.loads(ok(adma, "GET", "/rest/domain/a.test/dialplans"))
check([p["name"] for p in plans] == ["Default"], "plans %r" % plans)

# b.test's own trunk, for a rule that names it.
foreign = ok(admb, "POST", "/rest/domain/b.test/domain_trunks", {"name": "theirs"})
check(ok(adma, "POST", "/rest/domain/a.test/domain_trunks?trunk=" + foreign, {"name": "x"}) == "0",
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
check(setting(u100, "department") == {"department": {"name": "department", "value": "Sales"}},
      "100's department %r" % setting(u100, "department"))
plans = {p["name"]: p for p in json.loads(ok(adma, "GET", "/rest/domain/a.test/dialplans"))}
check(plans["Local"]["inuse"] is True, "Local not in use: %r" % plans)
ok(adma, "DELETE", "/rest/domain/a.test/dialplans?id=" + local, want="false")

# Calls: 103 gets nothing of 100's.
u103 = sign_in("103@a.test", web["103"])
check(ok(u100, "GET", "/rest/user/self/calls") == "[]", "100 has calls")
status, data = call(u103, "GET", "/rest/user/100@a.test/calls")
check(status == 403 and data == "", "103 on 100's calls: %d %r" % (status, data))
status, _ = call(u103, "POST", "/rest/user/self/calls", {"hangup": "nothing"})
check(status == 404, "103's hangup of no call: %d" % status)
ok(u103, "DELETE", "/rest/user/self/calls?id=1", want="false")
print("rest ok")
PY
wait_for_line "$log" "REST: Cannot delete dial plan because it is still in use: user 100@a.test"
! grep -aqE "Sip10[0-3]-Secret9x|Web10[0-3]-Secret9x|Adm1n#[AB]-pass" "$log" || fail "a password reached the log"

stop_daemon "$DAEMON_PID"
echo "ok"
