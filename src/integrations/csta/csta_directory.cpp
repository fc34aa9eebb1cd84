/*
 * Answers three CTI requests with CSTA XML: the tenant's device list, an agent's state in the
 * queues, and a user's presence. The device list takes two steps under one cross reference id:
 * csta_get_switching_function_devices draws the id and writes the reply, then
 * csta_queue_switching_devices builds the frames that carry the devices, so the caller has to hand
 * the id on. The two state requests finish in one call: they read the parameters, resolve the
 * device through csta_permitted_device, and put either a response or a framed error into reply.
 * Nothing is kept here between calls.
 */
#include "integrations/csta/csta_directory.h"
#include "calls/call_queries.h"
#include "config/account_list.h"
#include "config/accounts.h"
#include "config/catalogue.h"
#include "config/columns/users.h"
#include "config/endpoints.h"
#include "config/lookup.h"
#include "core/format.h"
#include "core/int_set.h"
#include "util/random.h"
#include "features/queues/queue_lists.h"
#include "features/queues/queue_login.h"
#include "integrations/csta/csta_call_control.h"
#include "integrations/csta/csta_features.h"
#include "integrations/csta/csta_frame.h"
#include "sip/registration_contacts.h"
#include "storage/table.h"

namespace {

// Agent state is answered in the ed5 namespace and presence in ed6, while the device list uses
// csta_ns_ed4. The namespace is part of each element's name to an XML parser, so these are not
// interchangeable.
const char* const ns_ed5 = "http://www.ecma-international.org/standards/ecma-323/csta/ed5";
const char* const ns_ed6 = "http://www.ecma-international.org/standards/ecma-323/csta/ed6";

// The id must be the one already given in the reply, or the client cannot tie the segments to its
// request.
str devices_head(const str& cross_ref, bool last) {
    return format_text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<SwitchingFunctionDevices xmlns=\"%s\">\r\n"
                       "<serviceCrossRefID>%m</serviceCrossRefID>\r\n<lastSegment>%s</lastSegment><deviceList>",
                       {format_arg_cstr(csta_ns_ed4), format_arg_str(cross_ref), format_arg_cstr(last ? "true" : "false")});
}

const char* const devices_tail = "</deviceList></SwitchingFunctionDevices>";

str agent_info_item(const str& queue, const str& state) {
    return format_text("<agentInfoItem><acdGroup>%m</acdGroup><agentState>%m</agentState></agentInfoItem>",
                       {format_arg_str(queue), format_arg_str(state)});
}

}  // namespace

str csta_switching_devices_response(const str& cross_ref) {
    return format_text("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<GetSwitchingFunctionDevicesResponse xmlns=\"%s\">\r\n"
                       "<serviceCrossRefID>%m</serviceCrossRefID>\r\n</GetSwitchingFunctionDevicesResponse>",
                       {format_arg_cstr(csta_ns_ed4), format_arg_str(cross_ref)});
}

// Formats all entries first, packs them in map order, and writes the heads last, because
// lastSegment is not known until the number of segments is.
std::vector<str> csta_switching_devices_bodies(const str& cross_ref, const std::map<str, int>& devices, int limit) {
    std::vector<str> entries;
    for (const auto& d : devices)
        entries.push_back(format_text("<device><deviceID>%m</deviceID><name>%m</name></device>",
                                      {format_arg_str(d.first), format_arg_str(account_display_name(d.second))}));
    // "false" and "true" differ by one byte: the longer head bounds both.
    int room = limit - devices_head(cross_ref, false).length() - int(sizeof("</deviceList></SwitchingFunctionDevices>") - 1);
    // Starting with one empty segment gives an empty list its one body, marked as the last. The
    // segments hold pointers into entries, so that vector must not grow or be reordered from here
    // on.
    std::vector<std::vector<const str*>> segments(1);
    int used = 0;
    for (const str& e : entries) {
        // An entry too long for any segment cannot be sent: it is left out.
        if (e.length() > room) continue;
        // With room 100 and entries of 60, 30 and 20 bytes, the first two share a segment (90) and
        // the third, which would make 110, opens the next.
        if (used + e.length() > room && !segments.back().empty()) {
            segments.emplace_back();
            used = 0;
        }
        segments.back().push_back(&e);
        used += e.length();
    }
    std::vector<str> out;
    for (size_t i = 0; i < segments.size(); i++) {
        str body = devices_head(cross_ref, i + 1 == segments.size());
        for (const str* e : segments[i]) body += *e;
        body += devices_tail;
        out.push_back(body);
    }
    return out;
}

// The account set and the request content go unread, so neither narrows the list.
void csta_get_switching_function_devices(int tenant, const int_set&, const str& header, const str&, str& reply,
                                         str& cross_ref) {
    cross_ref = random_base36_string(20);
    reply = csta_reply_frame(header, csta_switching_devices_response(cross_ref), tenant);
}

std::vector<str> csta_queue_switching_devices(int tenant, const str& cross_ref) {
    std::map<str, int> devices;
    csta_extension_directory(tenant, devices);
    std::vector<str> frames;
    // The bodies go out under the event invoke id, 9999, whose four bytes csta_segment_limit
    // (65535 - 8 = 65527) allows for. A longer id would push the fullest bodies past what a frame
    // holds.
    for (const str& body : csta_switching_devices_bodies(cross_ref, devices, csta_segment_limit))
        frames.push_back(csta_frame(str(csta_event_invoke_id), body));
    return frames;
}

void csta_get_agent_state(int tenant, const int_set& accounts, const str& header, const str& content, str& reply) {
    std::map<str, str> p = csta_params(content);
    str device = csta_device_part(csta_param_text(p, "device"));
    str group = csta_device_part(csta_param_text(p, "acdgroup"));
    int agent = csta_permitted_device(tenant, accounts, device);
    if (agent <= 0) return void(reply = csta_framed_error(header, str("invalidDeviceID")));
    bool logged_in;
    str items;
    if (group.empty()) {
        logged_in = acd_agent_logged_in_any(agent);
        // Without a group, each enabled queue of the tenant gets an item, whether or not the agent
        // is logged in there. Three enabled queues give three items under a single loggedOnState.
        for (int queue : users::rows.find_all(users::domain, str(tenant), users::type, str(acds_table_name))) {
            if (account_is_disabled(queue)) continue;
            items += agent_info_item(account_address(queue), acd_agent_state(tenant, queue, device));
        }
    } else {
        int queue = account_find_by_alias(tenant, group);
        if (queue <= 0) return void(reply = csta_framed_error(header, str("invalidAgentGroup")));
        logged_in = acd_agent_logged_in(agent, queue);
        // The group is echoed as the client wrote it, whereas the list above names queues by their
        // account address.
        items = agent_info_item(group, acd_agent_state(tenant, queue, device));
    }
    str entry = format_text("<agentStateEntry><agentID>%m</agentID><loggedOnState>%m</loggedOnState><agentInfo>",
                            {format_arg_str(device), format_arg_cstr(logged_in ? "true" : "false")});
    entry += items;
    entry += "</agentInfo></agentStateEntry>";
    // The entry is finished markup and goes in with %s; the plain texts inside it were put in with
    // %m.
    str body = format_text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<GetAgentStateResponse xmlns=\"%s\">\r\n"
                           "<agentStateList>%s</agentStateList>\r\n</GetAgentStateResponse>",
                           {format_arg_cstr(ns_ed5), format_arg_str(entry)});
    reply = csta_reply_frame(header, body, tenant);
}

void csta_get_presence_state(int tenant, const int_set& accounts, const str& header, const str& content, str& reply) {
    std::map<str, str> p = csta_params(content);
    int account = csta_permitted_device(tenant, accounts, csta_device_part(csta_param_text(p, "device")));
    if (account <= 0) return void(reply = csta_framed_error(header, str("invalidDeviceID")));
    bool dnd = account_in_dnd(account, 0);
    bool busy = account_is_extension(account) && !account_active_legs(account).empty();
    bool offline = account_call_registrations(account).contacts.empty();
    auto flag = [](bool b) { return format_arg_cstr(b ? "true" : "false"); };
    // The flags do not exclude each other, and available needs the other three to be false. An
    // extension with a registration and one active leg reports busy true, dnd and offline false,
    // and so available false.
    str body = format_text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<GetPresenceStateResponse xmlns=\"%s\">\r\n"
                           "<presenceState>\r\n<available>%m</available>\r\n<busy>%m</busy>\r\n<dnd>%m</dnd>\r\n"
                           "<offline>%m</offline>\r\n</presenceState>\r\n</GetPresenceStateResponse>",
                           {format_arg_cstr(ns_ed6), flag(!(busy || offline || dnd)), flag(busy), flag(dnd), flag(offline)});
    reply = csta_reply_frame(header, body, tenant);
}
