#!/usr/bin/env bash
# The older tools on the web and FTP ports, against one daemon: phones fetch
# their generated file over FTP with curl and python3's ftplib (CWD, SIZE,
# RETR over a passive port), the model script given the user name each logged
# in with; a client that connects first to that passive
# port from another address gets no bytes; an outside system sets an
# extension's call state with the shared token; a trusted client's JSON
# request is answered, an unknown action 404; the call-control pages
# challenge a wrong password and answer a right one for an extension without
# a device with 404 "No registered device"; a phone app's request is
# answered by app.js; an SMS gateway's post by sms.js, a hotel system's by
# pms.js; a relay stand-in signed in by the relay secret carries SIP, STUN
# and HTTP through the tunnel; a signed-in administrator downloads music and
# the configuration archive.
source "$(dirname "$0")/harness.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"
"$E2E_PYTHON" -c 'import requests' 2>/dev/null ||
    fail "python3's requests is missing: install the Debian package python3-requests (scripts/setup.sh installs it)"

daemon_port ftp ip_ftp_port tcp 0.0.0.0
first_start_on_free_ports "soap_trusted_ip=127.0.0.1" "log_event_tftp=9" "log_event_webserver=9" \
    "sms_provider=gateway" "sms_recv_prefix=smsin"
root_signin_rows
TENANT_DOMAIN="<pms_recv_prefix>hotel</pms_recv_prefix><uhll_type>script</uhll_type>" tenant_rows 100
# Music sources for the session's downloads: a plain file name, and one whose
# ".." would reach the same file.
row mohs/901.xml "<domain>1</domain><type>file</type><file>bi_ced.wav</file>"
row mohs/902.xml "<domain>1</domain><type>file</type><file>audio_moh/../audio_moh/bi_ced.wav</file>"
mac=0004F2A1B2C3
pairing_end=$("$E2E_PYTHON" -c 'import struct, time; print(struct.pack("<Q", int((time.monotonic() + 3600) * 1e6)).hex())')
row macs/1.xml "<adr>$mac</adr><domain>1</domain><user>10</user><pass>device-pass-1</pass><pairing>$pairing_end</pairing>"
cat >"$dir/model.js" <<'JS'
system.getVendorModelDhcp = function (mac, vendorClass, hostName, ip) { return undefined; };
system.getVendorModelHttp = function (mac, userAgent) { return undefined; };
system.getVendorModelSip = function (vendor, model, version, mac) { return undefined; };
system.getVendorModelTftp = function (file, user) {
  if (file != 'prov/cfg0004f2a1b2c3.xml') return undefined;
  // The name the phone logged in with over FTP.
  return { vendor: 'Yealink', model: 'T46S', mac: '0004F2A1B2C3', show: true, encoding: 'cfg',
           response: '{require-credentials}account.1.user = 100\naccount.1.password = {password}\n' +
                     'ftp.user = ' + user + '\n' };
};
JS
cat >"$dir/app.js" <<'JS'
system.app = function (r) {
  return { code: 200, 'content-type': 'text/xml', body: '<menu user="' + r.user + '" mac="' + r.username + '" path="' + r.path + '"/>' };
};
JS
cat >"$dir/sms.js" <<'JS'
system.sms = {
  recv: function (method, path, domain, provider, policy, body, received) {
    var m = JSON.parse(body);
    return { code: 202, explanation: 'Accepted', type: 'application/json', content: '{"got":"' + m.text + '","path":"' + path + '"}' };
  }
};
JS
cat >"$dir/pms.js" <<'JS'
system.pms = function (tenant, kind, e, reply) {
  if (kind != 'web') return;
  var agent = '';
  for (var i = 0; i < e.headers.length; i++) if (e.headers[i].name == 'X-Hotel') agent = e.headers[i].value;
  reply(200, 'Ok', 'text/plain', 'pms ' + tenant + ' ' + e.method + ' ' + e.url + ' ' + agent + ' ' + e.body);
};
JS
start_test_daemon

problems=()
cd "$dir"
# A file's text for a problem's line (nothing when it is not there).
show() { cat "$@" 2>&1 || true; }
want="account.1.password = pw100secret"

# 1. curl: PWD, CWD prov, PASV (after its EPSV is refused), TYPE, SIZE, RETR.
curl -sS -v --ftp-pasv --max-time 20 -o "$dir/curl.cfg" "ftp://127.0.0.1:$ftp/prov/cfg0004f2a1b2c3.xml" \
    >"$dir/curl.out" 2>&1 || problems+=("curl over FTP failed: $(show "$dir/curl.out")")
has_line -Fx -- "$want" "$dir/curl.cfg" || problems+=("curl's file lacks the account: $(show "$dir/curl.cfg" "$dir/curl.out")")
has_line -Fx -- "ftp.user = anonymous" "$dir/curl.cfg" ||
    problems+=("the model script did not get curl's user name: $(show "$dir/curl.cfg")")

# 2. ftplib, and a stranger on 127.0.0.2 who reaches the passive port first.
"$E2E_PYTHON" - "$ftp" >"$dir/ftplib.out" 2>&1 <<'PY' || problems+=("ftplib: $(show "$dir/ftplib.out")")
import ftplib, re, socket, sys
port = int(sys.argv[1])
f = ftplib.FTP()
f.connect("127.0.0.1", port, timeout=10)
f.login("phone", "anything")
f.cwd("prov")
size = f.size("cfg0004f2a1b2c3.xml")
chunks = []
f.retrbinary("RETR cfg0004f2a1b2c3.xml", chunks.append)
data = b"".join(chunks)
assert size == len(data), (size, len(data))
assert b"account.1.password = pw100secret" in data, data
assert b"\nftp.user = phone\n" in data, data
# The stranger: the passive port answers it nothing, and RETR has no data
# connection to send on.
reply = f.sendcmd("PASV")
numbers = [int(n) for n in re.search(r"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", reply).groups()]
stranger = socket.socket()
stranger.settimeout(10)
stranger.bind(("127.0.0.2", 0))
stranger.connect(("127.0.0.1", numbers[4] * 256 + numbers[5]))
got = stranger.recv(100)
assert got == b"", got
f.putcmd("RETR cfg0004f2a1b2c3.xml")
line = f.getline()
assert line.startswith("226"), line
f.quit()
print("ftplib ok")
PY
eventually 10 has_line -E "FTP: data connection from 127.0.0.2 on port [0-9]+ refused" "$log" ||
    problems+=("no log line of the refused stranger: $(grep -a "FTP" "$log" | tail -n 60 || true)")

# 3. The outside call state by the shared token; a wrong one is 404.
code=$(curl -s -o "$dir/config.out" -w '%{http_code}' -X POST -H "Host: 127.0.0.1:$http" -u admin:rootpw \
    --data '{"presence_auth_token":"outside-token"}' "http://127.0.0.1:$http/rest/system/config")
[ "$code" = 200 ] || problems+=("setting presence_auth_token over REST: $code $(show "$dir/config.out")")
code=$(curl -s -o /dev/null -w '%{http_code}' \
    "http://127.0.0.1:$http/call_state.htm?domain=pbx.test&user=100&token=outside-token&number=4930123")
[ "$code" = 200 ] || problems+=("call_state.htm with the token: $code")
code=$(curl -s -o "$dir/state.out" -w '%{http_code}' \
    "http://127.0.0.1:$http/call_state.htm?domain=pbx.test&user=100&token=wrong&number=4930123")
[ "$code" = 404 ] && has_line -F "Please provide the parameters" "$dir/state.out" ||
    problems+=("call_state.htm with a wrong token: $code $(show "$dir/state.out")")

# 4. JSON: a trusted client's unknown action is 404; from 127.0.0.2 (not
# trusted) the request is answered without running it.
code=$(curl -s -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' \
    --data '{"action":"no-such-action"}' "http://127.0.0.1:$http/feed")
[ "$code" = 404 ] || problems+=("an unknown JSON action: $code")
code=$(curl -s -o "$dir/trunks.out" -w '%{http_code}' -H 'Content-Type: application/json' \
    --data '{"action":"list-trunks"}' "http://127.0.0.1:$http/feed")
[ "$code" = 200 ] || problems+=("list-trunks: $code $(show "$dir/trunks.out")")
code=$(curl -s -o /dev/null -w '%{http_code}' --interface 127.0.0.2 -H 'Content-Type: application/json' \
    --data '{"action":"no-such-action"}' "http://127.0.0.1:$http/feed")
[ "$code" = 200 ] || problems+=("an untrusted JSON client: $code")

# 5. Call control for 100, which has no phone registered.
code=$(curl -s -o /dev/null -w '%{http_code}' -u "100@pbx.test:wrong" \
    "http://127.0.0.1:$http/answer_call.htm?user=100@pbx.test")
[ "$code" = 401 ] || problems+=("answer_call.htm with a wrong password: $code")
status=$(curl -s -o /dev/null -w '%{http_code}' -u "100@pbx.test:pw100secret" \
    "http://127.0.0.1:$http/answer_call.htm?user=100@pbx.test")
[ "$status" = 404 ] || problems+=("answer_call.htm for an account without a device: $status")

# 6. A phone app below app/: found by the MAC in its User-Agent, answered by app.js.
code=$(curl -s -o "$dir/app.out" -w '%{http_code}' -A "Yealink SIP-T46S 66.86.0.15 00:04:f2:a1:b2:c3" \
    -u "0004f2a1b2c3:device-pass-1" "http://127.0.0.1:$http/app/menu.xml")
[ "$code" = 200 ] && has_line -F '<menu user="10" mac="0004F2A1B2C3" path="/app/menu.xml"/>' "$dir/app.out" ||
    problems+=("app/ request: $code $(show "$dir/app.out")")
code=$(curl -s -o /dev/null -w '%{http_code}' -A "Yealink 0004F2A1B2C3" -u "0004F2A1B2C3:wrong" \
    "http://127.0.0.1:$http/app/menu.xml")
[ "$code" = 403 ] || problems+=("app/ request with a wrong password: $code")

# 7. An SMS gateway (python3-requests) posts to the prefix; sms.js answers.
"$E2E_PYTHON" - "$http" >"$dir/sms.out" 2>&1 <<'PY' || problems+=("SMS reception: $(show "$dir/sms.out")")
import requests, sys
r = requests.post("http://127.0.0.1:%s/smsin/inbound?id=7" % sys.argv[1], json={"text": "hello"}, timeout=10)
assert r.status_code == 202 and r.reason == "Accepted", (r.status_code, r.reason, r.text)
assert r.json() == {"got": "hello", "path": "smsin/inbound?id=7"}, r.text
r = requests.get("http://127.0.0.1:%s/smsin/4/nokey.jpg" % sys.argv[1], timeout=10)
assert r.status_code == 404, (r.status_code, r.text)
print("sms ok")
PY

# 8. A hotel system posts to the tenant's PMS prefix; pms.js answers it.
curl -s -o "$dir/pms.out" -H "Host: pbx.test" -H "X-Hotel: front-desk" --data 'room=101' \
    "http://127.0.0.1:$http/hotel/checkin?r=1" || true
has_line -Fx "pms 1 POST hotel/checkin?r=1 front-desk room=101" "$dir/pms.out" ||
    problems+=("PMS reception: $(show "$dir/pms.out")")

# 9. A relay stand-in, signed in by the relay secret the operator set,
# carries a sipp REGISTER (type 1, the 401 back in a type-2 frame), a STUN
# binding request and a curl HTTP request (type 4).
command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"
code=$(curl -s -o "$dir/relay-config.out" -w '%{http_code}' -X POST -H "Host: 127.0.0.1:$http" -u admin:rootpw \
    --data '{"tunnel_relay_secret":"relay-Secret-7q"}' "http://127.0.0.1:$http/rest/system/config")
[ "$code" = 200 ] || problems+=("setting tunnel_relay_secret over REST: $code $(show "$dir/relay-config.out")")
"$E2E_PYTHON" "$E2E_HERE/tunnel_relay_stand_in.py" "$http" "$dir/relay.ports" "$dir/relay.notes" relay-Secret-7q \
    >"$dir/relay.out" 2>&1 &
relay_pid=$!
eventually 10 test -s "$dir/relay.ports" || problems+=("the relay stand-in did not start: $(show "$dir/relay.out")")
read -r relay_udp relay_tcp <"$dir/relay.ports" || true
cat >"$dir/register.xml" <<'XML'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="register through the tunnel">
<send retrans="500"><![CDATA[
REGISTER sip:pbx.test SIP/2.0
Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]
From: <sip:100@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:100@pbx.test>
Call-ID: [call_id]
CSeq: 1 REGISTER
Contact: <sip:100@[local_ip]:[local_port]>
Max-Forwards: 70
Expires: 300
Content-Length: 0

]]></send>
<recv response="401"/>
</scenario>
XML
(cd "$dir" && timeout 30 sipp -sf "$dir/register.xml" -m 1 -i 127.0.0.1 -p 0 -timeout 20 -timeout_error \
    "127.0.0.1:$relay_udp" >"$dir/sipp-register.out" 2>&1) ||
    problems+=("sipp's REGISTER through the tunnel got no 401: $(tail -n 5 "$dir/sipp-register.out" 2>&1 || true)")
curl -s -o "$dir/tunnel-http.out" -H "Host: pbx.test" --max-time 10 "http://127.0.0.1:$relay_tcp/robots.txt" || true
eventually 10 has_line -Fx "http closed" "$dir/relay.notes" || true
for note in "stun answered" "sip SIP/2.0 401 " "http data"; do
    has_line -F -- "$note" "$dir/relay.notes" || problems+=("through the tunnel, no '$note': $(show "$dir/relay.notes" "$dir/relay.out")")
done
has_line -F "robots.txt" "$dir/tunnel-http.out" || problems+=("curl through the tunnel: $(show "$dir/tunnel-http.out")")
kill "$relay_pid" 2>/dev/null || true
wait "$relay_pid" 2>/dev/null || true

# 10. A signed-in system administrator downloads a music file and the
# configuration archive; a cell with ".." streams nothing.
sid=$(PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" <<'PY'
import hashlib, re, sys
from signin_client import answer, check, get_password, login, serve
serve(int(sys.argv[1]), "pbx.test")
ch = get_password("admin")
r, data = login("admin", ch, answer("admin", hashlib.md5(b"rootpw").hexdigest(), ch))
check(r.status == 200, "root sign-in: %d %r" % (r.status, data))
print(re.match(r"session=([0-9a-z]+)", r.getheader("Set-Cookie") or "").group(1))
PY
) || problems+=("root sign-in for the downloads failed")
fetch() { curl -s -o "$dir/$1" -w '%{http_code} %{content_type}' -b "session=$sid" -H "Host: pbx.test" "http://127.0.0.1:$http/$2"; }
got=$(fetch moh.wav "audio.wav?type=moh&id=901")
[ "$got" = "200 audio/wav" ] && cmp -s <(tail -c 1000 "$dir/moh.wav") <(tail -c 1000 "$dir/audio_moh/bi_ced.wav") ||
    problems+=("audio.wav of a music source: $got")
got=$(fetch dotdot.out "audio.wav?type=moh&id=902")
[ "${got%% *}" != 200 ] || problems+=("audio.wav of a cell with ..: $got")
got=$(fetch pbx.tar "pbx.tar")
[ "$got" = "200 application/x-tar" ] && tar -tf "$dir/pbx.tar" >/dev/null 2>&1 ||
    problems+=("pbx.tar: $got $(tar -tf "$dir/pbx.tar" 2>&1 | head -3)")

cd /
stop_daemon "$DAEMON_PID"
[ ${#problems[@]} -eq 0 ] || fail "$(printf '%s\n' "${problems[@]}")"
echo "legacy web ports test passed"
