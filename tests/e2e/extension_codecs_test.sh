#!/usr/bin/env bash
# An extension's own codecs cell is what its phone is offered and all its
# calls take, in the cell's order; an empty cell keeps the system's list
# completed by every codec the media engine codes. sipp plays the phones:
# 102 ("0", kept on PCMU) and 103 (no cell) registered on 127.0.9.59, the
# callers on 127.0.9.58.
#   1. 100 (PCMU) calls 102: the INVITE to 102's phone offers PCMU and the
#      telephone events, nothing else.
#   2. 100 calls 103: its phone is offered the preference, then GSM and
#      G.726-32, then the events.
#   3. 102 calls with an offer of G.729 alone: 488 "Not Acceptable" with the
#      Warning 305, and the log says "No codec match"; nothing rings.
#   4. A G.729-only caller (100) to 102: answered in G.729, and 102's phone
#      is offered PCMU alone (the daemon codes between the two).
source "$(dirname "$0")/harness.sh"
source "$(dirname "$0")/sipp_calls.sh"

caller_ip=127.0.9.58
phone_ip=127.0.9.59
first_start_on_free_ports "log_event_app=9" "log_event_sip=9" "log_event_media=9"
TENANT_WHITE_LIST=127.0.0.0/8 tenant_rows 100 101
tenant_extension 102 "<codecs>0</codecs>"
tenant_extension 103
start_test_daemon

sipp_register 102 pw102secret "$phone_ip"
port_102=$SIPP_PORT
sipp_register 103 pw103secret "$phone_ip"
port_103=$SIPP_PORT

# offered_formats MSG: the formats of the first audio m= line the daemon
# sent in the trace MSG.
offered_formats() {
    # awk reads the file itself: ending early in a pipe would stop the writer
    # with SIGPIPE, which pipefail makes a failure of the whole test
    awk '{ sub(/\r$/, "") } /^m=audio / { $1 = $2 = $3 = ""; sub(/^ +/, ""); print; exit }' "$1"
}

# 1. The restricted extension's phone is offered PCMU alone.
sipp_device_scenario restricted answer
sipp_device restricted "$phone_ip" "$port_102"
device=$DEVICE_PID
sipp_caller_scenario to_restricted auth bye
sipp_call "a call to the PCMU extension" to_restricted "$caller_ip" 102 100 pw100secret
sipp_done "the PCMU extension's phone" "$device" restricted
formats=$(offered_formats "$dir/restricted.msg")
[ "$formats" = "0 101" ] ||
    fail "the PCMU extension was offered '$formats', not '0 101': $(grep -a -A 20 '^INVITE' "$dir/restricted.msg" | head -n 40)"

# 2. An extension without a list of its own: the whole list, the appended
# codecs in the default order.
sipp_device_scenario unrestricted answer
sipp_device unrestricted "$phone_ip" "$port_103"
device=$DEVICE_PID
sipp_caller_scenario to_unrestricted auth bye
sipp_call "a call to an extension without a list" to_unrestricted "$caller_ip" 103 100 pw100secret
sipp_done "the phone of the extension without a list" "$device" unrestricted
formats=$(offered_formats "$dir/unrestricted.msg")
[ "$formats" = "0 8 97 9 18 3 96 101 104" ] ||
    fail "the extension without a list was offered '$formats': $(grep -a -A 30 '^INVITE' "$dir/unrestricted.msg" | head -n 40)"

# 3. A call from the PCMU extension that offers G.729 alone is refused.
SIPP_SDP='v=0
o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]
s=-
c=IN IP[media_ip_type] [media_ip]
t=0 0
m=audio [media_port] RTP/AVP 18
a=rtpmap:18 G729/8000'
sipp_caller_scenario g729_from_restricted auth "status 488"
sipp_call "a G.729 call from the PCMU extension" g729_from_restricted "$caller_ip" 101 102 pw102secret
refusal=$(tr -d '\r' <"$dir/g729_from_restricted.msg" | grep -a -A 20 '^SIP/2.0 488 ')
grep -q '^SIP/2.0 488 Not Acceptable$' <<<"$refusal" || fail "the G.729 call got no 488 Not Acceptable: $refusal"
grep -q '^Warning: 305 pbx.test "Incompatible media format"$' <<<"$refusal" ||
    fail "the 488 lacks its Warning: $refusal"
has_line "No codec match" <"$log" || fail "the refusal is not logged: $(tail -n 40 "$log")"

# 4. A G.729 caller to the PCMU extension: its own leg answers in G.729,
# the phone is offered PCMU alone.
sipp_device_scenario g729_to_restricted answer
sipp_device g729_to_restricted "$phone_ip" "$port_102"
device=$DEVICE_PID
sipp_caller_scenario g729_caller auth bye
sipp_call "a G.729 call to the PCMU extension" g729_caller "$caller_ip" 102 100 pw100secret
sipp_done "the PCMU extension's phone" "$device" g729_to_restricted
formats=$(offered_formats "$dir/g729_to_restricted.msg")
[ "$formats" = "0 101" ] || fail "the PCMU extension was offered '$formats' for a G.729 caller"
answer=$(awk '{ sub(/\r$/, "") } /^SIP\/2.0 200/ { inside = 1 } inside && /^m=audio / { print; exit }' "$dir/g729_caller.msg")
grep -qE '^m=audio [0-9]+ RTP/AVP 18( |$)' <<<"$answer" || fail "the G.729 caller was answered '$answer'"

stop_daemon "$DAEMON_PID"
echo "extension codecs test passed"
