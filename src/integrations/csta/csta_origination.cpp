/*
 * Carries out the CSTA requests that create a call or move one to another party. The handlers read
 * the parameters, resolve the device or connection to an account or a leg, act on the shared legs
 * and cobjs tables, and write one framed reply. Where an existing call is involved, the refusals
 * come before the first change, so a rejected request leaves that call as it was. DeflectCall goes
 * through csta_redirect_call, while SingleStepTransferCall does similar steps itself because it
 * also accepts a call without a second leg.
 */
#include "integrations/csta/csta_origination.h"
#include "calls/call_dispatch.h"
#include "calls/call_expiry.h"
#include "calls/call_legs.h"
#include "calls/call_queries.h"
#include "calls/dial_number.h"
#include "calls/refer_handling.h"
#include "calls/web_links.h"
#include "config/account_hooks.h"
#include "config/accounts.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/int_set.h"
#include "features/ivr_node.h"
#include "integrations/csta/csta_call_control.h"
#include "integrations/csta/csta_frame.h"
#include "integrations/csta/csta_queries.h"
#include "sip/leg_control.h"
#include "sip/registration_contacts.h"
#include "sip/uri.h"
#include "util/xml.h"
#include "calls/call_records.h"

namespace {

// The port key is the name by which the hold, notify and transfer functions address a leg, in
// place of its row id.
str leg_key(int leg) { return legs.get(leg, leg_col::port_key); }

void failed(const str& header, const char* value, str& reply) { reply = csta_framed_error(header, str(value)); }

// A connection document: the root, the inner element, callID and deviceID,
// with the indent and line end of the reply's edition.
str connection_reply(const char* root, const char* ns, const char* inner, const str& call_id, const str& device,
                     bool indented, const char* end) {
    const char* two = indented ? "  " : "";
    const char* four = indented ? "    " : "";
    // The arguments must follow the placeholders one for one; the line end also separates the XML
    // declaration from the root. Nothing is added after the closing root tag, so a caller that
    // wants a final line end appends it.
    return format_text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>%s<%s xmlns=\"%s\">%s%s<%s>%s%s<callID>%m</callID>%s"
                       "%s<deviceID>%m</deviceID>%s%s</%s>%s</%s>",
                       {format_arg_cstr(end), format_arg_cstr(root), format_arg_cstr(ns), format_arg_cstr(end),
                        format_arg_cstr(two), format_arg_cstr(inner), format_arg_cstr(end), format_arg_cstr(four),
                        format_arg_str(call_id), format_arg_cstr(end), format_arg_cstr(four), format_arg_str(device),
                        format_arg_cstr(end), format_arg_cstr(two), format_arg_cstr(inner), format_arg_cstr(end),
                        format_arg_cstr(root)});
}

// Used by the SingleStepTransferCall reply alone; the other callers of connection_reply pass
// csta_ns_ed4.
const char* const ns_ed2 = "http://www.ecma.ch/standards/ecma-323/csta/ed2";

}  // namespace

// Starts the call under a Call-ID made here, then uses that id to find the call object and its
// first leg. The reply carries the leg's SIP Call-ID, which is the value csta_connection_leg looks
// up.
void csta_make_call(int tenant, const int_set& accounts, const str& header, const str& content, str& reply) {
    std::map<str, str> p = csta_params(content);
    str calling = csta_device_part(csta_param_text(p, "callingdevice"));
    str called = csta_device_part(csta_param_text(p, "calleddirectorynumber"));
    str auto_originate = csta_param_text(p, "autooriginate").to_lower();
    str ani;
    auto pd = p.find(str("privatedata"));
    if (pd != p.end()) {
        // Tag names as sent, lower-cased: the prefix stays part of the name here.
        str rest = pd->second;
        // The loop ends because xml_next_element takes the element it returns off the front of
        // rest. If several ani elements are sent, the last one counts, and a prefixed name such as
        // x:ani does not match.
        while (!rest.empty()) {
            xml_element e(xml_next_element(rest), 1);
            if (e.tag_name().to_lower() == "ani") ani = e.content();
        }
    }
    int account = csta_permitted_device(tenant, accounts, calling);
    str tenant_name = domain_name(tenant);
    if (account <= 0) {
        csta_log(5, tenant, format_text("MakeCall could not find user %s in domain %s",
                                        {format_arg_str(calling), format_arg_str(tenant_name)}));
        return failed(header, "invalidDeviceID", reply);
    }
    bool node = account_is_ivr_node(account);
    // An extension needs a registered contact that can ring, so without one the request ends
    // before a call is created. An IVR node has no phone to register and skips this test.
    if (!node && account_call_registrations(account).contacts.empty()) {
        csta_log(5, tenant, format_text("User %s in domain %s is not registered",
                                        {format_arg_str(calling), format_arg_str(tenant_name)}));
        return failed(header, "invalidDeviceState", reply);
    }
    str call_id = new_call_id();
    bool started;
    // A node sends the call into itself and takes no ani. For an extension the lower-cased
    // autooriginate value selects the function: doNotPrompt leads to click_to_dial_connect_call,
    // while a missing or different value leads to click_to_dial_call.
    if (node) started = ivr_node_click_to_node(call_id, account, called, str(), 60);
    else if (auto_originate == "donotprompt")
        started = click_to_dial_connect_call(call_id, account, account_name(account), called, ani);
    else started = click_to_dial_call(call_id, account, account_name(account), called, ani);
    // Each lookup gives zero or an empty string when the one before it found nothing. The single
    // test on leg_call_id therefore covers a start that failed, a missing call object and a call
    // without a leg.
    int call = started ? cobjs.find(cobj_col::call_id, call_id) : 0;
    int first = call > 0 ? legs.find(leg_col::call, call) : 0;
    str leg_call_id = first > 0 ? legs.get(first, leg_col::sip_call_id) : str();
    if (leg_call_id.empty()) {
        csta_log(5, tenant, format_text("MakeCall %s in domain %s failed",
                                        {format_arg_str(calling), format_arg_str(tenant_name)}));
        return failed(header, "invalidDeviceState", reply);
    }
    reply = csta_reply_frame(header,
                             connection_reply("MakeCallResponse", csta_ns_ed4, "callingDevice", leg_call_id, calling,
                                              true, "\r\n"),
                             tenant);
}

void csta_consultation_call(int tenant, const int_set& accounts, const str& header, const str& content, str& reply) {
    std::map<str, str> p = csta_params(content);
    str call_id, device;
    csta_param_connection(p, "existingcall", call_id, device);
    str consulted = csta_param_text(p, "consulteddevice");
    int leg = csta_admitted_leg(tenant, accounts, call_id, device);
    if (leg <= 0) return failed(header, "invalidCallID", reply);
    // The existing leg is put on hold and the hold event is sent before the second call is
    // started, so the device is not left with two calls in conversation.
    handle_leg_hold({leg_key(leg), str("recvonly")});
    call_port_send_notify_event(leg_key(leg), str("hold"));
    // Admission returned only a leg, so the account that places the new call is resolved again
    // from the device of the existing connection.
    int account = csta_permitted_device(tenant, accounts, device);
    str new_id = new_call_id();
    // The consultation is a call object of its own under new_id, not a further leg of the held
    // call. TransferCall can later join the two.
    click_to_dial_connect_call(new_id, account, account_name(account), consulted, str());
    reply = csta_reply_frame(header,
                             connection_reply("ConsultationCallResponse", csta_ns_ed4, "initiatedCall", new_id, device,
                                              false, "\r\n"),
                             tenant);
}

int csta_last_other_leg(int call_object, int leg) {
    int last = 0;
    // The loop overwrites its result, so the last leg in the set's order remains. With active legs
    // 4, 7 and 9, the departure of 9 gives 7 and the departure of 4 gives 9.
    for (int other : cobj_active_legs(call_object))
        if (other != leg) last = other;
    return last;
}

void csta_redirect_call(int call, int staying, int account, int tenant, const str& number) {
    // The staying leg becomes primary before the others are hung up, so the call does not keep a
    // primary leg that is being ended. The dialling comes last, when only the staying party is
    // left to be connected.
    cobjs.set(call, cobj_col::primary_leg, staying);
    cobj_hangup_other_legs(call, staying, 486, str("Busy Here"));
    // A staying party without an account, given as 0 or less, dials with plan 0. The tenant serves
    // only to normalize the number.
    cobj_dial_number(account, account > 0 ? account_dial_plan_id(account) : 0, call,
                     account_normalize_phone_number(tenant, number));
}

// Sends the other party of a call to a new destination and releases the device's own leg. The new
// call is dialled for the account of the staying leg, while the number is normalized for the
// tenant of the deflecting device.
void csta_deflect_call(int tenant, const int_set& accounts, const str& header, const str& content, str& reply) {
    std::map<str, str> p = csta_params(content);
    str call_id, device;
    csta_param_connection(p, "calltobediverted", call_id, device);
    str destination = csta_param_text(p, "newdestination");
    int leg = csta_admitted_leg(tenant, accounts, call_id, device);
    if (leg <= 0) return failed(header, "invalidCallID", reply);
    if (destination.empty()) return failed(header, "invalidCalledDeviceID", reply);
    int call = legs.get(leg, leg_col::call);
    int staying = csta_last_other_leg(call, leg);
    // A call with no second active leg has nobody to send on, so it is refused.
    // SingleStepTransferCall accepts that case and keeps the leg itself.
    if (staying <= 0) return failed(header, "invalidCallID", reply);
    int dialling = legs.get(staying, leg_col::account);
    // The destination and the reason are stored on the departing leg first, because
    // csta_redirect_call hangs that leg up.
    legs.set(leg, leg_col::redirect, destination);
    legs.set(leg, leg_col::reason, str("redirected"));
    int device_account = csta_permitted_device(tenant, accounts, device);
    csta_redirect_call(call, staying, dialling, account_domain_id(device_account), destination);
    reply = csta_reply_frame(header, csta_empty_response(str("DeflectCallResponse")), tenant);
}

void csta_single_step_transfer_call(int tenant, const int_set& accounts, const str& header, const str& content,
                                    str& reply) {
    std::map<str, str> p = csta_params(content);
    str call_id, device;
    csta_param_connection(p, "activecall", call_id, device);
    str target = csta_device_part(csta_param_text(p, "transferredto"));
    int leg = csta_admitted_leg(tenant, accounts, call_id, device);
    if (leg <= 0) return failed(header, "invalidCallID", reply);
    if (target.empty()) return failed(header, "invalidCalledDeviceID", reply);
    int call = legs.get(leg, leg_col::call);
    // With two parties the other one stays and the requesting leg is hung up. With a single leg,
    // that leg stays and nothing is hung up before the target is dialled.
    int staying = cobj_other_leg(call, leg);
    if (staying > 0) {
        cobjs.set(call, cobj_col::primary_leg, staying);
        cobj_hangup_other_legs(call, staying, 486, str("Busy Here"));
    } else {
        staying = leg;
    }
    // Dialling uses the account and plan of the device that asked for the transfer, unlike
    // DeflectCall, which uses the staying party's.
    int account = csta_permitted_device(tenant, accounts, device);
    cobj_dial_number(account, account_dial_plan_id(account), call, account_normalize_phone_number(tenant, target));
    // The call is searched again after dialling, since the target's leg did not exist before. If
    // leg 3 stays and leg 8 is now the other one, the reply names the Call-ID of 8; if none is
    // found, it names that of 3.
    int towards = cobj_other_leg(call, staying);
    str answer_id = legs.get(towards > 0 ? towards : staying, leg_col::sip_call_id);
    reply = csta_reply_frame(header,
                             connection_reply("SingleStepTransferCallResponse", ns_ed2, "transferredCall", answer_id,
                                              target, true, "\n") +
                                 "\n",
                             tenant);
}

str csta_replaces_target(int tenant, const str& held_call_id) {
    sip_uri uri = sip_uri::from_parts(str("sip"), str(), domain_name(tenant), str());
    uri.set_header(str("Replaces"), held_call_id);
    return uri.to_text();
}

void csta_transfer_call(int tenant, const int_set& accounts, const str& header, const str& content, str& reply) {
    std::map<str, str> p = csta_params(content);
    str held_id, held_device, active_id, active_device;
    csta_param_connection(p, "heldcall", held_id, held_device);
    csta_param_connection(p, "activecall", active_id, active_device);
    int held = csta_admitted_leg(tenant, accounts, held_id, held_device);
    int active = csta_admitted_leg(tenant, accounts, active_id, active_device);
    // Both connections must be admitted before anything is sent; one valid connection is not
    // enough.
    if (held <= 0 || active <= 0) return failed(header, "invalidCallID", reply);
    csta_transfer_request request;
    // The transfer is requested on the active leg, and the target names the held one. The held
    // Call-ID is read from the leg table, while the reply repeats the active connection as the
    // client sent it.
    request.leg = leg_key(active);
    request.target = csta_replaces_target(tenant, legs.get(held, leg_col::sip_call_id));
    handle_transfer_request(request);
    reply = csta_reply_frame(header,
                             connection_reply("TransferCallResponse", csta_ns_ed4, "transferredCall", active_id,
                                              active_device, false, "\r\n"),
                             tenant);
}
