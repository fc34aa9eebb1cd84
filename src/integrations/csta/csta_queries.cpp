/*
 * Builds the replies to the CSTA queries about the switch, its features and its devices, and
 * resolves a Call-ID and device to a leg. The bodies for capabilities, features and snapshot are
 * fixed text, while the logical device body depends on the account's registrations. The body
 * functions return plain XML, which the request functions wrap with csta_reply_frame.
 * csta_connection_leg reads the call tables instead and gives PlayMessage its leg for an
 * extension.
 */
#include "integrations/csta/csta_queries.h"
#include "calls/call_queries.h"
#include "config/accounts.h"
#include "config/columns/registrations.h"
#include "config/endpoints.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/int_set.h"
#include "integrations/csta/csta_frame.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"
#include "calls/call_records.h"

namespace {

// Opens the root element and leaves it open; the caller appends the closing tag and must use the
// same name. The appl flag selects csta_ns_appl together with the xsi declaration, otherwise
// csta_ns_ed4 stands alone.
str head(const char* root, const char* encoding, bool appl) {
    str out("<?xml version=\"1.0\" encoding=\"");
    out += encoding;
    out += "\"?>\r\n<";
    out += root;
    out += " xmlns=\"";
    out += appl ? csta_ns_appl : csta_ns_ed4;
    out += appl ? "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\r\n" : "\">\r\n";
    return out;
}

// A list element holding empty children, two blanks deeper per level.
str empty_list(const char* indent, const char* name, std::initializer_list<const char*> children, const char* close) {
    // The close text ends the children's tags: a plain slash follows the name directly, and one
    // with a leading blank leaves a gap before it. The replies differ in this, so the caller
    // chooses.
    str out = format_text("%s<%s>\r\n", {format_arg_cstr(indent), format_arg_cstr(name)});
    for (const char* c : children) out += format_text("%s  <%s%s>\r\n", {format_arg_cstr(indent), format_arg_cstr(c), format_arg_cstr(close)});
    out += format_text("%s</%s>\r\n", {format_arg_cstr(indent), format_arg_cstr(name)});
    return out;
}

// Gives the name, an @ and the domain of the account, for example 101@host, the base of the device
// ids in csta_device_id_list.
str account_device(int account) { return account_name(account) + "@" + domain_name(account_domain_id(account)); }

}  // namespace

str csta_switching_caps_body() {
    str out = head("GetSwitchingFunctionCapsResponse", "UTF-8", false);
    out += "  <switchingSubDomainName>CtiServer</switchingSubDomainName>\r\n"
           "  <manufacturerName>telvoro</manufacturerName>\r\n"
           "  <profiles>\r\n    <basicTelephonyProfile>true</basicTelephonyProfile>\r\n  </profiles>\r\n"
           "  <deviceIDFormat/>\r\n  <swDomainFeatures/>\r\n  <swAppearanceAddressability/>\r\n  <swAppearanceTypes/>\r\n"
           "  <ignoreUnsupportedParameters>ignoreParameters</ignoreUnsupportedParameters>\r\n"
           "  <connectionView>fixed</connectionView>\r\n  <maxLengthParameters>\r\n";
    // The twelve parameter names share the limit 128, so one loop writes them all. A parameter
    // with another limit would need a line of its own.
    for (const char* p : {"accountInfo", "authCode", "agentID", "agentPassword", "callIDInConnectionID", "correlatorData",
                          "privateData", "deviceIdentifiers", "userData", "buttonLabel", "lampLabel", "charactersToSend"})
        out += format_text("    <%s>128</%s>\r\n", {format_arg_cstr(p), format_arg_cstr(p)});
    out += "  </maxLengthParameters>\r\n</GetSwitchingFunctionCapsResponse>";
    return out;
}

// The lists are literal text and are not derived from the request table. A service or event that
// is added or removed elsewhere has to be changed here by hand.
str csta_features_body() {
    str out = head("GetCSTAFeaturesResponse", "UTF-8", true);
    out += "  <supportedServices>\r\n";
    out += empty_list("    ", "capExchangeServList", {"getSwitchingFunctionCaps", "getSwitchingFunctionDevices"}, "/");
    out += empty_list("    ", "systemStatServList", {"requestSystemStatus", "systemStatus"}, "/");
    out += empty_list("    ", "monitoringServList", {"monitorStart", "monitorStop"}, "/");
    out += empty_list("    ", "snapshotServList", {"snapshotDevice"}, "/");
    out += empty_list("    ", "callControlServList",
                      {"answerCall", "clearConnection", "deflectCall", "holdCall", "makeCall", "retrieveCall",
                       "singleStepTransfer"},
                      "/");
    out += "  </supportedServices>\r\n  <supportedEvents>\r\n";
    out += empty_list("    ", "callControlEvtsList",
                      {"connectionCleared", "delivered", "diverted", "established", "failed", "held", "netwReached",
                       "retrieved", "serviceInitiated", "transferred"},
                      "/");
    out += "  </supportedEvents>\r\n</GetCSTAFeaturesResponse>";
    return out;
}

str csta_snapshot_body() {
    str out = head("SnapshotDeviceResponse", "utf-8", false);
    out += "  <crossRefIDorSnapshotData>\r\n    <snapshotData />\r\n  </crossRefIDorSnapshotData>\r\n</SnapshotDeviceResponse>";
    return out;
}

// Writes one deviceID per registration row, with the account's address in front. Two phones
// registered to 101@host share that address and are told apart by the instance parameter; a row
// without an instance gives the bare address.
str csta_device_id_list(const int_set& rows, int account) {
    str out;
    str address = account_device(account);
    for (int row : rows) {
        str instance = registrations::rows.get(row, registrations::instance);
        // The cut drops the first ten characters of the instance and its last one, which fits a
        // SIP instance written as a UUID URN in angle brackets. A value of 47 characters gives
        // substr(10, 36), the bare UUID of 36 characters.
        if (instance.empty())
            out += format_text("<deviceID>%m</deviceID>", {format_arg_str(address)});
        else
            out += format_text("<deviceID>%m;instance=%m</deviceID>",
                               {format_arg_str(address), format_arg_str(instance.substr(10, instance.length() - 11))});
    }
    return out;
}

// Describes a device by its registered contacts. One contact is enough for hasPhysicalElement, and
// one contact with an instance makes the device appearanceAddressable; without contacts both are
// false. The service and event lists are the same for every account.
str csta_logical_device_info_body(int account) {
    int_set rows = account_call_registrations(account).contacts;
    bool addressable = false;
    for (int row : rows)
        if (!registrations::rows.get(row, registrations::instance).empty()) addressable = true;
    str out = head("GetLogicalDeviceInformationResponse", "utf-8", false);
    out += "  <deviceCategory>station</deviceCategory>\r\n";
    out += format_text("  <hasPhysicalElement>%s</hasPhysicalElement>\r\n", {format_arg_cstr(rows.empty() ? "false" : "true")});
    out += "  <logDevServList>\r\n";
    out += empty_list("    ", "callControlServList",
                      {"acceptCall", "alternateCall", "answerCall", "callBack", "clearConnection", "consultationCall",
                       "holdCall", "makeCall", "reconnectCall", "retrieveCall"},
                      " /");
    out += "    <callAssociatedServList>\r\n    </callAssociatedServList>\r\n";
    out += empty_list("    ", "logicalServList", {"getDoNotDisturb", "getForwarding", "setDoNotDisturb", "setForwarding"}, " /");
    out += "  </logDevServList>\r\n  <logDevEvtsList>\r\n";
    out += empty_list("    ", "callControlEvtsList",
                      {"connectionCleared", "delivered", "established", "held", "offered", "originated",
                       "serviceInitiated"},
                      " /");
    out += "    <callAssociatedEvtsList>\r\n    </callAssociatedEvtsList>\r\n";
    out += empty_list("    ", "logicalEvtsList", {"doNotDisturb", "forwarding"}, " /");
    out += "  </logDevEvtsList>\r\n";
    out += empty_list("  ", "deviceMaintEvtsList", {"backInService", "outOfService"}, " /");
    // Without contacts the list element is still written, but empty, so the shape of the document
    // does not depend on the registrations.
    out += format_text("  <otherPhysicalDeviceList>%s</otherPhysicalDeviceList>\r\n",
                       {format_arg_str(rows.empty() ? str() : csta_device_id_list(rows, account))});
    out += format_text("  <appearanceAddressable>%s</appearanceAddressable>\r\n", {format_arg_cstr(addressable ? "true" : "false")});
    out += "  <appearanceType>selectedStandard</appearanceType>\r\n</GetLogicalDeviceInformationResponse>";
    return out;
}

// The account set and the content stay unnamed because the body is the same for every request;
// only the header and tenant go into the frame.
void csta_get_switching_function_caps(int tenant, const int_set&, const str& header, const str&, str& reply) {
    reply = csta_reply_frame(header, csta_switching_caps_body(), tenant);
}

void csta_get_csta_features(int tenant, const int_set&, const str& header, const str&, str& reply) {
    reply = csta_reply_frame(header, csta_features_body(), tenant);
}

void csta_snapshot_device(int tenant, const int_set&, const str& header, const str&, str& reply) {
    reply = csta_reply_frame(header, csta_snapshot_body(), tenant);
}

void csta_get_logical_device_information(int tenant, const int_set&, const str& header, const str& content,
                                         str& reply) {
    str device;
    // If the request holds several device elements, the last one counts. As in MonitorStart, the
    // part before the @ is what the alias lookup gets.
    for (const csta_child& c : csta_children(content))
        if (c.name == "device") device = c.text();
    int at = device.find('@');
    if (at >= 0) device = device.left(at);
    // A tenant of 0 or less skips the lookup and ends in the same invalidDeviceID as an unknown
    // alias.
    int account = tenant > 0 ? account_find_by_alias(tenant, device) : 0;
    if (account <= 0) {
        reply = csta_framed_error(header, str("invalidDeviceID"));
        return;
    }
    reply = csta_reply_frame(header, csta_logical_device_info_body(account), tenant);
}

// Returns the leg that bears the Call-ID, provided the device has a part in its call, and 0
// otherwise. The leg need not be the device's own: the Call-ID may belong to another party of the
// same call.
int csta_connection_leg(int tenant, const str& call_id, const str& device) {
    // An empty Call-ID is turned away before the search, so it cannot match a leg whose cell is
    // empty.
    int leg = call_id.empty() ? 0 : legs.find(leg_col::sip_call_id, call_id);
    if (leg <= 0) return 0;
    str text = device;
    int at = text.find('@');
    if (at >= 0) text = text.left(at);
    int account = tenant > 0 ? account_find_by_alias(tenant, text) : 0;
    if (account <= 0) return 0;
    int call = legs.get(leg, leg_col::call);
    // Call-IDs are the clients' to name: a leg of another tenant's call, or
    // of a call the device has no part in, is none of the session's business.
    if (cobjs.get(call, cobj_col::domain) != tenant) return 0;
    // For a node the call object must name it as its app_account. That link is enough, and the
    // node's own legs are not consulted.
    if (account_is_ivr_node(account)) return cobjs.get(call, cobj_col::app_account) == account ? leg : 0;
    if (!account_is_extension(account)) return 0;
    // An extension takes part in one of three ways: it is the call's app_account, it is in the
    // call's account set, or one of its active legs lies in the call.
    bool takes_part = cobjs.get(call, cobj_col::app_account) == account ||
                      cobjs.cell(call, cobj_col::accounts).contains(account);
    // This catches an extension that the call object does not name. If its active leg 12 belongs
    // to call 5 and the Call-ID also led to call 5, the request is accepted.
    for (int own : account_active_legs(account))
        if (legs.get(own, leg_col::call) == call) takes_part = true;
    return takes_part ? leg : 0;
}
