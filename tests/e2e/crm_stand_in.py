"""Salesforce and SugarCRM stand-ins of the CRM test, in one process.

Salesforce, over HTTPS with the test authority's leaf: the partner SOAP login
(POST /services/Soap/u/34.0, a loginResponse whose serverUrl names this
server), the REST query (GET /services/data/v34.0/query?q=...) of the Contact
phone fields and of the contact by number, and the Task sobject (POST
/services/data/v34.0/sobjects/Task). SugarCRM, over HTTP: REST v4's methods
login, set_entry, get_entry_list and set_relationship, each a POST whose query
names the method and carries the JSON arguments in rest_data.

Each request goes to OUT/requests as one JSON line {"crm", "method", "path",
"headers", "body"} (SugarCRM's also "call" and "data", the decoded
rest_data); the ports go to OUT/ports ("sf sugar"). Usage: crm_stand_in.py
OUT CERT KEY SF_PASSWORD SUGAR_PASSWORD."""
import hashlib
import http.server
import json
import os
import ssl
import sys
import threading
import urllib.parse
from xml.etree import ElementTree

out, cert, key, sf_password, sugar_password = sys.argv[1:6]
lock = threading.Lock()
SF_SESSION = "00Dsf!SECRETSF"
SUGAR_SESSION = "sess-SECRETSG"


def note(entry):
    with lock, open(os.path.join(out, "requests"), "a") as f:
        f.write(json.dumps(entry) + "\n")


class Base(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, status, body, content_type="application/json"):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def body(self):
        return self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode("utf-8", "replace")

    def log_message(self, *args):
        pass


class Salesforce(Base):
    def record(self, body):
        note({"crm": "sf", "method": self.command, "path": self.path, "headers": dict(self.headers.items()),
              "body": body})

    def authorised(self):
        return self.headers.get("Authorization") == "Bearer " + SF_SESSION

    def do_POST(self):
        body = self.body()
        self.record(body)
        if self.path == "/services/Soap/u/34.0":
            ns = {"se": "http://schemas.xmlsoap.org/soap/envelope/", "p": "urn:partner.soap.sforce.com"}
            login = ElementTree.fromstring(body).find("se:Body/p:login", ns)
            if login is None or login.findtext("p:password", None, ns) != sf_password:
                return self.answer(500, '<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope xmlns:soapenv='
                                   '"http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body><soapenv:Fault>'
                                   '<faultcode>INVALID_LOGIN</faultcode></soapenv:Fault></soapenv:Body>'
                                   '</soapenv:Envelope>', "text/xml")
            server = "https://127.0.0.1:%d/services/Soap/u/34.0/00Dsf" % self.server.server_address[1]
            return self.answer(200, '<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope xmlns:soapenv='
                               '"http://schemas.xmlsoap.org/soap/envelope/" xmlns="urn:partner.soap.sforce.com">'
                               '<soapenv:Body><loginResponse><result><metadataServerUrl>%s</metadataServerUrl>'
                               '<passwordExpired>false</passwordExpired><sandbox>false</sandbox><serverUrl>%s'
                               '</serverUrl><sessionId>%s</sessionId><userId>005sf</userId></result>'
                               '</loginResponse></soapenv:Body></soapenv:Envelope>' % (server, server, SF_SESSION),
                               "text/xml")
        if self.path == "/services/data/v34.0/sobjects/Task" and self.authorised():
            return self.answer(201, '{"id":"00Tsf","success":true,"errors":[]}')
        self.answer(401, '[{"errorCode":"INVALID_SESSION_ID"}]')

    def do_GET(self):
        self.record("")
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query).get("q", [""])[0]
        if not self.authorised() or not self.path.startswith("/services/data/v34.0/query?"):
            return self.answer(401, '[{"errorCode":"INVALID_SESSION_ID"}]')
        if "FROM FieldDefinition" in query:
            return self.answer(200, json.dumps({"totalSize": 2, "done": True, "records": [
                {"attributes": {"type": "FieldDefinition"}, "QualifiedApiName": "Phone"},
                {"attributes": {"type": "FieldDefinition"}, "QualifiedApiName": "MobilePhone"}]}))
        if "FROM Contact" in query:
            return self.answer(200, json.dumps({"totalSize": 1, "done": True, "records": [
                {"attributes": {"type": "Contact"}, "Name": "Carla O'Neil", "Phone": "(212) 555-0123",
                 "Id": "003sfCarla", "AccountId": "001sfAcme"}]}))
        self.answer(400, '[{"errorCode":"MALFORMED_QUERY"}]')


class Sugar(Base):
    def do_POST(self):
        self.body()
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        method = query.get("method", [""])[0]
        data = json.loads(query.get("rest_data", ["{}"])[0])
        note({"crm": "sugar", "method": self.command, "path": self.path, "headers": dict(self.headers.items()),
              "call": method, "data": data})
        if query.get("input_type") != ["json"] or query.get("response_type") != ["json"]:
            return self.answer(400, "{}")
        if method == "login":
            auth = data.get("user_auth", {})
            if auth.get("password") != hashlib.md5(sugar_password.encode()).hexdigest():
                return self.answer(200, '{"name":"Invalid Login","number":10}')
            return self.answer(200, json.dumps({"id": SUGAR_SESSION, "module_name": "Users", "name_value_list": {
                "user_id": {"name": "user_id", "value": "u-sugar1"}}}))
        if data.get("session") != SUGAR_SESSION:
            return self.answer(200, '{"name":"Invalid Session ID","number":11}')
        if method == "set_entry":
            return self.answer(200, '{"id":"call-sugar7","entry_list":{}}')
        if method == "get_entry_list":
            return self.answer(200, json.dumps({"result_count": 1, "entry_list": [{
                "id": "contact-sugar9", "module_name": "Contacts", "name_value_list": {
                    "first_name": {"name": "first_name", "value": "Dan"},
                    "phone_work": {"name": "phone_work", "value": "+1 (212) 555-0199"}}}]}))
        if method == "set_relationship":
            return self.answer(200, '{"created":1,"failed":0,"deleted":0}')
        self.answer(200, '{"name":"Invalid Method","number":0}')


sf = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Salesforce)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
sf.socket = context.wrap_socket(sf.socket, server_side=True)
sugar = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Sugar)
threading.Thread(target=sugar.serve_forever, daemon=True).start()
tmp = os.path.join(out, "ports.tmp")
with open(tmp, "w") as f:
    f.write("%d %d" % (sf.server_address[1], sugar.server_address[1]))
os.rename(tmp, os.path.join(out, "ports"))
sf.serve_forever()
