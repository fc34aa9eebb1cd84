"""The sign-in end-to-end tests' client of the daemon's web server: requests
from a chosen loopback address, the login resource's challenge and answer, and
checks that end the test naming what failed. A script imports it and calls
serve(port, host) before its first request."""
import hashlib
import http.client
import json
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
