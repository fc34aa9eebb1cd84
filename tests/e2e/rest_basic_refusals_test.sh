#!/usr/bin/env bash
# What an operator building tenants with curl and Basic credentials meets: a
# refusal is an error with its reason, never a success, and leaves everything
# as it was. Two tenants, office.test (administrator boss) and branch.test
# (chief), each with a trunk, a music source of the system, one of branch's
# and one of each naming the shipped dingdong.wav. A table of requests:
# boss reading the tenants or uploading a tenant's backup gets 403
# {"error":"permission_denied","field":""}; an unknown route 404 not_found
# and an unsupported one (GET /rest/system/location, DELETE
# /rest/system/certs) 404 unsupported, logged with the method and path asked
# for; boss naming branch's music file gets 400 outside_tenant; boss
# changing, deleting or re-registering branch's trunk, or the
# system's music source, gets 404 {"error":"not_found","field":...}; root
# switching off its own Basic access (pw_api) with Basic credentials gets 403
# {"error":"session_required","field":"pw_api"}; afterwards the trunk, the
# source and root's Basic access are as before. A vendor parameter no
# definition knows is stored and reads back by name; /rest/domain/self names
# boss's tenant; and the change logs name "[boss@office.test]" and "admin"
# with the address 127.0.0.1 for what they changed with Basic credentials
# (trunks, an address-book entry, a bulk action on an account), and the SOAP
# client's trusted pair "prov" for its change of that account. POST
# /rest/system/domains [] answers 400 "empty" and makes no tenant; an extension
# added with members the add does not read names them in the answer and the
# log. The daemon stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"

command -v curl >/dev/null || fail "curl is missing: install the Debian package curl (scripts/setup.sh installs it)"

# SOAP clients are trusted by their Basic pair only, not by the loopback.
first_start_on_free_ports "soap_trusted_ip=prov:Pr0v-Secret9"
root_signin_rows
start_test_daemon

ROOT='admin:rootpw'
BOSS='boss:Adm1n-Office-9x'
CHIEF='chief:Adm1n-Branch-9x'

# rest CREDENTIALS METHOD PATH [BODY]: the status, a blank and the body.
rest() {
    local out status
    out=$(curl -s -o "$dir/rest.body" -w '%{http_code}' --max-time 10 -u "$1" -X "$2" \
        -H 'Content-Type: application/json' ${4:+--data "$4"} "http://127.0.0.1:$http$3") || true
    status=$out
    echo "$status $(cat "$dir/rest.body")"
}
# json EXPRESSION: the expression of d, the JSON text on standard input, as
# text (a list one item a line, a boolean as "true" or "false").
json() {
    "$E2E_PYTHON" -c '
import json, sys
d = json.load(sys.stdin)
v = eval(sys.argv[1])
for x in (v if isinstance(v, list) else [v]):
    print(json.dumps(x) if isinstance(x, bool) else x)
' "$1"
}
# ok CREDENTIALS METHOD PATH [BODY]: the body of a 200 answer; fails otherwise.
ok() {
    local answer
    answer=$(rest "$@")
    [ "${answer%% *}" = 200 ] || fail "$2 $3 ${4:-}: $answer"
    echo "${answer#* }"
}

ok "$ROOT" POST /rest/system/domains '["office.test"]' >/dev/null
ok "$ROOT" POST /rest/system/domains '["branch.test"]' >/dev/null
ok "$ROOT" POST /rest/domain/office.test/config \
    '{"admins":[{"name":"boss","password":"Adm1n-Office-9x","api":"true"}]}' >/dev/null
ok "$ROOT" POST /rest/domain/branch.test/config \
    '{"admins":[{"name":"chief","password":"Adm1n-Branch-9x","api":"true"}]}' >/dev/null
theirs=$(ok "$CHIEF" POST /rest/domain/branch.test/domain_trunks '{"name":"Branch carrier"}')
ours=$(ok "$BOSS" POST /rest/domain/self/domain_trunks '{"name":"Office carrier"}')
[ "$theirs" -gt 0 ] && [ "$ours" -gt 0 ] && [ "$theirs" != "$ours" ] || fail "trunks $theirs and $ours"
ok "$ROOT" POST /rest/system/moh '{"name":"System music","type":"file","file":"moh.wav"}' >/dev/null
# branch's music, which office may not name; the shipped music both may.
ok "$CHIEF" POST /rest/domain/branch.test/moh '{"name":"Branch","type":"file","file":"branch.wav"}' >/dev/null
for who in "$CHIEF branch.test" "$BOSS office.test"; do
    set -- $who
    [[ "$(ok "$1" POST "/rest/domain/$2/moh" '{"name":"Bell","type":"file","file":"dingdong.wav"}')" =~ ^[0-9]+$ ]] ||
        fail "$2's source of the shipped dingdong.wav"
done
source_id=$(ok "$ROOT" GET /rest/system/moh |
    json '[k for k, v in d.items() if isinstance(v, dict) and v.get("name") == "System music"]')
[ -n "$source_id" ] || fail "no system music source: $(ok "$ROOT" GET /rest/system/moh)"

# Every refusal: METHOD PATH BODY CREDENTIALS STATUS ANSWER. Each says why.
trunk_gone='{"error":"not_found","field":"trunk"}'
source_gone='{"error":"not_found","field":"id"}'
denied='{"error":"permission_denied","field":""}'
unsupported='{"error":"unsupported","field":""}'
refusals=(
    "GET|/rest/system/domains||$BOSS|403|$denied"
    "PUT|/rest/system/domains/office.test?password=x|not an archive|$BOSS|403|$denied"
    "GET|/rest/system/nothing||$ROOT|404|{\"error\":\"not_found\",\"field\":\"\"}"
    "GET|/rest/system/location||$ROOT|404|$unsupported"
    "DELETE|/rest/system/certs||$ROOT|404|$unsupported"
    "POST|/rest/domain/office.test/moh|{\"name\":\"Theirs\",\"type\":\"file\",\"file\":\"branch.wav\"}|$BOSS|400|{\"error\":\"outside_tenant\",\"field\":\"file\"}"
    "POST|/rest/domain/office.test/edit_trunk/$theirs|{\"name\":\"Mine now\"}|$BOSS|404|$trunk_gone"
    "PUT|/rest/domain/office.test/edit_trunk/$theirs|{\"dis\":\"true\"}|$BOSS|404|$trunk_gone"
    "POST|/rest/domain/office.test/domain_trunks?trunk=$theirs|{\"name\":\"Mine now\"}|$BOSS|404|$trunk_gone"
    "DELETE|/rest/domain/office.test/domain_trunks?trunk=$theirs||$BOSS|404|$trunk_gone"
    "GET|/rest/domain/office.test/domain_trunks?do=register&trunk=$theirs||$BOSS|404|$trunk_gone"
    "POST|/rest/domain/office.test/moh?id=$source_id|{\"name\":\"Mine now\"}|$BOSS|404|$source_gone"
    "DELETE|/rest/domain/office.test/moh?id=$source_id||$BOSS|404|$source_gone"
    "POST|/rest/system/config|{\"pw_api\":\"false\"}|$ROOT|403|{\"error\":\"session_required\",\"field\":\"pw_api\"}"
    "POST|/rest/system/config|{\"sys_name\":\"Changed\",\"pw_user\":\"other\"}|$ROOT|403|{\"error\":\"session_required\",\"field\":\"pw_user\"}"
)
for row in "${refusals[@]}"; do
    IFS='|' read -r method path body who status answer <<<"$row"
    got=$(rest "$who" "$method" "$path" "$body")
    [ "$got" = "$status $answer" ] || fail "$method $path $body: $got, not $status $answer"
done
# The unsupported calls' lines name what was asked for, not another resource.
for line in "REST: Unsupported call for system admins: GET /rest/system/location" \
    "REST: Unsupported call for system admins: DELETE /rest/system/certs"; do
    has_line -aF "$line" "$dir/daemon.log" || fail "no line '$line': $(grep -a 'Unsupported call' "$dir/daemon.log")"
done
# A list without a name is refused with the word the reference gives, and
# makes nothing.
[ "$(rest "$ROOT" POST /rest/system/domains '[]')" = '400 {"error":"empty","field":""}' ] || fail "[]: $(rest "$ROOT" POST /rest/system/domains '[]')"
[ "$(ok "$ROOT" GET /rest/system/domains | json 'sorted(t["name"] for t in d.values())')" = "branch.test
office.test" ] || fail "the tenants after []: $(ok "$ROOT" GET /rest/system/domains)"

# Nothing changed.
[ "$(ok "$CHIEF" GET "/rest/domain/branch.test/edit_trunk/$theirs" | json '[d["name"], d["dis"]]')" = "Branch carrier
false" ] || fail "branch's trunk: $(ok "$CHIEF" GET "/rest/domain/branch.test/edit_trunk/$theirs")"
[ "$(ok "$CHIEF" GET /rest/domain/branch.test/domain_trunks | json '[t["id"] for t in d]')" = "$theirs" ] ||
    fail "branch's trunks: $(ok "$CHIEF" GET /rest/domain/branch.test/domain_trunks)"
[ "$(ok "$ROOT" GET /rest/system/moh | json "d['$source_id']['name']")" = "System music" ] ||
    fail "the system's music: $(ok "$ROOT" GET /rest/system/moh)"
# pw_api reads as false (it is kept encrypted): that root's Basic credentials
# still work is what shows it still "true".
[ "$(rest "$ROOT" GET /rest/system/failover)" != "403 " ] || fail "root's Basic access was switched off"
[ "$(ok "$ROOT" GET '/rest/system/config?name=sys_name')" = '""' ] || fail "sys_name changed with a refused body"
[ "$(ok "$ROOT" GET '/rest/system/config?name=pw_user')" = '"admin"' ] || fail "pw_user changed"

# "self" is boss's tenant: its own trunk only.
[ "$(ok "$BOSS" GET /rest/domain/self/domain_trunks | json '[t["id"] for t in d if t["own"]]')" = "$ours" ] ||
    fail "self's trunks: $(ok "$BOSS" GET /rest/domain/self/domain_trunks)"

# A parameter that no definition knows: stored, and read back by name.
[ "$(ok "$ROOT" POST /rest/system/parameters '{"name":"custom_volume","value":"7"}')" = true ] || fail "system parameter"
[ "$(ok "$ROOT" GET '/rest/system/parameters?name=custom_volume' | json 'd["value"]')" = 7 ] ||
    fail "system parameter read back: $(ok "$ROOT" GET '/rest/system/parameters?name=custom_volume')"
[ "$(ok "$BOSS" POST /rest/domain/office.test/parameters '{"name":"custom_volume","value":"8"}')" = true ] ||
    fail "tenant parameter"
[ "$(ok "$BOSS" GET '/rest/domain/office.test/parameters?name=custom_volume' | json '[d["value"], d["default"]]')" = "8
7" ] || fail "tenant parameter read back: $(ok "$BOSS" GET '/rest/domain/office.test/parameters?name=custom_volume')"

# Changes of the address book, of accounts by a bulk action and over SOAP
# with the trusted pair's Basic credentials.
[ "$(ok "$BOSS" POST /rest/domain/office.test/adrbook '{"first":"Carrier","last":"Support","number":"12125550199"}')" = true ] ||
    fail "address book entry"
[ "$(ok "$BOSS" POST /rest/domain/office.test/addacc '{"type":"extensions","account_ext":"201"}')" = "{}" ] ||
    fail "extension 201"
# Members the add does not read are named, in the answer and the log.
added=$(ok "$BOSS" POST /rest/domain/office.test/addacc \
    '{"type":"extensions","account_ext":"202","email_address":"u202@mail.example","mb_enable":"false","cfa":"201"}')
[ "$added" = '{"ignored":["cfa","email_address","mb_enable"]}' ] || fail "extension 202: $added"
has_line -aF "REST: Ignored members cfa, email_address, mb_enable in adding accounts to tenant office.test" "$dir/daemon.log" ||
    fail "no line of the ignored members: $(grep -a 'Ignored' "$dir/daemon.log")"
[ "$(ok "$BOSS" POST /rest/domain/office.test/domain_action '{"type":"accounts","action":"reset_dnd","selected":"201"}')" = "{}" ] ||
    fail "bulk action on 201"
soap_answer=$(curl -s --max-time 10 -u 'prov:Pr0v-Secret9' -H 'Content-Type: text/xml' --data-binary \
    '<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><SetExtensionParameterRequest><Extension>201@office.test</Extension><Parameter>email_address</Parameter><Value>u201@mail.example</Value></SetExtensionParameterRequest></s:Body></s:Envelope>' \
    "http://127.0.0.1:$http/") || fail "no SOAP answer"
grep -q "<Ok>true</Ok>" <<<"$soap_answer" || fail "SetExtensionParameterRequest: $soap_answer"

# Who changed what, with Basic credentials.
changes=$(ok "$BOSS" GET '/rest/domain/office.test/changes?size=100')
[ "$(json '[c["msg"] for c in d["content"] if c["msg"] == "Create new trunk \"Office carrier\""]' <<<"$changes")" = \
    'Create new trunk "Office carrier"' ] || fail "office's change log: $changes"
for msg in 'Add domain address entry for "Carrier Support"' 'Reset DND' 'SOAP: Set email_address to u201@mail.example'; do
    [ "$(MSG=$msg json '[c["msg"] for c in d["content"] if c["msg"] == __import__("os").environ["MSG"]]' <<<"$changes")" = "$msg" ] ||
        fail "office's change log has no '$msg': $changes"
done
# root made the tenant, boss the rest but the SOAP client's change; no entry
# leaves the writer out.
[ "$(json 'sorted({(c["who"], c["src"]) for c in d["content"]})' <<<"$changes")" = "('[boss@office.test]', '127.0.0.1')
('admin', '127.0.0.1')
('prov', '127.0.0.1')" ] || fail "office's change log names other writers: $changes"
system=$(ok "$ROOT" GET '/rest/system/changes?size=100')
[ "$(json '[(c["who"], c["src"]) for c in d["content"] if c["msg"] == "Create parameter custom_volume"]' <<<"$system")" = \
    "('admin', '127.0.0.1')" ] || fail "the system's change log: $system"

stop_daemon "$DAEMON_PID"
echo "ok"
