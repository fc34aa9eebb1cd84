#include "integrations/soap/soap_accounts.h"
#include "calls/money_amount.h"
#include "config/account_change.h"
#include "config/account_create.h"
#include "config/account_delete.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/dial_plan.h"
#include "config/columns/extensions.h"
#include "config/columns/locations.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/event_log.h"
#include "config/lookup.h"
#include "config/phone_control.h"
#include "config/tenant_delete.h"
#include "core/format.h"
#include "core/log.h"
#include "integrations/soap/soap_requests.h"
#include "sip/feature_events.h"
#include "storage/table.h"
#include "util/text.h"
#include "web/web_session.h"
#include <map>
#include <vector>

namespace {

// The type tables the generic requests make a row in, in the order tested;
// a CO line has none of its own here.
const char* const soap_type_tables[] = {"extensions", "acds",     "hunts", "hoots",       "attendants", "callingcards",
                                        "srvflags",   "ivrnodes", "doors", "conferences", "orbits"};

bool soap_type_table(const str& type) {
    for (const char* t : soap_type_tables)
        if (type == t) return true;
    return false;
}

bool has_column(const table& t, const str& name) { return column_named(t, name).number >= 0; }

// The users columns that tie an account to its tenant, type row and name: a
// settings map that wrote them would move the account to another tenant or
// onto another account's type row.
bool identity_column(const str& name) {
    return name == users::domain.text || name == users::type.text || name == users::id.text ||
           name == users::alias.text;
}

void log_unknown(const str& name) {
    if (log_enabled(log_soap, 5)) log_message(log_soap, 5, 0, format_text("Unknown parameter %s", {format_arg_str(name)}));
}

std::vector<str> names_of(const str& text) {
    std::vector<str> out;
    for (const str& n : str_split_list(text, ' ')) out.push_back(n);
    return out;
}

// The activity-log entries name the caller as the session does: a signed-in
// session's user, or the client address and trusted Basic name of a request
// that came without one.
event_origin origin_of(const web_session& session) {
    return event_origin{session.attribute(str("ipadr")), session.attribute(str("login_name"))};
}

int new_account(int tenant, const str& names, const str& type) {
    account_request request;
    request.access_level = 0;
    request.tenant = tenant;
    request.params[str("domain")] = str(tenant);
    request.params[str("ip")] = str("soap");
    return account_create_from_settings(request, names_of(names), type);
}

// The settings map onto the account's users row and its type row, names in
// byte order; an extension's columns go through the setting writer with an
// activity-log entry (extension_text: "... value %s to %s"). Each row is
// written once, after its last setting: bulk provisioning sends many.
void apply_settings(const event_origin& origin, int account, const str& type, int type_row,
                    const std::map<str, str>& settings, const char* extension_text) {
    bool users_changed = false, type_changed = false;
    for (const auto& [name, value] : settings) {
        if (identity_column(name)) {
            log_unknown(name);
            continue;
        }
        if (has_column(users::rows, name)) {
            users::rows.set(account, column_named(users::rows, name), value, false, true);
            users_changed = true;
            continue;
        }
        if (type == "extensions" && has_column(extensions::rows, name)) {
            str shown = extensions::rows.is_encrypted(column_named(extensions::rows, name)) ? str("********") : value;
            extlog_add_for_account(account, origin,
                                   format_text(extension_text, {format_arg_str(name), format_arg_str(shown)}));
            account_set_setting(account, name, value, setting_save::by_caller);
            type_changed = true;
            continue;
        }
        if (soap_type_table(type)) {
            table& t = table_by_name(type);
            if (has_column(t, name)) {
                t.set(type_row, column_named(t, name), value, false, true);
                type_changed = true;
                continue;
            }
        }
        log_unknown(name);
    }
    if (users_changed) users::rows.save_row(account, true);
    if (soap_type_table(type) && (type_changed || table_by_name(type).is_dirty(type_row)))
        table_by_name(type).save_row(type_row, true);
}

// Domain, Type and Name of the generic account requests, the rest a settings
// map (collect_others).
struct account_parameters {
    str domain, type, name;
    std::map<str, str> settings;
};

account_parameters read_account_parameters(const str& content, bool collect_others) {
    account_parameters p;
    for (const soap_child& c : soap_children(content, soap_names::lower_cased)) {
        if (c.name == "domain") p.domain = c.value;
        else if (c.name == "type") p.type = c.value;
        else if (c.name == "name") p.name = c.value;
        else if (collect_others) {
            soap_log_other_parameter(c.name, c.value);
            p.settings[c.name] = c.value;
        }
    }
    return p;
}

// The tenant of a request, 0 after its log line.
int request_tenant(const str& domain, const char* line) {
    int tenant = soap_tenant(domain);
    if (tenant <= 0 && log_enabled(log_soap, 5)) log_message(log_soap, 5, 0, format_text(line, {format_arg_str(domain)}));
    return tenant;
}

// The account of the alias row that carries the name exactly.
int alias_row_named(int tenant, const str& name) {
    return user_alias::rows.find(user_alias::domain, str(tenant), user_alias::name, name);
}

void log_not_found(const char* line, const str& a, const str& b = str(), int level = 5) {
    if (log_enabled(log_soap, level))
        log_message(log_soap, level, 0, format_text(line, {format_arg_str(a), format_arg_str(b)}));
}

}  // namespace

str soap_create_account(web_session& session, const str& content) {
    const char* element = "sns:CreateAccountResponse";
    account_parameters p = read_account_parameters(content, true);
    if (p.domain.empty() || p.type.empty() || p.name.empty()) {
        soap_log_invalid(content);
        return soap_response(element, soap_index(0));
    }
    int tenant = request_tenant(p.domain, "Wrong domain %s");
    if (tenant <= 0) return soap_response(element, soap_index(0));
    str type = p.type.to_lower();
    int account = new_account(tenant, p.name, type);
    if (account <= 0) {
        log_not_found("User already exists %s", p.name);
        return soap_response(element, soap_index(0));
    }
    if (soap_type_table(type)) {
        // Written once its defaults and settings are in.
        int row = table_by_name(type).new_row(false);
        table_by_name(type).mark_dirty(row);
        account_init_type_defaults(account, row, type);
        apply_settings(origin_of(session), account, type, row, p.settings, "SOAP: Create account value %s to %s");
    }
    return soap_response(element, soap_index(account));
}

str soap_modify_account(web_session& session, const str& content) {
    const char* element = "sns:ModifyAccountResponse";
    account_parameters p = read_account_parameters(content, true);
    if (p.domain.empty() || p.type.empty() || p.name.empty()) {
        soap_log_invalid(content);
        return soap_response(element, soap_index(0));
    }
    int tenant = request_tenant(p.domain, "Wrong domain %s");
    if (tenant <= 0) return soap_response(element, soap_index(0));
    str type = p.type.to_lower();
    int alias = alias_row_named(tenant, p.name);
    if (alias <= 0) {
        log_not_found("Could not find user %s", p.name);
        return soap_response(element, soap_index(0));
    }
    int account = user_alias::rows.get(alias, user_alias::user).to_int();
    int row = account > 0 ? users::rows.get(account, users::id).to_int() : 0;
    if (account <= 0 || row <= 0 || !(users::rows.get(account, users::type) == type)) {
        log_not_found("Could not find %s account %s", type, p.name);
        return soap_response(element, soap_index(account > 0 ? account : 0));
    }
    apply_settings(origin_of(session), account, type, row, p.settings, "SOAP: Modifz account value %s to %s");
    return soap_response(element, soap_index(account));
}

str soap_delete_account(const str& content) {
    const char* element = "sns:DeleteAccountResponse";
    account_parameters p = read_account_parameters(content, false);
    if (p.domain.empty() || p.type.empty() || p.name.empty()) {
        soap_log_invalid(content);
        return soap_response(element, soap_index(0));
    }
    int tenant = request_tenant(p.domain, "Wrong domain %s");
    if (tenant <= 0) return soap_response(element, soap_index(0));
    int alias = alias_row_named(tenant, p.name);
    if (alias <= 0) {
        log_not_found("Could not find user %s", p.name);
        return soap_response(element, soap_index(0));
    }
    int account = user_alias::rows.get(alias, user_alias::user).to_int();
    if (account <= 0) {
        log_not_found("Could not find %s account %s", p.type.to_lower(), p.name);
        return soap_response(element, soap_index(0));
    }
    account_aliases_delete(account);
    return soap_response(element, soap_index(account));
}

// ---- extensions and paging groups ----

str soap_set_extension_parameter(web_session& session, const str& content) {
    const char* element = "sns:SetExtensionParameterResponse";
    str extension, parameter, value;
    for (const soap_child& c : soap_children(content, soap_names::as_given)) {
        if (c.name.equals_nocase("Extension")) extension = c.value;
        else if (c.name.equals_nocase("Parameter")) parameter = c.value;
        else if (c.name.equals_nocase("Value")) value = c.value;
    }
    int account = soap_account_at(extension);
    if (account <= 0 || !account_is_extension(account)) return soap_response(element, soap_ok(false));
    int tenant = account_domain_id(account);
    if (parameter == "dial_plan" || parameter == "location") {
        bool plan = parameter == "dial_plan";
        int row = plan ? dial_plan::rows.find(dial_plan::name, value, dial_plan::domain, str(tenant))
                       : locations::rows.find(locations::name, value, locations::domain, str(tenant));
        if (row > 0) users::rows.set(account, plan ? users::dial_plan : users::location, str(row), true, true);
        else
            log_not_found(plan ? "SetExtensionParameterRequest: Dial plan %s not found in domain %s"
                               : "SetExtensionParameterRequest: Location %s not found in domain %s",
                          value, domain_name(tenant), 4);
        return soap_response(element, str());
    }
    if (parameter.starts_with(str("check-sync"))) {
        LOG_AT(log_general, 1, 0, str("Anybody still set check-sync?"));
        return soap_response(element, str());
    }
    if (parameter == "add-credit") {
        money_amount sum = money_amount::parse(users::rows.get(account, users::credit)) + money_amount::parse(value);
        users::rows.set(account, users::credit, sum.to_text(), true, true);
        return soap_response(element, soap_ok(true));
    }
    if (!identity_column(parameter) && has_column(extensions::rows, parameter)) {
        str shown = extensions::rows.is_encrypted(column_named(extensions::rows, parameter)) ? str("********") : value;
        extlog_add_for_account(account, origin_of(session),
                               format_text("SOAP: Set %s to %s", {format_arg_str(parameter), format_arg_str(shown)}));
        account_set_setting(account, parameter, value);
        return soap_response(element, soap_ok(true));
    }
    if (!identity_column(parameter) && has_column(users::rows, parameter)) {
        users::rows.set(account, column_named(users::rows, parameter), value, true, true);
        return soap_response(element, soap_ok(true));
    }
    log_unknown(parameter);
    return soap_response(element, soap_ok(false));
}

str soap_reset_extension_parameter(web_session& session, const str& content) {
    const char* element = "sns:SetExtensionParameterResponse";
    str extension;
    bool keep = true;
    for (const soap_child& c : soap_children(content, soap_names::as_given)) {
        if (c.name.equals_nocase("Extension")) extension = c.value;
        else if (c.name.equals_nocase("KeepPassword")) keep = c.value.equals_nocase("true");
    }
    int account = soap_account_at(extension);
    if (account <= 0 || !(users::rows.get(account, users::type) == "extensions"))
        return soap_response(element, soap_ok(false));
    extlog_add_for_account(account, origin_of(session), str("SOAP: Reset extension"));
    account_set_setting(account, extensions::vm_indicator, str("0/0 (0/0)"));
    mwi_notify(account, 0);
    account_reboot_phones(account);
    extension_reset(account, origin_of(session), keep, true);
    return soap_response(element, soap_ok(true));
}

namespace {

str create_of_type(web_session& session, const str& content, const char* names_element, const char* type, const char* element,
                   const char* exists_line, const char* extension_text) {
    str names, domain;
    std::map<str, str> settings;
    for (const soap_child& c : soap_children(content, soap_names::lower_cased)) {
        if (c.name == names_element) names = c.value;
        else if (c.name == "domain") domain = c.value;
        else {
            if (str(type) == "hoots") soap_log_other_parameter(c.name, c.value);
            settings[c.name] = c.value;
        }
    }
    if (names.empty() || domain.empty()) {
        soap_log_invalid(content);
        return soap_response(element, soap_index(0));
    }
    int tenant = request_tenant(domain, "Wrong domain %s");
    if (tenant <= 0) return soap_response(element, soap_index(0));
    int account = new_account(tenant, names, str(type));
    if (account <= 0) {
        log_not_found(exists_line, names);
        return soap_response(element, soap_index(0));
    }
    int row = table_by_name(str(type)).new_row(false);
    table_by_name(str(type)).mark_dirty(row);
    account_init_type_defaults(account, row, str(type));
    apply_settings(origin_of(session), account, str(type), row, settings, extension_text);
    return soap_response(element, soap_index(account));
}

str delete_of_type(const str& content, const char* name_element, const char* type, const char* element) {
    str name, domain;
    bool has_name = false, has_domain = false;
    for (const soap_child& c : soap_children(content, soap_names::as_given)) {
        if (c.name.equals_nocase(name_element)) {
            name = c.value;
            has_name = true;
        } else if (c.name.equals_nocase("domain")) {
            domain = c.value;
            has_domain = true;
        }
        if (has_name && has_domain) break;
    }
    if (!has_name || !has_domain) {
        soap_log_invalid(content);
        return soap_response(element, soap_ok(false));
    }
    int account = soap_account_at(name + "@" + domain);
    if (account > 0 && users::rows.get(account, users::type) == type) {
        account_delete(account);
        return soap_response(element, soap_ok(true));
    }
    if (log_enabled(log_soap, 5)) log_message(log_soap, 5, 0, str("User does not exist"), name);
    return soap_response(element, soap_ok(false));
}

}  // namespace

str soap_create_extension(web_session& session, const str& content) {
    return create_of_type(session, content, "extension", "extensions", "sns:CreateExtensionResponse", "User already exists %s",
                          "SOAP: Create extension value %s to %s");
}

str soap_create_paging(web_session& session, const str& content) {
    return create_of_type(session, content, "name", "hoots", "sns:CreatePagingResponse", "Paging already exists %s",
                          "SOAP: Create extension value %s to %s");
}

str soap_delete_extension(const str& content) {
    return delete_of_type(content, "Extension", "extensions", "sns:DeleteExtensionResponse");
}

str soap_delete_paging(const str& content) { return delete_of_type(content, "Name", "hoots", "sns:DeletePagingResponse"); }
