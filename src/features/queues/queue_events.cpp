/*
 * Connects the call dispatch with the queue's steps. acd_call_events_register puts the acd_call
 * methods into a handler table under "acd"; each method passes its event on to the function that
 * does the work, with the view as the first argument. The second part is a map, shared by the
 * whole process, of agents whose outbound list the queue has started, which decides whether a list
 * may be started for an agent again.
 */
#include "features/queues/queue_events.h"
#include "calls/call_dispatch.h"
#include "calls/call_objects.h"
#include "core/str.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_call_end.h"
#include "features/queues/queue_entry.h"
#include "features/queues/queue_keys.h"
#include "features/queues/queue_responses.h"
#include "features/queues/queue_waiting.h"
#include "sip/leg_control.h"
#include "storage/object_store.h"
#include "storage/table.h"
#include "core/clock.h"
#include <map>

namespace {

// Kept inside a function so that it is built on first use, whatever order the static objects of
// the program are set up in. The key is the agent's account id.
std::map<int, usec_time>& outbound_tried() {
    static std::map<int, usec_time> agents;
    return agents;
}

}  // namespace

void acd_call::on_enter() { acd_incoming_call(*this); }
void acd_call::on_ringing(int leg_id, const leg_response&) { acd_agent_alerting(*this, leg_id); }
bool acd_call::on_answer(int leg_id, const leg_response& response) { return acd_agent_answered(*this, leg_id, response); }
// The handler needs just the contact and the text of the response, so they are taken out here.
void acd_call::on_failure(int leg_id, int code, const leg_response& response) {
    acd_agent_final_response(*this, leg_id, code, response.contact, response.text);
}
void acd_call::on_hangup(int leg_id, int primary) { acd_leg_ended(*this, leg_id, primary); }
void acd_call::on_playback_end() { acd_playback_ended(*this); }
void acd_call::on_leg_playback_end(int leg_id, const str&) { acd_agent_playback_ended(*this, leg_id); }
void acd_call::on_dtmf(int leg_id, const str& key) { acd_caller_dtmf(*this, key, leg_id); }
void acd_call::on_leg_dtmf(int leg_id, const str& key) { acd_agent_dtmf(*this, leg_id, key); }
int acd_call::on_hold(int leg_id, bool primary, bool hold) { return acd_agent_hold_changed(*this, leg_id, primary, hold); }
void acd_call::hold_music(int, int, str& source, str& seek, int& volume, int& row) {
    music_source(source, seek, volume, row);
}
void acd_call::on_timeout(int, const str& name, const str& argument) { acd_timer(*this, name, argument); }

// Erasing an agent who is not in the map does nothing, so callers need not ask first.
void acd_outbound_tried_clear(int agent) { outbound_tried().erase(agent); }

void acd_forget_agent_time(int account) { acd_outbound_tried_clear(account); }

int acd_outbound_tried_count() { return int(outbound_tried().size()); }

// A second start for the same agent replaces the time instead of adding an entry, so the count
// stays one per agent.
void acd_outbound_tried_add(int agent, usec_time when) { outbound_tried()[agent] = when; }

bool acd_outbound_tried(int agent) { return outbound_tried().count(agent) != 0; }

// Must run before the first queue call is dispatched. The name has to equal the app_name that
// queue calls carry, which other code also uses to find them.
void acd_call_events_register() {
    call_app_handlers handlers;
    handlers.on_enter = call_app_event<&acd_call::on_enter>;
    handlers.on_ringing = call_app_event<&acd_call::on_ringing>;
    handlers.on_answer = call_app_event<&acd_call::on_answer>;
    handlers.on_failure = call_app_event<&acd_call::on_failure>;
    handlers.on_hangup = call_app_event<&acd_call::on_hangup>;
    handlers.on_playback_end = call_app_event<&acd_call::on_playback_end>;
    handlers.on_leg_playback_end = call_app_event<&acd_call::on_leg_playback_end>;
    handlers.on_dtmf = call_app_event<&acd_call::on_dtmf>;
    handlers.on_leg_dtmf = call_app_event<&acd_call::on_leg_dtmf>;
    handlers.on_hold = call_app_event<&acd_call::on_hold>;
    handlers.hold_music = call_app_event<&acd_call::hold_music>;
    handlers.on_timeout = call_app_event<&acd_call::on_timeout>;
    call_app_register(str("acd"), handlers);
}
