/*
 * Answers read requests by turning the request's children into lookups on the in-memory tables and
 * the rows found into XML. The two registration requests share one path: read the names, resolve
 * the tenant, then query, with a failure at any step answered by Ok false inside the normal
 * response element. The search instead builds a walk from up to three column criteria and answers
 * an empty response when the request can't be matched. Nothing here changes a row.
 */
#include "integrations/soap/soap_queries.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/registrations.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "integrations/soap/soap_requests.h"
#include "storage/table.h"
#include "util/xml.h"
#include <climits>
#include <map>
#include <set>
#include <vector>

namespace {

// The line must hold exactly one %s. The text is formatted only when the level is on.
void log_line(const char* line, const str& a) {
    if (log_enabled(log_soap, 5)) log_message(log_soap, 5, 0, format_text(line, {format_arg_str(a)}));
}

}  // namespace

// The extension is looked up as an alias within the named tenant, so the same extension in another
// tenant is not found. An account without registrations gets an empty response element, not Ok
// false.
str soap_get_registrations(const str& content) {
    const char* element = "sns:GetRegResponse";
    str extension, domain;
    // Names arrive in lower case, so the comparisons below accept any letter case; a repeated
    // child overrides the earlier one.
    for (const soap_child& c : soap_children(content, soap_names::lower_cased)) {
        if (c.name == "extension") extension = c.value;
        else if (c.name == "domain") domain = c.value;
    }
    if (extension.empty() || domain.empty()) {
        soap_log_invalid(content);
        return soap_response(element, soap_ok(false));
    }
    int tenant = soap_tenant(domain);
    if (tenant <= 0) {
        log_line("Wrong domain name (%s)", domain);
        return soap_response(element, soap_ok(false));
    }
    int account = account_find_by_alias(tenant, extension);
    if (account <= 0) {
        log_line("User (%s) not found", extension);
        return soap_response(element, soap_ok(false));
    }
    str out;
    for (int row : registrations::rows.find_all(registrations::fuser, str(account)).to_ordered_set()) {
        str event = registrations::rows.get(row, registrations::event);
        out += "<Registration><Type>";
        // A row with no event is a plain registration and is shown as REGISTER; any other row
        // shows its own event.
        out += xml_escape(event.empty() ? str("REGISTER") : event);
        out += "</Type>";
        int target = registrations::rows.get(row, registrations::tuser).to_int();
        // Only a row whose tuser is a nonzero account id gets a Target element.
        if (target != 0) out += format_text("<Target>%m</Target>", {format_arg_str(account_name(target))});
        out += format_text("<Contact>%m</Contact><Device>%m</Device></Registration>",
                           {format_arg_str(registrations::rows.get(row, registrations::contact)),
                            format_arg_str(registrations::rows.get(row, registrations::user_agent))});
    }
    return soap_response(element, out);
}

str soap_get_registration_count(const str& content) {
    const char* element = "sns:GetRegCountResponse";
    str domain;
    for (const soap_child& c : soap_children(content, soap_names::lower_cased))
        if (c.name == "domain") domain = c.value;
    if (domain.empty()) {
        soap_log_invalid(content);
        return soap_response(element, soap_ok(false));
    }
    int tenant = soap_tenant(domain);
    if (tenant <= 0) {
        log_line("Wrong domain name (%s)", domain);
        return soap_response(element, soap_ok(false));
    }
    // Counts only the rows with an empty event, those the listing shows as REGISTER. An account
    // with one such row and two with events lists three entries but adds one to this count.
    int count = registrations::rows.count(registrations::domain, str(tenant), registrations::event, str());
    return soap_response(element, format_text("<RegistrationCount>%d</RegistrationCount>", {format_arg_int(count)}));
}

namespace {

// The walk of DBSearch over the rows matching the criteria (all rows without).
struct search_walk {
    // Held by reference: the table must outlive the walk.
    const table& t;
    // Parallel to values: columns[i] must equal values[i]. Both are filled together and hold at
    // most three entries.
    std::vector<column> columns;
    std::vector<str> values;
    bool back;

    // The first row of the walk, or 0 when none matches. With back set it is the last matching
    // row, and step() then goes towards the first.
    int start() const {
        switch (columns.size()) {
        case 0: return back ? t.last() : t.first();
        case 1: return back ? t.find_last(columns[0], values[0]) : t.find_first(columns[0], values[0]);
        case 2:
            return back ? t.find_last(columns[0], values[0], columns[1], values[1])
                        : t.find_first(columns[0], values[0], columns[1], values[1]);
        // Stands for three criteria. A fourth would be ignored here, which is why the search turns
        // larger requests away before building the walk.
        default:
            return back ? t.find_last(columns[0], values[0], columns[1], values[1], columns[2], values[2])
                        : t.find_first(columns[0], values[0], columns[1], values[1], columns[2], values[2]);
        }
    }
    // Takes the columns without their values, since it goes on from a row that already matched.
    // The number of columns must therefore stay as it was in start().
    int step(int id) const {
        switch (columns.size()) {
        case 0: return back ? t.prev(id) : t.next(id);
        case 1: return back ? t.find_prev(id, columns[0]) : t.find_next(id, columns[0]);
        case 2: return back ? t.find_prev(id, columns[0], columns[1]) : t.find_next(id, columns[0], columns[1]);
        default:
            return back ? t.find_prev(id, columns[0], columns[1], columns[2])
                        : t.find_next(id, columns[0], columns[1], columns[2]);
        }
    }
};

}  // namespace

str soap_db_search(const str& content) {
    const char* element = "sns:DBSearchResponse";
    str table_name;
    // Without Skip and Max the walk returns every match.
    int skip = 0, max = INT_MAX;
    bool back = false;
    std::map<str, str> criteria;
    for (const soap_child& c : soap_children(content, soap_names::as_given)) {
        if (c.name.equals_nocase("Table")) table_name = c.value;
        else if (c.name.equals_nocase("Skip")) skip = c.value.to_int();
        else if (c.name.equals_nocase("Max")) max = c.value.to_int();
        else if (c.name.equals_nocase("Back")) back = c.value == "true";
        else if (c.name.equals_nocase("Column")) {
            str name, value;
            // The nested Name and Value are read from the raw content, where their tags are still
            // markup.
            for (const soap_child& e : soap_children(c.raw, soap_names::as_given)) {
                if (e.name.equals_nocase("Name")) name = e.value;
                else if (e.name.equals_nocase("Value")) value = e.value;
            }
            // A name given twice counts as one criterion with the last value. A Column without a
            // name is dropped and doesn't narrow the search.
            if (!name.empty()) criteria[name] = value;
        }
    }
    // The call objects and legs are object stores, not tables of rows.
    if (!table_name_is_memory_table(table_name) || table_name == "cobjs" || table_name == "legs" ||
        criteria.size() > 3)
        return soap_response(element, str());
    const table& t = table_by_name(table_name);
    search_walk walk{t, {}, {}, back};
    for (const auto& [name, value] : criteria) {
        column c = column_named(t, name);
        // A column the table lacks matches no row.
        if (c.number < 0) return soap_response(element, str());
        walk.columns.push_back(c);
        walk.values.push_back(value);
    }
    // The set puts the ids in ascending order whichever way the walk went, so Back chooses which
    // rows are returned, not their order. With matches 3, 5, 8 and 9, Back, Skip 1 and Max 2, the
    // walk passes over 9, takes 8 and 5, and answers 5, 8.
    std::set<int> ids;
    // Skipped rows don't count towards Max, as only inserted ids are compared with it. A Max of 0
    // or less returns none.
    for (int id = walk.start(); id != 0 && int(ids.size()) < max; id = walk.step(id)) {
        if (skip <= 0) ids.insert(id);
        --skip;
    }
    str out;
    for (int id : ids) out += soap_index(id);
    return soap_response(element, out);
}
