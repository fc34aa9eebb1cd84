#!/usr/bin/env bash
# Emergency locations, the emergency-call report, a hotel system's room
# commands, action URLs and a billing plan, on one daemon:
# 1. A location posted over REST is answered by the "eani.js" of the root
#    (its resolve) and assigned to 100. baresip as 100 dials 911, which the
#    dial plan sends over a gateway trunk to sipp on 127.0.0.3. While they
#    talk, 102 (whose group has "emergency") reads the call: 100 as
#    "user-number", the location's street and callback, two legs, 100's with
#    baresip's user agent; 103 without the permission gets 403; after the
#    BYE the list is "[]".
# 2. A hotel system checks 101 in ("Doe,John", an e-mail, credit), sets
#    do-not-disturb and a wake-up time, and checks out; the settings are read
#    back at each step.
# 3. Action URLs with "pass" and user-info come back masked and keep their
#    secrets when posted back as shown.
# 4. A plan posted over REST prices the prefix +49; named by the tenant's
#    bill_plan, 100's call to a 49 number over the trunk gets its price in
#    the billing record, and deleting the plan is refused with 409.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/baresip.sh"
source "$(dirname "$0")/sipp_calls.sh"
command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"

first_start_on_free_ports

# The trunk's far end answers both calls and takes their BYEs.
sipp_device_scenario far answer
for attempt in 1 2 3 4 5; do
    far_port=$(port_candidate 127.0.0.3)
    (cd "$dir" && exec timeout 120 sipp -sf "$dir/far.xml" -m 2 -i 127.0.0.3 -p "$far_port" -timeout 100 \
        -timeout_error -trace_msg -message_file "$dir/far.msg" >"$dir/far.out" 2>&1) &
    far_pid=$!
    E2E_PIDS+=("$far_pid")
    wait_until_held "$far_pid" 20 "udp:127.0.0.3:$far_port" && break
    grep -q "already in use" "$dir/far.out" 2>/dev/null || fail "the far end did not start: $(tail -n 20 "$dir/far.out")"
    stop_job "$far_pid"
done

TENANT_DOMAIN="<country_code>49</country_code><area_code>30</area_code><default_dialplan>1</default_dialplan><e911>911</e911>" \
    tenant_rows 100 101 102 103
root_signin_rows
row groups/1.xml '<domain>1</domain><name>desk</name><members>{"specific":["102"]}</members>'
row group_permissions/1.xml '<ref>1</ref><name>emergency</name><scope>"public"</scope>'
row trunks/1.xml "<domain>1</domain><name>Gateway</name><type>gateway</type><reg_registrar>127.0.0.3:$far_port</reg_registrar><aadr>127.0.0.3</aadr><hru>{request-uri}</hru><glob>noplus</glob>"
row dial_plan/1.xml "<domain>1</domain><name>Main</name>"
row dial_plan_entry/1.xml "<id>1</id><preference>10</preference><trunk>1</trunk><pattern>911</pattern><replacement>911</replacement>"
row dial_plan_entry/2.xml "<id>1</id><preference>20</preference><trunk>1</trunk><pattern>0*</pattern><replacement>0*</replacement>"
cat >"$dir/eani.js" <<'JS'
system.location = function (request) {
    if (request.resolve) request.resolve({done: request.operation});
};
JS
start_test_daemon

# rest METHOD PATH [BODY]: the status; the body in $dir/rest.out. The system
# administrator's Basic credentials act for the users and tenants too.
rest() {
    local data=()
    [ -n "${3:-}" ] && data=(-H "Content-Type: application/json" --data-binary "$3")
    curl -s -o "$dir/rest.out" -w '%{http_code}' --max-time 40 -X "$1" -H "Host: 127.0.0.1:$http" -u admin:rootpw \
        "${data[@]}" "http://127.0.0.1:$http$2"
}
body() { cat "$dir/rest.out"; }
# expect METHOD PATH BODY STATUS [ANSWER]: the status and, when given, the answer.
expect() {
    local code
    code=$(rest "$1" "$2" "$3")
    [ "$code" = "$4" ] || fail "$1 $2: $code $(body), $4 expected"
    [ -z "${5:-}" ] || [ "$(body)" = "$5" ] || fail "$1 $2: $(body), $5 expected"
}
# json PYTHON-EXPRESSION: the expression of the last answer (as "j") holds.
json() {
    "$E2E_PYTHON" -c 'import json, sys; j = json.load(open(sys.argv[1])); sys.exit(0 if eval(sys.argv[2]) else 1)' \
        "$dir/rest.out" "$1" || fail "the answer $(body) does not satisfy $1"
}

# ---- 1. the location and the emergency call ----
expect POST /rest/domain/pbx.test/locations '{"name":"HQ","street":"1 Main St","callback":"5551234"}' 200 '{"done":"add"}'
expect GET /rest/domain/pbx.test/locations "" 200
location=$("$E2E_PYTHON" -c 'import json, sys; print(json.load(open(sys.argv[1]))[0]["id"])' "$dir/rest.out")
expect POST /rest/domain/pbx.test/location "{\"user\":\"100\",\"loc\":\"$location\"}" 200 true
expect GET /rest/domain/pbx.test/location "" 200
json '[e["locname"] for e in j["extensions"] if e["user"] == "100"] == ["HQ"]'

baresip_tone "$dir/1000.wav" 1000
baresip_phone 100 127.0.0.2 "$dir/1000.wav"
established=$(baresip_count 100 CALL_ESTABLISHED)
baresip_command 100 dial 911
baresip_wait 100 CALL_ESTABLISHED 15 "$established"
expect GET /rest/user/102@pbx.test/emergency "" 200
json 'len(j) == 1 and j[0]["user-number"] == "100" and j[0]["location-street"] == "1 Main St"'
json 'j[0]["location-callback"] == "5551234" and len(j[0]["legs"]) == 2 and "connect" in j[0]'
json '[l for l in j[0]["legs"] if l.get("extension", {}).get("number") == "100" and "baresip" in l["user-agent"].lower()]'
expect GET /rest/user/103@pbx.test/emergency "" 403
closed=$(baresip_count 100 CALL_CLOSED)
baresip_command 100 hangup
baresip_wait 100 CALL_CLOSED 15 "$closed"
eventually 10 sh -c "curl -s -u admin:rootpw -H 'Host: 127.0.0.1:$http' http://127.0.0.1:$http/rest/user/102@pbx.test/emergency | grep -qx '\[\]'" ||
    fail "the ended call is still listed: $(body)"

# ---- 2. the hotel system ----
settings() { expect GET /rest/domain/pbx.test/user_settings/101 "" 200; }
expect POST /rest/domain/pbx.test/room/101/checkin \
    '{"parameters":[{"name":"name","value":"Doe,John"},{"name":"email","value":"john@doe.test"},{"name":"credit","value":"12.50"}]}' \
    200 '{"status":"ok"}'
settings
json 'j["display_name"] == "Doe" and j["first_name"] == "John" and j["email_address"] == "john@doe.test" and j["credit"] == "12.5"'
expect POST /rest/domain/pbx.test/room/101/setdnd '{}' 200 '{"status":"ok"}'
settings
json 'j["dnd"] == "true"'
expect POST /rest/domain/pbx.test/room/101/setwakeup '{"wakeuptime":"7:30"}' 200 '{"status":"ok"}'
settings
json 'j["wakeup"] != ""'
expect POST /rest/domain/pbx.test/room/101/checkout '{}' 200 '{"status":"ok"}'
settings
json 'j.get("display_name", "") == "" and j.get("email_address", "") == "" and j.get("wakeup", "") == ""'

# ---- 3. action URLs ----
expect POST /rest/domain/pbx.test/actionurl_settings \
    '{"table":"domains","settings":[{"name":"acturl_dnd","value":"{\"url\":\"https://pms:s3cret@pms.test/dnd\",\"user\":\"u\",\"pass\":\"pw1\"}"}]}' \
    200 true
expect GET /rest/domain/pbx.test/actionurl_settings "" 200
grep -q 's3cret\|pw1' "$dir/rest.out" && fail "the action URLs show a password: $(body)"
json '[s for s in j["settings"] if s["name"] == "acturl_dnd" and "********" in s["value"]]'
expect PUT /rest/domain/pbx.test/actionurl_settings "$(body)" 200 true
# Posted back as shown, the secrets stay: the list shows them masked in their
# places again (the cell itself is stored encrypted).
expect GET /rest/domain/pbx.test/actionurl_settings "" 200
json '[s for s in j["settings"] if s["name"] == "acturl_dnd" and "https://pms:********@pms.test/dnd" in s["value"]]'

# ---- 4. the billing plan ----
expect POST /rest/system/billing '{"name":"Germany","rates":"de49,+49,0.03,60,,o\nde49,49,0.03,60,,o"}' 200
plan=$(body)
expect PUT "/rest/domain/pbx.test/config" "{\"bill_plan\":\"$plan\"}" 200
closed=$(baresip_count 100 CALL_CLOSED)
established=$(baresip_count 100 CALL_ESTABLISHED)
baresip_command 100 dial 04012345678
baresip_wait 100 CALL_ESTABLISHED 15 "$established"
baresip_command 100 hangup
baresip_wait 100 CALL_CLOSED 15 "$closed"
sipp_done "the trunk's far end" "$far_pid" far
eventually 20 grep -raqs --include="*.xml" "de49" "$dir/billcdr" ||
    fail "no billing record with the plan's rate: $(cat "$dir"/billcdr/*.xml 2>&1 | head -c 600) $(grep -iE 'rate|charge' "$log" | tail -n 10)"
grep -raq "0\.03" "$dir/billcdr" || fail "the billing record lacks the price: $(cat "$dir"/billcdr/*.xml | head -c 600)"
expect DELETE "/rest/system/billing?id=$plan" "" 409

baresip_stop 100
stop_daemon "$DAEMON_PID"
echo "emergency locations, rooms and billing: ok"
