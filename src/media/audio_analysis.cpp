#include "media/audio_analysis.h"
#include "fax/fax_modem.h"
#include "media/tone_detector.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/profile.h"
#include "core/str.h"
#include "core/timer.h"
#include "media/audio_streams.h"
#include "media/codec_registry.h"
#include "media/conference_mixer.h"
#include "media/jitter_buffer.h"
#include "media/media_fields.h"
#include "media/media_port.h"
#include "media/telephone_event_send.h"
#include "media/media_protocol.h"
#include "media/media_sources.h"
#include "media/rtp_send.h"
#include "media/settings_media.h"
#include <cstring>
#include <vector>

namespace {

constexpr int64_t cn_gap_check_us = 4000000;
constexpr int cn_gap_ms = 2000;
constexpr int default_silence_threshold = 100;
constexpr int default_silence_duration = 40000;     // 5 s in 8 kHz samples
constexpr int default_silence_interval = 2400000;   // 300 s

bool is_cn_codec(int codec) { return codec >= codec_cn_8000 && codec <= codec_cn_48000; }

str cn_level_payload() {
    return str(char(media_setting_value(setting_comfort_noise_level).to_int() & 0x7F));
}

// The comfort-noise codec a peer is sent: the 48 kHz one when it sends Opus
// and takes it, else the 8 kHz one.
int cn_codec_for(const rtp_port& peer) {
    if (peer.payload_map.send_codec == codec_opus && peer.payload_map.payload_type_of(codec_cn_48000) >= 0)
        return codec_cn_48000;
    return codec_cn_8000;
}

bool reporting_time_reached(const rtp_port& port) {
    return int64_t(port.packets_received) * port.packet_time >=
           media_setting_value(setting_time_before_dtmf).to_int();
}

void clear_mute(rtp_port& port) {
    port.muted = false;
    for (int q : port.peers)
        if (rtp_port* peer = media_port_at(q)) peer->peer_muted = false;
}

// Reads the setting "threshold/duration ms/interval s" once per port. An
// interval of 0 means the comfort noise of a muted remote is not repeated.
void read_silence_setting(rtp_port& port) {
    str text = media_setting_value(setting_silence_threshold);
    str threshold = text.field(0, '/'), duration = text.field(1, '/'), interval = text.field(2, '/');
    port.silence_threshold = threshold.empty() ? default_silence_threshold : threshold.to_int();
    port.silence_duration = duration.empty() ? default_silence_duration : duration.to_int() * 8;
    port.silence_interval = interval.empty() ? default_silence_interval : interval.to_int() * 8000;
    if (port.log_enabled(5))
        port.log(format_text("Silence detection threshold %d, duration %d ms and interval %d s",
                             {format_arg_int(port.silence_threshold), format_arg_int(port.silence_duration / 8),
                              format_arg_int(port.silence_interval / 8000)}));
}

void decide_silence_detection(rtp_port& port) {
    bool on = false;
    if (!port.peers.empty() && !takes_cn(port)) {
        for (int q : port.peers) {
            rtp_port* peer = media_port_at(q);
            if (!peer || !takes_cn(*peer)) continue;
            // A duration of 0 from the setting would read it again for every
            // peer; it stays the default once read.
            if (port.silence_duration == 0) read_silence_setting(port);
            if (port.silence_duration == 0) port.silence_duration = default_silence_duration;
            on = port.silence_threshold > 0;
        }
    }
    if (on == port.silence_detection) return;
    port.silence_detection = on;
    if (port.log_enabled(5)) port.log(str(on ? "Enable silence detection" : "Disable silence detection"));
}

// One comfort-noise packet to a pass-through peer under its relay numbering.
void send_cn_passthrough(rtp_port& peer, usec_time arrival) {
    int type = peer.payload_map.payload_type_of(cn_codec_for(peer));
    if (type < 0) return;
    send_rtp_passthrough(peer, cn_level_payload(), 0, type, arrival);
}

// False when the packet ends here (the remote is muted).
bool silence_step(rtp_port& port, const str& audio, uint32_t timestamp) {
    if (!port.silence_detection) {
        port.silent_samples = 0;
        if (port.muted) clear_mute(port);
        return true;
    }
    int level = energy(audio);
    if (level >= port.silence_threshold) {
        if (port.muted) {
            if (port.log_enabled(7)) port.log(format_text("Unmute detected at level %d", {format_arg_int(level)}));
            clear_mute(port);
        }
        port.silent_samples = 0;
        return true;
    }
    int n = audio.length() / 2;
    port.silent_samples += n;
    if (port.silent_samples < port.silence_duration) return true;
    if (!port.muted) {
        port.muted = true;
        if (port.log_enabled(7))
            port.log(format_text("Mute detected at level %d: %d >= %d",
                                 {format_arg_int(level), format_arg_int(port.silent_samples),
                                  format_arg_int(port.silence_duration)}));
    }
    int past = port.silent_samples - port.silence_duration;
    bool due = port.silence_interval > 0 ? past % port.silence_interval < n : past < n;
    if (due) {
        for (int q : peer_snapshot(port.peers)) {
            rtp_port* peer = media_port_at(q);
            if (!peer || peer->remote_no_receive) continue;
            peer->peer_muted = true;
            if (peer->pass_through) {
                peer->send_seq++;
                peer->send_timestamp = timestamp;
                send_cn_passthrough(*peer, port.last_packet_time);
            } else {
                send_comfort_noise(*peer);
            }
        }
    }
    // Long silence adds up for hours: kept below the point where it would wrap.
    if (port.silent_samples > 1 << 30 && port.silence_interval > 0)
        port.silent_samples = port.silence_duration + past % port.silence_interval;
    return false;
}

// False when the packet ends here (comfort noise a peer cannot take).
bool remote_cn_step(rtp_port& port, int codec) {
    if (is_cn_codec(codec)) {
        if (!port.cn_receiving && port.call_state > 199) {
            for (int q : peer_snapshot(port.peers)) {
                rtp_port* peer = media_port_at(q);
                if (!peer || peer->payload_map.payload_type_of(codec) >= 0) continue;
                if (port.log_enabled(7)) port.log(str("Begin of comfort noise"));
                port.cn_receiving = true;
                peer->cn_blocks_pass_through = true;
                int slot = peer->find_input_slot(port.id, 0);
                if (slot >= 0) peer->inputs[slot].read_pos = peer->inputs[slot].write_pos;
                determine_pt_mode(*peer);
            }
        }
        return !port.cn_receiving;
    }
    if (port.cn_receiving) {
        if (port.log_enabled(7)) port.log(str("End of comfort noise"));
        port.cn_receiving = false;
        for (int q : peer_snapshot(port.peers)) {
            rtp_port* peer = media_port_at(q);
            if (!peer || takes_cn(*peer)) continue;
            peer->cn_blocks_pass_through = false;
            determine_pt_mode(*peer);
        }
    }
    return true;
}

void inband_digits_step(rtp_port& port, const str& audio, received_packet& packet) {
    port.digit_detector().feed(audio);
    str found = port.digit_detector().take_digits();
    for (int i = 0; i < found.length(); i++) {
        char c = char(found.at(i));
        // The detector also names silence (' ') and unclear blocks ('?'):
        // only keys are reported.
        int code = dtmf_character_code(c);
        if (port.fax_tone_detection && c == 'F') handle_dtmf(port, 'F');
        else if (port.inband_dtmf && code <= 15 && port.report_dtmf && reporting_time_reached(port))
            handle_dtmf(port, code);
    }
    int step = audio.length() / 160 * 80;
    for (int q : peer_snapshot(port.peers)) {
        rtp_port* peer = media_port_at(q);
        if (!peer || !peer->dtmf_to_rfc4733) continue;
        int code = dtmf_character_code(port.digit_detector().steady_tone());
        bool digit = code >= 0 && code <= 15;
        str payload;
        uint32_t timestamp = packet.timestamp;
        if (!digit) {
            if (port.inband_event_duration <= 0) continue;
            payload = telephone_event_payload(port.inband_event, true, port.inband_event_duration);
            timestamp = port.inband_event_start;
            port.inband_event = -1;
            port.inband_event_duration = 0;
        } else if (code == port.inband_event) {
            port.inband_event_duration += step;
            payload = telephone_event_payload(code, false, port.inband_event_duration);
            timestamp = port.inband_event_start;
        } else {
            // A new digit right after another ends at once (the end bit), as
            // the detector gives no gap between them.
            payload = telephone_event_payload(code, port.inband_event >= 0, step);
            port.inband_event = code;
            port.inband_event_duration = step;
            port.inband_event_start = packet.timestamp;
        }
        packet.payload = payload;
        packet.codec = port.payload_map.send_codec == codec_opus ? codec_telephone_event_48000
                                                                 : codec_telephone_event_8000;
        packet.timestamp = timestamp;
    }
}

void mixer_step(rtp_port& port, const str& audio, const str& original, int payload_type) {
    if (port.mixer_group_id == 0 || port.group_muted || audio.empty()) return;
    conference_mixer* m = conference_mixer_find(port.mixer_group_id);
    if (!m) return;
    if (port.dtmf_payload_types.count(payload_type)) {
        if (original.length() >= 2 && (original.at(1) & 0x80)) m->reset_member(port.id);
        return;
    }
    for (int at = 0; at + 160 <= audio.length(); at += 160) m->add_frame(port.id, audio.substr(at, 160));
}

}  // namespace

bool takes_cn(const rtp_port& port) {
    for (int c = codec_cn_8000; c <= codec_cn_48000; c++)
        if (port.payload_map.payload_type_of(c) >= 0) return true;
    return false;
}

int dtmf_character_code(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c == '*') return 10;
    if (c == '#') return 11;
    if (c >= 'A' && c <= 'D') return 12 + (c - 'A');
    return uint8_t(c);
}

void handle_dtmf(rtp_port& port, int code) {
    static int counter = -1;
    if (counter < 0) profile_counter_register(counter, str("handle_dtmf"));
    profile_scope p(counter);
    port.post_field_to_main(media_event::dtmf, int(media_field::dtmf_codes), str(char(code)));
}

bool analyse_received_packet(rtp_port& port, received_packet& packet) {
    const str original = packet.payload;
    int payload_type = packet.payload_type;
    // 1. The telephone-event payload type, when the SDP named none: the first
    // four-byte payload that reads as a keypad event.
    if (port.dtmf_payload_types.empty() && original.length() == 4 && original.at(0) <= 11) {
        // The key is not named: the first one a caller presses may be a PIN's.
        if (port.log_enabled(5))
            port.log(format_text("Received RFC4733 DTMF on codec %d", {format_arg_int(payload_type)}));
        port.dtmf_payload_types.insert(payload_type);
    }
    // 2. A fax being received takes the audio and nothing else happens with
    // the packet.
    if (fax_modem* modem = port.audio_fax(); modem && modem->in_mode_4_to_6()) {
        str fax_audio;
        bool dropped = false;
        run_through_jitter_buffer(port, int(packet.sequence), packet.codec, original, packet.new_stream, fax_audio,
                                  dropped);
        if (!fax_audio.empty()) modem->put_audio(fax_audio, dropped);
        return false;
    }
    // 3. Silence detection is decided again every 50 packets.
    if (port.packets_received % 50 == 0) decide_silence_detection(port);
    // 4. Decoding, only for a consumer of the audio.
    bool detection_needs_audio =
        port.fax_tone_detection || port.silence_detection || (port.inband_dtmf && port.dtmf_payload_types.empty());
    str audio;
    if (detection_needs_audio || port_needs_received_audio(port)) {
        bool overflow = false;
        run_through_jitter_buffer(port, int(packet.sequence), packet.codec, original, packet.new_stream, audio,
                                  overflow);
    }
    // 5. Telephone events: each reported once, with its first packet.
    if (port.dtmf_payload_types.count(payload_type) && original.length() >= 1) {
        if (original.at(0) == 192 && port.peers.empty()) {
            // Echoed to a remote that probes whether events come back.
            if (!port.remote_no_receive) {
                port.send_seq++;
                port.send_timestamp += uint32_t(port.packet_time * 8);
                send_rtp_passthrough(port, original, 0, payload_type, port.last_packet_time);
            }
            return false;
        }
        if (packet.timestamp != port.last_dtmf_timestamp) {
            if (port.report_dtmf && reporting_time_reached(port)) handle_dtmf(port, original.at(0));
            port.last_dtmf_timestamp = packet.timestamp;
            port.dtmf_kept = port.peers.empty();
        } else if (port.dtmf_kept && !port.peers.empty()) {
            // The end and repeats of a key the application took (a callback
            // accepted with 1, say) would press it again at the new party.
            return false;
        }
    }
    // 6, 7. Recorders, listeners and audio streams.
    if (!audio.empty() && (port.has_recorders() || !port.listeners.empty()))
        for (int at = 0; at < audio.length(); at += 160) add_recording(port, audio.substr(at, 160));
    if (!audio.empty() && port.has_streams()) stream_audio(port, audio);
    // 8. Silence: a muted remote's packets are not relayed.
    if (!silence_step(port, audio, packet.timestamp)) return false;
    // 9. Comfort noise from the remote.
    if (!remote_cn_step(port, packet.codec)) return false;
    // 10. In-band digits and the fax tone.
    if (detection_needs_audio && !audio.empty()) inband_digits_step(port, audio, packet);
    // 11. Call-progress tones end the call as busy.
    if (port.tone_detection && !audio.empty() && !port.tone_state().detected) {
        tone_detector& tones = port.tone_state();
        std::vector<int16_t> samples(size_t(audio.length() / 2));
        memcpy(samples.data(), audio.data(), samples.size() * 2);
        tones.feed(samples.data(), int(samples.size()));
        if (tones.constant && port.log_enabled(8)) port.log(str("Media: Constant tone detected"));
        if (tones.detected) port.post_to_main(media_event::busy_tone, str());
    }
    // 12. The conference.
    mixer_step(port, audio, original, payload_type);
    return true;
}

void arm_cn_gap_timer(rtp_port& port) {
    port.cn_gap_timer.cancel();
    if (port.cn_receiving) return;
    for (int q : port.peers) {
        rtp_port* peer = media_port_at(q);
        if (peer && takes_cn(*peer)) {
            port.cn_gap_timer.start(rtp_timer_queue, cn_gap_check_us, callback_argument(rtp_port::cn_gap_timeout, port.id));
            return;
        }
    }
}

void rtp_port::cn_gap_timeout(int id) {
    rtp_port* port = media_port_at(id);
    if (!port) return;
    arm_cn_gap_timer(*port);
    if (port->cn_receiving) return;
    // Arrivals are the kernel's receive times, on the wall clock.
    if (!port->last_new_packet_time.is_zero() &&
        usec_time::diff_ms(usec_time::now(), port->last_new_packet_time) < cn_gap_ms)
        return;
    for (int q : peer_snapshot(port->peers)) {
        rtp_port* peer = media_port_at(q);
        if (!peer || !takes_cn(*peer) || peer->remote_no_receive) continue;
        port->muted = true;
        peer->peer_muted = true;
        if (peer->pass_through && !port->last_packet_time.is_zero()) {
            if (peer->payload_map.payload_type_of(cn_codec_for(*peer)) < 0) continue;
            if (port->log_enabled(7)) port->log(str("Send CN after gap"));
            // The relay numbering stays as it was: the next relayed packet
            // takes the sequence number this one used.
            int seq = peer->send_seq;
            uint32_t timestamp = peer->send_timestamp;
            peer->send_seq++;
            peer->send_timestamp += uint32_t(peer->packet_time * 8);
            send_cn_passthrough(*peer, port->last_packet_time);
            peer->send_seq = seq;
            peer->send_timestamp = timestamp;
        } else {
            send_comfort_noise(*peer);
        }
    }
}
