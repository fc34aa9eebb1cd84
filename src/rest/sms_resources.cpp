#include "rest/sms_resources.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/accounts.h"
#include "config/columns/chist.h"
#include "config/columns/smsnumber.h"
#include "config/columns/smsopting.h"
#include "config/columns/smspolicy.h"
#include "config/columns/smsprovider.h"
#include "config/event_log.h"
#include "config/lookup.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "rest/rest_replies.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/json.h"
#include "web/web_log.h"
#include <algorithm>
#include <utility>
#include <vector>

namespace {

void unsupported(rest_reply& reply, int tenant) {
    LOG_WEB(log_webserver, 4, tenant, rest_unsupported_line(str("REST: Unsupported call for sms")));
    reply.refuse(404, "unsupported", str());
}

void log_activity(const rest_call& request, int tenant, const char* pattern, const str& name) {
    extlog_add_for_domain(tenant, request.origin(), format_text(pattern, {format_arg_str(name)}));
}

bool owned(const table& t, column domain, int id, int tenant) {
    return id > 0 && t.exists(id) && t.get(id, domain).to_int() == tenant;
}
bool owned_opting(int id, int tenant) {
    return id > 0 && smsopting::rows.exists(id) && smsopting::rows.get(id, smsopting::d).to_int() == tenant;
}

// Entries with equal keys are all kept, by key and then row id: a map by key
// alone would hide one of two rows named alike from their own administrator.
struct list_entries {
    std::vector<std::pair<str, int>> rows;
    list_paging paging;
    explicit list_entries(const list_paging& p) : paging(p) {}
    void offer(int id, const str& key, const str& second) {
        if (!paging.filter.empty() && key.find(paging.filter) < 0 && second.to_lower().find(paging.filter) < 0) return;
        rows.emplace_back(key, id);
    }
    template <class render>
    void reply(rest_reply& reply, render item) {
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        str data;
        int64_t skip = paging.skip(), taken = 0;
        for (int64_t i = skip; i >= 0 && i < int64_t(rows.size()) && taken < paging.size; i++, taken++) {
            if (taken) data += ',';
            data += item(rows[size_t(i)].second);
        }
        reply.json_ok(format_text("{\"total\":%d,\"data\":[%s]}",
                                  {format_arg_int64(int64_t(rows.size())), format_arg_str(data)}));
    }
};

list_paging paging_of(const str& query) {
    list_paging p;
    list_paging::parse(p, query);
    return p;
}

// Members of an object reply: name and cell, in order.
str members_json(const table& t, int id, std::initializer_list<std::pair<const char*, column>> members) {
    str out("{");
    for (const auto& [name, col] : members) {
        if (out.length() > 1) out += ',';
        out += format_text("%j:%j", {format_arg_str(str(name)), format_arg_str(t.get(id, col))});
    }
    return out + "}";
}
str item_json(const table& t, int id, std::initializer_list<std::pair<const char*, column>> members) {
    str rest = members_json(t, id, members);
    return format_text("{\"id\":%d,%s", {format_arg_int(id), format_arg_str(rest.substr(1))});
}

void set_present(table& t, int id, const json_value& body, std::initializer_list<std::pair<const char*, column>> fields) {
    for (const auto& [name, col] : fields)
        if (body.has_string(str(name))) t.set(id, col, body.get_string(str(name)), false, false);
}

// Every member a text within its column's limit: a member of another type
// refuses the whole body before anything is written.
bool read_text_body(rest_reply& reply, const str& body, json_value& out) {
    rest_body_error error;
    if (!rest_body_read(body, rest_body_shape::object, {}, out, error) || !rest_members_check(out, {}, error)) {
        reply.body_refused(error);
        return false;
    }
    return true;
}

// ---- providers ----

const std::initializer_list<std::pair<const char*, column>> provider_members = {
    {"name", smsprovider::name}, {"provider", smsprovider::provider}, {"username", smsprovider::username},
    {"aadr", smsprovider::aadr}};

void provider_get(rest_reply& reply, int tenant, const str& query) {
    str id;
    query_args1(query, "id", id);
    if (owned(smsprovider::rows, smsprovider::domain, id.to_int(), tenant))
        return reply.json_ok(members_json(smsprovider::rows, id.to_int(), provider_members));
    list_entries list(paging_of(query));
    for (int row : smsprovider::rows.find_all(smsprovider::domain, str(tenant)))
        list.offer(row, smsprovider::rows.get(row, smsprovider::name).to_lower(), str());
    list.reply(reply, [](int row) { return item_json(smsprovider::rows, row, provider_members); });
}

void provider_post(const rest_call& request, rest_reply& reply, const str& id, const json_value& body) {
    int row = id.to_int();
    if (id.empty()) {
        row = smsprovider::rows.new_row(false);
        smsprovider::rows.set(row, smsprovider::domain, str(request.tenant), false, false);
        log_activity(request, request.tenant, "Add SMS provider %s", body.get_string(str("name")));
    } else if (owned(smsprovider::rows, smsprovider::domain, row, request.tenant)) {
        log_activity(request, request.tenant, "Edit SMS provider %s", smsprovider::rows.get(row, smsprovider::name));
    } else {
        return unsupported(reply, request.tenant);
    }
    set_present(smsprovider::rows, row, body,
                {{"name", smsprovider::name}, {"provider", smsprovider::provider}, {"username", smsprovider::username},
                 {"password", smsprovider::password}, {"aadr", smsprovider::aadr}});
    smsprovider::rows.save_row(row, true);
    reply.json_ok(str("true"));
}

// ---- numbers ----

const std::initializer_list<std::pair<const char*, column>> number_list_members = {
    {"name", smsnumber::name},         {"number", smsnumber::number}, {"policy", smsnumber::policy},
    {"provider", smsnumber::provider}, {"global", smsnumber::global}, {"destination", smsnumber::destination}};

void number_get(rest_reply& reply, int tenant, const str& query) {
    str id, number;
    query_args2(query, "id", id, "number", number);
    if (owned(smsnumber::rows, smsnumber::domain, id.to_int(), tenant))
        return reply.json_ok(members_json(smsnumber::rows, id.to_int(),
                                          {{"name", smsnumber::name},
                                           {"number", smsnumber::number},
                                           {"policy", smsnumber::policy},
                                           {"provider", smsnumber::provider},
                                           {"prefix", smsnumber::prefix},
                                           {"destination", smsnumber::destination},
                                           {"global", smsnumber::global},
                                           {"source", smsnumber::source}}));
    if (!number.empty()) {
        int row = smsnumber::rows.find(smsnumber::number, number, smsnumber::domain, str(tenant));
        return reply.json_ok(row > 0 ? item_json(smsnumber::rows, row, number_list_members) : str("false"));
    }
    list_entries list(paging_of(query));
    int_set rows = smsnumber::rows.find_all(smsnumber::domain, str(tenant));
    rows.insert_all(smsnumber::rows.find_all(smsnumber::global, str("true")));
    for (int row : rows)
        list.offer(row, smsnumber::rows.get(row, smsnumber::number).to_lower(), smsnumber::rows.get(row, smsnumber::name));
    list.reply(reply, [](int row) { return item_json(smsnumber::rows, row, number_list_members); });
}

// A non-empty id given in the body must name a row of the tenant.
bool body_row_owned(const json_value& body, const char* member, const table& t, column domain, int tenant) {
    if (!body.has_string(str(member))) return true;
    str id = body.get_string(str(member));
    return id.empty() || owned(t, domain, id.to_int(), tenant);
}

bool sms_number_check_new(int tenant, const json_value& body) {
    if (!body.has_string(str("number")) || !body.has_string(str("provider"))) return false;
    if (!owned(smsprovider::rows, smsprovider::domain, body.get_string(str("provider")).to_int(), tenant)) return false;
    if (!body_row_owned(body, "policy", smspolicy::rows, smspolicy::domain, tenant)) return false;
    str number = body.get_string(str("number"));
    if (number.empty()) return false;
    if (smsnumber::rows.find(smsnumber::number, number) > 0) {
        LOG_WEB(log_webserver, 5, tenant, format_text("SMS number %s already exists", {format_arg_str(number)}));
        return false;
    }
    return true;
}

bool sms_number_check_edit(int tenant, int id, const json_value& body) {
    if (!owned(smsnumber::rows, smsnumber::domain, id, tenant)) return false;
    if (!body_row_owned(body, "provider", smsprovider::rows, smsprovider::domain, tenant)) return false;
    if (!body_row_owned(body, "policy", smspolicy::rows, smspolicy::domain, tenant)) return false;
    if (body.has_string(str("number"))) {
        int other = smsnumber::rows.find(smsnumber::number, body.get_string(str("number")));
        if (other > 0 && other != id) return false;
    }
    return true;
}

void number_fields_set(const rest_call& call, int row, const json_value& body) {
    set_present(smsnumber::rows, row, body,
                {{"name", smsnumber::name},
                 {"number", smsnumber::number},
                 {"policy", smsnumber::policy},
                 {"provider", smsnumber::provider},
                 {"destination", smsnumber::destination},
                 {"source", smsnumber::source}});
    if (body.has_string(str("global")) && call.system_admin())
        smsnumber::rows.set(row, smsnumber::global, body.get_string(str("global")), false, false);
    if (body.has_string(str("prefix"))) {
        // Numbers of one provider may share a path prefix; another provider's
        // inbound requests would reach the wrong gateway.
        str prefix = body.get_string(str("prefix")), provider = smsnumber::rows.get(row, smsnumber::provider);
        // No prefix routes nothing, so it is never in another provider's way.
        bool free = true;
        for (int other : prefix.empty() ? int_set() : smsnumber::rows.find_all(smsnumber::prefix, prefix)) {
            if (other == row || smsnumber::rows.get(other, smsnumber::provider) == provider) continue;
            LOG_WEB(
                log_general, 4, call.tenant,
                format_text("SMS prefix %s already in use by %s",
                            {format_arg_str(prefix), format_arg_str(smsnumber::rows.get(other, smsnumber::number))}));
            free = false;
            break;
        }
        if (free) smsnumber::rows.set(row, smsnumber::prefix, prefix, false, false);
    }
    smsnumber::rows.save_row(row, true);
}

void number_post(const rest_call& call, rest_reply& reply, const str& id, const json_value& body) {
    int row = id.to_int();
    if (id.empty()) {
        if (!sms_number_check_new(call.tenant, body)) return unsupported(reply, call.tenant);
        row = smsnumber::rows.new_row(false);
        smsnumber::rows.set(row, smsnumber::domain, str(call.tenant), false, false);
        smsnumber::rows.set(row, smsnumber::provider, body.get_string(str("provider")), false, false);
        log_activity(call, call.tenant, "Add SMS number %s", body.get_string(str("number")));
    } else {
        if (!sms_number_check_edit(call.tenant, row, body)) return unsupported(reply, call.tenant);
        log_activity(call, call.tenant, "Edit SMS number %s", smsnumber::rows.get(row, smsnumber::number));
    }
    number_fields_set(call, row, body);
    reply.json_ok(str("true"));
}

// ---- policies ----

const column policy_fields[] = {
    smspolicy::name,       smspolicy::number,     smspolicy::ani,        smspolicy::opting,
    smspolicy::welcome_message, smspolicy::welcome_duration, smspolicy::keywords, smspolicy::responses,
    smspolicy::keywordr,   smspolicy::responser,  smspolicy::keyword1,   smspolicy::srvflag1,
    smspolicy::response1,  smspolicy::keyword2,   smspolicy::srvflag2,   smspolicy::response2,
    smspolicy::keyword3,   smspolicy::srvflag3,   smspolicy::response3,  smspolicy::keyword4,
    smspolicy::srvflag4,   smspolicy::response4,  smspolicy::keyword5,   smspolicy::srvflag5,
    smspolicy::response5,  smspolicy::keyword6,   smspolicy::srvflag6,   smspolicy::response6,
    smspolicy::keyword7,   smspolicy::srvflag7,   smspolicy::response7,  smspolicy::keyword8,
    smspolicy::srvflag8,   smspolicy::response8,  smspolicy::keyword9,   smspolicy::srvflag9,
    smspolicy::response9,  smspolicy::keyword10,  smspolicy::srvflag10,  smspolicy::response10,
    smspolicy::retention,  smspolicy::text,
};

void policy_get(rest_reply& reply, int tenant, const str& query) {
    str id;
    query_args1(query, "id", id);
    if (owned(smspolicy::rows, smspolicy::domain, id.to_int(), tenant)) {
        str out("{");
        for (const column& col : policy_fields) {
            if (out.length() > 1) out += ',';
            out += format_text("%j:%j", {format_arg_str(str(col.text)), format_arg_str(smspolicy::rows.get(id.to_int(), col))});
        }
        return reply.json_ok(out + "}");
    }
    list_entries list(paging_of(query));
    for (int row : smspolicy::rows.find_all(smspolicy::domain, str(tenant)))
        list.offer(row, smspolicy::rows.get(row, smspolicy::name).to_lower(), smspolicy::rows.get(row, smspolicy::number));
    list.reply(reply, [](int row) { return item_json(smspolicy::rows, row, {{"name", smspolicy::name}}); });
}

void policy_post(const rest_call& request, rest_reply& reply, const str& id, const json_value& body) {
    int row = id.to_int();
    if (id.empty()) {
        row = smspolicy::rows.new_row(false);
        smspolicy::rows.set(row, smspolicy::domain, str(request.tenant), false, false);
        log_activity(request, request.tenant, "Add SMS policy %s", body.get_string(str("name")));
    } else if (owned(smspolicy::rows, smspolicy::domain, row, request.tenant)) {
        log_activity(request, request.tenant, "Edit SMS policy %s", smspolicy::rows.get(row, smspolicy::name));
    } else {
        return unsupported(reply, request.tenant);
    }
    for (const column& col : policy_fields)
        if (body.has_string(str(col.text))) smspolicy::rows.set(row, col, body.get_string(str(col.text)), false, false);
    smspolicy::rows.save_row(row, true);
    reply.json_ok(str("true"));
}

// ---- subscriptions ----

str opting_cells(int row) {
    str out;
    const std::pair<const char*, column> members[] = {{"policy", smsopting::p}, {"name", smsopting::n},
                                                      {"number", smsopting::r}, {"status", smsopting::s},
                                                      {"welcome", smsopting::w}, {"edited", smsopting::e}};
    for (const auto& [name, col] : members) {
        if (!out.empty()) out += ',';
        out += format_text("%j:%j", {format_arg_str(str(name)), format_arg_str(smsopting::rows.get(row, col))});
    }
    return out;
}

void opting_get(rest_reply& reply, int tenant, const str& query) {
    str id, policy;
    query_args2(query, "id", id, "policy", policy);
    if (owned_opting(id.to_int(), tenant)) return reply.json_ok("{" + opting_cells(id.to_int()) + "}");
    list_entries list(paging_of(query));
    for (int row : smsopting::rows.find_all(smsopting::d, str(tenant), smsopting::p, policy))
        list.offer(row, smsopting::rows.get(row, smsopting::r).to_lower(), smsopting::rows.get(row, smsopting::n));
    list.reply(reply, [](int row) {
        // The list item shows no policy: the list is of one policy.
        str cells = opting_cells(row);
        int after_policy = cells.find(str(",")) + 1;
        return format_text("{\"id\":%d,%s}", {format_arg_int(row), format_arg_str(cells.substr(after_policy))});
    });
}

void opting_post(const rest_call& request, rest_reply& reply, const str& id, const json_value& body) {
    str policy = body.get_string(str("policy"));
    int row = id.to_int();
    if (id.empty() && owned(smspolicy::rows, smspolicy::domain, policy.to_int(), request.tenant)) {
        row = smsopting::rows.find(smsopting::d, str(request.tenant), smsopting::p, policy, smsopting::r,
                                   body.get_string(str("number")));
        if (row > 0) {
            log_activity(request, request.tenant, "Edit SMS opting %s", smsopting::rows.get(row, smsopting::r));
        } else {
            row = smsopting::rows.new_row(false);
            smsopting::rows.set(row, smsopting::d, str(request.tenant), false);
            smsopting::rows.set(row, smsopting::p, policy, false);
            log_activity(request, request.tenant, "Add SMS opting %s", body.get_string(str("number")));
        }
    } else {
        if (id.empty() || !owned_opting(row, request.tenant)) return unsupported(reply, request.tenant);
        if (body.has_string(str("policy")) &&
            !owned(smspolicy::rows, smspolicy::domain, policy.to_int(), request.tenant))
            return unsupported(reply, request.tenant);
        log_activity(request, request.tenant, "Edit SMS opting %s", smsopting::rows.get(row, smsopting::r));
    }
    const std::pair<const char*, column> fields[] = {{"policy", smsopting::p}, {"name", smsopting::n},
                                                     {"number", smsopting::r}, {"status", smsopting::s},
                                                     {"welcome", smsopting::w}};
    for (const auto& [name, col] : fields)
        if (body.has_string(str(name))) smsopting::rows.set(row, col, body.get_string(str(name)), false);
    smsopting::rows.set(row, smsopting::e, usec_time::current().to_text(), true);
    reply.json_ok(str("true"));
}

enum class sms_context { provider, number, policy, opting, none };

sms_context context_of(const str& word) {
    if (word == "provider") return sms_context::provider;
    if (word == "number") return sms_context::number;
    if (word == "policy") return sms_context::policy;
    if (word == "opting") return sms_context::opting;
    return sms_context::none;
}

void delete_request(const rest_call& request, rest_reply& reply, sms_context context, int id) {
    switch (context) {
    case sms_context::provider:
        if (!owned(smsprovider::rows, smsprovider::domain, id, request.tenant)) break;
        return sms_provider_delete(request, request.tenant, id, true), reply.json_ok(str("true"));
    case sms_context::number:
        if (!owned(smsnumber::rows, smsnumber::domain, id, request.tenant)) break;
        return sms_number_delete(request, request.tenant, id, true), reply.json_ok(str("true"));
    case sms_context::policy:
        if (!owned(smspolicy::rows, smspolicy::domain, id, request.tenant)) break;
        return sms_policy_delete(request, request.tenant, id, true), reply.json_ok(str("true"));
    case sms_context::opting:
        if (!owned_opting(id, request.tenant)) break;
        return sms_opting_delete(request, request.tenant, id, true), reply.json_ok(str("true"));
    case sms_context::none: break;
    }
    unsupported(reply, request.tenant);
}

}  // namespace

void rest_domain_sms(const rest_call& request, rest_reply& reply) {
    if (!request.tenant_admin()) return reply.permission_denied();
    str word, id;
    if (request.method == "GET") {
        query_args1(request.query, "context", word);
        switch (context_of(word)) {
        case sms_context::provider: return provider_get(reply, request.tenant, request.query);
        case sms_context::number: return number_get(reply, request.tenant, request.query);
        case sms_context::policy: return policy_get(reply, request.tenant, request.query);
        case sms_context::opting: return opting_get(reply, request.tenant, request.query);
        case sms_context::none: return unsupported(reply, request.tenant);
        }
    }
    if (request.method != "POST" && request.method != "DELETE") return unsupported(reply, request.tenant);
    query_args2(request.query, "context", word, "id", id);
    sms_context context = context_of(word);
    if (context == sms_context::none) return unsupported(reply, request.tenant);
    if (request.method == "DELETE") return delete_request(request, reply, context, id.to_int());
    json_value v;
    if (!read_text_body(reply, request.body, v)) return;
    switch (context) {
    case sms_context::provider: return provider_post(request, reply, id, v);
    case sms_context::number: return number_post(request, reply, id, v);
    case sms_context::policy: return policy_post(request, reply, id, v);
    case sms_context::opting: return opting_post(request, reply, id, v);
    case sms_context::none: break;
    }
}

void sms_provider_delete(const rest_call& request, int tenant, int provider, bool log) {
    if (log)
        log_activity(request, tenant, "Delete SMS provider %s", smsprovider::rows.get(provider, smsprovider::name));
    for (int row : smsnumber::rows.all_ids())
        if (smsnumber::rows.get(row, smsnumber::provider).to_int() == provider)
            sms_number_delete(request, tenant, row, false);
    smsprovider::rows.delete_row(provider);
}

void sms_number_delete(const rest_call& request, int tenant, int number, bool log) {
    if (log) log_activity(request, tenant, "Delete SMS number %s", smsnumber::rows.get(number, smsnumber::number));
    smsnumber::rows.delete_row(number);
}

void sms_policy_delete(const rest_call& request, int tenant, int policy, bool log) {
    if (log) log_activity(request, tenant, "Delete SMS policy %s", smspolicy::rows.get(policy, smspolicy::name));
    for (int row : smsopting::rows.find_all(smsopting::p, str(policy))) sms_opting_delete(request, tenant, row, false);
    str number = smspolicy::rows.get(policy, smspolicy::number);
    for (int row : chist::rows.find_all(chist::n, format_text("$%d", {format_arg_int(policy)})))
        chist::rows.set(row, chist::n, number, true);
    smspolicy::rows.delete_row(policy);
}

void sms_opting_delete(const rest_call& request, int tenant, int opting, bool log) {
    if (log) log_activity(request, tenant, "Delete SMS opting %s", smsopting::rows.get(opting, smsopting::r));
    smsopting::rows.delete_row(opting);
}

void rest_system_sms(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) return reply.permission_denied();
    if (request.method != "GET") {
        return reply.unsupported_text(str("REST: Unsupported call for system SMS"));
    }
    str out;
    for (int row : smsnumber::rows.all_ids()) {
        str number = smsnumber::rows.get(row, smsnumber::number);
        int tenant = smsnumber::rows.get(row, smsnumber::domain).to_int();
        // A conversation runs through the number when the history's "e" holds it.
        bool unread = !number.empty() && chist::rows.find(chist::e, number, chist::r, str("true")) > 0;
        if (!out.empty()) out += ',';
        out += format_text("{\"number\":%j,\"domain\":%j,\"account\":%j,\"unread\":%s}",
                           {format_arg_str(number), format_arg_str(tenant > 0 ? domain_name(tenant) : str()),
                            format_arg_str(smsnumber::rows.get(row, smsnumber::destination)),
                            format_arg_str(str(unread ? "true" : "false"))});
    }
    reply.json_ok("[" + out + "]");
}
