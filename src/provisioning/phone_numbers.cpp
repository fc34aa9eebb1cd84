#include "provisioning/phone_numbers.h"
#include "config/columns/domains.h"
#include "core/str.h"
#include "provisioning/number_groups.h"
#include "storage/table.h"
#include "util/text.h"

namespace {

str without_leading_zero(const str& text) { return text.starts_with("0") ? text.substr(1) : text; }

}  // namespace

namespace phone_number_forms {

str display_number(const str& cc, const str& area, const str& number) {
    if (!number.starts_with("+")) return number;
    std::vector<str> g = number_groups(number);
    if (g.size() >= 2 && g[0].starts_with("+")) {
        if (g[0] == str("+") + cc) {
            g.erase(g.begin());
            if (cc == "39") return str_join(g, ' ');
            if (cc == "32") {
                g[0] = str("0") + g[0];
                return str_join(g, ' ');
            }
            if (g[0] == area) {
                g.erase(g.begin());
                return str_join(g, ' ');
            }
            if (cc == "1") {
                str first = g[0];
                g.erase(g.begin());
                return str("(") + first + str(") ") + str_join(g, '-');
            }
            if (cc == "61") {
                if (!g[0].starts_with("1")) g[0] = str("0") + g[0];
                return str_join(g, ' ');
            }
            if (cc == "45") return str_join_with(g, str());
            if (cc == "44") {
                g[0] = g[0].starts_with("1") || g[0].starts_with("2") ? str("(0") + g[0] + str(")") : str("0") + g[0];
                return str_join(g, ' ');
            }
            g[0] = str("0") + g[0];
            return str_join(g, ' ');
        }
        if (cc == "1") {
            g[0] = g[0].substr(1);
            return str("011 ") + str_join(g, ' ');
        }
    }
    return str_join(g, ' ');
}

str domain_display_number(int tenant, const str& number) {
    if (!number.starts_with("+")) return number;
    str cc = domains::rows.get(tenant, domains::country_code);
    if (!cc.is_integer()) return number;
    return display_number(cc, without_leading_zero(domains::rows.get(tenant, domains::area_code)), number);
}

}  // namespace phone_number_forms
