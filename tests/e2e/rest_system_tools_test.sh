#!/usr/bin/env bash
# The system administrator's tools against the running daemon with curl, as
# root, as a system administrator and as a tenant administrator (made over
# REST): the status snapshot against what iproute2 and coreutils show; a
# static DNS entry that sends the HTTP relay to nginx on 127.0.0.7 (plain, and
# TLS with a certificate nobody trusts, reached only with "validate": false);
# the test mail at aiosmtpd; a software update held by a slow server (409 for
# a second one); a symbolic link out of the root refused to the editor.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/tls_peers.sh"
source "$(dirname "$0")/smtp_peer.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"
command -v ip >/dev/null || fail "ip is missing: install the Debian package iproute2 (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_webclient=9"
root_signin_rows
tls_ca "$dir/ca"
tls_leaf "$dir/ca" smtp mx.test "IP:127.0.0.1"
tls_leaf "$dir/ca" update update.test "IP:127.0.0.1"
# nginx's authority is not among the trusted certificates.
tls_ca "$dir/ca2"
tls_leaf "$dir/ca2" relay relay.test "DNS:relay.test"
row certificates/1.xml "<subject>Test Root</subject><type>server</type><public>$(cat "$dir/ca/root.pem")</public>"
smtp_server mx
"$E2E_PYTHON" "$E2E_HERE/settings_edit.py" "$dir/pbx.xml" "email_smtp=127.0.0.1:$SMTP_PORT" "email_user=mailer" \
    "email_from=PBX <pbx@pbx.test>" "email_list_performance=ops@report.test" "sys_name=Tools PBX"
sed -i 's#<email_pass encrypted="true">[^<]*</email_pass>#<email_pass>mail-secret</email_pass>#' "$dir/pbx.xml"

# nginx on 127.0.0.7: plain on one port, TLS on another.
nginx_on 127.0.0.7 2 "    listen 127.0.0.7:@PORT1@;
    listen 127.0.0.7:@PORT2@ ssl;
    ssl_certificate $dir/ca2/relay.pem;
    ssl_certificate_key $dir/ca2/relay.key;
    location /probe { add_header X-Probe one always; add_header X-Probe two always; return 202 'probe \"body\"'; }"
plain=${NGINX_PORTS[0]} secure=${NGINX_PORTS[1]}

# The update server holds every answer until the test releases it.
"$E2E_PYTHON" - "$dir" "$dir/ca/update.pem" "$dir/ca/update.key" >"$dir/update.log" 2>&1 <<'PY' &
import http.server, os, ssl, sys, time
out, cert, key = sys.argv[1:4]
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        open(os.path.join(out, "update.asked"), "a").write(self.path + "\n")
        end = time.time() + 60
        while time.time() < end and not os.path.exists(os.path.join(out, "update.release")):
            time.sleep(0.05)
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
open(os.path.join(out, "update.tmp"), "w").write(str(server.server_address[1]))
os.rename(os.path.join(out, "update.tmp"), os.path.join(out, "update.port"))
server.serve_forever()
PY
E2E_PIDS+=("$!")
for ((i = 0; i < 100; i++)); do [ -s "$dir/update.port" ] && break; nap 0.1; done
[ -s "$dir/update.port" ] || fail "the update server did not start: $(cat "$dir/update.log")"
start_test_daemon

# Root makes the tenant, a system administrator and a tenant administrator; their sessions.
PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$dir/cookies" <<'PY' || fail "the administrators were not made"
import hashlib, sys
from signin_client import ok, serve, sign_in
serve(int(sys.argv[1]), "pbx.test:%s" % sys.argv[1])
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
ok(root, "POST", "/rest/system/domains", ["pbx.test"], '"ok"')
ok(root, "POST", "/rest/system/administrators", [{"name": "sys", "password": "Sys1-Secret-pass", "email": "sys@pbx.test"}],
   "true")
ok(root, "POST", "/rest/domain/pbx.test/config",
   {"admins": [{"name": "ten", "password": "Ten1-Secret-pass", "email": "ten@pbx.test"}]}, '"ok"')
sys_cookie = sign_in("sys", "Sys1-Secret-pass")
ten_cookie = sign_in("ten@pbx.test", "Ten1-Secret-pass")
open(sys.argv[2], "w").write("%s\n%s\n" % (sys_cookie, ten_cookie))
PY
sys_cookie=$(sed -n 1p "$dir/cookies")
ten_cookie=$(sed -n 2p "$dir/cookies")
base="http://127.0.0.1:$http/rest/system"
# as WHO METHOD PATH [BODY]: the status in $code, the body in $dir/body.
as() {
    local who=$1 method=$2 path=$3 body=${4-}
    local -a auth
    case $who in
        root) auth=(-u admin:rootpw) ;;
        sys) auth=(-H "Cookie: $sys_cookie") ;;
        tenant) auth=(-H "Cookie: $ten_cookie") ;;
    esac
    if [ -n "$body" ]; then
        code=$(curl -s -o "$dir/body" -w "%{http_code}" -H "Host: pbx.test:$http" "${auth[@]}" -X "$method" \
            -H "Content-Type: application/json" --data-binary "$body" "$base$path")
    else
        code=$(curl -s -o "$dir/body" -w "%{http_code}" -H "Host: pbx.test:$http" "${auth[@]}" -X "$method" "$base$path")
    fi
}
json() { "$E2E_PYTHON" -c "import json,sys; d=json.load(open(sys.argv[1])); print($1)" "$dir/body"; }

# ---- status ----
as tenant GET /status
[ "$code" = 403 ] || fail "the status for a tenant administrator: $code"
as tenant GET /testemail
[ "$code" = 403 ] || fail "the SMTP clients' state for a tenant administrator: $code"
as sys GET /status
[ "$code" = 200 ] || fail "status: $code $(cat "$dir/body")"
got_mac=$(json 'd["mac"]')
want_mac=$(ip -br link | awk '{ print toupper($3) }' | tr -d ':' | grep -v '^000000000000$' | grep -E '^[0-9A-F]{12}$' | sort -u | xargs)
[ "$(xargs -n1 <<<"$got_mac" | sort -u | xargs)" = "$want_mac" ] || fail "mac: '$got_mac', ip shows '$want_mac'"
got_ip=$(json '" ".join(d["pbx_server_ip"])')
want_ip=$(ip -4 -o addr | awk '{ sub(/\/.*/, "", $4); print $4 }' | LC_ALL=C sort -u | xargs)
[ "$got_ip" = "$want_ip" ] || fail "pbx_server_ip: '$got_ip', ip shows '$want_ip'"
read -r avail blocks < <(stat -f -c '%a %b' "$dir")
want_fs=$((avail * 100 / blocks))
got_fs=$(json 'd["fsstat"]')
got_fs=${got_fs%\%}
[ $((got_fs - want_fs)) -le 1 ] && [ $((want_fs - got_fs)) -le 1 ] || fail "fsstat: $got_fs%, stat gives $want_fs%"
[ "$(json 'd["domains"]')" = 1 ] || fail "domains: $(cat "$dir/body")"

# ---- DNS entry and relay ----
as sys POST /dns '{"type":"mx","name":"relay.test","value":"127.0.0.7"}'
[ "$code" = 400 ] || fail "an MX entry: $code"
as sys POST /dns '{"type":"a","name":"Relay.Test","value":"127.0.0.7"}'
[ "$code" = 200 ] || fail "the A entry: $code"
as sys GET /dns
grep -q '{"type":"A","name":"relay.test","value":"127.0.0.7"}' "$dir/body" || fail "dns list: $(cat "$dir/body")"
as sys POST /http '{"url":"http://relay.test:'"$plain"'/probe","header":"X-A: 1\nGET /evil HTTP/1.1"}'
[ "$code" = 400 ] || fail "a header line that is no field: $code"
as sys POST /http '{"url":"http://relay.test:'"$plain"'/probe","header":"X-Test: yes"}'
[ "$code" = 200 ] || fail "relay: $code"
[ "$(json 'd["code"], d["data"], [h["value"] for h in d["headers"] if h["name"].lower() == "x-probe"]')" = \
    "202 probe \"body\" ['one', 'two']" ] || fail "the relayed answer: $(cat "$dir/body")"
eventually 20 grep -q "GET /probe HTTP" "$dir/nginx/access.log" || fail "nginx did not log /probe"
grep -q "/evil" "$dir/nginx/access.log" && fail "the refused header line reached nginx"
as sys POST /http '{"url":"https://relay.test:'"$secure"'/probe"}'
[ "$(json 'd["code"]')" != 202 ] || fail "an untrusted certificate passed: $(cat "$dir/body")"
as sys POST /http '{"url":"https://relay.test:'"$secure"'/probe","validate":false}'
[ "$(json 'd["code"]')" = 202 ] || fail "validate false: $(cat "$dir/body")"
as sys POST /http '{"url":"ftp://relay.test/probe"}'
[ "$(cat "$dir/body")" = '{"code":500,"data":"","headers":[]}' ] || fail "ftp: $(cat "$dir/body")"

# ---- test mail ----
as sys POST /testemail '{"subject":"Probe","body":"The test mail."}'
[ "$code" = 200 ] || fail "test mail: $code"
n=$(mail_to mx ops@report.test "Tools PBX: Probe" 30)
[ -n "$n" ] || fail "no test mail"

# ---- software update ----
as sys GET /swupdate
[ "$(cat "$dir/body")" = '{"total":0,"done":0,"initiated":false,"finished":false,"success":false}' ] ||
    fail "update state before: $(cat "$dir/body")"
as sys PUT /swupdate '{"url":"https://127.0.0.1:'"$(cat "$dir/update.port")"'/list"}'
[ "$code" = 200 ] || fail "update start: $code"
eventually 10 test -s "$dir/update.asked" || fail "the update server was not asked: $(tail -n 20 "$log")"
as sys GET /swupdate
[ "$(json 'd["initiated"], d["finished"]')" = "True False" ] || fail "update running: $(cat "$dir/body")"
as sys PUT /swupdate '{"url":"https://127.0.0.1:'"$(cat "$dir/update.port")"'/other"}'
[ "$code" = 409 ] || fail "a second update: $code"
touch "$dir/update.release"
eventually 10 sh -c "curl -s -H 'Host: pbx.test:$http' -H 'Cookie: $sys_cookie' '$base/swupdate' | grep -q '\"finished\":true'" ||
    fail "the update did not end"

# ---- file editor ----
mkdir -p "$dir/../outside.$$"
echo secret >"$dir/../outside.$$/file"
ln -s "$dir/../outside.$$" "$dir/outlink"
as sys GET "/textedit?path=outlink/file"
[ "$code" = 403 ] || fail "a link out of the root: $code $(cat "$dir/body")"
as root GET "/textedit?path=outlink/file"
[ "$code" = 200 ] && [ "$(cat "$dir/body")" = secret ] || fail "root through the link: $code"
rm -rf "$dir/../outside.$$"

stop_daemon "$DAEMON_PID"
echo "rest system tools: ok"
