#!/usr/bin/env bash
# Hostile clients on one daemon, each from loopback addresses of its own:
# - a signed-in extension user posts JSON arrays of 14 and 16 MB (7 and 8
#   million numbers, within max_tcp_length) to the JSON routes of a user
#   session: each gets 413 (at its head where the route takes only small
#   bodies), the daemon stays up and its resident size stays within twice
#   what it was;
# - 50 wrong web passwords from one address at full speed (the challenge
#   sign-in) and 50 wrong Basic credentials on a REST route from another:
#   both addresses are blocked after the threshold, the right password is
#   then refused like a wrong one, a third address signs in, and once the
#   block ended the right password works again;
# - twelve connections of one address while the table has room: two are
#   refused at the cap of 10 per address;
# - slow clients on five addresses trickle bytes over SIP-TCP and HTTP into
#   a connection table lowered to 40 with 10 per address: throughout, a
#   fresh HTTP client that sends its request 1.5 s after connecting gets
#   its page and the registered phone re-registers
#   over a fresh TCP connection;
# - INVITEs that never answer their challenge at 50/s from one address beside
#   a real caller's 20 calls at 5/s: every real call passes admission.
source "$(dirname "$0")/harness.sh"

first_start_on_free_ports "http_threads=40" "max_tcp_per_address=10" "blacklist_attempts_other=1000" \
    "blacklist_conthres=0"
"$E2E_PYTHON" "$E2E_HERE/root_password_settings.py" "$dir" "$E2E_HERE/../../src/storage/cell_crypt.cpp"
tenant_extension 100 "<web_pass>Web100-Secret9x</web_pass>"
tenant_extension 101
# Only the probes' own address is white-listed: the hostile ones must meet
# the counting and the blocks.
TENANT_WHITE_LIST=127.0.0.1/32 tenant_rows
# Under AddressSanitizer freed memory waits in a quarantine of 256 MB before
# it goes back: the resident size after the large bodies would measure that.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=4"
start_test_daemon
wait_for_port "$http"

PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" "$tcp" "$udp" "$DAEMON_PID" <<'PY' || fail "the hostile client checks failed"
import hashlib, json, re, select, socket, sys, threading, time
import signin_client as sc
from signin_client import check

http, tcp, udp, pid = (int(a) for a in sys.argv[1:5])
sc.serve(http, "pbx.test")
md5 = lambda t: hashlib.md5(t.encode()).hexdigest()

def rss_kb():
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    sys.exit("FAIL: the daemon is gone")

def http_status(source, path="/robots.txt", pause=0):
    """The status of a GET on a fresh connection, sent pause seconds after connecting; None when refused."""
    try:
        k = sc.connect(source)
        k.connect()
        time.sleep(pause)
        r, _ = sc.request("GET", path, source=source, keep=k)
        k.close()
        return r.status
    except OSError:
        return None

# ---- large JSON documents from a signed-in user ----
user = sc.sign_in("100@pbx.test", "Web100-Secret9x", host="pbx.test")
before = rss_kb()
bodies = {"14 MB": "[" + ",".join(["1"] * 7000000) + "]", "16 MB": "[" + ",".join(["1"] * 8000000) + "]"}
for label, body in bodies.items():
    for path in ("/rest/user/self/2nd", "/rest/user/self/adrbook", "/rest/user/self/parameters", "/rest/user/self/chat"):
        # A route whose bodies are small refuses at the head and closes: a
        # client that sends on regardless may see the reset before the 413.
        try:
            r, data = sc.request("POST", path, body, headers={"Cookie": user, "Content-Type": "application/json"})
            status = r.status
        except (ConnectionResetError, BrokenPipeError):
            status, data = "reset", b""
        check(status in (400, 413, "reset"), "%s to %s: %s %r" % (label, path, status, data[:80]))
        check(http_status("127.0.0.1") == 200, "the daemon stopped answering after %s to %s" % (label, path))
after = rss_kb()
print("large JSON: resident %d kB before, %d kB after" % (before, after))
check(after <= 2 * before, "the resident size grew from %d to %d kB" % (before, after))

# ---- sign-in guessing ----
def challenge_login(source, password):
    kw = {"source": source, "host": "pbx.test"}
    ch = sc.get_password("100@pbx.test", **kw)
    r, _ = sc.login("100@pbx.test", ch, sc.answer("100@pbx.test", password, ch), **kw)
    return r.status

def basic(source, password):
    import base64
    token = base64.b64encode(("admin:" + password).encode()).decode()
    r, _ = sc.request("GET", "/rest/system/domains", headers={"Authorization": "Basic " + token}, source=source)
    return r.status

guessers = (("challenge", challenge_login, "127.0.2.1", "Web100-Secret9x"),
            ("basic", basic, "127.0.3.1", "rootpw"))
right_until = {}
for name, try_one, source, right in guessers:
    wrong = [try_one(source, "wrong%d" % i) for i in range(50)]
    check(all(s in (403, 404, 401) for s in wrong), "%s: wrong passwords drew %s" % (name, sorted(set(wrong))))
    check(try_one(source, right) == wrong[-1], "%s: the right password passed within the block" % name)
    check(try_one("127.0.2.9" if name == "challenge" else "127.0.3.9", right) == 200,
          "%s: another address was refused" % name)
    right_until[name] = (try_one, source, right)

# ---- slow clients and the connection table ----
stop = threading.Event()
held = []
lock = threading.Lock()

def slow(source, port, first):
    """Keeps up to 12 connections from the address, a byte every second each; bounded in time."""
    socks = []
    end = time.time() + 16
    while time.time() < end and not stop.is_set():
        while len(socks) < 12:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind((source, 0))
            s.settimeout(1)
            try:
                s.connect(("127.0.0.1", port))
                s.sendall(first)
                socks.append(s)
            except OSError:
                s.close()
                break
        for s in list(socks):
            try:
                s.sendall(b"X")
            except OSError:
                socks.remove(s)
                s.close()
        stop.wait(1)
    for s in socks:
        s.close()

def register(source, cseq_base):
    """A REGISTER of 100 over a fresh TCP connection, answering the challenge; the final status line."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((source, 0))
    s.settimeout(5)
    try:
        s.connect(("127.0.0.1", tcp))
        host, port = s.getsockname()
        buffer = b""
        def ask(auth, cseq):
            nonlocal buffer
            lines = ["REGISTER sip:pbx.test SIP/2.0",
                     "Via: SIP/2.0/TCP %s:%d;branch=z9hG4bK-r%d;rport" % (host, port, cseq),
                     "From: <sip:100@pbx.test>;tag=phone", "To: <sip:100@pbx.test>", "Call-ID: phone-100",
                     "CSeq: %d REGISTER" % cseq, "Max-Forwards: 70",
                     "Contact: <sip:100@%s:%d;transport=tcp>" % (host, port), "Expires: 300"]
            if auth:
                lines.append("Authorization: " + auth)
            s.sendall(("\r\n".join(lines + ["Content-Length: 0", "", ""])).encode())
            while True:
                head, sep, rest = buffer.partition(b"\r\n\r\n")
                if sep:
                    buffer = rest
                    return head.decode(errors="replace")
                chunk = s.recv(65535)
                if not chunk:
                    return ""
                buffer += chunk
        first = ask(None, cseq_base)
        m = re.search(r'nonce="([0-9a-f]+)"', first)
        if not m:
            return first.split("\r\n")[0]
        ha1 = md5("100:pbx.test:pw100secret")
        response = md5("%s:%s:%s" % (ha1, m.group(1), md5("REGISTER:sip:pbx.test")))
        auth = 'Digest username="100",realm="pbx.test",nonce="%s",uri="sip:pbx.test",response="%s",algorithm=MD5' % (
            m.group(1), response)
        return ask(auth, cseq_base + 1).split("\r\n")[0]
    except OSError as e:
        return "error %s" % e
    finally:
        s.close()

check(register("127.0.0.1", 1).startswith("SIP/2.0 200"), "the phone's first registration failed")
# The cap on its own, while the table has room: of twelve connections of one
# address that each begin a request, ten are held and the rest refused. (With
# the table full the addresses that hold the most give theirs up first, so
# that the tricklers below meet the cap only now and then.)
capped = []
for i in range(12):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.5.7", 0))
    s.settimeout(2)
    s.connect(("127.0.0.1", http))
    s.sendall(b"GET / HTTP/1.1\r\nHo")
    capped.append(s)
open_ones, ended = list(capped), 0
until = time.time() + 5
# Until two are closed, and half a second more for any third.
while open_ones and time.time() < until:
    if ended >= 2:
        until = min(until, time.time() + 0.5)
    readable, _, _ = select.select(open_ones, [], [], 0.2)
    for s in readable:
        try:
            gone = s.recv(100) == b""
        except OSError:
            gone = True
        if gone:
            ended += 1
            open_ones.remove(s)
for s in capped:
    s.close()
check(ended == 2, "%d of twelve connections of one address were closed, not the two past the cap" % ended)
workers = []
for i in range(5):
    port, first = (tcp, b"REGISTER sip:pbx.test SIP/2.0\r\nVia: SIP/2.0/TCP x") if i % 2 else (http, b"GET / HTTP/1.1\r\nHo")
    workers.append(threading.Thread(target=slow, args=("127.0.5.%d" % (i + 1), port, first), daemon=True))
for w in workers:
    w.start()
time.sleep(2)
probes = 0
for round in range(9):
    # The request follows its connection after longer than the tricklers
    # take between bytes: a client slow to send its first request (a busy
    # machine) is not the one shed.
    st = http_status("127.0.0.1", pause=1.5)
    check(st == 200, "probe %d: a fresh HTTP client drew %s" % (round, st))
    line = register("127.0.0.1", 10 + 2 * round)
    check(line.startswith("SIP/2.0 200"), "probe %d: the phone's re-registration drew %r" % (round, line))
    probes += 1
stop.set()
for w in workers:
    w.join(20)
print("slow clients: %d probes of each kind answered" % probes)

# ---- a SIP-TCP message that never completes ----
trickle_end = {}
def trickle():
    """One SIP-TCP message begun and never ended, a byte every 0.3 s for at most 25 s."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.5.9", 0))
    s.settimeout(0.3)
    s.connect(("127.0.0.1", tcp))
    s.sendall(b"OPTIONS sip:pbx.test SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.5.9")
    start = time.time()
    while time.time() - start < 25:
        try:
            s.sendall(b"9")
            got = s.recv(100)
            if got == b"":
                break
            trickle_end["got"] = got
        except socket.timeout:
            continue
        except OSError as e:
            trickle_end["error"] = str(e)
            break
    trickle_end["after"] = time.time() - start
    s.close()

# (begun once nothing sheds connections any more: it is to meet its deadline)
trickle_thread = threading.Thread(target=trickle, daemon=True)
trickle_thread.start()

# ---- the blocks have ended: the right passwords work again ----
deadline = time.time() + 25
for name, (try_one, source, right) in right_until.items():
    while try_one(source, right) != 200:
        check(time.time() < deadline, "%s: the right password still refused after the block" % name)
        time.sleep(1)

# ---- unanswered challenges beside a real caller ----
def invite(sock, call_id, cseq, auth=None, method="INVITE", to_tag=""):
    host, port = sock.getsockname()
    lines = ["%s sip:101@pbx.test SIP/2.0" % method,
             "Via: SIP/2.0/UDP %s:%d;branch=z9hG4bK-%s-%d;rport" % (host, port, call_id, cseq),
             "From: <sip:100@pbx.test>;tag=f%s" % call_id, "To: <sip:101@pbx.test>%s" % to_tag,
             "Call-ID: %s" % call_id, "CSeq: %d %s" % (cseq, method), "Max-Forwards: 70",
             "Contact: <sip:100@%s:%d>" % (host, port)]
    if auth:
        lines.append(auth)
    body = ""
    if method == "INVITE":
        body = ("v=0\r\no=- 1 1 IN IP4 %s\r\ns=-\r\nc=IN IP4 %s\r\nt=0 0\r\n"
                "m=audio %d RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n" % (host, host, 40000 + port % 1000 * 2))
        lines.append("Content-Type: application/sdp")
    sock.sendto(("\r\n".join(lines + ["Content-Length: %d" % len(body), "", body])).encode(), ("127.0.0.1", udp))

def to_tag_of(data):
    m = re.search(r"\r\nTo: [^\r]*(;tag=[^;\r]+)", data)
    return m.group(1) if m else ""

flooder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
flooder.bind(("127.0.6.1", 0))
def flood():
    for i in range(250):   # 5 s at 50/s
        invite(flooder, "flood-%d" % i, 1)
        time.sleep(0.02)
flood_thread = threading.Thread(target=flood, daemon=True)
flood_thread.start()
caller = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
caller.bind(("127.0.6.2", 0))
caller.settimeout(3)
admitted = 0
finals = {}
for n in range(20):
    call_id = "real-%d" % n
    invite(caller, call_id, 1)
    final = None
    answers = []
    answered_challenge = False
    end = time.time() + 3
    while time.time() < end:
        try:
            data = caller.recv(65535).decode(errors="replace")
        except socket.timeout:
            break
        if "Call-ID: %s\r\n" % call_id not in data:
            continue
        status = data.split("\r\n")[0]
        code = int(status.split(" ")[1])
        answers.append(status)
        if code in (401, 407) and not answered_challenge:
            answered_challenge = True
            invite(caller, call_id, 1, method="ACK", to_tag=to_tag_of(data))
            m = re.search(r'nonce="([0-9a-f]+)"', data)
            realm = re.search(r'realm="([^"]*)"', data).group(1)
            ha1 = md5("100:%s:pw100secret" % realm)
            response = md5("%s:%s:%s" % (ha1, m.group(1), md5("INVITE:sip:101@pbx.test")))
            header = "Authorization" if code == 401 else "Proxy-Authorization"
            invite(caller, call_id, 2, '%s: Digest username="100",realm="%s",nonce="%s",uri="sip:101@pbx.test",'
                   'response="%s",algorithm=MD5' % (header, realm, m.group(1), response))
            continue
        if code >= 200 and code not in (401, 407):
            final = status
            invite(caller, call_id, 2, method="ACK", to_tag=to_tag_of(data))
            if code < 300:
                invite(caller, call_id, 3, method="BYE", to_tag=to_tag_of(data))
            break
    check(not any(" 503 " in a for a in answers), "real call %d refused: %r" % (n, answers))
    check(final is not None, "real call %d got no answer past its challenge: %r" % (n, answers))
    finals[final] = finals.get(final, 0) + 1
    admitted += 1
    time.sleep(0.2)
flood_thread.join(10)
print("real caller: %d of 20 calls admitted beside the flood, answered %r" % (admitted, finals))
trickle_thread.join(30)
print("the unending SIP message: %r" % trickle_end)
check(trickle_end.get("after", 99) < 20 and "error" not in trickle_end and "got" not in trickle_end,
      "the unending SIP message was held: %r" % trickle_end)
print("ok")
PY

wait_for_line "$log" "Blocked sign-ins from 127.0.2.1 for 10 seconds"
wait_for_line "$log" "Blocked sign-ins from 127.0.3.1 for 10 seconds"
wait_for_line "$log" "DoS protection: Not accepting more calls"
wait_for_line "$log" "Connection from 127.0.5.7 refused: it holds 10 connections on port"
wait_for_line "$log" "Closing idle connection [0-9]+ to admit a new one at the limit of 40"
wait_for_line "$log" "SIP message from 127.0.5.9:[0-9]+ not complete in time"
stop_daemon "$DAEMON_PID"
echo "ok"
