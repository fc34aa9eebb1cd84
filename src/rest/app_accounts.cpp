/*
 * Lists the accounts a user's app may show and remembers, per user and connection, which ones were
 * listed. The selection comes from a group or from a policy text; a policy selection is then
 * stripped of disabled and hidden accounts and put in number order. One page of the result is
 * rendered, but the complete result is recorded. The recorded set later answers whether a target
 * is allowed over that connection, until the connection is dropped.
 */
#include "rest/app_accounts.h"
#include "rest/rest_connection.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/images.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/groups.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "core/str.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "rest/user_calls.h"
#include "storage/table.h"
#include "util/text.h"
#include "web/web_log.h"
#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace {

// User account -> connection -> the accounts listed over it. Control thread only.
std::map<int, std::map<int, int_set>>& app_user_cache() {
    static std::map<int, std::map<int, int_set>> cache;
    return cache;
}

// The first non-empty text wins: the account's own, then the tenant's, then the system setting.
str app_policy(int tenant, int user) {
    str policy = account_setting(user, extensions::appexts);
    if (policy.empty()) policy = domains::rows.get(tenant, domains::appexts);
    if (policy.empty()) policy = setting_value(setting_appexts);
    return policy;
}

bool type_matches(int account, const str& type) { return type.empty() || users::rows.get(account, users::type) == type; }

// The accounts of the tenant that the policy names, before the hidden ones go.
std::vector<int> policy_selection(int tenant, int user, const str& policy, const str& type) {
    std::vector<int> out;
    str tenant_text(tenant);
    // Picks the accounts whose cell equals the user's own, so the user is normally part of the
    // result.
    if (policy == "department" || policy == "building") {
        column cell = policy == "department" ? users::department : users::building;
        str own = users::rows.get(user, cell);
        int_set found = type.empty() ? users::rows.find_all(users::domain, tenant_text, cell, own)
                                     : users::rows.find_all(users::domain, tenant_text, cell, own, users::type, type);
        for (int account : found) out.push_back(account);
    } else if (policy.starts_with("list:")) {
        // An account can be named more than once, for example by two aliases under one "2*"; the
        // set keeps its first place and drops the repeats.
        std::set<int> seen;
        // The text after "list:" holds aliases and prefixes: "list:100 2*" names the account with
        // alias 100 and those with an alias beginning with 2.
        for (const str& item : str_split_list(policy.substr(5), ' ')) {
            std::vector<int> named;
            if (item.ends_with("*")) {
                str begins = item.left(item.length() - 1);
                for (int row : user_alias::rows.find_all(user_alias::domain, tenant_text))
                    if (user_alias::rows.get(row, user_alias::name).starts_with(begins))
                        named.push_back(user_alias::rows.get(row, user_alias::user).to_int());
            } else {
                named.push_back(account_find_by_alias(tenant, item));
            }
            // The test for a positive id drops aliases that belong to no account, and the type
            // filter is applied here because the alias table holds no type.
            for (int account : named)
                if (account > 0 && type_matches(account, type) && seen.insert(account).second) out.push_back(account);
        }
    } else {
        // Any other policy text, the empty one included, selects the whole tenant, narrowed only
        // by the type.
        int_set found = type.empty() ? users::rows.find_all(users::domain, tenant_text)
                                     : users::rows.find_all(users::domain, tenant_text, users::type, type);
        for (int account : found) out.push_back(account);
    }
    return out;
}

// Numeric names at their number, then the other names in byte order after
// the largest number; equal places keep ascending account ids.
std::vector<int> numbers_first(std::vector<int> accounts) {
    // A multimap keeps equal keys in insertion order, so sorting by id first is what makes equal
    // places come out in ascending id.
    std::sort(accounts.begin(), accounts.end());
    std::multimap<int, int> places;
    std::vector<std::pair<str, int>> named;
    int largest = 0;
    for (int account : accounts) {
        str name = account_name(account).to_lower();
        int number = name.to_int();
        // A zero result stands for a name that is not a number, so the name "0" has to be
        // recognised by its text.
        if (number != 0 || name == "0") {
            places.emplace(number, account);
            largest = std::max(largest, number);
        } else {
            named.emplace_back(name, account);
        }
    }
    std::vector<str> names;
    for (const auto& entry : named) names.push_back(entry.first);
    std::sort(names.begin(), names.end());
    // Equal names must share one rank; otherwise the account id could not order them.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const auto& [name, account] : named) {
        int rank = int(std::lower_bound(names.begin(), names.end(), name) - names.begin());
        // With the names 7, 12, bob and ann the largest number is 12, so ann gets place 13 and bob
        // 14, giving 7, 12, ann, bob.
        places.emplace(largest + 1 + rank, account);
    }
    std::vector<int> out;
    out.reserve(places.size());
    for (const auto& entry : places) out.push_back(entry.second);
    return out;
}

void append_strings(str& out, const std::vector<str>& items) {
    out += '[';
    for (size_t i = 0; i < items.size(); i++) {
        if (i) out += ',';
        rest_json_append(out, items[i]);
    }
    out += ']';
}

// The icon set is passed in so that a long list needs no image lookup per account.
void append_entry(str& out, int tenant, int account, const int_set& icons) {
    str type = users::rows.get(account, users::type);
    out += "{\"type\":";
    rest_json_append(out, type);
    out += ",\"name\":";
    rest_json_append(out, account_name(account));
    out += ",\"alias\":";
    std::vector<str> names;
    for (int row : user_alias::rows.find_all(user_alias::user, str(account)))
        names.push_back(user_alias::rows.get(row, user_alias::name));
    append_strings(out, names);
    out += ",\"ani\":";
    std::vector<str> numbers;
    str ani = users::rows.get(account, users::ani);
    // Drops whatever follows the ":" of an entry before the number is normalized.
    for (const str& item : str_split_list(ani, ' '))
        numbers.push_back(account_normalize_phone_number(tenant, item.field(0, ':')));
    append_strings(out, numbers);
    out += ",\"displayname\":";
    rest_json_append(out, account_display_name(account));
    out += icons.contains(account) ? ",\"icon\":true" : ",\"icon\":false";
    out += ",\"department\":";
    rest_json_append(out, users::rows.get(account, users::department));
    out += ",\"building\":";
    rest_json_append(out, users::rows.get(account, users::building));
    out += ",\"room\":";
    rest_json_append(out, users::rows.get(account, users::room));
    if (type == "extensions") {
        out += ",\"position\":";
        rest_json_append(out, account_setting(account, extensions::position));
    }
    out += '}';
}

void list_accounts(http_request& c, rest_reply& reply, int tenant, int user, const str& query) {
    str type, size_text, page_text, group_text;
    query_args4(query, "type", type, "size", size_text, "page", page_text, "group", group_text);
    // One pass over the tenant's images finds the accounts that have a 150x150 picture.
    int_set icons;
    for (int row : images::rows.find_all(images::domain, str(tenant)))
        if (images::rows.get(row, images::category) == "picture" &&
            images::rows.get(row, images::resolution) == "150x150")
            icons.insert(images::rows.get(row, images::user).to_int());
    std::vector<int> ordered;
    int default_size = 100;
    if (!group_text.empty()) {
        int group = group_text.to_int();
        // A caller who is neither member nor owner gets an empty array, not an error. For the
        // others the group's own order is kept and the policy is not consulted.
        if (group_has_member_or_owner(tenant, group, user)) {
            ordered = group_members_ordered(tenant, group);
            default_size = int(ordered.size());
        }
    } else {
        str policy = app_policy(tenant, user);
        std::vector<int> selected = policy_selection(tenant, user, policy, type);
        LOG_WEB(log_webserver, 8, tenant,
                format_text("Policy %s selected %d accounts", {format_arg_str(policy), format_arg_int(int(selected.size()))}));
        std::vector<int> shown;
        for (int account : selected)
            if (users::rows.get(account, users::disabled) != "true" && users::rows.get(account, users::visible) != "false")
                shown.push_back(account);
        ordered = numbers_first(std::move(shown));
        // A policy that names a definite set is sent whole unless the query gives a size; other
        // policies fall back to 100 accounts.
        bool whole = policy == "department" || policy == "building" || policy == "allext" || policy.starts_with("list:");
        if (whole) default_size = int(ordered.size());
    }
    int size = size_text.empty() ? default_size : size_text.to_int();
    // page=2 with size=50 gives index 1 and positions 50 to 99. page=0 gives index -1, whose range
    // ends at 0, so the array is empty.
    int index = page_text.empty() ? 0 : page_text.to_int() - 1;
    str out("[");
    int64_t from = int64_t(index) * size, to = int64_t(index + 1) * size;
    bool first = true;
    for (int64_t count = 0; count < int64_t(ordered.size()); count++) {
        if (count < from || count >= to) continue;
        if (!first) out += ',';
        first = false;
        append_entry(out, tenant, ordered[size_t(count)], icons);
    }
    out += ']';
    int_set listed;
    // Records the complete list and not just the page sent, so accounts on other pages are allowed
    // too.
    for (int account : ordered) listed.insert(account);
    int_set& held = app_user_cache()[user][rest_connection_id(c)];
    // A request without a page starts the set afresh; one with a page adds to it, so fetching a
    // further page does not withdraw accounts listed before.
    if (page_text.empty()) held = listed;
    else
        for (int account : listed) held.insert(account);
    reply.json_ok(out);
}

}  // namespace

void rest_user_accounts(const rest_call& request, rest_reply& reply) {
    int user = request.account;
    if (!request.user(user)) return reply.permission_denied();
    if (request.method == "GET") return list_accounts(request.connection, reply, request.tenant, user, request.query);
    reply.unsupported_text(str("REST: Unsupported call for user"));
}

void app_user_cache_drop_connection_run(int connection) {
    // Connections are the inner key, so every user's map has to be visited. Afterwards the
    // connection counts as having listed nothing.
    for (auto& entry : app_user_cache()) entry.second.erase(connection);
}

// Without a recorded list for this user and connection there is no restriction, and any target is
// allowed. Once a list is recorded, only its accounts are, so an empty list refuses every target.
bool app_user_cache_allows(int user, int connection, int target) {
    auto it = app_user_cache().find(user);
    if (it == app_user_cache().end()) return true;
    auto set = it->second.find(connection);
    return set == it->second.end() || set->second.contains(target);
}

// Counts users, not the connections below them.
int app_user_cache_count() { return int(app_user_cache().size()); }

// Reports the size of the grants kept with the user calls; nothing in the functions above changes
// them.
int app_cobj_cache_count() { return int(user_call_grants().size()); }
