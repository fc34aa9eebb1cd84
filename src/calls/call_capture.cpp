/*
 * Starts packet captures on the ports of a call and gives them one common base path. The first
 * request for a call makes the path, stores it in the call record and starts the other active
 * legs; later requests find it stored and just return it. The starting itself goes through a
 * provider that call_capture_register fills.
 */
#include "calls/call_capture.h"
#include "calls/call_legs.h"
#include "calls/timed_switch.h"
#include "config/account_settings.h"
#include "config/columns/trunks.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "core/clock.h"
#include "core/format.h"
#include "media/packet_capture.h"
#include "sip/call_port_interface.h"
#include "sip/call_ports.h"
#include "sip/leg_control.h"
#include "storage/table.h"
#include "util/timezone.h"
#include "calls/call_records.h"

provider<void(const str&, int, const str&)> call_port_start_capture("call_port_start_capture", provider_need::optional);

namespace {

const str col_pcap("pcap");

void start_capture_of_port(const str& port_key, int call, const str& base) {
    // A port that no longer exists is passed over silently.
    if (call_port* port = call_port_find(lookup_index(port_key))) pcap_start(*port, call, base);
}

}  // namespace

void call_capture_register() { call_port_start_capture.provide(start_capture_of_port); }

str capture_base_path() {
    local_time_fields t = time_to_local_fields(int64_t(usec_time::now().seconds()), setting_value(setting_timezone));
    // Zero padding keeps the width fixed: five past seven in the morning ends in "0705".
    return format_text("pcap/%04d%02d%02d/%02d%02d", {format_arg_int(t.year), format_arg_int(t.month),
                                                       format_arg_int(t.day), format_arg_int(t.hour),
                                                       format_arg_int(t.minute)});
}

bool leg_capture_wanted(int leg) {
    int ext = legs.get(leg, leg_col::account);
    int trunk = legs.get(leg, leg_col::trunk).to_int();
    // Either side can ask for the capture: an extension without it still leaves the decision to
    // the leg's trunk.
    if (account_is_extension(ext) && account_setting(ext, col_pcap) == "true") return true;
    if (trunk > 0 && trunks::rows.exists(trunk)) return trunk_capture_is_on(trunk);
    return false;
}

str cobj_capture_base(int call, const str& port_key, bool by_call_id) {
    str base = cobjs.get(call, cobj_col::capture_name);
    if (!base.empty()) return base;
    base = capture_base_path();
    // Stored before the ports are started, so requests from here on get this path even in a later
    // minute.
    cobjs.set(call, cobj_col::capture_name, base);
    for (int leg : cobj_active_legs(call)) {
        str key = legs.get(leg, (by_call_id ? leg_col::sip_call_id : leg_col::port_key));
        // The requesting leg is skipped, since its caller starts it with the returned path, as
        // port_start_capture does. by_call_id only changes what port_key is compared with; the
        // start uses the leg's port key either way.
        if (key != port_key) call_port_start_capture(legs.get(leg, leg_col::port_key), call, base);
    }
    return base;
}

void port_start_capture(const str& port_key, int call) {
    // Without a call there is no record to hold a path, so the base stays empty.
    str base = call > 0 ? cobj_capture_base(call, port_key, false) : str();
    call_port_start_capture(port_key, call, base);
}
