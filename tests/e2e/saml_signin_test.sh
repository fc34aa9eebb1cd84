#!/usr/bin/env bash
# Sign-in through the tenant's SAML identity provider (pysaml2, signing with
# xmlsec1): its signed response, posted by the HTTP-POST binding, gives the
# success page and a session; an unsigned response, a name id edited after
# signing, a forged unsigned assertion placed before the signed one, an expired
# assertion, another audience, the same response again, and the tenant's
# provider naming the system administrator each answer 403.
source "$(dirname "$0")/harness.sh"

first_start_on_free_ports
root_signin_rows
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/idp.key" -out "$dir/idp.pem" -days 2 -subj "/CN=idp.test" \
    >/dev/null 2>&1 || fail "openssl made no identity provider certificate"
start_test_daemon

audience="https://pbx.test:$http/rest/system/samllogin"
other="https://other.test/rest/system/samllogin"
"$E2E_PYTHON" -B "$E2E_HERE/saml_idp.py" "$dir/idp.key" "$dir/idp.pem" \
    "good:$audience:ann@mail.example:5:signed" "unsigned:$audience:ann@mail.example:5:unsigned" \
    "edited:$audience:ann@mail.example:5:signed" "forged_signed:$audience:ann@mail.example:5:signed" \
    "forged_unsigned:$audience:bob@mail.example:5:unsigned" "expired:$audience:ann@mail.example:-10:signed" \
    "audience:$other:ann@mail.example:5:signed" "sys:$audience:sys@mail.example:5:signed" \
    "nobody:$audience:nobody@mail.example:5:signed" >"$dir/responses" 2>"$dir/idp.log" ||
    fail "the identity provider made no responses: $(tail -5 "$dir/idp.log")"

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$dir/responses" \
    "$(openssl x509 -in "$dir/idp.pem" -outform der | base64 -w0)" <<'PY'
import base64, hashlib, json, re, sys, urllib.parse
from signin_client import check, ok, request, serve, sign_in
port, responses, cert = int(sys.argv[1]), sys.argv[2], sys.argv[3]
serve(port, "pbx.test:%d" % port)
xml = {}
for line in open(responses):
    name, value = line.rstrip("\n").split("\t")
    xml[name] = base64.b64decode(value).decode()

root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
ok(root, "POST", "/rest/system/domains", ["pbx.test"], '"ok"')
for ext, email in (("41", "ann@mail.example"), ("42", "bob@mail.example")):
    ok(root, "POST", "/rest/domain/pbx.test/addacc",
       {"type": "extensions", "account_ext": ext, "password": "Sip%s-Secret9x" % ext}, "{}")
    ok(root, "POST", "/rest/domain/pbx.test/user_settings/" + ext, {"email_address": email}, "{}")
ok(root, "POST", "/rest/system/administrators",
   [{"name": "sys", "password": "Sys1-Secret-pass", "email": "sys@mail.example"}], "true")
ok(root, "POST", "/rest/domain/pbx.test/settings", {"sso_login_settings": json.dumps({"saml_idp_cert": cert})})

def post(text, before=""):
    body = before + "SAMLResponse=" + urllib.parse.quote_plus(base64.b64encode(text.encode()).decode())
    return request("POST", "/rest/system/samllogin", body,
                   headers={"Content-Type": "application/x-www-form-urlencoded"})

r, data = request("GET", "/rest/system/samllogin")
check(r.status == 404, "GET: %d" % r.status)
r, data = request("POST", "/rest/system/samllogin", "RelayState=x")
refused_saml = b'{"error":"saml_refused","field":""}'
check(r.status == 403 and data == refused_saml, "no SAMLResponse: %d %r" % (r.status, data))

r, data = post(xml["good"], "RelayState=start&")
check(r.status == 200 and data.startswith(b"<!DOCTYPE html><html><body><script>if (window.opener) {window.opener.samlLogin();"),
      "the signed response: %d %r" % (r.status, data[:200]))
check(r.getheader("Content-Type") == "text/html; charset=UTF-8", "type %r" % r.getheader("Content-Type"))
cookie = re.match(r"session=([0-9a-z]+)", r.getheader("Set-Cookie") or "")
check(cookie is not None, "no session cookie: %r" % r.getheaders())
r, data = request("GET", "/rest/system/session", headers={"Cookie": "session=" + cookie.group(1)})
who = json.loads(data)
check(who["type"] == "user" and who["cuser"] == "41", "the signed-in account: %r" % data)

signed = re.search(r"<ns1:Assertion .*</ns1:Assertion>", xml["forged_signed"], re.S).group(0)
forged = re.search(r"<ns1:Assertion .*</ns1:Assertion>", xml["forged_unsigned"], re.S).group(0)
refused = {
    "the same response again": xml["good"],
    "unsigned": xml["unsigned"],
    "name id edited after signing": xml["edited"].replace(">ann@mail.example</ns1:NameID>", ">bob@mail.example</ns1:NameID>"),
    "forged assertion before the signed one": xml["forged_signed"].replace(signed, forged + signed),
    "expired": xml["expired"],
    "another audience": xml["audience"],
    "the system administrator's address": xml["sys"],
    "an address nobody has": xml["nobody"],
}
check(refused["name id edited after signing"] != xml["edited"], "the name id was not edited")
for what, text in refused.items():
    r, data = post(text)
    check(r.status == 403 and data == refused_saml and r.getheader("Set-Cookie") is None,
          "%s: %d %r" % (what, r.status, data[:200]))
print("client ok")
PY
! grep -q "ann@mail.example\|SAMLResponse" "$log" || fail "the response reached the log"

stop_daemon "$DAEMON_PID"
echo "ok"
