#include "calls/number_rewriting.h"
#include "config/account_numbers.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/table_column.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "storage/table.h"
#include "util/text.h"

namespace {

// Read for every number of every call.
constinit const table_column tenant_e911(domains, "e911"), tenant_outbound_chars(domains, "outbound_chars"),
    trunk_country_code(trunks, "country_code"), trunk_area_code(trunks, "area_code"), book_domain(adrbook, "domain"),
    book_user(adrbook, "user"), book_first(adrbook, "first"), book_name(adrbook, "name"),
    alias_text(user_alias, "text");

// Every call's numbers pass the rewriting: lines are made only when a log wants them.
bool rule_log_wanted(int category, int level, int tenant) {
    return log_enabled(category, level) || (tenant > 0 && log_enabled_for_domain(category, level, tenant));
}

void rule_log(int category, int level, int tenant, const str& text) {
    bool global = log_enabled(category, level);
    bool own = tenant > 0 && log_enabled_for_domain(category, level, tenant);
    if (global) log_message(category, level, tenant, text);
    if (own) log_message_for_domain(category, level, tenant, text);
}

bool digits_only(const str& text) {
    int i = text.starts_with("+") ? 1 : 0;
    if (i >= text.length()) return false;
    for (; i < text.length(); i++)
        if (text.at(i) < '0' || text.at(i) > '9') return false;
    return true;
}

str clean_fill_chars(const str& number) {
    str fill = setting_value(setting_fill_chars);
    // Nearly every number is plain digits already, and comes back as it is
    // without being rebuilt a character at a time.
    bool plain = true;
    for (int i = 0; i < number.length() && plain; i++) {
        char c = char(number.at(i));
        plain = !fill.contains(c) && ((c >= '0' && c <= '9') || (c == '+' && i == 0));
    }
    if (plain) return number;
    str cleaned;
    for (int i = 0; i < number.length(); i++) {
        char c = char(number.at(i));
        if (fill.contains(c)) continue;
        if ((c >= '0' && c <= '9') || (c == '+' && cleaned.empty())) {
            cleaned += c;
            continue;
        }
        return number;
    }
    return cleaned.empty() ? number : cleaned;
}

str log_pair(const char* format, const str& a, const str& b) {
    return format_text(format, {format_arg_str(a), format_arg_str(b)});
}

// The tenant's dialling rules; the first that applies changes the number.
str apply_rules(int tenant, const str& rules, const str& number) {
    for (const str& raw : str_split(rules, ' ', -1)) {
        if (raw.empty()) continue;
        str rule = raw.to_lower();
        std::vector<str> parts = str_split(rule, '=', 2);
        const str& pattern = parts[0];
        bool has_replacement = parts.size() > 1;
        str replacement = has_replacement ? parts[1] : str();
        int n = pattern.length();
        if (n >= 2 && pattern.ends_with("*")) {
            str prefix = pattern.left(n - 1);
            if (!number.starts_with(prefix)) continue;
            if (has_replacement && replacement.ends_with("*")) {
                str changed = replacement.left(replacement.length() - 1) + number.substr(prefix.length());
                rule_log(log_trunk, 7, tenant, log_pair("Replacing %s with %s", number, changed));
                return changed;
            }
            rule_log(log_trunk, 7, tenant, log_pair("Stripping %s from %s", prefix, number));
            return number.substr(prefix.length());
        }
        if (number.length() != n) continue;
        int k = 0;
        while (k < n && pattern.at(k) == number.at(k)) k++;
        if (k == n) continue;
        bool mask = true;
        for (int i = k; i < n; i++)
            if (pattern.at(i) != 'x') mask = false;
        if (!mask) continue;
        str tail(char('x'), n - k);
        if (has_replacement && replacement.length() >= n - k && replacement.right(n - k) == tail) {
            str changed = replacement.left(replacement.length() - (n - k)) + number.substr(k);
            rule_log(log_trunk, 7, tenant, log_pair("Replacing %s with %s", number, changed));
            return changed;
        }
        rule_log(log_trunk, 7, tenant, log_pair("Stripping %s from %s", number.left(k), number));
        return number.substr(k);
    }
    return number;
}

}  // namespace

bool is_emergency_number(int tenant, const str& number) {
    for (const str& item : str_split(tenant_e911.of(tenant), ' ', -1))
        if (!item.empty() && item == number) return true;
    return false;
}

str trunk_number_context(int trunk, const str& number) {
    str country = trunk_country_code.of(trunk);
    if (country.empty() || number.empty() || number.starts_with("+") || !digits_only(number)) return number;
    if (number.starts_with("00")) return str("+") + number.substr(2);
    if (number.starts_with("0")) return str("+") + country + number.substr(1);
    str area = trunk_area_code.of(trunk);
    if (area.empty()) return number;
    return str("+") + country + area + number;
}

int address_book_find_entry(int tenant, int account, const str& number) {
    if (number.empty()) return 0;
    static constinit const str number_column(str::literal_tag{}, "number"), mobile_column(str::literal_tag{}, "mobile");
    str book = account ? str(account) : str();
    for (const str* column : {&number_column, &mobile_column}) {
        for (int row : adrbook.find_all(*column, number))
            if (book_domain.of(row).to_int() == tenant && book_user.of(row) == book) return row;
    }
    return 0;
}

str address_book_lookup(int tenant, int account, const str& number) {
    int row = address_book_find_entry(tenant, account, number);
    if (!row) return str();
    str first = book_first.of(row), last = book_name.of(row);
    if (first.empty()) return last;
    return last.empty() ? first : first + str(" ") + last;
}

name_addr normalize_call_address(int tenant, int trunk, const name_addr& address) {
    str number = address.uri.get_user();
    if (number.empty()) return address;
    number = clean_fill_chars(number);
    str rules = tenant_outbound_chars.of(tenant);
    if (trunk == 0 && !rules.empty()) {
        if (is_emergency_number(tenant, number))
            rule_log(log_trunk, 7, tenant, log_pair("Not stripping %s from emergency call number %s", rules, number));
        else
            number = apply_rules(tenant, rules, number);
    }
    if (trunk) {
        if (!number.starts_with("+")) number = trunk_number_context(trunk, number);
        if (rule_log_wanted(log_trunk, 9, tenant))
            rule_log(log_trunk, 9, tenant, format_text("Put number %s into trunk context", {format_arg_str(number)}));
    } else {
        if (domain_global_number.provided()) number = domain_global_number(tenant, number);
        else if (number.find(';') >= 0) number = number.left(number.find(';'));
        if (rule_log_wanted(log_general, 9, tenant))
            rule_log(log_general, 9, tenant, format_text("Put number %s into tenant context", {format_arg_str(number)}));
    }
    str display = address.display_name;
    account_alias_ref found = account_alias_lookup(tenant, number);
    if (found.account) {
        str text = alias_text.of(found.alias);
        display = text.empty() ? account_display_name(found.account) : text;
    } else {
        str book = address_book_lookup(tenant, 0, number);
        if (!book.empty()) display = book;
        else if (display.empty() || digits_only(display)) display = domain_display_number(tenant, number);
    }
    name_addr result;
    result.display_name = display;
    result.uri = sip_uri::from_parts(str("sip"), number, domain_name(tenant), str());
    return result;
}
