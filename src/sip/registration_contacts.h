// Which registrations reach an account: the desk phones, browser clients,
// Teams delivery and app tokens to wake for a call, the live subscriptions of
// an account or a watched key, and who may watch or pick up whom. Also the
// names of address-book and synced contacts.
#pragma once
#include "core/int_set.h"
#include "core/registry.h"
#include "core/str.h"

class usec_time;

struct registration_sets {
    int_set contacts;       // live registrations rows to ring
    int_set teams;          // the account itself when Teams calling reaches it
    int_set push;           // fcmregs rows whose app has to be woken
    int_set webrtc_push;    // browser rows of contacts whose Call-ID is an app token
    // The webrtc_push rows are among the contacts: they are not asked.
    bool empty() const { return contacts.empty() && teams.empty() && push.empty(); }
};

// A contact whose URI says wrtc=true is a browser client.
bool registration_contact_is_webrtc(const str& contact);
// Live: an empty date, or one not more than 1.5 seconds past; an expired row is
// deleted.
bool registration_is_live(int row, usec_time now);

registration_sets account_call_registrations(int account);
// The size of account_call_registrations(account).contacts, without the
// look-ups of the other sets.
int account_call_contact_count(int account);
registration_sets account_subscriptions(int account, const str& event);
// The live subscriptions of the tenant to a watched key (a star code's lamps).
registration_sets resource_subscriptions(int tenant, const str& key, const str& event);
// Live desk phones (REGISTER rows that are no browser clients) of the tenant.
int domain_registered_device_count(int tenant);

// The extension of the tenant whose cfr (hot-desking login) is the text, the
// first in row order whose account exists; 0 when none.
int find_extension_by_cfr(int tenant, const str& name);
// Whose desk phones ring for the account: the account its cfr names when that
// exists, else the account itself.
int delivery_account(int account);

// Registered by the call queues: whether the account is an agent of the queue
// (false when the queue account is no queue). Absent: nobody is an agent.
// Filled by the call queues.
extern provider<bool(int account, int queue)> acd_is_agent;
enum class hunt_stages : uint8_t { all, first_only };
// Registered by the hunt groups: whether the account is listed in the group's
// stages. Absent: nobody is a member.
// Filled by the hunt groups.
extern provider<bool(int account, int hunt_group, hunt_stages stages)> hunt_group_is_member;

// The account belongs to the queue, hunt group or park orbit.
bool group_member_of(int tenant, int group, int account);
bool blf_permitted(int tenant, int watched, int watcher);
bool pickup_permitted(int tenant, int target, int picker);
// The account may watch the park orbit or pick calls up from it.
bool blf_or_pickup_permitted(int tenant, int orbit, int account);
// The account may watch the extension because the extension's mailbox groups
// include it.
bool mailbox_group_member(int tenant, int mailbox, int account);

str address_book_entry_name(int row);
str synced_contact_name(int row);
