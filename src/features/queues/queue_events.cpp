#include "features/queues/queue_events.h"
#include "calls/call_dispatch.h"
#include "config/call_objects.h"
#include "config/catalogue.h"
#include "core/str.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_call_end.h"
#include "features/queues/queue_entry.h"
#include "features/queues/queue_keys.h"
#include "features/queues/queue_responses.h"
#include "features/queues/queue_waiting.h"
#include "sip/call_ports.h"
#include "storage/object_store.h"
#include "storage/table.h"
#include "core/clock.h"
#include <map>

namespace {

std::map<int, usec_time>& outbound_tried() {
    static std::map<int, usec_time> agents;
    return agents;
}

void on_enter(int call) {
    acd_call view(call, 0);
    acd_incoming_call(view);
}

void on_ringing(int call, int leg, const leg_response&) {
    acd_call view(call, 0);
    acd_agent_alerting(view, leg);
}

bool on_answer(int call, int leg, const leg_response& response) {
    acd_call view(call, 0);
    return acd_agent_answered(view, leg, response);
}

void on_failure(int call, int leg, int code, const leg_response& response) {
    acd_call view(call, 0);
    acd_agent_final_response(view, leg, code, response.contact, response.text);
}

void on_hangup(int call, int leg, int primary) {
    acd_call view(call, 0);
    acd_leg_ended(view, leg, primary);
}

void on_playback_end(int call) {
    acd_call view(call, 0);
    acd_playback_ended(view);
}

void on_leg_playback_end(int call, int leg, const str&) {
    acd_call view(call, 0);
    acd_agent_playback_ended(view, leg);
}

void on_dtmf(int call, int leg, const str& key) {
    acd_call view(call, 0);
    acd_caller_dtmf(view, key, leg);
}

void on_leg_dtmf(int call, int leg, const str& key) {
    acd_call view(call, 0);
    acd_agent_dtmf(view, leg, key);
}

int on_hold(int call, int leg, bool primary, bool hold) {
    acd_call view(call, 0);
    return acd_agent_hold_changed(view, leg, primary, hold);
}

void hold_music(int call, int, int, str& source, str& seek, int& volume, int& row) {
    acd_call view(call, 0);
    view.music_source(source, seek, volume, row);
}

void on_timeout(int call, int, const str& name, const str& argument) {
    acd_call view(call, 0);
    acd_timer(view, name, argument);
}

}  // namespace

void acd_outbound_tried_clear(int agent) { outbound_tried().erase(agent); }

int acd_outbound_tried_count() { return int(outbound_tried().size()); }

void acd_outbound_tried_add(int agent, usec_time when) { outbound_tried()[agent] = when; }

bool acd_outbound_tried(int agent) { return outbound_tried().count(agent) != 0; }

void acd_call_events_register() {
    call_app_handlers handlers;
    handlers.on_enter = call_app_by_id<on_enter>;
    handlers.on_ringing = call_app_by_id<on_ringing>;
    handlers.on_answer = call_app_by_id<on_answer>;
    handlers.on_failure = call_app_by_id<on_failure>;
    handlers.on_hangup = call_app_by_id<on_hangup>;
    handlers.on_playback_end = call_app_by_id<on_playback_end>;
    handlers.on_leg_playback_end = call_app_by_id<on_leg_playback_end>;
    handlers.on_dtmf = call_app_by_id<on_dtmf>;
    handlers.on_leg_dtmf = call_app_by_id<on_leg_dtmf>;
    handlers.on_hold = call_app_by_id<on_hold>;
    handlers.hold_music = call_app_by_id<hold_music>;
    handlers.on_timeout = call_app_by_id<on_timeout>;
    call_app_register(str("acd"), handlers);
}
