/*
 * Brings the numbers of a call into one form per tenant and finds the name that goes with each. A
 * number is stripped of fill characters, changed by the tenant's dialling rules when it does not
 * come from a trunk, and put into trunk or tenant context. The result is looked up among the
 * accounts first and then in the address books. normalize_call_addresses does this for all
 * addresses of a call and shares the work between equal numbers, while the address book functions
 * can also be called on their own.
 */
#include "calls/number_rewriting.h"
#include "sip/phone_number_forms.h"
#include "sip/trunk_numbers.h"
#include "calls/call_phases.h"
#include "calls/cdr_records.h"
#include "calls/call_objects.h"
#include "storage/object_store.h"
#include "config/account_numbers.h"
#include "config/accounts.h"
#include "config/columns/adrbook.h"
#include "config/columns/domains.h"
#include "config/columns/syncedcontacts.h"
#include "config/columns/trunks.h"
#include "config/columns/user_alias.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/table_column.h"
#include "core/char_set.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/caller_id_rules.h"
#include "sip/name_addr.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "storage/disk_table.h"
#include "util/text.h"
#include <utility>
#include <vector>

namespace {

// Read for every number of every call.
constinit const table_column tenant_e911(domains::rows, domains::e911), tenant_outbound_chars(domains::rows, domains::outbound_chars),
    trunk_country_code(trunks::rows, trunks::country_code), trunk_area_code(trunks::rows, trunks::area_code), book_first(adrbook::rows, adrbook::first), book_name(adrbook::rows, adrbook::name),
    alias_text(user_alias::rows, user_alias::text);

// Every call's numbers pass the rewriting: lines are made only when a log wants them.
bool rule_log_wanted(int category, int level, int tenant) {
    return log_enabled(category, level) || (tenant > 0 && log_enabled_for_domain(category, level, tenant));
}

void rule_log(int category, int level, int tenant, const str& text) {
    // The general log and the tenant's own log are separate targets; a line can go to both.
    bool global = log_enabled(category, level);
    bool own = tenant > 0 && log_enabled_for_domain(category, level, tenant);
    if (global) log_message(category, level, tenant, text);
    if (own) log_message_for_domain(category, level, tenant, text);
}

bool digits_only(const str& text) {
    // One leading "+" is allowed, but "+" alone and an empty text are not digits.
    int i = text.starts_with("+") ? 1 : 0;
    if (i >= text.length()) return false;
    for (; i < text.length(); i++)
        if (text.at(i) < '0' || text.at(i) > '9') return false;
    return true;
}

str clean_fill_chars(const str& number) {
    // Asked of every character of every number: a set instead of a search of
    // the setting's text each time.
    str fill_text = setting_value(setting_fill_chars);
    char_set fill;
    for (int i = 0; i < fill_text.length(); i++) fill.add(uint8_t(fill_text.at(i)));
    // Nearly every number is plain digits already, and comes back as it is
    // without being rebuilt a character at a time.
    bool plain = true;
    for (int i = 0; i < number.length() && plain; i++) {
        char c = char(number.at(i));
        // A "+" is plain only in first place, and a digit that is itself set as a fill character
        // is not plain.
        plain = !fill.contains(uint8_t(c)) && ((c >= '0' && c <= '9') || (c == '+' && i == 0));
    }
    if (plain) return number;
    str cleaned;
    for (int i = 0; i < number.length(); i++) {
        char c = char(number.at(i));
        if (fill.contains(uint8_t(c))) continue;
        // The "+" is accepted as long as nothing has been kept, so one behind a fill character
        // still counts. With space, hyphen and brackets as fill characters, "(212) 555-1234"
        // becomes "2125551234".
        if ((c >= '0' && c <= '9') || (c == '+' && cleaned.empty())) {
            cleaned += c;
            continue;
        }
        // Any other character means that this is no phone number, such as a user name, and the
        // text comes back whole with its fill characters.
        return number;
    }
    // A text made only of fill characters is returned as it came, not as an empty number.
    return cleaned.empty() ? number : cleaned;
}

str log_pair(const char* format, const str& a, const str& b) {
    return format_text(format, {format_arg_str(a), format_arg_str(b)});
}

// The tenant's dialling rules; the first that applies changes the number.
str apply_rules(int tenant, const str& rules, const str& number) {
    for (const str& raw : str_split(rules, ' ', -1)) {
        if (raw.empty()) continue;
        // Lower case lets masks be written with X as well as x.
        str rule = raw.to_lower();
        std::vector<str> parts = str_split(rule, '=', 2);
        const str& pattern = parts[0];
        bool has_replacement = parts.size() > 1;
        str replacement = has_replacement ? parts[1] : str();
        int n = pattern.length();
        // A prefix rule fits numbers of any length: "9*" turns "92125551234" into "2125551234",
        // and "00*=+*" turns "0049301234" into "+49301234". Without a replacement ending in "*"
        // the prefix is just stripped. A lone "*" is too short to be a prefix rule.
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
        // A mask rule needs a number of exactly the pattern's length.
        if (number.length() != n) continue;
        int k = 0;
        while (k < n && pattern.at(k) == number.at(k)) k++;
        // The number equals the pattern, so no masked part is left to keep; later rules may still
        // apply.
        if (k == n) continue;
        bool mask = true;
        // From the first difference on, the pattern may hold only x. The digits before it are the
        // fixed part, those after it the part to keep.
        for (int i = k; i < n; i++)
            if (pattern.at(i) != 'x') mask = false;
        if (!mask) continue;
        str tail(char('x'), n - k);
        // The replacement must end in as many x as there are digits to keep. With "1xxx=555xxx",
        // "1234" has k = 1 and becomes "555234"; with "1xxx" alone it becomes "234". A mask of x
        // only without a replacement returns the number unchanged, yet still ends the search.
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
    // The whole text must match, so each way of dialling an emergency number needs its own entry
    // in the list.
    for (const str& item : str_split(tenant_e911.of(tenant), ' ', -1))
        if (!item.empty() && item == number) return true;
    return false;
}

str trunk_number_context(int trunk, const str& number) {
    str country = trunk_country_code.of(trunk);
    // The country's own plan: "0" and "00" do not mean national and
    // international everywhere (a North American "1 212 ..." is no local number).
    if (country.empty()) return number;
    return phone_number_forms::global_number(country, trunk_area_code.of(trunk), number);
}

namespace {

str global_form(int tenant, const str& number) {
    return phone_number_forms::domain_global_number(tenant, number);
}

// The columns a book is searched by: its three number columns in the order
// tried, and who owns an entry.
struct book_columns {
    column numbers[3];
    column user;
    column domain;
};

const book_columns adrbook_search{{adrbook::number, adrbook::mobile, adrbook::fax}, adrbook::user, adrbook::domain};
const book_columns synced_search{{syncedcontacts::number, syncedcontacts::number2, syncedcontacts::mobile},
                                 syncedcontacts::user, syncedcontacts::domain};

// The six steps: the account's own entries by each number column, then the
// tenant's shared ones; the first row of the first step that finds one.
template <class book_table>
int search_book(book_table& book, const book_columns& c, int tenant, int account, const str& number) {
    if (account)
        for (column n : c.numbers)
            if (int row = book.find(n, number, c.user, str(account))) return row;
    // The user column must be empty here, so that one account's private entries do not show up for
    // others. With account 0 the search begins at this step and finds shared entries only.
    for (column n : c.numbers)
        if (int row = book.find(n, number, c.domain, str(tenant), c.user, str())) return row;
    return 0;
}

int find_book_row(int tenant, int account, const str& global) {
    // An empty book (many systems keep none) is not searched.
    if (global.empty() || adrbook::rows.first() == 0) return 0;
    return search_book(adrbook::rows, adrbook_search, tenant, account, global);
}

int find_synced_row(int tenant, int account, const str& global) {
    if (global.empty() || syncedcontacts::rows.first() == 0) return 0;
    return search_book(syncedcontacts::rows, synced_search, tenant, account, global);
}

}  // namespace

str address_book_display_name(int row) {
    str first = book_first.of(row), last = book_name.of(row);
    // The company is used only when the entry has neither a first nor a last name.
    if (first.empty() && last.empty()) return adrbook::rows.get(row, adrbook::company);
    if (first.empty()) return last;
    return last.empty() ? first : first + str(" ") + last;
}

int address_book_find_entry(int tenant, int account, const str& number) {
    // The books are searched for exact text, so the number takes its global form first.
    str global = global_form(tenant, number);
    int row = find_book_row(tenant, account, global);
    if (row)
        LOG_AT(log_general, 9, tenant, format_text("Found address book entry %s: %s",
                                                   {format_arg_str(global), format_arg_str(address_book_display_name(row))}));
    else
        LOG_AT(log_general, 9, tenant, format_text("Did not find address book entry %s", {format_arg_str(global)}));
    return row;
}

int synced_contact_find_entry(int tenant, int account, const str& number) {
    str global = global_form(tenant, number);
    int row = find_synced_row(tenant, account, global);
    if (row)
        LOG_AT(log_general, 9, tenant, format_text("Found synced contact entry %s: %s",
                                                   {format_arg_str(global), format_arg_str(synced_contact_name(row))}));
    else
        LOG_AT(log_general, 9, tenant, format_text("Did not find synced contact entry %s", {format_arg_str(global)}));
    return row;
}

std::pair<str, str> address_book_lookup_entry(int tenant, int account, const str& number) {
    str global = global_form(tenant, number);
    // The tenant's address book goes before the synced contacts, even when the match there is a
    // shared entry and the synced one is the account's own.
    if (int row = find_book_row(tenant, account, global)) {
        str name = address_book_display_name(row);
        LOG_AT(log_general, 8, tenant,
               format_text("Found address book entry %s: %s", {format_arg_str(global), format_arg_str(name)}));
        return {name, adrbook::rows.get(row, adrbook::cmc)};
    }
    if (int row = find_synced_row(tenant, account, global)) {
        str name = synced_contact_name(row);
        LOG_AT(log_general, 8, tenant,
               format_text("Found syncedaddress entry %s: %s", {format_arg_str(global), format_arg_str(name)}));
        // Only address book entries supply the second value; for synced contacts it is empty.
        return {name, str()};
    }
    LOG_AT(log_general, 9, tenant, format_text("Did not find address book entry %s", {format_arg_str(global)}));
    return {str(), str()};
}

str address_book_lookup(int tenant, int account, const str& number) {
    return address_book_lookup_entry(tenant, account, number).first;
}

namespace {

// A number in the tenant's form and the display name its account or address
// book entry gives (named: one of them names it, even with an empty name).
struct number_form {
    str number;
    str display;
    bool named = false;
};

// The order of the steps matters: the rules compare digits without fill characters, and the
// lookups at the end need the number in its final form, which the context step gives it.
number_form tenant_number_form(int tenant, int trunk, const str& user) {
    number_form form;
    str number = clean_fill_chars(user);
    str rules = tenant_outbound_chars.of(tenant);
    // The rules are for numbers dialled inside the tenant; a number from a trunk skips them.
    if (trunk == 0 && !rules.empty()) {
        // A rule such as "9*" would turn 911 into 11. The check uses the number before it gets its
        // global form, so the emergency list has to hold numbers as they are dialled.
        if (is_emergency_number(tenant, number))
            rule_log(log_trunk, 7, tenant, log_pair("Not stripping %s from emergency call number %s", rules, number));
        else
            number = apply_rules(tenant, rules, number);
    }
    if (trunk) {
        // A number with "+" is global already and needs no country or area code of the trunk.
        if (!number.starts_with("+")) number = trunk_number_context(trunk, number);
        if (rule_log_wanted(log_trunk, 9, tenant))
            rule_log(log_trunk, 9, tenant, format_text("Put number %s into trunk context", {format_arg_str(number)}));
    } else {
        number = phone_number_forms::domain_global_number(tenant, number);
        if (rule_log_wanted(log_general, 9, tenant))
            rule_log(log_general, 9, tenant, format_text("Put number %s into tenant context", {format_arg_str(number)}));
    }
    account_alias_ref found = account_alias_lookup(tenant, number);
    if (found.account) {
        // A text set for this very alias goes before the name of the account.
        str text = alias_text.of(found.alias);
        form.display = text.empty() ? account_display_name(found.account) : text;
        // Set even if the name is empty: the number belongs to an account, and address_in_form
        // must then not fall back on the name the other side sent.
        form.named = true;
    } else {
        // Account 0 limits the search to the tenant's shared entries, since no particular user is
        // looking here.
        form.display = address_book_lookup(tenant, 0, number);
        form.named = !form.display.empty();
    }
    form.number = number;
    return form;
}

// host: the tenant's domain name.
name_addr address_in_form(int tenant, const str& host, const number_form& form, const str& display_name) {
    str display = form.named ? form.display : display_name;
    // A name sent along is kept only if it says more than a number. An empty one, or one of digits
    // such as "+49301234", is replaced by the tenant's display form of the number.
    if (!form.named && (display.empty() || digits_only(display))) display = domain_display_number(tenant, form.number);
    name_addr result;
    result.display_name = display;
    // The URI is built anew from number and domain, so nothing else of the incoming URI is carried
    // over.
    result.uri = sip_uri::from_parts(str("sip"), form.number, host, str());
    return result;
}

}  // namespace

name_addr normalize_call_address(int tenant, int trunk, const name_addr& address) {
    str number = address.uri.get_user();
    // An address without a user part has no number to rewrite and comes back unchanged, host
    // included.
    if (number.empty()) return address;
    return address_in_form(tenant, domain_name(tenant), tenant_number_form(tenant, trunk, number), address.display_name);
}

str number_in_tenant_form(int tenant, const str& number) {
    // Trunk 0 makes the tenant's dialling rules apply. The name is looked up as well, and dropped.
    return number.empty() ? number : tenant_number_form(tenant, 0, number).number;
}

void normalize_call_addresses(int tenant, int trunk, const normalize_item* items, int count) {
    // The rewriting writes its lines once per address: then nothing is shared.
    bool share = !rule_log_wanted(log_trunk, 7, tenant) && !rule_log_wanted(log_general, 9, tenant);
    // Holds each different number of this call with its finished form. The key is the number as
    // received, so two spellings of one number are worked out separately.
    std::vector<std::pair<str, number_form>> forms;
    // Every address of the call takes the tenant's domain: read once.
    str host;
    bool host_read = false;
    for (int i = 0; i < count; i++) {
        const name_addr& address = *items[i].address;
        str number = address.uri.get_user();
        if (!share || number.empty()) {
            *items[i].form = normalize_call_address(tenant, trunk, address);
            continue;
        }
        // Points into forms, where a later emplace_back may move the elements. It is therefore set
        // afresh for each address and not kept beyond it.
        const number_form* form = nullptr;
        for (const auto& [seen, f] : forms)
            if (seen == number) form = &f;
        if (!form) {
            forms.emplace_back(number, tenant_number_form(tenant, trunk, number));
            form = &forms.back().second;
        }
        // Put off until an address needs it, so a call whose addresses all lack a number does not
        // read the domain name. The display name is still settled per address, because equal
        // numbers can arrive with different names.
        if (!host_read) {
            host = domain_name(tenant);
            host_read = true;
        }
        *items[i].form = address_in_form(tenant, host, *form, address.display_name);
    }
}

