#include "rest/tenant_status.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/catalogue.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/registrations.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/str.h"
#include "storage/table.h"
#include "util/timezone.h"
#include <map>

namespace {

using counts = std::map<str, int>;

struct kind_limit {
    const char* word;
    column limit;
};
const kind_limit kind_limits[] = {
    {"attendants", domains::max_attendants}, {"callingcards", domains::max_callingcards}, {"hunts", domains::max_hunts},
    {"hoots", domains::max_hoots},           {"srvflags", domains::max_srvflags},         {"ivrnodes", domains::max_ivrnodes},
    {"doors", domains::max_doors},           {"acds", domains::max_acds},                 {"conferences", domains::max_conferences},
    {"colines", domains::max_colines},
};

struct kind_label {
    const char* type;
    const char* key;
};
const kind_label kind_labels[] = {
    {"attendants", "name_aa"}, {"hunts", "name_hunt"},   {"acds", "name_acd"},         {"callingcards", "name_cc"},
    {"conferences", "name_conf"}, {"hoots", "name_page"}, {"srvflags", "name_srv"},   {"ivrnodes", "name_ivr"},
    {"orbits", "name_orbit"},  {"colines", "name_coline"},
};

int_set active_accounts(int tenant) { return accounts_find_active(users_domain, str(tenant)); }

str extension_use(int account) {
    return extensions::rows.get(users::rows.get(account, users::id).to_int(), extensions::euse);
}

void count_in(counts& c, int account) {
    c[str()]++;
    str department = users::rows.get(account, users::department);
    if (!department.empty()) c[department]++;
}

void figure_reply(rest_reply& reply, const str& word, const counts& totals, const str& limit) {
    str departments;
    for (const auto& [name, n] : totals) {
        if (name.empty()) continue;
        if (!departments.empty()) departments += ',';
        departments += format_text("%j:%d", {format_arg_str(name), format_arg_int(n)});
    }
    auto total = totals.find(str());
    reply.json_ok(format_text("{%j:%d,\"limit\":%s,\"department\":{%s}}",
                               {format_arg_str(word), format_arg_int(total == totals.end() ? 0 : total->second),
                                format_arg_str(limit.empty() ? str("false") : limit), format_arg_str(departments)}));
}

void usage_reply(rest_reply& reply, const std::map<str, counts>& lists) {
    str out;
    for (const auto& [department, keys] : lists) {
        str members;
        for (const auto& [key, n] : keys) members += format_text(",%j:%d", {format_arg_str(key), format_arg_int(n)});
        if (!out.empty()) out += ',';
        out += format_text("{\"name\":%j%s}", {format_arg_str(department), format_arg_str(members)});
    }
    reply.json_ok("[" + out + "]");
}

str report_label(int account) {
    str ename = users::rows.get(account, users::ename);
    if (!ename.empty()) return ename;
    str type = users::rows.get(account, users::type);
    if (type == "extensions") {
        str use = extension_use(account);
        return dict_translate(str("dom_ext"), str("use_") + (use.empty() ? str("full") : use), str("en"));
    }
    for (const kind_label& k : kind_labels)
        if (type == k.type) return dict_translate(str("dom_accounts"), str(k.key), str("en"));
    return str();
}

void kind_figure(rest_reply& reply, int tenant, const str& word) {
    int dash = word.find('-');
    str kind = dash < 0 ? word : word.substr(0, dash), use = dash < 0 ? str() : word.substr(dash + 1);
    str limit;
    if (dash < 0) {
        for (const kind_limit& k : kind_limits)
            if (word == k.word) limit = domains::rows.get(tenant, k.limit);
    } else if (use == "full") {
        use = str();
        limit = domains::rows.get(tenant, domains::max_extensions);
    }
    counts totals;
    for (int account : accounts_find_active(users_domain, str(tenant), users_type, kind))
        if (dash < 0 || extension_use(account) == use) count_in(totals, account);
    figure_reply(reply, word, totals, limit);
}

}  // namespace

void rest_domain_status(const rest_call& request, rest_reply& reply) {
    const str& word = request.segment(4);
    if (!request.tenant_admin()) return reply.permission_denied();
    if (request.method == "POST" || request.method == "PUT") return reply.json_ok(str("{}"));
    if (request.method != "GET") return reply.not_found();
    if (word == "total") {
        counts totals;
        for (int account : active_accounts(request.tenant)) count_in(totals, account);
        return figure_reply(reply, word, totals, str());
    }
    if (word == "registrations") {
        // WebRTC clients subscribe no event and are not counted.
        int n = registrations::rows.count(registrations::domain, str(request.tenant), registrations::event, str());
        return reply.json_ok(format_text("{\"registrations\":%d,\"limit\":false}", {format_arg_int(n)}));
    }
    bool usage = word == "usage", report = word == "report";
    if ((usage || report) && request.system_admin()) {
        std::map<str, counts> lists;
        for (int account : active_accounts(request.tenant)) {
            str key;
            if (report) {
                key = report_label(account);
            } else {
                key = users::rows.get(account, users::type);
                if (key == "extensions") key = extension_use(account).empty() ? str("full") : extension_use(account);
            }
            if (!key.empty()) lists[users::rows.get(account, users::department)][key]++;
        }
        return usage_reply(reply, lists);
    }
    kind_figure(reply, request.tenant, word);
}
