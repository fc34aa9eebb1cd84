#!/usr/bin/env bash
# System administration over REST on a running daemon: the settings before and
# after root signs in (secrets read false, a write reaches pbx.xml), system
# administrators made by root with the rights of their type, certificates
# made by OpenSSL uploaded with the wrong and the right key and then presented
# by the HTTPS port to openssl s_client, the public download of a signing
# certificate, and modified web files of two tenants with names that try to
# climb out of the web directories.
source "$(dirname "$0")/harness.sh"

command -v openssl >/dev/null || fail "openssl is missing: install the Debian package openssl"

first_start_on_free_ports
root_signin_rows

certs=$dir/certs
mkdir -p "$certs"
(
    cd "$certs"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.pem -subj /CN=pbx.a.test -days 30
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key -out ec.pem \
        -subj /CN=pbx.a.test -days 30
    openssl req -x509 -newkey rsa:2048 -nodes -keyout sig.key -out sig.pem -subj /CN=sig.a.test -days 30
) >/dev/null 2>&1 || fail "openssl could not make the test certificates"
open_test_dir

log=$dir/daemon.log
start_listening_daemon "$log" --log 9

# The subject of the certificate the HTTPS port presents for pbx.a.test.
presented_subject() {
    openssl s_client -connect "127.0.0.1:$https" -servername pbx.a.test </dev/null 2>/dev/null |
        openssl x509 -noout -subject 2>/dev/null
}

ids=$dir/ids.json
PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$certs" "$ids" <<'PY'
import base64, hashlib, json, re, sys
from signin_client import call, check, ok, serve, sign_in, two_tenants
port, certs, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
serve(port, "127.0.0.1:%d" % port)
md5 = lambda t: hashlib.md5(t.encode()).hexdigest()

# The settings before login: the five branding settings, nothing else.
public = json.loads(ok(None, "GET", "/rest/system/config"))
check(sorted(public) == ["app_copyright", "app_doc", "app_link", "app_login_text", "app_product"],
      "settings without login: %r" % sorted(public))
status, _ = call(None, "POST", "/rest/system/config", {"sys_name": "Nobody"})
check(status == 403, "a write without login: %d" % status)

root = sign_in("admin", md5("rootpw"))
ok(root, "POST", "/rest/system/config", {"sys_name": "Test"}, "{}")
ok(root, "GET", "/rest/system/config?name=email_pass", want="false")
every = json.loads(ok(root, "GET", "/rest/system/config"))
check(every["sys_name"] == "Test" and every["email_pass"] is False and every["pw_pass"] is False
      and "random" not in every, "all settings: %r" % {k: every.get(k) for k in ("sys_name", "email_pass", "pw_pass")})

# System administrators: a manager may manage them, a plain one may not.
ok(root, "POST", "/rest/system/administrators",
   [{"name": "ops", "password": "0ps-Manager#1", "type": "manager"}, {"name": "plain", "password": "Pl4in-Admin#2"}],
   "true")
ops = sign_in("ops", "0ps-Manager#1")
plain = sign_in("plain", "Pl4in-Admin#2")
names = [a["name"] for a in json.loads(ok(ops, "GET", "/rest/system/administrators"))]
check(names == ["ops", "plain"], "administrators %r" % names)
status, data = call(plain, "GET", "/rest/system/administrators")
check(status == 403 and data == '{"error":"permission_denied","field":""}', "plain administrator: %d %r" % (status, data))
ok(ops, "POST", "/rest/system/administrators", {"name": "plain", "password": "N3w-Plain#3"}, "true")

# Certificates: the key must belong to the certificate.
pem = lambda name: open("%s/%s" % (certs, name)).read()
def upload(cookie, kind, cert, key):
    return ok(cookie, "POST", "/rest/system/certs", {"type": kind, "public": pem(cert), "private": pem(key)})
check(upload(root, "default", "rsa.pem", "ec.key") == "false", "RSA certificate with the EC key")
check(upload(root, "default", "ec.pem", "rsa.key") == "false", "EC certificate with the RSA key")
# The built-in authorities are rows too: ours are those of the test's names.
ours = lambda: [c for c in json.loads(ok(root, "GET", "/rest/system/certs")) if c["subject"] in ("pbx.a.test", "sig.a.test")]
check(ours() == [], "a refused upload was stored")
check(upload(root, "default", "rsa.pem", "rsa.key") == "true", "RSA certificate with its key")
check(upload(root, "ss-domain", "sig.pem", "sig.key") == "true", "signing certificate")
check(upload(root, "server", "ec.pem", "ec.key") == "true", "server certificate")
listed = ours()
by_type = {c["type"]: c["id"] for c in listed}
check(sorted(by_type) == ["default", "server", "ss-domain"], "certificates %r" % listed)
check("PRIVATE" not in ok(root, "GET", "/rest/system/certs"), "a key in the list")
json.dump(by_type, open(out, "w"))

# Modified web files per tenant.
adma, admb = two_tenants(root)
ok(root, "POST", "/rest/domain/a.test/addacc",
   {"type": "extensions", "account_ext": "100", "password": "Sip100-Secret9x", "web_pass": "Web100-Secret9x"}, "{}")
user = sign_in("100@a.test", "Web100-Secret9x")
mine = "<html><body>A's own welcome page</body></html>\n" * 3
b64 = base64.b64encode(mine.encode()).decode()
ok(adma, "PUT", "/rest/domain/a.test/webtempl?name=welcome.htm&encoding=base64", {"content": b64, "comment": "ours"},
   "true")
back = json.loads(ok(adma, "GET", "/rest/domain/a.test/webtempl?name=welcome.htm&encoding=base64"))
check(base64.b64decode(back["content"]).decode() == mine and back["comment"] == "ours", "a.test's copy %r" % back)
other = json.loads(ok(admb, "GET", "/rest/domain/b.test/webtempl?name=welcome.htm"))
check(other["content"] == other["template"] and other["content"] != mine and other["comment"] == "",
      "b.test reads %r" % {k: other[k][:40] for k in other})
everywhere = json.loads(ok(root, "GET", "/rest/system/webtempl"))
check([(w["name"], w["domain"], w["user"]) for w in everywhere] == [("welcome.htm", "a.test", "")],
      "root's list %r" % everywhere)
for cookie, path, why in ((adma, "/rest/domain/a.test/webtempl?name=../pbx.xml", "unsupported"),
                          (user, "/rest/user/self/webtempl?name=../../etc/passwd", "unsupported"),
                          (root, "/rest/system/pagedefault/..%2F..%2Fetc%2Fpasswd", "unsupported")):
    status, data = call(cookie, "GET", path)
    check(status == 404 and data == '{"error":"%s","field":""}' % why, "%s: %d %r" % (path, status, data[:80]))
print("rest ok")
PY

by_type() { "$E2E_PYTHON" -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$ids" "$1"; }

# The HTTPS port presents the uploaded default certificate, and the built-in
# one again once it is deleted.
subject=$(presented_subject)
[[ "$subject" == *"CN = pbx.a.test"* || "$subject" == *"CN=pbx.a.test"* ]] ||
    fail "the HTTPS port presents $subject, not the uploaded certificate"
curl -s -o /dev/null -w '%{http_code}' -X DELETE -H "Host: 127.0.0.1:$http" -u admin:rootpw \
    "http://127.0.0.1:$http/rest/system/certs?id=$(by_type default)" | has_line -x 200 ||
    fail "DELETE of the default certificate"
subject=$(presented_subject)
[ -n "$subject" ] && [[ "$subject" != *"pbx.a.test"* ]] || fail "after the deletion the HTTPS port presents $subject"

# Signing certificates are public, DER; other certificates are not.
curl -s -o "$dir/sig.der" -H "Host: 127.0.0.1:$http" "http://127.0.0.1:$http/rest/system/certs/$(by_type ss-domain)"
openssl x509 -inform DER -in "$dir/sig.der" -noout -subject | has_line "sig.a.test" ||
    fail "the signing certificate did not download as DER"
code=$(curl -s -o /dev/null -w '%{http_code}' -H "Host: 127.0.0.1:$http" \
    "http://127.0.0.1:$http/rest/system/certs/$(by_type server)")
[ "$code" = 403 ] || fail "a server certificate downloads without login: $code"

stop_daemon "$DAEMON_PID"
grep -q "<sys_name>Test</sys_name>" "$dir/pbx.xml" || fail "pbx.xml does not hold the new sys_name"
grep -rqa 'Change admin parameter &quot;password&quot; for &quot;plain&quot; to \*\*\*\*\*\*\*\*\|Change admin parameter "password" for "plain" to \*\*\*\*\*\*\*\*' "$dir/extlog" ||
    fail "no masked note of the password change in extlog: $(ls "$dir" | tr '\n' ' ')"
! grep -rqa "N3w-Plain#3" "$dir/extlog" "$log" || fail "the new password reached the activity log or the log"
echo "ok"
