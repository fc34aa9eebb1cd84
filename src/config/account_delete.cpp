/*
 * Removes an account with the data filed under its id, or empties an extension while keeping the
 * account. Rows hold the names of files, index entries and linked rows, so values are read or used
 * before their row goes. account_delete works from the dependent tables towards the users row,
 * then handles names, caches and the closing event. extension_reset and extension_cleanup share
 * another path: copy some settings, remove data, clear the type row, write the settings back if
 * asked, then call account_sync_epid.
 */
#include "config/account_delete.h"
#include "core/dialog_state.h"
#include "config/account_change.h"
#include "config/account_numbers.h"
#include "config/account_refs.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/adrbook_list.h"
#include "config/catalogue.h"
#include "config/columns/acds.h"
#include "config/columns/adrbook.h"
#include "config/columns/apptokens.h"
#include "config/columns/attendants.h"
#include "config/columns/availbegin.h"
#include "config/columns/availdata.h"
#include "config/columns/cdre.h"
#include "config/columns/chat.h"
#include "config/columns/chist.h"
#include "config/columns/extensions.h"
#include "config/columns/extlog.h"
#include "config/columns/fcmregs.h"
#include "config/columns/groups.h"
#include "config/columns/hoots.h"
#include "config/columns/images.h"
#include "config/columns/ipeis.h"
#include "config/columns/ivrnodes.h"
#include "config/columns/login.h"
#include "config/columns/macs.h"
#include "config/columns/messages.h"
#include "config/columns/schedules.h"
#include "config/columns/users.h"
#include "config/columns/webpages.h"
#include "config/email_index.h"
#include "config/endpoints.h"
#include "config/event_log.h"
#include "config/groups.h"
#include "config/mac_assign.h"
#include "config/media_file_removal.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include <iterator>
#include <set>
#include <vector>

// Two of these have a fallback: scheduled_conference_delete and voicemail_message_delete are
// tested with provided(), and the rows are deleted directly when nothing has filled them.
provider<void(int, int, int64_t)> chat_index_remove("chat_index_remove", provider_need::optional);
provider<void(int)> scheduled_conference_delete("scheduled_conference_delete", provider_need::optional);
provider<void(int, bool)> account_calls_hangup("account_calls_hangup", provider_need::optional);
provider<void(int)> voicemail_message_delete("voicemail_message_delete", provider_need::optional);
provider<bool(int)> mwi_update_state("mwi_update_state", provider_need::optional);
provider<void(int, const str&)> buttons_load_mac_profile("buttons_load_mac_profile", provider_need::optional);
provider<void(int, const str&)> buttons_load_ipei_profile("buttons_load_ipei_profile", provider_need::optional);
named_event<int, int> account_apps_removed("account_apps_removed");
named_event<int, int> account_deleted("account_deleted");

namespace {

const str col_ref("ref");
const str reg_tuser("tuser");
const str reg_fuser("fuser");
const str value_true("true");

// The settings a reset writes back when the credentials are kept, in order.
const column reset_kept[] = {extensions::password, extensions::web_pass, extensions::mb_pin,   extensions::euse,
                             extensions::edest,    extensions::eani,     extensions::max_regs, extensions::mfcm};
// Differs from reset_kept: ldap_pass is kept as well, while edest, eani, max_regs and mfcm are
// not.
const column cleanup_kept[] = {extensions::password, extensions::web_pass, extensions::ldap_pass, extensions::mb_pin,
                               extensions::euse};

void discard_cells(int tenant, table& t, int row, std::initializer_list<column> cells) {
    for (column c : cells) media_file_discard(tenant, t.get(row, c));
}

// The files go first, because their names are read from the row that is deleted last.
void message_purge(int tenant, int message) {
    media_file_discard(tenant, messages::rows.get(message, messages::filename));
    media_file_discard(tenant, messages::rows.get(message, messages::mp3));
    messages::rows.delete_row(message);
}

// The account's chats go with the account; a conversation another account
// held with it keeps the account's name instead of its id.
void extension_chats_delete(int tenant, int account, const str& name) {
    str a(account);
    for (int row : chist::rows.find_all(chist::u, a)) {
        // The index call needs a value from the chist row, and the chat rows are found by its row
        // number, so the row itself goes last.
        chat_index_remove(tenant, row, chist::rows.get(row, chist::s).to_long());
        chat::rows.delete_rows(chat::r, str(row));
        chist::rows.delete_row(row);
    }
    // For account 17 this looks for "@17". The account's own rows are gone by now, so they are not
    // rewritten.
    str peer = format_text("@%d", {format_arg_int(account)});
    for (int row : chist::rows.find_all(chist::n, peer)) chist::rows.set(row, chist::n, name, true);
}

// Must run while the users row exists, since the type and the type row's number come from it. The
// branches clear up what the type row refers to, which is why the row itself is deleted at the
// very end.
void type_row_delete(int tenant, int account, const str& name) {
    str type = users::rows.get(account, users::type);
    if (!account_type_is_valid(type)) return;
    table& t = table_by_name(type);
    int row = users::rows.get(account, users::id).to_int();
    if (type == extensions_table_name) {
        account_set_macs(account, tenant, std::set<str>());
        email_index_remove(tenant, account, account_setting(account, extensions::email_address));
        mailbox_prompts_invalidate(tenant, account);
        extension_chats_delete(tenant, account, name);
    } else if (type == attendants_table_name) {
        discard_cells(tenant, t, row, {attendants::wavfile, attendants::wf1, attendants::wf2, attendants::wf3, attendants::wf4, attendants::wf5});
    } else if (type == hoots_table_name) {
        str record = t.get(row, hoots::record);
        // With any other record value, the file named in wavfile is left alone.
        if (record == "static" || record == "trigger") media_file_discard(tenant, t.get(row, hoots::wavfile));
    } else if (type == ivrnodes_table_name) {
        media_file_discard(tenant, t.get(row, ivrnodes::wavfile));
    } else if (type == acds_table_name) {
        discard_cells(tenant, t, row,
                      {acds::wavfile0, acds::wavfile1, acds::wavfile2, acds::wavfile3, acds::wavfile4, acds::wavfile5,
                       acds::wavfile6, acds::wavfile7, acds::wavfile8, acds::wavfile9});
    } else if (type == conferences_table_name) {
        for (int schedule : schedules::rows.find_all(schedules::id, str(account))) {
            if (scheduled_conference_delete.provided()) scheduled_conference_delete(schedule);
            else schedules::rows.delete_row(schedule);
        }
    }
    // An account that was never linked to a type row can have 0 here.
    if (row > 0 && t.exists(row)) t.delete_row(row);
}

void adrbook_delete(int account) {
    adrbook::rows.delete_rows(adrbook::user, str(account));
    adrbook_cache_invalidate(account);
}

struct kept_setting {
    column setting;
    str value;
};

// Copies the values out so that they outlive extension_row_clear, and so has to be called before
// it.
std::vector<kept_setting> settings_keep(int account, const column* settings, int count) {
    std::vector<kept_setting> kept;
    for (int i = 0; i < count; i++) kept.push_back({settings[i], account_setting(account, settings[i])});
    return kept;
}

// Empties the row without deleting it, so users::id stays valid and settings can be written back.
// The address leaves the index first, while the row still has it.
void extension_row_clear(int account) {
    int row = users::rows.get(account, users::id).to_int();
    if (row <= 0 || !extensions::rows.exists(row)) return;
    email_index_remove(account_domain_id(account), account, extensions::rows.get(row, extensions::email_address));
    extensions::rows.clear_row(row);
}

// Goes through account_set_setting, so a value that differs from the cleared row brings its
// follow-ups along: a restored password enters the password history and updates the registrations.
void settings_restore(int account, const std::vector<kept_setting>& kept) {
    for (const kept_setting& k : kept) account_set_setting(account, k.setting, k.value);
}

}  // namespace

void account_delete(int account) {
    if (account <= 0) return;
    // Tenant, name and numbers are looked up now, because the rows that give them are deleted
    // below and later steps still need them.
    int tenant = account_domain_id(account);
    str name = account_name(account);
    std::vector<str> numbers = account_alias_names(account);
    str a(account);
    LOG_AT_WITH_DOMAIN(log_config, 1, tenant, format_text("Deleted user %s", {format_arg_str(name)}));
    registrations_delete_where(reg_tuser, a);
    registrations_delete_where(reg_fuser, a);
    login::rows.delete_rows(login::e, a);
    adrbook::rows.delete_rows(adrbook::user, a);
    if (users::rows.get(account, users::type) == extensions_table_name) adrbook_cache_invalidate(account);
    webpages::rows.delete_rows(webpages::user, a);
    // Guarded because writing a cell of a missing row would create that row.
    if (users::rows.exists(account)) users::rows.set(account, users::location, str(), true, false);
    account_sync_epid(event_origin(), tenant, account);
    extlog::rows.delete_rows(extlog::u, a);
    images::rows.delete_rows(images::user, a);
    // Limited to tokens of type "user"; account_apps_remove selects by factor "app" instead.
    apptokens::rows.delete_rows(apptokens::user, a, apptokens::type, str("user"));
    availdata::rows.delete_rows(availdata::user, a);
    availdata::rows.delete_rows(availdata::group, a);
    availbegin::rows.delete_rows(availbegin::user, a);
    availbegin::rows.delete_rows(availbegin::group, a);
    for (int group : groups::rows.find_all(groups::owner, a)) group_delete(tenant, group);
    // The empty list stands for an account with no names left. Its names are still stored at this
    // point and are removed further down.
    account_references_update(tenant, account, std::vector<str>());
    type_row_delete(tenant, account, name);
    account_messages_purge(tenant, account);
    fcmregs::rows.delete_rows(fcmregs::user, a);
    ipeis::rows.delete_rows(ipeis::user, a);
    // type_row_delete reads the type and row number from this row, so it must have run before.
    users::rows.delete_row(account);
    dialog_state_forget(account);
    // The names go after the row, each named from the account it was taken
    // from: the row that would give that name is gone by now.
    for (const str& number : numbers) account_alias_remove(tenant, account, number, name);
    // Rebuilt once the row and the names are gone, so that the deleted account is not picked up
    // again.
    group_cache_rebuild(tenant);
    mailbox_group_cache_clear(tenant);
    // Subscribers get bare ids: the account's rows can no longer be looked up when they run.
    account_deleted.emit(tenant, account);
}

void account_messages_purge(int tenant, int account) {
    for (int message : messages::rows.find_all(messages::user, str(account))) message_purge(tenant, message);
}

void account_apps_remove(int account) {
    int tenant = account_domain_id(account);
    str a(account);
    fcmregs::rows.delete_rows(fcmregs::user, a);
    apptokens::rows.delete_rows(apptokens::user, a, apptokens::factor, str("app"));
    account_apps_removed.emit(tenant, account);
}

// The settings are copied even when keep_credentials is false, and are then simply dropped. The
// order copy, clear, restore is essential, and account_sync_epid follows the restore so that it
// runs with the final settings in place.
void extension_reset(int account, const event_origin& origin, bool keep_credentials, bool remove_apps) {
    int tenant = account_domain_id(account);
    std::vector<kept_setting> kept = settings_keep(account, reset_kept, int(std::size(reset_kept)));
    account_calls_hangup(account, false);
    mailbox_prompts_invalidate(tenant, account);
    account_messages_purge(tenant, account);
    // These rows are kept and marked, not deleted; one whose dl is already filled keeps its value.
    for (int row : cdre::rows.find_all(cdre::u, str(account)))
        if (cdre::rows.get(row, cdre::dl).empty()) cdre::rows.set(row, cdre::dl, value_true, true);
    adrbook_delete(account);
    if (remove_apps) account_apps_remove(account);
    extension_row_clear(account);
    if (keep_credentials) settings_restore(account, kept);
    account_sync_epid(origin, tenant, account);
    extlog_add_for_account(account, origin, str("Reset extension"));
}

void extension_cleanup(int account, const event_origin& origin, bool keep_credentials) {
    int tenant = account_domain_id(account);
    std::vector<kept_setting> kept = settings_keep(account, cleanup_kept, int(std::size(cleanup_kept)));
    account_calls_hangup(account, false);
    mailbox_prompts_invalidate(tenant, account);
    account_messages_purge(tenant, account);
    adrbook_delete(account);
    // A reset leaves this to its caller through remove_apps; a cleanup does it in every case.
    account_apps_remove(account);
    // The DECT bases of its handsets keep their buttons; the handsets are
    // cleared below.
    for (int phone : account_listed_phone_ids(account)) {
        // Both cells are emptied and saved once, with the second write; only then is the empty
        // profile loaded.
        macs::rows.set(phone, macs::buttons, str(), false, false);
        macs::rows.set(phone, macs::templ, str(), true, false);
        buttons_load_mac_profile(phone, str());
    }
    for (int handset : ipeis::rows.find_all(ipeis::user, str(account))) {
        ipeis::rows.set(handset, ipeis::buttons, str(), false, false);
        ipeis::rows.set(handset, ipeis::templ, str(), true, false);
        buttons_load_ipei_profile(handset, str());
    }
    extension_row_clear(account);
    if (keep_credentials) settings_restore(account, kept);
    account_sync_epid(origin, tenant, account);
    extlog_add_for_account(account, origin, str("Cleanup extension"));
}

// Unlike account_messages_purge, this prefers the voicemail provider for each message and calls
// mwi_update_state, once, after the last message is gone.
void mailbox_messages_delete(int account) {
    int tenant = account_domain_id(account);
    for (int message : messages::rows.find_all(messages::user, str(account))) {
        if (voicemail_message_delete.provided()) voicemail_message_delete(message);
        else message_purge(tenant, message);
    }
    mwi_update_state(account);
}

void mailbox_clear(int account) {
    mailbox_prompts_invalidate(account_domain_id(account), account);
    mailbox_messages_delete(account);
}
