"""The sign-in end-to-end tests' client of the daemon's web server: requests
from a chosen loopback address, the login resource's challenge and answer, and
checks that end the test naming what failed. A script imports it and calls
serve(port, host) before its first request."""
import hashlib
import http.client
import json
import re
import subprocess
import sys

port = 0
default_host = ""


def serve(daemon_port, host):
    """The daemon's HTTP port, and the Host header requests send unless told otherwise."""
    global port, default_host
    port, default_host = daemon_port, host


def connect(source="127.0.0.1"):
    return http.client.HTTPConnection("127.0.0.1", port, timeout=10, source_address=(source, 0))


def request(method, path, body=None, headers=None, source="127.0.0.1", host=None, keep=None):
    """One request, on a connection of its own unless keep is one; a dict body goes as JSON."""
    c = keep or connect(source)
    h = {"Host": host or default_host}
    h.update(headers or {})
    c.request(method, path, body=json.dumps(body) if isinstance(body, dict) else body, headers=h)
    r = c.getresponse()
    data = r.read()
    if keep is None:
        c.close()
    return r, data


def check(cond, what):
    if not cond:
        sys.exit("FAIL: " + what)


def curl(cookie, path, method="GET", upload=None, body=None, auth=None, seconds=120):
    """One request by curl (Debian package curl) with the session cookie, or
    with Basic credentials when auth ("user:password") is given: the bytes of
    the file upload as a tar archive, or body as JSON. The status, the head
    and the body; a 100 Continue before the answer is passed over."""
    args = ["curl", "-s", "-S", "-X", method, "-D", "-", "--max-time", str(seconds),
            "http://127.0.0.1:%d%s" % (port, path)]
    args += ["-u", auth] if auth else ["-H", "Cookie: " + cookie]
    if upload:
        args += ["--data-binary", "@" + upload, "-H", "Content-Type: application/x-tar"]
    if body is not None:
        args += ["--data-binary", json.dumps(body), "-H", "Content-Type: application/json"]
    res = subprocess.run(args, capture_output=True)
    check(res.returncode == 0, "curl %s %s: %r" % (method, path, res.stderr[-400:]))
    head, _, data = res.stdout.partition(b"\r\n\r\n")
    while head.startswith(b"HTTP/1.1 100"):
        head, _, data = data.partition(b"\r\n\r\n")
    return int(head.split()[1]), head, data


def get_password(name, **kw):
    r, data = request("POST", "/rest/system/login", {"method": "get-password", "username": name}, **kw)
    check(r.status == 200, "get-password %s: %d" % (name, r.status))
    return json.loads(data)


def answer(name, stored, ch):
    """The challenge's answer for the stored password text (an MD5 digest for root)."""
    return hashlib.sha256(("%s:%s:%s" % (name, stored, ch["challenge"])).encode()).hexdigest()


def login(name, ch, digest, factor=None, **kw):
    body = {"method": "login-password", "id": ch["id"], "username": name, "hash": digest}
    if factor is not None:
        body["factor"] = factor
    return request("POST", "/rest/system/login", body, **kw)


def sign_in(name, stored, host=None):
    """A sign-in by challenge and answer that must succeed; its "session=..." cookie."""
    kw = {"host": host} if host else {}
    ch = get_password(name, **kw)
    r, data = login(name, ch, answer(name, stored, ch), **kw)
    check(r.status == 200 and json.loads(data) == {"success": True}, "%s sign-in: %d %r" % (name, r.status, data))
    return "session=" + re.match(r"session=([0-9a-z]+)", r.getheader("Set-Cookie")).group(1)


def call(cookie, method, path, body=None):
    """One REST request with the session cookie (none when empty); a body that is no dict goes as JSON too.
    The status and the body as text."""
    headers = {"Cookie": cookie} if cookie else {}
    if body is not None:
        headers["Content-Type"] = "application/json"
    r, data = request(method, path, body if isinstance(body, (dict, type(None))) else json.dumps(body),
                      headers=headers)
    return r.status, data.decode()


def ok(cookie, method, path, body=None, want=None):
    """A REST request that must answer 200 (with the body want, when given); its body."""
    status, data = call(cookie, method, path, body)
    check(status == 200, "%s %s: %d %r" % (method, path, status, data))
    if want is not None:
        check(data == want, "%s %s: %r, not %r" % (method, path, data, want))
    return data


ADMIN_PASSWORDS = {"a.test": "Adm1n#A-pass", "b.test": "Adm1n#B-pass"}


def tenant_administrators(root):
    """One administrator each for a.test (adma) and b.test (admb), made by root
    through the tenants' configuration; their sessions."""
    for tenant, name in (("a.test", "adma"), ("b.test", "admb")):
        ok(root, "POST", "/rest/domain/%s/config" % tenant,
           {"admins": [{"name": name, "password": ADMIN_PASSWORDS[tenant], "email": name + "@" + tenant}]}, '"ok"')
    return sign_in("adma@a.test", ADMIN_PASSWORDS["a.test"]), sign_in("admb@b.test", ADMIN_PASSWORDS["b.test"])


def two_tenants(root):
    """The tenants a.test and b.test, made by root, with their administrators; their sessions."""
    for tenant in ("a.test", "b.test"):
        ok(root, "POST", "/rest/system/domains", [tenant], '"ok"')
    return tenant_administrators(root)
