#include "sip/call_ports.h"
#include "config/call_hooks.h"
#include "config/settings.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/profile.h"
#include "core/version.h"
#include "sip/call_port_rows.h"
#include "util/random.h"
#include "sip/pending_packets.h"
#include "sip/recording_metadata.h"
#include "sip/registrations.h"
#include "sip/trunks.h"
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

call_port_table call_ports;
std::multimap<str, int> call_port_index;

namespace {

std::set<int> erase_queue;
// At the end of the process the ports go with their table, after the logs,
// transaction tables and sessions their teardown would clear may have gone.
bool table_ending = false;
// Each construction of a call port takes the next one; 0 is never handed out.
uint32_t last_generation = 0;

struct unproven_entry {
    int index;
    uint32_t generation;
};

struct unproven_window {
    // In order of entry; at most unproven_call_ports_most, whose ports were
    // charged at most unproven_call_port_bytes_most together (bytes).
    std::deque<unproven_entry> entries;
    size_t bytes = 0;
    uint64_t ended = 0;
    // Scheduler times of the last line of each bound, -1 none.
    int64_t count_logged = -1, bytes_logged = -1;
};

unproven_window& unproven_ports() {
    static auto* w = new unproven_window;
    return *w;
}

// Fills the tags the port does not know yet from the request's, never with
// the port's other tag.
void fill_tags(call_port& port, const str& local_tag, const str& remote_tag) {
    if (!local_tag.empty() && port.local_party.tag.empty() && local_tag != port.remote_party.tag)
        port.local_party.tag = local_tag;
    if (!remote_tag.empty() && port.remote_party.tag.empty() && remote_tag != port.local_party.tag)
        port.remote_party.tag = remote_tag;
}

}  // namespace

call_port::call_port(int port_index) : index(port_index), generation(++last_generation) {
    if (generation == 0) generation = ++last_generation;
    str ring = setting_value(setting_max_ring_duration);
    max_ring_duration = ring.empty() ? 60 : ring.to_int();
    set_default_contact();
    port_media().media_setup(*this, offer);
}

call_port::~call_port() {
    if (table_ending) return;
    if (unproven_windowed) unproven_ports().bytes -= unproven_charge;
    // Every call's ports pass here: the line is made only where it goes.
    if (call_port_log_wanted(*this, log_media, 8))
        call_port_log(*this, log_media, 8, format_text("Clearing port with SIP Call-ID %s", {format_arg_str(call_id)}));
    // A leg's transactions go with it: the answer it still repeats until its
    // ACK and the requests it is waiting on would otherwise live their whole
    // transaction time (the ring limit for an INVITE) after the call ended.
    remove_call_port_packets(call_id, index);
    port_media().media_teardown(*this, offer);
}

bool call_port::erase_call_port(int port_index) { return erase_queue.insert(port_index).second; }

call_port& call_port_table::allocate() {
    if (free_indices.empty()) grow();
    int index = *free_indices.begin();
    free_indices.erase(free_indices.begin());
    used_indices.insert(index);
    slots[size_t(index)].make(index);
    return *slots[size_t(index)];
}

void call_port_table::grow() {
    int n = int(slots.size());
    slots.resize(size_t(n + 100));
    for (int i = n; i < n + 100; i++) free_indices.insert(i);
}

call_port_table::~call_port_table() { table_ending = true; }

void call_port_table::remove(int index) {
    if (is_free(index)) return;
    slots[size_t(index)].reset();
    used_indices.erase(index);
    free_indices.insert(index);
}

bool call_port_table::is_free(int index) const {
    return index < 0 || index >= int(slots.size()) || !slots[size_t(index)];
}

void call_port_table::clear() {
    slots.clear();
    used_indices.clear();
    free_indices.clear();
}

int allocate_call_port(const str& call_id) {
    call_port& port = call_ports.allocate();
    call_port_index.emplace(call_id, port.index);
    port.call_id = call_id;
    port.cseq = 1024 + random_int() % 31744;
    // Every new call passes here: the line is made only where it goes.
    if (call_port_log_wanted(port, log_media, 6))
        call_port_log(port, log_media, 6, format_text("Allocating port for SIP Call-ID %s", {format_arg_str(call_id)}));
    return port.index;
}

bool call_port_unproven(const call_port& port) {
    if (!port.unproven || port.caller_known || port.trunk_identified) return false;
    if (port.final_status >= 200 && port.final_status < 300) return false;
    return port_events().leg(port.index) == 0;
}

void call_port_enter_unproven(call_port& port, size_t bytes) {
    unproven_window& w = unproven_ports();
    port.unproven = true;
    if (port.unproven_windowed) w.bytes -= port.unproven_charge;
    port.unproven_windowed = true;
    port.unproven_charge = bytes;
    w.entries.push_back(unproven_entry{port.index, port.generation});
    w.bytes += bytes;
    // The port just entered never goes here, however large.
    while (w.entries.size() > 1 &&
           (w.entries.size() > size_t(unproven_call_ports_most) || w.bytes > unproven_call_port_bytes_most)) {
        bool by_count = w.entries.size() > size_t(unproven_call_ports_most);
        unproven_entry oldest = w.entries.front();
        w.entries.pop_front();
        call_port* old = call_port_find_generation(oldest.index, oldest.generation);
        if (!old) continue;   // its charge left with it
        w.bytes -= old->unproven_charge;
        old->unproven_charge = 0;
        old->unproven_windowed = false;
        if (!call_port_unproven(*old)) continue;
        old->unproven = false;
        w.ended++;
        if (by_count && log_once_a_minute(w.count_logged))
            LOG_AT(log_sip, 4, 0,
                   format_text("Call ports of callers not proven reach %d: the oldest end before their time "
                               "(%u so far)",
                               {format_arg_int(unproven_call_ports_most), format_arg_uint64(w.ended)}));
        if (!by_count && log_once_a_minute(w.bytes_logged))
            LOG_AT(log_sip, 4, 0,
                   format_text("Call ports of callers not proven hold %d MiB: the oldest end before their time "
                               "(%u so far)",
                               {format_arg_int(int(unproven_call_port_bytes_most >> 20)),
                                format_arg_uint64(w.ended)}));
        // As its cleanup timer would end it, without its lines (what it
        // still waited for never matters for a caller that is gone); the
        // erase pass takes it with its pending packets.
        old->cleanup_timer.cancel();
        old->offer.report_missing = old->response_missing = old->ack_missing = false;
        old->erase_when_complete();
    }
}

void call_port_charge_unproven(call_port& port, size_t bytes) {
    if (!port.unproven_windowed || !call_port_unproven(port)) return;
    if (setting_value(setting_log_call_packets) == "false") return;
    port.unproven_charge += bytes;
    unproven_ports().bytes += bytes;
}

size_t unproven_call_port_bytes() { return unproven_ports().bytes; }

uint64_t unproven_call_ports_shed() { return unproven_ports().ended; }

void unproven_call_ports_clear() {
    unproven_window& w = unproven_ports();
    w.entries.clear();
    w.bytes = 0;
    for (int index : call_ports.used()) {
        call_port& port = call_ports.at(index);
        port.unproven_windowed = false;
        port.unproven_charge = 0;
    }
    w.ended = 0;
    w.count_logged = w.bytes_logged = -1;
}

int find_call_port(const str& call_id, const str& local_tag, const str& remote_tag, bool exact) {
    int counted = 0;
    call_port* single = nullptr;
    auto range = call_port_index.equal_range(call_id);
    for (auto it = range.first; it != range.second; ++it) {
        call_port* port = call_port_find(it->second);
        if (!port) continue;
        counted++;
        single = port;
        if ((!local_tag.empty() && local_tag == port->local_party.tag) ||
            (!remote_tag.empty() && remote_tag == port->remote_party.tag)) {
            fill_tags(*port, local_tag, remote_tag);
            return port->index;
        }
    }
    if (counted != 1 || exact) return -1;
    // Both tags known and neither matched: another dialog of the Call-ID.
    if (!single->local_party.tag.empty() && !single->remote_party.tag.empty()) return -1;
    fill_tags(*single, local_tag, remote_tag);
    return single->index;
}

int call_port_index_size() { return int(call_port_index.size()); }

call_port* call_port_find(int index) { return call_ports.exists(index) ? &call_ports.at(index) : nullptr; }

provider<void(int)> terminate_port_call("terminate_port_call", provider_need::required);

std::map<str, int> websocket_call_map;

namespace {

// The legs that monitor the port hang up and it leaves the Call-ID map;
// false when the port went meanwhile.
bool detach_port(int index) {
    call_port* port = call_port_find(index);
    if (!port) return false;
    std::set<int> monitors = port->monitoring_ports.get();
    for (int m : monitors) {
        call_port* monitor = call_port_find(m);
        if (!monitor) continue;
        call_port_log(*monitor, log_media, 5, str("Monitored call ended"));
        monitor->hangup(str("bye"));
    }
    port = call_port_find(index);
    if (!port) return false;
    if (std::set<int>* monitoring = port->monitoring_ports.made()) monitoring->clear();
    auto range = call_port_index.equal_range(port->call_id);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == index) {
            call_port_index.erase(it);
            break;
        }
    }
    return true;
}

// Ends the port's call, then each port that monitors it, and takes the port
// out of every index; the media port goes before the index is free again, so
// the pipe carries its deletion ahead of the creation of any port reusing it.
void erase_one(int index) {
    call_port* port = call_port_find(index);
    if (!port) return;
    // The leg lets go of the port next: its row takes the log first.
    port_media().unpack_leg_log(*port, port->offer);
    terminate_port_call(index);
    if (!detach_port(index)) return;
    port = call_port_find(index);
    port->offer.linked_ports.clear();
    // The rest of the teardown is the call port's (~call_port): its
    // music-on-hold position goes with its media port on the RTP thread.
    port_media().erase_media(*port, port->offer);
    str call_id = port->call_id;
    call_ports.remove(index);
    websocket_call_map.erase(call_id);
}

}  // namespace

const std::set<int>& call_port_erase_queue() { return erase_queue; }

void erase_pending_call_ports() {
    if (!erase_queue.empty()) {
        // Erasing may queue further ports; they wait for the next pass.
        std::set<int> now;
        now.swap(erase_queue);
        for (int index : now) erase_one(index);
    }
    if (call_ports.used().empty() && !websocket_call_map.empty()) {
        LOG_AT(log_general, 0, 0, str("Inconsistent Websocket call-ID map"));
        websocket_call_map.clear();
    }
}

void call_ports_shutdown() {
    registrations_clear();
    std::vector<int> indices;
    for (const auto& [call_id, index] : call_port_index) indices.push_back(index);
    for (int index : indices) {
        call_port* port = call_port_find(index);
        if (!port) continue;
        port->hangup(str("bye"));
        call_ports.remove(index);
    }
    call_port_index.clear();
    erase_queue.clear();
    unproven_call_ports_clear();
    call_ports.clear();
    registrations_clear();
    trunks_clear();
}

bool call_port_detail_log_allowed(call_port& port, usec_time now) {
    if (port.detail_log_suppressed) return false;
    // Whole seconds since the connect, rounded half up: 9.4 s is still 9.
    if (port.start_time.is_zero() || (usec_time::diff_us(now, port.start_time) + 500000) / 1000000 <= 9) return true;
    port.detail_log_suppressed = true;
    call_port_log(port, log_media, 8, str("Starting to suppress detail log messages"));
    return false;
}

void call_port_log(const call_port& port, int category, int level, const str& text) {
    int call_object = port_events().call_object(port.index);
    if (call_object) {
        cobj_log(call_object, category, level, port.domain_id, text, empty_str);
    } else {
        LOG_AT(category, level, port.domain_id, text);
    }
}

bool call_port_log_wanted(const call_port& port, int category, int level) {
    return log_enabled(category, level) || port_events().call_object(port.index);
}

void resource_hangup(int index, int load_percent, const str& limit, int port_count) {
    static int counter = -1;
    if (counter < 0) profile_counter_register(counter, str("resource_hangup"));
    profile_scope p(counter);
    call_port* port = call_port_find(index);
    if (!port) {
        LOG_AT(log_media, 2, 0, format_text("Resouce Exhaustion: Call %d not found", {format_arg_int(index)}));
        return;
    }
    call_port_log(*port, log_media, 5,
                  format_text("Resource hangup on %s", {format_arg_str(log_quote(port->call_id))}));
    port->ending.edit().reason = str("Preemption;cause=3;text=\"Resouce Exhaustion\"");
    port->hangup(str("resource"));
    call_port_log(*port, log_media, 1,
                  format_text("Dropping call with media CPU usage %d, threshold %d, last_numcalls %d",
                              {format_arg_int(load_percent), format_arg_int(limit.to_int()),
                               format_arg_int(port_count)}));
    port->offer.sending_media = false;
}

str make_user_agent_text() {
    str product = setting_value(setting_app_ua);
    if (product.empty()) product = str("Quilm-PBX");
    product += '/';
    product += version_string();
    return product;
}

void call_port_bye_answered(call_port& port) { port.note_bye_response(); }

void call_port_ack_no_ok_timeout(int index, uint32_t generation) {
    call_port* port = call_port_find(index);
    if (!port || (generation && port->generation != generation)) return;
    call_port_end& end = port->ending.edit();
    end.end_reason = str("timeout");
    end.disconnect_side = str("OR");
    port->end_port(str("timeout"));
}

bool port_log_wanted(int category, int level, int log_domain) {
    if (category == log_sip && level > 7 && setting_value(setting_log_sip_routing) != "true") return false;
    return log_enabled(category, level) || (log_domain > 0 && log_enabled_for_domain(category, level, log_domain));
}

void call_port_line(const call_port& port, int category, int level, const str& text) {
    port_log(port.index, category, level, port.domain_id, text, empty_str);
}

void call_port_line_limited(const log_limit_site& site, const call_port& port, int category, int level,
                            const str& text) {
    port_log_limited(site, call_port_peer_source(port), port.index, category, level, port.domain_id, text, empty_str);
}

str call_port_peer_source(const call_port& port) {
    return port.last_source.adr.empty() ? str() : ip_adr_to_text(port.last_source.adr, true);
}

bool call_port_line_wanted(const call_port& port, int category, int level) {
    return port_log_wanted(category, level, port.domain_id);
}

void port_log(int index, int category, int level, int log_domain, const str& text, const str& extra) {
    if (!port_log_wanted(category, level, log_domain)) return;
    bool global = log_enabled(category, level);
    bool tenant = log_domain > 0 && log_enabled_for_domain(category, level, log_domain);
    str line = format_text("Port %d: %s", {format_arg_int(index), format_arg_str(text)});
    int call_object = port_events().call_object(index);
    if (call_object) {
        cobj_log(call_object, category, level, log_domain, line, extra);
        return;
    }
    if (global) log_message(category, level, log_domain, line, extra);
    if (tenant) log_message_for_domain(category, level, log_domain, line, extra);
}

void port_log_limited(const log_limit_site& site, const str& source, int index, int category, int level,
                      int log_domain, const str& text, const str& extra) {
    log_limit_watch watch{&site, source};
    port_log_watched(&watch, 1, index, category, level, log_domain, text, extra);
}

void port_log_watched(const log_limit_watch* watches, int count, int index, int category, int level,
                      int log_domain, const str& text, const str& extra) {
    if (!port_log_wanted(category, level, log_domain)) return;
    str line = format_text("Port %d: %s", {format_arg_int(index), format_arg_str(text)});
    int call_object = port_events().call_object(index);
    if (call_object) {
        cobj_log(call_object, category, level, log_domain, line, extra);
        return;
    }
    int sinks = (log_enabled(category, level) ? log_limit_system : 0) |
                (log_domain > 0 && log_enabled_for_domain(category, level, log_domain) ? log_limit_tenant : 0);
    if (sinks) log_limited_message_watched(watches, count, sinks, category, level, log_domain, line, extra);
}
