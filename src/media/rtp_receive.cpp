// The receive path of a media port: datagrams sorted by their first bytes, the
// remote stream tracked by SSRC and extended sequence number, bursts absorbed,
// activity reported, and every new packet of the accepted stream relayed or
// handed to the peers' input slots for transcoding.
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/profile.h"
#include "core/tlv.h"
#include "media/media_engine.h"
#include "media/audio_analysis.h"
#include "media/codec_registry.h"
#include "media/media_fields.h"
#include "media/media_port.h"
#include "media/media_protocol.h"
#include "media/rtp_send.h"
#include "media/settings_media.h"
#include "media/srtp_port.h"
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace {

constexpr int max_tracked_sources = 32;
constexpr uint32_t stream_start_seq = 32768;

void port_log(rtp_port& port, int level, const str& text) {
    if (port.log_enabled(level)) port.log(text);
}

str hex8(const str& four) {
    static const char digits[] = "0123456789abcdef";
    str out;
    for (int i = 0; i < 4; i++) {
        out += digits[four.at(i) >> 4];
        out += digits[four.at(i) & 15];
    }
    return out;
}

constexpr int control_posts_per_second = 50;

// A flood of STUN or DTLS datagrams must not fill the event pipe: each port
// hands the control thread at most 50 a second.
bool control_post_allowed(rtp_port& port, usec_time arrival) {
    if (port.control_post_window.is_zero() || usec_time::diff_ms(arrival, port.control_post_window) >= 1000) {
        port.control_post_window = arrival;
        port.control_posts = 0;
    }
    if (port.control_posts >= control_posts_per_second) {
        port.control_posts_dropped++;
        return false;
    }
    port.control_posts++;
    return true;
}

void post_packet_event(rtp_port& port, const str& datagram, const ip_port& source) {
    str fields = media_field_item(media_field::packet, datagram);
    fields += media_field_item(media_field::source_address, source.adr);
    fields += media_field_item(media_field::source_port, str(source.port));
    port.post_to_main(media_event::packet, fields);
}


// A port's media comes from one address as a rule: its entry, when it is the
// only one, is taken without a search.
unsigned& per_source(std::map<ip_port, unsigned>& counts, const ip_port& source) {
    if (counts.size() == 1 && counts.begin()->first == source) return counts.begin()->second;
    return counts[source];
}

void note_received_packet(rtp_port& port, int length, const ip_port& source) {
    if (port.packets_received == 0) {
        if (port.log_enabled(5)) port.log(str("Received first RTP packet from ") + source.to_text());
        arm_cn_gap_timer(port);
    }
    port.packets_received++;
    if (port.packets_received % 100 == 0) arm_cn_gap_timer(port);
    port.bytes_received += unsigned(length);
    // Media is flowing: keeps the control thread's no-media hang-up away.
    if (port.packets_received % 750 == 0) port.post_to_main(media_event::rtp_arrived, str());
}

void start_rtp_burst_budget(rtp_port& port, usec_time arrival) {
    if (port.burst_limit.empty()) return;
    int packets = port.burst_limit.field(0, '/').to_int();
    int ms = port.burst_limit.field(1, '/').to_int();
    if (packets == 0 || ms == 0) return;
    port.burst_budget = packets;
    port.burst_deadline = arrival;
    port.burst_deadline.add_milliseconds(ms);
}

bool rtp_burst_exhausted(rtp_port& port, usec_time arrival) {
    if (port.burst_deadline.is_zero()) return false;
    if (arrival > port.burst_deadline) {
        port.burst_deadline.zero_u();
        return false;
    }
    if (port.burst_budget > 0) {
        port.burst_budget--;
        return false;
    }
    port_log(port, 7, str("Detected RTP burst"));
    return true;
}

bool detect_inbound_burst(rtp_port& port, rtp_port::burst_buffer& bursts, const ip_port& source, usec_time arrival) {
    if (bursts.trigger <= 0) return false;
    if (bursts.collecting) return true;
    std::vector<usec_time>& ring = bursts.arrivals;
    if (int(ring.size()) >= bursts.trigger) ring.erase(ring.begin());
    ring.push_back(arrival);
    while (ring.size() > 1 && usec_time::diff_ms(ring.back(), ring.front()) > bursts.interval)
        ring.erase(ring.begin());
    if (!bursts.queue.empty()) return true;
    if (int(ring.size()) < bursts.trigger) return false;
    if (port.log_enabled(5))
        port.log_from_peer(media_log_site::inbound_burst, source,
                           format_text("Detected inbound burst of %d packets in %d ms",
                                       {format_arg_int(int(ring.size())),
                                        format_arg_int(int(usec_time::diff_ms(ring.back(), ring.front())))}),
                           arrival);
    return true;
}

void queue_burst_packet(rtp_port& port, rtp_port::burst_buffer& bursts, const str& datagram, const ip_port& source,
                        usec_time arrival) {
    std::map<uint32_t, rtp_port::queued_packet>& queue = bursts.queue;
    if (!queue.empty() && int(queue.size()) > bursts.max) queue.erase(queue.begin());
    uint32_t seq = uint32_t(datagram.at(2) << 8 | datagram.at(3));
    uint32_t key = seq;
    if (!queue.empty()) {
        uint32_t largest = queue.rbegin()->first;
        key = (largest & 0xFFFF0000u) + seq;
        if (int64_t(key) < int64_t(largest) - 32768) key += 65536;
    }
    queue[key] = rtp_port::queued_packet{datagram, source, arrival};
    media_ports.list_for_clock(port);
    if (int(queue.size()) >= bursts.min) bursts.collecting = false;
    rtp_clock_ensure_running();
}

bool waiting_for_srtp(const rtp_port& q) {
    return q.srtp_required && (q.srtp_key_in.empty() || q.srtp_key_out.empty() || q.packets_received == 0);
}

// The whole frames of a payload into the target's slot fed by the source.
void transcode_to(rtp_port& source, rtp_port& target, const str& payload, int codec, uint32_t timestamp) {
    if (is_telephone_event_codec(codec)) {
        if (payload.length() < 2) return;
        int slot = target.find_input_slot(source.id, 0);
        if (payload.at(1) & 0x80) {
            source.dtmf_send_event = -1;
            if (slot >= 0) target.stop_input_slot(source.id, 0);
        } else if (payload.at(0) <= 15) {
            char ts[4] = {char(timestamp >> 24), char(timestamp >> 16), char(timestamp >> 8), char(timestamp)};
            target.relay_telephone_event(source.id, 0, int(timestamp), str(ts, 4), payload.at(0));
        }
        return;
    }
    int frame = 0, step = 0, empties = 0;
    int length = payload.length();
    switch (codec) {
    case codec_pcmu:
    case codec_pcma:
    case codec_g722: frame = 80; step = 80; break;
    case codec_g726_32: frame = 40; step = 80; break;
    case codec_g729: frame = 10; step = 80; break;
    case codec_gsm:
        if (length % 65 == 0) {
            frame = 65; step = 320; empties = 3;
        } else {
            frame = 33; step = 160; empties = 1;
        }
        break;
    case codec_opus:
        frame = length;
        step = 6 * opus_coder::packet_samples(payload);
        break;
    default: return;
    }
    if (frame <= 0) return;
    // A port that queues bursts sees the packets a burst lost as a timestamp
    // gap; without the silence in their place the next packet would play as
    // soon as the last one ends, early by the time the gap lasted. A frame and
    // its empties share the step.
    if (source.burst_state && source.burst_state->max > 0 && frame <= length)
        add_missing(target, source.id, timestamp, step / (empties + 1));
    for (int at = 0; at + frame <= length; at += frame) {
        add_audio(target, source.id, 0, codec, timestamp, payload.substr(at, frame));
        for (int e = 1; e <= empties; e++) add_audio(target, source.id, 0, codec, timestamp + 80u * e, str());
        timestamp += uint32_t(step);
    }
}

void relay_step(rtp_port& port, const ip_port& source, const str& payload, int payload_type, int codec,
                uint32_t timestamp, bool marker, usec_time arrival, bool new_ssrc) {
    (void)payload_type;
    for (int q : peer_snapshot(port.peers)) {
        rtp_port* peer = media_port_at(q);
        if (!peer) continue;
        int send_codec = peer->payload_map.send_codec;
        if (peer->pass_through && peer->packet_time == port.packet_time) {
            int out_type = peer->payload_map.payload_type_of(codec);
            bool relayable = out_type >= 0 && (codec == send_codec || is_telephone_event_codec(codec) ||
                                               (codec >= codec_cn_8000 && codec <= codec_cn_48000));
            if (relayable) {
                const ip_port& to = media_destination(*peer);
                if (!peer->remote_no_receive && (!to.is_unusable() || peer->multicast_send) &&
                    !waiting_for_srtp(*peer)) {
                    bool m = marker;
                    // A remote that already has this port's stream (early
                    // media, a former source) keeps it: the same SSRC, the
                    // next sequence number and timestamps that go on from it,
                    // a new source shown by the marker bit. A phone takes a
                    // new SSRC whose numbers run behind the old ones for late
                    // packets and drops the call's audio.
                    bool own_stream = peer->packets_sent > 0;
                    if (peer->pass_through_allowed && peer->send_ssrc != port.recv_ssrc && !own_stream) {
                        // The send SRTP context is keyed again for the SSRC once SRTP exists.
                        peer->send_ssrc = port.recv_ssrc;
                        peer->relay_started = true;
                        peer->send_seq = int(port.recv_seq % 65536);
                        peer->relay_timestamp_offset = 0;
                        m = true;
                        if (peer->log_enabled(5)) peer->log(str("Begin SSRC passthrough to ") + to.to_text());
                    } else if (new_ssrc || !peer->relay_started) {
                        // The numbers of the next packet of the port's stream: after a
                        // relayed one, one packet on; after its own, as sending left them.
                        bool after_own = own_stream && !peer->relay_started;
                        if (own_stream) {
                            uint32_t next = peer->send_timestamp;
                            if (!after_own) next += uint32_t(peer->packet_time * (send_codec == codec_opus ? 48 : 8));
                            peer->relay_timestamp_offset = next - timestamp;
                        } else {
                            peer->relay_timestamp_offset = 0;
                        }
                        peer->relay_started = true;
                        if (!after_own) peer->send_seq++;
                        m = true;
                        if (peer->log_enabled(5)) {
                            str line = str(new_ssrc ? "Source SSRC has changed to " : "Begin passthrough to ") +
                                       to.to_text();
                            // A peer that changes its SSRC with every packet would cause one each time.
                            if (new_ssrc) peer->log_from_peer(media_log_site::relayed_ssrc, source, line, arrival);
                            else peer->log(line);
                        }
                    } else {
                        peer->send_seq++;
                    }
                    peer->send_timestamp = timestamp + peer->relay_timestamp_offset;
                    send_rtp_passthrough(*peer, payload, m ? 0x80 : 0, out_type, arrival);
                }
                return;
            }
            if (send_codec >= 0 && codec >= 0) {
                if (peer->log_enabled(5))
                    peer->log(str("Different Codecs (local ") + codec_name(codec) + str(", remote ") +
                              codec_name(send_codec) + str("), switching to transcoding"));
                peer->pass_through = 0;
                start_sending(*peer);
            }
        } else if (peer->pass_through) {
            if (send_codec >= 0 && codec >= 0) {
                if (peer->log_enabled(5))
                    peer->log(format_text("Different packet size (%d and %d), switching to transcoding",
                                          {format_arg_int(peer->packet_time), format_arg_int(port.packet_time)}));
                peer->pass_through = 0;
                start_sending(*peer);
            }
        }
        transcode_to(port, *peer, payload, codec, timestamp);
    }
}

bool common_codec(const rtp_port& port, const rtp_port& peer) {
    for (const auto& [codec, type] : peer.payload_map.send_map) {
        (void)type;
        if (is_telephone_event_codec(codec) || (codec >= codec_cn_8000 && codec <= codec_cn_48000)) continue;
        if (port.payload_map.payload_type_of(codec) >= 0) return true;
    }
    return false;
}

}  // namespace

bool tune_stream_ssrc(rtp_port& port, const received_stream& stream, const str& ssrc, const ip_port& source,
                      usec_time arrival) {
    if (stream.ssrc.empty()) {
        stream.ssrc = ssrc;
        stream.seq = stream_start_seq;
        return true;
    }
    if (source == stream.learned) {
        if (port.log_enabled(5))
            port.log_from_peer(media_log_site::learned_source, source, str(stream.learned_text), arrival);
    } else if (source == stream.remote && !stream.last_packet.is_zero() &&
               usec_time::diff_ms(arrival, stream.last_packet) >= 100) {
        if (port.log_enabled(5))
            port.log_from_peer(media_log_site::new_ssrc, source, str("Tuning to new SSRC from ") + source.to_text(),
                               arrival);
    } else {
        if (stream.ignored >= 100) {
            if (port.log_enabled(5))
                port.log_from_peer(
                    media_log_site::ignored_stream, source,
                    str("Ignoring media from ") + source.to_text() + str(" (0x") + hex8(ssrc) + str(")"), arrival);
            stream.ignored = 0;
        } else {
            stream.ignored++;
        }
        return false;
    }
    stream.ssrc = ssrc;
    stream.ignored = 0;
    stream.seq = stream_start_seq;
    return true;
}

const ip_port& media_destination(const rtp_port& port) {
    if (port.symmetric_rtp && !port.rtp_source.is_unset()) return port.rtp_source;
    return port.rtp_remote;
}

int rtp_header_length(const str& packet) {
    int length = 12 + 4 * (packet.at(0) & 15);
    if (packet.at(0) & 0x10) {
        if (length + 4 > packet.length()) return -1;
        length += 4 + 4 * (packet.at(length + 2) << 8 | packet.at(length + 3));
    }
    return length > packet.length() ? -1 : length;
}

void on_rtp(rtp_port& port, const str& datagram, const ip_port& source, usec_time arrival) {
    static int counter = -1;
    if (counter < 0) profile_counter_register(counter, str("on_rtp"));
    profile_scope p(counter);
    int length = datagram.length();
    if (length == 0) return;
    if (port.source_bytes.size() < max_tracked_sources) per_source(port.source_bytes, source) += unsigned(length);
    // The packet capture takes every datagram here once it exists.
    if (length <= 11) return;
    int b0 = datagram.at(0), b1 = datagram.at(1);
    if (b0 == 0 || b0 == 1) {
        port.last_packet_time = arrival;
        if (control_post_allowed(port, arrival)) post_packet_event(port, datagram, source);
        return;
    }
    if (b0 >= 20 && b0 <= 23) {
        if (control_post_allowed(port, arrival)) post_packet_event(port, datagram, source);
        return;
    }
    if (b0 < 0x80 || b0 > 0xBF) {
        port.last_packet_time = arrival;
        return;
    }
    if (b1 == 200 || b1 == 201 || b1 == 202 || b1 == 205 || b1 == 206) {
        if (!port.rtcp_mux) {
            port_log(port, 5, str("Receive RTCP on RTP port"));
            port.rtcp_mux = true;
            media_socket_close(port.socket(audio_rtcp4));
            media_socket_close(port.socket(audio_rtcp6));
        }
        receive_rtcp(port, datagram, source, port.audio_local[source.adr.length() == 16 ? audio_rtp6 : audio_rtp4],
                     arrival);
        return;
    }
    if (port.source_packets.size() < max_tracked_sources) per_source(port.source_packets, source)++;
    // Only a port given the inbound burst setting has the burst state.
    if (rtp_port::burst_buffer* bursts = port.burst_state.get();
        bursts && bursts->max >= 1 && detect_inbound_burst(port, *bursts, source, arrival)) {
        queue_burst_packet(port, *bursts, datagram, source, arrival);
        return;
    }
    process_rtp(port, datagram, source, arrival, length);
}

void release_burst_packet(rtp_port& port) {
    rtp_port::burst_buffer* bursts = port.burst_state.get();
    if (!bursts || bursts->queue.empty() || bursts->collecting) return;
    auto first = bursts->queue.begin();
    rtp_port::queued_packet entry = first->second;
    bursts->queue.erase(first);
    process_rtp(port, entry.datagram, entry.source, entry.arrival, entry.datagram.length());
}

void process_rtp(rtp_port& port, const str& packet, const ip_port& source, usec_time arrival, int length) {
    // Once the SDP address has sent, nobody else may feed or redirect the port.
    if (port.source_locked && source != port.rtp_source && source != port.rtp_remote) {
        if (port.foreign_packets++ % 100 == 0 && port.log_enabled(5))
            port.log_from_peer(media_log_site::ignored_source, source, str("Ignoring media from ") + source.to_text(),
                               arrival);
        return;
    }
    int header = rtp_header_length(packet);
    if (header < 0) return;   // a CSRC list or extension beyond the datagram
    // The fixed header's twelve bytes are there (the length above counts them).
    const unsigned char* fixed = packet.udata();
    // Video bundled on the audio port, known by its payload type or stream;
    // a port without video state has neither.
    if (rtp_port::video_media* video = port.video_state.get();
        video && (video->payload_types.count(fixed[1] & 0x7F) ||
                  (!video->ssrc.empty() && packet.substr(8, 4) == video->ssrc))) {
        video->bundled = true;
        on_video_rtp(port, packet, source, port.audio_local[source.adr.length() == 16 ? audio_rtp6 : audio_rtp4],
                     arrival);
        return;
    }
    // A port that needs SRTP takes nothing it cannot authenticate, and the
    // authentication comes first: a forged packet must not tune the SSRC,
    // latch the source or count as media.
    bool srtp = !port.srtp_key_in.empty();
    if (port.srtp_required && !srtp) return;
    uint64_t srtp_index = 0;
    int payload_end = packet.length();
    if (srtp && !srtp_authenticate(port, false, packet, header, &srtp_index, &payload_end)) return;
    int payload_type = fixed[1] & 0x7F;
    int codec = port.payload_map.codec_of(payload_type);
    // The stream already tuned to, the usual case, needs no copy of its SSRC.
    bool new_ssrc = false;
    if (port.recv_ssrc.length() != 4 || memcmp(port.recv_ssrc.data(), fixed + 8, 4) != 0) {
        str ssrc = packet.substr(8, 4);
        str previous_ssrc = port.recv_ssrc;
        if (codec >= 0)
            tune_stream_ssrc(port,
                             {port.recv_ssrc, port.recv_seq, port.ignored_ssrc_count, port.rtp_source, port.rtp_remote,
                              port.last_packet_time, "Tuning to new SSRC"},
                             ssrc, source, arrival);
        if (ssrc != port.recv_ssrc) return;
        new_ssrc = ssrc != previous_ssrc;
    }
    uint32_t previous_seq = port.recv_seq;
    str payload;
    if (srtp) {
        if (!new_ssrc && srtp_replay_drop(port, false, packet, srtp_index)) return;
        payload = port.srtp_in().accept_rtp(packet, header, payload_end, srtp_index);
        port.recv_seq = uint32_t(srtp_index);
        if (port.srtp_report_pending) {
            port.srtp_report_pending = false;
            port.post_field_to_main(media_event::rtp_arrived, int(media_field::dtls_clean), str("true"));
        }
    } else {
        payload = packet.substr(header, payload_end - header);
        uint32_t s = uint32_t(fixed[2] << 8 | fixed[3]);
        uint32_t extended = (port.recv_seq & 0xFFFF0000u) + s;
        if (int64_t(extended) - int64_t(port.recv_seq) < -32768) extended += 65536;
        port.recv_seq = extended;
    }
    if (fixed[0] & 0x20) {
        // Padding (inside the encrypted part under SRTP) is not audio: removed
        // before relay and decoding; a count beyond the payload makes the
        // packet unusable.
        if (payload.empty()) return;
        int padding = payload.at(payload.length() - 1);
        if (padding == 0 || padding > payload.length()) return;
        payload = payload.left(payload.length() - padding);
    }
    port.rtp_source = source;
    if (!port.source_locked && source == port.rtp_remote) port.source_locked = true;
    if (port.packets_received == 0 && !port.peers.empty()) start_rtp_burst_budget(port, arrival);
    note_received_packet(port, length, source);
    port.rtp_received = true;
    // A prompt on an answered call waits for the remote's first media, not
    // for an amount of it: a phone that sends a moment of audio and then
    // stays quiet (silence suppression, mute) still hears the whole prompt,
    // which the send clock plays on from here.
    port.playback_started = true;
    port.last_codec = codec;
    uint32_t timestamp = uint32_t(fixed[4]) << 24 | uint32_t(fixed[5]) << 16 | uint32_t(fixed[6]) << 8 | uint32_t(fixed[7]);
    port.xr_stats.update_jitter(codec, timestamp, arrival);
    int32_t extended_seq = int32_t(srtp ? uint32_t(srtp_index) : port.recv_seq);
    port.xr_stats.track_sequence(extended_seq, port.recv_ssrc);
    if (port.xr_stats.xr_enabled()) port.xr_stats.record_receipt(extended_seq, timestamp, arrival);
    port.last_packet_time = arrival;
    if (port.first_rtp_time.is_zero()) port.first_rtp_time = arrival;
    if (port.recv_seq == previous_seq && !new_ssrc) return;
    port.last_new_packet_time = arrival;
    if (rtp_burst_exhausted(port, arrival)) return;
    received_packet analysed{payload, payload_type, codec, timestamp, (fixed[1] & 0x80) != 0, port.recv_seq,
                             new_ssrc};
    if (!analyse_received_packet(port, analysed)) return;
    relay_step(port, source, payload, payload_type, codec, timestamp, (fixed[1] & 0x80) != 0, arrival, new_ssrc);
}

void determine_pt_mode(rtp_port& port) {
    static int counter = -1;
    if (counter < 0) profile_counter_register(counter, str("determine_pt_mode"));
    profile_scope p(counter);
    str setting = media_setting_value(setting_allow_pass_through);
    int mode = 0;
    if (setting == "always") {
        mode = 1;
    } else if (setting != "false") {
        // Prompts waiting, recordings and music need the audio decoded: a
        // relayed packet would never reach them.
        bool candidate = port.pass_through_allowed && port.playout_view().play_text.empty() && !port.has_recorders() &&
                         port.listeners.empty() && port.music_view().moh_text.empty() && !port.on_hold &&
                         !port.cn_blocks_pass_through && port.mixer_group_id == 0 && port.peers.size() == 1;
        if (candidate) {
            rtp_port* peer = media_port_at(*port.peers.begin());
            if (setting == "obuf" || !peer) {
                int used = (port.inputs[0].source >= 0) + (port.inputs[1].source >= 0);
                mode = used == 1;
            } else {
                mode = peer->pass_through_allowed && common_codec(port, *peer);
            }
        }
    }
    if (mode == port.pass_through) return;
    port.pass_through = mode;
    if (mode == 0) {
        port_log(port, 5, str("Switch to transcoding mode"));
        start_sending(port);
    } else {
        port_log(port, 5, str("Switch to pass-through mode"));
        port.sending_started = false;
    }
}
