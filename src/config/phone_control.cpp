/*
 * Tells phones to reboot or fetch their settings again, and switches accounts on and off. Phones
 * with a current registration get a notify through it; the other phones of an account are marked
 * in their macs row instead. The domain-wide and system-wide calls run the single-account resync
 * for each extension, and disabling or enabling writes the account's cell before it rebuilds the
 * tenant's group cache.
 */
#include "config/phone_control.h"
#include "config/accounts.h"
#include "config/columns/macs.h"
#include "config/columns/registrations.h"
#include "config/columns/users.h"
#include "config/endpoints.h"
#include "config/groups.h"
#include "config/mac_assign.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "storage/table.h"
#include <set>

provider<str(const str&, bool)> check_sync_event("check_sync_event", provider_need::optional);
provider<void(int, int, const str&, const str&, const str&)> subscription_send_notify("subscription_send_notify",
                                                                                   provider_need::optional);

namespace {

const str type_extensions("extensions");
const str reg_tuser("tuser");
const str reg_fuser("fuser");

bool is_extension(int account) { return account > 0 && users::rows.get(account, users::type) == type_extensions; }

// slot_count chooses the argument, not a number of them: 0 puts text_arg into the format, anything
// else int_arg, so the format must hold "%s" or "%d" to match. The text is built only when the
// system log or the tenant's own log wants it, and it may go to both.
void general_log(int level, int tenant, const char* format, int slot_count, const str& text_arg, int int_arg) {
    bool system = log_enabled(log_general, level);
    bool own = tenant > 0 && log_enabled_for_domain(log_general, level, tenant);
    if (!system && !own) return;
    str text = slot_count == 0 ? format_text(format, {format_arg_str(text_arg)})
                               : format_text(format, {format_arg_int(int_arg)});
    if (system) log_message(log_general, level, tenant, text);
    if (own) log_message_for_domain(log_general, level, tenant, text);
}

// The account's current contacts: REGISTER bindings (no event) for it.
int_set active_registrations(int account) { return registrations::rows.find_all(registrations::tuser, str(account), registrations::event, str()); }

// Without a registered sender nothing happens. The event is worked out per registration, from the
// user agent it gave, so one account's phones of different makes can get different ones.
void tell(int registration, bool reboot) {
    if (!subscription_send_notify.provided()) return;
    str event = check_sync_event(registrations::rows.get(registration, registrations::user_agent), reboot);
    subscription_send_notify(registrations::rows.get(registration, registrations::domain).to_int(), registration, event, str(), str());
}

}  // namespace

void account_reboot_phones(int account) {
    if (!is_extension(account)) return;
    general_log(1, account_domain_id(account), "Reboot accounts initiated from the web interface on user id %s", 0,
                account_name(account), 0);
    for (int r : active_registrations(account)) tell(r, true);
}

// Works in two passes. Registered contacts of an extension are notified at once and their macs
// rows remembered; then each phone of the account that was not among them is marked. With phones 4
// and 9 and only 4 registered, 4 gets the notify and 9 the mark.
void account_resync_phones(int account) {
    std::set<int> reached;
    if (is_extension(account)) {
        general_log(7, account_domain_id(account), "Resync accounts initiated from the web interface on user id %s", 0,
                    account_name(account), 0);
        for (int r : active_registrations(account)) {
            tell(r, false);
            str un = registrations::rows.get(r, registrations::un);
            // The contact's user name links it to its macs row. An empty name is not looked up,
            // and 0 means no such row; that contact was notified all the same but spares no phone
            // the mark.
            int phone = un.length() ? macs::rows.find(macs::adr, un) : 0;
            if (phone) reached.insert(phone);
        }
    }
    // Accounts of other types skip the notify pass but still have their phones marked.
    if (account <= 0) return;
    for (int phone : account_phone_ids(account))
        if (!reached.count(phone)) macs::rows.set(phone, macs::check_sync, str("false"), true, true);
}

void domain_resync_phones(int tenant) {
    for (int a : users::rows.find_all(users::domain, str(tenant), users::type, type_extensions)) account_resync_phones(a);
}

void resync_all_extension_phones() {
    for (int a : users::rows.find_all(users::type, type_extensions)) account_resync_phones(a);
}

void account_disable(int account) {
    if (account <= 0) return;
    general_log(1, account_domain_id(account), "Disable user initiated from the web interface on user id %d", 1, str(),
                account);
    users::rows.set(account, users::disabled, str("true"), true, true);
    if (is_extension(account)) {
        // Rows that name the account in either column go, so a disabled extension keeps no
        // registration.
        registrations_delete_where(reg_tuser, str(account));
        registrations_delete_where(reg_fuser, str(account));
    }
    // Groups and scopes hold only active accounts; nothing else rebuilds the
    // cache when an account's state alone changes.
    group_cache_rebuild(account_domain_id(account));
}

// Registrations deleted by account_disable are not restored here. The rebuild comes after the
// write because the cache holds only active accounts and would otherwise still leave this one out.
void account_enable(int account) {
    if (account <= 0) return;
    general_log(1, account_domain_id(account), "Enable user initiated from the web interface on user id %d", 1, str(),
                account);
    users::rows.set(account, users::disabled, str("false"), true, true);
    group_cache_rebuild(account_domain_id(account));
}
