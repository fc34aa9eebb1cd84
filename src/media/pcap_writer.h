// The packet capture files of calls: SIP messages and RTP and RTCP packets
// in the classic libpcap format with Linux cooked headers and synthetic IP
// and UDP headers, kept in time order and written in batches of seconds.
#pragma once
#include "core/clock.h"
#include "core/str.h"
#include "net/ip_port.h"
#include <cstdint>
#include <map>
#include <vector>

struct pcap_packet {
    bool incoming = false;
    usec_time time;
    ip_port source;
    ip_port destination;
    str payload;
};

class pcap_writer {
public:
    pcap_writer() = default;
    ~pcap_writer();
    pcap_writer(const pcap_writer&) = delete;
    pcap_writer& operator=(const pcap_writer&) = delete;

    // A new name closes the current file first; the same name goes on with it.
    void set_file(int tenant, const str& name);
    // Ignored when either address is empty.
    void add(bool incoming, const str& payload, const ip_port& source, const ip_port& destination, usec_time time);
    void add_now(bool incoming, const str& payload, const ip_port& source, const ip_port& destination);
    // Writes the seconds more than 3 below the newest buffered one, or all.
    void flush(bool all);
    void close();
    void close_and_clear();

    const str& file_name() const { return name; }
    int tenant() const { return tenant_id; }
    // Packets waiting, and the bound on those a writer without a file keeps.
    int buffered() const;
    static constexpr int fileless_bound = 64;
    // Whether the fileless bound dropped packets and was not said yet; clears it.
    bool take_bound_notice();

private:
    int tenant_id = 0;
    str name;
    bool header_pending = true;
    bool bound_hit = false;
    bool bound_told = false;
    int count = 0;
    // Whole second -> its packets in arrival order, sorted by time when written.
    std::map<uint32_t, std::vector<pcap_packet>> buckets;
};

// Sum of the big-endian 16-bit words of the bytes (an odd last byte is a high byte).
uint32_t checksum_sum16(const str& bytes);
// The Internet checksum of such a sum (RFC 1071); 0 is written as 0xFFFF.
uint16_t checksum_fold(uint32_t sum);
// One record (record header and captured bytes) as the file holds it.
str pcap_record(const pcap_packet& packet);
void pcap_append_record(str& out, const pcap_packet& packet);
// The file's global header.
str pcap_global_header();
