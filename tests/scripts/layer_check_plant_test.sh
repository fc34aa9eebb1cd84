#!/usr/bin/env bash
# The build's layer check (tools/include_direction.cpp), with the rules the
# build gives it, on a copy of the tree: the copy as it is passes, and a
# planted fault fails the check, named with its file and line. The faults,
# each a way round the rule that the media engine reads a call leg only as
# const, writes only its offer and sends no SIP:
#   leg_cast                a const_cast of a leg in the media engine
#   sip_sender              a media call of a SIP sender declared in a sip header
#                           it may include (the registrations' notify, and a new
#                           ask that sends the leg's offer)
#   header_through_another  a header the media engine must not include,
#                           reached through another sip header
#   media_only_fields       a C array and a function pointer of struct
#                           call_port that only the media engine names
# Usage: layer_check_plant_test.sh CHECK SOURCE_DIR FAULT -- CHECK_RULES...
set -euo pipefail
check=$1
source_dir=$2
fault=$3
shift 3
[ "${1:-}" = "--" ] && shift
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
[ -x "$check" ] || fail "no layer check at $check"
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
cp -r "$source_dir/src" "$t/src"
out=$("$check" "$t" - "$@" 2>&1) || fail "the tree as it is failed the layer check: $out"

# append FILE LINE...: the lines at the file's end; prints the first one's number.
append() {
    local file=$t/$1
    shift
    local first=$(($(wc -l <"$file") + 1))
    printf '%s\n' "$@" >>"$file"
    echo "$first"
}
# expect TEXT: the check's output has the line.
expect() {
    grep -qxF -- "$1" <<<"$out" || fail "the check did not report \"$1\"; it said: $out"
}

case $fault in
leg_cast)
    at=$(append src/media/media_hangup_timers.cpp \
        'void planted_write(const call_port& port) { const_cast<call_port&>(port).trying_sent = true; }')
    want=("src/media/media_hangup_timers.cpp:$at: error: the area media casts (const_cast<call_port&>), which may take the constness off what it reads")
    ;;
sip_sender)
    # As the media engine once included the registrations for a look-up.
    include=$(append src/media/media_hangup_timers.cpp '#include "sip/registrations.h"')
    at=$(append src/media/media_hangup_timers.cpp \
        'void planted_notify(const call_port& port) { registration_send_notify(port.registration, str(), str(), str()); }')
    append src/sip/call_port_asks.h '// The leg'"'"'s current offer goes out within its dialog.' \
        'void call_port_send_update(int index);' >/dev/null
    media=$(append src/media/call_port_sdp.cpp 'void planted_update(const call_port& port) { call_port_send_update(port.index); }')
    want=("src/media/media_hangup_timers.cpp:$include: error: the area media includes sip/registrations.h, which it must not (sip/registrations.h)"
        "src/media/media_hangup_timers.cpp:$at: error: the area media calls registration_send_notify, a sender of sip, which it must not"
        "src/media/call_port_sdp.cpp:$media: error: the area media calls call_port_send_update, a sender of sip, which it must not")
    ;;
header_through_another)
    printf '%s\n' '#pragma once' '#include "sip/call_port.h"' '#include "sip/pending_packets.h"' >"$t/src/sip/planted_relay.h"
    printf '%s\n' '#include "sip/planted_relay.h"' >"$t/src/media/planted_step.cpp"
    append src/sip/call_port_asks.h '#include "sip/call_ports.h"' >/dev/null
    printf '%s\n' '#include "media/call_port_sdp.h"' '#include "sip/call_port_asks.h"' >"$t/src/media/planted_other.cpp"
    want=("src/media/planted_step.cpp:1: error: the area media includes sip/planted_relay.h, which reaches sip/pending_packets.h (sip/planted_relay.h > sip/pending_packets.h), which it must not (sip/pending_packets.h)"
        "src/media/planted_other.cpp:2: error: the area media includes sip/call_port_asks.h, which reaches sip/call_ports.h (sip/call_port_asks.h > sip/call_ports.h), which it must not (sip/call_ports.h)")
    ;;
media_only_fields)
    line=$(grep -n '^    int index = -1; ' "$t/src/sip/call_port.h" | head -n 1 | cut -d: -f1)
    [ -n "$line" ] || fail "struct call_port has no index field to plant beside"
    sed -i "${line}a\\    int planted_counts[4] = {};\\n    void (*planted_hook)(int index) = nullptr;" "$t/src/sip/call_port.h"
    append src/media/call_port_media.cpp \
        'int planted_count(const call_port& p) { return p.planted_counts[0] + (p.planted_hook ? 1 : 0); }' >/dev/null
    want=("src/sip/call_port.h:$((line + 1)): error: the field planted_counts of call_port is named by the area media alone; it is that area's own state, kept by it"
        "src/sip/call_port.h:$((line + 2)): error: the field planted_hook of call_port is named by the area media alone; it is that area's own state, kept by it")
    ;;
*)
    fail "no planted fault named $fault"
    ;;
esac
if out=$("$check" "$t" - "$@" 2>&1); then
    fail "the layer check passed the planted $fault: $out"
fi
for w in "${want[@]}"; do expect "$w"; done
echo "ok: the layer check fails on $fault"
