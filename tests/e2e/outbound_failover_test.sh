#!/usr/bin/env bash
# An extension's outside call over the dial plan's trunks: extension 100 (a
# sipp UAC on 127.0.0.2 with digest) calls 2125550123; trunk A's far end on
# 127.0.0.5 answers 503, and its failover "only_5xx" lets the call go on to
# the next rule, trunk B, which is registered at Kamailio on 127.0.0.6.
# Kamailio relays the INVITE to the far end on 127.0.0.7, which gets the
# Request-URI of rule B and the headers of trunk B's templates and its
# STIR/SHAKEN Identity; the caller hears the waiting sound and ringback as
# early media (the settings' defaults), gets the answer, and its BYE reaches
# the far end. Then a 011 number goes over trunk B straight.
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"
source "$(dirname "$0")/outbound_trunks.sh"

first_start_on_free_ports "log_event_app=9" "log_event_trunk=9" "log_event_general=9" "log_event_sip=5"

far_end_scenario refusing refuse
far_end_start refusing 127.0.0.5 1
refusing_pid=$FAR_PID
a_port=$FAR_PORT
far_end_scenario answering answer
far_end_start answering 127.0.0.7 2
answering_pid=$FAR_PID
carrier_start "$FAR_PORT"
stir_shaken_certificate
outbound_rows "$a_port"
start_test_daemon
registered_at_carrier

# 1. 2125550123: trunk A refuses with 503, trunk B carries the call.
sipp_caller_scenario outside auth bye
sipp_call "100 calling 2125550123" outside 127.0.0.2 2125550123 100 pw100secret
sipp_done "trunk A refusing" "$refusing_pid" refusing
grep -q "^INVITE sip:12125550123@127.0.0.5:$a_port" "$dir/refusing.msg" ||
    fail "trunk A got no INVITE of rule A: $(head -n 20 "$dir/refusing.msg")"
grep -q "TO-FAR 12125550123" "$dir/kamailio.log" || fail "Kamailio relayed no INVITE of rule B: $(tail -n 20 "$dir/kamailio.log")"
# The daemon answers the caller's BYE and then sends the trunk leg's: the far
# end, which stays for the second call, may get it a moment after the caller
# is done, so its trace is read once the BYE is there.
eventually 60 grep -aq "^BYE " "$dir/answering.msg" ||
    fail "the caller's BYE did not reach the far end: $(tail -n 30 "$dir/answering.msg")"
tr -d '\r' <"$dir/answering.msg" >"$dir/answering.txt"
grep -q "^INVITE sip:12125550123@127.0.0.6:$CARRIER_PORT;user=phone SIP/2.0" "$dir/answering.txt" ||
    fail "the far end got no INVITE with rule B's Request-URI: $(head -n 30 "$dir/answering.txt")"
from=$(header_of "$dir/answering.txt" INVITE From)
[[ $from == *"<sip:12125550100@127.0.0.6:$CARRIER_PORT;user=phone>"* ]] || fail "From of the template: $from"
[ "$(header_of "$dir/answering.txt" INVITE P-Asserted-Identity)" = "<sip:+12125550100@127.0.0.6>" ] ||
    fail "P-Asserted-Identity of the template: $(header_of "$dir/answering.txt" INVITE P-Asserted-Identity)"
[ "$(header_of "$dir/answering.txt" INVITE Privacy)" = none ] ||
    fail "Privacy of the template: $(header_of "$dir/answering.txt" INVITE Privacy)"
identity=$(header_of "$dir/answering.txt" INVITE Identity)
[[ $identity == *";info=<$SS_URL>;alg=ES256;ppt=shaken" ]] || fail "no Identity of STIR/SHAKEN: $identity"
[ -n "$(header_of "$dir/answering.txt" INVITE Date)" ] || fail "no Date beside the Identity"
tr -d '\r' <"$dir/outside.msg" >"$dir/outside.txt"
grep -q "^SIP/2.0 183" "$dir/outside.txt" || fail "the caller heard no early media: $(grep '^SIP/2.0' "$dir/outside.txt")"
grep -q "^SIP/2.0 200" "$dir/outside.txt" || fail "the caller got no answer"

# 2. 01144205550100 goes to trunk B by rule 3, and the far end answers.
sipp_caller_scenario abroad auth bye
sipp_call "100 calling 01144205550100" abroad 127.0.0.2 01144205550100 100 pw100secret
sipp_done "the far end answering" "$answering_pid" answering
grep -q "TO-FAR 44205550100" "$dir/kamailio.log" || fail "Kamailio relayed no 011 call: $(tail -n 20 "$dir/kamailio.log")"

stop_daemon "$DAEMON_PID"
echo "outbound failover: ok"
