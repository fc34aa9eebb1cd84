// Call objects and their legs as rows of the object stores cobjs and legs:
// creating a leg, the state changes of both with what they tell the lamp
// fields, WebSocket clients and scripts, the active-leg sets, Call-IDs of new
// legs, and the small readers the call applications share.
#pragma once
#include "calls/call_records.h"
#include "calls/call_queries.h"
#include "core/int_set.h"
#include "core/registry.h"
#include "core/str.h"

bool cobj_exists(int call_object);
// A new legs row for the call object; its id.
int leg_create(bool inbound, const str& port_key, const str& call_id, const str& from, const str& to,
               const str& user_agent, int call_object);
void cobj_set_state(int call_object, const str& state);
// "Notify state %s" in the call's log, and the lamps of the call's account and
// of every active leg's extension are brought up to date.
void cobj_signal_state(int call_object);
void leg_set_state(int leg, const str& state);
// Seven base-36 characters and "@pbx", from the system's random source; never
// the Call-ID of a call port or leg still in use.
str new_call_id();

// account_active_legs itself is in calls/call_queries.h. A column of text or
// an int column.
template <class T>
int_set account_active_legs_where(int account, record_field<call_leg, T> column, const record_value_t<T>& value);
// Whether that set has a member: stops at the first, as an extension with
// thousands of calls up is asked this for every new call it gets.
template <class T>
bool account_has_active_leg_where(int account, record_field<call_leg, T> column, const record_value_t<T>& value);
int_set cobj_active_legs(int call_object);
template <class T>
int_set cobj_active_legs_where(int call_object, record_field<call_leg, T> column, const record_value_t<T>& value);
// The first active leg other than the given one (0: the primary leg); 0 when none.
int cobj_other_leg(int call_object, int leg);
int cobj_primary_leg(int call_object);
str cobj_cdr_call_id(int call_object);
str leg_remote_party(int leg);
str cobj_audio_language(int call_object);

// ---- what the areas above take over: lamps, WebSocket feeds, scripts ----
// Filled by the phone buttons and dialog subscriptions.
extern provider<void(int account)> dialog_state_schedule_update;
// Filled by the phone buttons and dialog subscriptions.
extern provider<void(int tenant)> schedule_websocket_calls_notify;
// Filled by the phone buttons and dialog subscriptions.
extern provider<void(int account)> notify_user_change;
// The lamp a feature code shows for the account, set or cleared.
// Filled by the phone buttons and dialog subscriptions.
extern provider<void(int account, const str& code, bool on)> star_code_dialog_set;
// The peaks of calls and legs, system-wide and of the tenant.
extern provider<void(int tenant, int calls, int legs, int tenant_calls, int tenant_legs)> call_stats_max;
// The script call-event record: ringing (call object, extension, inbound,
// local party, remote party, group), connected and terminated.
// Filled by the script call events.
extern provider<void(int call_object, int extension, bool inbound, const str& local, const str& remote, int group)>
    call_event_ringing;
// Filled by the script call events.
extern provider<bool(int call_object, int extension)> call_event_has;
// Filled by the script call events.
extern provider<void(int call_object, int extension)> call_event_connected;
// Filled by the script call events.
extern provider<void(int call_object, int extension, int code, const str& reason)> call_event_terminated;
// A "911" call was answered: the tenant's accounts with the emergency permission hear of it.
// Filled by the browser clients' WebSocket feeds.
extern provider<void(int tenant, int call_object)> emergency_call_notify;
// The queue outbound call of the outbounds row was answered by the extension.
// Filled by the call queues.
extern provider<void(int outbound, int extension, int call_object)> outbound_call_answered;
