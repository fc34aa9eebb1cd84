/*
 * Carries out a guest's arrival, departure and move on the extension of a room, and sets its
 * credit and access level. A move is built from the other two: it puts aside what a check-out
 * would destroy, checks the old room out and the new one in, then hands the saved things to the
 * new account. Everything is kept in account settings and tables, so the order of reads and writes
 * is what protects the data. Rooms are found by alias within the tenant, and an alias that leads
 * to no account changes nothing.
 */
#include "integrations/pms/pms_actions.h"
#include "calls/call_control.h"
#include "config/account_change.h"
#include "config/account_delete.h"
#include "config/account_list.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/adrbook_list.h"
#include "config/columns/adrbook.h"
#include "config/columns/cdre.h"
#include "config/columns/extensions.h"
#include "config/columns/messages.h"
#include "config/columns/users.h"
#include "config/endpoints.h"
#include "config/event_log.h"
#include "config/lookup.h"
#include "config/phone_control.h"
#include "core/format.h"
#include "core/log.h"
#include "features/codes/scheduled_calls.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/timezone.h"
#include <vector>

namespace {

const str value_true("true"), value_false("false");

void crm_log(int tenant, const str& text) { LOG_AT(log_crm, 6, tenant, text); }

// Gives 0 both for an unknown alias and for an account of another type, so that check-in and
// check-out never rewrite something that is not an extension. The credit and access level setters
// look up the alias without this type test.
int room_account(int tenant, const str& extension) {
    int account = account_find_by_alias(tenant, extension);
    if (account <= 0 || !(users::rows.get(account, users::type) == "extensions")) return 0;
    return account;
}

void log_activity(int account, const char* text) { extlog_add_for_account(account, event_origin{}, str(text)); }

// Settings a check-out empties so that they do not pass to the next guest; a new setting that
// belongs to the guest needs an entry here. Those that fall back to something other than empty,
// such as "dnd" to "false", are written in pms_check_out itself.
const char* const reset_to_empty[] = {
    "dnd_reason", "dnd_duration", "dnd_expiry", "dnd_forward", "dndflag", "mb_pin", "vm_indicator",
    "prompts", "cfa", "cfa_times", "cfa_numbers", "cfb", "cfb_times", "cfb_numbers", "cfn",
    "cfn_timeout", "cfn_times", "cfn_numbers", "cfr", "block_cid", "anonymous", "vmail_option",
    "email_vmail", "wakeup", "callback", "call_return", "call_redial", "lang_web", "lang_audio",
    "cell_dis", "cell_in"};

}  // namespace

// Drops control bytes without putting a space in their place: "Ann", a tab and "Lee" become
// "AnnLee", which pms_split_name then takes as one word.
str pms_clean_name(const str& name) {
    str out;
    for (int i = 0; i < name.length(); ++i)
        if (name.at(i) >= 0x20 && name.at(i) != 0x7f) out += char(name.at(i));
    return out;
}

// The last word is the second part and the words before it the first: "Ann van Dyke" gives "Ann
// van" and "Dyke", while "Lee" alone gives an empty first part and "Lee".
std::pair<str, str> pms_split_name(const str& name) {
    std::vector<str> words;
    for (int i = 0;; ++i) {
        str word = name.field(i, ' ');
        // An empty field is taken as the end of the text; it is the loop's only way out.
        if (word.empty()) break;
        words.push_back(word);
    }
    if (words.empty()) return {str(), str()};
    str first;
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (i > 0) first += ' ';
        first += words[i];
    }
    return {first, words.back()};
}

void pms_check_in(int tenant, const str& name, const str& extension) {
    crm_log(tenant, format_text("PMS: Checking in extension %s with name %s",
                                {format_arg_str(extension), format_arg_str(name)}));
    int account = room_account(tenant, extension);
    if (account == 0) {
        crm_log(tenant, format_text("PMS: Extension %s is not available", {format_arg_str(extension)}));
        return;
    }
    auto [first, last] = pms_split_name(pms_clean_name(name));
    // A repeated record for a guest already checked in under this name ends here, without new
    // activity entries or another resync of the phones.
    if (account_setting(account, extensions::first_name) == first && account_setting(account, extensions::display_name) == last &&
        account_setting(account, extensions::mb_enable) == "true" && account_setting(account, extensions::checked_in) == "true")
        return;
    log_activity(account, "Setting name from PMS");
    account_set_setting(account, extensions::first_name, first);
    account_set_setting(account, extensions::display_name, last);
    log_activity(account, "Enable mailbox from PMS");
    account_set_setting(account, extensions::mb_enable, value_true);
    log_activity(account, "Room check in from PMS");
    account_set_setting(account, extensions::checked_in, value_true);
    // Comes after the settings are written, so that the phones are not refreshed with the previous
    // name.
    account_resync_phones(account);
}

// Clears the departing guest's data, then puts the room's neutral name in place of the guest's.
// The room argument is only logged; the account comes from extension alone.
void pms_check_out(int tenant, const str& extension, const str& room) {
    crm_log(tenant, format_text("PMS: Checking out extension %s at room %s",
                                {format_arg_str(extension), format_arg_str(room)}));
    int account = room_account(tenant, extension);
    if (account == 0) {
        crm_log(tenant, format_text("PMS: Extension %s is not available", {format_arg_str(extension)}));
        return;
    }
    log_activity(account, "Reset extension settings from PMS");
    account_calls_hangup(account, false);
    mailbox_prompts_invalidate(tenant, account);
    // Goes by the account number, which is why pms_room_change puts messages under another number
    // before it calls this.
    account_messages_purge(tenant, account);
    for (int row : cdre::rows.find_all(cdre::u, str(account)))
        if (cdre::rows.get(row, cdre::dl).empty()) cdre::rows.set(row, cdre::dl, value_true, true);
    adrbook::rows.delete_rows(adrbook::user, str(account));
    adrbook_cache_invalidate(account);
    str word = dict_translate(str("usr_core_settings"), str("room"), domain_web_language(tenant));
    if (word.empty()) word = str("Room");
    account_set_setting(account, extensions::first_name, word);
    str room_setting = account_setting(account, users::room);
    // With an English word of "Room" and no room setting, account 101 is then shown as first name
    // "Room" and display name "101".
    account_set_setting(account, extensions::display_name, room_setting.empty() ? account_name(account) : room_setting);
    account_set_setting(account, extensions::position, str());
    account_set_setting(account, extensions::mb_enable, value_false);
    account_set_setting(account, extensions::checked_in, value_false);
    account_set_setting(account, extensions::access_level, str());
    account_set_setting(account, extensions::dnd, value_false);
    for (const char* name : reset_to_empty) account_set_setting(account, str(name), str());
    account_resync_phones(account);
}

void pms_set_credit(int tenant, const str& extension, const str& credit) {
    // An empty credit means no change, whereas pms_set_access_level stores an empty level and so
    // clears the old one.
    if (credit.empty()) return;
    int account = account_find_by_alias(tenant, extension);
    if (account <= 0) return;
    log_activity(account, "Set credit with PMS");
    users::rows.set(account, users::credit, credit, true, true);
}

void pms_set_access_level(int tenant, const str& extension, const str& level) {
    int account = account_find_by_alias(tenant, extension);
    if (account <= 0) return;
    log_activity(account, "Set access level");
    account_set_setting(account, extensions::access_level, level);
}

// Both rooms must resolve before anything is touched, so a wrong number on either side does not
// check the old guest out.
void pms_room_change(int tenant, const str& old_room, const str& new_room, const str& name, const str& level,
                     pms_move_kind kind) {
    int old_account = account_find_by_alias(tenant, old_room);
    int new_account = account_find_by_alias(tenant, new_room);
    if (old_account <= 0 || new_account <= 0) return;
    int_set moved = messages::rows.find_all(messages::user, str(old_account));
    // A temporary owner for the messages, positive and different from both accounts: with a row
    // count of 40 and a new account 40, it becomes 41.
    int interim = users::rows.row_count();
    while (interim == old_account || interim == new_account || interim <= 0) ++interim;
    for (int message : moved) messages::rows.set(message, messages::user, str(interim), true, true);
    // Read before the check-out, which empties the access level, do-not-disturb and wake-up
    // settings.
    str old_level = account_setting(old_account, extensions::access_level);
    bool old_dnd = false;
    str old_wakeup;
    if (kind == pms_move_kind::fias) {
        old_dnd = account_in_dnd(old_account, 0);
        old_wakeup = account_setting(old_account, extensions::wakeup);
    }
    pms_check_out(tenant, old_room, old_room);
    pms_check_in(tenant, name, new_room);
    // A level in the record wins; without one the guest keeps the level of the old room.
    pms_set_access_level(tenant, new_room, level.empty() ? old_level : level);
    for (int message : moved) messages::rows.set(message, messages::user, str(new_account), true, true);
    // Needs the messages under the new account already, to count them in its waiting indication.
    mwi_update_state(new_account);
    if (kind != pms_move_kind::fias) return;
    account_set_dnd_simple(new_account, str("admin"), old_dnd ? value_true : value_false);
    // The check-out emptied the wake-up setting of the old room; its scheduled call is removed
    // here as well, so that the room left behind is not rung.
    if (!old_wakeup.empty()) scheduled_call_remove(old_account, str("wakeup"), 0);
    // Written even when empty, so a wake-up time left in the new room does not reach the arriving
    // guest.
    account_set_setting(new_account, extensions::wakeup, old_wakeup);
}
