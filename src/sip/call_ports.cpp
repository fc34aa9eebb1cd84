#include "sip/call_ports.h"
#include "config/call_objects.h"
#include "config/catalogue.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/log.h"
#include "core/version.h"
#include "storage/object_store.h"
#include <memory>

namespace {

std::map<int, std::unique_ptr<call_port>> ports_by_index;
std::multimap<str, int> ports_by_call_id;

void remove_call_id_entry(int index, const str& call_id) {
    auto range = ports_by_call_id.equal_range(call_id);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == index) {
            ports_by_call_id.erase(it);
            return;
        }
    }
}

}  // namespace


call_port* call_port_find(int index) {
    auto it = ports_by_index.find(index);
    return it == ports_by_index.end() ? nullptr : it->second.get();
}

call_port& call_port_add(int index, const str& call_id) {
    call_port_erase(index);
    auto port = std::make_unique<call_port>();
    port->index = index;
    port->call_id = call_id;
    call_port& ref = *port;
    ports_by_index[index] = std::move(port);
    ports_by_call_id.emplace(call_id, index);
    return ref;
}

void call_port_erase(int index) {
    auto it = ports_by_index.find(index);
    if (it == ports_by_index.end()) return;
    remove_call_id_entry(index, it->second->call_id);
    ports_by_index.erase(it);
}

int call_port_count() { return int(ports_by_index.size()); }

const std::multimap<str, int>& call_ports_by_call_id() { return ports_by_call_id; }

void call_ports_drop_all() {
    ports_by_call_id.clear();
    ports_by_index.clear();
}

bool call_port_detail_log_allowed(call_port& port, usec_time now) {
    if (port.detail_log_suppressed) return false;
    if (port.start_time.is_zero() || usec_time::diff_us(now, port.start_time) < 9 * 1000000LL) return true;
    port.detail_log_suppressed = true;
    call_port_log(port, log_media, 8, str("Starting to suppress detail log messages"));
    return false;
}

int call_port_call_object(int index) {
    if (index < 0) return 0;
    int leg = legs.find(str("id"), str(index));
    return leg ? legs.get(leg, str("ref")).to_int() : 0;
}

void call_port_log(const call_port& port, int category, int level, const str& text) {
    int call_object = call_port_call_object(port.index);
    if (call_object) {
        cobj_log(call_object, category, level, port.domain, text, empty_str);
    } else {
        LOG_AT(category, level, port.domain, text);
    }
}

void forced_cleanup(call_port& port, const str& reason) { port.cleanup_reason = reason; }

void call_port_resource_hangup(int index, int load_percent, const str& limit, int port_count) {
    call_port* port = call_port_find(index);
    if (!port) return;
    call_port_log(*port, log_media, 5, format_text("Resource hangup on %s", {format_arg_str(port->call_id)}));
    port->reason = str("Preemption;cause=3;text=\"Resouce Exhaustion\"");
    forced_cleanup(*port, str("resource"));
    call_port_log(*port, log_media, 1,
                  format_text("Dropping call with media CPU usage %d, threshold %d, last_numcalls %d",
                              {format_arg_int(load_percent), format_arg_int(limit.to_int()),
                               format_arg_int(port_count)}));
    port->sending_media = false;
}

str make_user_agent_text() {
    str product = setting_value(setting_app_ua);
    if (product.empty()) product = str("Quilm-PBX");
    product += '/';
    product += version_string();
    return product;
}
