#!/usr/bin/env bash
# A tenant administrator's own "ivrnode.js" acts with the tenant's rights and
# takes only the tenant's share of script time. Root makes the tenants a.test
# and b.test over REST with an administrator each; adma adds extension 100
# and the IVR node 700 and stores the node script through the tenant's web
# templates, as an operator's tenant administrator does; admb adds extension
# 200. sipp calls 700 as 100 (127.0.97.2): the script's restApi reads its own
# tenant's extensions but gets nothing from b.test and from the system's
# resources, its POST of a system administrator "evil" makes none,
# setting("random") is undefined, softwareUpdate is refused and system.http
# to the daemon's own loopback port is not sent; the script hangs up.
# Then adma stores "while (true) {}": for a minute sipp calls 700 three times
# a second, while b.test's phone 200 registers twice a second (sipp, from
# 127.0.97.3, timing each REGISTER from its first sending to its 200, the
# challenge included) and admb signs in every 1.2 s and reads b.test's
# extensions every quarter second (Python's HTTP client, timing each). Every
# looping call is ended by the daemon (the first ones when their run is cut,
# the rest at once while the tenant rests), the log names the tenant that
# used up its share, and the worst sign-in, REGISTER and web request of
# b.test over the minute each took less than 0.5 s: the longest a looping
# tenant may hold the control thread is a fifth of a second (its share's
# burst), and the bound leaves as much again for a loaded machine. The
# figures are printed. The daemon stops cleanly.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"

caller_ip=127.0.97.2
phone_ip=127.0.97.3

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

# node_script TEXT: adma stores the tenant's "ivrnode.js".
node_script() {
    local body
    body=$("$E2E_PYTHON" -c 'import json, sys; print(json.dumps({"content": sys.argv[1], "comment": "node"}))' "$1")
    [ "$(rest_as adma PUT "/rest/domain/a.test/webtempl?name=ivrnode.js" "$body")" = true ] ||
        fail "the node script was not stored"
}

node_script 'var r = {};
function rest(name, request) { r[name] = system.restApi(request); }
rest("own", {path: "/rest/domain/a.test/extensions"});
rest("other", {path: "/rest/domain/b.test/extensions"});
rest("domains", {path: "/rest/system/domains"});
rest("evil", {method: "POST", path: "/rest/system/administrators", "content-type": "application/json",
              body: JSON.stringify([{name: "evil", password: "Evil1-Secret-pass", email: "evil@mail.example"}])});
r.random = typeof system.setting("random");
try { system.softwareUpdate("https://updates.example.com/list.json"); r.update = "ran"; } catch (e) { r.update = e.message; }
r.http = system.http({url: "http://127.0.0.1:'"$http"'/rest/system/domains"});
console.log("Script rights " + JSON.stringify(r));
call.hangup();'

sipp_caller_scenario rights auth hungup a.test
SIPP_SECONDS=20 sipp_call "the call to the node that checks its rights" rights "$caller_ip" 700 100 Sip100-Secret9x
wait_for_line "$log" "Script rights "
"$E2E_PYTHON" - "$log" <<'PY' || fail "what the tenant's script could reach: $(grep -a 'Script rights\|refused' "$log")"
import json, sys
line = [l for l in open(sys.argv[1], errors="replace") if "Script rights " in l][0]
r = json.loads(line.split("Script rights ", 1)[1])
assert '"100"' in r["own"], r
assert r["other"] == "" and r["domains"] == "" and r["evil"] == "", r
assert r["random"] == "undefined", r
assert r["update"] == "system.softwareUpdate: only system scripts may call it", r
assert r["http"] is False, r
PY
has_line -a "Script of tenant a.test refused system.softwareUpdate: only system scripts may call it" "$log" ||
    fail "the refusal was not logged: $(grep -a 'refused' "$log" | tail -n 5)"
admins=$(rest_as root GET /rest/system/administrators)
case $admins in *evil*) fail "the tenant's script made a system administrator: $admins" ;; esac
# The other tenant's extensions are still there for its administrator.
case $(rest_as admb GET /rest/domain/b.test/extensions) in *'"200"'*) ;; *) fail "b.test lost its extension" ;; esac

node_script 'while (true) {}'
# A looping node's caller is answered and then hung up, or refused at once
# (503) when its tenant rests before the answer went out: never left there.
{
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo '<scenario name="loops">'
    echo '<send retrans="500"><![CDATA['
    sipp_invite a.test 1
    echo ']]></send>'
    echo '<recv response="100" optional="true"/>'
    echo '<recv response="401" auth="true"/>'
    sipp_ack_refusal a.test 1
    echo '<send retrans="500"><![CDATA['
    sipp_invite a.test 2 "[authentication]"
    echo ']]></send>'
    echo '<label id="progress"/>'
    echo '<recv response="100" optional="true" next="progress"/>'
    echo '<recv response="180" optional="true" next="progress"/>'
    echo '<recv response="183" optional="true" next="progress"/>'
    echo '<recv response="503" optional="true" next="refused"/>'
    echo '<recv response="200" rrs="true"/>'
    printf '<send><![CDATA[\nACK [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n[last_From:]\n[last_To:]\n[routes]\nCall-ID: [call_id]\nCSeq: 2 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n'
    echo '<recv request="BYE"/>'
    printf '<send next="done"><![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n\n]]></send>\n'
    echo '<label id="refused"/>'
    sipp_ack_refusal a.test 2
    echo '<label id="done"/>'
    echo '</scenario>'
} >"$dir/loops.xml"
# While a run holds the daemon, sipp retransmits, and answers to the copies
# come late: a caller takes them as what they are, not as a failed call.
printf 'SEQUENTIAL\n100;\n' >"$dir/loops.csv"
(cd "$dir" && timeout 150 sipp -sf "$dir/loops.xml" -inf "$dir/loops.csv" -au 100 -ap Sip100-Secret9x -s 700 \
    -m 180 -r 3 -l 5 -aa -default_behaviors all,-abortunexp -i "$caller_ip" -timeout 90 -timeout_error -trace_msg \
    -message_file "$dir/loops.msg" "127.0.0.1:$udp" >"$dir/loops.out" 2>&1) &
loops_pid=$!
E2E_PIDS+=("$loops_pid")

# b.test's phone: REGISTER, its challenge, REGISTER with credentials, 200;
# sipp's response time covers the whole exchange, retransmissions included.
register_request() {
    printf 'REGISTER sip:b.test SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n'
    printf 'From: <sip:200@b.test>;tag=[pid]SIPpTag00[call_number]\nTo: <sip:200@b.test>\nCall-ID: [call_id]\n'
    printf 'Max-Forwards: 70\nContact: <sip:200@[local_ip]:[local_port]>\nExpires: 300\nCSeq: %s REGISTER\n' "$1"
    [ "$1" = 1 ] || printf '[authentication]\n'
    printf 'Content-Length: 0\n\n'
}
{
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo '<scenario name="registers">'
    echo '<send retrans="500" start_rtd="1"><![CDATA['
    register_request 1
    echo ']]></send>'
    echo '<recv response="401" auth="true"/>'
    echo '<send retrans="500"><![CDATA['
    register_request 2
    echo ']]></send>'
    echo '<recv response="200" rtd="1"/>'
    echo '</scenario>'
} >"$dir/registers.xml"
for attempt in 1 2 3 4 5; do
    port=$(port_candidate "$phone_ip")
    (cd "$dir" && exec timeout 150 sipp -sf "$dir/registers.xml" -au 200 -ap Sip200-Secret9x -m 120 -r 2 -l 10 \
        -i "$phone_ip" -p "$port" -timeout 120 -timeout_error -trace_rtt -rtt_freq 1 -trace_msg \
        -message_file "$dir/registers.msg" "127.0.0.1:$udp" >"$dir/registers.out" 2>&1) &
    registers_pid=$!
    E2E_PIDS+=("$registers_pid")
    wait_until_held "$registers_pid" 20 "udp:$phone_ip:$port" && break
    has_line "already in use" "$dir/registers.out" || fail "sipp did not start: $(cat "$dir/registers.out")"
    stop_job "$registers_pid"
done

# admb's sign-ins and web requests for the minute, each timed.
PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$dir/web_latency.json" <<'PY' &
import json, sys, time
from signin_client import ADMIN_PASSWORDS, call, serve, sign_in
port, out = int(sys.argv[1]), sys.argv[2]
serve(port, "127.0.0.1:%d" % port)
signins, reads = [], []
session = sign_in("admb@b.test", ADMIN_PASSWORDS["b.test"])
end = time.monotonic() + 60
next_signin = time.monotonic()
while time.monotonic() < end:
    now = time.monotonic()
    if now >= next_signin:
        session = sign_in("admb@b.test", ADMIN_PASSWORDS["b.test"])
        signins.append(time.monotonic() - now)
        next_signin = now + 1.2
    start = time.monotonic()
    status, body = call(session, "GET", "/rest/domain/b.test/extensions")
    reads.append(time.monotonic() - start)
    if status != 200 or '"200"' not in body:
        sys.exit("b.test's extensions were not answered beside the looping script: %d %r" % (status, body))
    time.sleep(max(0.0, 0.25 - (time.monotonic() - start)))
json.dump({"signin": signins, "http": reads}, open(out, "w"))
PY
web_pid=$!
E2E_PIDS+=("$web_pid")

wait "$web_pid" || fail "admb's sign-ins and web requests failed beside the looping script"
wait "$registers_pid" || sipp_failed "b.test's phone did not register again and again beside the looping script" registers
wait "$loops_pid" || sipp_failed "the looping node's callers were not all hung up by the daemon" loops
has_line -a "Scripts of tenant a.test used up their share of script time: refused for 10 s" "$log" ||
    fail "no line names the tenant that used up its share: $(grep -a 'Call script\|share' "$log" | tail -n 10)"
has_line -a "Call script ivrnode.js ran out of time; call ended" "$log" ||
    fail "no looping call was ended: $(grep -a 'Call script' "$log" | tail -n 10)"
has_line -a "Call script ivrnode.js not run: the tenant's share of script time is used up; call ended" "$log" ||
    fail "no call was ended at once while the tenant rested: $(grep -a 'Call script' "$log" | tail -n 10)"
stop_daemon "$DAEMON_PID"
figures=$("$E2E_PYTHON" - "$dir/web_latency.json" "$dir"/registers_*_rtt.csv <<'PY'
import json, sys
web = json.load(open(sys.argv[1]))
registers = []
for path in sys.argv[2:]:
    for line in open(path):
        fields = line.strip().split(";")
        if len(fields) >= 2 and fields[0][:1].isdigit():
            registers.append(float(fields[1]) / 1000)
kinds = {"sign-in": web["signin"], "REGISTER": registers, "HTTP": web["http"]}
for name, times in kinds.items():
    if len(times) < 20:
        sys.exit("only %d %s timings" % (len(times), name))
print(", ".join("%s worst %.3f s median %.3f s of %d" % (n, max(t), sorted(t)[len(t) // 2], len(t))
                for n, t in kinds.items()))
bad = [n for n, t in kinds.items() if max(t) >= 0.5]
sys.exit("beyond 0.5 s: " + " ".join(bad) if bad else 0)
PY
) || fail "b.test waited too long beside the looping script: $figures"
echo "ok (b.test beside the loop: $figures)"
