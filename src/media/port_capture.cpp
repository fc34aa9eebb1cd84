// The RTP thread's half of packet capture: the datagrams of a capturing
// port go to the control thread in batches of encoded records.
#include "core/format.h"
#include "core/tlv.h"
#include "media/media_port.h"
#include "media/media_protocol.h"
#include "net/interfaces.h"

namespace {

constexpr int batch_records = 199;
constexpr uint32_t batch_bytes = 32512;

// The local address of a slot, its address learned from the route towards
// the destination while the socket has none.
const ip_port& sending_address(rtp_port& port, int slot4, int slot6, const ip_port& destination) {
    // The reference is to the port's own slot, so a learned address stays there for later packets.
    // Length 16 picks the IPv6 slot and any other length the IPv4 one, which is why the callers
    // let only 4 and 16 through.
    ip_port& local = port.audio_local[destination.adr.length() == 16 ? slot6 : slot4];
    if (local.adr.empty() || is_unspecified_adr(local.adr)) local.adr = get_ip_adr(destination.adr);
    return local;
}

}  // namespace

// Encodes the packet as one nested record in which a missing item has a meaning: no port item
// stands for port 0, and no sent_by_system for direction 1. A time of 5000042 microseconds becomes
// "5.000042".
void rtp_port::capture_packet(int direction, const str& packet, const ip_port& source, const ip_port& destination,
                              usec_time time) {
    if (source.adr.empty() || destination.adr.empty()) return;
    str record = media_field_item(media_field::packet, packet);
    record += media_field_item(media_field::source_address, source.adr);
    if (source.port != 0) record += media_field_item(media_field::source_port, source.port);
    record += media_field_item(media_field::capture_destination_address, destination.adr);
    if (destination.port != 0) record += media_field_item(media_field::capture_destination_port, destination.port);
    if (direction != 1) record += media_field_item(media_field::sent_by_system, str());
    uint64_t us = time.value();
    record += media_field_item(media_field::capture_time,
                               format_text("%d.%06d", {format_arg_int64(int64_t(us / 1000000)),
                                                       format_arg_int(int(us % 1000000))}));
    str field = tlv_encode(int(media_field::capture_record), record);
    capture_batch& batch = made_part(capture_state);
    // The old batch goes out before the new record is added. With 32000 bytes waiting, a field of
    // 600 would make 32600, so the batch is posted and the next one starts with 600. A single
    // field above the byte limit is still taken, into an empty batch.
    if (int(batch.records.size()) >= batch_records || batch.bytes + uint32_t(field.length()) > batch_bytes)
        flush_capture_batch();
    if (batch.records.empty()) batch.records.reserve(batch_records + 1);
    batch.bytes += uint32_t(field.length());
    batch.records.push_back(field);
}

void rtp_port::capture_packet_now(int direction, const str& packet, const ip_port& source,
                                  const ip_port& destination) {
    capture_packet(direction, packet, source, destination, usec_time::now());
}

void rtp_port::capture_sent_rtp(int direction, const str& packet, const ip_port& destination, usec_time time) {
    if (destination.adr.length() != 4 && destination.adr.length() != 16) return;
    capture_packet(direction, packet, sending_address(*this, audio_rtp4, audio_rtp6, destination), destination, time);
}

void rtp_port::capture_sent_rtcp(int direction, const str& packet, const ip_port& destination, usec_time time) {
    if (destination.adr.length() != 4 && destination.adr.length() != 16) return;
    // With rtcp_mux RTCP shares the RTP socket, so the source address comes from the RTP slot.
    int slot4 = rtcp_mux ? audio_rtp4 : audio_rtcp4;
    int slot6 = rtcp_mux ? audio_rtp6 : audio_rtcp6;
    capture_packet(direction, packet, sending_address(*this, slot4, slot6, destination), destination, time);
}

// Posts the waiting records as one event, in order of capture. Records and byte count are reset
// together, since the limits in capture_packet test both.
void rtp_port::flush_capture_batch() {
    if (!capture_state || capture_state->records.empty()) return;
    str fields;
    for (const str& r : capture_state->records) fields += r;
    post_to_main(media_event::capture, fields);
    capture_state->records.clear();
    capture_state->bytes = 0;
}

str rtp_capture_form(const str& packet, bool keep_payload) {
    if (keep_payload || packet.length() < 12 || (packet.at(0) & 0xC0) != 0x80) return packet;
    // Keeps the RTP header and zeroes the rest, so the length stays true. A first byte of 0x92 has
    // two contributing sources and an extension: 12 + 8 = 20, and an extension of 3 words makes 20
    // + 4 + 12 = 36. Of 200 bytes 36 are kept and 164 become zero.
    int header = 12 + 4 * (packet.at(0) & 0x0F);
    if ((packet.at(0) & 0x10) && header + 4 <= packet.length())
        header += 4 + 4 * (packet.at(header + 2) << 8 | packet.at(header + 3));
    if (header >= packet.length()) return packet;
    return packet.left(header) + str(char(0), packet.length() - header);
}
