/*
 * Turns a number into "+" form by the rules of a named plan, working on its digits with the
 * separators stripped. A trunk row id is first resolved to a trunk_number_plan, and a plan that
 * was found is handed on to number_to_global_by_plan. A number that starts with "+", is short or
 * holds other characters comes back exactly as given, separators included. A plan name that
 * matches no branch is converted with the country code, or with the tenant's codes when there is
 * none.
 */
#include "sip/trunk_numbers.h"
#include "config/columns/domains.h"
#include "config/columns/trunks.h"
#include "config/table_column.h"
#include "sip/caller_id_rules.h"
#include "sip/phone_number_forms.h"
#include "storage/table.h"


namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The digits of the number without its separators; false when it holds any
// other character.
bool digits_of(const str& number, str& digits) {
    // Most numbers are written without separators: then they are their digits.
    int plain = 0;
    while (plain < number.length() && is_digit(char(number.at(plain)))) plain++;
    if (plain == number.length()) {
        digits = number;
        return true;
    }
    for (int i = 0; i < number.length(); i++) {
        char c = number.at(i);
        if (is_digit(c)) digits += c;
        else if (c != '.' && c != '-' && c != ' ' && c != '(' && c != ')') return false;
    }
    return true;
}

str national(const str& cc, const str& ac, const str& digits) {
    return phone_number_forms::global_number(cc, ac, digits);
}

str tenant_national(int tenant, const str& digits) { return phone_number_forms::domain_global_number(tenant, digits); }

}  // namespace

str number_to_global_by_plan(int tenant, const str& n, const str& plan, const str& cc, const str& ac) {
    // Five characters hold at most five digits: such a number stays as it is,
    // whatever it is made of.
    if (n.starts_with("+") || n.length() <= 5) return n;
    str d;
    // digits_of appends to its output, so d has to be empty here.
    if (!digits_of(n, d)) return n;
    // Separators can hide a short number: "(12) 34" passes the first length check but has four
    // digits.
    if (d.length() <= 5) return n;
    if (plan == "nanpa" || plan == "nanpa2") {
        // This test comes before the length test: 0114412345 has ten digits and would otherwise
        // become +10114412345.
        if (d.starts_with("011")) return str("+") + d.substr(3);
        if (d.length() == 10 || d.length() == 11) return str("+1") + d.right(10);
        if (d.length() == 7 && ac.length() == 3) return str("+1") + ac + d;
        return n;
    }
    if (plan == "aus") {
        // The longer prefix goes first: 0011441234567 gives +441234567, while other numbers in 00
        // stay unchanged.
        if (n.starts_with("00")) return n.starts_with("0011") ? str("+") + d.substr(4) : n;
        if (n.starts_with("0")) return str("+61") + d.substr(1);
        if (n.starts_with("1")) return str("+61") + d;
        // An area code may be written with its trunk zero: 02 and 55501234 give +61255501234.
        if (ac.starts_with("0")) return str("+61") + ac.substr(1) + d;
        if (!ac.empty()) return str("+61") + ac + d;
        return n;
    }
    if (plan == "row" || plan == "row2") {
        if (d.starts_with("00")) return str("+") + d.substr(2);
        if (cc.empty()) return n;
        if (d.starts_with("0")) return str("+") + cc + d.substr(1);
        // A "-" as area code states that there is none to insert, unlike an empty one, which
        // leaves the number unchanged.
        if (ac == "-") return str("+") + cc + d;
        if (!ac.empty()) return str("+") + cc + ac + d;
        return n;
    }
    if (plan == "noplus") {
        // Prefixes are tried from the longest: with 00 first, 001144 would turn into +1144 instead
        // of +44.
        if (d.starts_with("0011")) return str("+") + d.substr(4);
        if (d.starts_with("011")) return str("+") + d.substr(3);
        if (d.starts_with("00")) return str("+") + d.substr(2);
        if (d.starts_with("0") && !cc.empty()) return str("+") + cc + d.substr(1);
        return str("+") + d;
    }
    if (plan == "plus") {
        if (!d.starts_with("0")) return str("+") + d;
        if (!cc.empty()) return national(cc, ac, d);
        return tenant_national(tenant, d);
    }
    if (plan == "no0") {
        if (d.starts_with("00")) return str("+") + d.substr(2);
        return str("+") + cc + d;
    }
    if (!cc.empty()) return national(cc, ac, d);
    return tenant_national(tenant, d);
}

namespace {

constinit const table_column trunk_domain(trunks::rows, trunks::domain), trunk_country_code(trunks::rows, trunks::country_code),
    trunk_area_code(trunks::rows, trunks::area_code), trunk_glob(trunks::rows, trunks::glob), tenant_country_code(domains::rows, domains::country_code),
    tenant_area_code(domains::rows, domains::area_code);

}  // namespace

str trunk_number_to_global(const str& trunk_id, const str& number) {
    return trunk_number_to_global(trunk_id.to_int(), number);
}

str trunk_number_to_global(int row, const str& number) {
    return trunk_number_to_global(trunk_number_plan_of(row), number);
}

trunk_number_plan trunk_number_plan_of(int row) {
    trunk_number_plan p;
    if (row <= 0 || !trunks::rows.exists(row)) return p;
    const table_row& trunk = trunks::rows.row_or_empty(row);
    p.found = true;
    p.tenant = trunk_domain.of(trunk).to_int();
    p.plan = trunk_glob.of(trunk);
    p.country_code = trunk_country_code.of(trunk);
    p.area_code = trunk_area_code.of(trunk);
    // The tenant's codes replace both or neither, so a trunk that sets one code is not mixed with
    // the tenant's other one.
    if (p.country_code.empty() && p.area_code.empty()) {
        // A missing tenant row reads as empty cells, the same as none set.
        const table_row& t = domains::rows.row_or_empty(p.tenant);
        p.country_code = tenant_country_code.of(t);
        p.area_code = tenant_area_code.of(t);
    }
    return p;
}

str trunk_number_to_global(const trunk_number_plan& plan, const str& number) {
    if (!plan.found) return number;
    return number_to_global_by_plan(plan.tenant, number, plan.plan, plan.country_code, plan.area_code);
}
