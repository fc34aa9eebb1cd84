/*
 * Converts numbers between the global "+" form and what is dialled locally, through a chain of
 * tests on the country code in each direction. The domain_trunk functions choose whose codes
 * apply, the trunk's or the tenant's, and pass them to global_number or local_number; countries
 * without a branch there end in global_other or local_other. Nothing is kept between calls, and a
 * number that no rule fits comes back as it was given. Within a branch the longer prefix is tested
 * before the shorter one it contains, so the order of the tests matters.
 */
#include "sip/phone_number_forms.h"
#include "config/columns/domains.h"
#include "config/columns/trunks.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "storage/table.h"

namespace {

str without_leading_zero(const str& text) { return text.starts_with("0") ? text.substr(1) : text; }

// Reached only when the rules of global_nanp or global_other run out; the branches in
// global_number that give up return the number without a line.
void cannot_convert(const str& number, const str& country_code) {
    LOG_AT(log_general, 7, 0,
           format_text("Cannot convert number %s into global format (country code %s)",
                       {format_arg_str(number), format_arg_str(country_code)}));
}

str plus(const str& digits) { return str("+") + digits; }

str global_nanp(const str& area, const str& n) {
    int length = n.length();
    // Tested before the lengths: 0114412345 has ten digits and would otherwise become +10114412345
    // instead of +4412345.
    if (n.starts_with("011") && length >= 7) return plus(n.substr(3));
    if (length == 11 && n.starts_with("1")) return plus(n);
    if (length == 10) return str("+1") + n;
    // With area 212, 5551234 becomes +12125551234; an area of any other length cannot complete it.
    if (length == 7 && area.length() == 3) return str("+1") + area + n;
    cannot_convert(n, str("1"));
    return n;
}

str global_other(const str& cc, const str& area, const str& n) {
    if (!cc.is_integer()) return n;
    if (n.starts_with("00")) return plus(n.substr(2));
    if (n.starts_with("0")) return plus(cc) + n.substr(1);
    // An area of "-" means numbers are dialled without one: the country code goes straight in
    // front.
    if (area == "-") return plus(cc) + n;
    if (!area.empty()) return plus(cc) + without_leading_zero(area) + n;
    cannot_convert(n, cc);
    return n;
}

// The national part of a number of the country; "+" and code stripped.
str local_other(const str& cc, const str& area, const str& n) {
    if (!(n.substr(1, cc.length()) == cc)) return str("00") + n.substr(1);
    // With country 49 and area 030, +4930123456 leaves 30123456 here; the area, cut to 30, matches
    // and 123456 is returned. With another area the result is 030123456.
    str national = without_leading_zero(n.substr(1 + cc.length()));
    str a = without_leading_zero(area);
    if (!a.empty() && national.starts_with(a)) return national.substr(a.length());
    if (area == "-") return national;
    return str("0") + national;
}

}  // namespace

namespace phone_number_forms {

str global_number(const str& cc, const str& area, const str& n) {
    // Past this line the number is digits only and at least six long, which the branches below
    // rely on.
    if (n.starts_with("+") || n.length() <= 5 || !n.is_digits()) return n;
    if (cc == "1") return global_nanp(area, n);
    if (cc == "41") {
        if (n.starts_with("00")) return plus(n.substr(2));
        if (n.starts_with("0")) return str("+41") + n.substr(1);
        if (n.length() < 9) return n;
        // The last nine digits also cover a number dialled with its country code: 41441234567
        // becomes +41441234567.
        return str("+41") + n.right(9);
    }
    if (cc == "61") {
        if (n.starts_with("00")) return n.starts_with("0011") ? plus(n.substr(4)) : n;
        if (n.starts_with("0")) return str("+61") + n.substr(1);
        if (n.starts_with("1")) return str("+61") + n;
        if (area.starts_with("0")) return str("+61") + area.substr(1) + n;
        if (!area.empty()) return str("+61") + area + n;
        return n;
    }
    if (cc == "852") {
        // The first three digits go, and a 0 right after them too: 00144201234 becomes +44201234.
        if (n.starts_with("00")) return plus(n.at(3) == '0' ? n.substr(4) : n.substr(3));
        return str("+852") + n;
    }
    if (cc == "81") {
        if (n.starts_with("010")) return plus(n.substr(3));
        if (n.starts_with("0")) return str("+81") + n.substr(1);
        if (!area.empty() && !(area == "-")) return str("+81") + area + n;
        return n;
    }
    if (cc == "34" || cc == "39") {
        if (n.starts_with("00")) return plus(n.substr(2));
        // A leading 0 stays part of the number: for 39, 0612345678 becomes +390612345678.
        return plus(cc) + n;
    }
    return global_other(cc, area, n);
}

str domain_trunk_global_number(int tenant, int trunk, const str& number) {
    int semicolon = number.find(';');
    // The cut comes first, so even a number already global loses its parameters.
    str n = semicolon < 0 ? number : number.left(semicolon);
    if (n.starts_with("+")) return n;
    if (trunk != 0) {
        str cc = trunks::rows.get(trunk, trunks::country_code);
        // Both codes come from the trunk; its area code is never combined with the tenant's
        // country code.
        if (!cc.empty()) return global_number(cc, without_leading_zero(trunks::rows.get(trunk, trunks::area_code)), n);
    }
    if (!domains::rows.exists(tenant) || n.length() <= 5) return n;
    return global_number(domains::rows.get(tenant, domains::country_code),
                         without_leading_zero(domains::rows.get(tenant, domains::area_code)), n);
}

str domain_global_number(int tenant, const str& number) { return domain_trunk_global_number(tenant, 0, number); }

str local_number(const str& cc, const str& area, const str& n) {
    if (!n.starts_with("+")) return n;
    str digits = n.substr(1);
    if (cc == "1") return n.starts_with("+1") ? n.substr(2) : str("011") + digits;
    if (cc == "61") {
        // Must precede the +61 test, which would put a 0 in front: +611300123456 becomes
        // 1300123456.
        if (n.starts_with("+611")) return n.substr(3);
        if (n.starts_with("+61")) return str("0") + n.substr(3);
        return str("0011") + digits;
    }
    if (cc == "852") return n.starts_with("+852") ? n.substr(4) : str("001") + digits;
    if (cc == "81") return n.starts_with("+81") ? str("0") + n.substr(3) : str("010") + digits;
    if (cc == "34") return n.starts_with("+34") ? n.substr(3) : str("00") + digits;
    if (cc == "39" || cc == "45") return n.substr(1, 2) == cc ? n.substr(3) : str("00") + digits;
    if (!cc.is_integer()) return n;
    return local_other(cc, area, n);
}

str domain_trunk_local_number(int tenant, int trunk, const str& number) {
    if (!number.starts_with("+")) return number;
    if (trunk != 0) {
        str cc = trunks::rows.get(trunk, trunks::country_code);
        // The area code is passed as stored, since local_other drops its leading 0 itself.
        if (!cc.empty()) return local_number(cc, trunks::rows.get(trunk, trunks::area_code), number);
    }
    return local_number(domains::rows.get(tenant, domains::country_code), domains::rows.get(tenant, domains::area_code), number);
}

str domain_local_number(int tenant, const str& number) { return domain_trunk_local_number(tenant, 0, number); }

}  // namespace phone_number_forms
