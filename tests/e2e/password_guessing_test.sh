#!/usr/bin/env bash
# Password guessing is blocked per source address however the guesses
# arrive: sipvicious' svcrack from one port, and a python3 guesser that sends
# each guess from a new source port over UDP, over a new TCP connection and
# over a new TLS connection, are each blocked after the threshold of
# failed attempts (blacklist_attempts_domain, 20 attempts of weight 16, all
# REGISTERs of the sender counting), long before svcrack's dictionary reaches
# the right password; afterwards every port of the address meets silence,
# while the right password from another address still registers. Web sign-ins
# guessed from one address, each request on a new connection, are refused
# with 403 once its sign-ins are blocked and go on being answered at once:
# 403, or, once the burst of its connections black-lists the address, a
# connection closed after its hold, never one left waiting unanswered.
source "$(dirname "$0")/harness.sh"

command -v svcrack >/dev/null || fail "svcrack is missing: install the Debian package sipvicious (scripts/setup.sh installs it)"

# The counters live blacklist_period from their first attempt: long enough
# here that a slow machine's guesses still add up. svcrack's user agent is on
# the default list of scanners, whose traffic is ignored before any check:
# the list is emptied so that its guesses meet the digest check.
# A block lasts 10 minutes here, so that each check still meets it.
first_start_on_free_ports "blacklist_period=600000" "blacklist_min_duration=600" "blacklist_user_agent=none-of-these"

# The tenant is the address the guessers name (svcrack registers to its
# target's host). No address is white-listed: svcrack guesses from 127.0.0.1,
# where the harness's own few probes come from too.
row domains/1.xml "<name>127.0.0.1</name>"
row domain_alias/1.xml "<domain>1</domain><name>127.0.0.1</name>"
row users/1.xml "<alias>1</alias><domain>1</domain><id>1</id><type>extensions</type>"
row user_alias/1.xml "<domain>1</domain><name>100</name><type>acc</type><user>1</user>"
row extensions/1.xml "<password>pw100secret</password>"
start_test_daemon
wait_for_port "$tls"

# svcrack from 127.0.0.1: 60 wrong passwords, then the right one.
for i in $(seq 1 60); do echo "wrong$i"; done >"$dir/words.txt"
echo "pw100secret" >>"$dir/words.txt"
timeout 120 svcrack -u 100 -d "$dir/words.txt" -p "$udp" --maximumtime 5 127.0.0.1 >"$dir/svcrack.out" 2>&1 || true
grep -q "pw100secret" "$dir/svcrack.out" && fail "svcrack found the password: $(cat "$dir/svcrack.out")"
grep -lq "<remote>127.0.0.1:" "$dir"/blocklist/*.xml 2>/dev/null ||
    fail "svcrack's address was not blocked: $(cat "$dir/svcrack.out")"

"$E2E_PYTHON" - "$udp" "$tcp" "$tls" <<'PY' || fail "the guessing checks failed"
import hashlib, re, socket, ssl, sys, time

udp, tcp, tls = (int(a) for a in sys.argv[1:4])
DOMAIN = "127.0.0.1"

def md5(t):
    return hashlib.md5(t.encode()).hexdigest()

def register_text(transport, host, port, call_id, cseq, auth=None):
    lines = ["REGISTER sip:%s SIP/2.0" % DOMAIN,
             "Via: SIP/2.0/%s %s:%d;branch=z9hG4bK-%s-%d;rport" % (transport, host, port, call_id, cseq),
             "From: <sip:100@%s>;tag=t%s" % (DOMAIN, call_id), "To: <sip:100@%s>" % DOMAIN,
             "Call-ID: %s" % call_id, "CSeq: %d REGISTER" % cseq, "Max-Forwards: 70",
             "Contact: <sip:100@%s:%d;transport=%s>" % (host, port, transport.lower()), "Expires: 60"]
    if auth:
        lines.append("Authorization: " + auth)
    lines += ["Content-Length: 0", "", ""]
    return "\r\n".join(lines).encode()

def authorization(nonce, password):
    response = md5("%s:%s:%s" % (md5("100:%s:%s" % (DOMAIN, password)), nonce, md5("REGISTER:sip:" + DOMAIN)))
    return 'Digest username="100",realm="%s",nonce="%s",uri="sip:%s",response="%s",algorithm=MD5' % (
        DOMAIN, nonce, DOMAIN, response)

def nonce_of(answer):
    m = re.search(r'nonce="([0-9a-f]+)"', answer)
    return m.group(1) if m else None

def answers(text, call_id, cseq):
    """Whether the text is a final SIP response to the request with this
    Call-ID and CSeq number."""
    head = text.split("\r\n\r\n", 1)[0]
    return (re.match(r"SIP/2\.0 [2-6]\d\d ", head) is not None
            and re.search(r"(?im)^(call-id|i)\s*:\s*%s\s*$" % re.escape(call_id), head) is not None
            and re.search(r"(?im)^cseq\s*:\s*%d\s+REGISTER\s*$" % cseq, head) is not None)

class datagrams:
    transport = "UDP"
    def __init__(self, source):
        self.s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.s.bind((source, 0))
    def ask(self, data, call_id, cseq):
        # The port is any free one of a loopback address that tests beside
        # this one use too: a datagram meant for an earlier holder of the port
        # (another daemon's RTCP to a phone that was there) may arrive. Only
        # the daemon's answer to this request counts; silence is 3 s without it.
        self.s.sendto(data, ("127.0.0.1", udp))
        deadline = time.monotonic() + 3
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.s.settimeout(left)
            try:
                packet, sender = self.s.recvfrom(65535)
            except socket.timeout:
                return None
            text = packet.decode(errors="replace")
            if sender == ("127.0.0.1", udp) and answers(text, call_id, cseq):
                return text
            print("ignored a datagram from %s:%d: %r" % (sender[0], sender[1], packet[:80]))
    def close(self):
        self.s.close()

class stream:
    def __init__(self, source, port, secure):
        self.transport = "TLS" if secure else "TCP"
        raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        raw.bind((source, 0))
        raw.settimeout(3)
        raw.connect(("127.0.0.1", port))
        if secure:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
            raw = context.wrap_socket(raw)
        self.s = raw
        self.buffer = b""
    def ask(self, data, call_id, cseq):
        try:
            self.s.sendall(data)
            while True:
                head, sep, rest = self.buffer.partition(b"\r\n\r\n")
                if sep:
                    m = re.search(rb"\r\ncontent-length:\s*(\d+)", head, re.I)
                    length = int(m.group(1)) if m else 0
                    if len(rest) >= length:
                        self.buffer = rest[length:]
                        return head.decode(errors="replace")
                chunk = self.s.recv(65535)
                if not chunk:
                    return None
                self.buffer += chunk
        except (socket.timeout, OSError):
            return None
    def close(self):
        self.s.close()

def connect(kind, source):
    if kind == "udp":
        return datagrams(source)
    try:
        return stream(source, tcp if kind == "tcp" else tls, kind == "tls")
    except (socket.timeout, OSError, ssl.SSLError):
        return None

def guess(kind, source, n, password):
    """One guess on a new port: the challenge, then the credentials. The final
    status, or None when the daemon stays silent."""
    c = connect(kind, source)
    if c is None:
        return None
    try:
        host, port = c.s.getsockname()[:2]
        call_id = "%s-guess-%d" % (kind, n)
        first = c.ask(register_text(c.transport, host, port, call_id, 1), call_id, 1)
        if first is None:
            return None
        nonce = nonce_of(first)
        if not nonce:
            sys.exit("FAIL: %s guess %d: no challenge in %r" % (kind, n, first[:200]))
        second = c.ask(register_text(c.transport, host, port, call_id, 2, authorization(nonce, password)), call_id, 2)
        return None if second is None else second.split("\r\n")[0]
    finally:
        c.close()

for kind, source in (("udp", "127.0.0.2"), ("tcp", "127.0.0.3"), ("tls", "127.0.0.4")):
    answered = 0
    for n in range(1, 40):
        status = guess(kind, source, n, "wrong%d" % n)
        if status is None:
            break
        if not status.startswith("SIP/2.0 401"):
            sys.exit("FAIL: %s guess %d drew %s" % (kind, n, status))
        answered += 1
    else:
        sys.exit("FAIL: %s: 39 guesses from new ports were never blocked" % kind)
    if answered < 1 or answered >= 20:
        sys.exit("FAIL: %s: blocked after %d answered guesses" % (kind, answered))
    # The block holds for every further port of the address.
    for n in range(40, 43):
        if guess(kind, source, n, "wrong") is not None:
            sys.exit("FAIL: %s: a new port of the blocked address was answered" % kind)
    print("%s: blocked after %d answered guesses" % (kind, answered))

# svcrack's address meets silence from a new port too.
if guess("udp", "127.0.0.1", 99, "wrong") is not None:
    sys.exit("FAIL: svcrack's address was answered from a new port")

# The right password from another address registers.
c = datagrams("127.0.0.5")
host, port = c.s.getsockname()
first = c.ask(register_text("UDP", host, port, "good-1", 1), "good-1", 1)
if first is None or not nonce_of(first):
    sys.exit("FAIL: no challenge for the good client: %r" % first)
second = c.ask(register_text("UDP", host, port, "good-1", 2, authorization(nonce_of(first), "pw100secret")), "good-1", 2)
if second is None or not second.startswith("SIP/2.0 200"):
    sys.exit("FAIL: the right password from another address drew %r" % (second or "silence")[:200])
print("ok")
PY

# Web sign-ins from 127.0.0.6, the challenge and the answer each on a new
# connection: the tenth failure blocks its sign-ins; the guesses after it are
# refused with 403 until the hundredth connection black-lists the address,
# and from then on each connection is closed unanswered after its hold. Each
# request ends on its own, long before the client's 20 s: a connection left
# waiting for its idle time (60 s) shows as a timeout.
PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" <<'PY' ||
import http.client, json, socket, sys
import signin_client
port = int(sys.argv[1])
signin_client.serve(port, "127.0.0.1:%d" % port)
SOURCE = "127.0.0.6"

def ask(body):
    """One sign-in request on a connection of its own: its status and body,
    or "closed" when the connection ended without an answer."""
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=20, source_address=(SOURCE, 0))
    try:
        r, data = signin_client.request("POST", "/rest/system/login", body, keep=c)
        return r.status, data
    except socket.timeout:
        sys.exit("FAIL: a sign-in request from %s got no answer within 20 s" % SOURCE)
    except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
        return "closed", b""
    finally:
        c.close()

def guess():
    status, data = ask({"method": "get-password", "username": "admin"})
    if status != 200:
        return status
    challenge = json.loads(data)
    status, _ = ask({"method": "login-password", "id": challenge["id"], "username": "admin", "hash": "0" * 64})
    return status

outcomes = []
for n in range(80):
    outcomes.append(guess())
    if outcomes[-5:] == ["closed"] * 5:
        break
print("web sign-ins from %s: %r" % (SOURCE, outcomes))
first_closed = outcomes.index("closed") if "closed" in outcomes else len(outcomes)
if first_closed == len(outcomes):
    sys.exit("FAIL: 160 connections never black-listed %s" % SOURCE)
if any(o != 403 for o in outcomes[:first_closed]):
    sys.exit("FAIL: a guess before the connection block drew %r" % outcomes[:first_closed])
if first_closed < 12:
    sys.exit("FAIL: the sign-ins were not refused with 403 past the sign-in block: %r" % outcomes)
if any(o != "closed" for o in outcomes[first_closed:]):
    sys.exit("FAIL: a guess after the connection block drew %r" % outcomes[first_closed:])
PY
    fail "the web sign-ins during the block failed: $(grep -a "127\.0\.0\.6" "$log" | tail -n 20)"
has_line -aE "Blocked sign-ins from 127\.0\.0\.6 for [0-9]+ seconds after 10 failed attempts \(HTTP\)" "$log" ||
    fail "the web guesses did not block the sign-ins of 127.0.0.6"
has_line -aE "The IP address 127\.0\.0\.6 has been blocked for [0-9]+ (seconds|minutes) because its accepted connections reached blacklist_conthres \(100\), each within blacklist_contdur \(10 s\) of the one before, the last to 127\.0\.0\.1:$http\.\$" "$log" ||
    fail "the connections of 127.0.0.6 were not black-listed"

stop_daemon "$DAEMON_PID"
echo "ok"

