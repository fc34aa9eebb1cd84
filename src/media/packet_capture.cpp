#include "media/packet_capture.h"
#include "clients/recording_locations.h"
#include "config/call_hooks.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "core/profile.h"
#include "core/timer.h"
#include "media/call_port_media.h"
#include "media/media_protocol.h"
#include "media/pcap_writer.h"
#include "media/port_media_state.h"
#include "net/ip_port.h"
#include "sip/call_port_interface.h"
#include "sip/call_port_rows.h"
#include "sip/call_port.h"
#include "sip/call_port_asks.h"
#include "sip/transport_receive.h"
#include "util/deflate.h"
#include <cstdio>
#include <cstring>
#include <queue>
#include <vector>
#include <map>
#include <memory>
#include <set>

provider<void(int, const str&)> leg_sip_log_store("leg_sip_log_store", provider_need::required);

namespace {

struct pcap_capture {
    std::set<int> ports;
    pcap_writer writer;
};

std::map<int, std::unique_ptr<pcap_capture>> pcap_captures;

pcap_capture& capture_of(int id) {
    std::unique_ptr<pcap_capture>& c = pcap_captures[id];
    if (!c) c = std::make_unique<pcap_capture>();
    return *c;
}

int profile_id(int& id, const char* name) {
    if (id < 0) profile_counter_register(id, str(name));
    return id;
}

void post_capture_switch(const call_port& port, bool on) {
    str fields = media_field_item(media_field::capture_on, str(on ? "true" : "false"));
    if (on) fields += media_field_item(media_field::capture_payload, setting_value(setting_decode_srtp));
    post_to_rtp(port, media_command::capture_switches, fields);
}

struct held_message {
    str packet;
    ip_port source;
    ip_port destination;
    usec_time time;
};

held_message held_back_message(const call_port_capture& c, const str& log, int at);

// The leg's whole SIP packet log: its packed part unpacked, then the rest.
str whole_log(const call_port_capture& c) {
    if (c.packed_log.empty()) return c.sip_log;
    inflater unpack;
    str text = unpack.inflate(c.packed_log);
    if (text.length() != c.packed_length) {
        LOG_AT(log_sip, 3, 0, str("SIP packet log of a leg could not be unpacked"));
        return c.sip_log;
    }
    text += c.sip_log;
    return text;
}

void hand_held_back(const call_port& port, pcap_writer& writer) {
    call_port_capture* c = media_state_of(port).capture.made();
    if (!c) return;
    str log = c->held.empty() ? str() : whole_log(*c);
    for (int i = 0; i < int(c->held.size()); i++) {
        held_message m = held_back_message(*c, log, i);
        writer.add(c->held[size_t(i)].direction == 1, m.packet, m.source, m.destination, m.time);
    }
    c->held.clear();
    c->copies.clear();
}

// ---- quiet logs packed ----
// A leg's log changes while its call is set up and taken down; in between,
// for as long as the call lasts, it only waits for the leg's call records,
// and as text it was most of what a held call kept. Quiet for this long, it
// is deflated (a quarter of its size), and unpacked again only when read:
// its call records, a capture that starts, and its leg's row before the port
// leaves the leg (pcap_unpack_leg_log). A call shorter than the quiet time
// never packs: its port goes first, and its queued look finds nothing.
constexpr uint64_t log_quiet_us = 5000000;

struct pack_due {
    uint64_t due_us;
    int index;
    uint32_t generation;
};
struct due_later {
    bool operator()(const pack_due& a, const pack_due& b) const { return a.due_us > b.due_us; }
};
// Soonest first: a log looked at while its call was still being set up comes
// back due sooner than those queued after it, and waiting behind them would
// leave it unpacked for up to another quiet time.
std::priority_queue<pack_due, std::vector<pack_due>, due_later> pack_queue;
timer pack_timer;

void pack_quiet_logs();

void arm_pack_timer(uint64_t now) {
    if (pack_queue.empty()) return;
    uint64_t due = pack_queue.top().due_us;
    pack_timer.start(control_timer_queue, due > now ? int64_t(due - now) : 0, callback_argument(pack_quiet_logs));
}

void note_logged(const call_port& port, call_port_capture& c) {
    uint64_t now = usec_time::monotonic_now().v;
    c.last_logged_us = now;
    if (c.pack_queued) return;
    c.pack_queued = true;
    pack_queue.push({now + log_quiet_us, port.index, port.generation});
    if (!pack_timer.is_armed()) arm_pack_timer(now);
}

// What the leg's log holds now, into the sum over all legs.
void count_log(call_port_capture& c) { c.share.set(int64_t(c.sip_log.length()) + c.packed_log.length()); }

// A line about the bounds of a leg's log or held-back messages, which every
// leg of a flood of calls reaches: limited per place and peer, and kept out of
// the call's own log, which would pass each on to the system log.
void bound_line(const log_limit_site& site, const call_port& port, const str& text) {
    int sinks = (log_enabled(log_sip, 5) ? log_limit_system : 0) |
                (port.domain_id > 0 && log_enabled_for_domain(log_sip, 5, port.domain_id) ? log_limit_tenant : 0);
    if (sinks)
        log_limited_message(site, call_port_peer_source(port), sinks, log_sip, 5, port.domain_id,
                            format_text("Port %d: %s", {format_arg_int(port.index), format_arg_str(text)}));
}

void pack_log(const call_port& port, call_port_capture& c) {
    if (c.sip_log.empty()) return;
    str text = whole_log(c);
    str packed = own_text(zlib_compress(text));
    // Short logs and the rare ones that do not shrink stay as they are.
    if (packed.empty() || packed.length() >= text.length() / 4 * 3) return;
    c.packed_log = packed;
    c.packed_length = text.length();
    c.sip_log.clear();
    count_log(c);
    // The leg row holds nothing while the port holds it packed: its records
    // read it from the port (sip_packet_log_of_leg).
    int leg = port_events().leg(port.index);
    if (leg > 0) leg_sip_log_store(leg, str());
}

// Packs the queued logs quiet for long enough (every one with all) and
// queues again those that spoke since.
void pack_queued(bool all) {
    uint64_t now = usec_time::monotonic_now().v;
    while (!pack_queue.empty() && (all || pack_queue.top().due_us <= now)) {
        pack_due d = pack_queue.top();
        pack_queue.pop();
        const call_port* port = call_port_leg_generation(d.index, d.generation);
        call_port_capture* c = port ? media_state_of(*port).capture.made() : nullptr;
        if (!c) continue;
        c->pack_queued = false;
        if (all || now - c->last_logged_us >= log_quiet_us) {
            pack_log(*port, *c);
        } else {
            c->pack_queued = true;
            pack_queue.push({c->last_logged_us + log_quiet_us, d.index, d.generation});
        }
    }
    if (all) pack_timer.cancel();
    else arm_pack_timer(now);
}

void pack_quiet_logs() { pack_queued(false); }

void pack_all_queued() { pack_queued(true); }

void note_writer_bound(const call_port& port, pcap_writer& writer) {
    if (writer.take_bound_notice() && call_port_line_wanted(port, log_sip, 5))
        call_port_log(port, log_sip, 5,
                      format_text("PCAP without a file keeps only the last %d packets",
                                  {format_arg_int(pcap_writer::fileless_bound)}));
}

// An entry's line of addresses, time and length, as JSON: the addresses
// ("[v6]:port" or "v4:port") and the time are digits, dots, colons and
// brackets, which JSON quotes as they are. Put together in place: formatted
// for each message both ways of a call, it was most of the log's cost.
str log_entry_head(const ip_port& source, const ip_port& destination, usec_time time, int length) {
    char buf[256];
    int n = 0;
    auto put = [&](const char* text, int count) {
        memcpy(buf + n, text, size_t(count));
        n += count;
    };
    auto put_address = [&](const ip_port& a) {
        str text = a.to_text();
        put(text.data(), text.length());
    };
    put("{\"src\":\"", 8);
    put_address(source);
    put("\",\"dst\":\"", 9);
    put_address(destination);
    // The digits are written here too: a formatted print of the time and
    // length cost more than the rest of the entry.
    auto put_digits = [&](uint64_t v, int least) {
        char digits[24];
        int k = 0;
        do {
            digits[k++] = char('0' + v % 10);
            v /= 10;
        } while (v > 0 || k < least);
        while (k > 0) buf[n++] = digits[--k];
    };
    uint64_t us = time.value();
    put("\",\"time\":\"", 10);
    put_digits(us / 1000000, 1);
    buf[n++] = '.';
    put_digits(us % 1000000, 6);
    put("\",\"length\":", 11);
    if (length < 0) {
        buf[n++] = '-';
        put_digits(uint64_t(-int64_t(length)), 1);
    } else {
        put_digits(uint64_t(length), 1);
    }
    put("}\r\n", 3);
    return str(buf, n);
}

// The message onto the leg's SIP packet log; the offset of its bytes there,
// or -1 when the log did not take it.
int log_sip_message(const call_port& port, const str& packet, const ip_port& source, const ip_port& destination,
                    usec_time time) {
    if (setting_value(setting_log_call_packets) == "false") return -1;
    call_port_capture& c = media_state_of(port).capture.edit();
    // The entry is its line of addresses, the message and a line end; the
    // message goes onto the log as it is, not through a formatted copy.
    str head = log_entry_head(source, destination, time, packet.length());
    // Stored whole after every message: past the bound the log stops growing.
    // So does it once the logs of all legs together hold their most: a flood
    // of calls would otherwise hold a log per call.
    int64_t entry = head.length() + packet.length() + 2;
    if (int64_t(c.packed_length) + c.sip_log.length() + entry > sip_packet_log_most) {
        if (!c.log_bound_logged) {
            c.log_bound_logged = true;
            static const log_limit_site site{};
            bound_line(site, port, str("SIP packet log of the leg is full at 1 MiB"));
        }
        return -1;
    }
    if (sip_packet_log_bytes + entry > sip_packet_logs_most) {
        if (!c.log_bound_logged) {
            c.log_bound_logged = true;
            static const log_limit_site site{};
            bound_line(site, port,
                       format_text("SIP packet logs of all legs are full at %d MiB: the leg's log stops here",
                                   {format_arg_int(int(sip_packet_logs_most >> 20))}));
        }
        return -1;
    }
    // The leg's cell shares the log's text: it lets go of it first, so that
    // the log grows in place instead of being copied whole per message.
    // While the port holds the log packed, the row holds nothing.
    int leg = c.packed_log.empty() ? port_events().leg(port.index) : 0;
    if (leg > 0) leg_sip_log_store(leg, str());
    c.sip_log += head;
    int at = c.packed_length + c.sip_log.length();
    c.sip_log += packet;
    c.sip_log.append("\r\n", 2);
    count_log(c);
    if (leg > 0) leg_sip_log_store(leg, c.sip_log);
    note_logged(port, c);
    return at;
}

usec_time time_from_text(const str& text) {
    int dot = text.find('.');
    if (dot < 0) return usec_time(uint64_t(text.to_long()) * 1000000);
    return usec_time(uint64_t(text.left(dot).to_long()) * 1000000 + uint64_t(text.substr(dot + 1).to_long()));
}

// The quoted value after the name in an entry's line ("src", "dst", "time").
str entry_value(const str& head, const char* name) {
    str key = str("\"") + str(name) + str("\":\"");
    int at = head.find(key);
    if (at < 0) return str();
    at += key.length();
    int end = head.find(str("\""), at);
    return end < 0 ? str() : head.substr(at, end - at);
}

// "a.b.c.d:port" or "[v6]:port" as an ip_port value.
ip_port address_from_text(const str& text) {
    int colon = text.rfind(':');
    if (colon < 0) return ip_port();
    return ip_port(ip_adr_from_text(text.left(colon)), text.substr(colon + 1).to_int());
}

// A held-back message whole: a copy as it was taken; one in the log with the
// addresses and time read back from its entry's line, which the log wrote
// from the same values.
held_message held_back_message(const call_port_capture& c, const str& log, int at) {
    held_message m;
    const pcap_pending_packet& p = c.held[size_t(at)];
    if (p.log_at < 0) {
        const pcap_pending_copy& copy = c.copies[size_t(p.log_length)];
        m.packet = copy.packet;
        m.source = copy.source;
        m.destination = copy.destination;
        m.time = usec_time(copy.time);
        return m;
    }
    m.packet = log.substr(p.log_at, p.log_length);
    // The line ends with CR LF just before the message and holds one "{", its first byte.
    int start = p.log_at - 2;
    while (start > 0 && log.at(start) != '{') start--;
    str head = log.substr(start, p.log_at - start);
    m.source = address_from_text(entry_value(head, "src"));
    m.destination = address_from_text(entry_value(head, "dst"));
    m.time = time_from_text(entry_value(head, "time"));
    return m;
}

}  // namespace

str pcap_held_back_packet(const call_port& port, int at) {
    const call_port_capture& c = media_state_of(port).capture.get();
    if (at < 0 || at >= int(c.held.size())) return str();
    return held_back_message(c, whole_log(c), at).packet;
}

str sip_packet_log_of_leg(int leg, int port_index, const str& kept) {
    if (!kept.empty() || leg <= 0) return kept;
    const call_port* port = call_port_leg(port_index);
    if (!port || port_events().leg(port_index) != leg) return kept;
    // Only a packed log stands in for the row: an unpacked one the row took
    // as it grew, or, with nothing since the leg was made, never.
    const call_port_capture* c = media_state_of(*port).capture.made();
    return c && !c->packed_log.empty() ? whole_log(*c) : kept;
}

void pcap_pack_logs_now() { pack_all_queued(); }

void pcap_unpack_leg_log(const call_port& port) {
    call_port_capture* c = media_state_of(port).capture.made();
    if (!c || c->packed_log.empty()) return;
    // A port whose leg ended (and wrote its records) has no reader left for
    // it: the usual end of a long call unpacks nothing.
    int leg = port_events().leg(port.index);
    if (leg <= 0) return;
    // Unpacked as it was before: the port's log whole, shared with its leg's
    // row, and what comes later grows it in place.
    str text = whole_log(*c);
    c->packed_log = str();
    c->packed_length = 0;
    c->sip_log = text;
    count_log(*c);
    leg_sip_log_store(leg, c->sip_log);
}

void pcap_start(const call_port& port, int capture_id, const str& prefix) {
    port_media_state& m = media_state_of(port);
    if (m.capture_id == capture_id) return;
    if (m.capture_id > 0) pcap_close(port);
    m.capture_id = capture_id;
    if (capture_id > 0 && !recording_space_short(port.domain_id, false)) {
        post_capture_switch(port, true);
        pcap_capture& c = capture_of(capture_id);
        if (c.ports.empty()) {
            cobj_log(capture_id, log_sip, 8, port.domain_id,
                     format_text("Start PCAP on port %d", {format_arg_int(port.index)}), str());
            c.writer.set_file(port.domain_id,
                              format_text("%s-%04x.pcap", {format_arg_str(prefix), format_arg_int(capture_id)}));
        } else {
            cobj_log(capture_id, log_sip, 8, port.domain_id,
                     format_text("Join PCAP for port %d on %d", {format_arg_int(port.index), format_arg_int(capture_id)}),
                     str());
        }
        c.ports.insert(port.index);
        hand_held_back(port, c.writer);
        return;
    }
    post_capture_switch(port, false);
}

void pcap_add_sip_packet(const call_port& port, bool received, const str& packet, const ip_port& source,
                  const ip_port& destination, usec_time time) {
    static int counter = -1;
    profile_scope p(profile_id(counter, "pcap_add_sip"));
    port_media_state& m = media_state_of(port);
    if (m.capture_id < 1) {
        int at = log_sip_message(port, packet, source, destination, time);
        call_port_capture& c = m.capture.edit();
        if (int(c.held.size()) >= pcap_held_back_most) {
            if (c.held.front().log_at < 0) {
                c.copies.erase(c.copies.begin());
                for (pcap_pending_packet& h : c.held)
                    if (h.log_at < 0) h.log_length--;
            }
            c.held.erase(c.held.begin());
            if (!c.held_bound_logged) {
                c.held_bound_logged = true;
                static const log_limit_site site{};
                bound_line(site, port,
                           format_text("Holding back only the last %d SIP messages for PCAP",
                                       {format_arg_int(pcap_held_back_most)}));
            }
        }
        // An unset address would read back from the log's line as 0.0.0.0:0:
        // such a message is held whole.
        if (source.adr.empty() || destination.adr.empty()) at = -1;
        pcap_pending_packet& held = c.held.emplace_back();
        held.direction = uint8_t(received ? 1 : 0);
        if (at >= 0) {
            held.log_at = at;
            held.log_length = packet.length();
            return;
        }
        held.log_length = int32_t(c.copies.size());
        pcap_pending_copy& copy = c.copies.emplace_back();
        copy.packet = packet;
        copy.source = source;
        copy.destination = destination;
        copy.time = time.value();
        return;
    }
    pcap_capture& c = capture_of(m.capture_id);
    c.writer.add(received, packet, source, destination, time);
    note_writer_bound(port, c.writer);
    log_sip_message(port, packet, source, destination, time);
}

void pcap_add_rtp(const call_port& port, bool sent, const str& packet, const ip_port& source,
                  const ip_port& destination, const str& time_stamp) {
    static int counter = -1;
    profile_scope p(profile_id(counter, "pcap_add_rtp"));
    int capture_id = media_state_of(port).capture_id;
    if (capture_id <= 0) return;
    pcap_capture& c = capture_of(capture_id);
    c.writer.add(!sent, packet, source, destination, time_from_text(time_stamp));
    note_writer_bound(port, c.writer);
}

void pcap_close(const call_port& port) {
    static int counter = -1;
    profile_scope p(profile_id(counter, "pcap_close"));
    port_media_state& m = media_state_of(port);
    if (m.capture_id > 0) {
        post_capture_switch(port, false);
        pcap_capture& c = capture_of(m.capture_id);
        c.ports.erase(port.index);
        if (c.ports.empty()) {
            hand_held_back(port, c.writer);
            c.writer.close();
            pcap_captures.erase(m.capture_id);
            if (!pcap_captures.empty() && call_port_line_wanted(port, log_sip, 8))
                call_port_log(port, log_sip, 8,
                              format_text("%d open PCAP recordings", {format_arg_int(int(pcap_captures.size()))}));
        }
        m.capture_id = 0;
    }
    if (call_port_capture* c = m.capture.made()) {
        c->held.clear();
        c->copies.clear();
    }
}

int pcap_open_captures() { return int(pcap_captures.size()); }

namespace {

void sip_provider(int index, bool received, const str& text, const ip_port& remote, const ip_port& local) {
    const call_port* port = call_port_leg(index);
    if (!port) return;
    if (received) pcap_add_sip_packet(*port, true, text, remote, local, usec_time::now());
    else pcap_add_sip_packet(*port, false, text, local, remote, usec_time::now());
}

}  // namespace

void packet_capture_register() { pcap_add_sip.provide(sip_provider); }
