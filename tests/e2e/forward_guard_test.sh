#!/usr/bin/env bash
# A forward never reaches past the extension's own dial plan: sipp as 100
# (127.0.0.2), whose plan refuses "00" numbers and sends other "0" numbers to
# a trunk, dials the forward-all code with an international number: the
# forward is refused and cfa stays empty; a number the plan routes is stored.
# The tenant sets no forwarding policy at all. The daemon stops cleanly on
# SIGTERM.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

command -v sipp >/dev/null || fail "sipp is missing: install the Debian package sip-tester (scripts/setup.sh installs it)"

first_start_on_free_ports "log_event_app=9" "log_event_sip=5"
TENANT_DOMAIN="<code_cfae>*71</code_cfae><default_dialplan>1</default_dialplan>" \
    TENANT_WHITE_LIST=127.0.0.2/32 tenant_rows 100 101
row trunks/1.xml "<domain>1</domain><name>Gateway</name><type>gateway</type><reg_registrar>127.0.0.9:5060</reg_registrar>"
row dial_plan/1.xml "<domain>1</domain><name>Main</name>"
row dial_plan_entry/1.xml "<id>1</id><preference>10</preference><trunk>-</trunk><pattern>00*</pattern><replacement>International calls are not allowed</replacement>"
row dial_plan_entry/2.xml "<id>1</id><preference>20</preference><trunk>1</trunk><pattern>0*</pattern><replacement></replacement>"
start_test_daemon

sipp_caller_scenario code auth "bye 3000"
dial() { sipp_call "100 dialling $1" code 127.0.0.2 "$1" 100 pw100secret; }
# The saved cfa of 100 (account 10), from its XML or binary row file.
cfa_of_100() {
    "$E2E_PYTHON" "$E2E_HERE/row_file.py" cell "$dir/extensions/10.xml" cfa
}

dial '*710044207123456'
wait_for_line "$log" "Extension 100 call forwarding to number 0044207123456 is not reachable b the dial plan" 30
[ -z "$(cfa_of_100)" ] || fail "a forward past the dial plan was stored: cfa=$(cfa_of_100)"

dial '*71030123456'
stored() { [ "$(cfa_of_100)" = "030123456" ]; }
eventually 10 stored || fail "the routed forward was not stored: cfa=$(cfa_of_100)"
stop_daemon "$DAEMON_PID"
echo "ok"
