/*
 * Creates a call record for a due wake-up, with the room as caller and the queue as called party,
 * and hands it to the waiting cycle as if a greeting had just ended.
 */
#include "features/queues/queue_wakeup.h"
#include "calls/call_legs.h"
#include "calls/dial_number.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "core/str.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_waiting.h"
#include "sip/name_addr.h"
#include "util/timezone.h"
#include "calls/call_records.h"

namespace {

str party(const str& user, int tenant, const str& display) {
    name_addr a;
    a.uri.set_text(str("sip:") + user + str("@") + domain_name(tenant));
    a.set_display_name(display);
    return a.to_text();
}

}  // namespace

void acd_queue_wakeup_call(int tenant, int queue, int room) {
    str language = domain_audio_language(tenant);
    str text = dict_translate.provided() ? dict_translate(str("pbxaui"), str("wakeupcall"), language) : str();
    // The room's display name takes the place of {name}. Without a translation provider the text
    // is empty and the call still goes ahead.
    str display = text.replace_all(str("{name}"), account_display_name(room));
    str from = party(account_name(room), tenant, display);
    str to = party(account_name(queue), tenant, account_display_name(queue));
    call_object& record = cobj_new_call(new_call_id(), tenant, from, to);
    int call = record.row;
    cobjs.set(record, cobj_col::app_account, queue);
    cobjs.set(record, cobj_col::language, language);
    call_set_context(call, queue, str("acd"), 0);
    cobj_set_state(call, str("idle"));
    cobjs.set(record, cobj_col::app_phase, acd_phase_text(acd_phase::init));
    cobjs.set(record, cobj_col::wakeup_room, account_name(room));
    acd_call view(record);
    // The init phase set above selects the branch that starts waiting and, when this task is next
    // in line, moves it on towards the agents.
    acd_playback_ended(view);
}
