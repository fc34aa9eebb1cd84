/*
 * Keeps the stored epid of accounts current, deletes registrations with their follow-up reports,
 * and discards recorded prompts. The epid and registration paths both compare the table's state
 * around a write: holders are counted before and after the epid changes, and a registration's
 * cells are read before its row goes. Work above the configuration is reached through the
 * providers and the event defined first.
 */
#include "config/endpoints.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "config/columns/extensions.h"
#include "config/columns/regidx.h"
#include "config/columns/registrations.h"
#include "config/columns/users.h"
#include "config/event_log.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/media_file_removal.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/str.h"
#include "storage/table.h"
#include "util/json.h"
#include "util/random.h"

provider<str(int, int, bool&)> epid_from_script("epid_from_script", provider_need::required);
provider<void(int, const str&)> location_event("location_event", provider_need::optional);
provider<void(int, const str&)> registration_event_report("registration_event_report", provider_need::required);
provider<void(int, int, int64_t, const str&, const str&, const str&, int)> registration_history_add(
    "registration_history_add", provider_need::required);
provider<void(int)> extension_touch_lastcall("extension_touch_lastcall", provider_need::optional);
named_event<int, int> registration_removed("registration_removed");

namespace {

const str users_epid("epid");
const str leg_state("state");
const str leg_inbound("inbound");

// The number of the tenant's accounts holding the epid.
int epid_holders(int tenant, const str& epid) { return users::rows.count(users::domain, str(tenant), users::epid, epid); }

void tell_location(int account, const char* event) { location_event(account, str(event)); }

}  // namespace

// The search spans all tenants. Nothing is reserved: the number counts as taken only once it is
// stored in a users row, so two calls without a store in between could return the same one.
str epid_generate() {
    for (;;) {
        str epid = random_string_from_alphabet(10, str("0123456789"));
        if (users::rows.find(users::epid, epid) == 0) return epid;
    }
}

void account_sync_epid(const event_origin& origin, int tenant, int account) {
    if (account <= 0) return;
    str stored = users::rows.get(account, users::epid);
    str computed = account_setting(account, users_epid);
    if (setting_value(setting_location_provider).length() > 0) {
        // The script's answer replaces the setting only when it reports found; an empty answer
        // with found true clears the epid.
        bool found = false;
        str scripted = epid_from_script(tenant, account, found);
        if (found) computed = scripted;
    }
    if (computed == stored) return;
    // Counted before the row is rewritten, so 1 means this account is the last holder. If two
    // accounts share epid 100 and one moves to 200, the count for 100 is 2 and no deletion is
    // told.
    if (stored.length() > 0 && epid_holders(tenant, stored) == 1) {
        extlog_add_for_account(account, origin, format_text("Delete EPID %s", {format_arg_str(stored)}));
        tell_location(account, "endpoint-delete");
    }
    users::rows.set(account, users::epid, computed, true, true);
    // Now the account's own row is already included, so 1 means it is the first holder. In the
    // example above, 200 is told as created if nobody else in the tenant has it.
    if (computed.length() > 0 && epid_holders(tenant, computed) == 1) {
        extlog_add_for_account(account, origin, format_text("Add EPID %s", {format_arg_str(computed)}));
        tell_location(account, "endpoint-create");
    }
}

void registration_delete(int registration) {
    if (!registrations::rows.exists(registration)) return;
    int account = registrations::rows.get(registration, registrations::fuser).to_int();
    int tenant = registrations::rows.get(registration, registrations::domain).to_int();
    // A row with an empty event cell is a binding. Other rows go without report, history entry or
    // event, but their index rows are removed just the same.
    bool binding = registrations::rows.get(registration, registrations::event).length() == 0;
    if (binding) {
        str adr = registrations::rows.get(registration, registrations::adr);
        str agent = registrations::rows.get(registration, registrations::user_agent);
        registration_event_report(
            account, format_text("Delete registration for account %s contact %s for user-agent %s",
                                 {format_arg_str(account_name(account)), format_arg_str(adr), format_arg_str(agent)}));
        extension_touch_lastcall(account);
        int remaining = 0;
        // The row being deleted is still in the table and has to be left out of the count.
        for (int r : registrations::rows.find_all(registrations::tuser, str(account), registrations::event, str()))
            if (r != registration) remaining++;
        registration_history_add(tenant, account, int64_t(usec_time::now().seconds()), agent, adr,
                                 registrations::rows.get(registration, registrations::contact), remaining);
    }
    regidx::rows.delete_rows(regidx::reg, str(registration));
    registrations::rows.delete_row(registration);
    // Emitted after both deletions, so a listener that counts registrations no longer finds this
    // one.
    if (binding) registration_removed.emit(tenant, account);
}

void registrations_delete_where(const str& column, const str& value) {
    // The ids are collected before the first deletion, so the walk doesn't run over a changing
    // table; an id that has vanished meanwhile is skipped by registration_delete.
    int_set rows = registrations::rows.find_all(column_named(registrations::rows, column), value);
    for (int r : rows) registration_delete(r);
}

void mailbox_prompts_invalidate(int tenant, int account) {
    json_value prompts = json_value::from_text(account_setting(account, extensions::prompts));
    // An empty or malformed setting isn't an object and discards nothing. For account 42, "name"
    // leads to recordings/name42.wav and "personal3" to recordings/personal42-3.wav. The setting
    // itself stays unchanged.
    if (prompts.type() != json_type_object) return;
    auto drop = [&](const str& path) { media_file_discard(tenant, path); };
    if (prompts.get_bool(str("name"), false)) drop(format_text("recordings/name%d.wav", {format_arg_int(account)}));
    for (int i = 1; i <= 5; i++)
        if (prompts.get_bool(format_text("personal%d", {format_arg_int(i)}), false))
            drop(format_text("recordings/personal%d-%s.wav", {format_arg_int(account), format_arg_str(str(i))}));
}
