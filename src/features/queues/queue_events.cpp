#include "features/queues/queue_events.h"
#include "calls/call_dispatch.h"
#include "calls/call_phases.h"
#include "calls/caller_address_book.h"
#include "calls/client_codes.h"
#include "config/adrbook_list.h"
#include "config/call_objects.h"
#include "config/catalogue.h"
#include "config/queue_settings.h"
#include "core/str.h"
#include "features/queues/queue_announcements.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_waiting.h"
#include "storage/object_store.h"
#include "storage/table.h"
#include <set>

namespace {

std::set<int>& outbound_tried() {
    static std::set<int> agents;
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

bool on_answer(int call, int leg, const leg_response&) {
    acd_call view(call, 0);
    return acd_agent_answered(view, leg);
}

void on_failure(int call, int leg, int code, const leg_response&) {
    acd_call view(call, 0);
    acd_agent_final_response(view, leg, code);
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

void on_dtmf(int call, int, const str& key) {
    acd_call view(call, 0);
    acd_caller_dtmf(view, key);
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

// The queue remembers its callers in its own address book when add_adr
// gives the days an entry lasts; a caller's code comes from its entry, else
// from the add_cmc rule, and a new code is kept in the entry for next time.
void remember_caller(acd_call& view) {
    view.i4 = 0;
    str code;
    str days = acd_setting(view.queue, str("add_adr"));
    if (days.is_integer()) {
        str today = adrbook_purge_expired(view.queue, view.tenant);
        if (acd_setting(view.queue, str("last_adr")) != today) acd_set_setting(view.queue, str("last_adr"), today);
        view.i4 = adrbook_add_caller(view.call, view.queue, view.tenant, days.to_int());
        if (view.i4) code = adrbook.get(view.i4, str("cmc"));
    }
    str rule = acd_setting(view.queue, str("add_cmc"));
    if (code.empty() && !rule.empty()) {
        code = cmc_generate(view.call, view.tenant, rule);
        if (!code.empty() && view.i4) {
            adrbook.set(view.i4, str("cmc"), code, false, false);
            adrbook.save_row(view.i4, true);
            adrbook_cache_invalidate(view.queue);
        }
    } else if (!code.empty()) {
        cobj_set_client_code(view.call, code);
    }
}

}  // namespace

void acd_incoming_call(acd_call& view) {
    cobj_set_phase(view.call, str());
    remember_caller(view);
    view.i7 = acd_now();
    if (cobjs.exists(view.call)) cobjs.set(view.call, str("i7"), view.i7.to_text());
    str welcome = acd_prompt_slot(view.tenant, view.queue, str("0"));
    bool placed = legs.get(view.leg, str("inbound")) == "false";
    if (!welcome.empty() && !acd_setting(view.queue, str("cuco")).empty() && placed) {
        view.play(welcome, false);
        view.set_state(str("wc"));
        return;
    }
    view.entry_announcement(welcome);
}

void acd_leg_ended(acd_call& view, int, int) {
    cobj_hangup(view.call, 486, str("Busy Here"), false);
    view.call = 0;
}

void acd_agent_alerting(acd_call&, int) {}

bool acd_agent_answered(acd_call&, int) { return false; }

void acd_agent_final_response(acd_call&, int, int) {}

void acd_agent_playback_ended(acd_call&, int) {}

void acd_caller_dtmf(acd_call&, const str&) {}

void acd_agent_dtmf(acd_call&, int, const str&) {}

int acd_agent_hold_changed(acd_call&, int, bool, bool) { return 0; }

void acd_ringing_agents_missed(acd_call&) {}

void acd_missed_calls_forget(int) {}

void acd_outbound_tried_clear(int agent) { outbound_tried().erase(agent); }

int acd_outbound_tried_count() { return int(outbound_tried().size()); }

void acd_call_events_register() {
    call_app_handlers handlers;
    handlers.on_enter = on_enter;
    handlers.on_ringing = on_ringing;
    handlers.on_answer = on_answer;
    handlers.on_failure = on_failure;
    handlers.on_hangup = on_hangup;
    handlers.on_playback_end = on_playback_end;
    handlers.on_leg_playback_end = on_leg_playback_end;
    handlers.on_dtmf = on_dtmf;
    handlers.on_leg_dtmf = on_leg_dtmf;
    handlers.on_hold = on_hold;
    handlers.hold_music = hold_music;
    handlers.on_timeout = on_timeout;
    call_app_register(str("acd"), handlers);
}
