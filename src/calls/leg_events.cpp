/*
 * Turns two reports from the media side, the end of a port and the end of a playback, into steps
 * on the call that owns the port's leg; a port without a leg is logged and ignored. Play lists are
 * remembered by port index together with the port's generation, compared when a playback ends and
 * forgotten when the port of a known leg hangs up. Scripts, CSTA and the media ports are reached
 * through optional providers.
 */
#include "calls/leg_events.h"
#include "calls/call_dispatch.h"
#include "calls/call_hangup.h"
#include "calls/call_legs.h"
#include "calls/call_log.h"
#include "calls/call_queries.h"
#include "calls/call_objects.h"
#include "config/call_hooks.h"
#include "core/format.h"
#include "core/log.h"
#include "sip/call_ports.h"
#include "calls/call_records.h"
#include "sip/leg_control.h"
#include <map>
#include <utility>

provider<void(int, int)> script_call_playalert("script_call_playalert", provider_need::optional);
provider<void(int)> csta_report_stop("csta_report_stop", provider_need::optional);
provider<void(const str&, const std::vector<str>&, const std::vector<str>&)> port_set_listeners(
    "port_set_listeners", provider_need::optional);

namespace {

const str col_id("id"), col_ref("ref"), col_state("state"), col_listener("listener");

// The last play list of each port index, with the generation of the port it
// was sent to: a later port at the same index starts without one.
std::map<int, std::pair<uint32_t, str>> play_lists;

}  // namespace

bool state_is_connected(const str& state) { return state == "connected" || state == "holding" || state == "onhold"; }

void port_play_list_sent(const str& port_key, const str& files) {
    int leg = leg_of_port(port_key);
    str key = port_key;
    // The key may be a Call-ID or an index; the leg's own port key is preferred, and a key that is
    // not all digits is resolved to an index below, because the end of a playback is reported by
    // index.
    if (leg && !legs.get(leg, leg_col::port_key).empty()) key = legs.get(leg, leg_col::port_key);
    bool digits = !key.empty();
    for (int i = 0; i < key.length(); i++)
        if (key.at(i) < '0' || key.at(i) > '9') digits = false;
    int index = digits ? key.to_int() : call_port_index_by_call_id(key);
    const call_port* port = call_port_find(index);
    if (!port) return;
    play_lists[index] = {port->generation, files};
}

void port_change_listeners(const str& port_key, const str& add, const str& remove) {
    auto set_of = [](const str& port) { return port.empty() ? std::vector<str>() : std::vector<str>{port}; };
    port_set_listeners(port_key, set_of(add), set_of(remove));
}

void port_hung_up(const str& port_index, const str&, const str& quality_report) {
    int leg = leg_of_port(port_index);
    if (!leg) {
        LOG_AT(log_sip, 8, 0, format_text("Hangup: Call %s not found", {format_arg_str(port_index)}));
        return;
    }
    int listened = legs.get(leg, leg_col::listened_leg);
    // A leg that was itself listening in is taken off the other port's listeners, provided the leg
    // it listened to still exists.
    if (listened > 0 && legs.get(leg, leg_col::listen_mode) == "listen" && legs.exists(listened))
        port_change_listeners(legs.get(listened, leg_col::port_key), str(), port_index);
    int call = legs.get(leg, leg_col::call);
    int primary = cobj_primary_leg(call);
    // Legs listening to this one have nothing left to hear, so their calls are ended while this
    // leg's row can still be found.
    for (int listener : legs.find_all(leg_col::listened_leg, leg)) {
        int other_call = legs.get(listener, leg_col::call);
        cobj_log(other_call, log_general, 5, cobj_domain(other_call), str("Drop listener"), empty_str);
        cobj_hangup(other_call, 486, str("Busy Here"), false);
    }
    if (legs.exists(leg) && legs.get(leg, leg_col::state) != "terminated" && cobj_exists(call))
        call_dispatch_hangup(call, leg, primary);
    // Tested again because the hangup handling above may already have removed the leg.
    if (legs.exists(leg)) leg_remove(call, leg, quality_report);
    play_lists.erase(port_index.to_int());
}

void port_playback_ended(int port_index, const str& file_list) {
    auto last = play_lists.find(port_index);
    const call_port* port = call_port_find(port_index);
    // With list A sent and then list B, the end of A differs from B and is dropped, while the end
    // of B passes. Without a remembered list, or with one from an earlier generation of the port,
    // the end is accepted.
    if (last != play_lists.end() && port && last->second.first == port->generation && last->second.second != file_list) {
        LOG_AT(log_sip, 8, 0,
               format_text("EOF: Port %d: end of %s is not its last playback; dropped",
                           {format_arg_int(port_index), format_arg_str(file_list)}));
        return;
    }
    str key(port_index);
    int leg = leg_of_port(port_index);
    if (!leg) {
        LOG_AT(log_sip, 8, 0, format_text("EOF: Call %s not found", {format_arg_str(key)}));
        return;
    }
    int call = legs.get(leg, leg_col::call);
    // A call whose script asked for the playback end is handled by the script alone; neither the
    // application nor CSTA hears of it here.
    if (cobjs.get(call, cobj_col::script_playback_end) == "true") {
        script_call_playalert(call, leg);
        return;
    }
    call_dispatch_playback_end(call, leg, key);
    csta_report_stop(call);
}
