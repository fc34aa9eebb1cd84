#include "config/lookup.h"
#include "config/catalogue.h"
#include "config/columns/domain_alias.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/email_index.h"
#include "config/field_limits.h"
#include "config/groups.h"
#include "config/table_column.h"
#include "core/constants.h"
#include "storage/table.h"
#include <algorithm>
#include <atomic>

// Cells read on every request, by their kept column numbers.
namespace {

constinit const table_column user_alias_user_cell(user_alias::rows, user_alias::user);
constinit const table_column user_alias_name_cell(user_alias::rows, user_alias::name), user_alias_domain_cell(user_alias::rows, user_alias::domain);
constinit const table_column domain_alias_domain_cell(domain_alias::rows, domain_alias::domain);
constinit const table_column users_type_cell(users::rows, users::type);
constinit const table_column users_disabled_cell(users::rows, users::disabled);

}  // namespace

namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_lower_letter(int c) { return c >= 'a' && c <= 'z'; }

// Names nearly always arrive in lower case already; only a name with an
// upper-case or non-ASCII byte pays for the conversion.
str lower_name(const str& name) {
    const unsigned char* p = name.udata();
    for (int i = 0, n = name.length(); i < n; i++)
        if ((p[i] >= 'A' && p[i] <= 'Z') || p[i] >= 0x80) return name.to_lower();
    return name;
}

// The smallest user_alias row of that name in the tenant: one probe of the
// index of name and tenant together, however many tenants share a name
// (every tenant has its 100, its 101...).
int alias_row(int tenant, const str& name) {
    str domain(tenant);
    const int columns[] = {user_alias_name_cell.number_of(), user_alias_domain_cell.number_of()};
    const str* values[] = {&name, &domain};
    return user_alias::rows.find_at(2, columns, values);
}

account_alias_ref enabled_account_of(int row) {
    if (row <= 0) return {};
    int account = user_alias_user_cell.of(row).to_int();
    if (account <= 0 || account_is_disabled(account)) return {};
    return {account, row};
}

// The bytes of field n of an address as str::field takes them: separators at
// the start and in runs count as one, and a field ends at a line end too.
text_span address_field(const str& address, int n) {
    const char* d = address.data();
    int len = address.length();
    int i = 0;
    while (i < len && d[i] == '@') i++;
    for (int k = 0; k < n && i < len; k++) {
        while (i < len && d[i] != '@') i++;
        while (i < len && d[i] == '@') i++;
    }
    if (i >= len) return {};
    int e = i;
    while (e < len && d[e] != '@' && d[e] != '\r' && d[e] != '\n') e++;
    return {d + i, e - i};
}

// The name in lower case, in room when it had an upper-case letter. False for
// a name with a byte above ASCII or one longer than room: the str forms, which
// lower any UTF-8, take those.
template <int size>
bool lower_ascii(text_span name, char (&room)[size], text_span& out) {
    if (name.length > size) return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name.data);
    bool upper = false;
    for (int i = 0; i < name.length; i++) {
        if (p[i] >= 0x80) return false;
        upper |= p[i] >= 'A' && p[i] <= 'Z';
    }
    if (!upper) {
        out = name;
        return true;
    }
    for (int i = 0; i < name.length; i++) room[i] = char(p[i] >= 'A' && p[i] <= 'Z' ? p[i] + ('a' - 'A') : p[i]);
    out = {room, name.length};
    return true;
}

// Decimal digits of a positive number, as str(int) writes them.
text_span decimal(int value, char (&room)[12]) {
    int at = 12;
    unsigned v = unsigned(value);
    do {
        room[--at] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return {room + at, 12 - at};
}

int tenant_of_lowered_name(text_span name) {
    if (name.length == 0) return 0;
    int row = domain_alias::rows.find(domain_alias::name, name);
    if (row == 0) row = domain_alias::rows.find(domain_alias::name, localhost_str);
    return row == 0 ? 0 : domain_alias_domain_cell.of(row).to_int();
}

bool account_type_is(int account, const str& type) {
    return account > 0 && users_type_cell.of(account).equals(type);
}

int_set without_disabled(const int_set& found) {
    int_set active = found;
    for (int account : found)
        if (account_is_disabled(account)) active.erase(account);
    return active;
}

}  // namespace

int domain_find_by_name(const str& name) {
    if (name.empty()) return 0;
    int row = domain_alias::rows.find(domain_alias::name, lower_name(name));
    if (row == 0) row = domain_alias::rows.find(domain_alias::name, localhost_str);
    return row == 0 ? 0 : domain_alias_domain_cell.of(row).to_int();
}

bool domain_name_known(const str& name) { return domain_find_by_name(name) > 0; }

int domain_find_by_name_exact(const str& name) {
    if (name.empty()) return 0;
    int row = domain_alias::rows.find(domain_alias::name, lower_name(name));
    return row == 0 ? 0 : domain_alias::rows.get(row, domain_alias::domain).to_int();
}

int account_find_by_alias(int tenant, const str& name) {
    // Tenant 0 means none: a stray alias row holding "0" must not answer.
    if (name.empty() || tenant <= 0) return 0;
    return enabled_account_of(alias_row(tenant, lower_name(name))).account;
}

// Every SIP request makes this look-up: it works on the address's own bytes,
// making no str of its parts, and reads cells in place.
int account_find_by_address(const str& address) {
    char host_room[256], user_room[256];
    text_span host, user;
    if (!lower_ascii(address_field(address, 1), host_room, host) ||
        !lower_ascii(address_field(address, 0), user_room, user))
        return account_find_by_alias(domain_find_by_name(address.field(1, '@')), address.field(0, '@'));
    int tenant = tenant_of_lowered_name(host);
    if (user.length == 0 || tenant <= 0) return 0;
    char digits[12];
    return enabled_account_of(user_alias::rows.find(user_alias::name, user, user_alias::domain, decimal(tenant, digits)))
        .account;
}

int account_find_by_email_for_web(const str& email, const str& host) {
    static const str web("web");
    if (email.empty()) return 0;
    // The tenant the host names answers alone once any of its accounts has an
    // address: its users sign in there, not as a namesake of another tenant.
    str address = email.to_lower();
    int tenant = domain_find_by_name(host);
    bool own_map = tenant > 0 && email_index_has_tenant(tenant);
    int found = 0;
    for (int account : email_index_accounts(own_map ? tenant : 0, address)) {
        if (account_is_disabled(account) || !account_has_email(account, address)) continue;
        int own = users::rows.get(account, users::domain).to_int();
        if (own_map && own != tenant) continue;
        if (group_permission(own, account, web)) found = account;
    }
    return found;
}

int account_find_by_email_in_domain(int tenant, const str& email) {
    for (int account : email_index_accounts(tenant, email.to_lower()))
        if (users::rows.get(account, users::domain).to_int() == tenant) return account;
    return 0;
}

account_alias_ref account_alias_lookup(int tenant, const str& name) {
    if (name.empty() || tenant <= 0) return {};
    return enabled_account_of(alias_row(tenant, name));
}

account_alias_ref account_alias_lookup_any_domain(const str& name) {
    if (name.empty()) return {};
    const int columns[] = {user_alias_name_cell.number_of()};
    const str* values[] = {&name};
    return enabled_account_of(user_alias::rows.find_at(1, columns, values));
}

account_alias_ref account_alias_lookup_by_address(const str& address) {
    return account_alias_lookup(domain_find_by_name(address.field(1, '@')), address.field(0, '@'));
}

str address_domain_or_sole_alias(const str& address) {
    str host = address.field(1, '@');
    if (!host.empty()) return host;
    str sole;
    bool first = true;
    for (int row = domain_alias::rows.first(); row != 0; row = domain_alias::rows.next(row)) {
        str name = domain_alias::rows.get(row, domain_alias::name);
        if (first) {
            sole = name;
            first = false;
        } else if (!name.equals(sole)) {
            return str();
        }
    }
    return sole;
}

bool uri_user_not_account_or_number(int tenant, const str& user) {
    if (account_find_by_alias(tenant, user) != 0) return false;
    int n = user.length();
    for (int i = 0; i < n; i++) {
        int c = user.at(i);
        if (!(is_digit(c) || (i == 0 && c == '+'))) return true;
    }
    return n < 3;
}

bool account_is_disabled(int account) {
    return account > 0 && users_disabled_cell.of(account).equals(true_str);
}

bool account_is_extension(int account) { return account_type_is(account, extensions_table_name); }
bool account_is_acd(int account) { return account_type_is(account, acds_table_name); }
bool account_is_hunt_group(int account) { return account_type_is(account, hunts_table_name); }
bool account_is_orbit(int account) { return account_type_is(account, orbits_table_name); }
bool account_is_hoot(int account) { return account_type_is(account, hoots_table_name); }
bool account_is_calling_card(int account) { return account_type_is(account, callingcards_table_name); }
bool account_is_ivr_node(int account) { return account_type_is(account, ivrnodes_table_name); }
bool account_is_door(int account) { return account_type_is(account, doors_table_name); }
bool account_is_service_flag(int account) { return account_type_is(account, srvflags_table_name); }
bool account_is_attendant(int account) { return account_type_is(account, attendants_table_name); }
bool account_is_conference(int account) { return account_type_is(account, conferences_table_name); }

int_set accounts_find_active(const str& column, const str& value) {
    return without_disabled(users::rows.find_all(column_named(users::rows, column), value));
}

int_set accounts_find_active(const str& column1, const str& value1, const str& column2, const str& value2) {
    return without_disabled(users::rows.find_all(column_named(users::rows, column1), value1, column_named(users::rows, column2), value2));
}

bool domain_name_is_valid(const str& name) {
    int n = name.length();
    if (n == 0 || !tenant_name_fits(name)) return false;
    for (int i = 0; i < n; i++) {
        int c = name.at(i);
        if (is_lower_letter(c) || is_digit(c)) continue;
        if (c == '.') {
            if (i == 0 || name.at(i - 1) == '.') return false;
            continue;
        }
        if (c == '-') {
            if (i == 0 || i == n - 1 || name.at(i - 1) == '.' || name.at(i + 1) == '.') return false;
            continue;
        }
        return false;
    }
    return true;
}

bool account_name_is_valid(const str& name) {
    int n = name.length();
    if (n == 0) return false;
    if (n > 1 && name.at(0) == '+') {
        for (int i = 1; i < n; i++)
            if (!is_digit(name.at(i))) return false;
        return true;
    }
    for (int i = 0; i < n; i++) {
        int c = name.at(i);
        if (!(is_lower_letter(c) || is_digit(c) || c == '_' || c == '+' || c == '-' || c == '.')) return false;
    }
    return true;
}
