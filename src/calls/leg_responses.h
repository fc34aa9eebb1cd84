// Responses of the legs the system called (and results the system makes up
// itself) as the call objects take them: the leg's code and time stamps, the
// call application's decision, the join of the answering leg with the caller
// and the cancelling of the other forks, charging, the maximum call duration
// and a waiting wake-up call. An answer that no call wants any more is
// acknowledged by the call port and ended here, so no dialog is left open.
#pragma once
#include "core/registry.h"
#include "sip/leg_control.h"

class str;
struct leg_response;

// The call ports' report_leg_response (their events row): a response received by the port's leg.
void port_leg_response(int port_index, const leg_response& response);
// The response's id names the leg's port (index text or Call-ID).
void handle_leg_response(const leg_response& response);
// The provider clear_request_timeout: the SIP transport saw a response for the port.
void port_clear_request_timeout(const str& port_index, int code);
// Joins the answering leg with the primary leg; the other forks lost to the
// answer and are cancelled with "Call completed elsewhere".
void cobj_connect_answered_leg(int call, int primary, const str& primary_key, int answering,
                               const leg_response& response);
// The ringback prompt for callers of the account.
str account_ringback_file(int account);

// ---- set by the scheduled calls (without them no wake-up call is removed) ----
// Filled by the scheduled calls.
extern provider<void(int account, const str& type)> answer_scheduled_calls_remove;
