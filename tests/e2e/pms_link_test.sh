#!/usr/bin/env bash
# The hotel link as a property-management system sees it: the stand-in PMS
# (pms_stand_in.py) on loopback is the tenant pbx.test's PMS in the FIAS
# dialect and the tenant hotel.test's in the UHLL dialect. Over FIAS the
# daemon answers the link start with its link description; check-in (as REST
# shows it),
# do-not-disturb, wake-up, a guest change and a check-out change the rooms
# 101 and 102; room 101's outside call (trunk to a sipp UAS on 127.0.0.5)
# is posted as a charge, the maid code as a room state. A dropped link is
# opened again at once by the next posting. Over UHLL a check-in is
# acknowledged with its numbers, do-not-disturb and language change room 201,
# and its outside call is posted.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
source "$(dirname "$0")/outbound_trunks.sh"

first_start_on_free_ports "log_event_billing=8"
root_signin_rows

rows() { "$E2E_PYTHON" "$E2E_HERE/row_file.py" rows "$dir/$1" "${@:2}"; }
cell() { "$E2E_PYTHON" "$E2E_HERE/row_file.py" cell "$dir/$1" "$2"; }
# stand_in NAME MODE: a stand-in PMS in $dir/NAME; its port in PMS_PORT.
stand_in() {
    mkdir -p "$dir/$1"
    "$E2E_PYTHON" "$E2E_HERE/pms_stand_in.py" "$dir/$1" "$2" >"$dir/$1.log" 2>&1 &
    E2E_PIDS+=("$!")
    eventually 10 test -s "$dir/$1/port" || fail "the stand-in PMS $1 did not start: $(cat "$dir/$1.log")"
    PMS_PORT=$(cat "$dir/$1/port")
}
pms_say() { printf '%s\n' "${@:2}" >>"$dir/$1/commands"; }
received_has() { has_line -E "$2" <"$dir/$1/received" 2>/dev/null; }
await_received() { eventually 15 received_has "$1" "$2" || fail "$3: the PMS received $(cat "$dir/$1/received" 2>/dev/null)"; }
cell_is() { [ "$(cell "$1" "$2")" = "$3" ]; }
await_cell() { eventually 10 cell_is "$1" "$2" "$3" || fail "$1 $2 is '$(cell "$1" "$2")', not '$3'"; }

stand_in fias fias
fias_port=$PMS_PORT
stand_in uhll uhll
uhll_port=$PMS_PORT

far_end_scenario answering answer
far_end_start answering 127.0.0.5 2
answering_pid=$FAR_PID
TENANT_DOMAIN="<country_code>1</country_code><area_code>212</area_code><default_dialplan>1</default_dialplan><uhll_adr>127.0.0.1:$fias_port</uhll_adr><uhll_type>gcpabx</uhll_type><code_roomcleaned>*57</code_roomcleaned><code_dndt>*606</code_dndt>" \
    tenant_rows 101 102
row trunks/1.xml "<domain>1</domain><name>Carrier</name><type>gateway</type><reg_registrar>127.0.0.5:$FAR_PORT</reg_registrar><glob>noplus</glob>"
row dial_plan/1.xml "<domain>1</domain><name>Main</name>"
plan_rule 1 1 1 10 1 "212*" "1212*"
row messages/1.xml "<user>11</user><domain>1</domain>"
row domains/2.xml "<name>hotel.test</name><country_code>1</country_code><area_code>212</area_code><default_dialplan>2</default_dialplan><uhll_adr>127.0.0.1:$uhll_port</uhll_adr><uhll_type>uhll</uhll_type><uhll_dmm>qlx</uhll_dmm>"
row trunks/2.xml "<domain>2</domain><name>Carrier</name><type>gateway</type><reg_registrar>127.0.0.5:$FAR_PORT</reg_registrar><glob>noplus</glob>"
row dial_plan/2.xml "<domain>2</domain><name>Hotel</name>"
plan_rule 2 2 1 10 2 "212*" "1212*"
row domain_alias/2.xml "<domain>2</domain><name>hotel.test</name>"
row users/30.xml "<alias>30</alias><domain>2</domain><id>30</id><type>extensions</type>"
row user_alias/30.xml "<domain>2</domain><name>201</name><type>acc</type><user>30</user>"
row extensions/30.xml "<password>pw201secret</password>"
start_test_daemon

# FIAS: the link start and its answer in order.
eventually 15 test -s "$dir/fias/events" || fail "the daemon did not connect to the FIAS PMS: $(grep PMS "$log" | tail -n 5)"
pms_say fias "send LS|DA260101|TI120000|"
await_received fias '^LA\|DA[0-9]{6}\|TI[0-9]{6}\|$' "the link start"
mapfile -t start < "$dir/fias/received"
[ "${#start[@]}" = 11 ] || fail "the link start answer has ${#start[@]} records: ${start[*]}"
[[ ${start[0]} =~ ^LD\|DA[0-9]{6}\|IFPB\|TI[0-9]{6}\|V#[0-9.]+\|RL2000\|$ ]] || fail "the link description: ${start[0]}"
expected="LR|RIGI|FLGFGNRNCS| LR|RIGC|FLGFGNRNROCS| LR|RIGO|FLRN| LR|RIRE|FLRNDNRS| LR|RIWR|FLRNDATI| LR|RIPS|FLRNTADUDDPTDATIPC| LR|RIPA|FLRNASDATI| LR|RIWC|FLRNDATI| LR|RIWA|FLRNDATIAS|"
[ "${start[*]:1:9}" = "$expected" ] || fail "the link records: ${start[*]:1:9}"

pms_say fias "send GI|RN101|GFJohn|GNSmith|CS2|" "send RE|RN101|DNY|" "send WR|RN101|DA260101|TI0700|"
await_cell extensions/11.xml first_name John
await_cell extensions/11.xml display_name Smith
await_cell extensions/11.xml access_level 2
await_cell extensions/11.xml dnd true
await_cell extensions/11.xml wakeup 7:00
PYTHONPATH="$E2E_HERE" "$E2E_PYTHON" -B - "$http" <<'PY' || fail "REST does not show 101 checked in"
import hashlib, json, sys
from signin_client import check, ok, serve, sign_in
port = int(sys.argv[1])
serve(port, "127.0.0.1:%d" % port)
root = sign_in("admin", hashlib.md5(b"rootpw").hexdigest())
settings = json.loads(ok(root, "GET", "/rest/domain/pbx.test/user_settings/101"))
shown = {k: settings.get(k) for k in ("first_name", "display_name", "access_level")}
check(shown == {"first_name": "John", "display_name": "Smith", "access_level": "2"}, "101's settings %r" % shown)
PY
# The do-not-disturb the PMS set is not posted back to it.
! received_has fias '^RE\|DN' || fail "the PMS's own do-not-disturb came back: $(cat "$dir/fias/received")"

# Room 101 calls out for 3 s.
sipp_caller_scenario outside auth "bye 3000"
sipp_call "101 calling 2125550123" outside 127.0.0.2 2125550123 101 pw101secret
await_received fias '^PS\|DA[0-9]{6}\|DD[0-9]+\|DU00000[34]\|PCL\|PTC\|RN101\|TA0\|TI[0-9]{6}\|$' "the call charge"

# The maid code with 8 on the occupied room.
sipp_caller_scenario maid auth "bye 1000"
sipp_caller maid 127.0.0.2 "*578" 101 pw101secret >/dev/null 2>&1 || true
await_received fias '^RE\|RN101\|RS6\|$' "the maid code"

pms_say fias "send GC|RO101|RN102|GFJohn|GNSmith|"
await_cell messages/1.xml user 12
await_cell extensions/12.xml first_name John
await_cell extensions/11.xml first_name Room
pms_say fias "send GO|RN102|"
await_cell extensions/12.xml display_name 102
eventually 10 test ! -e "$dir/messages/1.xml" || fail "room 102's message is still there"

# The PMS drops the link; 101's do-not-disturb change goes out on a new one.
pms_say fias drop
wait_for_line "$log" "PMS: Connection closed" 15
sipp_caller_scenario dnd auth "bye 1000"
sipp_caller dnd 127.0.0.2 "*606" 101 pw101secret >/dev/null 2>&1 || true
await_received fias '^RE\|DNY\|RN101\|$' "the do-not-disturb change after the drop"
[ "$(grep -c connected "$dir/fias/events")" -ge 2 ] || fail "the link was not opened again"

# UHLL: a check-in, do-not-disturb and language for room 201.
eventually 15 test -s "$dir/uhll/events" || fail "the daemon did not connect to the UHLL PMS"
pms_say uhll "uhll 14 12 34 174=201 8=Ann_Lee 183=3" "uhll 19 13 1 174=201 144=1" "uhll 63 14 1 174=201 164=2"
await_received uhll '^45qlx0000120034$' "the check-in acknowledgement"
await_cell extensions/30.xml first_name Ann
await_cell extensions/30.xml dnd true
await_cell extensions/30.xml lang_audio fr
received_has uhll '^45qlx0000130001$' || fail "no acknowledgement of the do-not-disturb message: $(cat "$dir/uhll/received")"
# Room 201's outside call is posted as a type 67 message.
sipp_caller_scenario outside2 auth "bye 1000" hotel.test
sipp_call "201 calling 2125550124" outside2 127.0.0.2 2125550124 201 pw201secret
sipp_done "the carrier answering" "$answering_pid" answering
await_received uhll '^67qlx00[0-9]{4}9999025[0-9]{3}[0-9]+174003201196' "the call charge"

stop_daemon "$DAEMON_PID"
echo "pms link: ok"
