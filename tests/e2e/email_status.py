#!/usr/bin/python3
# Prints the number of mails waiting at the daemon's "system" mail client, as
# the status report of the REST resource testemail gives it (root signs in
# with the password of root_password_settings.py).
# Usage: email_status.py HTTP-PORT
import hashlib, json, sys
from signin_client import ok, serve, sign_in

port = int(sys.argv[1])
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
clients = [c for c in json.loads(ok(root, "GET", "/rest/system/testemail")) if c["name"] == "system"]
print(clients[0]["pending"] if clients else 0)
