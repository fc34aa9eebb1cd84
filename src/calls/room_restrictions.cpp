/*
 * Judges a dialled number in stages: special numbers first, then accounts known by that alias,
 * then mailbox-prefix numbers, and what is left counts as an outside call. Each stage returns its
 * own verdict, so a number is judged by the first stage that recognises it. Refusals go through
 * one helper that logs and yields true, while permission is a plain false. Nothing is kept between
 * calls; the settings are looked up each time.
 */
#include "calls/room_restrictions.h"
#include "calls/call_queries.h"
#include "config/account_hooks.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/columns/users.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/log.h"
#include "storage/table.h"
#include "util/text.h"

namespace {

str tenant_cell(int tenant, column field) { return domains::rows.get(tenant, field); }

// The result is true in every case, so callers can log and refuse in one return statement. The
// line is formatted only if the general or the tenant's own log takes level 7, and it may go to
// both.
bool restricted(int tenant, int room, const str& number, bool to_room) {
    const char* format = to_room ? "Call from room %s to room %s restricted by policy" : "Call from room %s to %s restricted by policy";
    bool global = log_enabled(log_app, 7);
    bool own = tenant > 0 && log_enabled_for_domain(log_app, 7, tenant);
    if (global || own) {
        str line = format_text(format, {format_arg_str(account_name(room)), format_arg_str(number)});
        if (global) log_message(log_app, 7, tenant, line);
        if (own) log_message_for_domain(log_app, 7, tenant, line);
    }
    return true;
}

// The extension test comes first, so the euse setting is read for extensions only.
bool is_room(int account) { return account_is_extension(account) && account_setting(account, extensions::euse) == "hotel"; }

}  // namespace

// The prefix gives only a length: "8401" with prefix "8" yields "401". A text equal to the prefix
// yields an empty string.
str strip_prefix_length(const str& text, const str& prefix) {
    if (text.length() <= prefix.length()) return str();
    return text.substr(prefix.length());
}

// The list items are normalised here but the number is not, so the caller must pass it normalised.
// On no match index keeps its old value.
bool emergency_number_index(int tenant, const str& number, int& index) {
    int position = 0;
    for (const str& item : str_split(tenant_cell(tenant, domains::e911), ' ', -1)) {
        // Empty items do not advance the position, so extra blanks leave the numbering alone: in
        // "911  112" the second number has index 1.
        if (item.empty()) continue;
        if (account_normalize_phone_number(tenant, item) == number) {
            index = position;
            return true;
        }
        position++;
    }
    return false;
}

// The emergency list is tried last, so index is written only when no feature code matched before
// it.
bool number_is_special(int tenant, const str& number, int& index) {
    if (number.starts_with("*")) return true;
    if (has_code_prefix(number, tenant_cell(tenant, domains::code_govm))) return true;
    str wakeup = tenant_cell(tenant, domains::code_wakeup), credit = tenant_cell(tenant, domains::code_credit);
    // These two codes must match in full; the empty test keeps an unset code from matching an
    // empty number.
    if (!wakeup.empty() && number == wakeup) return true;
    if (!credit.empty() && number == credit) return true;
    for (column code : {domains::code_intercom, domains::code_callcell, domains::code_ob})
        if (has_code_prefix(number, tenant_cell(tenant, code))) return true;
    return emergency_number_index(tenant, account_normalize_phone_number(tenant, number), index);
}

bool account_in_number_list(int, int account, const str& list) {
    std::vector<str> names = account_alias_names(account);
    for (const str& item : str_split(list, ' ', -1)) {
        if (item.empty()) continue;
        if (item == "*") return true;
        // "40*" becomes the stem "40" and matches the name "401"; without the star only the name
        // "40" itself would match.
        bool prefix = item.ends_with("*");
        str stem = prefix ? item.left(item.length() - 1) : item;
        for (const str& name : names)
            if (prefix ? name.starts_with(stem) : name == stem) return true;
    }
    return false;
}

bool room_to_room_allowed(int tenant, int from_room, int to_room) {
    str rule = account_domain_system_setting(tenant, from_room, extensions::room2room, domains::room2room, setting_room2room);
    if (rule == "false") return false;
    if (rule == "last")
        return account_setting(from_room, extensions::display_name) == account_setting(to_room, extensions::display_name);
    if (rule == "name")
        return account_setting(from_room, extensions::display_name) == account_setting(to_room, extensions::display_name) &&
               account_setting(from_room, extensions::first_name) == account_setting(to_room, extensions::first_name);
    if (rule == "department")
        return users::rows.get(from_room, users::department) == users::rows.get(to_room, users::department);
    // An empty or unknown rule allows the call; only "false", "last", "name" and "department" can
    // forbid it.
    return true;
}

bool room_call_restricted(int tenant, int room, const str& number) {
    str room2acc = account_or_domain_setting(tenant, room, extensions::room2acc, domains::room2acc);
    int index = 0;
    if (number_is_special(tenant, number, index)) {
        // These codes stay open to a room whatever its room2acc says, but only when dialled
        // exactly.
        for (column code : {domains::code_govm, domains::code_wakeup, domains::code_cleanup}) {
            str value = tenant_cell(tenant, code);
            if (!value.empty() && number == value) return false;
        }
        if (room2acc.empty()) return false;
        // Here the items are compared whole with the number as dialled; a trailing "*" is no
        // wildcard as it is in account_in_number_list.
        for (const str& item : str_split(room2acc, ' ', -1))
            if (!item.empty() && item == number) return false;
        return restricted(tenant, room, number, false);
    }
    int target = account_find_by_alias(tenant, number);
    if (!target) {
        str prefix = tenant_cell(tenant, domains::mb_prefix);
        if (!prefix.empty() && number.starts_with(prefix)) {
            // With prefix "8", dialling "8401" looks up the mailbox of "401"; the checks below
            // then treat it as a direct call to that account would be.
            int box = account_find_by_alias(tenant, strip_prefix_length(number, prefix));
            if (!account_is_extension(box)) return restricted(tenant, room, number, false);
            if (is_room(box))
                return room_to_room_allowed(tenant, room, box) ? false : restricted(tenant, room, number, true);
            if (!room2acc.empty() && !account_in_number_list(tenant, box, room2acc))
                return restricted(tenant, room, number, false);
            return false;
        }
        // Only the exact value "false" closes outside calls; an unset room2trunk leaves them open.
        if (tenant_cell(tenant, domains::room2trunk) == "false") return restricted(tenant, room, number, false);
        return false;
    }
    if (is_room(target))
        return room_to_room_allowed(tenant, room, target) ? false : restricted(tenant, room, number, true);
    if (!room2acc.empty() && !account_in_number_list(tenant, target, room2acc))
        return restricted(tenant, room, number, false);
    return false;
}
