#!/usr/bin/python3
"""Stand-in for the mobile push relay: takes POST {"code":...,"message":...}
(a call's wake-up adds "callid", "number" and "name") with "Content-Type:
application/json", decodes "message" as a JSON document and appends one line
per request to the record file: the path, the code and the decoded document
(keys sorted; a wake-up's further members under "relay"). A request of any other form is answered
400 and recorded as "BAD ..." so that the test sees it.

Usage: push_relay.py PORT_FILE RECORD_FILE; binds 127.0.0.1 port 0 and writes
the port to PORT_FILE once it listens."""
import http.server
import json
import os
import sys

port_file, record = sys.argv[1], sys.argv[2]


class relay(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        try:
            if self.headers.get("Content-Type") != "application/json":
                raise ValueError("Content-Type %r" % self.headers.get("Content-Type"))
            outer = json.loads(body)
            call = ["callid", "code", "message", "name", "number"]
            if sorted(outer) not in (["code", "message"], call):
                raise ValueError("members %r" % sorted(outer))
            document = json.loads(outer["message"])
            if "callid" in outer:
                document["relay"] = {k: outer[k] for k in ("callid", "number", "name")}
            line = "%s %s %s" % (self.path, outer["code"], json.dumps(document, sort_keys=True))
            status = 200
        except (ValueError, TypeError) as e:
            line = "BAD %s %r" % (e, body[:200])
            status = 400
        with open(record, "a", encoding="utf-8") as f:
            f.write(line + "\n")
        self.send_response(status)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"{}")

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), relay)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
