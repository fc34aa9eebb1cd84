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
dhcp=$(free_udp_port 0.0.0.0)
# Loopback is no private address: "all" lets the monitor record the phone
# that asks from 127.0.0.1 for its profile.
first_start_on_free_ports "ip_dhcp_monitor=$dhcp" "list_new_macs=all"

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

# sipp_run NAME PORT SECONDS [options...]: the scenario NAME.xml, one call from
# 127.0.0.1:PORT to the daemon; false when it failed, with its logs kept.
sipp_run() {
    local name=$1 port=$2 seconds=$3
    shift 3
    (cd "$dir" && timeout $((seconds + 10)) sipp -sf "$dir/$name.xml" -m 1 -t u1 -i 127.0.0.1 -p "$port" \
        -timeout "${seconds}s" -timeout_error -trace_msg -message_file "$dir/$name.msg" \
        -trace_err -error_file "$dir/$name.err" -nostdin "$@" "127.0.0.1:$udp" >"$dir/$name.out" 2>&1)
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

cat >"$dir/device_register.xml" <<XML
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="device_register">
  <send retrans="500">
    <![CDATA[
REGISTER sip:pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:$device_mac@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:$device_mac@pbx.test>
Call-ID: [call_id]
CSeq: 1 REGISTER
Max-Forwards: 70
Contact: <sip:$device_mac@[local_ip]:[local_port];transport=[transport]>
User-Agent: $agent
Expires: 60
Content-Length: 0

    ]]>
  </send>
  <recv response="200"/>
</scenario>
XML

cat >"$dir/device_notify.xml" <<XML
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="device_notify">
  <recv request="NOTIFY">
    <action>
      <ereg regexp="^NOTIFY sip:[^ ]*127\.0\.0\.1:@PORT@[; ]" search_in="msg" check_it="true" assign_to="seen"/>
      $(check "Call-ID:" '^[[:space:]]*[0-9a-z]{10}@pbx[[:space:]]*$')
      $(check "To:" 'tag=' inverse)
      $(check "Subscription-State:" '^[[:space:]]*terminated;reason=noresource[[:space:]]*$')
      $(check "Event:" '^[[:space:]]*check-sync([[:space:]]*;.*)?$')
    </action>
  </recv>
  $OK_TO_LAST
  <Reference variables="seen"/>
</scenario>
XML

device_port=$(free_port)
sed -i "s/@PORT@/$device_port/" "$dir/device_notify.xml"
# The lease arrives over its own socket: until the daemon has read it, a
# REGISTER under the MAC is an unknown user's and is challenged.
registered=""
for ((try = 0; try < 10; try++)); do
    if sipp_run device_register "$device_port" 5; then
        registered=yes
        break
    fi
    sleep 0.3
done
if [ -z "$registered" ]; then
    problems+=("the REGISTER under the MAC $device_mac got no 200:
$(sipp_logs device_register)")
else
    # The mark is saved before the NOTIFY goes: it tells a resync that was
    # never reached from one that sent nothing.
    eventually 5 grep -q "<check-sync>true</check-sync>" "$dir/macs/1.xml" ||
        problems+=("the phones row of $device_mac is still marked as not told: $(cat "$dir/macs/1.xml")")
    # The NOTIFY goes out right behind the 200, while the registering sipp
    # still holds the port: the one that answers it takes a retransmission.
    sipp_run device_notify "$device_port" 10 ||
        problems+=("no NOTIFY as wanted at the registered contact 127.0.0.1:$device_port within 10 s:
$(sipp_logs device_notify)")
fi

# ---- the ua-profile subscription

profile_port=$(free_port)
profile_url="http://127.0.0.1:$http/prov/$profile_mac.cfg"
profile_url_regexp=$(printf '%s' "$profile_url" | sed 's/[.]/\\./g')
cat >"$dir/profile.xml" <<XML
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
      <ereg regexp="^NOTIFY sip:127\.0\.0\.1:$profile_port[; ]" search_in="msg" check_it="true" assign_to="seen"/>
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
sipp_run profile "$profile_port" 10 ||
    problems+=("the ua-profile SUBSCRIBE of $profile_mac did not get its 200 and the NOTIFY of $profile_url within 10 s:
$(sipp_logs profile)")

stop_daemon "$DAEMON_PID"
if [ ${#problems[@]} -gt 0 ]; then
    printf -- '---- %s\n' "${problems[@]}" >&2
    fail "the device notices: ${#problems[@]} problems (above)"
fi
echo "ok"
