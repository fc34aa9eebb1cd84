"""Walks every route of docs/rest.md at each caller level and records what
the daemon answers: GET at every level, every other method of the route at
every level with a body that is no JSON ("{"), so that a handler that reads a
body refuses it and changes nothing. The callers are those of a new office
made as docs/operator-guide.md makes one: nobody signed in, the user of
extension 201 (a session from its web password), the tenant administrator
boss and the system administrator sysop (Basic credentials) and the system
administrator of the first start, admin (Basic credentials, after pw_api).

An answer is recorded as its status and the shape of its body; the lines
("METHOD PATH | anyone=... | user=... | tenant=... | system=... | root=...")
must equal those of tools/rest_answers.txt, from which tools/rest_reference.cpp
writes the Level and Answer columns of docs/rest.md.

Usage: rest_walk.py PORT ROOT_PASSWORD DOC ANSWERS [WRITE]
With WRITE, the lines walked are written there instead of compared."""
import base64
import concurrent.futures
import hashlib
import http.client
import json
import re
import socket
import sys

port, root_password, doc, answers = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
write = sys.argv[5] if len(sys.argv) > 5 else ""
HOST = "127.0.0.1"
TENANT = "office.test"
LEVELS = ("anyone", "user", "tenant", "system", "root")


def connection():
    return http.client.HTTPConnection(HOST, port, timeout=5)


class caller:
    def __init__(self, headers):
        self.headers = headers
        self.c = connection()

    def request(self, method, path, body=None):
        """(status, body) of one request; (0, "") when nothing came back in time."""
        for attempt in (1, 2):
            try:
                self.c.request(method, path, body=body, headers=dict(self.headers))
                r = self.c.getresponse()
                data = r.read().decode("utf-8", "replace")
                if r.getheader("Connection", "").lower() == "close":
                    self.c.close()
                    self.c = connection()
                return r.status, data
            except (socket.timeout, TimeoutError):
                self.c.close()
                self.c = connection()
                return 0, ""
            except (http.client.HTTPException, ConnectionError, OSError):
                # The server closed a kept connection between two requests.
                self.c.close()
                self.c = connection()
        return 0, ""


def basic(user, password):
    return {"Authorization": "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()}


def signed_in(name, secret, stored):
    """The session headers of a password sign-in through the login resource."""
    c = caller({"Content-Type": "application/json"})
    status, text = c.request("POST", "/rest/system/login", json.dumps({"method": "get-password", "username": name}))
    assert status == 200, (name, status, text)
    challenge = json.loads(text)
    secret = hashlib.md5(secret.encode()).hexdigest() if stored == "md5" else secret
    digest = hashlib.sha256(("%s:%s:%s" % (name, secret, challenge["challenge"])).encode()).hexdigest()
    c.c.request("POST", "/rest/system/login", body=json.dumps(
        {"method": "login-password", "id": challenge["id"], "username": name, "hash": digest}))
    r = c.c.getresponse()
    text = r.read().decode()
    cookie = re.search(r"session=([0-9a-z]+)", r.getheader("Set-Cookie") or "")
    assert r.status == 200 and cookie, (name, r.status, text)
    return {"Cookie": "session=" + cookie.group(1)}


def must(c, method, path, body, expected):
    status, text = c.request(method, path, json.dumps(body))
    if status != 200 or (expected is not None and text != expected):
        sys.exit("set-up %s %s: %d %s" % (method, path, status, text))


# The office: a session of the first start's administrator switches on its
# Basic credentials; the rest is made with them.
root_session = caller(signed_in("admin", root_password, "md5"))
must(root_session, "POST", "/rest/system/config", {"pw_api": "true"}, "{}")
root = caller(basic("admin", root_password))
must(root, "POST", "/rest/system/domains", [TENANT], '"ok"')
must(root, "POST", "/rest/domain/%s/config" % TENANT,
     {"admins": [{"name": "boss", "password": "Adm1n-Office-9x", "api": "true"}]}, '"ok"')
must(root, "POST", "/rest/system/administrators", {"name": "sysop", "password": "Sys0p-Office-9x", "api": "true"}, None)
for ext in ("201", "202"):
    must(root, "POST", "/rest/domain/%s/addacc" % TENANT,
         {"type": "extensions", "account_ext": ext, "web_pass": "Web%s-Secret9xY" % ext}, "{}")
NUMBERS = {"hunts": "300", "acds": "400", "conferences": "500", "attendants": "600", "ivrnodes": "700",
           "hoots": "800", "doors": "900", "srvflags": "910", "orbits": "920", "callingcards": "930"}
for kind, number in NUMBERS.items():
    must(root, "POST", "/rest/domain/%s/addacc" % TENANT, {"type": kind, "account": number}, "{}")

callers = {"anyone": caller({}), "user": caller(signed_in("201@" + TENANT, "Web201-Secret9xY", "plain")),
           "tenant": caller(basic("boss", "Adm1n-Office-9x")), "system": caller(basic("sysop", "Sys0p-Office-9x")),
           "root": root}

# The placeholders of the reference, as the walk fills them.
ADDRESS = {"{extension}": "201", "{address}": "201", "{paging group}": "800", "{door}": "900",
           "{attendant}": "600", "{node}": "700", "{conference}": "500", "{queue}": "400"}
GROUP = {"Paging": "800", "Hunt group": "300"}


def concrete(section, path):
    path = path.replace("{tenant}", TENANT).replace("{account}", "201")
    path = path.replace("{name}", "nosuch." + TENANT).replace("{any}", "x")
    for placeholder, number in ADDRESS.items():
        path = path.replace(placeholder, "%s@%s" % (number, TENANT))
    if section in GROUP:
        path = path.replace("{group}", "%s@%s" % (GROUP[section], TENANT))
    return re.sub(r"\{\d\}", "1", path)


def shape(text):
    if not text:
        return "empty"
    try:
        v = json.loads(text)
    except ValueError:
        return "text"
    if isinstance(v, dict):
        return '{"error","field"}' if sorted(v) == ["error", "field"] else "object"
    if isinstance(v, bool):
        return "true" if v else "false"
    return {list: "array", str: "string", int: "number", float: "number"}.get(type(v), "null")


def answer(status, text):
    if status == 0:
        return "no answer"
    s = shape(text)
    return str(status) if s == "empty" and status >= 300 else "%d %s" % (status, s)


routes = []
section = ""
for line in open(doc, encoding="utf-8"):
    if line.startswith("## "):
        section = line[3:].strip()
    m = re.match(r"^\| ([A-Za-z, ]+) \| `([^`]+)` \|", line)
    if m and m.group(1) != "Method":
        methods = [w.strip() for w in m.group(1).split(",")]
        if methods == ["any"]:
            methods = ["GET", "POST"]
        routes.append((section, methods, m.group(2)))
if len(routes) < 150:
    sys.exit("docs/rest.md lists only %d routes" % len(routes))

walked = {}
# Every GET first, then the other methods, so that a write the walk made
# cannot change what a later GET sees.
for phase in ("GET", "other"):
    for section, methods, path in routes:
        target = concrete(section, path)
        for method in methods:
            if (method == "GET") != (phase == "GET"):
                continue
            # The callers ask side by side: an answer that never comes costs
            # the wait once, not once per caller.
            with concurrent.futures.ThreadPoolExecutor(len(LEVELS)) as pool:
                results = list(pool.map(lambda level: callers[level].request(method, target, None if method == "GET" else "{"),
                                        LEVELS))
            got = ["%s=%s" % (level, answer(status, text)) for level, (status, text) in zip(LEVELS, results)]
            walked["%s %s" % (method, path)] = " | ".join(got)

# The walk's callers still are what they were.
for level, path in (("user", "/rest/user/201@%s/calls" % TENANT), ("tenant", "/rest/domain/%s/users" % TENANT),
                    ("system", "/rest/system/domains"), ("root", "/rest/system/administrators")):
    status, text = callers[level].request("GET", path)
    if status != 200:
        sys.exit("after the walk, %s's GET %s answers %d %s" % (level, path, status, text))

lines = ["%s | %s" % (key, value) for key, value in walked.items()]
if write:
    with open(write, "w", encoding="utf-8") as out:
        out.write("# What the daemon answered to the walk of tests/e2e/rest_walk_test.sh, route by route and\n"
                  "# caller by caller; tools/rest_reference.cpp writes docs/rest.md's Level and Answer\n"
                  "# columns from it. Written by QUILM_REST_WALK_WRITE=1 ctest -R rest_walk.\n")
        out.write("\n".join(lines) + "\n")
    print("wrote %d lines to %s" % (len(lines), write))
    sys.exit(0)
recorded = [l.rstrip("\n") for l in open(answers, encoding="utf-8") if l.strip() and not l.startswith("#")]
differences = []
for key, value in walked.items():
    expected = next((l for l in recorded if l.split(" | ", 1)[0] == key), None)
    got = "%s | %s" % (key, value)
    if expected != got:
        differences.append("the daemon: %s\nrecorded:   %s" % (got, expected))
for l in recorded:
    if l.split(" | ", 1)[0] not in walked:
        differences.append("recorded but not in docs/rest.md: %s" % l)
if differences:
    sys.exit("%d answers differ from tools/rest_answers.txt:\n%s" % (len(differences), "\n".join(differences[:40])))
print("walked %d methods of %d routes" % (len(walked), len(routes)))
