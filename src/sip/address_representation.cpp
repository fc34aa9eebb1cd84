/*
 * Turns the ip_replacement_list setting, a blank-separated list of address/text entries, into a
 * process-wide map, from which lookups answer with the configured text or else with the address
 * they were given.
 */
#include "sip/address_representation.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "config/settings.h"
#include "net/ip_port.h"
#include <map>

namespace {

std::map<str, str> representation_map;
// Kept apart from the map's content, so that a setting with no usable entry is parsed once and not
// again at each lookup.
bool representation_loaded = false;

}  // namespace

void load_ip_replacement_list() {
    representation_map.clear();
    representation_loaded = true;
    str rest = setting_value(setting_ip_replacement_list).trim(blank_chars);
    while (!rest.empty()) {
        int blank = rest.find(' ');
        str entry = blank < 0 ? rest : rest.left(blank);
        rest = blank < 0 ? str() : rest.substr(blank + 1).trim(blank_chars);
        int slash = entry.find('/');
        if (slash < 0) continue;
        str after = entry.substr(slash + 1);
        // Text behind a second slash is dropped: "addr/name/more" maps addr to name.
        int second = after.find('/');
        str representation = (second < 0 ? after : after.left(second)).trim(blank_chars);
        str address = entry.left(slash).trim(blank_chars);
        if (!is_ip_literal(address) || representation.empty()) continue;
        // An address listed twice keeps its last representation.
        representation_map[address] = representation;
        LOG_AT(log_sip, 5, 0,
               format_text("SIP IP address representation: %s -> %s",
               {format_arg_str(address), format_arg_str(representation)}));
    }
}

str sip_address_representation(const str& address) {
    if (!representation_loaded) load_ip_replacement_list();
    if (!representation_map.empty()) {
        auto it = representation_map.find(address);
        if (it != representation_map.end()) return it->second;
    }
    return address;
}

void sip_address_representation_reset() {
    representation_map.clear();
    representation_loaded = false;
}
