#!/usr/bin/env bash
# The layer check the build runs before quilmd links (tools/include_direction.cpp):
# it passed on this tree, since its stamp lies beside quilmd; on a planted
# tree it fails on an include of a later area's header, naming the file and
# line (and takes back the stamp of a pass before), and passes includes of the
# own or an earlier area, the top area's and an allowed pair; an allowed pair
# that no longer occurs fails too. The rules of a layer's own job fail as
# named: a private header included by another area, a header an area must
# not include, and a comparison or case on an enumeration an area must not
# branch on, also through an integer cast (a default value, an index and a
# comment pass). A struct two areas share keeps no field only one of them
# names: such a field fails, named with its line; a name in a comment, in
# quoted text, in a lower area or as a plain word outside the struct's
# members does not count. The build's own list of those rules is the one
# the tree passed with.
source "$(dirname "$0")/harness.sh"
built=$(dirname "$QUILMD")
check=$built/include_direction
[ -x "$check" ] || fail "the build made no $check"
[ -s "$built/include_direction.stamp" ] || fail "the build did not run the layer check (no include_direction.stamp)"
# The connection layer's rule is among those the tree passed: no area but net
# opens a TCP listener, the web includes nothing of FTP or the tunnel, net
# branches on no protocol kind.
# A call port and its offer keep no field that only the media engine names;
# the media engine includes neither the call port table's header nor SIP's
# sender, printer, transport or registrations, directly or through another
# header (nor does the fax engine include the table's), names no builder of
# a SIP message and no SIP sender, and casts no constness off a leg.
for rule in "private net/tcp_listener.h" "forbid web:*ftp*" "forbid web:*tunnel*" "no-branch-on net:connection_kind" \
    "shared-fields sip/call_port.h:call_port:media" "shared-fields sip/call_port.h:call_port_offer:media" \
    "forbid media:sip/call_ports.h" "forbid media:sip/pending_packets.h" "forbid media:sip/retransmission.h" \
    "forbid media:sip/printer.h" "forbid media:sip/transmit.h" "no-name media:make_response" \
    "no-name media:make_request" "no-name media:send_packet" "forbid media:sip/registrations.h" \
    "forbid fax:sip/call_ports.h" "forbid-reached media:sip/call_ports.h" "forbid-reached media:sip/pending_packets.h" \
    "forbid-reached media:sip/registrations.h" "forbid-reached fax:sip/call_ports.h" "no-sender media:sip" \
    "no-cast media:sip/call_port.h" "cast-allowed media:gsm_byte"; do
    has_line -Fx "$rule" "$built/include_direction.stamp" ||
        fail "the build's layer check did not apply \"$rule\": $(cat "$built/include_direction.stamp")"
done

t=$(mktemp -d)
E2E_DIRS+=("$t")
plant() {   # plant FILE LINE...: the file below the planted tree, one line each
    local file=$t/$1
    shift
    mkdir -p "$(dirname "$file")"
    printf '%s\n' "$@" >"$file"
}
areas="core util web app"
plant src/core/str.h "#pragma once"
plant src/util/text.h "#pragma once" '#include "core/str.h"' '#include <vector>'
plant src/web/page.cpp '#include "web/page.h"' '#include "util/text.h"' '#include "core/str.h"'
plant src/web/page.h "#pragma once"
plant src/app/main.cpp '#include "web/page.h"' '#include "util/text.h"'
# a path that names no area, and an area's name inside a comment
plant src/util/more.cpp '#include "tests/fake.h"' '// #include "web/page.h"'
"$check" "$t" "$t/stamp" --areas "$areas" || fail "a tree without upward includes failed the check"
[ -s "$t/stamp" ] || fail "a passed check wrote no stamp"

# The include of a later area in line 3 of a nested file fails, named.
plant src/util/deep/inner.cpp '#include "util/text.h"' "" '  #  include "web/page.h"'
out=$("$check" "$t" "$t/stamp" --areas "$areas" 2>&1) && fail "an upward include passed the check"
echo "$out" | has_line -F "src/util/deep/inner.cpp:3: error: the area util includes web/page.h of the later area web" ||
    fail "the upward include was not named with its file and line: $out"
[ ! -e "$t/stamp" ] || fail "a failed check left the stamp of the pass before"

# An allowed pair passes.
"$check" "$t" - --areas "$areas" --allow src/util/deep/inner.cpp:web/page.h ||
    fail "an allowed upward include failed the check"
# The pair allows that include only: another one of the same file still fails.
plant src/util/deep/inner.cpp '#include "web/page.h"' '#include "web/other.h"'
out=$("$check" "$t" - --areas "$areas" --allow src/util/deep/inner.cpp:web/page.h 2>&1) &&
    fail "an upward include beside an allowed one passed"
echo "$out" | has_line -F "src/util/deep/inner.cpp:2: error: the area util includes web/other.h" ||
    fail "the second upward include was not named: $out"

# An allowed pair that no longer occurs fails, so that the list only shrinks.
plant src/util/deep/inner.cpp '#include "util/text.h"'
out=$("$check" "$t" - --areas "$areas" --allow src/util/deep/inner.cpp:web/page.h 2>&1) &&
    fail "a stale allowed pair passed"
echo "$out" | has_line -F "src/util/deep/inner.cpp: error: the allowed include of web/page.h no longer occurs" ||
    fail "the stale pair was not named: $out"

# The order is the one given: the same tree fails when web comes first.
out=$("$check" "$t" - --areas "web core util app" 2>&1) && fail "a reordered tree passed"
echo "$out" | has_line -F "src/web/page.cpp:2: error: the area web includes util/text.h of the later area util" ||
    fail "the reordered tree's include was not named: $out"

# A private header: its own area includes it, another one fails, named.
plant src/util/listener.h "#pragma once"
plant src/util/listen.cpp '#include "util/listener.h"'
"$check" "$t" - --areas "$areas" --private util/listener.h || fail "the private header's own area failed the check"
plant src/web/listen.cpp '#include "core/str.h"' '#include "util/listener.h"'
out=$("$check" "$t" - --areas "$areas" --private util/listener.h 2>&1) && fail "another area's include of a private header passed"
echo "$out" | has_line -F "src/web/listen.cpp:2: error: the area web includes util/listener.h, which only util may include" ||
    fail "the include of the private header was not named: $out"
rm "$t/src/web/listen.cpp"

# A forbidden pattern: the area named fails on a header it matches, others pass.
plant src/util/tunnel_frames.h "#pragma once"
plant src/util/frames.cpp '#include "util/tunnel_frames.h"'
plant src/web/relay.cpp '#include "util/text.h"' '#include "util/tunnel_frames.h"'
out=$("$check" "$t" - --areas "$areas" --forbid "web:*tunnel*" 2>&1) && fail "a forbidden include passed"
echo "$out" | has_line -F "src/web/relay.cpp:2: error: the area web includes util/tunnel_frames.h, which it must not (*tunnel*)" ||
    fail "the forbidden include was not named: $out"
echo "$out" | has_line -F "src/util/frames.cpp" && fail "an area the pattern does not name was reported: $out"
rm "$t/src/web/relay.cpp"
"$check" "$t" - --areas "$areas" --forbid "web:*tunnel*" || fail "a tree without the forbidden include failed"

# An enumeration an area must not branch on: comparisons (either side, "=="
# or "!=", in a condition or before "?") and cases fail, each named with its
# line, also when the value is compared as a number (a functional cast, a
# static_cast, a C cast) or in parentheses; a default value, a comment,
# another area's comparison, an index, a conversion, and a call that takes
# the value as its argument pass.
plant src/util/kinds.cpp 'kind_t kind = connection_kind::web;' '// if (kind == connection_kind::sip) the comment passes' \
    'int list = kind == connection_kind::sip ? 2 : 3;' 'case connection_kind::web:' 'if (connection_kind::ldap != kind) {}' \
    'my_connection_kind::sip == x;' 'bool b = other_kind == another_kind;' \
    'if (int(k) == int(connection_kind::sip)) {}' \
    'bool t = static_cast<int>(connection_kind::tunnel) != static_cast<int>(k);' \
    'switch (int(k)) { case int(connection_kind::web): break; }' 'if ((connection_kind::ldap) == k) {}' \
    'bool c = (uint8_t)connection_kind::csta == k;' \
    'table[int(connection_kind::sip)] = protocol_of(connection_kind::ldap).name == nullptr;' \
    'int n = int(connection_kind::sip);' 'if (is_web(connection_kind::web) == true) {}'
plant src/web/kinds.cpp 'if (kind == connection_kind::sip) {}'
out=$("$check" "$t" - --areas "$areas" --no-branch-on util:connection_kind 2>&1) && fail "a branch on a kind passed"
for line in 3 4 5 8 9 10 11 12; do
    echo "$out" | has_line -F "src/util/kinds.cpp:$line: error: the area util branches on a value of connection_kind" ||
        fail "the branch in line $line was not named: $out"
done
[ "$(echo "$out" | grep -c "branches on")" = 8 ] || fail "more than the eight branches were named: $out"
rm "$t/src/util/kinds.cpp"
"$check" "$t" - --areas "$areas" --no-branch-on util:connection_kind || fail "a tree without a branch on a kind failed"
# A shared struct: util declares it, web works on it. A field util's
# members or a later area name passes; one web alone names fails, each
# declarator of a line on its own.
plant src/util/port.h "#pragma once" "struct port {" "    int index = 0;" "    bool shared = false, mine = false;" \
    "    std::vector<int> web_only{1, 2};" "    void step(int by, bool twice);" "};"
plant src/util/port.cpp '#include "util/port.h"' 'void port::step(int by, bool) { index += by; }' \
    '// mine and web_only in a comment' 'const char* text = "p.mine p.web_only";'
plant src/core/below.cpp 'void below(port& p) { p.mine = true; p.web_only.clear(); }'
plant src/util/other.cpp 'bool mine = true; int web_only = 0;'
plant src/app/use.cpp 'void use(port* p) { p->shared = true; }'
plant src/web/view.cpp 'void view(port& p) { p.shared = p.mine; p.web_only.push_back(p.index); }'
out=$("$check" "$t" - --areas "$areas" --shared-fields util/port.h:port:web 2>&1) && fail "a field web alone names passed"
for named in "4: error: the field mine of port" "5: error: the field web_only of port"; do
    echo "$out" | has_line -F "src/util/port.h:$named is named by the area web alone" ||
        fail "the field of line ${named%%:*} was not named: $out"
done
[ "$(echo "$out" | grep -c "named by the area web alone")" = 2 ] || fail "more than the two fields were named: $out"
plant src/app/use.cpp 'void use(port* p) { p->shared = p -> mine; p->web_only.clear(); }'
"$check" "$t" - --areas "$areas" --shared-fields util/port.h:port:web || fail "fields a later area names failed"
out=$("$check" "$t" - --areas "$areas" --shared-fields util/none.h:port:web 2>&1) && fail "a missing header passed"

# The media engine sends and builds no SIP message: with the build's own
# rules, a media file that includes SIP's sender or names a message's
# builder fails, named with its line; SIP's own files, and the name in a
# media comment or quoted text, pass.
m=$(mktemp -d)
E2E_DIRS+=("$m")
media_rules=(--areas "core sip media app" --forbid "media:sip/pending_packets.h" --no-name "media:make_response"
    --no-name "media:send_packet")
mkdir -p "$m/src/core" "$m/src/sip" "$m/src/media" "$m/src/app"
printf '%s\n' "#pragma once" >"$m/src/sip/pending_packets.h"
printf '%s\n' '#include "sip/pending_packets.h"' 'void trying() { send_packet(sip_message::make_response(100)); }' \
    >"$m/src/sip/call_port_received.cpp"
printf '%s\n' '// make_response and send_packet are sip'"'"'s' 'const char* word = "send_packet";' \
    >"$m/src/media/call_port_sdp.cpp"
"$check" "$m" - "${media_rules[@]}" || fail "a media tree that sends nothing failed the check"
printf '%s\n' '#include "sip/pending_packets.h"' 'void reply(const sip_message& request) {' \
    '    sip_message r = sip_message::make_response(100, str("Trying"), request);' '    send_packet(r);' '}' \
    >"$m/src/media/call_port_sdp.cpp"
out=$("$check" "$m" - "${media_rules[@]}" 2>&1) && fail "a media file that sends a 100 Trying passed the check"
for named in "1: error: the area media includes sip/pending_packets.h, which it must not" \
    "3: error: the area media names make_response, which it must not" \
    "4: error: the area media names send_packet, which it must not"; do
    echo "$out" | has_line -F "src/media/call_port_sdp.cpp:$named" ||
        fail "the planted fault of line ${named%%:*} was not named: $out"
done
echo "$out" | has_line -F "src/sip/" && fail "SIP's own file was reported: $out"
echo "ok"
