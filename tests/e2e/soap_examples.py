"""The examples of docs/soap.md: each request element as the page sends it
(POST / in the envelope of its head, from this machine, without a session),
with the status and the Body's content the page shows for it ("…" standing
for any text)."""
import http.client
import re

ENVELOPE = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>%s'
            '</s:Body></s:Envelope>')


def examples(page):
    """The page's (request, status, answer) triples, in its order, and the
    number of operations it lists."""
    text = open(page, encoding="utf-8").read()
    pairs = re.findall(r"^```xml request\n(.*?)\n```\n```xml answer (\d+)\n(.*?)\n```$", text, re.M | re.S)
    return pairs, len(re.findall(r"^## (\w+)$", text, re.M))


def send(port, host, request):
    """The status and the content of the answer's Body."""
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    c.request("POST", "/", (ENVELOPE % request).encode(), {"Content-Type": "text/xml", "Host": host})
    r = c.getresponse()
    body = r.read().decode()
    c.close()
    m = re.search(r"<(env|SOAP-ENV):Body>(.*)</\1:Body>", body, re.S)
    return r.status, m.group(2) if m else body


def matches(answer, got):
    return re.fullmatch(".*".join(re.escape(piece) for piece in answer.split("…")), got, re.S) is not None
