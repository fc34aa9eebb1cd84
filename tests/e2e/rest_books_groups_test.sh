#!/usr/bin/env bash
# A tenant's settings over REST on a daemon started without row files: root
# makes a.test and b.test with one administrator each. a.test's administrator
# reads its settings without the secret and billing columns, cannot raise its
# own limits or credit, and changes an ordinary cell with one activity-log
# line; root can change the limits. It renames extension 100 through its raw
# settings and makes a group giving 101 the "group" right. A shared entry is
# found by its number as typed and normalised; truncated and oversized entries
# are refused with the book unchanged; 102 may write the book only once a group
# gives it "adrbook", and never reaches the column editor. b.test's
# administrator is refused on all of it. 102's merged book holds the shared
# entry and the extensions, loses 101 once it is invisible and every extension
# with include_local "false"; 101 cannot read 102's personal entry. A group
# lets 200 switch the service flag "night" and 102 pick up from orbit 700;
# users read their tenant's star codes; b.test's administrator is refused on
# a.test's flags and orbits.
source "$(dirname "$0")/harness.sh"

first_start_on_free_ports
root_signin_rows
open_test_dir

log=$dir/daemon.log
start_listening_daemon "$log" --log 9

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" <<'PY'
import hashlib, json, sys
from signin_client import call, check, ok, request, serve, sign_in, two_tenants
port = int(sys.argv[1])
serve(port, "127.0.0.1:%d" % port)
md5 = lambda t: hashlib.md5(t.encode()).hexdigest()

root = sign_in("admin", md5("rootpw"))
adma, admb = two_tenants(root)

ok(root, "POST", "/rest/domain/a.test/settings", {"email_pass": "Mail#Secret-1", "bill_plan": "gold",
                                                   "max_extensions": "5"}, "{}")
settings = json.loads(ok(adma, "GET", "/rest/domain/a.test/settings"))
for hidden in ("email_pass", "bill_plan"):
    check(hidden not in settings, "%s shown to the tenant administrator" % hidden)
check(settings.get("email") == "adma@a.test", "the administrator's own e-mail: %r" % settings.get("email"))
check(list(settings)[-2:] == ["email_global", "spam_provider"], "last entries %r" % list(settings)[-2:])

# Limits and credit are the operator's; an ordinary cell changes.
ok(adma, "POST", "/rest/domain/a.test/settings", {"max_extensions": "500", "credit": "1000", "display": "Alpha"},
   "{}")
settings = json.loads(ok(root, "GET", "/rest/domain/a.test/settings"))
check(settings["max_extensions"] == "5" and settings["credit"] == "" and settings["display"] == "Alpha",
      "after the tenant administrator's write: %r" % {k: settings[k] for k in ("max_extensions", "credit", "display")})
# A body that is no JSON object changes nothing and is refused.
r, data = request("POST", "/rest/domain/a.test/settings", '{"display": "Beta"',
                  headers={"Cookie": adma, "Content-Type": "application/json"})
check(r.status == 400 and json.loads(data) == {"error": "malformed_body", "field": ""},
      "a truncated body: %d %r" % (r.status, data))
check(json.loads(ok(adma, "GET", "/rest/domain/a.test/settings"))["display"] == "Alpha", "the display changed")
ok(root, "POST", "/rest/domain/a.test/settings", {"max_extensions": "7"}, "{}")
check(json.loads(ok(adma, "GET", "/rest/domain/a.test/settings"))["max_extensions"] == "7", "root's limit")

for method, body in (("GET", None), ("POST", {"display": "Mine"})):
    status, data = call(admb, method, "/rest/domain/a.test/settings", body)
    check(status == 403 and data == '{"error":"permission_denied","field":""}', "b.test's administrator %s: %d %r" % (method, status, data))
check(json.loads(ok(adma, "GET", "/rest/domain/a.test/settings"))["display"] == "Alpha", "b.test changed a.test")

# One account's raw settings: the names trimmed and lower-cased.
for ext in ("100", "101", "102"):
    ok(adma, "POST", "/rest/domain/a.test/addacc",
       {"type": "extensions", "account_ext": ext, "password": "Sip%s-Secret9x" % ext,
        "web_pass": "Web%s-Secret9x" % ext}, "{}")
ok(adma, "POST", "/rest/domain/a.test/user_settings/100", {"alias": ["  200 ", "Bob"]}, "{}")
raw = json.loads(ok(adma, "GET", "/rest/domain/a.test/user_settings/bob"))
check(raw["alias"] == ["200", "bob"], "names %r" % raw["alias"])
check("password" not in raw, "the SIP password shown to a tenant administrator")
ok(adma, "POST", "/rest/domain/a.test/user_settings/200", {"alias": []}, "{}")
check(json.loads(ok(adma, "GET", "/rest/domain/a.test/user_settings/200"))["alias"] == ["200", "bob"],
      "an empty list changed the names")

# A group giving 101 the "group" right; 101 lists it, 102 does not.
gid = ok(adma, "POST", "/rest/domain/a.test/groups",
         {"name": "managers", "members": json.dumps({"specific": ["101"]}),
          "permissions": {"group": json.dumps("public")}})
groups = json.loads(ok(adma, "GET", "/rest/domain/a.test/groups"))
check([g["id"] for g in groups if g["name"] == "managers"] == [int(gid)], "groups %r" % groups)
u101 = sign_in("101@a.test", "Web101-Secret9x")
check(ok(u101, "GET", "/rest/user/self/groups?permission=group") == "true", "101 lacks the group right")
u102 = sign_in("102@a.test", "Web102-Secret9x")
check(ok(u102, "GET", "/rest/user/self/groups?permission=group") == "false", "102 has the group right")

# The shared address book: found by the number as typed and normalised.
ok(adma, "POST", "/rest/domain/a.test/adrbook", {"number": "+1 (555) 010-0001", "first": "Jörg", "last": "Müller"},
   "true")
for search in ("%2B1%20(555)%20010-0001", "%2B15550100001"):
    found = json.loads(ok(adma, "GET", "/rest/domain/a.test/adrbook?search=" + search))
    check(len(found) == 1 and found[0]["last"] == "Müller", "search %s: %r" % (search, found))
listing = lambda: ok(adma, "GET", "/rest/domain/a.test/adrbook?length=100")
before = listing()
r, data = request("POST", "/rest/domain/a.test/adrbook", '{"first": "Cut"',
                  headers={"Cookie": adma, "Content-Type": "application/json"})
check(r.status == 400, "a truncated entry: %d %r" % (r.status, data))
try:
    # One over the web server's limit for a tenant administrator (max_tcp_length, 16 MiB by default).
    r, data = request("POST", "/rest/domain/a.test/adrbook", '{"first":"' + "x" * ((16 << 20) + 1024) + '"}',
                      headers={"Cookie": adma, "Content-Type": "application/json"})
    check(r.status == 413, "an entry over the limit: %d" % r.status)
except (BrokenPipeError, ConnectionResetError):
    pass   # refused before the whole body was sent
check(listing() == before, "a refused body changed the book")

# 102 gets "adrbook" through a group: the book opens, the column editor does not.
entry = json.loads(before)[0]["id"]
status, _ = call(u102, "POST", "/rest/domain/a.test/adrbook", {"first": "Early"})
check(status == 403, "102 wrote the book without the right: %d" % status)
ok(adma, "POST", "/rest/domain/a.test/groups",
   {"name": "books", "members": json.dumps({"specific": ["102"]}), "permissions": {"adrbook": json.dumps("public")}})
ok(u102, "POST", "/rest/domain/a.test/adrbook", {"first": "Late"}, "true")
status, _ = call(u102, "GET", "/rest/domain/a.test/edit_adrbook/%d" % entry)
check(status == 403, "102 reached the column editor: %d" % status)

# The merged book of 102: the shared Müller found by "mül" beside the extensions.
own = int(ok(u102, "POST", "/rest/user/self/adrbook", {"first": "Private", "number": "555 77"}))
merged = json.loads(ok(u102, "GET", "/rest/user/self/adrbook?filter=m%C3%BCl&size=50"))
check([i.get("name") for i in merged["data"]] == ["Müller"], "102's book for mül: %r" % merged)
numbers = lambda: [i["number"] for i in json.loads(ok(u102, "GET", "/rest/user/self/adrbook?size=50"))["data"]
                   if i.get("type") == "extension"]
check(numbers() == ["200", "101", "102"], "102's extensions %r" % numbers())
status, _ = call(u101, "GET", "/rest/user/self/adrbook?id=%d" % own)
check(status == 404, "101 read 102's personal entry: %d" % status)
ok(adma, "POST", "/rest/domain/a.test/user_settings/101", {"visible": "false"}, "{}")
check(numbers() == ["200", "102"], "101 still listed: %r" % numbers())
ok(adma, "POST", "/rest/domain/a.test/settings", {"include_local": "false"}, "{}")
check(numbers() == [], "extensions listed with include_local false: %r" % numbers())

for method, path, body in (("GET", "adrbook", None), ("POST", "adrbook", {"first": "x"}),
                           ("GET", "edit_adrbook/%d" % entry, None), ("GET", "user_settings/200", None), ("POST", "user_settings/200", {"alias": ["300"]}),
                           ("GET", "groups", None), ("POST", "groups", {"name": "theirs"})):
    status, data = call(admb, method, "/rest/domain/a.test/" + path, body)
    check(status == 403 and data == '{"error":"permission_denied","field":""}', "b.test's administrator %s %s: %d %r" % (method, path, status, data))
check(json.loads(ok(adma, "GET", "/rest/domain/a.test/user_settings/200"))["alias"] == ["200", "bob"],
      "b.test renamed 200")

# Feature accounts: a service flag and a park orbit, listed by type.
ok(adma, "POST", "/rest/domain/a.test/addacc",
   {"type": "extensions", "account_ext": "103", "password": "Sip103-Secret9x", "web_pass": "Web103-Secret9x"}, "{}")
ok(admb, "POST", "/rest/domain/b.test/addacc",
   {"type": "extensions", "account_ext": "104", "password": "Sip104-Secret9x", "web_pass": "Web104-Secret9x"}, "{}")
for kind, name in (("srvflags", "night"), ("orbits", "700")):
    ok(adma, "POST", "/rest/domain/a.test/addacc", {"type": kind, "account": name}, "{}")
flags = lambda: json.loads(ok(adma, "GET", "/rest/domain/a.test/srvflags"))
check([(f["name"], f["state"]) for f in flags()] == [("night", False)], "flags %r" % flags())
check(ok(adma, "GET", "/rest/domain/a.test/srvflags?size=0") == "1", "the flag count")
check(json.loads(ok(adma, "GET", "/rest/domain/a.test/orbits")) == [{"name": "700", "display": "", "calls": []}],
      "orbits %s" % ok(adma, "GET", "/rest/domain/a.test/orbits"))
check(ok(adma, "GET", "/rest/domain/a.test/hunts") == "[]", "hunt groups listed")

# The default group lets every extension watch, pick up and switch flags; from
# here on only the groups below give those rights.
default = [g for g in json.loads(ok(adma, "GET", "/rest/domain/a.test/groups")) if g["name"] == "default"]
check(len(default) == 1, "the default group: %r" % default)
kept = {p: json.dumps("public") for p in ("cell", "web", "app", "ahrec", "page")}
ok(adma, "POST", "/rest/domain/a.test/groups", {"id": default[0]["id"], "permissions": kept})

# A group lets 200 switch the flag; 103 may not.
ok(adma, "POST", "/rest/domain/a.test/groups",
   {"name": "night shift", "members": json.dumps({"specific": ["200"]}),
    "permissions": {"flag": json.dumps({"specific": ["night"]})}})
u200 = sign_in("200@a.test", "Web100-Secret9x")
u103 = sign_in("103@a.test", "Web103-Secret9x")
mine = json.loads(ok(u200, "GET", "/rest/user/self/srvflags"))
check([(f["name"], f["change"]) for f in mine] == [("night", True)], "200's flags %r" % mine)
ok(u200, "POST", "/rest/user/self/srvflags?name=night", {"state": "true"}, "true")
check([(f["name"], f["curr"], f["state"]) for f in flags()] == [("night", "true", True)], "after 200: %r" % flags())
ok(u103, "POST", "/rest/user/self/srvflags?name=night", {"state": "false"}, "false")
ok(adma, "POST", "/rest/domain/a.test/srvflags?name=night", {"state": True}, "false")
check(json.loads(ok(adma, "GET", "/rest/domain/a.test/srvflags?name=night"))["state"] is True, "the flag turned")

# Orbit 700 is 102's to pick up from, not 103's.
ok(adma, "POST", "/rest/domain/a.test/groups",
   {"name": "pickers", "members": json.dumps({"specific": ["102"]}),
    "permissions": {"pickup": json.dumps({"specific": ["700"]})}})
check(json.loads(ok(u102, "GET", "/rest/user/self/orbits")) == [{"name": "700", "display": "", "calls": []}],
      "102's orbits %s" % ok(u102, "GET", "/rest/user/self/orbits"))
ok(u103, "GET", "/rest/user/self/orbits", None, "[]")

# Star codes: the tenant's own cells, in one order for everyone of the tenant.
codes = json.loads(ok(u102, "GET", "/rest/user/self/starcodes"))
tenant_row = json.loads(ok(root, "GET", "/rest/domain/a.test/settings"))
check(len(codes) == 66 and all(tenant_row.get(k, "") == v for k, v in codes.items()), "star codes %r" % codes)
check(ok(u103, "GET", "/rest/user/self/starcodes") == ok(u102, "GET", "/rest/user/self/starcodes"), "103's codes")
ok(root, "POST", "/rest/domain/b.test/settings", {"code_park": "*77"}, "{}")
u104 = sign_in("104@b.test", "Web104-Secret9x")
check(json.loads(ok(u104, "GET", "/rest/user/self/starcodes"))["code_park"] == "*77", "104's codes")
check(codes["code_park"] != "*77", "a.test took b.test's park code")

for method, path, body in (("GET", "srvflags", None), ("POST", "srvflags?name=night", {"state": "false"}),
                           ("GET", "orbits", None), ("GET", "srvflags?name=night", None)):
    status, data = call(admb, method, "/rest/domain/a.test/" + path, body)
    check(status == 403 and data == '{"error":"permission_denied","field":""}', "b.test's administrator %s %s: %d %r" % (method, path, status, data))
check(flags()[0]["curr"] == "true", "b.test switched the flag")
r, data = request("GET", "/rest/user/104@b.test/adrbook", headers={"Cookie": u200})
check(r.status == 403 and r.reason == "Permission denied", "200 on 104's book: %d %s" % (r.status, r.reason))
print("settings ok")
PY
! grep -aqE "Mail#Secret-1|Adm1n#[AB]-pass|(Sip|Web)10[0-4]-Secret9x" "$log" || fail "a password reached the log"
stop_daemon "$DAEMON_PID"
echo "ok"
