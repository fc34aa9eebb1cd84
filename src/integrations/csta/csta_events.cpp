/*
 * Turns call, key and device changes into CSTA event documents, one for each monitor of an
 * account, and sends them over the TCP connection of the monitor's session. The notify functions
 * compare a dialog state with what was reported before and pick the event functions to call; these
 * build the XML and pass it to csta_send_to_monitor. Two sets of call ids, shared by all accounts,
 * keep Delivered and Established events from repeating, and extension_views holds the last
 * reported view of each extension's calls. A Delivered event comes before the Established one of
 * the same call, and clearing a call drops its id from both sets.
 */
#include "integrations/csta/csta_events.h"
#include "config/accounts.h"
#include "config/lookup.h"
#include "core/dialog_state.h"
#include "core/escape.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "integrations/csta/csta_connection.h"
#include "integrations/csta/csta_frame.h"
#include "integrations/csta/csta_monitors.h"
#include "sip/phone_number_forms.h"
#include "sip/uri.h"
#include "net/tcp_connection.h"
#include "storage/object_store.h"
#include "web/web_session.h"
#include "calls/call_legs.h"
#include "calls/call_records.h"
#include "calls/leg_events.h"
#include <map>
#include <set>

namespace {

// Keyed by call id alone, with no account or monitor: once an id is in a set, that event is not
// sent again for the call until the id leaves.
std::set<str> delivered_calls, established_calls;
// Set while a set stays too large even after a sweep, so that the log gets one line and not one
// for each further call.
bool delivered_warned = false, established_warned = false;

// Past the limit the ids of calls whose legs are gone leave the set: a call
// whose end was never reported would otherwise stay for the process's life.
void insert_call(std::set<str>& calls, bool& warned, const str& id, const char* what) {
    // The new id goes in before the size is checked, and the sweep spares it even if no leg holds
    // it yet. The 1025th id starts a sweep: if 30 of the ids have no leg, 995 stay and nothing is
    // logged. The text in what needs exactly one %d, for the size.
    calls.insert(id);
    if (int(calls.size()) <= csta_call_set_limit) {
        warned = false;
        return;
    }
    for (auto it = calls.begin(); it != calls.end();) {
        if (*it != id && legs.find(leg_col::sip_call_id, *it) == 0)
            it = calls.erase(it);
        else ++it;
    }
    if (int(calls.size()) <= csta_call_set_limit || warned) return;
    warned = true;
    LOG_AT(log_csta, 3, 0, format_text(what, {format_arg_int(int(calls.size()))}));
}

// The root given here must be given to finish as well, or the end tag will not match.
str doc_head(const char* root, const char* ns) {
    str out("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<");
    out += root;
    out += " xmlns=\"";
    out += ns;
    out += "\">\r\n";
    return out;
}

// The monitor's id in csta_sessions is itself the cross reference the client sees.
str cross_ref(int monitor, const char* indent) {
    return format_text("%s<monitorCrossRefID>%d</monitorCrossRefID>\r\n", {format_arg_cstr(indent), format_arg_int(monitor)});
}

// The device comes from the monitor's own row and not from the call. It can differ between
// monitors of one event, which is why the event functions build the document anew inside their
// loops.
str device_of(int monitor) { return csta_sessions.get(monitor, csta_session_col::device); }

str connection_line(const char* indent, const char* element, const str& call_id, const str& device) {
    return format_text("%s<%s><callID>%m</callID><deviceID>%m</deviceID></%s>\r\n",
                       {format_arg_cstr(indent), format_arg_cstr(element), format_arg_str(call_id), format_arg_str(device),
                        format_arg_cstr(element)});
}

str device_line(const char* indent, const char* element, const str& device) {
    return format_text("%s<%s><deviceIdentifier>%m</deviceIdentifier></%s>\r\n",
                       {format_arg_cstr(indent), format_arg_cstr(element), format_arg_str(device), format_arg_cstr(element)});
}

// The root's end tag ends the document: no line end after it.
void finish(str& doc, const char* root) {
    doc += "</";
    doc += root;
    doc += ">";
}

// Reduces a SIP identity to its user part and then to the tenant's local form of the number, so
// that both parties of a call are written alike.
str party_device(int tenant, const str& identity) {
    sip_uri uri = sip_uri::from_text(identity);
    return phone_number_forms::domain_local_number(tenant, uri.get_user());
}

}  // namespace

// Counts the unsent bytes of the socket together with the frames held back behind a reply. With
// 1,000,000 bytes unsent and 50,000 waiting the sum is 1,050,000, over the limit of 1,048,576; a
// sum equal to the limit still passes.
bool csta_output_over_limit(const tcp_connection& c) {
    int64_t left = c.socket.pending_output_length();
    if (const csta_connection* side = csta_connection_find(c.id))
        for (const str& frame : side->pending) left += frame.length();
    return left > csta_output_limit;
}

void csta_close_slow_reader(tcp_connection& c) {
    // The log line reads the id and address from c, so it has to come before the removal. Callers
    // must not use c afterwards.
    LOG_AT(log_csta, 4, 0,
           format_text("CSTA connection %d from %s does not read its events: closed",
                       {format_arg_int(c.id), format_arg_str(c.socket.remote_adr().to_text())}));
    tcp_connection::remove(c.id);
}

// Goes from the monitor to its session, from the session to the socket id, and from there to the
// connection. Where a link is missing the event is dropped, not kept for later, and the caller is
// not told.
void csta_send_to_monitor(int monitor, const str& document) {
    if (log_enabled(log_csta, 8))
        log_message(log_csta, 8, 0, format_text("Sending to monitor ID %d", {format_arg_int(monitor)}), document);
    str session_id = csta_monitor_session(monitor);
    if (session_id.empty()) {
        LOG_AT(log_csta, 8, 0, format_text("Could not find session id for monitor id %d", {format_arg_int(monitor)}), document);
        return;
    }
    web_session* s = web_session_find(session_id);
    if (!s) {
        LOG_AT(log_csta, 5, 0,
               format_text("No session for sending CSTA content to session id %s",
                           {format_arg_str(web_session_key_hint(session_id))}),
               document);
        return;
    }
    // The session keeps its socket id as an attribute. Zero or less means there is no connection
    // to send to, and the event ends here without a log line.
    int socket_id = s->attribute(str("tcp_socket")).to_int();
    if (socket_id <= 0) return;
    str frame = csta_frame(str(csta_event_invoke_id), document);
    // csta_frame reports a document too long for a frame by returning an empty string. Sending has
    // to stop here, since there is nothing valid to put on the wire.
    if (frame.empty()) {
        LOG_AT(log_csta, 4, 0,
               format_text("Event of %d bytes for monitor ID %d does not fit a CSTA frame: dropped",
                           {format_arg_int(document.length()), format_arg_int(monitor)}));
        return;
    }
    tcp_connection* c = tcp_connection_find(socket_id);
    if (!c) {
        LOG_AT(log_csta, 5, 0, format_text("Could not find socket %d", {format_arg_int(socket_id)}));
        return;
    }
    csta_connection* side = csta_connection_find(socket_id);
    // Sending now would put the event ahead of the reply to the request being handled. A
    // connection without a CSTA side has no such request, and its event goes straight out.
    if (side && side->busy) {
        // The input step looks at the total once the reply is out.
        side->pending.push_back(frame);
        return;
    }
    c->send(frame);
    // Checked after the send, so that the bytes just added count. The connection may be gone after
    // this call, hence the return before c is used again.
    if (csta_output_over_limit(*c)) return csta_close_slow_reader(*c);
    if (c->suspended()) LOG_AT(log_csta, 5, 0, str("Output suspended"));
    else LOG_AT(log_csta, 7, 0, format_text("Send %d bytes", {format_arg_int(frame.length())}), document);
}

// Keeps no record of the calls it reported, unlike the Delivered and Established events: whoever
// calls it decides whether the event is due.
void csta_originated_event(const int_set& monitors, const str& calling, const str& called, const str& call_id) {
    for (int m : monitors) {
        str doc = doc_head("OriginatedEvent", csta_ns_ed4);
        doc += cross_ref(m, "  ");
        doc += connection_line("  ", "originatedConnection", call_id, device_of(m));
        doc += device_line("  ", "callingDevice", calling);
        doc += device_line("  ", "calledDevice", called);
        doc += "  <localConnectionInfo>connected</localConnectionInfo>\r\n  <cause>normal</cause>\r\n";
        finish(doc, "OriginatedEvent");
        csta_send_to_monitor(m, doc);
    }
}

const char* csta_delivered_state(csta_side side) { return side == csta_side::calling ? "connected" : "ringing"; }

void csta_delivered_event(const int_set& monitors, const str& calling, const str& called, const str& call_id,
                          csta_side side) {
    // The id is recorded before the documents are built, so a call counts as delivered even if no
    // monitor could be reached.
    if (delivered_calls.count(call_id)) return;
    insert_call(delivered_calls, delivered_warned, call_id, "%d DeliveredEvent");
    for (int m : monitors) {
        str doc = doc_head("DeliveredEvent", csta_ns_ed4);
        doc += cross_ref(m, "  ");
        doc += connection_line("  ", "connection", call_id, device_of(m));
        // Suppose 101 calls 500, another number of the device 102. The monitor of 102 gets
        // alertingDevice 102 and calledDevice 500; on the caller's side alertingDevice is the
        // called number as passed in.
        doc += device_line("  ", "alertingDevice", side == csta_side::called ? device_of(m) : called);
        doc += device_line("  ", "callingDevice", calling);
        doc += device_line("  ", "calledDevice", called);
        doc += "  <lastRedirectionDevice><notKnown /></lastRedirectionDevice>\r\n";
        doc += format_text("  <localConnectionInfo>%s</localConnectionInfo>\r\n",
                           {format_arg_cstr(csta_delivered_state(side))});
        doc += "  <cause>normal</cause>\r\n";
        finish(doc, "DeliveredEvent");
        csta_send_to_monitor(m, doc);
    }
}

void csta_established_event(const int_set& monitors, const str& calling, const str& called, const str& call_id,
                            csta_side side) {
    // A call that is first seen when already answered gives two documents, Delivered and then
    // Established, so the client always has the alerting step before the answer.
    if (!delivered_calls.count(call_id)) csta_delivered_event(monitors, calling, called, call_id, side);
    // Hold and retrieve leave the id in the set. A call that goes from established to held,
    // retrieved and established again therefore gets no second Established event.
    if (established_calls.count(call_id)) return;
    insert_call(established_calls, established_warned, call_id, "%d EstablishedEvent");
    for (int m : monitors) {
        str doc = doc_head("EstablishedEvent", csta_ns_ed4);
        doc += cross_ref(m, "  ");
        doc += connection_line("  ", "establishedConnection", call_id, device_of(m));
        doc += device_line("  ", "answeringDevice", side == csta_side::called ? device_of(m) : called);
        doc += device_line("  ", "callingDevice", calling);
        doc += device_line("  ", "calledDevice", called);
        doc += "  <lastRedirectionDevice><notKnown /></lastRedirectionDevice>\r\n";
        doc += "  <localConnectionInfo>connected</localConnectionInfo>\r\n  <cause>normal</cause>\r\n";
        finish(doc, "EstablishedEvent");
        csta_send_to_monitor(m, doc);
    }
}

// The monitored device is named as the releasing one, whichever party hung up.
void csta_connection_cleared_event(const int_set& monitors, const str& call_id) {
    for (int m : monitors) {
        str doc = doc_head("ConnectionClearedEvent", csta_ns_ed4);
        doc += cross_ref(m, "  ");
        doc += connection_line("  ", "droppedConnection", call_id, device_of(m));
        doc += device_line("  ", "releasingDevice", device_of(m));
        doc += "  <localConnectionInfo>null</localConnectionInfo>\r\n  <cause>normalClearing</cause>\r\n";
        finish(doc, "ConnectionClearedEvent");
        csta_send_to_monitor(m, doc);
    }
    // Done after the loop and also when there are no monitors. Without it a later call with the
    // same id would get neither a Delivered nor an Established event.
    delivered_calls.erase(call_id);
    established_calls.erase(call_id);
}

// The monitored device is both the holder and the device of the held connection. The call-id sets
// are not touched.
void csta_held_event(const int_set& monitors, const str& call_id) {
    for (int m : monitors) {
        str doc = doc_head("HeldEvent", csta_ns_ed4);
        doc += cross_ref(m, "");
        doc += connection_line("", "heldConnection", call_id, device_of(m));
        doc += device_line("", "holdingDevice", device_of(m));
        doc += "<cause>normal</cause>\r\n";
        finish(doc, "HeldEvent");
        csta_send_to_monitor(m, doc);
    }
}

void csta_retrieved_event(const int_set& monitors, const str& call_id) {
    for (int m : monitors) {
        str doc = doc_head("RetrievedEvent", csta_ns_ed4);
        doc += cross_ref(m, "");
        doc += connection_line("", "retrievedConnection", call_id, device_of(m));
        doc += device_line("", "retrievingDevice", device_of(m));
        doc += "<cause>consultation</cause>\r\n";
        finish(doc, "RetrievedEvent");
        csta_send_to_monitor(m, doc);
    }
}

namespace {

void stop_events(int account, const str& call_id) {
    for (int m : csta_account_monitors(account)) {
        str message = csta_sessions.get(m, csta_session_col::message);
        // Only a monitor with a message noted in its row is told of the end; the others on the
        // account are passed over.
        if (message.empty()) continue;
        LOG_AT(log_csta, 5, 0, format_text("CSTA Stop: %d %s", {format_arg_int(m), format_arg_str(message)}));
        str doc = doc_head("StopEvent", csta_ns_ed3);
        doc += cross_ref(m, "  ");
        doc += connection_line("  ", "connection", call_id, device_of(m));
        doc += format_text("  <message>%m</message>\r\n", {format_arg_str(message)});
        doc += "  <cause>End of Message Detected</cause>\r\n";
        finish(doc, "StopEvent");
        // Cleared before the send, so one message gives one StopEvent: a second call for the same
        // end finds the column empty. It stays cleared if the send finds no connection.
        csta_sessions.set(m, csta_session_col::message, str());
        csta_send_to_monitor(m, doc);
    }
}

}  // namespace

void csta_stop_event(int call_object) {
    int node = cobjs.get(call_object, cobj_col::app_account);
    // Goes on only for call objects whose application account is an IVR node; for others there is
    // no message end to report.
    if (node <= 0 || !account_is_ivr_node(node)) return;
    stop_events(node, cobjs.get(call_object, cobj_col::call_id));
    // The second part looks up a leg by the object's primary leg, so an object without one has to
    // stop here.
    if (!cobjs.has_value(call_object, cobj_col::primary_leg)) return;
    int listener = legs.find(leg_col::listened_leg, cobjs.get(call_object, cobj_col::primary_leg));
    // The party listening to the call is told under its own account and its own leg's call id,
    // since its monitors know the call by that id and not by the node's.
    if (listener > 0) stop_events(legs.get(listener, leg_col::account), legs.get(listener, leg_col::sip_call_id));
}

void csta_dtmf_event(int account, int call_object, const str& digit) {
    str call_id = cobjs.get(call_object, cobj_col::call_id);
    int_set monitors = csta_account_monitors(account);
    LOG_AT_WITH_DOMAIN(log_csta, 5, account_domain_id(account),
                       format_text("DTMF %s %s (%d)", {format_arg_str(call_id), format_arg_str(digit),
                                                       format_arg_int(int(monitors.size()))}));
    // The same key pressed twice gives two events: digits are not compared with earlier ones.
    for (int m : monitors) {
        str doc = doc_head("DtmfDetectedEvent", csta_ns_ed3);
        doc += cross_ref(m, "  ");
        doc += connection_line("  ", "overConnection", call_id, device_of(m));
        doc += format_text("  <dtmfChar>%m</dtmfChar>\r\n", {format_arg_str(digit)});
        finish(doc, "DtmfDetectedEvent");
        csta_send_to_monitor(m, doc);
    }
}

namespace {

// What one call of an extension shows its monitors.
enum class call_view : uint8_t { originated, alerting, held, retrieved, established };

// By account and call id, what the monitors of the account were last told:
// the state of an extension is handed over at every recalculation, also an
// unchanged one, and a call is reported when its view changes.
std::map<int, std::map<str, call_view>> extension_views;

// The dialog state shows a call that rings the extension directly as
// confirmed from its start: the extension's own leg tells whether it has
// been answered yet. A caller's leg hears ringing ("ringback") once the far
// end is reached.
call_view extension_call_view(int account, const dialog_info_entry& e, bool caller) {
    // The order of the tests matters. Trying and early settle the view at once; any other state
    // first asks the account's own leg, and the hold and resume marks count only once that leg is
    // connected or none is found.
    if (e.state == dialog_state_trying || e.state == dialog_state_early) return call_view::alerting;
    for (int leg : account_active_legs_where(account, leg_col::sip_call_id, e.cid)) {
        const str& state = legs.cell(leg, leg_col::state);
        // Each branch leaves the loop, so the first active leg with this call id decides. An
        // unconnected leg means alerting for the called side; for a caller it means alerting at
        // "ringback" and originated before that.
        if (state_is_connected(state)) break;
        if (!caller || state == "ringback") return call_view::alerting;
        return call_view::originated;
    }
    // Tested before resume: an entry that is not rendering is held, whatever its resume mark says.
    if (!e.rendering) return call_view::held;
    if (e.resume) return call_view::retrieved;
    return call_view::established;
}

// The calling and called devices of an entry: its sides are the account's
// own (local) and the other party's (remote), and the direction says which
// of them placed the call.
struct call_parties {
    str calling, called;
    csta_side side = csta_side::called;
};

call_parties extension_parties(int tenant, const dialog_info_entry& e) {
    call_parties p;
    str local = party_device(tenant, e.local.identity);
    str remote = party_device(tenant, e.remote.identity);
    // With local 101 and remote 102, "initiator" gives calling 101 and called 102. Any other
    // direction gives calling 102 and called 101, with the monitored device on the called side.
    bool caller = e.dir == "initiator";
    p.calling = caller ? local : remote;
    p.called = caller ? remote : local;
    p.side = caller ? csta_side::calling : csta_side::called;
    return p;
}

}  // namespace

void csta_notify_extension_state(int, int account, const dialog_info& info) {
    int_set monitors = csta_account_monitors(account);
    if (monitors.empty()) {
        // Forgetting the views lets a monitor that starts later hear of the calls then in
        // progress, as each of them looks new.
        extension_views.erase(account);
        return;
    }
    int tenant = account_domain_id(account);
    LOG_AT_WITH_DOMAIN(log_csta, 8, tenant,
                       format_text("Notify extension node %s (%d monitor, %d states)",
                                   {format_arg_str(account_name(account)), format_arg_int(int(monitors.size())),
                                    format_arg_int(int(info.dialogs.size()))}));
    // This refers to the account's element in extension_views, which must not be erased, nor the
    // map cleared, until the assignment at the end.
    std::map<str, call_view>& told = extension_views[account];
    std::map<str, call_view> now;
    for (const dialog_info_entry& e : info.dialogs) {
        if (e.cid.empty()) break;
        if (e.state == dialog_state_terminated) {
            LOG_AT_WITH_DOMAIN(log_csta, 9, tenant, str("Notify extension terminated"));
            csta_connection_cleared_event(monitors, e.cid);
            // A terminated call is not entered in now, so its view is dropped when now replaces
            // told.
            continue;
        }
        bool caller = e.dir == "initiator";
        call_view view = extension_call_view(account, e, caller);
        // Entered before the comparison, because an unchanged call must be carried over too;
        // otherwise it would look new at the next recalculation.
        now[e.cid] = view;
        auto before = told.find(e.cid);
        if (before != told.end() && before->second == view) continue;
        call_parties p = extension_parties(tenant, e);
        switch (view) {
        // A caller's call seen as originated and then as alerting sends Originated in the first
        // pass and only Delivered in the second, since the view before was originated. If it is
        // alerting when first seen, one pass sends both, in that order.
        case call_view::originated:
        case call_view::alerting:
            // A caller's call that is seen ringing first is reported as
            // originated too.
            if (caller && (view == call_view::originated || before == told.end() ||
                           before->second != call_view::originated)) {
                LOG_AT_WITH_DOMAIN(log_csta, 9, tenant, str("Notify extension initiated"));
                csta_originated_event(monitors, p.calling, p.called, e.cid);
            }
            // An originated call has not reached the far end yet, so no Delivered event is due.
            if (view == call_view::originated) break;
            LOG_AT_WITH_DOMAIN(log_csta, 9, tenant, str("Notify extension delivered"));
            csta_delivered_event(monitors, p.calling, p.called, e.cid, p.side);
            break;
        case call_view::held:
            LOG_AT_WITH_DOMAIN(log_csta, 9, tenant, str("Notify extension held"));
            csta_held_event(monitors, e.cid);
            break;
        case call_view::retrieved:
            LOG_AT_WITH_DOMAIN(log_csta, 9, tenant, str("Notify extension retrieved"));
            csta_retrieved_event(monitors, e.cid);
            break;
        case call_view::established:
            LOG_AT_WITH_DOMAIN(log_csta, 9, tenant, str("Notify extension confirmed"));
            // This view can come up again after a retrieve; the set of established ids then stops
            // the event.
            csta_established_event(monitors, p.calling, p.called, e.cid, p.side);
            break;
        }
    }
    // Calls that are gone leave with their entries.
    told = std::move(now);
}

// The IVR node's sides are fixed (remote the call's caller, local its
// destination) whoever placed the call: only the state depends on the side.
void csta_notify_ivr_node_state(int, int account, const dialog_info& info) {
    // No views are kept for an IVR node. When an unchanged state is handed over again, the two
    // call-id sets are what stops a repeated Delivered or Established event.
    int_set monitors = csta_account_monitors(account);
    if (monitors.empty()) return;
    int tenant = account_domain_id(account);
    LOG_AT_WITH_DOMAIN(log_csta, 8, tenant,
                       format_text("Notify IVR node %s (%d monitor, %d states)",
                                   {format_arg_str(account_name(account)), format_arg_int(int(monitors.size())),
                                    format_arg_int(int(info.dialogs.size()))}));
    for (const dialog_info_entry& e : info.dialogs) {
        str remote = party_device(tenant, e.remote.identity);
        str local = party_device(tenant, e.local.identity);
        csta_side side = e.dir == "initiator" ? csta_side::calling : csta_side::called;
        if (e.state == dialog_state_terminated) {
            LOG_AT_WITH_DOMAIN(log_csta, 9, tenant, str("Notify IVR node terminated"));
            csta_connection_cleared_event(monitors, e.cid);
        } else if (e.state == dialog_state_confirmed) {
            LOG_AT_WITH_DOMAIN(log_csta, 9, tenant, str("Notify IVR node confirmed"));
            // The remote party is passed as the calling device and the local one as the called,
            // the reverse of what extension_parties gives for an initiator.
            csta_established_event(monitors, remote, local, e.cid, side);
        } else if (e.rendering && !e.resume) {
            if (e.dir == "initiator") {
                LOG_AT_WITH_DOMAIN(log_csta, 9, tenant, str("Notify IVR node initiated"));
                csta_originated_event(monitors, remote, local, e.cid);
            }
            LOG_AT_WITH_DOMAIN(log_csta, 9, tenant, str("Notify IVR node delivered"));
            csta_delivered_event(monitors, remote, local, e.cid, side);
        }
    }
}

int csta_delivered_count() { return int(delivered_calls.size()); }
int csta_established_count() { return int(established_calls.size()); }
// The two warning flags stay as they are: the next insert_call finds its set within the limit and
// resets its flag.
void csta_call_sets_clear() {
    delivered_calls.clear();
    established_calls.clear();
    extension_views.clear();
}

void csta_dnd_event(const int_set& monitors, const str& value) {
    for (int m : monitors) {
        str doc = doc_head("DoNotDisturbEvent", csta_ns_ed4);
        doc += cross_ref(m, "  ");
        // Here the device is written directly into its element, without the deviceIdentifier that
        // the forwarding and service events put around it.
        doc += format_text("  <device>%m</device>\r\n  <doNotDisturbOn>%m</doNotDisturbOn>\r\n",
                           {format_arg_str(device_of(m)), format_arg_str(value)});
        finish(doc, "DoNotDisturbEvent");
        csta_send_to_monitor(m, doc);
    }
}

// Type, status and target are written as they are passed in, and an empty target still gives a
// forwardTo element. The rings value is ignored for types other than "forwardNoAns".
void csta_forwarding_event(const int_set& monitors, const str& type, const str& status, const str& to, int rings) {
    for (int m : monitors) {
        str doc = doc_head("ForwardingEvent", csta_ns_ed4);
        doc += cross_ref(m, "  ");
        doc += format_text("  <device><deviceIdentifier>%m</deviceIdentifier></device>\r\n"
                           "  <forwardingType>%m</forwardingType>\r\n  <forwardStatus>%m</forwardStatus>\r\n"
                           "  <forwardTo>%m</forwardTo>\r\n",
                           {format_arg_str(device_of(m)), format_arg_str(type), format_arg_str(status), format_arg_str(to)});
        if (type == "forwardNoAns") doc += format_text("  <ringCount>%d</ringCount>\r\n", {format_arg_int(rings)});
        finish(doc, "ForwardingEvent");
        csta_send_to_monitor(m, doc);
    }
}

namespace {

// The two service events have the same content and differ in their root element, which is used for
// both the start and the end tag.
void service_event(const int_set& monitors, const char* root) {
    for (int m : monitors) {
        str doc = doc_head(root, csta_ns_ed4);
        doc += cross_ref(m, "  ");
        doc += format_text("  <device><deviceIdentifier>%m</deviceIdentifier></device>\r\n", {format_arg_str(device_of(m))});
        finish(doc, root);
        csta_send_to_monitor(m, doc);
    }
}

}  // namespace

void csta_out_of_service_event(const int_set& monitors) { service_event(monitors, "OutOfServiceEvent"); }
void csta_back_in_service_event(const int_set& monitors) { service_event(monitors, "BackInServiceEvent"); }
