/*
 * Turns event frames waiting in a port's input slots into outgoing RTP, one packet time per call.
 * send_telephone_event first looks for an active slot that has run out of event frames; if it
 * finds one, it ends the event and empties the slots, otherwise it serves the first active slot.
 * The port carries the state from call to call: the event's id, code, start timestamp and growing
 * duration. Either way the result is event packets or tone pieces, depending on whether the
 * payload map has a type for the port's telephone-event codec.
 */
#include "media/telephone_event_send.h"
#include "core/profile.h"
#include "core/str.h"
#include "media/codec_registry.h"
#include "media/codecs.h"
#include "media/dtmf_tones.h"
#include "media/media_port.h"
#include "media/rtp_send.h"

namespace {

int counter(int& id, const char* name) {
    if (id < 0) profile_counter_register(id, str(name));
    return id;
}

// An event's packets step by 8 kHz samples whatever the audio codec.
int packet_samples(const rtp_port& port) { return port.packet_time * 8; }

// Setting normal takes the slots out of both loops of send_telephone_event, so nothing more is
// sent for the event until a slot is switched back.
void empty_all_slots(rtp_port& port) {
    for (media_input_slot& slot : port.inputs) {
        slot.normal = true;
        slot.read_pos = 0;
        slot.write_pos = 0;
        slot.frames_added = 0;
    }
}

}  // namespace

int telephone_event_codec(const rtp_port& port) {
    return port.payload_map.send_codec == codec_opus ? codec_telephone_event_48000 : codec_telephone_event_8000;
}

str make_telephone_event_packet(rtp_port& port, int event_code, int duration, bool end) {
    int type = port.payload_map.payload_type_of(telephone_event_codec(port));
    // The marker bit is decided before event_started is set below: with type 101 the first packet
    // carries 0xE5, the following ones 0x65.
    if (!port.event_started) type |= 0x80;
    str packet = rtp_send_header(type, port.send_seq, port.dtmf_send_start, port.send_ssrc);
    port.event_started = true;
    port.talkspurt_started = false;
    packet += telephone_event_payload(event_code, end, duration);
    return packet;
}

// The duration goes high byte first: 480 samples, 0x01E0, become the bytes 01 E0.
str telephone_event_payload(int event_code, bool end, int duration) {
    // Volume field 10: the key at -10 dBm0.
    char payload[4] = {char(event_code), char(end ? 0x8A : 0x0A), char(duration >> 8), char(duration & 0xFF)};
    return str(payload, 4);
}

void send_inband_dtmf(rtp_port& port, int event_code) {
    static int id = -1;
    profile_scope p(counter(id, "send_inband_dtmf"));
    int codec = port.payload_map.send_codec;
    if (codec < 0) return;
    // Tone comes in 10 ms pieces: a packet time of 20 gives two, and one under 10 still gives one.
    int pieces = port.packet_time / 10;
    if (pieces < 1) pieces = 1;
    str samples;
    for (int i = 0; i < pieces; i++) samples += dtmf_tone_generate(port.send_tone_generator, event_code);
    // Outside a talkspurt the codec is reset first, so the tone does not start from the state
    // earlier audio left.
    if (!port.talkspurt_started) port.play_codec.reset_codec(codec);
    int type = port.payload_map.payload_type_of(codec);
    if (type < 0) return;
    send_rtp_inband_payload(port, codec_encode(port.play_codec, codec, samples), type);
}

void send_telephone_event(rtp_port& port) {
    static int id = -1;
    profile_scope p(counter(id, "send_telephone_event"));
    rtp_own_stream_after_relay(port);
    bool as_events = port.payload_map.payload_type_of(telephone_event_codec(port)) >= 0;
    // The event ended: its slot was emptied by the end packet, or audio follows it.
    for (media_input_slot& slot : port.inputs) {
        if (slot.source < 0 || slot.normal) continue;
        // An event frame at the read position means the event is still running; the second loop
        // sends for it.
        if (slot.fill_level() > 0 && is_telephone_event_codec(slot.frame_codec(slot.read_pos))) continue;
        if (port.dtmf_send_event >= 0) {
            if (!as_events) {
                send_inband_dtmf(port, port.dtmf_send_event);
                // A fresh generator, so the next key does not continue from this tone's state.
                port.send_tone_generator = dtmf_tone_generator();
            } else {
                // The end packet counts one more packet time: at 20 ms, after 160, 320 and 480 it
                // reports 640.
                port.dtmf_send_duration += packet_samples(port);
                str packet = make_telephone_event_packet(port, port.dtmf_send_event, port.dtmf_send_duration, true);
                // Three copies under one sequence number, so a lost end packet
                // does not leave the far end's key held down.
                for (int i = 0; i < 3; i++) rtp_send_packet(port, packet);
                port.packets_sent += 3;
                // Octets leave out the 12 header bytes of each copy: 3 * 16 - 36 = 12.
                port.octets_sent += unsigned(3 * packet.length() - 36);
                port.send_seq = (port.send_seq + 1) & 0xFFFF;
                port.send_timestamp += uint32_t(packet_samples(port));
                // Without this, a next event with the same four-byte id would carry on the old
                // start and duration.
                port.dtmf_relay_id.clear();
            }
        }
        empty_all_slots(port);
        return;
    }
    for (media_input_slot& slot : port.inputs) {
        if (slot.source < 0 || slot.normal) continue;
        const str& frame = slot.frame(slot.read_pos);
        // Four bytes of id and one of event code are needed; a shorter frame sends nothing this
        // turn.
        if (frame.length() < 5) return;
        str event_id = frame.substr(0, 4);
        if (event_id != port.dtmf_relay_id) {
            port.dtmf_relay_id = event_id;
            // The start stays fixed for the whole event while send_timestamp moves on below, so
            // what follows the event is stamped after it.
            port.dtmf_send_start = port.send_timestamp;
            port.dtmf_send_event = uint8_t(frame.at(4));
            port.dtmf_send_duration = 0;
        }
        if (!as_events) {
            send_inband_dtmf(port, port.dtmf_send_event);
            return;
        }
        port.dtmf_send_duration += packet_samples(port);
        str packet = make_telephone_event_packet(port, port.dtmf_send_event, port.dtmf_send_duration, false);
        rtp_send_packet(port, packet);
        port.packets_sent++;
        port.octets_sent += unsigned(packet.length() - 12);
        port.send_seq = (port.send_seq + 1) & 0xFFFF;
        port.send_timestamp += uint32_t(packet_samples(port));
        return;
    }
}
