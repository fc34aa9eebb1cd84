#!/usr/bin/env bash
# A provisioned phone that no account has registers with its MAC address as
# user name: once the DHCP monitor has overheard the phone's DHCP request
# (sent by scapy), sipp's REGISTER from that MAC is answered 200 with
# min_expires and no challenge, while a MAC the monitor never saw is
# challenged like any unknown user.
source "$(dirname "$0")/harness.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"
"$E2E_PYTHON" -c "import scapy.layers.dhcp" 2>/dev/null || fail "scapy is missing: install the Debian package python3-scapy (scripts/setup.sh installs it)"

daemon_port dhcp ip_dhcp_monitor udp 0.0.0.0
first_start_on_free_ports "min_expires=30"
tenant_rows 100
start_test_daemon

mac=00A0BC123DEF
other=00A0BC123DEE
"$E2E_PYTHON" "$(dirname "$0")/../fixtures/dhcp/send_packets.py" "$dhcp" "request,$mac,,192.168.1.20,,3600,," ||
    fail "the DHCP request could not be sent"

# device NAME USER STATUS [CHECK-REGEXP]: one REGISTER from USER without
# credentials whose answer is STATUS (and whose Contact matches).
device() {
    local name=$1 user=$2 status=$3 regexp=${4:-} action=""
    [ -n "$regexp" ] &&
        action="<action><ereg regexp=\"$regexp\" search_in=\"hdr\" header=\"Contact:\" check_it=\"true\" assign_to=\"m\"/></action>"
    cat >"$dir/$name.xml" <<XML
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="$name">
  <send retrans="500">
    <![CDATA[
REGISTER sip:pbx.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:$user@pbx.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:$user@pbx.test>
Call-ID: [call_id]
CSeq: 1 REGISTER
Max-Forwards: 70
User-Agent: Vendor Phone 1.0
Contact: <sip:$user@[local_ip]:[local_port];transport=[transport]>
Expires: 3600
Content-Length: 0

    ]]>
  </send>
  <recv response="$status">$action</recv>
  $( [ -n "$action" ] && echo '<Reference variables="m"/>' )
</scenario>
XML
    (cd "$dir" && timeout 60 sipp -sf "$dir/$name.xml" -m 1 -i 127.0.0.1 -timeout 30 -timeout_error \
        -trace_msg -message_file "$dir/$name.msg" "127.0.0.1:$udp" >"$dir/$name.out" 2>&1)
}

# The monitor takes the datagram at its own pace: the first REGISTER may
# still meet a MAC it has not noted.
eventually 10 device known "$mac" 200 "expires=(2[89]|3[012])" ||
    fail "the known MAC was not registered: $(tail -n 40 "$dir/known.msg" 2>/dev/null)"
device unknown "$other" 401 || fail "the unknown MAC was not challenged: $(tail -n 40 "$dir/unknown.msg" 2>/dev/null)"

stop_daemon "$DAEMON_PID"
echo "ok"
