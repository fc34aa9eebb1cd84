#!/usr/bin/env bash
# What a tenant's script keeps beside its heap stays within the tenant's
# budget (64 MB). Root makes the tenants a.test and b.test over REST with an
# administrator each; adma adds extension 100 and the IVR node 700, admb
# extension 200 and the IVR node 800. sipp calls 700 as 100 (127.0.105.2):
# a.test's node script makes 60 images of 4096 by 4096 (none fits), then
# images of 2048 by 2048 until one is refused (three fit), then hash contexts
# and hour-long timeouts in loops until they are refused; each refusal is
# the script error "system.<native>: ... would pass the 64 MB its scripts may
# keep beside their heaps", logged for a.test. While the script holds what it
# made, quilmd's resident memory is read (printed); the script gives back a
# few hash contexts, which makes room for the timeout that ends the call. sipp
# calls 800 as 200 (127.0.105.3): b.test's script makes its own image, hash
# and timeout as before, and admb's REST requests are answered. The daemon
# stops cleanly.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"

first_start_on_free_ports
root_signin_rows
open_test_dir
log=$dir/daemon.log
start_listening_daemon "$log"

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$dir" <<'PY' || fail "the tenants were not made over REST"
import hashlib, sys
from signin_client import ok, serve, sign_in, two_tenants
port, out = int(sys.argv[1]), sys.argv[2]
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
adma, admb = two_tenants(root)
for cookie, tenant, ext, node in ((adma, "a.test", "100", "700"), (admb, "b.test", "200", "800")):
    ok(cookie, "POST", "/rest/domain/%s/addacc" % tenant,
       {"type": "extensions", "account_ext": ext, "password": "Sip%s-Secret9x" % ext, "web_pass": "Web%s-Secret9x" % ext},
       "{}")
    ok(cookie, "POST", "/rest/domain/%s/addacc" % tenant, {"type": "ivrnodes", "account": node}, "{}")
for name, cookie in (("adma", adma), ("admb", admb)):
    open("%s/%s.cookie" % (out, name), "w").write(cookie)
PY

# rest_as NAME METHOD PATH [BODY]: one REST request with the session of NAME;
# prints the body, fails unless 200.
rest_as() {
    local status body=()
    [ $# -lt 4 ] || body=(-H "Content-Type: application/json" --data-binary "$4")
    status=$(curl -sS --max-time 10 -o "$dir/rest.out" -w '%{http_code}' -X "$2" -H "Host: 127.0.0.1:$http" \
        -H "Cookie: $(cat "$dir/$1.cookie")" "${body[@]}" "http://127.0.0.1:$http$3") ||
        fail "$1 $2 $3: curl had no answer: $(tail -n 20 "$log")"
    [ "$status" = 200 ] || fail "$1 $2 $3: $status $(cat "$dir/rest.out")"
    cat "$dir/rest.out"
}

# node_script ADMIN TENANT TEXT: the tenant's "ivrnode.js", stored by its administrator.
node_script() {
    local body
    body=$("$E2E_PYTHON" -c 'import json, sys; print(json.dumps({"content": sys.argv[1], "comment": "node"}))' "$3")
    [ "$(rest_as "$1" PUT "/rest/domain/$2/webtempl?name=ivrnode.js" "$body")" = true ] ||
        fail "$2's node script was not stored"
}

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$DAEMON_PID/status"; }
rss_before=$(rss_kb)

node_script adma a.test 'var r = {}, kept = [];
function image(w, h) { var m = {id: system.pngCreate(), size: system.pngSize}; kept.push(m); m.size(w, h); return m; }
function count(make) {
    var n = 0;
    try { for (;;) { make(); n++; } } catch (e) { return n + " then " + e.message; }
}
var big = 0, refusal = "";
for (var i = 0; i < 60; i++) {
    try { image(4096, 4096); big++; } catch (e) { refusal = e.message; }
}
r.big = big + " then " + refusal;
r.images = count(function () { image(2048, 2048); });
// Smaller images take most of what is left, so that the small contexts
// after them need a few hundred tries, not a hundred thousand (a sanitized
// build on a busy machine would run out of script time first).
r.small = count(function () { image(256, 256); });
var hashes = [];
r.hashes = count(function () { hashes.push(system.cryptoMd5Construct()); });
r.timeouts = count(function () { system.setTimeout(function () {}, 3600000); });
console.log("Script memory " + JSON.stringify(r));
// What goes back is there to be taken again: the hang-up a while later.
hashes.splice(0, 10).forEach(function (h) { system.cryptoMd5Destruct(h); });
system.setTimeout(function () { call.hangup(); }, 2000);'
node_script admb b.test 'var m = {id: system.pngCreate(), size: system.pngSize, serialize: system.pngSerialize};
m.size(1024, 1024);
system.cryptoSha256Construct();
system.setTimeout(function () {}, 1000);
console.log("Script of b.test made its image of " + m.serialize().length + " bytes");
call.hangup();'

sipp_caller_scenario memory auth hungup a.test
SIPP_SECONDS=30 sipp_call_background memory 127.0.105.2 700 100 Sip100-Secret9x
wait_for_line "$log" "Script memory "
rss_held=$(rss_kb)
sipp_done "the call to the node that fills its budget" "$CALLER_PID" memory
"$E2E_PYTHON" - "$log" <<'PY' || fail "what the tenant's script could keep: $(grep -a 'Script memory\|refused' "$log" | tail -n 10)"
import json, re, sys
line = [l for l in open(sys.argv[1], errors="replace") if "Script memory " in l][0]
r = json.loads(line.split("Script memory ", 1)[1])
tail = " bytes more would pass the 64 MB its scripts may keep beside their heaps"
def refused(text, made, native):
    m = re.fullmatch(r"(\d+) then system\.%s: (\d+)%s" % (native, tail), text)
    assert m and (made is None or int(m.group(1)) == made), (native, text)
    return int(m.group(1))
refused(r["big"], 0, "pngSize")
refused(r["images"], 3, "pngSize")
assert refused(r["small"], None, "pngSize") > 0, r
assert refused(r["hashes"], None, "cryptoMd5Construct") > 0, r
assert refused(r["timeouts"], None, "setTimeout") >= 0, r
PY
has_line -a "Script of tenant a.test refused system.pngSize: 67108864 bytes more would pass the 64 MB its scripts may keep beside their heaps" "$log" ||
    fail "the refusal was not logged for a.test: $(grep -a 'refused' "$log" | tail -n 5)"

# The other tenant's scripts and requests are as before.
sipp_caller_scenario other auth hungup b.test
SIPP_SECONDS=20 sipp_call "the call to b.test's node" other 127.0.105.3 800 200 Sip200-Secret9x
wait_for_line "$log" "Script of b.test made its image of [0-9]+ bytes"
case $(rest_as admb GET /rest/domain/b.test/extensions) in *'"200"'*) ;; *) fail "b.test's extensions were not answered" ;; esac
stop_daemon "$DAEMON_PID"
echo "ok ($(grep -ao 'Script memory .*' "$log" | head -n 1); quilmd's resident memory $rss_before kB at the start, $rss_held kB while the script held its budget)"
