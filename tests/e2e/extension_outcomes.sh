# Sourced by the tests of what a call to an extension ends in, after
# harness.sh and sipp_calls.sh: one tenant (pbx.test, noa_timeout 4) whose
# extensions each carry the settings of one case, a trunk at 127.0.0.5, the
# daemon started, and the checks of the cases. sipp calls as 100 from
# 127.0.0.2 and as the trunk; 102, where forwarded calls end, registers from
# 127.0.0.4; 113, which takes the calls that keep an extension busy, from
# 127.0.0.6; the extensions under test from 127.0.0.3.
#   101 cfn 102 after 2 s            103 mb_timeout 2
#   104 without mailbox              105 dnd, dnd_forward 102
#   106 cfd 102                      107 (mailbox), 108 without mailbox
#   109 refuses 100 (blockint)       110, 111, 112 without call waiting:
#   110 bob, 111 cfb 102, 112 neither.

# The callers that reach a mailbox hear its greeting whatever room the
# machine's disk has (below min_file_sys a mailbox takes no message).
first_start_on_free_ports "log_event_app=9" "log_event_general=9" "log_event_trunk=9" "min_file_sys=0"

TENANT_DOMAIN="<noa_timeout>4</noa_timeout>" tenant_rows 100 102 107 109 113
tenant_extension 101 "<cfn>102</cfn><cfn_timeout>2</cfn_timeout>"
tenant_extension 103 "<mb_timeout>2</mb_timeout>"
tenant_extension 104 "<mb_enable>false</mb_enable>"
tenant_extension 105 "<dnd>true</dnd><dnd_forward>102</dnd_forward>"
tenant_extension 106 "<cfd>102</cfd>"
tenant_extension 108 "<mb_enable>false</mb_enable>"
tenant_extension 110 "<cw>false</cw><bob>true</bob>"
tenant_extension 111 "<cw>false</cw><cfb>102</cfb>"
tenant_extension 112 "<cw>false</cw>"
# 109's group blocks calls from 100.
row groups/1.xml '<domain>1</domain><members>{"specific":["109"]}</members><name>quiet</name>'
row group_permissions/1.xml '<ref>1</ref><name>blockint</name><scope>{"specific":["100"]}</scope>'
row trunks/1.xml "<domain>1</domain><name>Carrier</name><aadr>127.0.0.5</aadr>"
start_test_daemon

sipp_register 102 pw102secret 127.0.0.4
port_102=$SIPP_PORT
sipp_device_scenario answering answer

# Each case reads the daemon's log from its own start on.
mark=0
next_case() { mark=$(wc -l <"$log"); }
case_log() { tail -n +"$((mark + 1))" "$log"; }
# grep reads to the end: an early exit would fail the pipe (pipefail).
expect_log() {   # expect_log WHAT TEXT: the case logged the text
    case_log | grep -aF -- "$2" >/dev/null || fail "$1: the log lacks '$2': $(case_log | tail -n 40)"
}
expect_no_log() {   # expect_no_log WHAT TEXT
    ! case_log | grep -aF -- "$2" >/dev/null || fail "$1: the log has '$2': $(case_log | tail -n 40)"
}
# The status line of the last final response in that scenario's trace.
final_status() { grep -a "^SIP/2.0 [2-6]" "$dir/$1.msg" | tail -n 1 | tr -d '\r'; }
expect_status() {   # expect_status WHAT SCENARIO "SIP/2.0 ..."
    local got
    got=$(final_status "$2")
    [ "$got" = "$3" ] || fail "$1: expected '$3', got '$got' $(case_log | tail -n 30)"
}
# refused WHAT NAME "CODE REASON" IP CALLED USER [PASSWORD]: the call ends
# with that final answer.
refused() {
    local what=$1 name=$2 status=$3
    shift 3
    next_case
    sipp_caller_scenario "$name" "${4:+auth}" "status ${status%% *}"
    sipp_call "$what" "$name" "$@"
    expect_status "$what" "$name" "SIP/2.0 $status"
}
# to_mailbox WHAT NAME IP CALLED USER [PASSWORD]: the call takes the mailbox
# route, whose mailbox answers (the caller hangs up after a second): neither
# refused as unavailable nor ended by the no-answer timer.
to_mailbox() {
    local what=$1 name=$2
    shift 2
    next_case
    sipp_caller_scenario "$name" "${4:+auth}" bye
    sipp_call "$what" "$name" "$@"
    expect_no_log "$what" "Busy: Not accepting this call"
    expect_no_log "$what" "Trigger callback noanswer"
}
# forwarded_to_102 WHAT NAME FROM REASON IP CALLED USER [PASSWORD]: the call
# is redirected from extension FROM to 102 with that reason, in the log and
# the Diversion of 102's INVITE; 102 answers, the caller hangs up.
forwarded_to_102() {
    local what=$1 name=$2 from=$3 reason=$4 device
    shift 4
    next_case
    sipp_device answering 127.0.0.4 "$port_102"
    device=$DEVICE_PID
    sipp_caller_scenario "$name" "${4:+auth}" bye
    sipp_call "$what" "$name" "$@"
    sipp_done "$what: 102 answering" "$device" answering
    mv "$dir/answering.msg" "$dir/answering_$name.msg"
    expect_log "$what" "Redirect to 102 (reason=$reason)"
    tr -d '\r' <"$dir/answering_$name.msg" | grep -ai "^Diversion: .*<sip:$from@pbx.test>;reason=\"\?$reason\"\?$" >/dev/null ||
        fail "$what: 102's INVITE lacks the Diversion from $from with reason $reason: $(cat "$dir/answering_$name.msg")"
}
