/*
 * Connects the queues to the call, account and connection code at start-up by filling the hooks
 * those areas call. Handlers that get a call's row share one pattern: look up the record, stop if
 * there is none, build an acd_call view for the length of the handler, and pass the event on to
 * it.
 */
#include "features/queues/queues_start.h"
#include "features/queues/queue_outbound.h"
#include "calls/call_legs.h"
#include "calls/call_dtmf.h"
#include "calls/call_hangup.h"
#include "calls/call_originator.h"
#include "calls/call_object.h"
#include "calls/call_phases.h"
#include "config/account_change.h"
#include "core/callback.h"
#include "calls/call_records.h"
#include "core/str.h"
#include "features/queues/queue_agents.h"
#include "features/queues/queue_call.h"
#include "features/queues/queue_call_data.h"
#include "features/queues/queue_callback_notify.h"
#include "features/queues/queue_call_end.h"
#include "features/queues/queue_entry.h"
#include "features/queues/queue_events.h"
#include "features/queues/queue_login.h"
#include "features/queues/queue_wallboard.h"
#include "net/tcp_connection.h"
#include "sip/queue_logout.h"
#include "sip/registration_contacts.h"

void queues_start() {
    acd_agent_registrations_clear();
    callback_function_register("acd_wallboard_push", callback_function_id(acd_wallboard_push));
    // A wallboard's connection that closes watches no queue any more.
    tcp_connection_closing.subscribe([](tcp_connection& c) { acd_wallboard_unsubscribe_all(c.id); });
    acd_call_events_register();
    acd_is_agent.provide(acd_lists_agent);
    acd_agent_is_logged_in.provide(acd_agent_logged_in);
    acd_agent_queue_logout.provide([](int agent, int queue, const str& initiator) {
        acd_agent_logout(agent, queue, initiator);
    });
    // One hook serves both directions; the flag chooses between logging the agent in and out.
    acd_agent_login_switch.provide([](int agent, bool login, const str& initiator) {
        if (login) acd_agent_login_all(agent, initiator);
        else acd_agent_logout_all(agent, initiator);
    });
    acd_notify_user_change.provide([](int queue) { acd_notify_change(0, queue); });
    // Costs little on a busy system, as it returns at once for a queue nobody watches and while a
    // notice is already due.
    acd_queue_changed.provide(acd_schedule_wallboard_update);
    acd_call_event_post.provide(acd_post_call_data);
    acd_apply_change_callerid.provide([](int call) {
        call_object* record = cobjs.record(call);
        // The view is built on a reference to the record, so a null must be caught before it is
        // dereferenced. A call that has already gone is then quietly ignored, here and in the
        // handlers below.
        if (!record) return;
        acd_call view(*record);
        view.change_caller_id();
    });
    acd_update_callback_notification.provide(acd_callback_notification_update);
    outbound_call_answered.provide(acd_outbound_call_answered);
    // A called-back party who answers enters the queue like a caller; the
    // originator has already given the call the queue's context and its row.
    originated_queue_call.provide([](int call, int, int) {
        call_object* record = cobjs.record(call);
        if (!record) return;
        acd_call view(*record);
        acd_incoming_call(view);
    });
    originated_queue_hangup.provide([](int call, int, int leg, int primary) {
        call_object* record = cobjs.record(call);
        if (!record) return;
        acd_call view(*record);
        // The ended leg and the primary leg are handed on as the hook gives them, not read back
        // from the record.
        acd_leg_ended(view, leg, primary);
    });
    // The leg is the call's primary leg, the view's own.
    acd_phase_ended.provide([](int call, int) {
        call_object* record = cobjs.record(call);
        if (!record) return;
        acd_call view(*record);
        view.on_phase_change();
    });
}
