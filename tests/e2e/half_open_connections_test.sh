#!/usr/bin/env bash
# Connections that have not signed in, and relays, against one daemon whose
# connection table is lowered to 150 connections with 4 per address:
# - a CSTA frame, an LDAP message and a relay's opening ("QLB!") begun and
#   never ended, six of each from an address of their own: 4 of each are
#   held, each closed 10 s after its first byte;
# - the same half-open openings from 60 addresses, topped up every second,
#   fill the table again and again: it sheds them, and throughout fresh curl
#   and sipp (SIP over TCP) clients get in, ldapsearch binds and searches,
#   and a CSTA client signed in before keeps its connection;
# - a relay that presents no relay secret, or a wrong one, is closed unheard;
#   one with the secret carries a registration, and digest guesses through
#   it under ever new outside addresses block the relay's own address after
#   the guessing limit, so that the right password through it fails too;
# - ldapsearch's refused binds from 127.0.7.1 block that address, named LDAP.
source "$(dirname "$0")/harness.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"
command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"
command -v ldapsearch >/dev/null ||
    fail "ldapsearch is missing: install the Debian package ldap-utils (scripts/setup.sh installs it)"

first_start_on_free_ports "http_threads=150" "max_tcp_per_address=4" "blacklist_conthres=0" \
    "blacklist_period=600000" "blacklist_attempts_other=3"
"$E2E_PYTHON" "$E2E_HERE/root_password_settings.py" "$dir" "$E2E_HERE/../../src/storage/cell_crypt.cpp"
# The accepts of the openings count as attempts of a known tenant: they must
# not block their addresses before the caps and deadlines are seen.
settings_set "$dir" "blacklist_attempts_domain=1000"
tenant_extension 100 "<web_pass>Str0ng-Pass_w100</web_pass>"
tenant_extension 101
# The web sign-in right of everyone, as a tenant's default group gives it: the CSTA login.
row groups/1.xml '<domain>1</domain><name>default</name><members>"public"</members>'
row group_permissions/1.xml '<ref>1</ref><name>web</name><scope>"public"</scope>'
# Only the probes' own address is white-listed: the openings, the relays and
# the LDAP guesses must meet the counting and the blocks.
TENANT_WHITE_LIST=127.0.0.1/32 tenant_rows
start_test_daemon

# The operator sets the relay secret.
code=$(curl -s -o "$dir/config.out" -w '%{http_code}' -X POST -H "Host: 127.0.0.1:$http" -u admin:rootpw \
    --data '{"tunnel_relay_secret":"relay-Secret-7q"}' "http://127.0.0.1:$http/rest/system/config")
[ "$code" = 200 ] || fail "setting tunnel_relay_secret over REST: $code $(cat "$dir/config.out")"

# The openings: a CSTA frame that announces 64 bytes and brings 9, an LDAP
# message that announces 256 and brings 6, a relay's four bytes and no frame.
cat >"$dir/openings.py" <<'PY'
import socket
def openings(http, ldap):
    return {"CSTA": (http, b"\0\0\0\x40" b"0001" b"<"), "LDAP": (ldap, b"\x30\x82\x01\x00\x02\x01"),
            "Tunnel": (http, b"QLB!")}
def open_one(source, port, first):
    s = socket.socket()
    s.bind((source, 0))
    s.settimeout(2)
    try:
        s.connect(("127.0.0.1", port))
        s.sendall(first)
    except OSError:
        s.close()
        return None
    return s
PY

# ---- half-open openings meet the cap and the deadline ----
"$E2E_PYTHON" - "$http" "$ldap" "$dir" <<'PY' || fail "the half-open openings were not all closed"
import socket, sys, time
sys.path.insert(0, sys.argv[3])
from openings import open_one, openings
http, ldap = int(sys.argv[1]), int(sys.argv[2])
socks = []
for n, (kind, (port, first)) in enumerate(openings(http, ldap).items()):
    for i in range(6):
        s = open_one("127.0.9.%d" % (n + 1), port, first)
        if s:
            socks.append(s)
# Every one of them ends: refused at once at the cap, or at its deadline.
end = time.time() + 40
for s in socks:
    s.settimeout(max(0.1, end - time.time()))
    try:
        while s.recv(4096):
            pass
    except socket.timeout:
        sys.exit("FAIL: an opening from %s is still held after 40 s" % (s.getsockname(),))
    except OSError:
        pass
    s.close()
PY
# closed_at_deadline KIND SOURCE: the openings of KIND from SOURCE that the
# log names closed at their deadline. A sender's lines go out once a minute,
# the ones held back counted in the line at the minute's end or the stop
# ("(and N more from SOURCE in the last ... s)"): each such line stands for
# itself and its N.
closed_at_deadline() {
    { grep -aE "$1 message from ${2//./\\.}:[0-9]+ not complete in time" "$log" || true; } |
        awk -v src="$2" '{ n++; if (match($0, /\(and [0-9]+ more from [0-9.]+ in the last [0-9]+ s\)$/)) {
            split(substr($0, RSTART), w, " "); if (w[5] == src) n += w[2] } } END { print n + 0 }'
}
has_line -aE "Connection from 127\.0\.9\.[13] refused: it holds 4 connections on port $http" "$log" ||
    fail "no refusal at the cap: $(grep -a "refused" "$log" | tail -n 5)"

# ---- a flood of openings beside clients that get in ----
cat >"$dir/register.xml" <<'XML'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="register over a fresh TCP connection">
  <send retrans="500"><![CDATA[
REGISTER sip:pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:100@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:100@pbx.test>
Call-ID: [call_id]
CSeq: 1 REGISTER
Max-Forwards: 70
Contact: <sip:100@[local_ip]:[local_port];transport=[transport]>
Expires: 60
Content-Length: 0

]]></send>
  <recv response="401" auth="true"/>
  <send retrans="500"><![CDATA[
REGISTER sip:pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:100@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:100@pbx.test>
Call-ID: [call_id]
CSeq: 2 REGISTER
Max-Forwards: 70
Contact: <sip:100@[local_ip]:[local_port];transport=[transport]>
Expires: 60
[authentication]
Content-Length: 0

]]></send>
  <recv response="200"/>
</scenario>
XML
# register ROUND: sipp registers 100 over a connection of its own, from a port
# candidate (another while sipp finds the one tried taken).
register() {
    local attempt
    for attempt in 1 2 3 4 5; do
        (cd "$dir" && timeout 40 sipp -sf "$dir/register.xml" -t t1 -au 100 -ap pw100secret -m 1 -i 127.0.0.1 \
            -p "$(port_candidate 127.0.0.1)" -timeout 20 -timeout_error -trace_msg -message_file "$dir/sipp-$1.msg" \
            "127.0.0.1:$tcp" >"$dir/sipp-$1.out" 2>&1) && return 0
        grep -q "already in use" "$dir/sipp-$1.out" || break
    done
    return 1
}

# The CSTA client signs in before the flood and asks something every second.
"$E2E_PYTHON" - "$E2E_HERE" "$http" "$dir" >"$dir/csta.out" 2>&1 <<'PY' &
import os, sys, time
sys.path.insert(0, sys.argv[1])
from csta_client import Client, name
http, d = int(sys.argv[2]), sys.argv[3]
c = Client(http)
assert name(c.login("100@pbx.test", password="Str0ng-Pass_w100")) == "StartApplicationSessionPosResponse"
open(os.path.join(d, "csta.ready"), "w").close()
asked = 0
end = time.time() + 120
while not os.path.exists(os.path.join(d, "flood.done")) and time.time() < end:
    reply = c.request("GetCSTAFeatures", "")
    assert name(reply) == "GetCSTAFeaturesResponse", reply
    asked += 1
    time.sleep(1)
print("csta ok after %d requests" % asked)
PY
csta_pid=$!
E2E_PIDS+=("$csta_pid")
eventually 15 test -e "$dir/csta.ready" || fail "the CSTA client did not sign in: $(cat "$dir/csta.out")"

"$E2E_PYTHON" - "$http" "$ldap" "$dir" >"$dir/flood.out" 2>&1 <<'PY' &
import os, select, sys, time
sys.path.insert(0, sys.argv[3])
from openings import open_one, openings
http, ldap, d = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
slots = []
for n, (kind, (port, first)) in enumerate(openings(http, ldap).items()):
    for a in range(20):
        slots.append(("127.0.%d.%d" % (10 + n, a + 1), port, first))
held = [[] for _ in slots]
made = ended = 0
end = time.time() + 60
while time.time() < end and not os.path.exists(os.path.join(d, "flood.stop")):
    poller = select.poll()
    owner = {}
    for i, socks in enumerate(held):
        for s in socks:
            poller.register(s, select.POLLIN)
            owner[s.fileno()] = (i, s)
    for fd, _ in poller.poll(0):
        i, s = owner[fd]
        try:
            data = s.recv(4096)
        except OSError:
            data = b""
        if not data:
            held[i].remove(s)
            s.close()
            ended += 1
    for i, (source, port, first) in enumerate(slots):
        while len(held[i]) < 6:
            s = open_one(source, port, first)
            if not s:
                break
            held[i].append(s)
            made += 1
    time.sleep(1)
print("openings made %d, ended by the daemon %d" % (made, ended))
open(os.path.join(d, "flood.done"), "w").close()
PY
flood_pid=$!
E2E_PIDS+=("$flood_pid")
wait_for_line "$log" "Closing idle connection [0-9]+ to admit a new one at the limit of 150" 30

for round in 1 2 3 4 5; do
    code=$(curl -s -o "$dir/robots.out" -w '%{http_code}' --max-time 10 "http://127.0.0.1:$http/robots.txt")
    [ "$code" = 200 ] || fail "round $round: a fresh HTTP client drew $code"
    register "$round" || fail "round $round: sipp's registration over TCP failed: $(tail -n 30 "$dir/sipp-$round.msg" 2>&1)"
    ldapsearch -x -LLL -o nettimeout=10 -l 10 -H "ldap://127.0.0.1:$ldap" -D "cn=100,dc=pbx.test" -w pw100secret \
        -b "dc=pbx.test" "(cn=*)" cn >"$dir/ldap-$round.out" 2>&1 ||
        fail "round $round: ldapsearch failed: $(cat "$dir/ldap-$round.out")"
    nap 1
done
touch "$dir/flood.stop"
wait "$flood_pid" || fail "the flood of openings failed: $(cat "$dir/flood.out")"
wait "$csta_pid" || fail "the signed-in CSTA client lost its connection: $(cat "$dir/csta.out")"
echo "$(cat "$dir/flood.out"); $(cat "$dir/csta.out")"
! has_line -a "connections not accepted" "$log" || fail "the daemon refused connections: $(grep -a "not accepted" "$log" | head -n 3)"

# ---- relays ----
"$E2E_PYTHON" - "$http" <<'PY' || fail "the relay checks failed: $(grep -a "Tunnel\|Blocked" "$log" | tail -n 20)"
import hashlib, re, socket, struct, sys, time
http = int(sys.argv[1])
LOCAL = socket.inet_aton("198.51.100.7") + struct.pack(">H", 5060)
md5 = lambda t: hashlib.md5(t.encode()).hexdigest()

def item(t, v):
    return bytes([t]) + struct.pack(">I", len(v))[1:] + v

def items(buf):
    out = []
    while len(buf) >= 4:
        n = struct.unpack(">I", b"\0" + buf[1:4])[0]
        if len(buf) < 4 + n:
            break
        out.append((buf[0], buf[4:4 + n]))
        buf = buf[4 + n:]
    return out, buf

class Relay:
    def __init__(self, source, secret=None):
        self.sock = socket.socket()
        self.sock.bind((source, 0))
        self.sock.settimeout(5)
        self.sock.connect(("127.0.0.1", http))
        self.buf = b""
        self.sock.sendall(b"QLB!" + (item(8, item(1, secret.encode())) if secret is not None else b""))

    def udp(self, claimed, data):
        remote = socket.inet_aton(claimed) + struct.pack(">H", 5060)
        self.sock.sendall(item(1, item(1, data.encode()) + item(2, remote) + item(3, LOCAL)))

    def answer(self, seconds=5):
        """The next datagram the daemon sends back (a type-2 frame); None when the tunnel closed."""
        end = time.time() + seconds
        while True:
            got, self.buf = items(self.buf)
            for t, value in got:
                fields = dict(items(value)[0])
                if t == 2:
                    return fields.get(1, b"").decode(errors="replace")
            left = end - time.time()
            if left <= 0:
                raise TimeoutError("no answer through the tunnel")
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except ConnectionResetError:
                return None
            if not data:
                return None
            self.buf += data

def register(relay, claimed, user, password, n):
    """REGISTER through the relay, answering the challenge: the final status line."""
    def ask(cseq, auth=None):
        lines = ["REGISTER sip:pbx.test SIP/2.0", "Via: SIP/2.0/UDP %s:5060;branch=z9hG4bK-t%d-%d;rport" % (claimed, n, cseq),
                 "From: <sip:%s@pbx.test>;tag=t%d" % (user, n), "To: <sip:%s@pbx.test>" % user,
                 "Call-ID: tunnel-%d" % n, "CSeq: %d REGISTER" % cseq, "Max-Forwards: 70",
                 "Contact: <sip:%s@%s:5060>" % (user, claimed), "Expires: 60"]
        if auth:
            lines.append("Authorization: " + auth)
        relay.udp(claimed, "\r\n".join(lines + ["Content-Length: 0", "", ""]))
        while True:
            a = relay.answer()
            if a is None:
                return None
            if "Call-ID: tunnel-%d\r\n" % n in a and ("CSeq: %d REGISTER" % cseq) in a:
                return a
    first = ask(1)
    m = first and re.search(r'nonce="([0-9a-f]+)"', first)
    if not m:
        return first and first.split("\r\n")[0]
    realm = re.search(r'realm="([^"]*)"', first).group(1)
    response = md5("%s:%s:%s" % (md5("%s:%s:%s" % (user, realm, password)), m.group(1), md5("REGISTER:sip:pbx.test")))
    auth = 'Digest username="%s",realm="%s",nonce="%s",uri="sip:pbx.test",response="%s",algorithm=MD5' % (
        user, realm, m.group(1), response)
    final = ask(2, auth)
    return final and final.split("\r\n")[0]

# Without the secret, and with a wrong one: closed, nothing answered.
for source, secret in (("127.0.8.2", None), ("127.0.8.3", "relay-Secret-7")):
    r = Relay(source, secret)
    r.udp("192.0.2.20", "OPTIONS sip:pbx.test SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bK-o\r\n"
          "From: <sip:x@pbx.test>;tag=o\r\nTo: <sip:pbx.test>\r\nCall-ID: o\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n")
    try:
        assert r.answer() is None, "a relay from %s with secret %r was answered" % (source, secret)
    except TimeoutError:
        sys.exit("FAIL: the relay from %s with secret %r is still connected" % (source, secret))

# With the secret: the relay carries a registration.
relay = Relay("127.0.8.1", "relay-Secret-7q")
status = register(relay, "192.0.2.30", "100", "pw100secret", 1)
assert status and status.split(" ")[1] == "200", "a registration through the signed-in relay drew %r" % status
# Guesses for 101 under a new outside address each: the relay's own address
# counts them, and then the right password fails like the wrong ones.
for i in range(10):
    status = register(relay, "192.0.2.%d" % (40 + i), "101", "guess-%d" % i, 10 + i)
    assert status and status.split(" ")[1] in ("401", "403"), "guess %d drew %r" % (i, status)
status = register(relay, "192.0.2.60", "101", "pw101secret", 30)
assert status and status.split(" ")[1] in ("401", "403"), "the right password through the blocked relay drew %r" % status
print("relays ok")
PY
for line in "Tunnel: relay 127\.0\.8\.2:[0-9]+ refused: its first frame holds no secret" \
    "Tunnel: relay 127\.0\.8\.3:[0-9]+ refused: wrong secret" "Tunnel: relay 127\.0\.8\.1:[0-9]+ signed in by its secret" \
    "Blocked sign-ins from 127\.0\.8\.1 for 10 seconds after 10 failed attempts \(SIP\)"; do
    has_line -aE "$line" "$log" || fail "no line '$line': $(grep -a "Tunnel\|Blocked" "$log" | tail -n 20)"
done
! has_line -aE "Blocked sign-ins from 192\.0\.2\." "$log" || fail "an outside address the relay named was blocked"

# ---- refused LDAP binds are blocked as LDAP ----
for i in 1 2 3; do
    ! LDAPSOCKET_BIND_ADDRESSES=127.0.7.1 ldapsearch -x -LLL -o nettimeout=10 -l 10 -H "ldap://127.0.0.1:$ldap" \
        -D "cn=100,dc=nowhere" -w "guess-$i" -b "dc=nowhere" "(cn=*)" >"$dir/guess-$i.out" 2>&1 ||
        fail "a wrong LDAP bind passed: $(cat "$dir/guess-$i.out")"
done
wait_for_line "$log" "Blocked 127\.0\.7\.1 for 10 seconds: failed credentials reached blacklist_attempts_[a-z]+ \([0-9]+\) within blacklist_period \([0-9]+ ms\): LDAP" 10

stop_daemon "$DAEMON_PID"
# Counted once the stop has told what the minute held back.
for entry in "CSTA 127.0.9.1" "LDAP 127.0.9.2" "Tunnel 127.0.9.3"; do
    read -r kind source <<<"$entry"
    held=$(closed_at_deadline "$kind" "$source")
    [ "$held" = 4 ] ||
        fail "$kind openings from $source: $held closed at their deadline, not 4: $(grep -a "$source" "$log" | tail -n 20)"
done
echo "ok"
