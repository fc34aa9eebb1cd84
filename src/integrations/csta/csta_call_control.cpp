#include "integrations/csta/csta_call_control.h"
#include "calls/call_dispatch.h"
#include "calls/call_legs.h"
#include "calls/call_objects.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "features/ivr_node.h"
#include "integrations/csta/csta_frame.h"
#include "integrations/csta/csta_queries.h"
#include "sip/leg_control.h"
#include "util/xml.h"
#include "calls/call_records.h"

namespace {

str leg_key(int leg) { return legs.get(leg, leg_col::port_key); }

void positive(const str& header, const char* name, int tenant, str& reply) {
    reply = csta_reply_frame(header, csta_empty_response(str(name)), tenant);
}

void failed(const str& header, const char* value, str& reply) { reply = csta_framed_error(header, str(value)); }

}  // namespace

std::map<str, str> csta_params(const str& content) {
    std::map<str, str> out;
    str rest = content;
    while (!rest.empty()) {
        int before = rest.length();
        str piece = xml_next_element(rest);
        if (piece.empty() || rest.length() == before) break;
        xml_element e(piece, 1);
        if (e.tag_name().empty()) continue;
        out[csta_name(e.tag_name())] = e.content_raw();
    }
    return out;
}

str csta_param_text(const std::map<str, str>& params, const char* name) {
    auto it = params.find(str(name));
    return it == params.end() ? str() : xml_unescape(it->second);
}

str csta_device_part(const str& text) { return text.field(0, '@'); }

void csta_param_connection(const std::map<str, str>& params, const char* name, str& call_id, str& device) {
    auto it = params.find(str(name));
    std::map<str, str> inner = it == params.end() ? std::map<str, str>() : csta_params(it->second);
    call_id = csta_param_text(inner, "callid");
    device = csta_device_part(csta_param_text(inner, "deviceid"));
}

int csta_permitted_device(int tenant, const int_set& accounts, const str& device) {
    if (tenant <= 0 || device.empty()) return 0;
    int account = account_find_by_alias(tenant, device);
    if (account <= 0) return 0;
    if (!accounts.empty() && !accounts.contains(account)) return 0;
    return account;
}

int csta_admitted_leg(int tenant, const int_set& accounts, const str& call_id, const str& device) {
    if (csta_permitted_device(tenant, accounts, device) <= 0) return 0;
    return csta_connection_leg(tenant, call_id, device);
}

namespace {

// The admitted leg of the connection the request names by the element name.
int connection_leg(int tenant, const int_set& accounts, const std::map<str, str>& p, const char* name) {
    str call_id, device;
    csta_param_connection(p, name, call_id, device);
    return csta_admitted_leg(tenant, accounts, call_id, device);
}

}  // namespace

void csta_log(int level, int tenant, const str& text) { LOG_AT_WITH_DOMAIN(log_csta, level, tenant, text); }

void csta_alternate_call(int tenant, const int_set& accounts, const str& header, const str& content, str& reply) {
    std::map<str, str> p = csta_params(content);
    str held_id, held_device, active_id, active_device;
    csta_param_connection(p, "heldcall", held_id, held_device);
    csta_param_connection(p, "activecall", active_id, active_device);
    if (csta_permitted_device(tenant, accounts, active_device) <= 0) return failed(header, "invalidDeviceID", reply);
    int held = csta_admitted_leg(tenant, accounts, held_id, held_device);
    int active = csta_admitted_leg(tenant, accounts, active_id, active_device);
    if (held <= 0 || active <= 0) return failed(header, "invalidCallID", reply);
    handle_leg_hold({leg_key(active), str("recvonly")});
    handle_leg_hold({leg_key(held), str("sendrecv")});
    positive(header, "AlternateCallResponse", tenant, reply);
}

void csta_answer_call(int tenant, const int_set& accounts, const str& header, const str& content, str& reply) {
    std::map<str, str> p = csta_params(content);
    str call_id, device;
    csta_param_connection(p, "calltobeanswered", call_id, device);
    int account = csta_permitted_device(tenant, accounts, device);
    if (account <= 0) {
        csta_log(4, tenant, format_text("AnswerCall could not find user %s", {format_arg_str(device)}));
        return failed(header, "invalidDeviceID", reply);
    }
    if (account_is_ivr_node(account)) {
        int leg = call_id.empty() ? 0 : legs.find(leg_col::sip_call_id, call_id);
        int call = leg > 0 ? legs.get(leg, leg_col::call) : 0;
        // Another tenant's call names no node of this one, whatever its iu says.
        if (call <= 0 || cobjs.get(call, cobj_col::app_account) != account ||
            cobjs.get(call, cobj_col::domain) != tenant) {
            csta_log(4, tenant, format_text("AnswerCall could not find IVR node %s", {format_arg_str(device)}));
            return failed(header, "invalidDeviceID", reply);
        }
        if (call_object* record = cobjs.record(call)) {
            ivr_node_session node(*record, leg);
            node.answer_by_csta();
        }
        return positive(header, "AnswerCallResponse", tenant, reply);
    }
    int leg = csta_connection_leg(tenant, call_id, device);
    if (leg <= 0) {
        csta_log(4, tenant, format_text("AnswerCall could not find call %s", {format_arg_str(call_id)}));
        return failed(header, "invalidCallID", reply);
    }
    int call = legs.get(leg, leg_col::call);
    for (int own : cobj_active_legs_where(call, leg_col::account, account))
        call_port_send_notify_event(leg_key(own), str("talk"));
    positive(header, "AnswerCallResponse", tenant, reply);
}

void csta_clear_connection(int tenant, const int_set& accounts, const str& header, const str& content, str& reply) {
    std::map<str, str> p = csta_params(content);
    int leg = connection_leg(tenant, accounts, p, "connectiontobecleared");
    if (leg <= 0) return failed(header, "invalidCallID", reply);
    cobj_hangup(legs.get(leg, leg_col::call), 486, str("Busy Here"), false);
    positive(header, "ClearConnectionResponse", tenant, reply);
}

void csta_hold_call(int tenant, const int_set& accounts, const str& header, const str& content, str& reply) {
    std::map<str, str> p = csta_params(content);
    int leg = connection_leg(tenant, accounts, p, "calltobeheld");
    if (leg <= 0) return failed(header, "invalidCallID", reply);
    bool holding = legs.get(leg, leg_col::state) == "holding";
    handle_leg_hold({leg_key(leg), str(holding ? "sendrecv" : "recvonly")});
    call_port_send_notify_event(leg_key(leg), str("hold"));
    positive(header, "HoldCallResponse", tenant, reply);
}

void csta_reconnect_call(int tenant, const int_set& accounts, const str& header, const str& content, str& reply) {
    std::map<str, str> p = csta_params(content);
    int held = connection_leg(tenant, accounts, p, "heldcall");
    int active = connection_leg(tenant, accounts, p, "activecall");
    if (held <= 0 || active <= 0) return failed(header, "invalidCallID", reply);
    str held_key = leg_key(held);
    cobj_hangup(legs.get(active, leg_col::call), 486, str("Busy Here"), false);
    handle_leg_hold({held_key, str("sendrecv")});
    positive(header, "ReconnectCallResponse", tenant, reply);
}

void csta_retrieve_call(int tenant, const int_set& accounts, const str& header, const str& content, str& reply) {
    std::map<str, str> p = csta_params(content);
    int leg = connection_leg(tenant, accounts, p, "calltoberetrieved");
    if (leg <= 0) return failed(header, "invalidCallID", reply);
    handle_leg_hold({leg_key(leg), str("sendrecv")});
    call_port_send_notify_event(leg_key(leg), str("talk"));
    positive(header, "RetrieveCallResponse", tenant, reply);
}

void csta_not_supported(int, const int_set&, const str& header, const str&, str& reply) {
    failed(header, "serviceNotSupported", reply);
}
