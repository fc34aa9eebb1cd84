/*
 * Answers four SOAP requests in one pattern: the children of the content are read into locals, the
 * tenant or account is found by its name, the config tables are read or changed, and the outcome
 * is wrapped in the response element. A child given twice counts with its last value. Creating and
 * deleting answer with a tenant index, where 0 means failure; adding credit answers with a flag,
 * and counting leaves its result out when the tenant or account is unknown. No state is kept here
 * between requests.
 */
#include "integrations/soap/soap_tenants.h"
#include "calls/money_amount.h"
#include "config/columns/domain_alias.h"
#include "config/columns/domains.h"
#include "config/columns/registrations.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/tenant_create.h"
#include "config/tenant_delete.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "integrations/soap/soap_requests.h"
#include "storage/table.h"
#include "util/text.h"
#include <map>
#include <vector>

namespace {

void log_line(const char* line, const str& a) {
    if (log_enabled(log_soap, 5)) log_message(log_soap, 5, 0, format_text(line, {format_arg_str(a)}));
}

}  // namespace

// Works in two passes over the settings: all are checked before domain_create runs, and they are
// written only once the tenant has a row to hold them. Every child other than name and alias is
// taken as a setting, keyed by its lower-cased element name.
str soap_create_domain(const str& content) {
    const char* element = "sns:CreateDomainResponse";
    str name, aliases;
    std::map<str, str> settings;
    for (const soap_child& c : soap_children(content, soap_names::lower_cased)) {
        if (c.name == "name") name = c.value;
        else if (c.name == "alias") aliases = c.value;
        else {
            soap_log_other_parameter(c.name, c.value);
            settings[c.name] = c.value;
        }
    }
    if (name.empty()) {
        soap_log_invalid(content);
        return soap_response(element, soap_index(0));
    }
    // A value its setting does not take makes no tenant at all, as a REST
    // write of the tenant's settings changes none of them.
    for (const auto& [column_name, value] : settings) {
        setting_fault f = tenant_setting_check(column_name, value);
        if (!f.refused()) continue;
        if (log_enabled(log_soap, 5))
            log_message(log_soap, 5, 0,
                        format_text("domain %s creation failed: %s",
                                    {format_arg_str(name), format_arg_str(setting_fault_text(column_name, value, f))}));
        return soap_response(element, soap_index(0));
    }
    // The primary name goes first, then the aliases split at spaces: name "main" with alias "one
    // two" gives main, one, two.
    std::vector<str> names{name};
    for (const str& a : str_split_list(aliases, ' ')) names.push_back(a);
    if (!(domain_create(names) == "ok")) {
        log_line("domain %s creation failed", name);
        return soap_response(element, soap_index(0));
    }
    // domain_create reports only a status text, so the new tenant's index is looked up by the
    // primary name.
    int tenant = domain_find_by_name_exact(name);
    for (const auto& [column_name, value] : settings) {
        column c = column_named(domains::rows, column_name);
        // The primary name belongs to the tenant's names, which Name and alias make.
        if (c.number < 0 || column_name == domains::name.text) {
            // By now the tenant exists, so a name that is no column is logged and skipped, and the
            // request still answers with the index.
            log_line("Unknown parameter %s", column_name);
            continue;
        }
        domains::rows.set(tenant, c, value, true, true);
    }
    return soap_response(element, soap_index(tenant));
}

// The name is looked up among the aliases, so any name of the tenant selects it, not just the
// primary one.
str soap_delete_domain(const str& content) {
    const char* element = "sns:DeleteDomainResponse";
    str name, alias;
    for (const soap_child& c : soap_children(content, soap_names::lower_cased)) {
        if (c.name == "name") name = c.value;
        else if (c.name == "alias") alias = c.value;
    }
    if (name.empty()) {
        soap_log_invalid(content);
        return soap_response(element, soap_index(0));
    }
    int row = domain_alias::rows.find(domain_alias::name, name);
    int tenant = row > 0 ? domain_alias::rows.get(row, domain_alias::domain).to_int() : 0;
    if (tenant <= 0) return soap_response(element, soap_index(0));
    // Only the exact text "true" limits the deletion to the one name given; any other value, or
    // none, removes all names of the tenant.
    if (alias == "true") {
        domain_alias_delete(row);
    } else {
        // The rows are collected before the first deletion, and each is checked again because
        // deleting one may have removed others.
        for (int a : domain_alias::rows.find_all(domain_alias::domain, str(tenant)).to_ordered_set())
            if (domain_alias::rows.exists(a)) domain_alias_delete(a);
    }
    return soap_response(element, soap_index(tenant));
}

// The extension decides whose balance grows: with one it is the account's, without one the
// tenant's own. An extension that is not found fails the request and never falls back to the
// tenant.
str soap_add_credit(const str& content) {
    const char* element = "sns:AddCreditResponse";
    str extension, domain, amount;
    for (const soap_child& c : soap_children(content, soap_names::as_given)) {
        if (c.name.equals_nocase("Extension")) extension = c.value;
        else if (c.name.equals_nocase("Domain")) domain = c.value;
        else if (c.name.equals_nocase("Amount")) amount = c.value;
    }
    if (domain.empty() || amount.empty()) {
        soap_log_invalid(content);
        return soap_response(element, soap_ok(false));
    }
    int tenant = soap_tenant(domain);
    if (tenant <= 0) {
        log_line("Wrong domain name (%s)", domain);
        return soap_response(element, soap_ok(false));
    }
    str balance;
    if (!extension.empty()) {
        int account = account_find_by_alias(tenant, extension);
        if (account <= 0) {
            log_line("User (%s) not found", extension);
            return soap_response(element, soap_ok(false));
        }
        // The amount is added to the stored credit, not put in its place: a credit of 10 and an
        // amount of 5 store 15.
        balance = (money_amount::parse(users::rows.get(account, users::credit)) + money_amount::parse(amount)).to_text();
        users::rows.set(account, users::credit, balance, true, true);
    } else {
        balance = (money_amount::parse(domains::rows.get(tenant, domains::credit)) + money_amount::parse(amount)).to_text();
        domains::rows.set(tenant, domains::credit, balance, true, true);
    }
    return soap_response(element, soap_ok(true) + format_text("<CreditBalance>%m</CreditBalance>", {format_arg_str(balance)}));
}

str soap_count_registrations(const str& content) {
    const char* element = "sns:CountRegistrationsResponse";
    str user, domain;
    for (const soap_child& c : soap_children(content, soap_names::lower_cased)) {
        if (c.name == "user") user = c.value;
        else if (c.name == "domain") domain = c.value;
    }
    // Stays -1 when the tenant or user is not found, which keeps that case apart from a true count
    // of 0: the first answers with an empty element, the second with a Result of 0.
    int count = -1;
    if (domain.empty()) {
        // Without a domain the whole system is counted, and a user given alone is ignored. In all
        // three counts an empty event picks the plain registrations.
        count = registrations::rows.count(registrations::event, str());
    } else if (int tenant = soap_tenant(domain); tenant > 0) {
        if (user.empty()) {
            count = registrations::rows.count(registrations::domain, str(tenant), registrations::event, str());
        } else if (int account = account_find_by_alias(tenant, user); account > 0) {
            count = registrations::rows.count(registrations::fuser, str(account), registrations::event, str());
        }
    }
    return soap_response(element, count < 0 ? str() : format_text("<Result>%d</Result>", {format_arg_int(count)}));
}
