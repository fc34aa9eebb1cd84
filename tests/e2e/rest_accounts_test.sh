#!/usr/bin/env bash
# Tenants, their administrators and extensions made over REST alone, on a
# daemon that starts without a single row file: root signs in and creates two
# tenants and one administrator each; the administrator of a.test adds
# extensions 100 and 101, lists, filters and counts them, changes 100 by a
# "modify" CSV, clones 101 to 102 and deletes 102 through the users list.
# Refusals leave the lists as they were: no session, a user's session and the
# other tenant's administrator get 403, a quota refuses a third extension and
# a clone, a clone of the wrong type is unsupported. Then baresip registers as
# 100 and 101 with the passwords REST gave them, and 100 calls 101.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"

first_start_on_free_ports
root_signin_rows
open_test_dir

log=$dir/daemon.log
start_listening_daemon "$log" --log 9

passwords=$dir/passwords.json
PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$passwords" <<'PY'
import hashlib, json, re, sys
from signin_client import call, check, ok, serve, sign_in, tenant_administrators
port, out = int(sys.argv[1]), sys.argv[2]
serve(port, "127.0.0.1:%d" % port)
md5 = lambda t: hashlib.md5(t.encode()).hexdigest()

def refused(cookie, method, path, body=None, who=""):
    status, data = call(cookie, method, path, body)
    check(status == 403 and data == '{"error":"permission_denied","field":""}', "%s %s %s: %d %r" % (who, method, path, status, data))

root = sign_in("admin", md5("rootpw"))
ok(root, "POST", "/rest/system/domains", ["a.test"], '"ok"')
ok(root, "POST", "/rest/system/domains", ["b.test"], '"ok"')
ok(root, "POST", "/rest/system/domains", ["a.test"], '"exists"')
status, data = call(root, "POST", "/rest/system/domains", [])
check((status, data) == (400, '{"error":"empty","field":""}'), "an empty list of names: %d %r" % (status, data))
tenants = json.loads(ok(root, "GET", "/rest/system/domains"))
check(sorted(t["name"] for t in tenants.values()) == ["a.test", "b.test"], "tenants %r" % tenants)

# One administrator each, through the tenant's configuration.
adma, admb = tenant_administrators(root)
config = json.loads(ok(root, "GET", "/rest/domain/a.test/config"))
check(config["primary"] == "a.test" and [a["name"] for a in config["admins"]] == ["adma"], "config %r" % config)
check("password" not in json.dumps(config["admins"]), "a password in the configuration: %r" % config["admins"])

pw = {ext: {"password": "Sip%s-Secret9x" % ext, "web_pass": "Web%s-Secret9x" % ext} for ext in ("100", "101")}
for ext, first in (("100", "Ann"), ("101", "Ben")):
    ok(adma, "POST", "/rest/domain/a.test/addacc",
       dict(type="extensions", account_ext=ext, first_name=first, **pw[ext]), "{}")
status, data = call(adma, "POST", "/rest/domain/a.test/addacc", {"type": "extensions", "account_ext": "100"})
check((status, data) == (400, '{"error":"user_exists","field":"account_ext"}'), "a name in use: %d %r" % (status, data))

def names(cookie=adma, query=""):
    return [e["name"] for e in json.loads(ok(cookie, "GET", "/rest/domain/a.test/extensions" + query))]

def count():
    return ok(adma, "GET", "/rest/domain/a.test/extensions?size=0")

check(names() == ["100", "101"], "extensions %r" % names())
check(count() == "2", "count %r" % count())
check(names(query="?filter=BEN") == ["101"], "filter %r" % names(query="?filter=BEN"))
check(names(query="?page=2&size=1") == ["101"], "page 2 %r" % names(query="?page=2&size=1"))

# A "modify" CSV changes 100.
ok(adma, "POST", "/rest/domain/a.test/addacc", {"type": "modify", "csv1": "type,alias,first_name\nextensions,100,Anna"},
   "{}")
first = {e["name"]: e["first_name"] for e in json.loads(ok(adma, "GET", "/rest/domain/a.test/extensions"))}
check(first == {"100": "Anna", "101": "Ben"}, "after the CSV: %r" % first)

# 101 cloned to 102, and 102 deleted through the users list.
ok(adma, "POST", "/rest/domain/a.test/cloneaccount", {"from": "101", "type": "extensions", "to": ["102"]}, "true")
check(names() == ["100", "101", "102"], "after the clone %r" % names())
users = json.loads(ok(adma, "GET", "/rest/domain/a.test/users"))
copy = [u for u in users if u["name"] == "102"]
check(len(copy) == 1 and copy[0]["usertype"] == "extensions" and copy[0]["disabled"] is False, "users %r" % users)
ok(adma, "DELETE", "/rest/domain/a.test/users?id=" + copy[0]["id"], want="true")
check(names() == ["100", "101"], "after the deletion %r" % names())

def unchanged():
    check(names() == ["100", "101"], "the list changed: %r" % names())
    check(sorted(t["name"] for t in json.loads(ok(root, "GET", "/rest/system/domains")).values()) == ["a.test", "b.test"],
          "the tenants changed")

# Nobody, and a user signed in by its web password.
user = sign_in("100@a.test", pw["100"]["web_pass"])
for cookie, who in ((None, "no session"), (user, "user 100")):
    refused(cookie, "GET", "/rest/system/domains", who=who)
    refused(cookie, "POST", "/rest/system/domains", ["c.test"], who=who)
    refused(cookie, "POST", "/rest/domain/a.test/addacc", {"type": "extensions", "account_ext": "103"}, who=who)
    users = json.loads(ok(adma, "GET", "/rest/domain/a.test/users"))
    refused(cookie, "DELETE", "/rest/domain/a.test/users?id=" + users[0]["id"], who=who)
    unchanged()

# Each tenant's administrator on every resource of the other.
for cookie, other, who in ((adma, "b.test", "adma"), (admb, "a.test", "admb")):
    victims = json.loads(ok(root, "GET", "/rest/domain/%s/users" % other))
    victim = victims[0]["id"] if victims else "1"
    for method, path, body in (("GET", "extensions", None), ("GET", "extensions?size=0", None),
                               ("GET", "users", None), ("DELETE", "users?id=" + victim, None),
                               ("GET", "addacc", None), ("POST", "addacc", {"type": "extensions", "account_ext": "109"}),
                               ("DELETE", "addacc/100", None),
                               ("POST", "cloneaccount", {"from": "100", "type": "extensions", "to": ["109"]}),
                               ("GET", "config", None), ("POST", "config", {"display": "x"}),
                               ("GET", "admin", None), ("POST", "admin", {"name": "x"}),
                               ("GET", "stats?type=offline", None), ("GET", "2nd", None)):
        refused(cookie, method, "/rest/domain/%s/%s" % (other, path), body, who=who)
    unchanged()
check(ok(admb, "GET", "/rest/domain/b.test/extensions") == "[]", "b.test got an extension")

# The quota: two extensions at most.
ok(root, "POST", "/rest/domain/a.test/config", {"max_extensions": "2"}, '"ok"')
refused(adma, "POST", "/rest/domain/a.test/addacc", {"type": "extensions", "account_ext": "103"}, who="quota")
refused(adma, "POST", "/rest/domain/a.test/cloneaccount", {"from": "101", "type": "extensions", "to": ["103"]},
        who="quota")
unchanged()
status, data = call(adma, "POST", "/rest/domain/a.test/cloneaccount", {"from": "101", "type": "hunts", "to": ["104"]})
check(status == 404 and data == '{"error":"unsupported","field":""}', "a clone of the wrong type: %d %r" % (status, data))
unchanged()

json.dump({ext: pw[ext]["password"] for ext in pw}, open(out, "w"))
print("rest ok")
PY
wait_for_line "$log" "REST: Unsupported clone request"
! grep -aqE "Sip10[01]-Secret9x|Web10[01]-Secret9x|Adm1n#[AB]-pass" "$log" || fail "a password reached the log"

# The phones register with what REST made and call each other.
pass100=$("$E2E_PYTHON" -c 'import json,sys; print(json.load(open(sys.argv[1]))["100"])' "$passwords")
pass101=$("$E2E_PYTHON" -c 'import json,sys; print(json.load(open(sys.argv[1]))["101"])' "$passwords")
baresip_tone "$dir/1000.wav" 1000
baresip_tone "$dir/500.wav" 500
BARESIP_DOMAIN=a.test BARESIP_PASSWORD=$pass100 baresip_phone 100 127.0.0.2 "$dir/1000.wav"
BARESIP_DOMAIN=a.test BARESIP_PASSWORD=$pass101 baresip_phone 101 127.0.0.3 "$dir/500.wav"
baresip_command 100 dial 101
baresip_wait 100 CALL_ESTABLISHED
baresip_wait 101 CALL_ESTABLISHED
baresip_event 101 CALL_ESTABLISHED | has_line -F '"peeruri": "sip:100@a.test"' ||
    fail "101 is not in a call with 100: $(baresip_event 101 CALL_ESTABLISHED)"
baresip_command 100 hangup
baresip_wait 100 CALL_CLOSED
baresip_wait 101 CALL_CLOSED
baresip_stop 100
baresip_stop 101

stop_daemon "$DAEMON_PID"
echo "ok"
