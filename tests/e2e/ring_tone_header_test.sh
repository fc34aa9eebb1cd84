#!/usr/bin/env bash
# Phones ring with the tone the ringtones file gives their User-Agent: 101
# registers (sipp) as "baresip 2.0", the internal tone's vendor entry is
# written "BARESIP" (matched ignoring case), and a call from 100 brings that
# entry's Alert-Info with the caller's URI filled in.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_sip=9"
TENANT_WHITE_LIST=127.0.0.2/32 tenant_rows 100 101
row accesslist/2.xml "<adr>127.0.0.3</adr><mask>32</mask><type>true</type>"
# The operator's own ringtones file, a system copy of the one the
# installation ships (a row of the stored web pages).
tones=$(cat <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<ringtones>
  <tone name="office" type="internal" file="office.wav">
    <vendor ua="BARESIP">&lt;http://tones.test/office?from={from-uri}&gt;;info=office</vendor>
    <vendor ua="">&lt;http://tones.test/other&gt;</vendor>
  </tone>
</ringtones>
XML
)
row webpages/1.xml "<name>ringtones.xml</name><content>$(sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' <<<"$tones")</content>"
start_test_daemon

SIPP_USER_AGENT="baresip 2.0" sipp_register 101 pw101secret 127.0.0.3
sipp_device_scenario ringing cancelled
sipp_device ringing 127.0.0.3 "$SIPP_PORT"
device=$DEVICE_PID
sipp_caller_scenario caller auth cancel
sipp_call "call from 100 to 101" caller 127.0.0.2 101 100 pw100secret
sipp_done "the ringing phone" "$device" ringing
alert=$(tr -d '\r' <"$dir/ringing.msg" | grep -a -m1 '^Alert-Info:' || true)
[[ $alert == "Alert-Info: <http://tones.test/office?from=sip:100@"*">;info=office" ]] ||
    fail "the phone got '$alert', not the BARESIP tone with the caller's URI: $(tail -n 40 "$dir/ringing.msg")"

stop_daemon "$DAEMON_PID"
echo "ring tone header test passed"
