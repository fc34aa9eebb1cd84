/*
 * Keeps the CSTA monitors as rows of csta_sessions and answers the requests that start and stop
 * them. A start resolves the device to an account, checks permission for a known web session, and
 * stores a row whose id goes back to the client as the cross reference. Event code finds the rows
 * by account, while a stop or the end of a session finds them by session id. PlayMessage writes
 * the message cell of the same rows, so the table is shared state. csta_init declares the columns
 * and has to run before the table is used.
 */
#include "integrations/csta/csta_monitors.h"
#include "calls/call_queries.h"
#include "config/accounts.h"
#include "config/endpoints.h"
#include "config/lookup.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "integrations/csta/csta_events.h"
#include "integrations/csta/csta_frame.h"
#include "net/ip_port.h"
#include "sip/registration_contacts.h"
#include "storage/object_store.h"
#include "net/tcp_connection.h"
#include "web/web_session.h"
#include "calls/call_records.h"
#include <sys/time.h>

object_store csta_sessions;

namespace {

namespace sc = csta_session_col;
const str col_i(sc::id.text), col_u(sc::account.text), col_d(sc::device.text), col_t(sc::started.text),
    col_m(sc::message.text), col_a(sc::application.text);

// One match is enough: the device is itself among the accounts, or blf_permitted grants it to one
// of them. An empty account set yields false.
bool may_watch(int tenant, int device, const int_set& accounts) {
    for (int a : accounts)
        if (a == device || blf_permitted(tenant, device, a)) return true;
    return false;
}

// An IVR node is matched through the app_account of the call objects and reports their call_id; an
// extension reports the SIP Call-ID of its active legs. Another kind of account yields an empty
// string.
str active_calls(int account) {
    str out;
    if (account_is_ivr_node(account)) {
        for (int call : cobjs.find_all(cobj_col::app_account, account))
            out += format_text("<call>%m</call>", {format_arg_str(cobjs.get(call, cobj_col::call_id))});
    } else if (account_is_extension(account)) {
        for (int leg : account_active_legs(account))
            out += format_text("<call>%m</call>", {format_arg_str(legs.get(leg, leg_col::sip_call_id))});
    }
    return out;
}

}  // namespace

void csta_init() {
    // The two columns declared with true are the ones this file searches and deletes by: session
    // id and account.
    csta_sessions.declare_column(col_i, true);
    csta_sessions.declare_column(col_u, true);
    csta_sessions.declare_column(col_d, false);
    csta_sessions.declare_column(col_t, false);
    csta_sessions.declare_column(col_m, false);
    csta_sessions.declare_column(col_a, false);
}

void csta_monitor_start(int tenant, const int_set& accounts, const str& header, const str& content, str& reply,
                        const str& session_id) {
    str device, status;
    for (const csta_child& c : csta_children(content)) {
        if (c.name == "deviceobject") device = c.text();
        else if (c.name == "reportstatus") status = c.raw.to_lower();
    }
    // The lookup takes the part before the @, so 101@host is looked up as 101. The shortened text
    // is also what gets logged and stored in the device cell.
    int at = device.find('@');
    if (at >= 0) device = device.left(at);
    int account = tenant > 0 ? account_find_by_alias(tenant, device) : 0;
    if (account <= 0) {
        LOG_AT_WITH_DOMAIN(log_csta, 6, tenant,
                           format_text("Monitor Start Request failed for device obj=%s", {format_arg_str(device)}));
        reply = csta_framed_error(header, str("invalidMonitorObject"));
        return;
    }
    web_session* s = session_id.empty() ? nullptr : web_session_find(session_id);
    // Both refusals return before the table is touched, so a failed request leaves the session's
    // existing monitors as they were.
    if (s && !may_watch(tenant, account, accounts)) {
        LOG_AT_WITH_DOMAIN(log_app, 6, tenant,
                           format_text("MonitorStart request failed there is no permission to monitor %s",
                                       {format_arg_str(device)}));
        reply = csta_framed_error(header, str("privilegeViolation"));
        return;
    }
    // A repeated start for the same account and session replaces the earlier row, otherwise the
    // session would hold two monitors of one device. The client has to go on with the id in this
    // reply, since the earlier row is gone.
    csta_sessions.delete_where(col_u, str(account), col_i, session_id);
    int id = csta_sessions.new_row();
    timeval now{};
    gettimeofday(&now, nullptr);
    csta_sessions.set(id, col_i, session_id);
    csta_sessions.set(id, col_u, str(account));
    csta_sessions.set(id, col_d, device);
    // The microseconds are padded to six digits: 5 seconds and 42 microseconds give 5.000042,
    // where an unpadded number would read as 5.42.
    csta_sessions.set(id, col_t, format_text("%d.%06d", {format_arg_long(long(now.tv_sec)), format_arg_long(long(now.tv_usec))}));
    if (s) csta_sessions.set(id, col_a, s->attribute(str("appid")));
    LOG_AT_WITH_DOMAIN(log_csta, 8, tenant,
                       format_text("Add monitor %s %s", {format_arg_str(device), format_arg_str(web_session_key_hint(session_id))}));
    str body("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<MonitorStartResponse xmlns=\"");
    body += csta_ns_appl;
    body += "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\r\n";
    body += format_text("  <monitorCrossRefID>%d</monitorCrossRefID>\r\n", {format_arg_int(id)});
    body += "  <actualMonitorMediaClass>\r\n    <voice>true</voice>\r\n    <im>true</im>\r\n  </actualMonitorMediaClass>\r\n";
    // The calls are listed only on request. The value was lower-cased when it was read, so True
    // counts as well, while a missing element leaves the list out.
    if (status == "true") body += format_text("  <activeCalls>%s</activeCalls>\r\n", {format_arg_str(active_calls(account))});
    body += "</MonitorStartResponse>";
    reply = csta_reply_frame(header, body, tenant);
}

// Ownership is decided by the session id stored in the row, so the account set is not needed here.
void csta_monitor_stop(int tenant, const int_set&, const str& header, const str& content, str& reply,
                       const str& session_id) {
    str text;
    for (const csta_child& c : csta_children(content))
        if (c.name == "monitorcrossrefid") text = c.text();
    int id = text.to_int();
    // The id is tested for existence before its cell is read. An unknown id and the id of another
    // session's monitor get the same error.
    if (id <= 0 || !csta_sessions.exists(id) || session_id.empty() || csta_sessions.get(id, col_i) != session_id) {
        reply = csta_framed_error(header, str("invalidMonitorCrossRefID"));
        return;
    }
    csta_sessions.delete_row(id);
    str body("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<MonitorStopResponse xmlns=\"");
    body += csta_ns_appl;
    body += "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" />";
    reply = csta_reply_frame(header, body, tenant);
}

// The account is searched as text because csta_monitor_start stores it with str(account); both
// sides must keep the same form.
int_set csta_account_monitors(int account) { return csta_sessions.find_all(col_u, str(account)); }

str csta_monitor_session(int monitor) { return csta_sessions.get(monitor, col_i); }

int csta_remove_session_monitors(const str& session_id) {
    // The ids are collected first, so the loop walks its own set and not the table it deletes
    // from.
    int_set ids = csta_sessions.find_all(col_i, session_id);
    for (int id : ids) csta_sessions.delete_row(id);
    return int(ids.size());
}

// Adds one JSON object per monitor of the account and leaves the entries already in the vector
// alone.
void csta_append_monitor_entries(int account, std::vector<str>& entries) {
    for (int id : csta_account_monitors(account)) {
        str session = csta_sessions.get(id, col_i);
        str contact;
        web_session* s = session.empty() ? nullptr : web_session_find(session);
        // The contact is the remote address of the session's TCP connection. It stays empty when
        // the session is gone, has no positive tcp_socket attribute, or its connection is no
        // longer found; the entry is written all the same.
        if (s) {
            int socket_id = s->attribute(str("tcp_socket")).to_int();
            tcp_connection* c = socket_id > 0 ? tcp_connection_find(socket_id) : nullptr;
            if (c) contact = c->socket.remote_adr().to_text();
        }
        entries.push_back(format_text("{\"event\":\"csta\",\"to\":%j,\"user-agent\":%j,\"timestamp\":%j,\"token\":%j,"
                                      "\"contact\":%j}",
                                      {format_arg_str(csta_sessions.get(id, col_d)), format_arg_str(csta_sessions.get(id, col_a)),
                                       format_arg_str(csta_sessions.get(id, col_t)), format_arg_str(web_session_key_hint(session)),
                                       format_arg_str(contact)}));
    }
}

str csta_statistics() {
    return format_text("{\"table:\":%d,\"delivered:\":%d,\"established:\":%d}",
                       {format_arg_int(csta_sessions.size()), format_arg_int(csta_delivered_count()),
                        format_arg_int(csta_established_count())});
}
