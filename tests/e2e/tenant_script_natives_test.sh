#!/usr/bin/env bash
# The system natives of a tenant's script, in the running daemon. Root makes
# the tenants a.test and b.test over REST with an administrator each; adma
# adds extension 100 and the IVR node 700 and stores the node script through
# the tenant's web templates; admb adds extension 200. sipp calls 700 as 100
# (127.0.103.2): the script formats a text, finds its own extension but is
# refused b.test's, writes and reads a file of its tenant's folder and is
# refused a name that climbs out or is absolute, sets and reads its tenant's
# display name through the settings resource, sees only its tenant's rows of
# users and none of domains that is b.test's, gets its tenant's time zone and
# is refused the machine's MAC addresses; then it hangs up. The file lies
# below tenant_files/<a.test's id> of the root directory and nowhere else,
# root reads the display name the script set, and b.test's is as it was. The
# daemon stops cleanly.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"

caller_ip=127.0.103.2

first_start_on_free_ports
root_signin_rows
open_test_dir
log=$dir/daemon.log
start_listening_daemon "$log"

# rest_as NAME METHOD PATH [BODY]: one REST request with the session of NAME
# (root, adma, admb) kept in $dir/NAME.cookie; prints the body, fails unless 200.
rest_as() {
    local status body=()
    [ $# -lt 4 ] || body=(-H "Content-Type: application/json" --data-binary "$4")
    status=$(curl -sS --max-time 10 -o "$dir/rest.out" -w '%{http_code}' -X "$2" -H "Host: 127.0.0.1:$http" \
        -H "Cookie: $(cat "$dir/$1.cookie")" "${body[@]}" "http://127.0.0.1:$http$3") ||
        fail "$1 $2 $3: curl had no answer: $(tail -n 20 "$log")"
    [ "$status" = 200 ] || fail "$1 $2 $3: $status $(cat "$dir/rest.out")"
    cat "$dir/rest.out"
}

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$dir" <<'PY' || fail "the tenants were not made over REST"
import hashlib, sys
from signin_client import ok, serve, sign_in, two_tenants
port, out = int(sys.argv[1]), sys.argv[2]
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
adma, admb = two_tenants(root)
ok(adma, "POST", "/rest/domain/a.test/addacc",
   {"type": "extensions", "account_ext": "100", "password": "Sip100-Secret9x", "web_pass": "Web100-Secret9x"}, "{}")
ok(adma, "POST", "/rest/domain/a.test/addacc", {"type": "ivrnodes", "account": "700"}, "{}")
ok(admb, "POST", "/rest/domain/b.test/addacc",
   {"type": "extensions", "account_ext": "200", "password": "Sip200-Secret9x", "web_pass": "Web200-Secret9x"}, "{}")
for name, cookie in (("root", root), ("adma", adma), ("admb", admb)):
    open("%s/%s.cookie" % (out, name), "w").write(cookie)
PY
rest_as root POST /rest/domain/b.test/settings '{"display":"Tenant B"}' >/dev/null

body=$("$E2E_PYTHON" -c 'import json, sys; print(json.dumps({"content": sys.argv[1], "comment": "natives"}))' 'var r = {};
function attempt(name, f) { try { r[name] = f(); } catch (e) { r[name] = "refused: " + e.message; } }
attempt("format", function () { return system.format("%s-%05d", "x", 42); });
attempt("me", function () { return system.findUser(undefined, "100").number; });
attempt("other", function () { return system.findUser("b.test", "200"); });
attempt("write", function () { return system.writeFile("notes/a.txt", "tenant a"); });
attempt("read", function () { return system.readFile("notes/a.txt"); });
attempt("climb", function () { return system.readFile("../../pbx.xml"); });
attempt("absolute", function () { return system.writeFile("/tmp/evil.txt", "x"); });
attempt("set", function () { return system.domainSet(undefined, "display", "Script A"); });
attempt("get", function () { return system.domainGet(undefined, "display"); });
attempt("users", function () { return system.tableCount("users"); });
attempt("domains", function () { return system.tableSearch("domains", "name", "b.test").length; });
attempt("zone", function () { return typeof system.timeZone(); });
attempt("mac", function () { return system.macInfo(); });
console.log("Script natives " + JSON.stringify(r));
call.hangup();')
[ "$(rest_as adma PUT "/rest/domain/a.test/webtempl?name=ivrnode.js" "$body")" = true ] ||
    fail "the node script was not stored"

sipp_caller_scenario natives auth hungup a.test
SIPP_SECONDS=20 sipp_call "the call to the node that uses the natives" natives "$caller_ip" 700 100 Sip100-Secret9x
wait_for_line "$log" "Script natives "
"$E2E_PYTHON" - "$log" <<'PY' || fail "what the tenant's script did: $(grep -a 'Script natives\|refused' "$log")"
import json, sys
line = [l for l in open(sys.argv[1], errors="replace") if "Script natives " in l][0]
r = json.loads(line.split("Script natives ", 1)[1])
assert r["format"] == "x-00042", r
assert r["me"] == "100", r
assert r["other"].startswith("refused: system.findUser: tenant ") and r["other"].endswith(" is not the script's tenant"), r
assert r["write"] is True and r["read"] == "tenant a", r
assert r["climb"] == "refused: system.readFile: the file name climbs with ..", r
assert r["absolute"] == "refused: system.writeFile: an absolute path is not taken", r
assert r["set"] is True and r["get"] == "Script A", r
assert r["users"] == 2 and r["domains"] == 0, r
assert r["zone"] == "string", r
assert r["mac"] == "refused: system.macInfo: only system scripts may call it", r
PY
has_line -a "Script of tenant a.test refused system.readFile: the file name climbs with .." "$log" ||
    fail "the refusal was not logged: $(grep -a 'refused' "$log" | tail -n 5)"
written=$(cd "$dir" && grep -rl --include=a.txt "tenant a" . 2>/dev/null)
case $written in
./tenant_files/[0-9]*/notes/a.txt) ;;
*) fail "the script's file is not only below its tenant's folder: ${written:-nowhere}" ;;
esac
case $(rest_as root GET /rest/domain/a.test/settings) in *'"display":"Script A"'*) ;; *) fail "a.test's display name was not set" ;; esac
case $(rest_as root GET /rest/domain/b.test/settings) in *'"display":"Tenant B"'*) ;; *) fail "b.test's display name changed" ;; esac
stop_daemon "$DAEMON_PID"
echo ok
