#include "integrations/ldap/ldap_search.h"
#include "config/account_settings.h"
#include "config/catalogue.h"
#include "config/columns/adrbook.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/syncedcontacts.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "core/str.h"
#include "integrations/ldap/ldap_directory.h"
#include "integrations/ldap/ldap_server.h"
#include "net/ber_writer.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/encoding.h"
#include "net/tcp_connection.h"
#include <map>
#include <set>
#include <vector>

namespace {

constexpr unsigned char tag_octets = 0x04, tag_sequence = 0x30, tag_set = 0x31;
constexpr unsigned char tag_search_entry = 0x64, tag_search_done = 0x65;
constexpr int result_success = 0, result_confidentiality_required = 13, result_no_such_attribute = 16;
constexpr int filter_length_limit = 1024;


// The attributes a search may ask for; department, building and room may be
// tested by filters but not returned.
const char* const served_attributes[] = {
    "cn", "sn", "gn", "mobile", "fax", "commonname", "surname", "givenname", "telephonenumber",
    "mobiletelephonenumber", "jpegphoto", "title", "mail", "xmpp", "company", "category", "objectclass",
    "objectcategory"};

bool served(const str& lower) {
    for (const char* name : served_attributes)
        if (lower == name) return true;
    return false;
}

void send_done(tcp_connection& c, const str& message_id, int code) {
    c.send(ldap_message(message_id, tag_search_done, ldap_result(code, str())));
}

struct search_entry {
    str shown;
    std::map<str, std::set<str>> values;
};

// One scan over the candidates of a source.
struct search_scan {
    tcp_connection& connection;
    int tenant;
    int limit;
    str base;
    unsigned char filter_tag;
    str filter;
    int counter = 0;
    usec_time start;
    std::vector<directory_candidate> hits;

    void visit(int kind, const int_set& rows, bool skip_hidden) {
        for (int row : rows) {
            if (int(hits.size()) >= limit || !ldap_search_in_time(counter, start)) return;
            if (skip_hidden && users::rows.get(row, users::visible) == "false") continue;
            directory_candidate d{kind, row};
            if (!base.empty() && !candidate_display_name(tenant, d).equals(base)) continue;
            if (!ldap_filter_match(connection, filter_tag, filter, d)) continue;
            hits.push_back(d);
        }
    }
};

}  // namespace

bool ldap_search_in_time(int& counter, const usec_time& start) {
    counter++;
    if (counter % 100 != 0) return true;
    return usec_time::diff_ms(usec_time::monotonic_now(), start) < 100;
}

str ldap_dn_escape(const str& name) {
    int n = name.length();
    bool needs = n > 0 && (name.at(0) == ' ' || name.at(0) == '#' || name.at(n - 1) == ' ');
    for (int i = 0; i < n && !needs; i++) {
        int ch = name.at(i);
        needs = ch == '"' || ch == '+' || ch == ',' || ch == ';' || ch == '<' || ch == '>' || ch == '\\' || ch == 0;
    }
    if (!needs) return name;
    str out;
    for (int i = 0; i < n; i++) {
        int ch = name.at(i);
        bool escape = ch == '"' || ch == '+' || ch == ',' || ch == ';' || ch == '<' || ch == '=' || ch == '>' ||
                      ch == '\\' || (i == 0 && ch == '#') || ((i == 0 || i == n - 1) && ch == ' ');
        if (escape) out += '\\';
        out += char(ch);
    }
    return out;
}

str ldap_unescape(const str& text) {
    if (!text.contains('\\')) return text;
    str out;
    int n = text.length();
    for (int i = 0; i < n; i++) {
        if (text.at(i) == '\\' && i + 1 < n) i++;
        out += char(text.at(i));
    }
    return out;
}

void ldap_search(tcp_connection& c, const str& message_id, const str& request) {
    int account = c.account_id, tenant = c.domain_id;
    if (account == 0 || !account_is_extension(account)) {
        if (ldap_log_wanted(8, tenant)) ldap_log(8, tenant, str("Not logged in for search"), str());
        send_done(c, message_id, result_confidentiality_required);
        return;
    }
    str rest = request, base_object, scope, deref, size_limit, time_limit, types_only, filter, attribute_list;
    unsigned char tag = 0, filter_tag = 0;
    ber_read_element(rest, tag, base_object);
    ber_read_element(rest, tag, scope);
    ber_read_element(rest, tag, deref);
    ber_read_element(rest, tag, size_limit);
    ber_read_element(rest, tag, time_limit);
    ber_read_element(rest, tag, types_only);
    ber_read_element(rest, filter_tag, filter);
    ber_read_element(rest, tag, attribute_list);

    int limit = setting_value(setting_ldap_size_limit).to_int();
    uint32_t asked = bytes_to_uint_be(size_limit);
    if (asked != 0 && int64_t(asked) < int64_t(limit)) limit = int(asked);

    bool too_long = filter.length() >= filter_length_limit;
    if (too_long)
        LOG_LIMITED(log_ldap, 2, 0, tcp_connection_peer(c),
                    format_text("Ignoring search request with filter length %d", {format_arg_int(filter.length())}));

    std::vector<str> attributes;
    str name;
    while (ber_read_element(attribute_list, tag, name)) {
        if (name.empty()) continue;
        str lower = name.to_lower();
        if (served(lower)) {
            attributes.push_back(name);
            continue;
        }
        if (ldap_log_wanted(8, tenant))
            ldap_log(8, tenant, format_text("Search attribute %j not found", {format_arg_str(lower)}), str());
        send_done(c, message_id, lower == "supportedcontrol" ? result_success : result_no_such_attribute);
        return;
    }
    if (attributes.empty())
        attributes = {str("cn"), str("sn"), str("gn"), str("telephoneNumber"), str("mobileTelephoneNumber")};
    if (too_long) {
        send_done(c, message_id, result_success);
        return;
    }

    str base;
    if (scope.length() == 1 && scope.at(0) == 0 && base_object.left(3).equals_nocase("cn="))
        base = ldap_unescape(base_object.substr(3));
    if (ldap_log_wanted(7, tenant)) {
        str text = ldap_filter_text(c, filter_tag, filter);
        ldap_log(7, tenant,
                 base.empty() ? format_text("Search request %s", {format_arg_str(text)})
                              : format_text("Search request %s for base %s", {format_arg_str(text), format_arg_str(base)}),
                 str());
    }

    int extension_row = users::rows.get(account, users::id).to_int();
    str include_local = extensions::rows.get(extension_row, extensions::include_local);
    if (include_local.empty()) include_local = domains::rows.get(tenant, domains::include_local);
    str adrbook_pref = extensions::rows.get(extension_row, extensions::adrbook_pref);
    if (adrbook_pref.empty()) adrbook_pref = domains::rows.get(tenant, domains::adrbook_pref);
    str euse = account_setting(account, extensions::euse);

    search_scan scan{c, tenant, limit, base, filter_tag, filter, 0, usec_time::monotonic_now(), {}};
    if (euse != euse_hotel && euse != euse_resident && euse != euse_hotdesk) {
        if (include_local == "all") {
            if (ldap_log_wanted(9, tenant)) ldap_log(9, tenant, str("Search local accounts"), str());
            scan.visit(candidate_account, accounts_find_active(users_domain, str(tenant)), true);
        } else if (include_local != "false") {
            if (ldap_log_wanted(9, tenant)) ldap_log(9, tenant, str("Search local extensions"), str());
            scan.visit(candidate_account,
                       accounts_find_active(users_domain, str(tenant), users_type, extensions_table_name), true);
        }
    }
    if (adrbook_pref != "domain") {
        if (ldap_log_wanted(9, tenant)) ldap_log(9, tenant, str("Search address book of user"), str());
        scan.visit(candidate_adrbook, adrbook::rows.find_all(adrbook::user, str(account)), false);
    }
    if (adrbook_pref != "personal") {
        if (ldap_log_wanted(9, tenant)) ldap_log(9, tenant, str("Search address book of domain"), str());
        scan.visit(candidate_adrbook, adrbook::rows.find_all(adrbook::domain, str(tenant), adrbook::user, str()), false);
    }
    if (adrbook_pref != "domain") scan.visit(candidate_synced, syncedcontacts::rows.find_all(syncedcontacts::user, str(account)), false);
    if (adrbook_pref != "personal")
        scan.visit(candidate_synced, syncedcontacts::rows.find_all(syncedcontacts::domain, str(tenant), syncedcontacts::user, str()), false);

    if (ldap_log_wanted(6, tenant))
        ldap_log(6, tenant, format_text("Search came up with %d results", {format_arg_int(int(scan.hits.size()))}),
                 str());

    std::map<str, search_entry> entries;
    for (const directory_candidate& d : scan.hits) {
        str shown = candidate_display_name(tenant, d);
        if (shown.empty()) continue;
        search_entry& e = entries[shown.to_lower()];
        e.shown = shown;
        for (const str& a : attributes) {
            str lower = a.to_lower();
            if (lower == "cn" || lower == "commonname") continue;
            str v = ldap_entry_value(tenant, lower, d);
            if (!v.empty()) e.values[a].insert(v);
        }
    }
    str shown_names;
    for (auto& [key, e] : entries) {
        for (const str& a : attributes) {
            str lower = a.to_lower();
            if (lower == "cn" || lower == "commonname") e.values[a].insert(e.shown);
        }
        str list;
        for (const auto& [a, values] : e.values) {
            str set;
            for (const str& v : values) set += ber_element(tag_octets, v);
            list += ber_element(tag_sequence, ber_element(tag_octets, a) + ber_element(tag_set, set));
        }
        str dn = str("cn=") + ldap_dn_escape(e.shown);
        c.send(ldap_message(message_id, tag_search_entry, ber_element(tag_octets, dn) + ber_element(tag_sequence, list)));
        if (!shown_names.empty()) shown_names += ' ';
        shown_names += e.shown;
    }
    if (ldap_log_wanted(8, tenant)) ldap_log(8, tenant, str("Search done"), shown_names);
    send_done(c, message_id, result_success);
}
