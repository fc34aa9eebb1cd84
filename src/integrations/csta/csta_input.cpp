/*
 * Cuts the bytes received on a connection into frames, passes each request to its handler and
 * sends the reply. csta_input loops as long as a whole frame is buffered; handle then finds the
 * session, or opens one for a peer address listed in the trusted setting, takes tenant and
 * accounts from it and switches on the number that csta_request_index gives the request name. The
 * csta_connection carries the session id, the busy flag and the pending frames from one request to
 * the next. Frames in side.pending are sent after the reply. csta_start must run once to register
 * the protocol and connect the event hooks.
 */
#include "integrations/csta/csta_input.h"
#include "calls/leg_events.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/dialog_state.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "features/ivr_node.h"
#include "integrations/csta/csta_call_control.h"
#include "integrations/csta/csta_connection.h"
#include "integrations/csta/csta_directory.h"
#include "integrations/csta/csta_events.h"
#include "integrations/csta/csta_features.h"
#include "integrations/csta/csta_frame.h"
#include "integrations/csta/csta_monitors.h"
#include "integrations/csta/csta_origination.h"
#include "integrations/csta/csta_play.h"
#include "integrations/csta/csta_queries.h"
#include "integrations/csta/csta_session.h"
#include "net/blocking.h"
#include "net/connection_accept.h"
#include "net/tcp_connection.h"
#include "provisioning/dialog/dialog_updates.h"
#include "rest/user_registrations.h"
#include "util/xml.h"
#include "web/web_session.h"

namespace {

// The order is fixed by the switch in handle, which uses position plus one:
// startapplicationsession is 1, logrequest 4, getpresencestate 33. Inserting a name in the middle
// would shift every later request to the wrong handler. Names are in lower case because csta_name
// lowers the tag before the lookup.
const char* const csta_request_names[] = {
    "startapplicationsession", "stopapplicationsession", "resetapplicationsessiontimer", "logrequest",
    "getswitchingfunctioncaps", "getlogicaldeviceinformation", "getcstafeatures", "snapshotdevice",
    "getswitchingfunctiondevices", "monitorstart", "monitorstop", "alternatecall", "answercall", "clearconnection",
    "consultationcall", "deflectcall", "generatedigits", "holdcall", "makecall", "reconnectcall", "retrievecall",
    "singlesteptransfercall", "transfercall", "getmessagewaitingindicator", "setmessagewaitingindicator",
    "getdonotdisturb", "setdonotdisturb", "playmessage", "getforwarding", "setforwarding", "directedpickupcall",
    "getagentstate", "getpresencestate"};

// Writes to the general log and to the tenant's log independently, as each has its own level.
// Tenant 0, a request without a session, has no log of its own.
void log_with_body(int level, int tenant, const str& text, const str& body) {
    if (log_enabled(log_csta, level)) log_message(log_csta, level, tenant, text, body);
    if (tenant > 0 && log_enabled_for_domain(log_csta, level, tenant))
        log_message_for_domain(log_csta, level, tenant, text, body);
}

void send_logged(tcp_connection& c, const str& frame, int tenant) {
    c.send(frame);
    // When the connection is suspended after the send, one line records that in place of the
    // "Send" line.
    if (c.suspended()) {
        LOG_AT_WITH_DOMAIN(log_csta, 5, tenant, str("Output suspended"));
        return;
    }
    // The level is tested here first so that the text and the copy of the body are made only if
    // they will be logged. substr(8) drops the binary header from the logged frame.
    if (log_enabled(log_csta, 8) || (tenant > 0 && log_enabled_for_domain(log_csta, 8, tenant)))
        log_with_body(8, tenant, format_text("Send %d bytes", {format_arg_int(frame.length())}), frame.substr(8));
}

void handle(tcp_connection& c, csta_connection& side, const str& header, const str& body) {
    str tag, content;
    // A body with no element at all leaves tag and content empty.
    csta_root(body, tag, content);
    str name = csta_name(tag);
    int index = csta_request_index(name);
    // The session is looked up anew for each request, since it may have ended since the last one;
    // a pointer kept on the connection could be stale.
    web_session* s = side.session_id.empty() ? nullptr : web_session_find(side.session_id);
    if (!s) {
        str user, tenant_name;
        // A trusted entry for the peer address opens a session and leaves its id in
        // side.session_id, so later requests find it directly. Without such an entry only requests
        // 1 (start a session) and 4 (log) may go on; the rest are answered with invalidSessionID.
        if (csta_trusted_entry(setting_value(setting_csta_trusted_ip), c.socket.remote_adr().adr, user, tenant_name)) {
            csta_trusted_session(tenant_name, user, side.session_id, c.id);
            s = side.session_id.empty() ? nullptr : web_session_find(side.session_id);
        } else if (index != 1 && index != 4) {
            c.send(csta_framed_error(header, str("invalidSessionID")));
            return;
        }
    }
    // Without a session the handlers get tenant 0 and an empty account set.
    int tenant = s ? s->attribute(str("domain")).to_int() : 0;
    int_set accounts = s ? int_set(s->attribute(str("tapi-users"))) : int_set();
    if (tenant != 0) connection_note_authorised(c);
    // Request 4 is kept out of this log, and its reply goes out by plain send below instead of
    // send_logged.
    if (index != 4) log_with_body(8, tenant, format_text("Processing %s", {format_arg_str(xml_local_name(tag))}), body);
    // Stays set until the reply and the pending frames have been sent.
    side.busy = true;
    str reply;
    switch (index) {
    case 1:
        // A session begun is the connection's sign-in from this reply on.
        if (csta_start_application_session(tenant, accounts, header, content, reply, side.session_id, c.id,
                                           c.socket.remote_adr()))
            connection_note_authorised(c);
        else
            sign_in_failure(c.socket.remote_adr(), "CSTA");
        break;
    case 2: csta_stop_application_session(tenant, accounts, header, content, reply); break;
    case 3: csta_reset_session_timer(tenant, accounts, header, content, reply); break;
    case 4: csta_log_request(tenant, accounts, header, content, reply, c.socket.remote_adr()); break;
    case 5: csta_get_switching_function_caps(tenant, accounts, header, content, reply); break;
    case 6: csta_get_logical_device_information(tenant, accounts, header, content, reply); break;
    case 7: csta_get_csta_features(tenant, accounts, header, content, reply); break;
    case 8: csta_snapshot_device(tenant, accounts, header, content, reply); break;
    case 9: {
        str cross_ref;
        csta_get_switching_function_devices(tenant, accounts, header, content, reply, cross_ref);
        // Queued instead of sent, so that the client gets the reply, and with it the cross
        // reference, before the device list that belongs to it.
        for (str& frame : csta_queue_switching_devices(tenant, cross_ref)) side.pending.push_back(frame);
        break;
    }
    case 10: csta_monitor_start(tenant, accounts, header, content, reply, side.session_id); break;
    case 11: csta_monitor_stop(tenant, accounts, header, content, reply, side.session_id); break;
    case 12: csta_alternate_call(tenant, accounts, header, content, reply); break;
    case 13: csta_answer_call(tenant, accounts, header, content, reply); break;
    case 14: csta_clear_connection(tenant, accounts, header, content, reply); break;
    case 15: csta_consultation_call(tenant, accounts, header, content, reply); break;
    case 16: csta_deflect_call(tenant, accounts, header, content, reply); break;
    case 18: csta_hold_call(tenant, accounts, header, content, reply); break;
    case 19: csta_make_call(tenant, accounts, header, content, reply); break;
    case 20: csta_reconnect_call(tenant, accounts, header, content, reply); break;
    case 21: csta_retrieve_call(tenant, accounts, header, content, reply); break;
    case 22: csta_single_step_transfer_call(tenant, accounts, header, content, reply); break;
    case 23: csta_transfer_call(tenant, accounts, header, content, reply); break;
    case 24: csta_get_mwi(tenant, accounts, header, content, reply); break;
    case 25: csta_set_mwi(tenant, accounts, header, content, reply); break;
    case 26: csta_get_dnd(tenant, accounts, header, content, reply); break;
    case 27: csta_set_dnd(tenant, accounts, header, content, reply, s); break;
    case 28: csta_play_message(tenant, accounts, header, content, reply); break;
    case 29: csta_get_forwarding(tenant, accounts, header, content, reply); break;
    case 30: csta_set_forwarding(tenant, accounts, header, content, reply, s); break;
    case 32: csta_get_agent_state(tenant, accounts, header, content, reply); break;
    case 33: csta_get_presence_state(tenant, accounts, header, content, reply); break;
    // Unknown names are logged before they are refused. Names in the table without a case, 17
    // (generatedigits) and 31 (directedpickupcall), take the default branch and get the same
    // refusal without the log line.
    case 0:
        LOG_AT_WITH_DOMAIN(log_webserver, 6, tenant, format_text("Unsupported CSTA request %s", {format_arg_str(name)}));
        csta_not_supported(tenant, accounts, header, content, reply);
        break;
    default: csta_not_supported(tenant, accounts, header, content, reply); break;
    }
    if (!reply.empty()) {
        if (index == 4) c.send(reply);
        else send_logged(c, reply, tenant);
    }
    std::vector<str> pending;
    // Swapping empties side.pending and gives the loop a vector of its own, so a frame queued
    // during a send cannot disturb the iteration.
    pending.swap(side.pending);
    for (const str& frame : pending) send_logged(c, frame, tenant);
    side.busy = false;
}

}  // namespace

// Positions are counted from 1, which leaves 0 to mean an unknown name.
int csta_request_index(const str& name) {
    int n = int(sizeof(csta_request_names) / sizeof(csta_request_names[0]));
    for (int i = 0; i < n; i++)
        if (name == csta_request_names[i]) return i + 1;
    return 0;
}

// Called with whatever has arrived so far: one call may handle several frames or none, and an
// incomplete frame stays in c.input for a later call.
void csta_input(tcp_connection& c, usec_time) {
    csta_connection& side = csta_connection_of(c);
    while (true) {
        if (c.input.length() <= 8) return;
        // The length covers the 8 header bytes as well, so a value below 8 cannot be valid. Bytes
        // 1 and 52 give 308, of which 300 are body.
        int length = (c.input.at(2) << 8) | c.input.at(3);
        if (length < 8) {
            // Nothing after a bad length can be framed again.
            c.input.clear();
            tcp_connection::remove(c.id);
            return;
        }
        if (c.input.length() < length) return;
        str header = c.input.left(8);
        str body = c.input.substr(8, length - 8);
        // The frame leaves the buffer before it is handled, so the buffer already starts at the
        // next frame while the handler runs.
        c.input = c.input.substr(length);
        handle(c, side, header, body);
        // Checked after each request, so a client that keeps sending without reading its replies
        // is closed before more output piles up. The loop ends there even if further frames are
        // buffered.
        if (csta_output_over_limit(c)) return csta_close_slow_reader(c);
    }
}

// Connects the hooks through which other modules report extension states, IVR nodes, stops and
// keys to the CSTA event code.
void csta_start() {
    csta_protocol_register();
    csta_notify_extension.provide(csta_notify_extension_state);
    csta_notify_ivr_node.provide(csta_notify_ivr_node_state);
    csta_report_stop.provide(csta_stop_event);
    csta_report_key.provide(csta_dtmf_event);
    csta_registration_entries.provide(csta_append_monitor_entries);
    csta_features_start();
}
