#!/usr/bin/python3
"""A web service of an IVR node for the end-to-end tests: bound to port 0 on
127.0.0.1, it writes its port to PORT_FILE, records every request (method,
path, headers, body) as JSON lines in LOG_FILE and answers a POST with the
SOAP envelope naming DESTINATION, any other request with the body BODY.

Usage: ivr_soap_stand_in.py PORT_FILE LOG_FILE DESTINATION BODY"""
import http.server
import json
import os
import signal
import sys

port_file, log_file, destination, plain_body = sys.argv[1:5]


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def record(self, body):
        with open(log_file, "a") as f:
            f.write(json.dumps({"method": self.command, "path": self.path,
                                "headers": {k: v for k, v in self.headers.items()},
                                "body": body.decode("utf-8", "replace")}) + "\n")

    def answer(self, body, ctype):
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.record(body)
        if self.headers.get("SOAPAction", "") == "IvrInput":
            self.answer('<?xml version="1.0"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">'
                        '<soap:Body><IVROutput><CallID>x</CallID><Destination>%s</Destination></IVROutput>'
                        '</soap:Body></soap:Envelope>' % destination, "text/xml")
        else:
            self.answer(plain_body, "text/plain")

    def do_GET(self):
        self.record(b"")
        self.answer(plain_body, "text/plain")

    def log_message(self, *args):
        pass


def stop(*_):
    raise SystemExit(0)


# A test or bench that is done with the service ends it with SIGTERM and
# waits for a clean exit, rather than leaving it to the kill at the end.
signal.signal(signal.SIGTERM, stop)
server = http.server.HTTPServer(("127.0.0.1", 0), handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
try:
    server.serve_forever()
finally:
    server.server_close()
