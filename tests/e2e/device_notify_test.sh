#!/usr/bin/env bash
# The daemon's own requests to a phone, received by sipp over UDP.
# A provisioned phone that registers under its MAC address while its phones
# row still owes it a resync is told at once: a NOTIFY to the registered
# contact with a fresh Call-ID of ten characters and "@pbx", no To tag,
# "terminated;reason=noresource" and the check-sync event. A phone that asks
# for its profile (SUBSCRIBE, Event ua-profile, its MAC in the Request-URI) is
# held until provisioning knows its address, then gets its 200 and one NOTIFY
# of type application/url with the address the model script's template gives.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"

# A registration under a MAC is taken only for a device the daemon has met on
# the network: the DHCP monitor, on a port of its own, overhears the phone's
# request for an address of the private range that list_new_macs accepts.
daemon_port dhcp ip_dhcp_monitor udp 0.0.0.0
# Loopback is no private address: "all" lets the monitor record the phone
# that asks from 127.0.0.1 for its profile.
first_start_on_free_ports "list_new_macs=all"

device_mac=00a0bc000100
profile_mac=00A0BC000200
agent="Yealink SIP-T46S 66.85.0.5"
row domains/1.xml "<name>pbx.test</name>"
row domain_alias/1.xml "<domain>1</domain><name>pbx.test</name>"
row accesslist/1.xml "<adr>127.0.0.1</adr><mask>32</mask><type>true</type>"
# "false": the phone has not been told to resync yet.
row macs/1.xml "<adr>$device_mac</adr><check-sync>false</check-sync><domain>1</domain><vendor>Yealink</vendor><model>T46S</model><version>66.85.0.5</version>"
# The built-in model script names no provisioning address; the daemon reads
# one from its root directory in its place.
cat >"$dir/model.js" <<'JS'
system.getVendorModelDhcp = function (mac, vendorClass, hostName, ip) {
  return { vendor: 'Yealink', model: 'T46S', version: '66.85.0.5' };
};
system.getVendorModelHttp = function (mac, userAgent) { return undefined; };
system.getVendorModelTftp = function (file, user) { return undefined; };
system.getVendorModelSip = function (vendor, model, version, mac) {
  return { vendor: vendor, model: model, version: version, url: 'http://{http}/prov/{mac}.cfg', notify: true };
};
JS
# The event a phone needs to fetch its configuration again comes from the
# daemon's check-sync script; without one no notice is sent.
cat >"$dir/checksync.js" <<'JS'
system.checksync = function (userAgent, reboot) { return reboot ? 'reboot' : 'check-sync'; };
JS
start_test_daemon

problems=()

# sipp_run NAME SECONDS [options...]: the scenario NAME.xml.in, one call from
# 127.0.0.1 to the daemon, from a port candidate that stands for @PORT@ in
# the scenario (NAME.xml) and in RUN_PORT; another while sipp finds the one
# tried taken. False when it failed, with its logs kept.
sipp_run() {
    local name=$1 seconds=$2 attempt
    shift 2
    for attempt in 1 2 3 4 5; do
        RUN_PORT=$(port_candidate 127.0.0.1)
        sed "s/@PORT@/$RUN_PORT/g" "$dir/$name.xml.in" >"$dir/$name.xml"
        (cd "$dir" && timeout $((seconds + 10)) sipp -sf "$dir/$name.xml" -m 1 -t u1 -i 127.0.0.1 -p "$RUN_PORT" \
            -timeout "${seconds}s" -timeout_error -trace_msg -message_file "$dir/$name.msg" \
            -trace_err -error_file "$dir/$name.err" -nostdin "$@" "127.0.0.1:$udp" >"$dir/$name.out" 2>&1) && return 0
        grep -q "already in use" "$dir/$name.out" || return 1
    done
    return 1
}

# sipp_logs NAME: what a failed run saw, for the report.
sipp_logs() {
    local f
    for f in "$dir/$1.err" "$dir/$1.msg" "$dir/$1.out"; do
        [ -s "$f" ] || continue
        echo "---- $(basename "$f")"
        tail -n 60 "$f"
        echo
    done
}

# check HEADER REGEXP [inverse]: a check on a header of the message received.
check() {
    local how=check_it
    [ -z "${3:-}" ] || how=check_it_inverse
    printf '<ereg regexp="%s" search_in="hdr" header="%s" %s="true" assign_to="seen"/>\n' "$2" "$1" "$how"
}

# ---- the resync NOTIFY to a registration

# The phone's address request, with the address it wants and its vendor class.
"$E2E_PYTHON" "$(dirname "$0")/../fixtures/dhcp/send_packets.py" "$dhcp" \
    "request,$device_mac,,192.168.77.10,,,$(printf '%s' "$agent" | od -An -tx1 | tr -d ' \n')," ||
    fail "the DHCP request could not be sent"

# The phone registers and takes the NOTIFY that follows on the same socket,
# one it bound itself, so that the port of its contact stays its own: a
# Python phone, as a sipp call takes no request of another Call-ID. Status 2
# when the REGISTER got no 200 (its answer on standard output), 3 when the
# NOTIFY did not come as wanted (why, and what came).
cat >"$dir/device_phone.py" <<'PY'
import re, socket, sys, time
server, mac, agent = int(sys.argv[1]), sys.argv[2], sys.argv[3]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
port = s.getsockname()[1]
register = ("REGISTER sip:pbx.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-device-%d\r\n"
            "From: <sip:%s@pbx.test>;tag=device%d\r\nTo: <sip:%s@pbx.test>\r\nCall-ID: device-%d@127.0.0.1\r\n"
            "CSeq: 1 REGISTER\r\nMax-Forwards: 70\r\nContact: <sip:%s@127.0.0.1:%d;transport=UDP>\r\n"
            "User-Agent: %s\r\nExpires: 60\r\nContent-Length: 0\r\n\r\n"
            % (port, port, mac, port, mac, port, mac, port, agent)).encode()

def header(text, name):
    m = re.search(r"^%s:(.*)$" % re.escape(name), text, re.M | re.I)
    return m.group(1).strip() if m else None

answer, end, sent = None, time.time() + 5, 0
while answer is None and time.time() < end:
    if time.time() >= sent + 0.5:
        s.sendto(register, ("127.0.0.1", server))
        sent = time.time()
    s.settimeout(0.1)
    try:
        text = s.recv(65536).decode("utf-8", "replace").replace("\r\n", "\n")
    except socket.timeout:
        continue
    if text.startswith("SIP/2.0 ") and not text.startswith("SIP/2.0 1"):
        answer = text
if not answer or not answer.startswith("SIP/2.0 200"):
    print(answer or "no answer to the REGISTER")
    sys.exit(2)
print("registered from port %d" % port)
end, problems = time.time() + 10, ["no NOTIFY within 10 s"]
while time.time() < end:
    s.settimeout(max(0.05, end - time.time()))
    try:
        data, source = s.recvfrom(65536)
    except socket.timeout:
        break
    text = data.decode("utf-8", "replace").replace("\r\n", "\n")
    if not text.startswith("NOTIFY "):
        continue
    lines = text.split("\n\n")[0]
    ok = "SIP/2.0 200 OK\r\n" + "".join("%s: %s\r\n" % (n, header(lines, n)) for n in ("Via", "From", "To", "Call-ID", "CSeq"))
    s.sendto((ok + "Content-Length: 0\r\n\r\n").encode(), source)
    checks = [
        (re.match(r"NOTIFY sip:[^ ]*127\.0\.0\.1:%d[; ]" % port, text), "the request line names another contact"),
        (re.fullmatch(r"[0-9a-z]{10}@pbx", header(lines, "Call-ID") or ""), "Call-ID"),
        ("tag=" not in (header(lines, "To") or ""), "To has a tag"),
        (header(lines, "Subscription-State") == "terminated;reason=noresource", "Subscription-State"),
        (re.fullmatch(r"check-sync(\s*;.*)?", header(lines, "Event") or ""), "Event"),
    ]
    problems = [why for good, why in checks if not good]
    print(text)
    break
if problems:
    print("; ".join(problems))
    sys.exit(3)
PY

# The lease arrives over its own socket: until the daemon has read it, a
# REGISTER under the MAC is an unknown user's and is challenged.
for ((try = 0; try < 10; try++)); do
    status=0
    "$E2E_PYTHON" "$dir/device_phone.py" "$udp" "$device_mac" "$agent" >"$dir/device_phone.txt" 2>&1 || status=$?
    [ "$status" = 2 ] || break
    sleep 0.3
done
if [ "$status" = 2 ]; then
    problems+=("the REGISTER under the MAC $device_mac got no 200:
$(cat "$dir/device_phone.txt")")
else
    # The mark is saved before the NOTIFY goes: it tells a resync that was
    # never reached from one that sent nothing.
    eventually 20 grep -q "<check-sync>true</check-sync>" "$dir/macs/1.xml" ||
        problems+=("the phones row of $device_mac is still marked as not told: $(cat "$dir/macs/1.xml")")
    [ "$status" = 0 ] ||
        problems+=("no NOTIFY as wanted at the registered contact: $(cat "$dir/device_phone.txt")")
fi

# ---- the ua-profile subscription

profile_url="http://127.0.0.1:$http/prov/$profile_mac.cfg"
profile_url_regexp=$(printf '%s' "$profile_url" | sed 's/[.]/\\./g')
cat >"$dir/profile.xml.in" <<XML
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="profile">
  <send retrans="500">
    <![CDATA[
SUBSCRIBE sip:MAC${profile_mac,,}@pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:MAC${profile_mac,,}@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:MAC${profile_mac,,}@pbx.test>
Call-ID: [call_id]
CSeq: 1 SUBSCRIBE
Max-Forwards: 70
Contact: <sip:[local_ip]:[local_port]>
Event: ua-profile;profile-type="device";vendor="Yealink";model="T46S";version="66.85.0.5"
Accept: application/url
User-Agent: $agent
Expires: 0
Content-Length: 0

    ]]>
  </send>
  <recv response="200"/>
  <recv request="NOTIFY">
    <action>
      <ereg regexp="^NOTIFY sip:127\.0\.0\.1:@PORT@[; ]" search_in="msg" check_it="true" assign_to="seen"/>
      $(check "Content-Type:" '^[[:space:]]*application/url[[:space:]]*$')
      $(check "Event:" '^[[:space:]]*ua-profile')
      $(check "Subscription-State:" '^[[:space:]]*terminated')
      <ereg regexp="^$profile_url_regexp[[:space:]]*$" search_in="body" check_it="true" assign_to="seen"/>
    </action>
  </recv>
  $OK_TO_LAST
  <Reference variables="seen"/>
</scenario>
XML
# Nothing to authenticate: a phone asking for its profile has no account yet.
sipp_run profile 10 ||
    problems+=("the ua-profile SUBSCRIBE of $profile_mac did not get its 200 and the NOTIFY of $profile_url within 10 s:
$(sipp_logs profile)")

stop_daemon "$DAEMON_PID"
if [ ${#problems[@]} -gt 0 ]; then
    printf -- '---- %s\n' "${problems[@]}" >&2
    fail "the device notices: ${#problems[@]} problems (above)"
fi
echo "ok"
