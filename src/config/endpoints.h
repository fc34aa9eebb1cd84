// Endpoint ids of accounts, removal of registrar rows with their consequences,
// the call legs an account has, and the deletion of an account's recorded
// mailbox prompts.
#pragma once

class str;
struct event_origin;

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

// Legs of the account's extension, and those that count as active calls.
int account_leg_count(int account);
int account_active_leg_count(int account);

// Deletes the mailbox prompts the account's prompts setting marks as recorded.
void mailbox_prompts_invalidate(int tenant, int account);
