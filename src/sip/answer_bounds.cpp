#include "sip/answer_bounds.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "sip/call_ports.h"
#include "sip/message.h"
#include "sip/pending_packets.h"
#include "sip/stream_connections.h"
#include <set>

namespace {

struct unproven_ledger {
    // The unproven records by the counter their ids were made of, which
    // grows with each id: the first is the oldest.
    std::set<uint32_t> order;
    uint64_t dropped = 0;
    int64_t logged = -1;   // scheduler time of the last line, -1 none
};

unproven_ledger& ledger() {
    static auto* l = new unproven_ledger;
    return *l;
}

call_port* existing_port(int index) { return index >= 0 ? call_port_find(index) : nullptr; }

// Whether the answer goes to a caller not proven (see unproven_packets_most).
bool answers_unproven_caller(const sip_message& m) {
    if (m.is_request || m.remote_address.adr.empty()) return false;
    if (m.call_port_index >= 0) {
        const call_port* port = existing_port(m.call_port_index);
        return port && call_port_unproven(*port);
    }
    const str& key = m.connection_key;
    int connection = 0;
    if (stream_connection_id(key, connection)) return stream_connection_account(connection) == 0;
    // The system's own connections (a trunk's, a push relay's) and answers
    // with no key of a received request do not count.
    return key.starts_with("udp:");
}

void drop_unproven(uint32_t id) {
    unproven_ledger& l = ledger();
    if (!pending_packets.find(id)) return;
    l.dropped++;
    remove_pending_packet(id);
    int64_t now = int64_t(scheduler_now().value());
    if (l.logged < 0 || now - l.logged >= 60 * int64_t(1000000)) {
        l.logged = now;
        LOG_AT(log_sip, 4, 0,
               format_text("Pending SIP packets for callers not proven reach %d (%d under one Call-ID): the oldest go "
                           "before their time (%u so far)",
                           {format_arg_int(unproven_packets_most), format_arg_int(unproven_packets_per_call_id_most),
                            format_arg_uint64(l.dropped)}));
    }
}

}  // namespace

void answer_bounds_enter(pending_packet& packet) {
    if (packet.unproven || !answers_unproven_caller(*packet.message)) return;
    unproven_ledger& l = ledger();
    // The oldest go before the new one enters: the record being made is never
    // among them. First those of its Call-ID, found among the Call-ID's few.
    const std::set<uint32_t>* ids = pending_packets.ids_of(packet.message->call_id);
    if (ids && ids->size() > size_t(unproven_packets_per_call_id_most)) {
        int held = 0;
        uint32_t oldest = 0;
        for (uint32_t id : *ids) {
            const pending_packet* other = pending_packets.find(id);
            if (!other || !other->unproven) continue;
            held++;
            if (held == 1 || pending_packet_id(id) < pending_packet_id(oldest)) oldest = id;
        }
        if (held >= unproven_packets_per_call_id_most) drop_unproven(oldest);
    }
    while (l.order.size() >= size_t(unproven_packets_most)) {
        uint32_t oldest = pending_packet_id(*l.order.begin());
        if (pending_packets.find(oldest)) {
            drop_unproven(oldest);
        } else {
            l.order.erase(l.order.begin());
        }
    }
    packet.unproven = true;
    // The id's low twelve bits reversed again give its counter.
    l.order.insert(pending_packet_id(packet.id));
}

void answer_bounds_leave(pending_packet& packet) {
    if (!packet.unproven) return;
    packet.unproven = false;
    ledger().order.erase(pending_packet_id(packet.id));
}

void answer_bounds_clear() {
    unproven_ledger& l = ledger();
    l.order.clear();
    l.dropped = 0;
    l.logged = -1;
}

int unproven_packet_count() { return int(ledger().order.size()); }

uint64_t unproven_packets_shed() { return ledger().dropped; }
