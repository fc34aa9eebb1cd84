/*
 * Runs fax on a media port. A start call gives the port a T.30 session, adds a modem when the fax
 * travels as audio, and lists the port for the clock. fax_send_tick then advances the session and
 * sends what it produces, while rtp_port::receive_t38 hands it datagrams or, on a port with peers,
 * relays them. Both directions share the port's t38 block, where the learned address can steer
 * outgoing packets.
 */
#include "media/fax_port.h"
#include "core/format.h"
#include "fax/fax_hooks.h"
#include "fax/fax_modem.h"
#include "fax/t30_session.h"
#include "media/media_engine.h"
#include "media/media_fields.h"
#include "media/media_file_writer.h"
#include "media/media_port.h"
#include "media/media_protocol.h"
#include "media/rtp_send.h"

namespace {

using F = media_field;

// Another source takes over the learned T.38 address only after this long
// without packets from it, as for audio: one forged datagram cannot redirect
// a fax.
constexpr uint64_t source_quiet_usec = 100000;

bool hook_log_enabled(int index, int level) {
    rtp_port* port = media_port_at(index);
    return port && port->log_enabled(level);
}

// The level is tested here too, so a caller that skips hook_log_enabled still logs nothing at a
// disabled level.
void hook_log(int index, int level, const str& text, const str& extra) {
    rtp_port* port = media_port_at(index);
    if (!port || !port->log_enabled(level)) return;
    if (extra.empty()) {
        port->log(text);
        return;
    }
    str fields = media_field_item(F::log_level, level);
    fields += media_field_item(F::log_text, text);
    fields += media_field_item(F::log_extra, extra);
    port->post_to_main(media_event::log_line, fields);
}

void hook_write_chunk(uint32_t tenant, const str& pages, const str& file, const str& chunk, bool first, bool last) {
    media_file_post_data(tenant, pages, file, chunk, 0, first, last, str());
}

int64_t hook_now() { return int64_t(scheduler_now().value()); }

fax_modem* hook_modem(int index) {
    rtp_port* port = media_port_at(index);
    return port ? port->audio_fax() : nullptr;
}

t30_session* hook_session(int index) {
    rtp_port* port = media_port_at(index);
    return port ? port->fax_session() : nullptr;
}

// Without symmetric RTP, or before a source is learned, this is the remote address; it may be
// empty, so callers test it.
ip_port t38_destination(rtp_port& port) {
    rtp_port::t38_media& t = port.t38();
    if (port.symmetric_rtp && !t.learned.adr.empty()) return t.learned;
    return t.remote;
}

// A 16-byte address is IPv6 and needs that socket; other lengths go to the IPv4 one.
void send_through(rtp_port& port, const str& datagram, const ip_port& destination) {
    int slot = destination.adr.length() == 16 ? t38_6 : t38_4;
    port.socket(slot).send_to(datagram, destination);
}

}  // namespace

void fax_port_hooks_register() {
    fax_hooks.log_enabled = hook_log_enabled;
    fax_hooks.log = hook_log;
    fax_hooks.progress = fax_progress_event;
    fax_hooks.write_chunk = hook_write_chunk;
    fax_hooks.now_usec = hook_now;
    fax_hooks.modem = hook_modem;
    fax_hooks.session = hook_session;
}

// Defined here, where fax_modem and t30_session are complete types, because the unique_ptr members
// cannot destroy an incomplete one.
rtp_port::t38_media::t38_media() = default;
rtp_port::t38_media::~t38_media() = default;

// Creates the session on first use, so callers get a reference without the null test that
// fax_session() needs.
t30_session& rtp_port::t30() {
    std::unique_ptr<t30_session>& session = t38().session;
    if (!session) session = std::make_unique<t30_session>();
    return *session;
}

void fax_start_audio(rtp_port& port, const media_fields& f) {
    // The session counts each outgoing packet as 20 ms.
    port.packet_time = 20;
    uint32_t tenant = uint32_t(f.number(F::tenant, 0));
    port.t30().start(port.id, tenant, f.text(F::remote_party), f.text(F::fax_file_name));
    std::unique_ptr<fax_modem>& modem = port.t38().modem;
    if (!modem) modem = std::make_unique<fax_modem>();
    modem->start(tenant, port.id);
    if (!port.sending_started) start_sending(port);
    media_ports.list_for_clock(port);
    rtp_clock_ensure_running();
}

void fax_start_t38(rtp_port& port, const media_fields& f) {
    // T.38 takes over a fax that began in the audio.
    if (fax_modem* modem = port.audio_fax()) modem->reset();
    port.packet_time = 20;
    port.t30().start(port.id, uint32_t(f.number(F::tenant, 0)), f.text(F::remote_party), f.text(F::fax_file_name));
    port.sending_started = true;
    media_ports.list_for_clock(port);
    rtp_clock_ensure_running();
}

void fax_t38_destination_changed(rtp_port& port) {
    if (t30_session* session = port.fax_session()) session->restart();
}

void fax_queue_page(rtp_port& port, const media_fields& f) {
    port.t30().add_page(f.text(F::fax_page_data), f.number(F::page_count, 0));
}

bool fax_send_tick(rtp_port& port) {
    t30_session* running = port.fax_session();
    if (!running || !running->started()) return false;
    if (fax_modem* modem = port.audio_fax(); modem && modem->active()) {
        // The modem makes the audio of the packet; the session's T.38 output
        // of the tick goes nowhere.
        running->tick();
        // A failed session can be seen again on later ticks; bye_requested keeps the hangup to one
        // request.
        if (running->failed() && !port.t38().bye_requested) {
            port.t38().bye_requested = true;
            port.request_hangup(str("bye"));
        }
        return false;
    }
    ip_port destination = t38_destination(port);
    // With no destination the session is not ticked, so no packet is taken from it and dropped;
    // the tick still counts as the fax's.
    if (destination.adr.empty() || destination.port == 0) return true;
    t30_session& session = *running;
    str packet = session.tick();
    // Failure is looked at only on a tick without a packet, so a packet in hand is sent before the
    // hangup.
    if (!packet.empty()) {
        send_through(port, packet, destination);
    } else if (session.failed() && !port.t38().bye_requested) {
        port.t38().bye_requested = true;
        port.request_hangup(str("bye"));
    }
    return true;
}

void rtp_port::receive_t38(const str& datagram, const ip_port& source, const ip_port&, usec_time arrival) {
    packets_received++;
    bytes_received += unsigned(datagram.length());
    if (!rtp_received) {
        rtp_received = true;
        if (log_enabled(6)) log(format_text("Received first RTP packet from %s", {format_arg_str(source.to_text())}));
    }
    t38_media& t = t38();
    // learn() holds this by reference and sets it on a change of peer, so the new peer's first
    // packet also stamps learned_time below.
    bool from_learned = source == t.learned;
    // With the learned peer last heard at 5000000, another source is refused at 5060000 and
    // accepted from 5100000 on.
    auto learn = [&]() {
        if (from_learned) return;
        // The learned peer keeps the fax while it still sends.
        if (!t.learned.adr.empty() && arrival.value() < t.learned_time.value() + source_quiet_usec) return;
        if (log_enabled(6)) log(format_text("Receiving T.38 from %s", {format_arg_str(source.to_text())}));
        t.learned = source;
        from_learned = true;
    };
    // Without peers the fax ends here, and a source is learned only once the session accepts its
    // datagram. With peers the datagram is relayed unchanged and no session result is awaited.
    if (peers.empty()) {
        if (t.session && t.session->receive_udptl(datagram)) learn();
    } else {
        learn();
        for (int index : peers) {
            rtp_port* peer = media_port_at(index);
            if (!peer) continue;
            ip_port destination = t38_destination(*peer);
            if (destination.adr.empty()) continue;
            send_through(*peer, datagram, destination);
        }
    }
    // Only the learned peer renews this time, so packets from other sources do not extend its hold
    // on the fax.
    if (from_learned) t.learned_time = arrival;
    last_packet_time = arrival;
}
