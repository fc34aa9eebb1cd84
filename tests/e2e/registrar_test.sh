#!/usr/bin/env bash
# Phones register with the daemon: sipp (UDP and TCP) answers the digest
# challenge with the passwords of an injection file and gets 200 with the
# granted expiry in the Contact, unregisters, meets the registration limit and
# the wildcard, and subscribes; python3 sockets check that an unknown user and
# a wrong password draw the same challenge with a fresh nonce each time, and
# that repeated wrong passwords block the source.
source "$(dirname "$0")/harness.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"

# The rows are looked at in their files, which a registration gets only with
# save_registration (else it lives in memory).
first_start_on_free_ports "save_registration=true"

# One tenant with the extensions 100 and 101; 127.0.0.1 is white-listed by
# hand, so that the many requests of this test never block it.
row domains/1.xml "<name>pbx.test</name>"
row domain_alias/1.xml "<domain>1</domain><name>pbx.test</name>"
row users/1.xml "<alias>1</alias><domain>1</domain><id>1</id><type>extensions</type>"
row user_alias/1.xml "<domain>1</domain><name>100</name><type>acc</type><user>1</user>"
row extensions/1.xml "<password>pw100secret</password>"
row users/2.xml "<alias>2</alias><domain>1</domain><id>2</id><type>extensions</type>"
row user_alias/2.xml "<domain>1</domain><name>101</name><type>acc</type><user>2</user>"
row extensions/2.xml "<password>pw101secret</password>"
# A group of nobody, so that the tenant gets no default group granting
# everyone the right to watch everyone.
row groups/1.xml "<domain>1</domain><members></members><name>staff</name>"
row accesslist/1.xml "<adr>127.0.0.1</adr><mask>32</mask><type>true</type>"
start_test_daemon

printf 'SEQUENTIAL\n100;pw100secret\n' >"$dir/alice.csv"
printf 'SEQUENTIAL\n101;pw101secret\n' >"$dir/bob.csv"

# scenario NAME METHOD EXPIRES EXTRA-HEADERS FINAL-STATUS [CHECK-REGEXP HEADER]
# A request, its challenge, the request with credentials, the final answer;
# with a check the answer's header must match the expression.
scenario() {
    local name=$1 method=$2 expires=$3 extra=$4 status=$5 regexp=${6:-} hdr=${7:-}
    local action=""
    if [ -n "$regexp" ] && [ -n "$hdr" ]; then
        action="<action><ereg regexp=\"$regexp\" search_in=\"hdr\" header=\"$hdr\" check_it=\"true\" assign_to=\"m\"/></action>"
    elif [ -n "$regexp" ]; then
        action="<action><ereg regexp=\"$regexp\" search_in=\"msg\" check_it=\"true\" assign_to=\"m\"/></action>"
    fi
    cat >"$dir/$name.xml" <<XML
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="$name">
  <send retrans="500">
    <![CDATA[
$method sip:pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:[field0]@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:[field0]@pbx.test>
Call-ID: [call_id]
CSeq: 1 $method
Max-Forwards: 70
Contact: <sip:[field0]@[local_ip]:[local_port];transport=[transport]>
Expires: $expires
@@EXTRA@@
Content-Length: 0

    ]]>
  </send>
  <recv response="401" auth="true"/>
  <send retrans="500">
    <![CDATA[
$method sip:pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:[field0]@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:[field0]@pbx.test>
Call-ID: [call_id]
CSeq: 2 $method
Max-Forwards: 70
Contact: <sip:[field0]@[local_ip]:[local_port];transport=[transport]>
Expires: $expires
[authentication]
@@EXTRA@@
Content-Length: 0

    ]]>
  </send>
  <recv response="$status">$action</recv>
  $( [ -n "$action" ] && echo '<Reference variables="m"/>' )
</scenario>
XML
    if [ -n "$extra" ]; then sed -i "s|^@@EXTRA@@\$|$extra|" "$dir/$name.xml"; else sed -i '/^@@EXTRA@@$/d' "$dir/$name.xml"; fi
}

# run WHAT SCENARIO CSV [sipp options...]: one call that must succeed.
run() {
    local what=$1 sf=$2 csv=$3
    shift 3
    local user password
    IFS=';' read -r user password < <(sed -n 2p "$dir/$csv")
    # Each run registers its own contact: a port candidate of its own, and
    # another while sipp finds the one tried taken.
    local attempt
    for attempt in 1 2 3 4 5; do
        (cd "$dir" && timeout 60 sipp -sf "$dir/$sf.xml" -inf "$dir/$csv" -au "$user" -ap "$password" -m 1 -i 127.0.0.1 \
            -p "$(port_candidate 127.0.0.1)" -timeout 30 -timeout_error -trace_msg -message_file "$dir/$sf.msg" "$@" \
            "${target:-127.0.0.1:$udp}" >"$dir/$sf.out" 2>&1) && return 0
        grep -q "already in use" "$dir/$sf.out" || break
    done
    fail "$what: $(tail -n 60 "$dir/$sf.msg" 2>/dev/null)"
}

rows_of() {
    grep -l "<tuser>$1</tuser>" "$dir"/registrations/*.xml 2>/dev/null | xargs -r grep -L "<event>[a-z]" | wc -l
}
# rows_are USER TEST N: the count of USER's rows passes the test ([ -ge ] ...).
# A row file is written shortly after the save that the answer followed.
rows_are() {
    [ "$(rows_of "$1")" "$2" "$3" ]
}
row_of_port() { grep -lq "127.0.0.1:$1" "$dir"/registrations/*.xml 2>/dev/null; }
no_row_of_port() { ! row_of_port "$1"; }

scenario reg3600 REGISTER 3600 "" 200 "expires=(35[89]|36[012])" "Contact:"
run "UDP Expires 3600 gives 358-362" reg3600 alice.csv
scenario reg10 REGISTER 10 "" 200 "expires=(2[89]|3[012])" "Contact:"
run "UDP Expires 10 gives 28-32" reg10 alice.csv
scenario regtcp REGISTER 3600 "" 200 "expires=(5[89]|6[012])" "Contact:"
target=127.0.0.1:$tcp run "TCP Expires 3600 gives 58-62" regtcp alice.csv -t t1
eventually 20 rows_are 1 -ge 1 || fail "no registrations row for 100"

# Expires 0: 200 and the row of that contact goes. sipp's contact is made of
# its local port: the removal names the registered one, from a port of its
# own.
scenario reg_keep REGISTER 3600 "" 200
run "register to remove" reg_keep alice.csv
unreg_port=$(tr -d '\r' <"$dir/reg_keep.msg" | sed -n 's/^Contact: <sip:100@127\.0\.0\.1:\([0-9]*\);.*/\1/p' | head -n 1)
[ -n "$unreg_port" ] || fail "the REGISTER to remove names no port: $(tail -n 40 "$dir/reg_keep.msg")"
eventually 20 row_of_port "$unreg_port" || fail "no row for port $unreg_port"
scenario unreg REGISTER 0 "" 200
sed -i "s/^Contact: <sip:\[field0\]@\[local_ip\]:\[local_port\];/Contact: <sip:[field0]@[local_ip]:$unreg_port;/" "$dir/unreg.xml"
run "Expires 0" unreg alice.csv
eventually 20 no_row_of_port "$unreg_port" || fail "the row of port $unreg_port is still there"

# 101: five contacts, the sixth is refused; "*" with Expires 0 removes them all.
scenario reg101 REGISTER 3600 "" 200
for i in 1 2 3 4 5; do run "contact $i of 101" reg101 bob.csv; done
scenario reg101_six REGISTER 3600 "" 403 "SIP/2.0 403 Too Many Registrations"
run "the sixth contact of 101 gets 403 Too Many Registrations" reg101_six bob.csv
eventually 20 rows_are 2 -eq 5 || fail "101 has $(rows_of 2) rows, not 5"
cat >"$dir/star.xml" <<'XML'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="star">
  <send retrans="500">
    <![CDATA[
REGISTER sip:pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:[field0]@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:[field0]@pbx.test>
Call-ID: [call_id]
CSeq: 1 REGISTER
Contact: *
Expires: 0
Content-Length: 0

    ]]>
  </send>
  <recv response="401" auth="true"/>
  <send retrans="500">
    <![CDATA[
REGISTER sip:pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:[field0]@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:[field0]@pbx.test>
Call-ID: [call_id]
CSeq: 2 REGISTER
Contact: *
Expires: 0
[authentication]
Content-Length: 0

    ]]>
  </send>
  <recv response="200"/>
</scenario>
XML
run "Contact * with Expires 0" star bob.csv
eventually 20 rows_are 2 -eq 0 || fail "101 still has $(rows_of 2) rows after Contact *"

# Subscriptions: message-summary gets five times the lower bound, presence is
# no package of the registrar, and 100 may not watch 101's dialogs.
scenario mwi SUBSCRIBE 10 "Event: message-summary" 200 "(14[89]|15[012])" "Expires:"
run "message-summary Expires 10 gives 148-152" mwi alice.csv
scenario presence SUBSCRIBE 3600 "Event: presence" 489
run "presence gets 489" presence alice.csv
cat >"$dir/dialog.csv" <<'CSV'
SEQUENTIAL
100;pw100secret
CSV
scenario dialog SUBSCRIBE 3600 "Event: dialog" 403
sed -i 's|^To: <sip:\[field0\]@pbx.test>|To: <sip:101@pbx.test>|' "$dir/dialog.xml"
run "dialog without permission gets 403" dialog dialog.csv

# Same challenge for an unknown user and a wrong password, a fresh nonce each
# time; then five wrong passwords block the sender.
/usr/bin/python3 - "$udp" <<'PY' || fail "the challenge checks failed"
import hashlib, re, socket, sys

server = ("127.0.0.1", int(sys.argv[1]))

def md5(t):
    return hashlib.md5(t.encode()).hexdigest()

def register(sock, user, call_id, cseq, auth=None):
    port = sock.getsockname()[1]
    host = sock.getsockname()[0]
    lines = ["REGISTER sip:pbx.test SIP/2.0",
             "Via: SIP/2.0/UDP %s:%d;branch=z9hG4bK-%s-%d" % (host, port, call_id, cseq),
             "From: <sip:%s@pbx.test>;tag=t%s" % (user, call_id), "To: <sip:%s@pbx.test>" % user,
             "Call-ID: %s" % call_id, "CSeq: %d REGISTER" % cseq, "Max-Forwards: 70",
             "Contact: <sip:%s@%s:%d>" % (user, host, port), "Expires: 60"]
    if auth:
        lines.append("Authorization: " + auth)
    lines += ["Content-Length: 0", "", ""]
    sock.sendto("\r\n".join(lines).encode(), server)
    return sock.recv(65535).decode()

def shape(answer):
    first = answer.split("\r\n")[0]
    m = re.search(r"^WWW-Authenticate: Digest realm=\"([^\"]*)\",nonce=\"([0-9a-f]{32})\"", answer, re.M)
    if not m:
        sys.exit("FAIL: no challenge in " + answer)
    return first, m.group(1), m.group(2)

def wrong(sock, user, call_id):
    first, realm, nonce = shape(register(sock, user, call_id, 1))
    response = md5("%s:%s:%s" % (md5("%s:%s:%s" % (user, realm, "wrong")), nonce, md5("REGISTER:sip:pbx.test")))
    auth = 'Digest username="%s",realm="%s",nonce="%s",uri="sip:pbx.test",response="%s",algorithm=MD5' % (
        user, realm, nonce, response)
    return first, realm, nonce, register(sock, user, call_id, 2, auth)

c = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
c.bind(("127.0.0.1", 0))
c.settimeout(20)
seen = set()
for user, call_id in (("100", "probe-known"), ("555", "probe-unknown")):
    first, realm, nonce, second = wrong(c, user, call_id)
    f2, r2, n2 = shape(second)
    if (first, realm) != ("SIP/2.0 401 Authentication Required", "pbx.test") or (f2, r2) != (first, realm):
        sys.exit("FAIL: %s drew %s / %s" % (user, first, f2))
    for n in (nonce, n2):
        if n in seen:
            sys.exit("FAIL: nonce repeated")
        seen.add(n)

# 127.0.0.2 guesses until it is blocked; afterwards its request meets silence
# while the white-listed sender that asks after it is answered.
x = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
x.bind(("127.0.0.2", 0))
x.settimeout(20)
for i in range(5):
    wrong(x, "100", "guess-%d" % i)
x.sendto(b"OPTIONS sip:pbx.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2:1;branch=z9hG4bK-g\r\nFrom: <sip:g@pbx.test>;tag=1\r\n"
         b"To: <sip:pbx.test>\r\nCall-ID: after-guess\r\nCSeq: 1 OPTIONS\r\nContact: <sip:g@127.0.0.2>\r\n"
         b"Content-Length: 0\r\n\r\n", server)
a = register(c, "100", "sentinel", 1)
if "Call-ID: sentinel" not in a:
    sys.exit("FAIL: sentinel " + a)
x.setblocking(False)
try:
    got = x.recv(65535)
    sys.exit("FAIL: the blocked sender got %r" % got[:60])
except BlockingIOError:
    pass
print("ok")
PY

stop_daemon "$DAEMON_PID"
echo "ok"
