#!/usr/bin/env bash
# A setting value the start would find unusable is refused at the write, on a
# daemon set up as an operator does (the first start's password, Basic
# credentials switched on by a signed-in session, a tenant over REST): curl
# posts a table of values to /rest/system/config, the tenant's settings and
# its configuration (a port past 65535, "many" for a number, a boolean that
# is neither true nor false, a word outside a setting's choices, an unknown
# codec in a codec list, a log level that is no level, a retention period of
# 0), each answered 400 {"error":"invalid_value","field":NAME}, logged with
# the setting's rule, with nothing of the request stored: pbx.xml and the
# tenant's row keep their values, also for the good members beside the bad
# one. SOAP's CreateDomain with such a setting makes no tenant. Good values
# are stored and take effect: a log level written over REST makes the LDAP
# server log a bind at that level, and ring180 the next call's ringing (early
# media with the default "false", left or written back, a plain 180 with
# "true"; sipp phones).
# The daemon stops cleanly on SIGTERM.
source "$(dirname "$0")/harness.sh"

for peer in curl:curl ldapsearch:ldap-utils sha256sum:coreutils md5sum:coreutils sipp:sip-tester; do
    command -v "${peer%%:*}" >/dev/null || fail "${peer%%:*} is missing: install the Debian package ${peer#*:}"
done

first_start_basic_credentials

# post PATH BODY: the status and the body of the answer to Basic credentials.
post() {
    curl -s -w ' %{http_code}' -u "$AUTH" -X POST "$PBX$1" -d "$2"
}
expect() {
    local got
    got=$(post "$1" "$2")
    [ "$got" = "$3" ] || fail "POST $1 $2 answered '$got', not '$3'"
}

expect /rest/system/domains '["office.test"]' '"ok" 200'
tenant_row=$dir/domains/1.xml
eventually 20 test -s "$tenant_row" || fail "the tenant's row file is not there"
expect /rest/domain/office.test/settings '{"max_regs":"3","mb_pinsize":"6"}' '{} 200'

# The settings file's element, and the tenant row's.
element() { sed -n "s:.*<$2>\([^<]*\)</$2>.*:\1:p" "$1"; }
# A file's plain elements: each save enciphers the others anew.
plain() { sed 's:<\([a-z0-9_]*\) encrypted="true">[^<]*</\1>::g' "$1" | sha256sum; }
eventually 20 grep -q "<mb_pinsize>6</mb_pinsize>" "$tenant_row" || fail "the tenant's row: $(cat "$tenant_row")"
settings_before=$(plain "$dir/pbx.xml")
row_before=$(plain "$tenant_row")
ldap_before=$(element "$dir/pbx.xml" ip_ldap_port)
[ "$ldap_before" = "$ldap" ] || fail "pbx.xml holds ip_ldap_port '$ldap_before', not the test's $ldap"

# PATH, body, the member the refusal names, the line's rule.
refused=(
    "/rest/system/config|{\"ip_ldap_port\":\"99999\"}|ip_ldap_port|Setting ip_ldap_port: \"99999\" is no port number (1 to 65535)"
    "/rest/system/config|{\"ip_http_port\":\"$http x\"}|ip_http_port|Setting ip_http_port: \"$http x\": \"x\" is no port number (1 to 65535)"
    "/rest/system/config|{\"max_regs\":\"many\"}|max_regs|Setting max_regs: \"many\" is no number"
    "/rest/system/config|{\"ring180\":\"yes\"}|ring180|Setting ring180: \"yes\" is no boolean (true or false)"
    "/rest/system/config|{\"tls_min_version\":\"tls99\"}|tls_min_version|Setting tls_min_version: \"tls99\" is not one of tls10, tls11, tls12, tls13"
    "/rest/system/config|{\"email_blacklist_ip\":\"sometimes\"}|email_blacklist_ip|Setting email_blacklist_ip: \"sometimes\" is not one of true, false, email, sms"
    "/rest/system/config|{\"codec_preference\":\"ulaw speex 9\"}|codec_preference|Setting codec_preference: \"ulaw speex 9\": \"speex\" is no codec name or payload number"
    "/rest/system/config|{\"log_event_sip\":\"loud\"}|log_event_sip|Setting log_event_sip: \"loud\" is no log level (0 to 9)"
    "/rest/system/config|{\"cdr_keep\":\"0\"}|cdr_keep|Setting cdr_keep: \"0\" is no positive period"
    "/rest/system/config|{\"memory_threshold\":\"lots\"}|memory_threshold|Setting memory_threshold: \"lots\" is no number"
    "/rest/system/config|{\"sys_name\":\"Changed\",\"max_regs\":\"7\",\"ip_ldaps_port\":\"0\"}|ip_ldaps_port|Setting ip_ldaps_port: \"0\" is no port number (1 to 65535)"
    "/rest/domain/office.test/settings|{\"max_regs\":\"lots\"}|max_regs|Setting max_regs: \"lots\" is no number"
    "/rest/domain/office.test/settings|{\"mb_pinsize\":\"4\",\"redirect_emergency\":\"maybe\"}|redirect_emergency|Setting redirect_emergency: \"maybe\" is no boolean (true or false)"
    "/rest/domain/office.test/config|{\"max_extensions\":\"ten\"}|max_extensions|Setting max_extensions: \"ten\" is no number"
    "/rest/domain/office.test/config|{\"display\":\"Renamed\",\"rec_keep\":\"-1d\"}|rec_keep|Setting rec_keep: \"-1d\" is no positive period"
)
for entry in "${refused[@]}"; do
    IFS='|' read -r path body field line <<<"$entry"
    expect "$path" "$body" "{\"error\":\"invalid_value\",\"field\":\"$field\"} 400"
    # The refusal's line names the rule, at the level of every refused body.
    eventually 10 grep -aqF -- "REST: Body refused: invalid_value $field: $line" "$log" ||
        fail "no line 'REST: Body refused: invalid_value $field: $line' after POST $path $body: $(grep -a 'refused' "$log" | tail -n 3)"
done
[ "$(plain "$dir/pbx.xml")" = "$settings_before" ] ||
    fail "a refused request rewrote pbx.xml: ip_ldap_port $(element "$dir/pbx.xml" ip_ldap_port), max_regs $(element "$dir/pbx.xml" max_regs), sys_name '$(element "$dir/pbx.xml" sys_name)'"
[ "$(plain "$tenant_row")" = "$row_before" ] || fail "a refused request rewrote the tenant's row: $(cat "$tenant_row")"
for name in ip_ldap_port max_regs sys_name ring180 tls_min_version codec_preference cdr_keep; do
    got=$(curl -s -u "$AUTH" "$PBX/rest/system/config?name=$name")
    [ "$got" = "\"$(element "$dir/pbx.xml" "$name")\"" ] || fail "$name reads $got, pbx.xml $(element "$dir/pbx.xml" "$name")"
done
got=$(curl -s -u "$AUTH" "$PBX/rest/domain/office.test/settings")
[[ $got == *'"max_regs":"3"'* && $got == *'"mb_pinsize":"6"'* && $got == *'"redirect_emergency":""'* ]] ||
    fail "the tenant's settings changed: $got"
! grep -aq "is no port number (1 to 65535), using" "$log" || fail "a refused port reached its readers: $(grep -a 'using' "$log")"

# SOAP: a tenant with such a setting is not made.
soap() {
    curl -s -H 'Content-Type: text/xml' "$PBX/" --data-binary \
        '<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>'"$1"'</s:Body></s:Envelope>'
}
got=$(soap '<CreateDomain><Name>annex.test</Name><max_regs>many</max_regs></CreateDomain>')
[[ $got == *"<Index>0</Index>"* ]] || fail "CreateDomain with max_regs many answered $got"
wait_for_line "$log" 'domain annex.test creation failed: Setting max_regs: "many" is no number'
got=$(curl -s -u "$AUTH" "$PBX/rest/system/domains")
[[ $got != *annex.test* ]] || fail "CreateDomain with a refused setting made the tenant: $got"
got=$(soap '<CreateDomain><Name>annex.test</Name><max_regs>2</max_regs></CreateDomain>')
[[ $got == *"<Index>2</Index>"* ]] || fail "CreateDomain with max_regs 2 answered $got"
eventually 20 grep -qs "<max_regs>2</max_regs>" "$dir/domains/2.xml" || fail "annex.test's max_regs: $(cat "$dir/domains/2.xml")"

# ring180 governs the next call's ringing at once, every way it is set: left
# at its default ("false") and written back to "false" over REST, the caller
# is told of 202's ringing by the daemon's early media first (a 183 with its
# SDP); written "true", by a plain 180 and no 183. Every call is answered and
# hung up.
source "$(dirname "$0")/sipp_calls.sh"
for ext in 201 202; do
    expect /rest/domain/office.test/addacc \
        "{\"type\":\"extensions\",\"account_ext\":\"$ext\",\"password\":\"Sip$ext-Secret9x\"}" '{} 200'
done
SIPP_TENANT=office.test sipp_register 202 Sip202-Secret9x 127.0.0.3
# sdp_after STATUS FILE: whether the caller's first such response carried SDP.
sdp_after() {
    awk -v s="SIP/2.0 $1" 'index($0, s) == 1 { on = 1; next } on && /^(SIP\/2\.0|[A-Z]+ sip:)/ { exit }
        on && /^m=audio/ { found = 1; exit } END { exit !found }' "$2"
}
# ringing_call CASE RINGING: 201 calls 202, which rings, answers and is hung
# up on; the caller's trace ($dir/ring180_CASE.msg) must show RINGING: 180
# (a plain 180, no 183) or 183 (early media first).
ringing_call() {
    local name=ring180_$1 callee got
    sipp_device_scenario "$name-callee" answer
    sipp_device "$name-callee" 127.0.0.3 "$SIPP_PORT"
    callee=$DEVICE_PID
    sipp_caller_scenario "$name" auth bye office.test
    sipp_call "the call with ring180 $1" "$name" 127.0.0.2 202 201 Sip201-Secret9x
    sipp_done "202 in the call with ring180 $1" "$callee" "$name-callee"
    got=$(grep -a '^SIP/2.0' "$dir/$name.msg" | tr '\n' ' ')
    case $2 in
    180) grep -aq '^SIP/2.0 180' "$dir/$name.msg" && ! grep -aq '^SIP/2.0 183' "$dir/$name.msg" ||
        fail "with ring180 $1 the caller had no plain ringing: $got" ;;
    183) sdp_after 183 "$dir/$name.msg" || fail "with ring180 $1 the caller had no early media: $got" ;;
    esac
}
ringing_call default 183

# Good values are stored as they come and take effect as ever.
expect /rest/system/config "{\"log_event_ldap\":\"9\",\"max_regs\":\"7\",\"ip_ldaps_port\":\"$ldaps\",\"email_blacklist_ip\":\"email\",\"tls_min_version\":\"tls13\",\"codec_preference\":\"g722 ulaw 8\",\"ring180\":\"true\",\"cdr_keep\":\"36h\",\"max_calls\":\"\"}" '{} 200'
for pair in log_event_ldap=9 max_regs=7 "ip_ldaps_port=$ldaps" email_blacklist_ip=email tls_min_version=tls13 \
    "codec_preference=g722 ulaw 8" ring180=true cdr_keep=36h max_calls=; do
    got=$(element "$dir/pbx.xml" "${pair%%=*}")
    [ "$got" = "${pair#*=}" ] || fail "pbx.xml holds ${pair%%=*} '$got', not '${pair#*=}'"
done
ldapsearch -x -LLL -o nettimeout=10 -H "ldap://127.0.0.1:$ldap" -D "cn=201,dc=office.test" -w wrong-Password-1 \
    -b "dc=office.test" "(cn=*)" >"$dir/ldapsearch.txt" 2>&1 || true
wait_for_line "$log" "^\[9\] [0-9]+: Try to bind to 201@office.test"
expect /rest/domain/office.test/config '{"max_extensions":"10","rec_keep":"2w"}' '"ok" 200'
eventually 20 grep -q "<max_extensions>10</max_extensions>" "$tenant_row" || fail "max_extensions: $(cat "$tenant_row")"

# "true" came with the good values above.
ringing_call true 180
expect /rest/system/config '{"ring180":"false"}' '{} 200'
ringing_call false 183

stop_daemon "$DAEMON_PID"
echo "settings refused at the write: ok"
