/*
 * Creates an empty dial plan from a submitted page and joins finished rows into HTML text. The
 * page map carries both input and outcome: old result marks are cleared first, then the name is
 * checked, then looked up in the tenant, and only a name that passes both leads to a new row.
 */
#include "config/dial_plan_form.h"
#include "config/columns/dial_plan.h"
#include "core/str.h"
#include "storage/table.h"

namespace {

const str key_domain("domain");
const str key_name("name");
const str key_dom_name("dom_name");
const str key_dom_exists("dom_exists");
const str value_true("true");

}  // namespace

bool dial_plan_name_char_ok(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '&' ||
           c == '+' || c == '-' || c == '.' || c == '/' || c == '_';
}

void dial_plan_create_from_form(std::map<str, str>& page, const str& typed_name) {
    page.erase(key_dom_exists);
    page.erase(key_dom_name);
    str name = typed_name.trim(str(" \t\r\n"));
    bool ok = !name.empty();
    // An empty name enters with ok already false, so the loop doesn't run; otherwise it stops at
    // the first bad character.
    for (int i = 0; ok && i < name.length(); i++) ok = dial_plan_name_char_ok(char(name.at(i)));
    if (!ok) {
        page[key_dom_name] = value_true;
        page[key_name] = name;
        return;
    }
    // count comes first because page[...] alone would insert an empty "domain" into the caller's
    // map.
    str tenant = page.count(key_domain) ? page[key_domain] : str();
    if (dial_plan::rows.find(dial_plan::domain, tenant, dial_plan::name, name) != 0) {
        page[key_dom_exists] = value_true;
        page[key_name] = name;
        return;
    }
    int plan = dial_plan::rows.new_row(false);
    dial_plan::rows.set(plan, dial_plan::domain, tenant, false, false);
    dial_plan::rows.set(plan, dial_plan::name, name, true, false);
    page.erase(key_name);
}

str html_rows_from_map(const std::map<str, str>& rows, bool as_table) {
    str out;
    for (const auto& [key, row] : rows) {
        if (as_table) out += "<tr>";
        out += row;
        if (as_table) out += "</tr>";
        out += "\r\n";
    }
    return out;
}
