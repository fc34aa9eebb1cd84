// Endpoint ids of accounts, removal of registrar rows with their consequences,
// the call legs an account has, and the deletion of an account's recorded
// mailbox prompts.
#pragma once
#include "core/int_set.h"
#include "core/registry.h"
#include <cstdint>

class str;
struct event_origin;

// ---- what the endpoint code reaches above the configuration ----
// Scripts: the EPID the emergency-location script computes; found false keeps
// the account's own epid setting. Without it the setting counts.
// Filled by the JavaScript hooks.
extern provider<str(int tenant, int account, bool& found)> epid_from_script;
// Scripts: "endpoint-create" or "endpoint-delete" for the account.
// Filled by the JavaScript hooks.
extern provider<void(int account, const str& event)> location_event;
// Registrar: the registration-lost report at the account's log level.
extern provider<void(int account, const str& text)> registration_event_report;
// Registrar: appends an ended binding to the account's history.
extern provider<void(int tenant, int account, int64_t wall_seconds, const str& user_agent, const str& address,
                     const str& contact, int remaining)>
    registration_history_add;
// Call records: the extension's last call time becomes now.
// Filled by the call records.
extern provider<void(int account)> extension_touch_lastcall;
// A binding's row is gone (tenant, account): the removal counters and the
// registration statistics follow it.
extern named_event<int, int> registration_removed;

// Ten random decimal digits that no account holds as its epid.
str epid_generate();
// Brings the stored epid in line with the computed one (the account's epid
// setting, or the location script's answer when location_provider is set),
// telling the location service when an epid gets its first or loses its last
// holder in the tenant.
void account_sync_epid(const event_origin& origin, int tenant, int account);

// Removes one registrations row with its index rows; for a binding also the
// registration-lost report, the history entry, the counters and statistics.
void registration_delete(int registration);
// registration_delete for every row whose cell equals the value, ascending.
void registrations_delete_where(const str& column, const str& value);

// Deletes the mailbox prompts the account's prompts setting marks as recorded.
void mailbox_prompts_invalidate(int tenant, int account);
