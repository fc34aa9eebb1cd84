/*
 * Turns a number that begins with "+" into what a given country plan dials, and leaves any other
 * number as it is. trunk_number_format is the path for trunks: it makes the number global, fetches
 * the codes and hands both to format_number_for_plan.
 */
#include "calls/number_formats.h"
#include "config/columns/domains.h"
#include "config/columns/trunks.h"
#include "sip/phone_number_forms.h"
#include "sip/trunk_numbers.h"
#include "storage/table.h"

namespace {

// The characters after "+" begin with the code; an empty code never does.
bool same_prefix(const str& number, int from, const str& code) {
    return !code.empty() && number.substr(from, code.length()) == code;
}

str digits_after_plus(const str& number) { return number.substr(1); }

str nanpa(const str& n, bool keep_one) {
    // "+12125551234" becomes "2125551234", or "12125551234" with keep_one; "+49301234" becomes
    // "01149301234".
    if (n.starts_with("+1")) return keep_one ? digits_after_plus(n) : n.substr(2);
    return str("011") + digits_after_plus(n);
}

str aus(const str& n) {
    // Must be tested before "+61", which would match too and add a 0: "+611300123456" has to
    // become "1300123456", while "+61291234567" becomes "0291234567".
    if (n.starts_with("+611")) return n.substr(3);
    if (n.starts_with("+61")) return str("0") + n.substr(3);
    return str("0011") + digits_after_plus(n);
}

str jpn(const str& n) {
    if (n.starts_with("+81")) return str("0") + n.substr(3);
    return str("010") + digits_after_plus(n);
}

str row3(const str& n, const str& cc) {
    if (same_prefix(n, 1, cc)) return str("0") + n.substr(1 + cc.length());
    return str("00") + digits_after_plus(n);
}

}  // namespace

str format_number_for_plan(const str& n, const str& plan, const str& cc, const str& ac) {
    if (!n.starts_with("+")) return n;
    if (plan == "nanpa") return nanpa(n, false);
    if (plan == "nanpa2") return nanpa(n, true);
    if (plan == "aus") return aus(n);
    if (plan == "jpn") return jpn(n);
    // Like row3, but national numbers get no leading 0.
    if (plan == "no0") return same_prefix(n, 1, cc) ? n.substr(1 + cc.length()) : str("00") + digits_after_plus(n);
    if (plan == "row") {
        if (!same_prefix(n, 1, cc)) return str("00") + digits_after_plus(n);
        // With country code 49 and area code 30, "+49301234" becomes "1234" and "+49891234"
        // becomes "0891234". An empty area code never matches, so every national number then gets
        // the 0.
        if (same_prefix(n, 1 + cc.length(), ac)) return n.substr(1 + cc.length() + ac.length());
        return str("0") + n.substr(1 + cc.length());
    }
    if (plan == "row2") return str("00") + digits_after_plus(n);
    if (plan == "row3") return row3(n, cc);
    if (plan == "plus" || plan == "norewrite") return n;
    if (plan == "noplus") return n.substr(1);
    // Only plan names not handled above get here, an empty one included.
    if (cc == "1") return nanpa(n, false);
    if (cc == "61") return aus(n);
    if (cc == "81") return jpn(n);
    return row3(n, cc);
}

void trunk_country_area_code(int tenant, int trunk, str& country_code, str& area_code) {
    country_code = trunks::rows.get(trunk, trunks::country_code);
    area_code = trunks::rows.get(trunk, trunks::area_code);
    // One code set on the trunk is enough to keep both of the tenant's out, so codes of two
    // origins are never mixed.
    if (!country_code.empty() || !area_code.empty()) return;
    country_code = domains::rows.get(tenant, domains::country_code);
    area_code = domains::rows.get(tenant, domains::area_code);
}

str trunk_number_format(int trunk, const str& plan, const str& number) {
    if (number.empty()) return str();
    int tenant = trunks::rows.get(trunk, trunks::domain).to_int();
    str n = number;
    if (!n.starts_with("+")) n = phone_number_forms::domain_trunk_global_number(tenant, trunk, n);
    // A number that could not be made global is sent as it is, whatever the plan.
    if (!n.starts_with("+")) return n;
    str cc, ac;
    trunk_country_area_code(tenant, trunk, cc, ac);
    return format_number_for_plan(n, plan, cc, ac);
}

str escape_for_quotes(const str& text) {
    str out;
    out.reserve(text.length());
    for (int i = 0; i < text.length(); i++) {
        char c = char(text.at(i));
        // The backslash needs escaping as well, or one at the end of the text would escape the
        // closing quote.
        if (c == '"' || c == '\\') out.append_char('\\');
        out.append_char(c);
    }
    return out;
}
