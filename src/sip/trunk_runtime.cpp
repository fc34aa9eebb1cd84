#include "sip/trunk_runtime.h"
#include "core/format.h"
#include "core/log.h"

void trunk::add_discovered_address(const str& key, const str& text) {
    if (trunk* t = find(key)) t->discovering.insert(text);
}

// The tag (priority, target, port of the SRV record) prepares registration
// bindings once trunk registration exists.
void trunk::add_discovered_target(const str& key, sip_transport transport, const ip_port& address, const str&) {
    if (trunk* t = find(key)) t->discovering.insert(ip_port::to_text_with_transport(int(transport), address));
}

void trunk::finish_discovery(const str& key) {
    trunk* t = find(key);
    if (!t) return;
    t->addresses = std::move(t->discovering);
    t->discovering.clear();
    if (!log_enabled(log_trunk, 8)) return;
    str list;
    for (const str& a : t->addresses) {
        if (!list.empty()) list += ' ';
        list += a;
    }
    log_message(log_trunk, 8, t->tenant,
                format_text("Trunk %s (%s) is associated with the following addresses: %s",
                            {format_arg_str(t->name), format_arg_str(key), format_arg_str(list)}));
}

void trunk::set_binding_state(const str& key, int index, int state) {
    trunk* t = find(key);
    if (t && index >= 0 && index < int(t->bindings.size())) t->bindings[size_t(index)].state = state;
}

void trunk_registration_response(trunk&, const sip_message&, int) {}
