#include "rest/caller_id_choice.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/account_numbers.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/domains.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "core/str.h"
#include "features/codes/code_operations.h"
#include "sip/caller_id_rules.h"
#include "sip/phone_number_forms.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/text.h"

namespace {

// The number of an entry "number" or "tag:number"; empty for an entry with
// more than one colon, which is no usable entry.
str entry_number(const str& entry, bool& tagged) {
    int colon = entry.find(':');
    tagged = colon >= 0;
    if (!tagged) return entry;
    str rest = entry.substr(colon + 1);
    return rest.find(':') >= 0 ? str() : rest;
}

str global_form(int tenant, const str& number) {
    return phone_number_forms::domain_global_number(tenant, number);
}

str tenant_text(int tenant) { return str(tenant); }

bool accepted(int tenant, int account, const str& policy, const str& number) {
    if (policy == "ani") return true;
    if (policy == "nanpa") return number.starts_with("+1") && number.length() == 12;
    if (policy == "own") return ani_list_contains(tenant, users::rows.get(account, users::ani), number);
    if (policy != "domain") return false;
    if (ani_list_contains(tenant, domains::rows.get(tenant, domains::ani), number)) return true;
    for (int extension : accounts_find_active(users_domain, tenant_text(tenant), users_type, extensions_table_name))
        if (ani_list_contains(tenant, users::rows.get(extension, users::ani), number)) return true;
    return false;
}

str joined(const std::set<str>& items) {
    str out("[");
    bool first = true;
    for (const str& item : items) {
        if (!first) out += ',';
        first = false;
        out += item;
    }
    out += ']';
    return out;
}

void send_choice(rest_reply& reply, int tenant, int account) {
    str current = account_default_ani(tenant, account);
    str policy = domains::rows.get(tenant, domains::anipolicy);
    str shown = current.empty() ? str() : domain_display_number(tenant, current);
    std::set<str> offered;
    if (policy == "domain") {
        ani_list_entries(offered, tenant, domains::rows.get(tenant, domains::ani), current);
        for (int other : accounts_find_active(users_domain, tenant_text(tenant)))
            ani_list_entries(offered, tenant, users::rows.get(other, users::ani), current);
    } else if (policy == "own") {
        ani_list_entries(offered, tenant, users::rows.get(account, users::ani), current);
    }
    str body = policy == "domain" || policy == "own"
                   ? format_text("{\"policy\":%j,\"ani\":%j,\"list\":%s}",
                                 {format_arg_str(policy), format_arg_str(shown), format_arg_str(joined(offered))})
                   : format_text("{\"policy\":%j,\"ani\":%j}", {format_arg_str(policy), format_arg_str(shown)});
    reply.json_ok(body);
}

bool choose(int tenant, int account, const str& body) {
    json_value given = json_value::from_text(body);
    if (given.type() != json_type_string || given.text_value().empty()) return false;
    str number = global_form(tenant, given.text_value());
    str policy = domains::rows.get(tenant, domains::anipolicy);
    if (number.empty() || !accepted(tenant, account, policy, number)) return false;
    if (policy == "ani" || policy == "nanpa") {
        users::rows.set(account, users::ani, number, true, true);
        return true;
    }
    // The chosen number first and untagged, the other entries after it.
    ani_list_make_first(tenant, account, number);
    return true;
}

}  // namespace

str account_default_ani(int tenant, int account) {
    str last_tagged;
    for (const str& entry : str_split_list(users::rows.get(account, users::ani), ' ')) {
        bool tagged = false;
        str number = entry_number(entry, tagged);
        if (number.empty()) continue;
        if (!tagged) return global_form(tenant, number);
        last_tagged = number;
    }
    return last_tagged.empty() ? str() : global_form(tenant, last_tagged);
}

void ani_list_entries(std::set<str>& out, int tenant, const str& list, const str& current) {
    for (const str& entry : str_split_list(list, ' ')) {
        bool tagged = false;
        str number = entry_number(entry, tagged);
        if (number.empty()) continue;
        str global = global_form(tenant, number);
        out.insert(format_text("{\"display\":%j,\"number\":%j,\"selected\":%s}",
                               {format_arg_str(domain_display_number(tenant, global)), format_arg_str(global),
                                format_arg_str(str(global == current ? "true" : "false"))}));
    }
}

void rest_user_ani(const rest_call& request, rest_reply& reply) {
    if (!request.user(request.account)) return reply.permission_denied();
    int tenant = account_domain_id(request.account);
    if (request.method == "GET") return send_choice(reply, tenant, request.account);
    if (request.method == "POST")
        return reply.json_ok(str(choose(tenant, request.account, request.body) ? "true" : "false"));
    reply.unsupported_text(str("REST: Unsupported call for domain admins"));
}
