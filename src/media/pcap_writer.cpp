/*
 * Packets gather in memory by whole second and go out in time order as capture records, each
 * payload behind synthetic link, IP and UDP headers. add puts a packet into the bucket of its
 * second and, once more than four seconds are buffered, has flush write the old ones; close writes
 * the rest. The first write of a file carries the global header, later ones append. Packets added
 * before set_file gives a name wait in the buckets, up to a bound, and go into the first file.
 */
#include "media/pcap_writer.h"
#include "core/file.h"
#include <algorithm>

namespace {

constexpr int snapshot_length = 65535;

void put_le32(str& out, uint32_t v) {
    out += char(v);
    out += char(v >> 8);
    out += char(v >> 16);
    out += char(v >> 24);
}


}  // namespace

// Adds without folding, so that other parts can be added before checksum_fold: bytes 01 02 03 give
// 0x0102 + 0x0300 = 0x0402. 32 bits are enough for up to 131074 bytes, more than a record holds.
uint32_t checksum_sum16(const str& bytes) {
    uint32_t sum = 0;
    const unsigned char* p = bytes.udata();
    int n = bytes.length();
    for (int i = 0; i + 1 < n; i += 2) sum += uint32_t(p[i]) << 8 | p[i + 1];
    if (n % 2) sum += uint32_t(p[n - 1]) << 8;
    return sum;
}

// Adding the carries back can take more than one turn: 0x1FFFF becomes 0x10000, then 1, and the
// result is 0xFFFE.
uint16_t checksum_fold(uint32_t sum) {
    uint64_t s = sum;
    while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
    uint16_t c = uint16_t(~s & 0xFFFF);
    return c == 0 ? 0xFFFF : c;
}

str pcap_global_header() {
    str h;
    put_le32(h, 0xA1B2C3D4);
    h += char(2);
    h += char(0);
    h += char(4);
    h += char(0);
    put_le32(h, 0);
    put_le32(h, 0);
    put_le32(h, snapshot_length);
    put_le32(h, 113);
    return h;
}

namespace {

void le32_at(unsigned char* w, uint32_t v) {
    w[0] = uint8_t(v);
    w[1] = uint8_t(v >> 8);
    w[2] = uint8_t(v >> 16);
    w[3] = uint8_t(v >> 24);
}

void be16_at(unsigned char* w, uint32_t v) {
    w[0] = uint8_t(v >> 8);
    w[1] = uint8_t(v);
}

}  // namespace

// The length of the source address picks the family; a destination of another length is written as
// zeros. The overhead is 16 bytes cooked header, 20 or 40 of IP and 8 of UDP. An IPv4 payload of
// 70000 bytes has the original length 70044; 65491 bytes of it are kept, which makes the included
// length 65535 and the UDP length 65499.
void pcap_append_record(str& out, const pcap_packet& packet) {
    bool v6 = packet.source.adr.length() == 16;
    int address_bytes = v6 ? 16 : 4;
    int overhead = v6 ? 64 : 44;
    int64_t original = int64_t(packet.payload.length()) + overhead;
    // A packet beyond the snapshot length (a large SIP message over TCP) is
    // cut to it, with IP and UDP lengths that match what is written: the
    // length fields of the record hold no more than it.
    int payload_length = original > snapshot_length ? snapshot_length - overhead : packet.payload.length();
    int included = payload_length + overhead;
    const unsigned char* source = packet.source.adr.udata();
    static const unsigned char zeros[16] = {};
    const unsigned char* destination =
        packet.destination.adr.length() == address_bytes ? packet.destination.adr.udata() : zeros;
    unsigned char h[16 + 64] = {};
    uint64_t us = packet.time.value();
    le32_at(h, uint32_t(us / 1000000));
    le32_at(h + 4, uint32_t(us % 1000000));
    le32_at(h + 8, uint32_t(included));
    le32_at(h + 12, uint32_t(original));
    unsigned char* c = h + 16;   // cooked header
    be16_at(c, packet.incoming ? 0 : 4);
    be16_at(c + 2, 1);
    be16_at(c + 4, 6);
    be16_at(c + 14, v6 ? 0x86DD : 0x0800);
    unsigned char* ip = c + 16;
    int udp_length = payload_length + 8;
    unsigned char* udp;
    if (v6) {
        ip[0] = 0x60;
        be16_at(ip + 4, uint32_t(udp_length));
        ip[6] = 17;
        ip[7] = 1;
        __builtin_memcpy(ip + 8, source, 16);
        __builtin_memcpy(ip + 24, destination, 16);
        udp = ip + 40;
    } else {
        ip[0] = 0x45;
        be16_at(ip + 2, uint32_t(payload_length + 28));
        be16_at(ip + 6, 0x4000);
        ip[8] = 64;
        ip[9] = 17;
        __builtin_memcpy(ip + 12, source, 4);
        __builtin_memcpy(ip + 16, destination, 4);
        // The checksum field must still be zero and the other IP fields filled in when the sum is
        // taken. The UDP checksum stays zero, which over IPv4 means none was computed.
        uint32_t sum = 0;
        for (int i = 0; i < 20; i += 2) sum += uint32_t(ip[i]) << 8 | ip[i + 1];
        be16_at(ip + 10, checksum_fold(sum));
        udp = ip + 20;
    }
    be16_at(udp, uint32_t(packet.source.port));
    be16_at(udp + 2, uint32_t(packet.destination.port));
    be16_at(udp + 4, uint32_t(udp_length));
    str payload = payload_length == packet.payload.length() ? packet.payload : packet.payload.left(payload_length);
    // UDP over IPv6 needs a checksum. The UDP length counts twice, once in the pseudo-header and
    // once as the UDP header's own field, and the payload is summed as cut.
    if (v6) {
        uint32_t sum = 0;
        for (int i = 0; i < 16; i += 2) sum += (uint32_t(source[i]) << 8 | source[i + 1]) + (uint32_t(destination[i]) << 8 | destination[i + 1]);
        sum += 17 + uint32_t(packet.source.port) + uint32_t(packet.destination.port) + 2 * uint32_t(udp_length) +
               checksum_sum16(payload);
        be16_at(udp + 6, checksum_fold(sum));
    }
    out.append(reinterpret_cast<const char*>(h), 16 + overhead);
    out += payload;
}

str pcap_record(const pcap_packet& packet) {
    str r;
    pcap_append_record(r, packet);
    return r;
}

pcap_writer::~pcap_writer() { close(); }

void pcap_writer::set_file(int tenant, const str& file) {
    if (file == name) return;
    close();
    tenant_id = tenant;
    name = file;
    header_pending = true;
}

void pcap_writer::add(bool incoming, const str& payload, const ip_port& source, const ip_port& destination,
                      usec_time time) {
    if (source.adr.empty() || destination.adr.empty()) return;
    std::vector<pcap_packet>& bucket = buckets[uint32_t(time.value() / 1000000)];
    bucket.push_back(pcap_packet{incoming, time, source, destination, payload});
    count++;
    // Five different seconds span at least four, so with a file this writes at least the oldest.
    if (buckets.size() > 4) flush(false);
    // Without a file nothing is ever written: only the latest packets stay.
    while (name.empty() && count > fileless_bound) {
        auto first = buckets.begin();
        // Of equal times min_element gives the first, which is the earliest arrival.
        auto earliest = std::min_element(first->second.begin(), first->second.end(),
                                         [](const pcap_packet& a, const pcap_packet& b) { return a.time.value() < b.time.value(); });
        first->second.erase(earliest);
        if (first->second.empty()) buckets.erase(first);
        count--;
        bound_hit = true;
    }
}

void pcap_writer::add_now(bool incoming, const str& payload, const ip_port& source, const ip_port& destination) {
    add(incoming, payload, source, destination, usec_time::now());
}

int pcap_writer::buffered() const { return count; }

// bound_told is never reset, so a writer gives at most one notice, however many packets it drops.
bool pcap_writer::take_bound_notice() {
    if (!bound_hit || bound_told) return false;
    bound_told = true;
    return true;
}

void pcap_writer::flush(bool all) {
    if (name.empty() || buckets.empty()) return;
    uint32_t newest = buckets.rbegin()->first;
    str out;
    out.reserve(64 * 1024);
    if (header_pending) out += pcap_global_header();
    bool produced = false;
    auto it = buckets.begin();
    // With 100 as the newest second, 96 and older are written, while 97 to 100 stay open for
    // packets that arrive late.
    while (it != buckets.end() && (all || it->first + 3 < newest)) {
        // Same times keep their order of arrival.
        std::stable_sort(it->second.begin(), it->second.end(),
                         [](const pcap_packet& a, const pcap_packet& b) { return a.time.value() < b.time.value(); });
        for (const pcap_packet& packet : it->second) {
            pcap_append_record(out, packet);
            count--;
        }
        produced = true;
        it = buckets.erase(it);
    }
    if (!produced) return;
    if (header_pending) {
        write_file_atomic(out, name, false);
        header_pending = false;
    } else {
        append_file(out, name);
    }
}

// flush needs the name, so it is cleared afterwards. Without a name nothing is written and the
// packets stay for the next file, unless close_and_clear drops them.
void pcap_writer::close() {
    flush(true);
    name = str();
    header_pending = true;
}

void pcap_writer::close_and_clear() {
    close();
    buckets.clear();
    count = 0;
}
