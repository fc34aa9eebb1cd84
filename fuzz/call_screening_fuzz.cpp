// libFuzzer target: the screening and rewriting of a new call's addresses on
// arbitrary texts. The input's lines are the tenant's dialling rules, a
// trunk's STIR/SHAKEN policy, then From, To, Request-URI, Privacy,
// P-Asserted-Identity, Diversion and Replaces values; each address is put into
// the tenant's form with and without the trunk, and the result must read back
// as the same user part on the tenant's host; the call's withheld-identity
// rule and its call attributes take the same texts.
#include "calls/caller_screening.h"
#include "calls/incoming_call_screening.h"
#include "calls/night_mode.h"
#include "calls/number_rewriting.h"
#include "config/columns/domains.h"
#include "config/columns/trunks.h"
#include "fuzz_check.h"
#include "sip/incoming_call.h"
#include "sip/name_addr.h"
#include "util/json.h"
#include "storage/table.h"
#include "util/text.h"
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

int tenant = 0, trunk = 0;

void setup() {
    if (tenant) return;
    for (const char* c : {"name", "outbound_chars", "e911"}) domains::rows.declare_column(str(c));
    for (const char* c : {"name", "stir", "country_code", "area_code"}) trunks::rows.declare_column(str(c));
    tenant = domains::rows.new_row(false);
    domains::rows.set(tenant, domains::name, str("example.com"), false, false);
    domains::rows.set(tenant, domains::e911, str("911 112"), false, false);
    trunk = trunks::rows.new_row(false);
    trunks::rows.set(trunk, trunks::country_code, str("49"), false, false);
    trunks::rows.set(trunk, trunks::area_code, str("30"), false, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 14)) return 0;
    setup();
    str text(reinterpret_cast<const char*>(data), int(size));
    std::vector<str> lines = str_split(text, '\n', 9);
    while (lines.size() < 9) lines.push_back(str());
    domains::rows.set(tenant, domains::outbound_chars, lines[0], false, false);
    trunks::rows.set(trunk, trunks::stir, lines[1], false, false);
    for (size_t i = 2; i < lines.size(); i++) {
        name_addr given = name_addr::from_text(lines[i]);
        for (int from_trunk : {0, trunk}) {
            name_addr out = normalize_call_address(tenant, from_trunk, given);
            if (given.uri.get_user().empty()) continue;
            name_addr again = name_addr::from_text(out.to_text());
            fuzz_require_equal(again.uri.get_user(), out.uri.get_user(), "user part survives printing");
            fuzz_require(out.tag.empty(), "no tag in a rewritten address");
        }
        str score("anonymous");
        str kept = caller_stir_shaken(trunk, given.uri.get_user(), score);
        fuzz_require(kept.length() <= given.uri.get_user().length(), "STIR/SHAKEN only shortens the user part");
        (void)is_emergency_number(tenant, given.uri.get_user());
    }
    // Normalized together, the addresses come out as each alone does.
    for (int from_trunk : {0, trunk}) {
        name_addr given[7], together[7];
        normalize_item items[7];
        for (int i = 0; i < 7; i++) {
            given[i] = name_addr::from_text(lines[size_t(i) + 2]);
            items[i] = {&given[i], &together[i]};
        }
        normalize_call_addresses(tenant, from_trunk, items, 7);
        for (int i = 0; i < 7; i++)
            fuzz_require_equal(together[i].to_text(), normalize_call_address(tenant, from_trunk, given[i]).to_text(),
                               "addresses normalized together as each alone");
    }
    (void)night_mode_destination(tenant, lines[2], lines[3]);
    // The call's own fields from the same texts: the withheld-identity rule
    // of the first line, and the call attributes, which read back as JSON.
    incoming_call call;
    call.from = name_addr::from_text(lines[2]);
    call.to = name_addr::from_text(lines[3]);
    call.uri = sip_uri::from_text(lines[4]);
    call.privacy = lines[5];
    call.p_asserted_identity = lines[6];
    call.diversion = name_addr::from_text(lines[7]);
    call.replaces = lines[8];
    call.history_info = {lines[6], lines[8]};
    (void)trunk_anonymous_match(call, lines[0]);
    json_value attributes = json_value::from_text(call.to_json());
    fuzz_require(attributes.object_members().size() == 23, "the call attributes read back as 23 members");
    return 0;
}
