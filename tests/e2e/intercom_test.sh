#!/usr/bin/env bash
# The intercom code rings only an extension's desk phones: 101 is registered
# as baresip (127.0.0.3) and as a browser contact (sipp at 127.0.0.4, whose
# contact says wrtc=true). baresip 100 (127.0.0.2), allowed to intercom 101,
# dials *90101: the browser contact is left out (the daemon says so), the
# desk phone answers by itself with the intercom ring tone on the call, and
# 100 hangs up. The daemon stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"
source "$(dirname "$0")/sipp_calls.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_app=9" "log_event_sip=5"
TENANT_DOMAIN="<code_intercom>*90</code_intercom>" tenant_rows 100 101
row groups/1.xml '<domain>1</domain><name>desk</name><members>{"specific":["100"]}</members>'
row group_permissions/1.xml '<ref>1</ref><name>intercom</name><scope>{"specific":["101"]}</scope>'
start_test_daemon

# The browser contact of 101.
browser=$dir/browser101.xml
{
    echo '<?xml version="1.0" encoding="ISO-8859-1" ?>'
    echo '<scenario name="browser101">'
    for step in 1 2; do
        printf '<send retrans="500"><![CDATA[\nREGISTER sip:pbx.test SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\nFrom: <sip:101@pbx.test>;tag=[pid]SIPpTag00[call_number]\nTo: <sip:101@pbx.test>\nCall-ID: [call_id]\nMax-Forwards: 70\nContact: <sip:101@[local_ip]:[local_port];transport=udp;wrtc=true>\nExpires: 300\nCSeq: %s REGISTER\n%sContent-Length: 0\n\n]]></send>\n' \
            "$step" "$([ "$step" = 2 ] && echo '[authentication]
')"
        [ "$step" = 1 ] && echo '<recv response="401" auth="true"/>'
    done
    echo '<recv response="200"/>'
    echo '</scenario>'
} >"$browser"
(cd "$dir" && timeout 30 sipp -sf "$browser" -au 101 -ap pw101secret -m 1 -i 127.0.0.4 -p "$(port_candidate 127.0.0.4)" \
    -timeout 20 -timeout_error -trace_msg -message_file "$dir/browser101.msg" "127.0.0.1:$udp" >"$dir/browser101.out" 2>&1) ||
    fail "the browser contact of 101 did not register: $(tail -n 30 "$dir/browser101.msg" 2>/dev/null)"

baresip_tone "$dir/1000.wav" 1000
baresip_tone "$dir/500.wav" 500
baresip_phone 101 127.0.0.3 "$dir/500.wav" auto
baresip_phone 100 127.0.0.2 "$dir/1000.wav"
baresip_command 100 dial "*90101"
baresip_wait 101 CALL_ESTABLISHED 20
baresip_wait 100 CALL_ESTABLISHED 20
wait_for_line "$log" "Registration <sip:101@127.0.0.4:[0-9]+;transport=udp;wrtc=true> for extension 101 is an app and will not be called during intercom" 10
has_line -F "Extension 101 has more than" <"$log" && fail "the intercom call rang more than the desk phone"
sleep 1
baresip_command 100 hangup
baresip_wait 101 CALL_CLOSED 15
stop_daemon "$DAEMON_PID"
echo "ok"
