/*
 * Derives the names, addresses and caller numbers of an account from its users row. The alias cell
 * leads to the primary user_alias row, which supplies the name and domain for addresses and SIP
 * URIs, while the type and id cells lead to the type's table for the display name.
 * account_name_addr combines both paths into one header value. account_domain_id supplies the
 * tenant whose display, language and number settings apply, and fills in the users cell when it
 * had to be worked out from the alias.
 */
#include "config/accounts.h"
#include "config/columns/acds.h"
#include "config/columns/attendants.h"
#include "config/columns/callingcards.h"
#include "config/columns/colines.h"
#include "config/columns/conferences.h"
#include "config/columns/domains.h"
#include "config/columns/doors.h"
#include "config/columns/extensions.h"
#include "config/columns/hoots.h"
#include "config/columns/hunts.h"
#include "config/columns/ivrnodes.h"
#include "config/columns/orbits.h"
#include "config/columns/srvflags.h"
#include "config/columns/trunks.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/table_column.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/catalogue.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "core/char_set.h"
#include "core/constants.h"
#include "storage/table.h"
#include "util/text.h"
#include <atomic>

// Cells read on every request, by their kept column numbers.
namespace {

// These cells form the chain that account_address follows: users alias to the user_alias row, then
// that row's name and domain, then the domain's name.
constinit const table_column users_alias_cell(users::rows, users::alias);
// Every call names its tenant's domain, often more than once.
constinit const table_column domains_name_cell(domains::rows, domains::name);
constinit const table_column user_alias_name_cell(user_alias::rows, user_alias::name);
constinit const table_column user_alias_domain_cell(user_alias::rows, user_alias::domain);

}  // namespace

namespace {

constexpr str::literal_tag lit{};
const str col_name(lit, "name");
const str col_display(lit, "display");
const str format_l_space_f(lit, "l_space_f");
const str format_f_comma_l(lit, "f_comma_l");
const str format_l_comma_f(lit, "l_comma_f");

// The bytes a SIP URI carries unescaped in its user part (RFC 3261 unreserved
// and user-unreserved); every other byte goes out as "%" and two hex digits.
char_set make_user_chars() {
    // The percent sign is not in the set, so it is escaped like any other outside byte. A user
    // that already contains "%20" therefore goes out as "%2520"; callers must pass the plain name,
    // not an escaped one.
    char_set s;
    s.assign("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_.!~*'()&=+$,;?/");
    return s;
}
// Filled during dynamic initialization, so no static initializer in another source file may depend
// on it to build a URI.
const char_set uri_user_chars = make_user_chars();

str uri_user_escape(const str& user) {
    static const char hex[] = "0123456789ABCDEF";
    int n = user.length();
    str out;
    // An escape turns one byte into three, so the spare eight bytes cover four escapes before the
    // text has to grow.
    out.reserve(n + 8);
    for (int i = 0; i < n; i++) {
        int c = user.at(i);
        if (uri_user_chars.contains(c)) {
            out.append_char(char(c));
        } else {
            // The two table indexes need c to lie between 0 and 255. A blank, 0x20, becomes "%20",
            // and a UTF-8 letter stored as the bytes C3 A9 becomes "%C3%A9".
            char e[3] = {'%', hex[c >> 4], hex[c & 15]};
            out.append(e, 3);
        }
    }
    return out;
}

// "sip:user@host", or "sip:host" for an empty user, as the SIP layer prints a
// URI built from these parts.
str sip_uri_text(const str& user, const str& host) {
    str out(sip_scheme_prefix);
    // Only the user part is escaped; the host is added as given. User "a b" at host "h" gives
    // "sip:a%20b@h", and an empty user leaves out the "@" as well.
    if (!user.empty()) {
        out += uri_user_escape(user);
        out += '@';
    }
    out += host;
    return out;
}

// A display name in double quotes; quotes and backslashes escaped, and no line
// break, which would end the header line it goes into.
str quoted_display_name(const str& name) {
    int n = name.length();
    str out;
    out.reserve(n + 4);
    out += '"';
    for (int i = 0; i < n; i++) {
        int c = name.at(i);
        // Line breaks are removed without a blank in their place, so two lines "Front" and "Desk"
        // come out as "FrontDesk". An empty name still yields a pair of quotes, which is why
        // account_name_addr tests for emptiness before calling.
        if (c == '\r' || c == '\n') continue;
        if (c == '"' || c == '\\') out += '\\';
        out.append_char(char(c));
    }
    out += '"';
    return out;
}

// The separator is added only between two non-empty parts, so a missing first or last name leaves
// no stray comma or blank.
str join_names(const str& first, const str& separator, const str& second) {
    if (first.empty()) return second;
    if (second.empty()) return first;
    str out(first);
    out += separator;
    out += second;
    return out;
}

str extension_display_name(int account) {
    str order = domains::rows.get(users::rows.get(account, users::domain).to_int(), domains::display_format);
    if (order.empty()) order = setting_value(setting_nameformat);
    int row = users::rows.get(account, users::id).to_int();
    str first = extensions::rows.get(row, extensions::first_name);
    // The display_name column serves as the "l" part of the formats and first_name as the "f"
    // part. With first_name "Front" and display_name "Desk", l_space_f gives "Desk Front",
    // f_comma_l "Front, Desk" and l_comma_f "Desk, Front". An empty or unknown format gives "Front
    // Desk".
    str last = extensions::rows.get(row, extensions::display_name);
    str name;
    if (order.equals(format_l_space_f)) name = join_names(last, space_str, first);
    else if (order.equals(format_f_comma_l)) name = join_names(first, comma_space_str, last);
    else if (order.equals(format_l_comma_f)) name = join_names(last, comma_space_str, first);
    else name = join_names(first, space_str, last);
    // Only extensions fall back to the account name here; account_display_name may return empty
    // text for the other types.
    return name.empty() ? account_name(account) : name;
}

struct display_source {
    const str* type;
    table* rows;
    const str* column;
};

// Types whose display name is a single cell of their own table. Extensions and CO lines are
// handled separately in account_display_name, since one joins two cells and the other takes its
// name from a trunk.
const display_source display_sources[] = {
    {&srvflags_table_name, &srvflags::rows, &col_display},
    {&hoots_table_name, &hoots::rows, &col_display},
    {&hunts_table_name, &hunts::rows, &col_display},
    {&ivrnodes_table_name, &ivrnodes::rows, &col_display},
    {&doors_table_name, &doors::rows, &col_display},
    {&attendants_table_name, &attendants::rows, &col_display},
    {&acds_table_name, &acds::rows, &col_display},
    {&callingcards_table_name, &callingcards::rows, &col_display},
    {&conferences_table_name, &conferences::rows, &col_name},
    {&orbits_table_name, &orbits::rows, &col_name},
};

}  // namespace

str account_name(int account) {
    if (account <= 0) return str();
    return user_alias::rows.get(users::rows.get(account, users::alias).to_int(), user_alias::name);
}

std::vector<str> account_alias_names(int account) {
    std::vector<str> names;
    if (account <= 0 || !users::rows.exists(account)) return names;
    int primary = users::rows.get(account, users::alias).to_int();
    // The primary is read by row number and put first, and the loop below leaves that row out so
    // it is not listed twice. If the primary row is missing, the list starts with another alias,
    // so a caller cannot take the first entry as proof of a primary.
    if (primary > 0 && user_alias::rows.exists(primary)) names.push_back(user_alias::rows.get(primary, user_alias::name));
    for (int row : user_alias::rows.find_all(user_alias::user, str(account)))
        if (row != primary) names.push_back(user_alias::rows.get(row, user_alias::name));
    return names;
}

str account_alias_displays(int account, bool first_only) {
    if (account <= 0) return str();
    str primary_name = account_name(account);
    std::vector<str> primary_first, others;
    for (int row : user_alias::rows.find_all(user_alias::user, str(account))) {
        str display = user_alias::rows.get(row, user_alias::display);
        // The primary is recognised here by its name, not by its row number as in
        // account_alias_names.
        if (user_alias::rows.get(row, user_alias::name).equals(primary_name)) primary_first.push_back(display);
        else others.push_back(display);
    }
    primary_first.insert(primary_first.end(), others.begin(), others.end());
    // The first entry is returned even when its display text is empty; the next alias is not
    // tried. When no row carries the primary name, the first of the other rows answers.
    if (first_only && !primary_first.empty()) return primary_first.front();
    return str_join(primary_first, ' ');
}

str account_address(int account) {
    if (account <= 0) return str();
    int alias = users_alias_cell.of(account).to_int();
    // Without an existing primary row the address is empty, so callers never get a bare "@" with
    // nothing around it for such an account.
    if (alias <= 0 || !user_alias::rows.exists(alias)) return str();
    str out = user_alias_name_cell.of(alias);
    out += '@';
    out += domain_name(user_alias_domain_cell.of(alias).to_int());
    return out;
}

str account_sip_uri(int account, int alias) {
    // Zero stands for the account's primary alias. With any other value the account is not
    // consulted at all, and nothing checks that the alias row belongs to it.
    if (alias == 0) alias = users::rows.get(account, users::alias).to_int();
    return sip_uri_text(user_alias::rows.get(alias, user_alias::name),
                        domain_name(user_alias::rows.get(alias, user_alias::domain).to_int()));
}

str account_name_addr(int account, const str& given) {
    // The given text is used only when the tenant's canon cell is exactly "false". An unset cell,
    // like any other value, leads to a header rebuilt from the stored data, such as "Front Desk"
    // <sip:100@h> for name 100 at host h.
    if (!given.empty() && domains::rows.get(account_domain_id(account), domains::canon).equals(false_str)) return given;
    str display = account_display_name(account);
    str out;
    if (!display.empty()) {
        out = quoted_display_name(display);
        out += ' ';
    }
    out += '<';
    out += account_sip_uri(account, 0);
    out += '>';
    return out;
}

str account_display_name(int account) {
    if (account <= 0) return str();
    str type = users::rows.get(account, users::type);
    if (type.equals(extensions_table_name)) return extension_display_name(account);
    int row = users::rows.get(account, users::id).to_int();
    for (const display_source& d : display_sources)
        if (d.type->equals(type)) return d.rows->get(row, column_named(*d.rows, *d.column));
    // A CO line's own row holds no name that is used here: its trunk cell gives the trunks row,
    // and that row's name is shown. A type matched by none of the checks has an empty display
    // name.
    if (type.equals(colines_table_name)) return trunks::rows.get(colines::rows.get(row, colines::trunk).to_int(), trunks::name);
    return str();
}

str account_ani(int account) {
    int tenant = account_domain_id(account);
    str candidate;
    // The queue's number comes first, but only for an extension with use_acd_dp set to "true"
    // whose acdani cell refers to an ACD account. If any of this fails or the queue has no number,
    // the account's own ani is tried and then the tenant's.
    if (account_is_extension(account) && account_setting(account, extensions::use_acd_dp).equals(true_str)) {
        int queue = users::rows.get(account, users::acdani).to_int();
        if (account_is_acd(queue)) candidate = users::rows.get(queue, users::ani);
    }
    if (candidate.empty()) candidate = users::rows.get(account, users::ani);
    if (candidate.empty()) candidate = domains::rows.get(tenant, domains::ani);
    // The level is chosen before the text is split. An ani cell holding nothing but words with a
    // colon still counts as filled, so the result is empty and the next level is not asked.
    return ani_first_number(tenant, candidate);
}

str ani_first_number(int tenant, const str& ani) {
    // Words containing a colon are passed over, and the first remaining word is normalized for the
    // tenant. From "x:1 100 200" the word "100" is taken and "200" is ignored.
    for (const str& word : str_split(ani, ' ', -1))
        if (!word.empty() && !word.contains(':')) return account_normalize_phone_number(tenant, word);
    return str();
}

str account_domain_audio_language(int account) { return domain_audio_language(account_domain_id(account)); }

int account_domain_id(int account) {
    if (account <= 0) return 0;
    int tenant = users::rows.get(account, users::domain).to_int();
    if (tenant != 0) return tenant;
    // An older or incomplete users row without a domain takes the tenant of its primary alias. If
    // that gives 0 too, nothing is stored and the next call tries again, so a tenant assigned
    // later is still picked up.
    tenant = user_alias::rows.get(users::rows.get(account, users::alias).to_int(), user_alias::domain).to_int();
    // Stored once, so that every later call is the single cell read above.
    if (tenant != 0) users::rows.set(account, users::domain, str(tenant), true, true);
    return tenant;
}

str domain_name(int tenant) { return domains_name_cell.of(tenant); }

str domain_display_name(int tenant) {
    str display = domains::rows.get(tenant, domains::display);
    return display.empty() ? domains::rows.get(tenant, domains::name) : display;
}

str domain_user_bracketed_uri(int tenant, const str& user) {
    // The user is not looked up, so the URI can carry a name that has no alias row. It gets the
    // same escaping as account_sip_uri, and an empty user gives just the host between the
    // brackets.
    str out(str::literal_tag{}, '<');
    out += sip_uri_text(user, domain_name(tenant));
    out += '>';
    return out;
}
