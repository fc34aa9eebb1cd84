/*
 * Creates and deletes dial plans and trunks on request, each within the one tenant that the
 * request's domain names. A handler reads the children, refuses a missing name or domain, resolves
 * the tenant and only then touches the tables. Dial plan rows are written here directly, while
 * trunks are saved and deleted through the shared trunk functions, which take the tenant as a
 * "domain" attribute. Lookups by name are confined to that tenant, so equal names elsewhere are
 * left alone.
 */
#include "integrations/soap/soap_routing.h"
#include "config/columns/dial_plan.h"
#include "config/columns/dial_plan_entry.h"
#include "config/columns/trunks.h"
#include "config/trunk_activation.h"
#include "config/trunk_form.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "integrations/soap/soap_requests.h"
#include "storage/table.h"
#include "web/web_session.h"
#include <map>

namespace {

void log_line(int level, const char* line, const str& a, const str& b = str()) {
    if (log_enabled(log_soap, level))
        log_message(log_soap, level, 0, format_text(line, {format_arg_str(a), format_arg_str(b)}));
}

// Writes one entry row for the plan. The caller must have ruled out a duplicate pattern, as
// nothing here checks for one. The columns are set one by one and the row is saved once at the
// end; an unknown column name is logged and passed over without giving up the entry.
void add_entry(int tenant, int plan, const std::map<str, str>& entry) {
    int row = dial_plan_entry::rows.new_row(false);
    dial_plan_entry::rows.set(row, dial_plan_entry::id, str(plan), false, false);
    for (const auto& [name, value] : entry) {
        column c = column_named(dial_plan_entry::rows, name);
        // The plan link is this request's: an "id" from the request would move
        // the entry into any plan of any tenant.
        if (c.number < 0 || name == dial_plan_entry::id.text) {
            log_line(5, "Unknown parameter %s", name);
            continue;
        }
        // The request gives a trunk by name but the column holds its row id: a trunk "carrier" in
        // row 12 is stored as "12". The signs -, + and * are stored as they stand, unless the
        // tenant has a trunk of that very name, which is looked up first. For any other name the
        // entry is still saved, with an empty trunk.
        if (name == dial_plan_entry::trunk.text) {
            int trunk = trunks::rows.find(trunks::domain, str(tenant), trunks::name, value);
            str stored;
            if (trunk > 0) stored = str(trunk);
            else if (value == "-" || value == "+" || value == "*") stored = value;
            else log_line(5, "Could not find the trunk %s. Dialplan will not be setup right", value);
            dial_plan_entry::rows.set(row, dial_plan_entry::trunk, stored, false, false);
            continue;
        }
        dial_plan_entry::rows.set(row, c, value, false, false);
    }
    dial_plan_entry::rows.save_row(row, true);
}

}  // namespace

int soap_find_dial_plan(int tenant, const str& name) {
    return dial_plan::rows.find(dial_plan::domain, str(tenant), dial_plan::name, name);
}

// An entry counts as a duplicate only within the same plan; other plans may use the pattern too.
bool soap_dial_plan_has_pattern(int plan, const str& pattern) {
    if (plan <= 0) return false;
    return dial_plan_entry::rows.find(dial_plan_entry::id, str(plan), dial_plan_entry::pattern, pattern) > 0;
}

// Creates the plan, or adds an entry to an existing one. Only a newly made plan is answered with
// its id: Index 0 stands for a refused request and equally for a plan that was already there, even
// when the entry was added to it.
str soap_create_dialplan(const str& content) {
    const char* element = "sns:CreateDialplanResponse";
    str name, domain;
    // One map gathers the entry fields, so a request adds at most one row, and a later value
    // replaces an earlier one of the same name.
    std::map<str, str> entry;
    for (const soap_child& c : soap_children(content, soap_names::lower_cased)) {
        if (c.name == "name") name = c.value;
        else if (c.name == "domain") domain = c.value;
        else if (c.name == "entry") {
            for (const soap_child& e : soap_children(c.raw, soap_names::lower_cased)) {
                soap_log_other_parameter(e.name, e.value);
                entry[e.name] = e.value;
            }
        }
    }
    if (name.empty() || domain.empty()) {
        soap_log_invalid(content);
        return soap_response(element, soap_index(0));
    }
    int tenant = soap_tenant(domain);
    if (tenant <= 0) {
        log_line(5, "Wrong domain %s", domain);
        return soap_response(element, soap_index(0));
    }
    int plan = soap_find_dial_plan(tenant, name);
    if (plan > 0) {
        if (entry.empty()) return soap_response(element, soap_index(0));
        // An entry without a pattern is checked as an empty pattern, so a plan takes only one such
        // entry through this request.
        auto it = entry.find(str("pattern"));
        str pattern = it == entry.end() ? str() : it->second;
        if (soap_dial_plan_has_pattern(plan, pattern)) log_line(5, "dialplan pattern already exists %s", pattern);
        else add_entry(tenant, plan, entry);
        return soap_response(element, soap_index(0));
    }
    plan = dial_plan::rows.new_row(false);
    dial_plan::rows.set(plan, dial_plan::name, name, false, false);
    dial_plan::rows.set(plan, dial_plan::domain, str(tenant), false, false);
    // Saved before its entry is added, because the entry links to the plan by this row's id. A new
    // plan has no entries yet, so no pattern check is needed.
    dial_plan::rows.save_row(plan, true);
    if (!entry.empty()) add_entry(tenant, plan, entry);
    return soap_response(element, soap_index(plan));
}

// Deletes every plan of that name in the tenant and answers one Ok true for each: two plans of the
// same name give two. Without a match the answer is a single Ok false.
str soap_delete_dialplan(const str& content) {
    const char* element = "sns:DeleteDialplanResponse";
    str name, domain;
    for (const soap_child& c : soap_children(content, soap_names::as_given)) {
        if (c.name.equals_nocase("Name")) name = c.value;
        else if (c.name.equals_nocase("Domain")) domain = c.value;
    }
    if (name.empty() || domain.empty()) {
        soap_log_invalid(content);
        return soap_response(element, soap_ok(false));
    }
    int tenant = soap_tenant(domain);
    if (tenant <= 0) {
        log_line(5, "Wrong domain %s", domain);
        return soap_response(element, soap_ok(false));
    }
    str flags;
    // The ids are collected before the first delete, so removing a plan doesn't disturb the loop.
    for (int plan : dial_plan::rows.find_all(dial_plan::domain, str(tenant)).to_ordered_set()) {
        if (!(dial_plan::rows.get(plan, dial_plan::name) == name)) continue;
        dial_plan_delete(plan);
        flags += soap_ok(true);
    }
    if (flags.empty()) {
        log_line(5, "dialplan(%s) does not exists", name);
        flags = soap_ok(false);
    }
    return soap_response(element, flags);
}

str soap_create_trunk(const str& content) {
    const char* element = "sns:CreateTrunkResponse";
    std::map<str, str> settings;
    str name, domain;
    for (const soap_child& c : soap_children(content, soap_names::lower_cased)) {
        // Tested before formatting, as this runs for each child. The lower-case name also lets
        // secret settings be recognised and masked.
        if (log_enabled(log_soap, 9))
            log_message(log_soap, 9, 0,
                        format_text("trunk parameter %s, %s",
                                    {format_arg_str(c.name), format_arg_str(soap_shown_value(c.name, c.value))}));
        // Every child is kept, name and domain included, since the trunk writer gets the whole
        // set. Here "domain" is still the text from the request.
        settings[c.name] = c.value;
        if (c.name == "name") name = c.value;
        else if (c.name == "domain") domain = c.value;
    }
    if (name.empty() || domain.empty()) {
        soap_log_invalid(content);
        return soap_response(element, soap_ok(false) + soap_index(0));
    }
    int tenant = soap_tenant(domain);
    if (tenant <= 0) {
        log_line(5, "Wrong domain name (%s)", domain);
        return soap_response(element, soap_ok(false) + soap_index(0));
    }
    std::map<str, str> attributes;
    // The resolved tenant id as text, for example "7", in contrast to the domain name in settings.
    attributes[str("domain")] = str(tenant);
    // The trunk writer rewrites only a trunk of this tenant.
    int trunk = trunk_save_from_parameters(attributes, settings);
    if (trunk <= 0) log_line(5, "There was a problem in creating the trunk", str());
    // A failed save is answered with Index 0 alone, whereas the refusals above also carry Ok
    // false. A caller that wants to detect each failure must look at the Index.
    return soap_response(element, soap_index(trunk > 0 ? trunk : 0));
}

str soap_delete_trunk(web_session& session, const str& content) {
    const char* element = "sns:DeleteTrunkResponse";
    str name, domain;
    for (const soap_child& c : soap_children(content, soap_names::as_given)) {
        if (c.name.equals_nocase("Name")) name = c.value;
        else if (c.name.equals_nocase("Domain")) domain = c.value;
    }
    if (name.empty() || domain.empty()) {
        soap_log_invalid(content);
        return soap_response(element, soap_ok(false));
    }
    int tenant = soap_tenant(domain);
    if (tenant <= 0) {
        log_line(5, "Wrong domain name (%s)", domain);
        return soap_response(element, soap_ok(false));
    }
    // The caller's identity, acting in the trunks' tenant.
    std::map<str, str> attributes = session.attributes;
    // Set in a copy, so the session keeps its own domain after the request.
    attributes[str("domain")] = str(tenant);
    bool deleted = false;
    // Goes through all of the tenant's trunks, as several may share the name. However many match,
    // the answer is one Ok, unlike the deletion of dial plans.
    for (int trunk : trunks::rows.find_all(trunks::domain, str(tenant)).to_ordered_set()) {
        if (!(trunks::rows.get(trunk, trunks::name) == name)) continue;
        trunk_delete(attributes, trunk);
        deleted = true;
    }
    if (!deleted) log_line(5, "trunk(%s) does not exists in domain (%s)", name, domain);
    return soap_response(element, soap_ok(deleted));
}
