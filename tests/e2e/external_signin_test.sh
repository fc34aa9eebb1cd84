#!/usr/bin/env bash
# Sign-in through the tenant's own Keycloak server: the browser posts the
# authorization code to the session resource, the daemon exchanges it at a
# stand-in Keycloak (HTTPS with a test authority; no Keycloak runs here) for
# an access token and the userinfo's e-mail, and signs in the account of the
# tenant that has it; the tenant's server naming the system administrator's
# address signs nobody in.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/tls_peers.sh"

first_start_on_free_ports "log_event_webclient=9"
root_signin_rows
tls_ca "$dir/ca"
tls_leaf "$dir/ca" idp idp.test "IP:127.0.0.1"
row certificates/1.xml "<subject>Test Root</subject><type>server</type><public>$(cat "$dir/ca/root.pem")</public>"

# The stand-in: the token endpoint gives a token for the code, userinfo the
# address the code was made for.
"$E2E_PYTHON" - "$dir" "$dir/ca/idp.pem" "$dir/ca/idp.key" >"$dir/idp.log" 2>&1 <<'PY' &
import http.server, json, os, ssl, sys, urllib.parse
out, cert, key = sys.argv[1:4]
emails = {"code-ann": "Ann@Mail.Example", "code-sys": "sys@mail.example"}
class H(http.server.BaseHTTPRequestHandler):
    def reply(self, body):
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_POST(self):
        form = urllib.parse.parse_qs(self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode())
        ok = self.path == "/realms/master/protocol/openid-connect/token" and form.get("client_id") == ["pbx"] \
            and form.get("client_secret") == ["kc-secret"] and form.get("grant_type") == ["authorization_code"]
        self.reply({"access_token": "token-" + form["code"][0]} if ok else {})
    def do_GET(self):
        token = self.headers.get("Authorization", "")[len("Bearer token-"):]
        ok = self.path == "/realms/master/protocol/openid-connect/userinfo" and token in emails
        self.reply({"email": emails[token]} if ok else {})
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(os.path.join(out, "idp.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(out, "idp.tmp"), os.path.join(out, "idp.port"))
server.serve_forever()
PY
E2E_PIDS+=("$!")
for ((i = 0; i < 100; i++)); do [ -s "$dir/idp.port" ] && break; nap 0.1; done
[ -s "$dir/idp.port" ] || fail "the Keycloak stand-in did not start: $(cat "$dir/idp.log")"
start_test_daemon

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$(cat "$dir/idp.port")" <<'PY'
import hashlib, json, re, sys
from signin_client import check, ok, request, serve, sign_in
port, idp = int(sys.argv[1]), int(sys.argv[2])
HOST = "pbx.test:%d" % port
serve(port, HOST)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
ok(root, "POST", "/rest/system/domains", ["pbx.test"], '"ok"')
ok(root, "POST", "/rest/domain/pbx.test/addacc",
   {"type": "extensions", "account_ext": "41", "password": "Sip41-Secret9x"}, "{}")
ok(root, "POST", "/rest/domain/pbx.test/user_settings/41", {"email_address": "ann@mail.example"}, "{}")
ok(root, "POST", "/rest/system/administrators", [{"name": "sys", "password": "Sys1-Secret-pass", "email": "sys@mail.example"}],
   "true")
sso = {"keycloak_address": "127.0.0.1:%d" % idp, "keycloak_client_id": "pbx", "keycloak_client_secret": "kc-secret"}
ok(root, "POST", "/rest/domain/pbx.test/settings", {"sso_login_settings": json.dumps(sso)})
r, data = request("POST", "/rest/system/session", {"name": "keycloak", "value": "code-ann"})
key = json.loads(data) if r.status == 200 else None
check(isinstance(key, str) and len(key) == 20, "Keycloak sign-in: %d %r" % (r.status, data))
r, data = request("GET", "/rest/system/session", headers={"Cookie": "session=" + key})
check(json.loads(data)["type"] == "user" and json.loads(data)["cuser"] == "41", "the signed-in account: %r" % data)
r, data = request("POST", "/rest/system/session", {"name": "keycloak", "value": "code-sys"})
check(data == b"false", "the tenant's Keycloak named the system administrator: %r" % data)
print("client ok")
PY
grep -q "openid-connect/userinfo" "$log" || fail "the web client's requests were not logged"
! grep -q "kc-secret\|token-code" "$log" || fail "a secret reached the log"

stop_daemon "$DAEMON_PID"
echo "ok"
