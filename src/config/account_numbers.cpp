/*
 * Assigns names and numbers to accounts and takes them away again. The user cell of a user_alias
 * row tells the owner, 0 meaning free, and the alias cell of the users row names the account's
 * primary row; both sides have to be kept in step. account_set_aliases compares a wanted list with
 * the names held and passes the differences to account_alias_add and account_alias_remove. Removal
 * ends with account_primary_alias_repair, so the primary does not point at a row the account has
 * lost.
 */
#include "config/account_numbers.h"
#include "config/accounts.h"
#include "config/columns/trunks.h"
#include "config/columns/user_alias.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "core/str.h"
#include "storage/table.h"
#include "util/regex_match.h"
#include <set>

provider<str(int, const str&)> display_number_format("display_number_format", provider_need::optional);

namespace {

const str type_did("did");
const str type_acc("acc");
const str value_true("true");

// Goes to the system log and to the tenant's own log, as each admits it.
void log_number(int tenant, const char* format, const str& number, const str& name, int level = 4) {
    // Both logs are asked first, so the text is not built when neither admits the level. The
    // format must take the number first and the name second.
    bool system = log_enabled(log_general, level);
    bool own = tenant > 0 && log_enabled_for_domain(log_general, level, tenant);
    if (!system && !own) return;
    str text = format_text(format, {format_arg_str(number), format_arg_str(name)});
    if (system) log_message(log_general, level, tenant, text);
    if (own) log_message_for_domain(log_general, level, tenant, text);
}

int alias_owner(int row) { return user_alias::rows.get(row, user_alias::user).to_int(); }

// Writes only on a real change, so naming the same primary again costs no table write.
void make_primary_alias(int account, int row) {
    if (users::rows.get(account, users::alias).to_int() != row) users::rows.set(account, users::alias, str(row), true, false);
}

// A row whose trunk has been deleted counts as an ordinary number, and removal then deletes it.
bool trunk_exists(int row) {
    int trunk = user_alias::rows.get(row, user_alias::trunk).to_int();
    return trunk > 0 && trunks::rows.exists(trunk);
}

// The first DID row of a trunk shared by all tenants holding the number.
int global_trunk_number(const str& number) {
    for (int row : user_alias::rows.find_all(user_alias::name, number, user_alias::type, type_did)) {
        int trunk = user_alias::rows.get(row, user_alias::trunk).to_int();
        if (trunk > 0 && trunks::rows.exists(trunk) && trunks::rows.get(trunk, trunks::global) == value_true) return row;
    }
    return 0;
}

// A leading "+" or a match with the DID pattern makes the row a "did"; anything else, such as an
// internal "201" outside the pattern, is an "acc" displayed as written.
int new_alias_row(int tenant, int account, const str& number) {
    bool did = number.starts_with("+") || number_matches_did_pattern(number);
    str display = number;
    if (did) display = domain_display_number(tenant, number);
    int row = user_alias::rows.new_row(false);
    user_alias::rows.set(row, user_alias::domain, str(tenant), false, false);
    user_alias::rows.set(row, user_alias::name, number, false, false);
    user_alias::rows.set(row, user_alias::display, display, false, false);
    user_alias::rows.set(row, user_alias::type, did ? type_did : type_acc, false, false);
    user_alias::rows.set(row, user_alias::user, str(account), true, false);
    return row;
}

}  // namespace

str domain_display_number(int tenant, const str& number) {
    if (!number.starts_with("+") || !display_number_format.provided()) return number;
    return display_number_format(tenant, number);
}

bool number_matches_did_pattern(const str& number) {
    str pattern = setting_value(setting_did_pattern);
    if (pattern.empty() || number.empty()) return false;
    // The match has to cover the whole number: the pattern "[0-9]{5}" can match only five digits
    // of "123456", so that number is refused.
    return regex_find_match(number, pattern, true) == number;
}

// An empty list passes, which lets account_set_aliases take every name away.
str account_names_check(const std::vector<str>& names) {
    for (const str& name : names)
        if (!account_name_is_valid(name)) return str("invalid");
    return str("ok");
}

// Looks for the number in a fixed order: a row of this tenant, then a row of a global trunk, then
// a new row. Returns the row now held by the account, or 0 when the name is invalid or someone
// else owns it.
int account_alias_add(int tenant, int account, const str& number, bool make_primary) {
    if (account <= 0) return 0;
    // A name the lookups could never match again would only clutter the tenant.
    if (!account_name_is_valid(number)) {
        log_number(tenant, "Invalid account number %s for %s", number, account_name(account));
        return 0;
    }
    int row = user_alias::rows.find(user_alias::domain, str(tenant), user_alias::name, number);
    if (row != 0) {
        int owner = alias_owner(row);
        // Adding a number already held succeeds, so a caller can repeat the call just to change
        // the primary, as account_set_aliases does.
        if (owner == account) {
            if (make_primary) make_primary_alias(account, row);
            return row;
        }
        if (owner != 0) {
            log_number(tenant, "Account number %s is already assigned to %s", number, account_name(owner));
            return 0;
        }
        // The tenant has the row but nobody owns it, for example a trunk number unassigned
        // earlier.
        user_alias::rows.set(row, user_alias::user, str(account), true, false);
        if (make_primary) make_primary_alias(account, row);
        log_number(tenant, "Account number %s assigned to %s", number, account_name(account));
        return row;
    }
    row = global_trunk_number(number);
    if (row == 0) {
        // An account's first number is the name it is created with, which
        // "Creating new user" has told: "Account number 201 added to 201"
        // is then a detail, read as a second account otherwise.
        bool first = user_alias::rows.count(user_alias::user, str(account)) == 0;
        // The count above has to come before this call, which would raise it to at least 1.
        row = new_alias_row(tenant, account, number);
        if (make_primary) make_primary_alias(account, row);
        log_number(tenant, "Account number %s added to %s", number, account_name(account), first ? 6 : 4);
        return row;
    }
    // A global number in use ends the attempt here; going on to a new row would create a second
    // entry for the same number.
    if (alias_owner(row) != 0) return 0;
    user_alias::rows.set(row, user_alias::user, str(account), false, false);
    // The row moves to the tenant as well, so the tenant lookup at the top finds it next time.
    user_alias::rows.set(row, user_alias::domain, str(tenant), true, false);
    if (make_primary) make_primary_alias(account, row);
    log_number(tenant, "Global number %s assigned to %s", number, account_name(account));
    return row;
}

void account_alias_remove(int tenant, int account, const str& number) {
    account_alias_remove(tenant, account, number, account_name(account));
}

// The name is passed in for the log lines, so a caller that has already deleted the account can
// still give it.
void account_alias_remove(int tenant, int account, const str& number, const str& name) {
    int row = user_alias::rows.find(user_alias::name, number, user_alias::user, str(account));
    if (row == 0) {
        log_number(tenant, "Account number %s not found for %s", number, name);
        return;
    }
    if (trunk_exists(row)) {
        log_number(tenant, "Trunk number %s unassigned from %s", number, name);
        // A trunk's number outlives the assignment: only the owner is cleared, and
        // account_alias_add can hand the row out again.
        user_alias::rows.set(row, user_alias::user, str(), true, false);
    } else if (!users::rows.exists(account)) {
        // The account itself was deleted ("Deleted user"): its numbers go with
        // it, its own name a detail of that line, as when it was created.
        log_number(tenant, "Account number %s removed with the deleted user %s", number, name, number == name ? 6 : 4);
        user_alias::rows.delete_row(row);
    } else {
        log_number(tenant, "Account number %s deleted from %s", number, name);
        user_alias::rows.delete_row(row);
    }
    // Runs after the row is released or deleted, so the search for a successor cannot return it.
    account_primary_alias_repair(tenant, account, row);
}

void did_remove(int tenant, int alias_row) {
    int account = user_alias::rows.get(alias_row, user_alias::user).to_int();
    if (account == 0) {
        user_alias::rows.delete_row(alias_row);
        return;
    }
    // An account's last number stays and nothing changes. With two or more the removal goes ahead,
    // and a row tied to an existing trunk is then unassigned, not deleted.
    if (user_alias::rows.count(user_alias::user, str(account)) <= 1) return;
    account_alias_remove(tenant, account, user_alias::rows.get(alias_row, user_alias::name));
}

// Acts only if the removed row was the primary. If primary row 7 goes and row 9 remains, the alias
// cell becomes "9"; with no row left it is emptied.
void account_primary_alias_repair(int, int account, int removed_alias) {
    if (removed_alias <= 0 || users::rows.get(account, users::alias).to_int() != removed_alias) return;
    int first = user_alias::rows.find_first(user_alias::user, str(account));
    users::rows.set(account, users::alias, first > 0 ? str(first) : str(), true, false);
}

bool account_set_aliases(int tenant, int account, const std::vector<str>& names) {
    if (account <= 0) return false;
    // All names are checked before anything is written, so one bad name leaves the account as it
    // was. The result false therefore covers both a refusal and a list that changed nothing.
    if (account_names_check(names) != "ok") {
        for (const str& name : names)
            if (!account_name_is_valid(name))
                log_number(tenant, "Invalid account number %s for %s", name, account_name(account));
        return false;
    }
    std::set<str> current;
    for (int row : user_alias::rows.find_all(user_alias::user, str(account))) current.insert(user_alias::rows.get(row, user_alias::name));
    bool changed = false;
    // Additions come before removals. With 201 and 202 held and 202, 203 wanted, 203 is added
    // here, 201 is removed below and 202 is not touched. A name refused by account_alias_add does
    // not count as a change.
    for (size_t i = 0; i < names.size(); i++) {
        if (current.count(names[i])) continue;
        if (account_alias_add(tenant, account, names[i], i == 0) != 0) changed = true;
        // A name listed twice is assigned once.
        current.insert(names[i]);
    }
    // What is left afterwards are the names held but no longer wanted; an empty list leaves them
    // all.
    for (const str& name : names) current.erase(name);
    for (const str& name : current) {
        account_alias_remove(tenant, account, name);
        changed = true;
    }
    // The first name may have been held already and skipped by the loop above, so it is made
    // primary here. Comparing the alias cell reports a mere change of order as a change too.
    if (!names.empty()) {
        str before = users::rows.get(account, users::alias);
        account_alias_add(tenant, account, names[0], true);
        if (users::rows.get(account, users::alias) != before) changed = true;
    }
    return changed;
}
