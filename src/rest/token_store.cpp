#include "rest/token_store.h"
#include "config/columns/apptokens.h"
#include "config/table_column.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "util/secret_text.h"
#include <iterator>

namespace {

usec_time (*wall_clock)() = nullptr;

const str col_adr("adr"), col_begins("begins"), col_expires("expires"), col_last("last"), col_ip("ip"), col_ua("ua");

// Every sign-in makes a challenge row, finds it and reads its cells: by the
// columns' kept numbers.
constinit const table_column token_cell(apptokens::rows, apptokens::token);
constinit const table_column user_cell(apptokens::rows, apptokens::user);
constinit const table_column domain_cell(apptokens::rows, apptokens::domain);
constinit const table_column adr_cell(apptokens::rows, apptokens::adr);
constinit const table_column begins_cell(apptokens::rows, apptokens::begins);
constinit const table_column expires_cell(apptokens::rows, apptokens::expires);
constinit const table_column factor_cell(apptokens::rows, apptokens::factor);
constinit const table_column type_cell(apptokens::rows, apptokens::type);
constinit const table_column last_cell(apptokens::rows, apptokens::last);
constinit const table_column ip_cell(apptokens::rows, apptokens::ip);
constinit const table_column ua_cell(apptokens::rows, apptokens::ua);

str id_text(int id) { return id ? str(id) : str(); }

}  // namespace

usec_time rest_now() { return wall_clock ? wall_clock() : usec_time::now(); }

void rest_set_wall_clock(usec_time (*now)()) { wall_clock = now; }

// Every sign-in writes three time cells and reads one for each live token of
// its owner, so the common form is written and read here directly; the
// results are those of usec_time's own text forms, which take everything else.
str rest_time_text(usec_time t) {
    char buf[32];
    char* end = buf + sizeof buf;
    char* p = end;
    uint64_t micros = t.v % 1000000u;
    for (int i = 0; i < 6; i++, micros /= 10) *--p = char('0' + micros % 10);
    *--p = '.';
    uint64_t seconds = t.v / 1000000u;
    do {
        *--p = char('0' + seconds % 10);
        seconds /= 10;
    } while (seconds);
    return str(p, int(end - p));
}

usec_time rest_time_of(const str& text) {
    // Digits, a point and six digits, with at most 13 digits of seconds.
    const unsigned char* p = text.udata();
    int n = text.length();
    int dot = n - 7;
    if (dot < 1 || dot > 13 || p[dot] != '.') return usec_time::from_seconds_text(text);
    uint64_t seconds = 0, micros = 0;
    for (int i = 0; i < dot; i++) {
        if (p[i] < '0' || p[i] > '9') return usec_time::from_seconds_text(text);
        seconds = seconds * 10 + (p[i] - '0');
    }
    for (int i = dot + 1; i < n; i++) {
        if (p[i] < '0' || p[i] > '9') return usec_time::from_seconds_text(text);
        micros = micros * 10 + (p[i] - '0');
    }
    return usec_time(seconds * 1000000u + micros);
}

void token_purge_expired(int user, const str& type, usec_time now) {
    int_set rows = apptokens::rows.find_all(apptokens::user, id_text(user), apptokens::type, type);
    // Every sign-in passes here twice and meets each live challenge of its
    // owner: the cell is read in place.
    for (int row : rows) {
        const str& expires = expires_cell.of(row);
        if (!expires.empty() && !(now < rest_time_of(expires))) apptokens::rows.delete_row(row);
    }
}

void token_create(const str& type, int user, int tenant, const str& token, int lifetime, const str& factor,
                  const str& adr, const str& ua, const str& ip) {
    usec_time now = rest_now();
    token_purge_expired(user, type, now);
    // The row is made whole and saved once: an absent user, tenant or expiry
    // is an empty value, which leaves the cell unset.
    str stamp = rest_time_text(now);
    const int columns[] = {token_cell.number_of(),  user_cell.number_of(),   domain_cell.number_of(),
                           begins_cell.number_of(), last_cell.number_of(),   expires_cell.number_of(),
                           ua_cell.number_of(),     ip_cell.number_of(),     factor_cell.number_of(),
                           adr_cell.number_of(),    type_cell.number_of()};
    const str values[] = {token,
                          id_text(user),
                          id_text(tenant),
                          stamp,
                          stamp,
                          lifetime > 0 ? rest_time_text(usec_time(now.v + uint64_t(lifetime) * 1000000u)) : str(),
                          ua,
                          ip,
                          factor,
                          adr,
                          type};
    apptokens::rows.new_row_with(columns, values, int(std::size(columns)), true, false);
}

int token_check(const str& token, const str& factor, const str& ip, const str& ua, str& type, int& user, int& tenant,
                str& adr) {
    if (token.empty()) return 0;
    const int columns[] = {token_cell.number_of(), factor_cell.number_of()};
    const str* values[] = {&token, &factor};
    int row = apptokens::rows.find_at(2, columns, values);
    if (row <= 0) return 0;
    usec_time now = rest_now();
    const str& expires = expires_cell.of(row);
    if (!expires.empty() && rest_time_of(expires) < now) {
        LOG_AT(log_webserver, 5, 0, format_text("Password token %s expired", {format_arg_str(type_cell.of(row))}));
        apptokens::rows.delete_row(row);
        return 0;
    }
    type = type_cell.of(row);
    user = user_cell.of(row).to_int();
    tenant = domain_cell.of(row).to_int();
    adr = adr_cell.of(row);
    token_purge_expired(user, type, now);
    if (!apptokens::rows.exists(row)) return 0;
    if (factor == "passkey" || factor == "apptoken") {
        if (factor == "apptoken") {
            int keep = setting_value(setting_cookie_duration).to_int();
            apptokens::rows.set_at(row, expires_cell.number_of(), rest_time_text(usec_time(now.v + uint64_t(keep) * 1000000u)),
                             false, false);
        }
        apptokens::rows.set_at(row, ip_cell.number_of(), ip, false, false);
        apptokens::rows.set_at(row, ua_cell.number_of(), ua, false, false);
        apptokens::rows.set_at(row, last_cell.number_of(), rest_time_text(now), true, false);
        return row;
    }
    apptokens::rows.delete_row(row);
    return 0;
}

bool token_row_valid(int row) {
    if (row <= 0 || !apptokens::rows.exists(row)) return false;
    const str& expires = expires_cell.of(row);
    if (!expires.empty() && rest_now() < rest_time_of(expires)) return true;
    apptokens::rows.delete_row(row);
    return false;
}

// Both steps of every sign-in ask for it: the columns by their kept numbers,
// the first row in id order as the ordered search gives.
int totp_token_row(const str& level, int owner) {
    static const str totp("totp");
    // The factor comes first: the search walks the first column's rows, and
    // an owner's type holds every live challenge while few rows are TOTP.
    if (level == "root") {
        const int columns[] = {factor_cell.number_of(), type_cell.number_of()};
        const str* values[] = {&totp, &level};
        return apptokens::rows.find_at(2, columns, values);
    }
    if (level == "admin" || level == "domain" || level == "user") {
        str user(owner);
        const int columns[] = {factor_cell.number_of(), type_cell.number_of(), user_cell.number_of()};
        const str* values[] = {&totp, &level, &user};
        return apptokens::rows.find_at(3, columns, values);
    }
    return 0;
}

int apptokens_find_or_add(const str& user, const str& tenant, const str& type, const str& factor, bool save) {
    int_set rows = apptokens::rows.find_all(apptokens::user, user, apptokens::type, type, apptokens::factor, factor);
    for (int row : rows)
        if (apptokens::rows.get(row, apptokens::domain) == tenant) return row;
    const int columns[] = {user_cell.number_of(), domain_cell.number_of(), factor_cell.number_of(),
                           type_cell.number_of()};
    const str values[] = {user, tenant, factor, type};
    return apptokens::rows.new_row_with(columns, values, int(std::size(columns)), save, false);
}

str app_token_new(int tenant, int account, int seconds) {
    str token;
    do token = secret_text(10, str("0123456789abcdefghijklmnopqrstuvwxyz"));
    while (!token.empty() && apptokens::rows.find(apptokens::token, token) > 0);
    if (token.empty()) return token;
    // One app token per account: a new one replaces the one before.
    int row = apptokens_find_or_add(id_text(account), id_text(tenant), str("user"), str("app"), false);
    apptokens::rows.set_at(row, expires_cell.number_of(),
                           seconds > 0 ? rest_time_text(usec_time(rest_now().v + uint64_t(seconds) * 1000000u)) : str(),
                           false, false);
    apptokens::rows.set_at(row, token_cell.number_of(), token, true, false);
    return token;
}
