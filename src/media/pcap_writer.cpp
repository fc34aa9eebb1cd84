#include "media/pcap_writer.h"
#include "core/file.h"

namespace {

constexpr int snapshot_length = 65535;

void put_le32(str& out, uint32_t v) {
    out += char(v);
    out += char(v >> 8);
    out += char(v >> 16);
    out += char(v >> 24);
}

void put_be16(str& out, uint32_t v) {
    out += char(v >> 8);
    out += char(v);
}

}  // namespace

uint32_t checksum_sum16(const str& bytes) {
    uint32_t sum = 0;
    const unsigned char* p = bytes.udata();
    int n = bytes.length();
    for (int i = 0; i + 1 < n; i += 2) sum += uint32_t(p[i]) << 8 | p[i + 1];
    if (n % 2) sum += uint32_t(p[n - 1]) << 8;
    return sum;
}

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

str pcap_record(const pcap_packet& packet) {
    bool v6 = packet.source.adr.length() == 16;
    int overhead = v6 ? 64 : 44;
    int64_t original = int64_t(packet.payload.length()) + overhead;
    // A packet beyond the snapshot length (a large SIP message over TCP) is
    // cut to it, with IP and UDP lengths that match what is written: the
    // length fields of the record hold no more than it.
    str payload = original > snapshot_length ? packet.payload.left(snapshot_length - overhead) : packet.payload;
    int included = payload.length() + overhead;
    str r;
    r.reserve(16 + included);
    uint64_t us = packet.time.value();
    put_le32(r, uint32_t(us / 1000000));
    put_le32(r, uint32_t(us % 1000000));
    put_le32(r, uint32_t(included));
    put_le32(r, uint32_t(original));
    put_be16(r, packet.incoming ? 0 : 4);
    put_be16(r, 1);
    put_be16(r, 6);
    for (int i = 0; i < 8; i++) r += char(0);
    put_be16(r, v6 ? 0x86DD : 0x0800);
    int udp_length = payload.length() + 8;
    str destination_adr = packet.destination.adr.length() == (v6 ? 16 : 4) ? packet.destination.adr : str(char(0), v6 ? 16 : 4);
    if (v6) {
        r += char(0x60);
        r += char(0);
        r += char(0);
        r += char(0);
        put_be16(r, uint32_t(udp_length));
        r += char(17);
        r += char(1);
        r += packet.source.adr;
        r += destination_adr;
    } else {
        str ip;
        ip += char(0x45);
        ip += char(0);
        put_be16(ip, uint32_t(payload.length() + 28));
        put_be16(ip, 0);
        put_be16(ip, 0x4000);
        ip += char(64);
        ip += char(17);
        put_be16(ip, 0);
        ip += packet.source.adr;
        ip += destination_adr;
        uint16_t sum = checksum_fold(checksum_sum16(ip));
        char* w = ip.writable_data();
        w[10] = char(sum >> 8);
        w[11] = char(sum);
        r += ip;
    }
    put_be16(r, uint32_t(packet.source.port));
    put_be16(r, uint32_t(packet.destination.port));
    put_be16(r, uint32_t(udp_length));
    uint16_t udp_sum = 0;
    if (v6) {
        uint32_t sum = checksum_sum16(packet.source.adr) + checksum_sum16(destination_adr) + 17 +
                       uint32_t(packet.source.port) + uint32_t(packet.destination.port) + 2 * uint32_t(udp_length) +
                       checksum_sum16(payload);
        udp_sum = checksum_fold(sum);
    }
    put_be16(r, udp_sum);
    r += payload;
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
    uint64_t us = time.value();
    pcap_packet p;
    p.incoming = incoming;
    p.time = time;
    p.source = source;
    p.destination = destination;
    p.payload = payload;
    buckets[uint32_t(us / 1000000)].emplace(uint32_t(us % 1000000), p);
    count++;
    if (buckets.size() > 4) flush(false);
    // Without a file nothing is ever written: only the latest packets stay.
    while (name.empty() && count > fileless_bound) {
        auto first = buckets.begin();
        first->second.erase(first->second.begin());
        if (first->second.empty()) buckets.erase(first);
        count--;
        bound_hit = true;
    }
}

void pcap_writer::add_now(bool incoming, const str& payload, const ip_port& source, const ip_port& destination) {
    add(incoming, payload, source, destination, usec_time::now());
}

int pcap_writer::buffered() const { return count; }

bool pcap_writer::take_bound_notice() {
    if (!bound_hit || bound_told) return false;
    bound_told = true;
    return true;
}

void pcap_writer::flush(bool all) {
    if (name.empty() || buckets.empty()) return;
    uint32_t newest = buckets.rbegin()->first;
    str out;
    if (header_pending) out = pcap_global_header();
    bool produced = false;
    auto it = buckets.begin();
    while (it != buckets.end() && (all || it->first + 3 < newest)) {
        for (const auto& [us, packet] : it->second) {
            out += pcap_record(packet);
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
