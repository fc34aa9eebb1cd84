#include "rest/domain_info.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/accounts.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/registrations.h"
#include "config/columns/trunks.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/pcap_mark.h"
#include "config/table_column.h"
#include "core/callback.h"
#include "core/format.h"
#include "core/int_set.h"
#include "rest/rest_query.h"
#include "rest/tenant_admin.h"
#include "sip/tenant_loading.h"
#include "storage/storage_config.h"
#include "storage/table.h"
#include "web/http_request.h"
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

provider<str(int, int)> rootdb_domain_page_json("rootdb_domain_page_json", provider_need::required);
provider<int()> rootdb_domain_count("rootdb_domain_count", provider_need::required);

namespace {

constinit const table_column registration_event(registrations::rows, registrations::event);
constinit const table_column registration_fuser(registrations::rows, registrations::fuser);
constinit const table_column user_domain(users::rows, users::domain);
constinit const table_column user_type(users::rows, users::type);
constinit const table_column user_id(users::rows, users::id);
constinit const table_column extension_pcap(extensions::rows, extensions::pcap);

// An ended mark is cleared where it is met.
bool mark_active(table& t, column c, int row) {
    str mark = t.get(row, c);
    if (mark.empty()) return false;
    if (timed_switch_is_on(mark)) return true;
    t.set(row, c, str(), true, true);
    return false;
}

int percentage(int part, int whole) { return whole == 0 ? -1 : (part * 100 + whole / 2) / whole; }

str alias_array(int tenant, bool skip_name) {
    str out("[");
    str name = domains::rows.get(tenant, domains::name);
    bool first = true;
    if (skip_name) {
        out += format_text("%j", {format_arg_str(name)});
        first = false;
    }
    str key(tenant);
    for (int id : domain_alias::rows.all_ids()) {
        if (!(domain_alias::rows.get(id, domain_alias::domain) == key)) continue;
        str alias = domain_alias::rows.get(id, domain_alias::name);
        if (skip_name && alias == name) continue;
        if (!first) out.append_char(',');
        first = false;
        out += format_text("%j", {format_arg_str(alias)});
    }
    out.append_char(']');
    return out;
}

str local_page(int page, int size, bool privileged) {
    if (page < 1 || size < 1) return str("[]");
    int64_t begin = (int64_t(page) - 1) * size, end = int64_t(page) * size, position = 0;
    str out("[");
    bool first = true;
    for (int t : domains::rows.all_ids()) {
        if (!privileged && tenant_is_hidden(t)) continue;
        if (position >= end) break;
        if (position++ < begin) continue;
        if (!first) out.append_char(',');
        first = false;
        out += format_text("{\"id\":%d,\"display\":%j,\"alias\":%s}",
                           {format_arg_int(t), format_arg_str(domains::rows.get(t, domains::display)),
                            format_arg_str(alias_array(t, true))});
    }
    out.append_char(']');
    return out;
}

str single_tenant(int t, bool privileged) {
    str key(t);
    int_set active = accounts_find_active(str("domain"), key, str("type"), str("extensions"));
    std::set<int> extensions_of;
    bool capture = false;
    for (int account : active) {
        extensions_of.insert(account);
        int ext = users::rows.get(account, users::id).to_int();
        if (ext > 0 && extensions::rows.exists(ext) && mark_active(extensions::rows, extensions::pcap, ext))
            capture = true;
    }
    for (int trunk : trunks::rows.all_ids())
        if (trunks::rows.get(trunk, trunks::domain) == key && mark_active(trunks::rows, trunks::pcap, trunk))
            capture = true;
    std::set<int> registered;
    for (int r : registrations::rows.all_ids()) {
        if (!registrations::rows.get(r, registrations::event).empty() ||
            !(registrations::rows.get(r, registrations::domain) == key))
            continue;
        int account = registrations::rows.get(r, registrations::fuser).to_int();
        if (extensions_of.count(account)) registered.insert(account);
    }
    int accounts = 0;
    for (int u : users::rows.all_ids())
        if (users::rows.get(u, users::domain) == key) accounts++;
    bool visible = privileged || !(domains::rows.get(t, domains::visible) == "false");
    return format_text(
        "{\"display\":%j,\"name\":%j,\"alias\":%s,\"country\":%j,\"extensions\":%d,\"accounts\":%d,\"visible\":%s,"
        "\"pcap\":%s,\"registrations\":%d,\"regs\":%d}",
        {format_arg_str(domains::rows.get(t, domains::display)), format_arg_str(domain_name(t)),
         format_arg_str(alias_array(t, false)), format_arg_str(domains::rows.get(t, domains::country_code)),
         format_arg_int(int(extensions_of.size())), format_arg_int(accounts),
         format_arg_str(str(visible ? "true" : "false")), format_arg_str(str(capture ? "true" : "false")),
         format_arg_int(percentage(int(registered.size()), int(extensions_of.size()))),
         format_arg_int(int(registered.size()))});
}

}  // namespace

str domain_info_list_json(bool all_visible, bool with_hidden) {
    // Cells read in place and counts in hash maps: the list walks every
    // registration, account and extension of the system.
    std::unordered_map<int, int> per_account, per_tenant;
    for (int r : registrations::rows.all_ids()) {
        if (!registration_event.of(r).empty()) continue;
        int account = registration_fuser.of(r).to_int();
        per_account[account]++;
        per_tenant[account_domain_id(account)]++;
    }
    std::unordered_map<int, int> registered, unregistered, accounts, extension_owner;
    for (int u : users::rows.all_ids()) {
        int tenant = user_domain.of(u).to_int();
        accounts[tenant]++;
        if (!(user_type.of(u) == "extensions")) continue;
        extension_owner[user_id.of(u).to_int()] = tenant;
        auto a = per_account.find(u);
        (a != per_account.end() && a->second >= 1 ? registered : unregistered)[tenant]++;
    }
    std::set<int> capture;
    for (int ext : extensions::rows.all_ids())
        if (!extension_pcap.of(ext).empty() && mark_active(extensions::rows, extensions::pcap, ext)) {
            auto owner = extension_owner.find(ext);
            if (owner != extension_owner.end()) capture.insert(owner->second);
        }
    for (int trunk : trunks::rows.all_ids())
        if (mark_active(trunks::rows, trunks::pcap, trunk)) capture.insert(trunks::rows.get(trunk, trunks::domain).to_int());
    // Every tenant's names in one pass over the aliases: one pass per tenant
    // would read them all a thousand times for a thousand tenants.
    std::map<int, str> aliases_of;
    for (int id : domain_alias::rows.all_ids()) {
        str& list = aliases_of[domain_alias::rows.get(id, domain_alias::domain).to_int()];
        if (!list.empty()) list.append_char(',');
        list += format_text("%j", {format_arg_str(domain_alias::rows.get(id, domain_alias::name))});
    }
    str out("[");
    bool first = true;
    for (int t : domains::rows.all_ids()) {
        // The tenants an administrator may not handle stay out of the list.
        if (!with_hidden && tenant_is_hidden(t)) continue;
        str aliases = str("[") + aliases_of[t] + str("]");
        int total = registered[t] + unregistered[t];
        if (!first) out.append_char(',');
        first = false;
        out += format_text(
            "{\"id\":%d,\"display\":%j,\"name\":%j,\"alias\":%s,\"country\":%j,\"extensions\":%d,\"accounts\":%d,"
            "\"visible\":%s,\"pcap\":%s,\"registrations\":%d,\"regs\":%d}",
            {format_arg_int(t), format_arg_str(domains::rows.get(t, domains::display)), format_arg_str(domain_name(t)),
             format_arg_str(aliases), format_arg_str(domains::rows.get(t, domains::country_code)),
             format_arg_int(total), format_arg_int(accounts[t]),
             format_arg_str(str(all_visible || !(domains::rows.get(t, domains::visible) == "false") ? "true" : "false")),
             format_arg_str(str(capture.count(t) ? "true" : "false")), format_arg_int(percentage(registered[t], total)),
             format_arg_int(per_tenant[t])});
    }
    out.append_char(']');
    return out;
}

void domaininfo_download_done(int connection) {
    if (http_request_exists(connection)) http_request_json_ok_by_id(connection, str("true"));
}

void rest_system_domaininfo(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) return reply.permission_denied();
    if (!(request.method == "GET")) {
        return reply.unsupported_text(str("REST: Unsupported call for domain admins"));
    }
    bool privileged = rest_may_handle_hidden_tenants(request);
    str page, size, id, download;
    query_args4(request.query, "page", page, "size", size, "id", id, "download", download);
    bool root = storage_rootdb_configured();
    if (!page.empty() && !size.empty()) {
        if (root)
            return reply.json_ok(rootdb_domain_page_json(page.to_int(), size.to_int()));
        return reply.json_ok(local_page(page.to_int(), size.to_int(), privileged));
    }
    if (size == "all") {
        if (root) return reply.json_ok(str(rootdb_domain_count()));
        return reply.json_ok(str(int(domains::rows.all_ids().size())));
    }
    if (root && !download.empty()) {
        // A tenant held here already needs no load.
        if (domain_find_by_name_exact(download) > 0) return reply.json_ok(str("true"));
        tenant_load(download, callback_argument(&domaininfo_download_done, request.connection.id));
        return;
    }
    int tenant = id.to_int();
    if (!id.empty() && tenant > 0 && domains::rows.exists(tenant) && (privileged || !tenant_is_hidden(tenant)))
        return reply.json_ok(single_tenant(tenant, privileged));
    reply.json_ok(domain_info_list_json(request.root(), privileged));
}
