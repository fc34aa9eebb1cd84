/*
 * Answers CSTA requests that arrive as SOAP. A handler reads the parameters from the content,
 * resolves the named device to an account the session may act for, hands the work to the call and
 * feature functions, and fills status, reason and reply through a shared success or fault helper.
 * Clearing a call is the exception: it starts from a call id and tests whether the session's
 * account takes part in that call. Handlers return at the first failed check, before anything is
 * changed.
 */
#include "integrations/csta/csta_soap.h"
#include "calls/call_queries.h"
#include "calls/call_legs.h"
#include "calls/web_links.h"
#include "config/account_settings.h"
#include "config/accounts.h"
#include "calls/call_objects.h"
#include "config/columns/domains.h"
#include "config/columns/extensions.h"
#include "config/endpoints.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/int_set.h"
#include "integrations/csta/csta_call_control.h"
#include "integrations/csta/csta_features.h"
#include "integrations/csta/csta_origination.h"
#include "integrations/csta/csta_queries.h"
#include "storage/table.h"
#include "calls/call_records.h"

namespace {

void answer(int& status, str& reason, str& reply, const str& body) {
    status = 200;
    reason = str("Ok");
    reply = soap_csta_document(body);
}

// The phrase goes into the HTTP status line's reason, the error into the CSTA fault. Every fault
// has status 500, so a client must read the body to tell the causes apart.
void fail(int& status, str& reason, str& reply, const char* phrase, const char* error) {
    status = 500;
    reason = str(phrase);
    reply = soap_csta_fault(str(error));
}

// The elements that name devices or numbers keep the part before the "@".
str device_text(const std::map<str, str>& p, const char* name) { return csta_device_part(csta_param_text(p, name)); }

// The account a device names, within what the session may act for.
int device_account(const soap_csta_call& call, const str& device) {
    // An only_account of 0 or less opens the whole tenant; otherwise just that account passes.
    // With only_account 12, a device that resolves to account 15 gives 0, the same as an unknown
    // device, an empty name or a missing tenant.
    int account = call.tenant > 0 && !device.empty() ? account_find_by_alias(call.tenant, device) : 0;
    if (account <= 0 || (call.only_account > 0 && account != call.only_account)) return 0;
    return account;
}

// One match is enough: the call's app_account, its list of accounts, or an active leg of the
// account that belongs to the call. The legs are walked last, after the two direct lookups in the
// call's own row.
bool takes_part(int call_object, int account) {
    if (cobjs.get(call_object, cobj_col::app_account) == account) return true;
    if (cobjs.cell(call_object, cobj_col::accounts).contains(account)) return true;
    for (int leg : account_active_legs(account))
        if (legs.get(leg, leg_col::call) == call_object) return true;
    return false;
}

}  // namespace

// The body is inserted as it stands, so it must already be well-formed XML. It can use the csta
// prefix, which the envelope declares.
str soap_csta_document(const str& body) {
    str out("<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
            "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope\" "
            "xmlns:csta=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\"><SOAP-ENV:Body>");
    out += body;
    out += "</SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";
    return out;
}

str soap_csta_fault(const str& error) {
    return soap_csta_document(format_text(
        "<SOAP-ENV:Fault><SOAP-ENV:faultcode>Client</SOAP-ENV:faultcode><SOAP-ENV:faultstring>CSTA Error"
        "</SOAP-ENV:faultstring><SOAP-ENV:detail><csta:CSTAErrorCode "
        "xmlns:csta=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\"><csta:operation>%m</csta:operation>"
        "</csta:CSTAErrorCode></SOAP-ENV:detail></SOAP-ENV:Fault>",
        {format_arg_str(error)}));
}

void soap_csta_make_call(const soap_csta_call& call, const str& content, int& status, str& reason, str& reply) {
    std::map<str, str> p = csta_params(content);
    str calling = device_text(p, "callingdevice");
    str called = device_text(p, "calleddirectorynumber");
    int account = device_account(call, calling);
    // An unusable calling device and an empty called number share this error.
    if (account <= 0 || called.empty())
        return fail(status, reason, reply, "Internal Server Error", "invalidCalledDeviceID");
    // The id is made before dialling, so that the call and the response carry the same one and the
    // client can name the call in later requests.
    str call_id = new_call_id();
    // The comparison ignores case. Any value other than "doNotPrompt", including a missing
    // element, takes the click_to_dial_call path.
    if (csta_param_text(p, "autooriginate").to_lower() == "donotprompt")
        click_to_dial_connect_call(call_id, account, account_name(account), called, str());
    else
        click_to_dial_call(call_id, account, account_name(account), called, str());
    // The device is returned as the client named it, less anything from the "@" on, not as the
    // account's name.
    answer(status, reason, reply,
           format_text("<csta:MakeCallResponse><csta:callingDevice><csta:callID>%m</csta:callID><csta:deviceID>%m"
                       "</csta:deviceID></csta:callingDevice></csta:MakeCallResponse>",
                       {format_arg_str(call_id), format_arg_str(calling)}));
}

void soap_csta_clear_call(const soap_csta_call& call, const str& content, int& status, str& reason, str& reply) {
    std::map<str, str> p = csta_params(content);
    str id = csta_param_text(p, "calltobecleared");
    int found = 0;
    // The lookup by call id is not limited to a tenant, so each hit is checked for its tenant and,
    // in a session bound to one account, for that account's part in the call. The first hit that
    // passes is taken. An empty id is not looked up at all.
    if (!id.empty() && call.tenant > 0)
        for (int c : cobjs.find_all(cobj_col::call_id, id))
            if (cobjs.get(c, cobj_col::domain) == call.tenant &&
                (call.only_account <= 0 || takes_part(c, call.only_account))) {
                found = c;
                break;
            }
    // A call of another tenant or of other accounts gives the same error as an id that doesn't
    // exist.
    if (found <= 0) return fail(status, reason, reply, "Internal Server Error", "invalidConnectionIdentifier");
    // 486 is the SIP status for a busy callee.
    cobj_hangup(found, 486, str("Busy Here"), false);
    answer(status, reason, reply, str("<csta:ClearCallResponse></csta:ClearCallResponse>"));
}

void soap_csta_directed_pickup(const soap_csta_call& call, const str& content, int& status, str& reason, str& reply) {
    std::map<str, str> p = csta_params(content);
    str requesting = device_text(p, "requestingdevice");
    str ringing = device_text(p, "ringinguser");
    int account = device_account(call, requesting);
    if (account <= 0) return fail(status, reason, reply, "Internal Server Error", "invalidCalledDeviceID");
    // The pickup is an ordinary call to the tenant's pickup code followed by the ringing
    // extension: with code "*87" and extension "42" the requesting account dials "*8742". The
    // ringing user is not resolved to an account here.
    str number = domains::rows.get(call.tenant, domains::code_pickup) + ringing;
    click_to_dial_connect_call(new_call_id(), account, requesting, number, str());
    answer(status, reason, reply, str("<csta:DirectedPickupCallResponse></csta:DirectedPickupCallResponse>"));
}

void soap_csta_transfer_call(const soap_csta_call& call, const str& content, int& status, str& reason, str& reply) {
    std::map<str, str> p = csta_params(content);
    str call_id = csta_param_text(p, "callid");
    str device = device_text(p, "deviceid");
    str target = device_text(p, "transferredto");
    // The device must pass the session's account check before its leg is looked up; otherwise a
    // session bound to one account could transfer the calls of another.
    int leg = device_account(call, device) > 0 ? csta_connection_leg(call.tenant, call_id, device) : 0;
    if (leg <= 0) return fail(status, reason, reply, "Internal Server Error", "invalidCallID");
    if (target.empty()) return fail(status, reason, reply, "Internal Server Error", "invalidCalledDeviceID");
    int call_object = legs.get(leg, leg_col::call);
    // The device's own leg is the one that leaves, so the redirect needs the other party's leg. If
    // 41 talks to 50 and transfers to 42, the leg of 50 stays and is sent to 42. A call without a
    // second leg can't be transferred.
    int staying = csta_last_other_leg(call_object, leg);
    if (staying <= 0) return fail(status, reason, reply, "Internal Server Error", "invalidCalledDeviceID");
    // The account is that of the staying leg, but the domain is taken from the transferring
    // device's account.
    csta_redirect_call(call_object, staying, legs.get(staying, leg_col::account),
                       account_domain_id(device_account(call, device)), target);
    // The response names the call by the SIP call id of the leg that stays, which may differ from
    // the call id in the request.
    answer(status, reason, reply,
           format_text("<csta:TransferCallResponse><csta:transferredCall>%m</csta:transferredCall>"
                       "</csta:TransferCallResponse>",
                       {format_arg_str(legs.get(staying, leg_col::sip_call_id))}));
}

void soap_csta_get_dnd(const soap_csta_call& call, const str& content, int& status, str& reason, str& reply) {
    int account = device_account(call, device_text(csta_params(content), "device"));
    if (account <= 0) return fail(status, reason, reply, "invalidDeviceID", "invalidDeviceID");
    // The setting is text: anything but "true", including an empty value, is reported as off.
    bool on = account_setting(account, extensions::dnd) == "true";
    answer(status, reason, reply,
           format_text("<csta:GetDoNotDisturbResponse><csta:doNotDisturbOn>%m</csta:doNotDisturbOn>"
                       "</csta:GetDoNotDisturbResponse>",
                       {format_arg_cstr(on ? "true" : "false")}));
}

void soap_csta_set_dnd(const soap_csta_call& call, const str& content, int& status, str& reason, str& reply) {
    std::map<str, str> p = csta_params(content);
    int account = device_account(call, device_text(p, "device"));
    if (account <= 0) return fail(status, reason, reply, "invalidDeviceID", "invalidDeviceID");
    // The requested state is handed on as text, and csta_apply_dnd interprets it. The response is
    // positive once the device was accepted.
    csta_apply_dnd(account, csta_param_text(p, "donotdisturbon"), call.session);
    answer(status, reason, reply, str("<csta:SetDoNotDisturbResponse></csta:SetDoNotDisturbResponse>"));
}

void soap_csta_get_forwarding(const soap_csta_call& call, const str& content, int& status, str& reason, str& reply) {
    int account = device_account(call, device_text(csta_params(content), "device"));
    if (account <= 0) return fail(status, reason, reply, "invalidDeviceID", "invalidDeviceID");
    std::vector<csta_forward_item> items = csta_forward_items(account);
    str body("<csta:GetForwardingResponse><csta:forwardingList>");
    // Without any forwarding the list still holds one item, with status false and neither type nor
    // destination, so a client finds a status in both cases.
    if (items.empty())
        body += "<csta:forwardListItem><csta:forwardStatus>false</csta:forwardStatus></csta:forwardListItem>";
    for (const csta_forward_item& i : items) {
        body += format_text("<csta:forwardListItem><csta:forwardingType>%m</csta:forwardingType><csta:forwardStatus>"
                            "true</csta:forwardStatus><csta:forwardDN>%m</csta:forwardDN>",
                            {format_arg_str(i.type), format_arg_str(i.destination)});
        // The ring count is left out when it is 0.
        if (i.rings != 0) body += format_text("<csta:ringCount>%d</csta:ringCount>", {format_arg_int(i.rings)});
        body += "</csta:forwardListItem>";
    }
    body += "</csta:forwardingList></csta:GetForwardingResponse>";
    answer(status, reason, reply, body);
}

void soap_csta_set_forwarding(const soap_csta_call& call, const str& content, int& status, str& reason, str& reply) {
    std::map<str, str> p = csta_params(content);
    int account = device_account(call, device_text(p, "device"));
    if (account <= 0) return fail(status, reason, reply, "invalidDeviceID", "invalidDeviceID");
    // Type, state, destination and ring count are passed on as the client's text. A false result
    // is reported as invalidForwardingType, whichever of them caused it.
    if (!csta_apply_forwarding(call.tenant, account, csta_param_text(p, "forwardingtype"),
                               csta_param_text(p, "activateforward"), csta_param_text(p, "forwarddn"),
                               csta_param_text(p, "ringcount"), call.session))
        return fail(status, reason, reply, "invalidForwardingType", "invalidForwardingType");
    answer(status, reason, reply, str("<csta:SetForwardingResponse></csta:SetForwardingResponse>"));
}
