#!/usr/bin/python3
# Prints the number of mails waiting at the daemon's "system" mail client, as
# the status report of the REST resource testemail gives it (root signs in
# with the password of root_password_settings.py).
# Usage: email_status.py HTTP-PORT
import hashlib, json, re, sys
from signin_client import answer, check, get_password, login, request, serve

port = int(sys.argv[1])
serve(port, "127.0.0.1:%d" % port)
ch = get_password("admin")
r, data = login("admin", ch, answer("admin", hashlib.md5(b"rootpw").hexdigest(), ch))
check(r.status == 200, "sign-in: %d %r" % (r.status, data))
cookie = "session=" + re.match(r"session=([0-9a-z]+)", r.getheader("Set-Cookie")).group(1)
r, data = request("GET", "/rest/system/testemail", headers={"Cookie": cookie})
check(r.status == 200, "testemail: %d %r" % (r.status, data))
clients = [c for c in json.loads(data) if c["name"] == "system"]
print(clients[0]["pending"] if clients else 0)
