#include "sip/response_handling.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/call_port_rows.h"
#include "sip/call_ports.h"
#include "sip/message.h"
#include "sip/digest_auth.h"
#include "sip/request_routing.h"
#include "sip/stream_connections.h"
#include "sip/transport_receive.h"
#include "sip/trunk_runtime.h"

provider<void(const str&)> sip_message_result("sip_message_result", provider_need::optional);

namespace {

void log_system_and_tenant(int tenant, const str& text) {
    if (log_enabled(log_sip, 5)) log_message(log_sip, 5, tenant, text);
    if (tenant > 0 && log_enabled_for_domain(log_sip, 5, tenant)) log_message_for_domain(log_sip, 5, tenant, text);
}

// The port goes once the final answer it waited for to end the leg came.
void release_if_terminating(call_port& port) {
    if (!port.response_missing) return;
    port.response_missing = false;
    port_media().release(port.index);
}

}  // namespace

void handle_sip_response(const sip_message& response) {
    if (response.via.empty() || response.status == 100) return;
    const str& method = response.cseq_method;
    if (method == sip_method_register || method == sip_method_options) {
        int binding = 0;
        trunk* t = trunk_by_registration_call_id(response.call_id, binding);
        if (t && ((t->registration_mode == "register" && method == sip_method_register) ||
                  (t->registration_mode == "options" && method == sip_method_options))) {
            sip_message logged = response;
            log_received_for_domain(logged, t->tenant, response.call_port_index);
            trunk_registration_response(*t, response, binding);
            return;
        }
    }
    if (method == sip_method_message) {
        sip_message_result(response.call_id);
        return;
    }
    int index = response.call_port_index;
    call_port* port = index >= 0 ? call_port_find(index) : nullptr;
    if (!port || !call_port_find(port->index)) return;

    // A locally made answer has no text of its own: it is never a repetition,
    // so a second one still closes its transaction.
    if (!response.local_origin && port->is_repeated_response(response)) {
        if (method == sip_method_invite && response.status >= 200) {
            // A repeated 2xx of another dialog (a fork) is acknowledged
            // without taking over the leg's remote tag.
            if (response.status < 300) port->send_ack_to(response.to.tag);
            else port->send_failure_ack(response.to.tag);
        }
        return;
    }
    port->receive_response(response);
    port = call_port_find(index);
    if (!port) return;
    if (response.websocket) port->mark_webrtc(str("webrtc"));

    if (method == sip_method_invite && response.status >= 300 && port->connect_time.is_zero()) {
        log_system_and_tenant(port->domain_id,
                              format_text("INVITE Response %d %s: Terminate %s",
                                          {format_arg_int(response.status), format_arg_str(response.reason),
                                           format_arg_str(response.call_id)}));
        release_if_terminating(*port);
    } else if (method == sip_method_invite && response.status >= 200 && port->hangup_pending &&
               !port->bye_time.is_zero() && !sip_message_is_set(port->last_request_sent)) {
        // The final answer of a re-INVITE that our BYE crossed, after the
        // BYE's own: the port waited for it to acknowledge it.
        release_if_terminating(*port);
    } else if (method == sip_method_cancel && response.status >= 300 && response.local_origin) {
        log_system_and_tenant(port->domain_id,
                              format_text("CANCEL Response: Terminate %s", {format_arg_str(response.call_id)}));
        release_if_terminating(*port);
    } else if (method == sip_method_bye && response.status >= 200) {
        log_system_and_tenant(port->domain_id, format_text("BYE Response: Terminate %s", {format_arg_str(response.call_id)}));
        call_port_bye_answered(*port);
        // A re-INVITE of ours that the BYE crossed keeps the port for its
        // final answer (RFC 3261 17.1.1.3: a refusal is acknowledged).
        if (!sip_message_is_set(port->last_invite_sent)) release_if_terminating(*port);
    }
}
