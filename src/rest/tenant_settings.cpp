#include "rest/tenant_settings.h"
#include "rest/rest_connection.h"
#include "rest/rest_reply.h"
#include "rest/rest_routes.h"
#include "clients/recording_locations.h"
#include "config/account_hooks.h"
#include "config/accounts.h"
#include "config/adrbook_list.h"
#include "config/catalogue.h"
#include "config/columns/admins.h"
#include "config/columns/domains.h"
#include "config/event_log.h"
#include "config/phone_control.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/tenant_delete.h"
#include "config/tenant_upkeep.h"
#include "core/format.h"
#include "core/str.h"
#include "rest/rest_body.h"
#include "rest/rest_query.h"
#include "script/js_hooks.h"
#include "storage/table.h"
#include "util/json.h"
#include "web/web_log.h"
#include "web/web_session.h"
#include <map>

provider<void(int, const str&, const str&, int, const str&, const str&)> acd_report_email_send(
    "acd_report_email_send", provider_need::optional);
provider<void(int, const str&, const str&, const str&)> pms_connect("pms_connect", provider_need::optional);
provider<void(int)> pms_disconnect("pms_disconnect", provider_need::optional);
provider<void(int)> domain_pickup_lists_refresh("domain_pickup_lists_refresh", provider_need::optional);

namespace {

// Dialling limits, billing and what the operator charges for; credit among
// them, or a tenant administrator could give itself credit at the operator's cost.
const char* const system_admin_columns[] = {
    "max_extensions", "max_attendants", "max_callingcards", "max_hunts", "max_hoots", "max_srvflags",
    "max_ivrnodes", "max_doors", "max_acds", "max_conferences", "max_colines", "max_calls", "max_trunk_calls",
    "max_trunk_notify", "max_call_duration", "max_regs", "parm1", "parm2", "parm3", "billing_start",
    "google_voice2text_key", "bill_admin", "bill_data", "bill_plan", "voice2text", "spamreject", "didr",
    "sms_enabled", "rec_enabled", "cdr_keep", "rec_keep", "visible", "credit",
};
const char* const billing_columns[] = {"billing_start", "bill_admin", "bill_data", "bill_plan"};

template <size_t N>
bool listed(const char* const (&names)[N], const str& name) {
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

void add_entry(str& out, const str& name, const str& value) {
    if (out.length() > 1) out += ',';
    out += format_text("%j:%j", {format_arg_str(name), format_arg_str(value)});
}

void send_settings(const rest_call& call, rest_reply& reply) {
    std::map<str, str> row;
    domains::rows.get_row(call.tenant, row);
    bool system_admin = call.system_admin();
    bool show_secrets = system_admin && setting_value(setting_rest_show_passwords) == "true";
    str out("{");
    for (const auto& [name, value] : row) {
        if (name == "prov_pass" || name == "prov_pin") {
            if (value.length() > 2 && !value.starts_with(str("m:"))) add_entry(out, name, value.substr(2));
            continue;
        }
        if (domains::rows.is_encrypted(column_named(domains::rows, name)) && !show_secrets) continue;
        if (listed(billing_columns, name) && !system_admin) continue;
        add_entry(out, name, value);
    }
    if (rest_has_session(call.connection)) {
        web_session& s = rest_session(call.connection);
        int admin = admins::rows.find(admins::domain, str(call.tenant), admins::name, s.attribute(str("login_admin")));
        if (admin > 0) {
            for (const column& field : {admins::email, admins::phone, admins::adr})
                add_entry(out, str(field.text), admins::rows.get(admin, field));
        }
    }
    add_entry(out, str("email_global"), setting_value(setting_email_global));
    add_entry(out, str("spam_provider"), setting_value(setting_spam_provider));
    out += '}';
    reply.json_ok(out);
}

void send_test_report(rest_reply& reply, int tenant, const str& query) {
    str accounts, email, days_text, period, format;
    query_args5(query, "accounts", accounts, "email", email, "days", days_text, "period", period, "format", format);
    int days = days_text.to_int();
    if (days < 1) days = 1;
    if (format.empty()) format = domains::rows.get(tenant, domains::cdr_as_att);
    acd_report_email_send(tenant, accounts, email, days, period, format);
    reply.json_ok(str("true"));
}

// intpri and intpub change by merging: null removes a key, anything else sets it.
str merged_object(const str& stored, const str& given) {
    json_value update = json_value::from_text(given);
    if (update.type() != json_type_object || update.object_members().empty()) return given;
    json_value old = json_value::from_text(stored);
    if (old.type() != json_type_object) {
        old = json_value::from_text(str("{}"));
    }
    for (const auto& [name, value] : update.object_members()) {
        if (value.type() == json_type_null) old.erase_member(name);
        else old.set_member(name, value);
    }
    return json_value::to_text(old);
}

enum follow_up : unsigned {
    follow_renumber = 1,
    follow_pickups = 2,
    follow_pms_script = 4,
    follow_integrations = 8,
    follow_cloud = 16,
};

unsigned follow_up_of(int tenant, const str& name, const str& value) {
    if (name == "country_code" || name == "area_code") return follow_renumber;
    if (name == "pickups") return follow_pickups;
    if (name == "uhll_type" || name == "pms_private") return follow_pms_script;
    if (name == "intpri" || name == "intpub") return follow_integrations;
    if (name == "cloud_provider_public" || name == "cloud_provider_private") return follow_cloud;
    if (name == "e911_ani" || name == "ani") js_eani_change(tenant, 0, value, name == "e911_ani");
    if (name == "tz") domain_resync_phones(tenant);
    return 0;
}

// Every setting is text: a member of another type would read as empty and
// clear the setting, so the whole body is checked before anything is written.
bool read_settings_body(const str& body, json_value& object, rest_body_error& error) {
    if (!rest_body_read(body, rest_body_shape::object, {}, object, error)) return false;
    for (const auto& [name, member] : object.object_members()) {
        if (domains::rows.column_index(column_named(domains::rows, name)) < 0) continue;
        field_limit limit = name == domains_name ? field_limit::tenant_name : field_limit_of_column(name);
        if (!rest_value_check(member, rest_field_type::string, limit, name, error)) return false;
    }
    return rest_setting_values_check(object, rest_setting_scope::tenant, error);
}

void write_settings(const rest_call& call, rest_reply& reply) {
    json_value object;
    rest_body_error error;
    if (!read_settings_body(call.body, object, error)) return reply.body_refused(error);
    bool system_admin = call.system_admin();
    event_origin origin = call.origin();
    unsigned deferred = 0;
    {
        for (const auto& [name, member] : object.object_members()) {
            str given = member.type() == json_type_string ? member.text_value() : str();
            // A name that is no setting of a tenant is ignored; the line tells
            // a mistyped name from one that was set.
            if (domains::rows.column_index(column_named(domains::rows, name)) < 0)
                LOG_WEB(log_webserver, 4, call.tenant,
                        format_text("REST: Ignored unknown setting %s of tenant %s",
                                    {format_arg_str(name), format_arg_str(domain_name(call.tenant))}));
            if (domains::rows.column_index(column_named(domains::rows, name)) >= 0 && (system_admin || !listed(system_admin_columns, name))) {
                str stored = domains::rows.get(call.tenant, column_named(domains::rows, name));
                str value = given;
                if (name == "prov_pass" || name == "prov_pin") {
                    value = str("m:");
                    value += given;
                } else if (name == "intpri" || name == "intpub") {
                    value = merged_object(stored, given);
                }
                if (value != stored) {
                    extlog_add_for_domain(
                        call.tenant, origin,
                        format_text(
                            "Set %j from %j to %j",
                            {format_arg_str(name),
                             format_arg_str(domains::rows.masked_value(column_named(domains::rows, name), stored)),
                             format_arg_str(domains::rows.masked_value(column_named(domains::rows, name), value))}));
                    domains::rows.set(call.tenant, column_named(domains::rows, name), value, false, false);
                    deferred |= follow_up_of(call.tenant, name, value);
                }
            }
            if (name == "uhll_adr") {
                str address = domains::rows.get(call.tenant, column_named(domains::rows, name));
                if (!address.empty())
                    pms_connect(call.tenant, address, domains::rows.get(call.tenant, domains::uhll_dmm),
                                domains::rows.get(call.tenant, domains::uhll_type));
                else pms_disconnect(call.tenant);
            } else if (name == "log_level") {
                domain_apply_log_settings(call.tenant,
                                          domains::rows.get(call.tenant, column_named(domains::rows, name)), false);
            } else if (name == "include_local") {
                adrbook_cache_invalidate_domain(call.tenant);
            }
        }
    }
    domains::rows.save_row(call.tenant, true);
    if (deferred & follow_renumber) domain_renormalize_numbers(call.tenant, true);
    if (deferred & follow_pickups) domain_pickup_lists_refresh(call.tenant);
    if (deferred & follow_pms_script) js_pms_init(call.tenant);
    if (deferred & follow_integrations) integrations_init_domain(call.tenant);
    if (deferred & follow_cloud)
        cloud_providers_load(call.tenant, domains::rows.get(call.tenant, domains::cloud_provider_public),
                             domains::rows.get(call.tenant, domains::cloud_provider_private));
    reply.json_ok(str("{}"));
}

}  // namespace

void rest_domain_settings(const rest_call& request, rest_reply& reply) {
    if (!request.tenant_admin()) return reply.permission_denied();
    if (request.method == "GET") {
        str test;
        query_args1(request.query, "test", test);
        if (test == "acdstat") return send_test_report(reply, request.tenant, request.query);
        return send_settings(request, reply);
    }
    if (request.method == "POST" || request.method == "PUT") return write_settings(request, reply);
    reply.unsupported_text(str("REST: Unsupported call for domain settings"));
}
