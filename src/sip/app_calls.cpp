/*
 * Parks an INVITE in one map keyed by call port and sends a push whose JSON id is that port, so
 * the app can name the call it was woken for. The entry then leaves by a CANCEL, by its timer or
 * by an outside erase, all but the bulk clear going through pending_app_call_erase. Callers
 * outside reach the same map through pending_app_call_find and pending_app_calls.
 */
#include "sip/app_calls.h"
#include "clients/push_notifications.h"
#include "config/accounts.h"
#include "config/columns/fcmregs.h"
#include "storage/table.h"
#include "core/callback.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "core/timer.h"
#include "sip/call_ports.h"

namespace {

constexpr int pending_app_call_seconds = 60;

std::map<int, pending_app_call>& parked() {
    static std::map<int, pending_app_call> calls;
    return calls;
}

void log_on_port(int port, int tenant, const str& text) {
    if (port_log_wanted(log_sip, 5, tenant)) port_log(port, log_sip, 5, tenant, text, str());
}

}  // namespace

void push_call_send(int tenant, int port, const sip_packet_lines& parts, const str& key, const str& call_id,
                    const str& caller_number, const str& caller_name) {
    const sip_packet_line* request_line = nullptr;
    for (const sip_packet_line& line : parts.items)
        if (line.kind == line_start) {
            request_line = &line;
            break;
        }
    if (!request_line) return;
    // Drops the four characters of the "fcm:" prefix: "fcm:abc" gives the token "abc".
    str token = key.substr(4);
    int row = token.empty() ? 0 : fcmregs::rows.find_first(fcmregs::token, token);
    if (request_line->text.starts_with("INVITE ")) {
        // A second INVITE on the same port reuses the entry: its fields are overwritten and the
        // timer is started again.
        pending_app_call& entry = parked()[port];
        entry.tenant = tenant;
        entry.port = port;
        entry.invite_parts = parts;
        entry.call_id = call_id;
        entry.account = fcmregs::rows.get(row, fcmregs::user).to_int();
        // The callback carries the port number, not the entry's address, so a firing after the
        // entry went finds nothing and does no harm.
        entry.erase_timer.start(control_timer_queue, usec_from_seconds(pending_app_call_seconds),
                                callback_argument(&pending_app_call_expire, port));
        log_on_port(port, tenant,
                    format_text("Wakeup %s from %s (%s)",
                                {format_arg_str(account_name(fcmregs::rows.get(row, fcmregs::user).to_int())),
                                 format_arg_str(caller_number), format_arg_str(call_id)}));
        push_app_wakeup(tenant, row, token, format_text("{\"id\":%j}", {format_arg_str(str(port))}), call_id,
                        caller_number, caller_name);
        return;
    }
    // Once the entry is gone, a CANCEL sends the app no notice.
    if (request_line->text.starts_with("CANCEL ") && parked().count(port)) {
        log_on_port(port, tenant, format_text("Cancel FCM call %s", {format_arg_str(call_id)}));
        pending_app_call_erase(port);
        push_app_wakeup(tenant, row, token,
                        format_text("{\"id\":%j,\"action\":\"cancel\"}", {format_arg_str(str(port))}), call_id, str(),
                        str());
    }
}

void pending_app_call_expire(int port) {
    resource_scope scope("FCM call erase");
    auto it = parked().find(port);
    // The tenant for the log line is read here, before the erase destroys the entry.
    if (it != parked().end())
        log_on_port(port, it->second.tenant, format_text("Expiring FCM call %d ", {format_arg_int(port)}));
    pending_app_call_erase(port);
}

// The pointer stays valid while other ports come and go, but not past this entry's own erase.
pending_app_call* pending_app_call_find(int port) {
    auto it = parked().find(port);
    return it == parked().end() ? nullptr : &it->second;
}

void pending_app_call_erase(int port) {
    auto it = parked().find(port);
    if (it != parked().end()) {
        it->second.erase_timer.cancel();
        parked().erase(it);
    }
}

std::map<int, pending_app_call>& pending_app_calls() { return parked(); }

void app_calls_register_callbacks() {
    callback_function_register("pending_app_call_expire", callback_function_id(&pending_app_call_expire));
}

void pending_app_calls_clear() {
    for (auto& [port, entry] : parked()) entry.erase_timer.cancel();
    parked().clear();
}
