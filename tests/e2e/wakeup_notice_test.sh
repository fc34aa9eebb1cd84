#!/usr/bin/env bash
# A wake-up call that the room does not take: extension 102's wake-up time
# is the next minute; the daemon calls 102's phone (sipp at 127.0.0.2),
# which refuses it as busy, and the tenant's "missed wake-up" action URL
# reaches python3's http.server (the stand-in of the hotel's web
# application) with the room and the tenant. The daemon stops cleanly on
# SIGTERM.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_app=9" "log_event_webclient=9"
http_directory_server "$dir/www" "$dir/http.log"
url="{\"url\":\"http://127.0.0.1:$HTTP_SERVER_PORT/missed?room={extension}&amp;domain={domain}\"}"
TENANT_DOMAIN="<acturl_missedwakeup>$url</acturl_missedwakeup><wakeup_retries>1</wakeup_retries>" \
    TENANT_WHITE_LIST=127.0.0.2/32 tenant_rows 100
# The daemon reads the time as the next minute's at its start, so the call
# comes a minute after it: not too near the minute's end.
while [ "$(date -u +%S)" -ge 45 ]; do sleep 1; done
wake=$(date -u -d "+1 minute" +%H:%M)
tenant_extension 102 "<wakeup>${wake#0}</wakeup>"
start_test_daemon
started=$(date +%s)

sipp_register 102 pw102secret 127.0.0.2
port_102=$SIPP_PORT
# The phone waits for the call from shortly before it is due.
while [ $(($(date +%s) - started)) -lt 30 ]; do sleep 1; done
sipp_device_scenario room102 busy
sipp_device room102 127.0.0.2 "$port_102"
room=$DEVICE_PID
wait_for_line "$log" "Wakeup call for 102@pbx.test" 100
sipp_done "102 refusing the wake-up call" "$room" room102
wait_for_line "$dir/http.log" "GET /missed\\?room=102&domain=pbx.test HTTP" 30
wait_for_line "$log" "Caller: Called party rejected or did not press any DTMF after connecting" 10
stop_daemon "$DAEMON_PID"
echo "ok"
