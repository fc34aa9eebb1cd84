#include "media/rtp_send.h"
#include "media/fax_port.h"
#include "config/settings_catalogue.h"
#include "core/profile.h"
#include "core/timer.h"
#include "media/codec_registry.h"
#include "media/codecs.h"
#include "media/media_port.h"
#include "media/media_sources.h"
#include "media/multicast_ports.h"
#include "media/rtp_send_batch.h"
#include "media/settings_media.h"
#include "media/telephone_event_send.h"

namespace {

timer clock_timer;
usec_time clock_due;
constexpr int64_t clock_interval = 10000;   // 10 ms

int counter(int& id, const char* name) {
    if (id < 0) profile_counter_register(id, str(name));
    return id;
}

// The header and the payload written into one buffer of
// 8 + ssrc + payload bytes: a packet sent is made with one copy of its payload.
void write_rtp_packet(char* w, int payload_type, int seq, uint32_t timestamp, const str& ssrc, const str& payload) {
    int ssrc_length = ssrc.length(), payload_length = payload.length();
    w[0] = char(0x80);
    w[1] = char(payload_type);
    w[2] = char(seq >> 8);
    w[3] = char(seq);
    w[4] = char(timestamp >> 24);
    w[5] = char(timestamp >> 16);
    w[6] = char(timestamp >> 8);
    w[7] = char(timestamp);
    if (ssrc_length > 0) __builtin_memcpy(w + 8, ssrc.data(), size_t(ssrc_length));
    if (payload_length > 0) __builtin_memcpy(w + 8 + ssrc_length, payload.data(), size_t(payload_length));
}

str rtp_packet(int payload_type, int seq, uint32_t timestamp, const str& ssrc, const str& payload) {
    str h;
    write_rtp_packet(h.writable(8 + ssrc.length() + payload.length()), payload_type, seq, timestamp, ssrc, payload);
    return h;
}

str rtp_header(int payload_type, int seq, uint32_t timestamp, const str& ssrc) {
    return rtp_packet(payload_type, seq, timestamp, ssrc, str());
}

// Sends through the socket of the destination's family, SRTP-protected when
// the port has a send key; the packet capture joins here with its part of the
// engine.
// The socket of the destination's family when the port sends at all, with
// the destination; nullptr otherwise.
udp_socket* sending_socket(rtp_port& port, const ip_port*& to_out) {
    const ip_port& to = media_destination(port);
    if (to.is_unusable()) return nullptr;
    udp_socket& s = port.socket(to.adr.length() == 16 ? audio_rtp6 : audio_rtp4);
    if (!s.is_open()) return nullptr;
    if (port.srtp_key_out.empty() && port.srtp_required) return nullptr;
    to_out = &to;
    return &s;
}

void send_by_family(rtp_port& port, const str& packet) {
    // A group port has no unicast sockets: its packets leave through the
    // shared multicast ones.
    if (port.multicast_send) {
        send_multicast(port, packet);
        return;
    }
    const ip_port* to = nullptr;
    udp_socket* s = sending_socket(port, to);
    if (!s) return;
    str wire = port.srtp_key_out.empty() ? packet : port.srtp_out().protect_rtp(packet, 12);
    if (port.capture_on) port.capture_sent_rtp(0, rtp_capture_form(packet, port.capture_payload), *to, usec_time::now());
    if (rtp_send_batch* batch = rtp_send_batch_current()) batch->add(*s, wire, *to);
    else s->send_to(wire, *to);
}

// A port the clock's tick makes packets for, when its remote takes them.
bool sends_through_clock(const rtp_port& port) { return port.sending_started && !port.pass_through; }

// Whether a tick now would serve any port: the listed ports are looked at,
// and those that neither send through the clock nor hold a burst queue leave
// the list (the ways back in list them again). Only a port that sends but
// whose remote takes nothing stays listed without work: that flag comes and
// goes with the remote's SDP.
bool any_port_for_clock() {
    std::vector<int>& listed = media_ports.clock_list();
    for (size_t i = 0; i < listed.size();) {
        rtp_port* port = media_port_at(listed[i]);
        bool sends = port && sends_through_clock(*port);
        bool bursts = port && port->bursts_queued();
        if ((sends && !port->remote_no_receive) || bursts) return true;
        if (!sends) {
            if (port) port->clock_listed = false;
            listed.erase(listed.begin() + std::ptrdiff_t(i));
            continue;
        }
        i++;
    }
    return false;
}

// The listed ports that neither send through the clock nor hold a burst queue
// leave the list, the others keeping their order.
void drop_idle_ports() {
    std::vector<int>& listed = media_ports.clock_list();
    size_t kept = 0;
    for (int index : listed) {
        rtp_port* port = media_port_at(index);
        if (port && (sends_through_clock(*port) || port->bursts_queued())) {
            listed[kept++] = index;
            continue;
        }
        if (port) port->clock_listed = false;
    }
    listed.resize(kept);
}

// A start while the clock stands ticks at once, as the clock's own tick
// would; with nothing to serve that tick would only find so, port by port.
void tick_if_any_port() {
    if (any_port_for_clock()) rtp_port::next_rtp_batch();
    else clock_due.zero_u();
}

void arm_at(usec_time when) {
    clock_timer.start_at(rtp_timer_queue, when, callback_argument(rtp_port::next_rtp_batch));
}

}  // namespace

bool rtp_clock_running() { return clock_timer.is_armed(); }
usec_time rtp_clock_due_time() { return clock_due; }

void rtp_clock_stop() {
    clock_timer.cancel();
    clock_due.zero_u();
}

void arm_rtp_clock() {
    usec_time now = scheduler_now();
    if (!clock_due.is_zero()) {
        clock_due.v += uint64_t(clock_interval);
        int64_t lateness = usec_time::diff_us(clock_due, now);
        if (lateness >= 0) {
            arm_at(clock_due);
            return;
        }
        // More than four intervals behind: the schedule is given up rather than
        // sending a burst of ticks; less than that catches up tick by tick.
        if (lateness < -4 * clock_interval) clock_due = usec_time(now.v + uint64_t(clock_interval));
        arm_at(now);
        return;
    }
    clock_due = usec_time(now.v + uint64_t(clock_interval));
    arm_at(clock_due);
}

void rtp_port::restart_rtp_clock() {
    static int id = -1;
    profile_scope p(counter(id, "restart_rtp_clock"));
    if (clock_timer.is_armed()) return;
    clock_due = usec_time(scheduler_now().v + uint64_t(clock_interval));
    arm_at(clock_due);
}

void rtp_clock_ensure_running() {
    if (!clock_timer.is_armed()) rtp_port::next_rtp_batch();
}

void rtp_port::next_rtp_batch() {
    static int id = -1;
    profile_scope p(counter(id, "next_rtp_batch"));
    bool active = false;
    // Only the listed ports can have work, in the order of the active list:
    // with many calls relayed or idle, walking every port found nothing for
    // most of them.
    for (int index : std::vector<int>(media_ports.clock_list())) {
        rtp_port* port = media_port_at(index);
        if (!port || !sends_through_clock(*port) || port->remote_no_receive) continue;
        active = true;
        port->batch_ms += 10;
        if (port->batch_ms >= port->packet_time) {
            port->batch_ms = 0;
            send_rtp(*port);
        }
    }
    for (int index : std::vector<int>(media_ports.clock_list())) {
        rtp_port* port = media_port_at(index);
        if (!port || !port->bursts_queued()) continue;
        active = true;
        int& release_ms = port->burst_state->release_ms;
        release_ms += 10;
        if (release_ms >= port->packet_time) {
            release_ms = 0;
            release_burst_packet(*port);
        }
    }
    drop_idle_ports();
    if (active) arm_rtp_clock();
    else clock_due.zero_u();
}

void start_sending(rtp_port& port) {
    static int id = -1;
    profile_scope p(counter(id, "start_sending"));
    // Listed before the early return: a started port whose pass-through has
    // just ended comes here to be served again, and the clock, stopped while
    // every port relayed, must run again for it.
    media_ports.list_for_clock(port);
    if (port.sending_started) {
        if (!port.pass_through) rtp_port::restart_rtp_clock();
        return;
    }
    port.sending_started = true;
    port.bye_pending = true;
    port.batch_ms = 0;
    rtcp_start_reports(port);
    int keep = port.packet_time / 10;
    for (media_input_slot& slot : port.inputs) {
        if (slot.fill_level() <= keep) continue;
        slot.read_pos = slot.write_pos - keep;
        if (slot.read_pos < 0) slot.read_pos += media_input_frames;
    }
    if (!clock_timer.is_armed()) tick_if_any_port();
}

void send_rtp(rtp_port& port) {
    static int id = -1;
    profile_scope p(counter(id, "send_rtp"));
    if (fax_send_tick(port)) return;
    if (port.peer_muted) return;
    if (port.cn_blocks_pass_through) {
        send_rtp_inband(port);
        return;
    }
    if (media_destination(port).is_unusable()) return;
    if (port.on_hold) {
        port.send_timestamp += 80;
        port.keep_alive_count++;
        if (port.keep_alive_threshold > 0 && port.keep_alive_count >= port.keep_alive_threshold) {
            port.keep_alive_count = 0;
            send_comfort_noise(port);
        }
        return;
    }
    for (const media_input_slot& slot : port.inputs)
        if (slot.source >= 0 && !slot.normal) {
            send_telephone_event(port);
            return;
        }
    send_rtp_inband(port);
}

void send_rtp_inband(rtp_port& port) {
    static int id = -1;
    profile_scope p(counter(id, "send_rtp_inband"));
    int codec = port.payload_map.send_codec;
    if (codec < 0) return;
    if (!port.talkspurt_started) port.play_codec.reset_codec(codec);
    unsigned before = port.underrun_ticks;
    int pieces = port.packet_time / 10;
    if (pieces < 1) pieces = 1;
    str audio;
    for (int i = 0; i < pieces; i++) {
        for (media_input_slot& slot : port.inputs)
            if (slot.source >= 0 && slot.fill_level() > 0 &&
                is_telephone_event_codec(slot.frame_codec(slot.read_pos))) {
                slot.normal = false;
                send_telephone_event(port);
                return;
            }
        // A peer's Opus packet of this packet time goes out as it came.
        if (i == 0) {
            audio = take_whole_packet(port, codec, pieces * 10);
            if (!audio.empty()) break;
        }
        audio += get_10ms(port, codec);
    }
    if (port.underrun_ticks - before == unsigned(pieces) && port.skipped_packets <= 49) {
        port.skipped_packets++;
        return;
    }
    if (port.skipped_packets > 49) {
        int cn48 = port.payload_map.payload_type_of(codec_cn_48000);
        int cn8 = port.payload_map.payload_type_of(codec_cn_8000);
        bool any_cn = cn48 >= 0 || cn8 >= 0 || port.payload_map.payload_type_of(codec_cn_16000) >= 0 ||
                      port.payload_map.payload_type_of(codec_cn_24000) >= 0;
        if (any_cn) {
            int type = codec == codec_opus && cn48 >= 0 ? cn48 : cn8;
            str level(char(media_setting_value(setting_comfort_noise_level).to_int() & 0x7F));
            if (type >= 0) send_rtp_inband_payload(port, level, type);
            port.skipped_packets = 0;
            return;
        }
    }
    int type = port.payload_map.payload_type_of(codec);
    if (type < 0) return;
    port.last_payload_length = audio.length();
    send_rtp_inband_payload(port, audio, type);
    port.skipped_packets = 0;
}

void send_rtp_inband_payload(rtp_port& port, const str& payload, int payload_type) {
    static int id = -1;
    profile_scope p(counter(id, "send_rtp_inband_payload"));
    if (payload.empty()) return;
    if (port.srtp_required && (port.srtp_key_in.empty() || port.srtp_key_out.empty() || port.packets_received == 0))
        return;
    rtp_own_stream_after_relay(port);
    int type = payload_type;
    if (!port.talkspurt_started) {
        type |= 0x80;
        port.talkspurt_started = true;
        port.event_started = false;
    }
    str packet = rtp_packet(type, port.send_seq, port.send_timestamp, port.send_ssrc, payload);
    send_by_family(port, packet);
    port.packets_sent++;
    port.octets_sent += unsigned(packet.length() - 12);
    port.send_seq = (port.send_seq + 1) & 0xFFFF;
    port.send_timestamp += uint32_t(port.packet_time * (port.payload_map.send_codec == codec_opus ? 48 : 8));
}

void rtp_own_stream_after_relay(rtp_port& port) {
    if (!port.relay_started) return;
    port.relay_started = false;
    port.send_seq = (port.send_seq + 1) & 0xFFFF;
    port.send_timestamp += uint32_t(port.packet_time * (port.payload_map.send_codec == codec_opus ? 48 : 8));
}

void send_comfort_noise(rtp_port& port) {
    static int id = -1;
    profile_scope p(counter(id, "send_comfort_noise"));
    str level(char(media_setting_value(setting_comfort_noise_level).to_int() & 0x7F));
    // The payload type negotiated for CN: the peer decodes by what it offered,
    // not by the registry's defaults.
    int cn48 = port.payload_map.payload_type_of(codec_cn_48000);
    int cn8 = port.payload_map.payload_type_of(codec_cn_8000);
    int type = port.payload_map.send_codec == codec_opus && cn48 >= 0 ? cn48 : cn8;
    if (type < 0) {
        if (port.log_enabled(5)) port.log(str("No CN codec available for media keep-alive"));
        return;
    }
    port.talkspurt_started = false;
    send_rtp_inband_payload(port, level, type);
    port.talkspurt_started = false;
}

void send_rtp_passthrough(rtp_port& port, const str& payload, int marker, int payload_type, usec_time) {
    static int id = -1;
    profile_scope p(counter(id, "send_rtp_passthrough"));
    if (payload.empty()) return;
    int length = 8 + port.send_ssrc.length() + payload.length();
    rtp_send_batch* batch = rtp_send_batch_current();
    if (batch && port.srtp_key_out.empty() && !port.multicast_send && !port.capture_on) {
        // A plain packet of the serving pass is written straight into the
        // batch: no buffer of its own.
        const ip_port* to = nullptr;
        if (udp_socket* s = sending_socket(port, to))
            write_rtp_packet(batch->add_room(*s, length, *to), payload_type | marker, port.send_seq, port.send_timestamp,
                             port.send_ssrc, payload);
    } else {
        send_by_family(port, rtp_packet(payload_type | marker, port.send_seq, port.send_timestamp, port.send_ssrc, payload));
    }
    port.packets_sent++;
    port.octets_sent += unsigned(length - 12);
}

str rtp_send_header(int payload_type, int seq, uint32_t timestamp, const str& ssrc) {
    return rtp_header(payload_type, seq, timestamp, ssrc);
}

void rtp_send_packet(rtp_port& port, const str& packet) { send_by_family(port, packet); }
