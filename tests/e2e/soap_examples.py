"""The examples of docs/soap.md: each request element as the page sends it
(POST / in the envelope of its head, from this machine, without a session),
with the ids the system chose put in where the page says (the names of its
head's table), and the status and the Body's content the page shows for it
("…" standing for any text)."""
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


ORDINALS = ["first", "second", "third", "fourth", "fifth", "sixth"]


def id_names(page):
    """The names the page's head gives ids its system chose: name ->
    (operation, n), the <Index> answered to the operation's n-th example
    (from 1)."""
    text = open(page, encoding="utf-8").read()
    rows = re.findall(r"^\| `([A-Z][A-Z0-9]*_ID)` \| [^|]* \| \[(\w+)\]\(#\w+\)'s (\w+) example \| \d+ \|$", text, re.M)
    return {name: (operation, ORDINALS.index(nth) + 1) for name, operation, nth in rows}


class filler:
    """Puts into each example, as the page tells its reader, the ids the
    examples before it were answered, in place of the names it holds."""

    def __init__(self, page):
        self.names = id_names(page)
        self.seen = {}       # operation -> the examples of it sent so far
        self.ids = {}        # name -> the id put in for it

    def filled(self, request):
        """The request as the page says to send it, and the names left in it:
        those the page's head gives no answer for, or whose answer showed no
        id."""
        left = []
        for name in sorted(set(re.findall(r"\b[A-Z][A-Z0-9]*_ID\b", request))):
            if name in self.ids:
                request = re.sub(r"\b%s\b" % name, self.ids[name], request)
            else:
                left.append(name)
        return request, left

    def answered(self, request, answer):
        """Notes the answer to an example, for the names that stand for it."""
        operation = re.match(r"<(\w+)", request).group(1)
        self.seen[operation] = self.seen.get(operation, 0) + 1
        for name, (named, nth) in self.names.items():
            if named == operation and nth == self.seen[operation]:
                found = re.search(r"<Index>(\d+)</Index>", answer)
                if found:
                    self.ids[name] = found.group(1)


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
