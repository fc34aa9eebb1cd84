#include "rest/vendor_parameters.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "config/accounts.h"
#include "config/columns/pnp_parms.h"
#include "config/event_log.h"
#include "core/format.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "storage/table.h"
#include "util/json.h"

provider<const std::map<str, vendor_parameter>*()> vendor_parameter_definitions("vendor_parameter_definitions",
                                                                                 provider_need::required);

namespace {

const str col_name("name"), col_value("value");
const str mask("********");

enum class level { system, tenant, account };

// The keys of one level's rows: the tenant id for tenant and account rows,
// the account id for account rows.
struct scope {
    level at;
    int tenant = 0;
    int account = 0;
};

const std::map<str, vendor_parameter>& definitions() {
    static const std::map<str, vendor_parameter> none;
    const std::map<str, vendor_parameter>* d = vendor_parameter_definitions();
    return d ? *d : none;
}

int system_row(const str& name) { return pnp_parms::rows.find(pnp_parms::domain, str(), pnp_parms::name, name); }
int tenant_row(int tenant, const str& name) {
    return pnp_parms::rows.find(pnp_parms::domain, str(tenant), pnp_parms::user, str(), pnp_parms::name, name);
}
int account_row(int account, const str& name) { return pnp_parms::rows.find(pnp_parms::user, str(account), pnp_parms::name, name); }

int row_of(const scope& s, const str& name) {
    switch (s.at) {
        case level::system: return system_row(name);
        case level::tenant: return tenant_row(s.tenant, name);
        case level::account: return account_row(s.account, name);
    }
    return 0;
}

void remove_rows(const scope& s, const str& name) {
    switch (s.at) {
        case level::system: return pnp_parms::rows.delete_rows(pnp_parms::domain, str(), pnp_parms::name, name);
        case level::tenant: return pnp_parms::rows.delete_rows(pnp_parms::domain, str(s.tenant), pnp_parms::user, str(), pnp_parms::name, name);
        case level::account: return pnp_parms::rows.delete_rows(pnp_parms::user, str(s.account), pnp_parms::name, name);
    }
}

// The value a level falls back to when it sets none itself; from_row tells
// whether a higher level set it.
str inherited(const scope& s, const str& name, const vendor_parameter& p, bool& from_row) {
    from_row = true;
    if (s.at == level::account)
        if (int row = tenant_row(s.tenant, name)) return pnp_parms::rows.get(row, pnp_parms::value);
    if (s.at != level::system)
        if (int row = system_row(name)) return pnp_parms::rows.get(row, pnp_parms::value);
    from_row = false;
    return p.default_value;
}

// A password, PIN or key a higher level set for everybody below it: a tenant
// administrator or a user sees that it is set, never what it is.
bool is_secret_name(const str& name) {
    str lower = name.to_lower();
    for (const char* word : {"pass", "pin", "secret", "key", "token"})
        if (lower.find(str(word)) >= 0) return true;
    return false;
}

str entry(const scope& s, const str& name, const vendor_parameter& p, bool hide_higher) {
    int row = row_of(s, name);
    str value = row ? pnp_parms::rows.get(row, pnp_parms::value) : str();
    bool override_set = row != 0;
    bool from_row = false;
    str fallback = inherited(s, name, p, from_row);
    if (s.at == level::system) override_set = row != 0 && value != p.default_value;
    if (hide_higher && from_row && is_secret_name(name)) fallback = mask;
    return format_text(
        "{\"name\":%j,\"override\":%j,\"value\":%j,\"textarea\":%j,\"display\":%j,\"vendor\":%j,\"default\":%j}",
        {format_arg_str(name), format_arg_bool(override_set), format_arg_str(value), format_arg_bool(p.textarea),
         format_arg_str(p.display), format_arg_str(p.vendor), format_arg_str(fallback)});
}

void list(const rest_call& call, rest_reply& reply, const scope& s) {
    bool hide_higher = s.at != level::system && !call.system_admin();
    str out;
    for (const auto& [name, p] : definitions()) {
        if (!out.empty()) out += ',';
        out += entry(s, name, p, hide_higher);
    }
    reply.json_ok("[" + out + "]");
}

// One name's entry, defined or not: a value stored for a name that no
// definition knows yet (it takes effect once one does) is not in the list,
// yet it can be read back, as what was stored must.
void one(const rest_call& call, rest_reply& reply, const scope& s, const str& name) {
    bool hide_higher = s.at != level::system && !call.system_admin();
    auto def = definitions().find(name);
    static const vendor_parameter undefined;
    reply.json_ok(entry(s, name, def != definitions().end() ? def->second : undefined, hide_higher));
}

void write(const rest_call& request, rest_reply& reply, const scope& s) {
    // A parameter goes only with an explicit empty value: a body without one
    // (or a cut one) would read as empty and delete it.
    json_value json;
    rest_body_error error;
    if (!rest_body_read(request.body, rest_body_shape::object,
                        {{"name", rest_field_type::string, field_limit::free_text, rest_field_need::required},
                         {"value", rest_field_type::string, field_limit::free_text, rest_field_need::required}},
                        json, error))
        return reply.body_refused(error);
    str name = json.get_string(col_name), value = json.get_string(col_value);
    auto def = definitions().find(name);
    if (def != definitions().end() && !def->second.textarea) value = value.trim(str(" \t\r\n"));
    bool system = s.at == level::system;
    if (value.empty()) {
        if (system) extlog_add_system(request.origin(), format_text("Delete parameter %s", {format_arg_str(name)}));
        remove_rows(s, name);
        return reply.json_ok(str("true"));
    }
    int row = row_of(s, name);
    if (system)
        extlog_add_system(request.origin(),
                          format_text(row ? "Edit parameter %s" : "Create parameter %s", {format_arg_str(name)}));
    if (!row) {
        row = pnp_parms::rows.new_row(false);
        if (s.at == level::account) pnp_parms::rows.set(row, pnp_parms::user, str(s.account), false, false);
        if (s.at != level::system) pnp_parms::rows.set(row, pnp_parms::domain, str(s.tenant), false, false);
        pnp_parms::rows.set(row, pnp_parms::name, name, false, false);
    }
    pnp_parms::rows.set(row, pnp_parms::value, value, false, false);
    pnp_parms::rows.save_row(row, true);
    reply.json_ok(str("true"));
}

void unsupported(rest_reply& reply) { reply.unsupported(str("admins")); }

void serve(const rest_call& call, rest_reply& reply, const scope& s) {
    if (call.method == "GET") {
        str name;
        query_args1(call.query, "name", name);
        return name.empty() ? list(call, reply, s) : one(call, reply, s, name);
    }
    if (call.method == "POST") return write(call, reply, s);
    if (call.method == "DELETE" && s.at != level::system) {
        str name;
        query_args1(call.query, "name", name);
        int row = row_of(s, name);
        if (!row) return unsupported(reply);
        pnp_parms::rows.delete_row(row);
        return reply.json_ok(str("true"));
    }
    unsupported(reply);
}

}  // namespace

void rest_system_parameters(const rest_call& request, rest_reply& reply) {
    if (!request.system_admin()) return reply.permission_denied();
    serve(request, reply, scope{level::system});
}

void rest_domain_parameters(const rest_call& request, rest_reply& reply) {
    if (!request.tenant_admin()) return reply.permission_denied();
    serve(request, reply, scope{level::tenant, request.tenant, 0});
}

void rest_user_parameters(const rest_call& request, rest_reply& reply) {
    if (!request.user(request.account)) return reply.permission_denied();
    serve(request, reply, scope{level::account, account_domain_id(request.account), request.account});
}
