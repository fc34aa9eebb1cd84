// Which trunk an inbound request or connection comes from. Nothing in a
// request names its trunk for sure, so the connection it arrived on and the
// "line" parameter of our registration Contact come first; then every trunk
// is scored on the source address and port, the numbers and the domain, and
// the strongest combination wins (among equals the last trunk in key order).
#include "sip/trunk_runtime.h"
#include "config/columns/domain_alias.h"
#include "config/columns/trunks.h"
#include "config/columns/user_alias.h"
#include "config/table_column.h"
#include "core/format.h"
#include "core/log.h"
#include "net/ip_port.h"
#include "sip/char_classes.h"
#include "sip/trunk_numbers.h"
#include "storage/table.h"
#include "util/text.h"
#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <vector>

namespace {

const str blank_set(" \t\r\n");

void trunk_log(int level, const char* format, const str& a) {
    LOG_AT(log_trunk, level, 0, format_text(format, {format_arg_str(a)}));
}

void trunk_log(int level, const char* format, const str& a, const str& b) {
    LOG_AT(log_trunk, level, 0, format_text(format, {format_arg_str(a), format_arg_str(b)}));
}

// Also into the tenant's own log.
void trunk_log_tenant(int level, int tenant, const char* format, const str& a) {
    LOG_AT_WITH_DOMAIN(log_trunk, level, tenant, format_text(format, {format_arg_str(a)}));
}

struct address_marks {
    bool address = false;
    bool with_port = false;
};

// The source as the address sets write it, made once per request.
struct source_texts {
    str plain;        // without brackets
    str bracketed;    // IPv6 in brackets
    str with_port;    // bracketed, ":" and the port
    explicit source_texts(const ip_port& source)
        : plain(ip_adr_to_text(source.adr, false)),
          bracketed(source.adr.length() == 16 ? ip_adr_to_text(source.adr, true) : plain), with_port(bracketed) {
        with_port += ':';
        with_port += str(source.port);
    }
};

// The address marks of one trunk for a source; the flow entries count only
// for the same transport, the aadr entries for any.
address_marks match_addresses(const trunk& t, sip_transport transport, const ip_port& source,
                              const source_texts& texts, bool log) {
    address_marks m;
    const str& source_text = texts.plain;
    if (t.aadr.empty()) {
        str name = sip_transport_to_text(transport);
        for (const str& entry : t.flow_addresses) {
            str word, host;
            int port = 0;
            if (!trunk_flow_entry_parts(entry, word, host, port) || word != name || host != source_text) continue;
            if (!m.address && log) trunk_log(9, "Find trunk: Trunk %s matches IP", t.key);
            m.address = true;
            if (port == 0 || port == source.port) {
                m.with_port = true;
                if (log) trunk_log(9, "Find trunk: Trunk %s matches IP and port", t.key);
                break;
            }
        }
        return m;
    }
    if (t.aadr_addresses.empty()) return m;
    if (t.aadr_addresses.count(texts.with_port)) m.with_port = m.address = true;
    else if (t.aadr_addresses.count(source_text) || t.aadr_addresses.count(texts.bracketed)) m.address = true;
    else if (address_in_networks(t.aadr_addresses, source.adr)) m.address = true;
    if (log && m.address) trunk_log(9, "Find trunk: Trunk %s matches IP", t.key);
    if (log && m.with_port) trunk_log(9, "Find trunk: Trunk %s matches IP and port", t.key);
    return m;
}

// The DID mark from the trunk's dial_extension expressions: an item
// !pattern!replacement!flags whose pattern ends in "([0-9]+)$" marks every
// number that contains the pattern's leading text.
bool did_by_expression(const trunk& t, const str& expression, const sip_message& request, bool mark) {
    trunk_log(9, "Find trunk: Try expression %s for trunk %s", expression, t.key);
    for (const str& item : str_split(expression, ' ', -1)) {
        std::vector<str> parts = str_split(item, '!', -1);
        if (parts.size() <= 3) continue;
        const str& pattern = parts[1];
        str flags = parts[3].to_lower();
        trunk_log(9, "Find trunk: Try %s for %s", pattern, t.key);
        if (pattern.length() < 10 || !pattern.ends_with("([0-9]+)$")) continue;
        str tested = flags.contains('t')   ? request.to.uri.get_user()
                     : flags.contains('f') ? request.from.uri.get_user()
                                           : request.request_uri.get_user();
        str lead = pattern.left(pattern.length() - 9);
        mark = tested.find(lead) >= 0;
        trunk_log(9, "Find trunk: Try %s for %s", lead, t.key);
    }
    return mark;
}

// Column names and values of the look-ups made for every identified request.
const str localhost_name("localhost"), did_type("did");
constinit const table_column trunk_dial_extension(trunks::rows, trunks::dial_extension);

bool domain_matches(const trunk& t, const str& host) {
    str tenant(t.tenant);
    return domain_alias::rows.find(domain_alias::name, host, domain_alias::domain, tenant) != 0 ||
           domain_alias::rows.find(domain_alias::name, localhost_name, domain_alias::domain, tenant) != 0;
}

// The source-address index: only the trunks it names for a source can get
// an address mark, so the scoring visits those instead of every trunk. A host
// text maps to the trunks with an entry of that host in the set
// match_addresses reads (aadr entries when the trunk has aadr, else flows);
// trunks with networks or aadr entries of another form are always visited,
// and so are those that may match by domain alone. Each list is complete and
// in key order, so a look-up is one map search. The lists point into
// trunk_states(): every change that adds or removes a record calls
// trunk_addresses_changed, and the index is rebuilt on the first look-up
// after it.
using trunk_entry = std::pair<const str, trunk>;
using trunk_entries = std::vector<trunk_entry*>;

struct candidate_lists {
    trunk_entries address;        // the host's trunks and the always-visited ones
    trunk_entries with_domain;    // those and the domain-only ones
};

struct address_index {
    bool valid = false;
    std::map<str, candidate_lists> by_host;
    candidate_lists unknown_host;   // for a source no entry names
};

address_index& index_of_addresses() {
    static address_index* index = new address_index;
    return *index;
}

// The host text of an aadr entry (address, [address], address:port or
// [address]:port); empty for a network or another form.
str aadr_entry_host(const str& entry) {
    if (entry.contains('/')) return str();
    if (entry.starts_with("[")) {
        int close = entry.find(']');
        if (close < 0) return str();
        str tail = entry.substr(close + 1);
        if (!tail.empty() && !tail.starts_with(":")) return str();
        return entry.substr(1, close - 1);
    }
    int colon = entry.find(':');
    if (colon < 0) return entry;
    // More than one colon: a bare IPv6 address.
    return entry.rfind(':') != colon ? entry : entry.left(colon);
}

// The union of two lists in key order; a trunk in both appears once.
trunk_entries merged(const trunk_entries& a, const trunk_entries& b) {
    trunk_entries out;
    out.reserve(a.size() + b.size());
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out),
                   [](const trunk_entry* x, const trunk_entry* y) { return x->first < y->first; });
    return out;
}

void index_rebuild(address_index& index) {
    index.by_host.clear();
    std::map<str, trunk_entries> own;   // per host, the trunks with an entry of it
    trunk_entries always, domain_only;
    for (trunk_entry& entry : trunk_states()) {
        const trunk& t = entry.second;
        std::set<str> hosts;
        bool visit_always = false;
        if (t.aadr.empty()) {
            for (const str& flow : t.flow_addresses) {
                str word, host;
                int port = 0;
                if (trunk_flow_entry_parts(flow, word, host, port)) hosts.insert(host);
            }
        } else {
            for (const str& aadr_entry : t.aadr_addresses) {
                str host = aadr_entry_host(aadr_entry);
                if (host.empty()) visit_always = true;
                else hosts.insert(host);
            }
        }
        for (const str& host : hosts) own[host].push_back(&entry);
        if (visit_always) always.push_back(&entry);
        if (t.outbound_proxy.empty() && t.aadr.empty()) domain_only.push_back(&entry);
    }
    index.unknown_host.address = always;
    index.unknown_host.with_domain = merged(always, domain_only);
    for (auto& [host, entries] : own) {
        candidate_lists& lists = index.by_host[host];
        lists.address = merged(entries, always);
        lists.with_domain = merged(lists.address, domain_only);
    }
    index.valid = true;
}

// The trunks that can match the source, in key order; valid until the next
// look-up.
const trunk_entries& address_candidates(const str& source_host, bool with_domain_only) {
    address_index& index = index_of_addresses();
    if (!index.valid) index_rebuild(index);
    auto it = index.by_host.find(source_host);
    const candidate_lists& lists = it == index.by_host.end() ? index.unknown_host : it->second;
    return with_domain_only ? lists.with_domain : lists.address;
}

}  // namespace

void trunk_addresses_changed() { index_of_addresses().valid = false; }

bool address_in_networks(const std::set<str>& networks, const str& address) {
    for (const str& entry : networks) {
        std::vector<str> parts = str_split(entry, '/', -1);
        if (parts.size() != 2) continue;
        str host = parts[0].trim(blank_set);
        str bits_text = parts[1].trim(blank_set);
        if (host.empty() || !bits_text.is_integer() || !is_ip_literal(host)) continue;
        str network = ip_adr_from_text(host);
        int bits = bits_text.to_int();
        if (network.length() != address.length() || bits < 0 || bits > 8 * address.length()) continue;
        bool equal = true;
        for (int i = 0; i < address.length() && equal; i++) {
            int take = bits - 8 * i;
            int mask = take >= 8 ? 0xFF : take <= 0 ? 0 : (0xFF << (8 - take)) & 0xFF;
            equal = (network.at(i) & mask) == (address.at(i) & mask);
        }
        if (equal) return true;
    }
    return false;
}

namespace {

// With address_answer (and address_only false) also the answer with
// address_only, from the same pass: a trunk that matches by domain alone fills
// only the last slot, so the two answers differ only there. The early answers
// log to the tenant's own log too, so there the second answer is its own call.
str identify(const sip_message& request, bool address_only, str* address_answer) {
    if (!request.rare().trunk_key.empty()) {
        if (trunk* t = trunk::find(request.rare().trunk_key)) {
            trunk_log_tenant(9, t->tenant, "Identify trunk by connection %s", t->key);
            if (address_answer) *address_answer = identify(request, true, nullptr);
            return t->key;
        }
    }
    str line = request.request_uri.get_parameter(str("line"));
    if (!line.empty()) {
        if (address_answer) *address_answer = identify(request, true, nullptr);
        int index = -1;
        trunk* t = trunk_lookup_find(line_lookup, line, index);
        if (!t) {
            trunk_log(8, "Trunk with line %s was not found on this system.", line);
            return str();
        }
        if (t->disabled) {
            trunk_log_tenant(8, t->tenant, "Trunk %s is disabled.", t->key);
            return str();
        }
        trunk_log_tenant(9, t->tenant, "Identify trunk (line match) %s", t->key);
        return t->key;
    }
    str user = request.request_uri.get_user();
    str host = request.request_uri.get_host_lower();
    trunk_log(8, "Find trunk: Message Request-URI user \"%s\", host \"%s\"", user, host);
    bool log = log_enabled(log_trunk, 9);
    str slots[9];
    str did_numbers[9];
    str from_user = request.from.uri.get_user();
    str from_host = request.from.uri.get_host_lower();
    source_texts texts(request.remote_address);
    // Without address_only a trunk may match by domain alone; with it such a
    // trunk can fill no slot.
    const trunk_entries& candidates = address_candidates(texts.plain, !address_only);
    // The marks past the address only rank candidates against each other and
    // name the line written from level 8 on: a lone candidate that matches by
    // its address wins every slot up to the address match without them.
    bool lone = candidates.size() == 1 && !log_enabled(log_trunk, 8);
    for (trunk_entry* entry : candidates) {
        const str& key = entry->first;
        const trunk& t = entry->second;
        if (t.dir == "o" || t.disabled) continue;
        bool user_mark = !t.reg_account.empty() && t.reg_account == user;
        if (user_mark && log) trunk_log(9, "Find trunk: Trunk %s matches user", key);
        bool from_mark = !t.reg_account.empty() && !t.registrar.empty() && from_user == t.reg_account &&
                         from_host == t.registrar;
        if (from_mark && log) trunk_log(9, "Find trunk: Trunk %s matches from", key);
        bool trunk_domain = !t.registrar.empty() && t.registrar == host;
        address_marks a = match_addresses(t, request.transport, request.remote_address, texts, log);
        if (lone && a.address) {
            if (address_answer) *address_answer = key;
            return key;
        }
        // The domain counts only with an address match or for a trunk that
        // has neither aadr nor outbound proxy; the table is read only then.
        bool domain = (a.address || (t.outbound_proxy.empty() && t.aadr.empty())) && domain_matches(t, host);
        if (domain && log) trunk_log(9, "Find trunk: Trunk %s matches domain %s", key, host);
        // The numbers cost table look-ups; only an address match can use them.
        bool did = false;
        str global;
        if (a.address) {
            global = trunk_number_to_global(key, user);
            did = user_alias::rows.find(user_alias::type, did_type, user_alias::name, global, user_alias::trunk, key) != 0;
            int row = key.to_int();
            // A missing row reads as an empty cell.
            const str& expression = trunk_dial_extension.of(row);
            if ((!user.empty() || !request.to.uri.get_user().empty() || !from_user.empty()) &&
                expression.starts_with("!"))
                did = did_by_expression(t, expression, request, did);
            if (did && log) trunk_log(9, "Find trunk: Trunk %s matches DID %s", key, global);
        }
        if (a.address && trunk_domain) slots[0] = key;
        if (a.address && did) {
            slots[1] = key;
            did_numbers[1] = global;
        }
        if (a.address && from_mark) slots[2] = key;
        if (a.address && user_mark) slots[3] = key;
        if (a.with_port && domain) slots[4] = key;
        if (a.address && domain) slots[5] = key;
        if (a.with_port) slots[6] = key;
        if (a.address) slots[7] = key;
        if (domain && t.outbound_proxy.empty() && t.aadr.empty()) slots[8] = key;
    }
    static const char* const lines[9] = {
        "Identify trunk (IP address, trunk domain) %s", "Identify trunk (IP address and DID %s match) %s",
        "Identify trunk (IP address and from match) %s", "Identify trunk (IP address and user match) %s",
        "Identify trunk (IP address/port and domain match) %s", "Identify trunk (IP address and domain match) %s",
        "Identify trunk (IP address/port match) %s", "Identify trunk (IP address match) %s",
        "Identify trunk (domain name match) %s"};
    if (address_answer) {
        for (int i = 0; i < 8 && address_answer->empty(); i++) *address_answer = slots[i];
    }
    for (int i = 0; i < 9; i++) {
        if (slots[i].empty() || (i == 8 && address_only)) continue;
        // The display name is formatted only for a line that is written.
        if (!log_enabled(log_trunk, 8)) return slots[i];
        if (i == 1) trunk_log(8, lines[i], did_numbers[1], trunk_display_name(slots[i]));
        else trunk_log(8, lines[i], trunk_display_name(slots[i]));
        return slots[i];
    }
    LOG_AT(log_trunk, 8, 0,
           format_text("Could not find a trunk (%d trunks)", {format_arg_int(int(trunk_states().size()))}));
    return str();
}

}  // namespace

str trunk_identify(const sip_message& request, bool address_only) {
    return identify(request, address_only, nullptr);
}

str trunk_identify_both(const sip_message& request, str& address_only_answer) {
    address_only_answer = str();
    // The second scoring writes lines of its own from level 8 on.
    if (log_enabled(log_trunk, 8)) {
        str answer = identify(request, false, nullptr);
        address_only_answer = identify(request, true, nullptr);
        return answer;
    }
    return identify(request, false, &address_only_answer);
}

str trunk_for_connection(const ip_port& remote, sip_transport transport) {
    str exact, partial;
    source_texts texts(remote);
    for (trunk_entry* entry : address_candidates(texts.plain, false)) {
        const str& key = entry->first;
        const trunk& t = entry->second;
        if (t.dir == "o" || t.disabled) continue;
        address_marks a = match_addresses(t, transport, remote, texts, false);
        if (a.with_port) exact = key;
        else if (a.address) partial = key;
    }
    str winner = exact.empty() ? partial : exact;
    if (winner.empty()) return str();
    str shown = exact.empty() ? ip_adr_to_text(remote.adr, false) : remote.to_text();
    LOG_AT(log_trunk, 9, 0,
           format_text("Inbound connection from %s associated with trunk %s",
                       {format_arg_str(shown), format_arg_str(trunk_display_name(winner))}));
    return winner;
}
