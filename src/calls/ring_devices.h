// Ringing an account: whether it can take another call, and one outbound leg
// per registered device and per mobile app to wake, all in one call object and
// linked to the calling leg.
#pragma once
#include "core/int_set.h"
#include "core/registry.h"
#include "core/str.h"
#include "sip/name_addr.h"

struct registration_sets;

// The product token that starts the User-Agent of the system's own mobile app.
extern const char* const mobile_app_product;

// internal_caller: 1 for a caller inside the system, 0 for an outside one;
// strict makes any active leg count as busy.
bool account_can_take_call(int account, bool check_call_waiting, bool strict, int internal_caller);
// The same for an account that is no door opener, with its cw and lines
// settings as account_setting reads them: a queue asks it of many agents at
// every step of a waiting call, from what it keeps of them.
bool account_can_take_call_given(int account, const str& cw, const str& lines, bool check_call_waiting, bool strict,
                                 int internal_caller);
// How the devices of an account are rung for a call. Every field has its
// initialiser, so that a caller names only the fields it sets.
struct ring_request {
    int call_object = 0;
    int calling_leg = 0;          // the leg the new legs are linked to
    name_addr from{};             // the new legs' From and To
    name_addr to{};
    str preferred_identity{};     // the calling leg's ppi; empty where the caller hands none on
    int language_account = 0;     // whose web language the word "anonymous" is in
    int called_account = 0;
    bool keep_identity = false;   // a caller who withholds the identity is shown all the same
};

// One leg per device of the sets and per app to wake; the new leg ids.
int_set ring_account_devices(const registration_sets& devices, const ring_request& request);
// Devices of that User-Agent want the called account's name in the To URI.
bool ua_wants_to_header_change(int tenant, const str& user_agent);
// The user agents whose answer is kept, those that want the change or the
// others; tests read the bound that peers' free texts must not get past.
int ua_header_change_cached(bool wanted);
bool is_mobile_app_user_agent(const str& user_agent);
// Adds a "[teams]" entry for the tenant's first enabled Teams trunk to the
// call's dial plan unless the plan reaches one of those trunks already.
void ensure_teams_dial_plan_entry(int call_object);

// ---- what the areas above take over ----
// The account has an external call going on now.
// Filled by the phone buttons and dialog subscriptions.
extern provider<bool(int account)> account_external_call;
// The host name under which devices at the raw address reach the web server;
// the web layer registers it. Empty: no web address for ring tones.
// Filled by phone provisioning.
extern provider<str(int tenant, const str& address)> web_host_for_address;
// Dial plans: an outbound leg for the call to the number on behalf of the
// account (priority, INT_MIN for every entry of the plan; cell-phone flag); a
// result code (0: placed) and the new leg. Registered by the outbound trunk
// calls; without them no outbound call is placed.
// Filled by the outbound trunk calls.
extern provider<int(int call, int leg, int account, const str& number, int priority, bool cell_phone, int& new_leg)>
    place_outbound_call;
