#include "net/ntp_server.h"
#include "config/settings.h"
#include "core/clock.h"
#include "core/resource_scope.h"
#include "net/descriptor_table.h"
#include "net/interfaces.h"
#include "net/loop_pass.h"
#include "net/network_services.h"
#include "net/udp_socket.h"

namespace {

constexpr int ntp_packet_length = 48;
constexpr uint64_t ntp_era_offset = 2208988800u;   // seconds from 1900 to 1970

udp_socket ntp4, ntp6;

void put32(char* p, uint32_t v) {
    p[0] = char(v >> 24);
    p[1] = char(v >> 16);
    p[2] = char(v >> 8);
    p[3] = char(v);
}

// The replies of one readiness report: built while the waiting requests are
// read (a batch of recvmmsg at a time) and handed to the kernel together, so
// that one wake-up answers what has arrived. The report takes at most the
// loop's bound of datagrams per socket: a flood on one family's socket leaves
// the other and the other services their turn. The texts keep their nodes
// between reports, so a reply is written in place.
struct ntp_answers {
    int count = 0;
    str replies[udp_datagrams_per_pass];
    ip_port targets[udp_datagrams_per_pass];
};
ntp_answers answers;

bool write_reply(char* b, const str& request, usec_time wall, const str& reference_id);

void ntp_datagram(void* context, udp_socket&, const str& data, const ip_port& source) {
    if (data.empty() || source.adr.empty()) return;
    resource_event_count("ntp");
    auto& a = *static_cast<ntp_answers*>(context);
    if (a.count >= udp_datagrams_per_pass) return;
    resource_scope scope("NTP server");
    str& reply = a.replies[a.count];
    if (reply.length() != ntp_packet_length) reply = str('\0', ntp_packet_length);
    if (!write_reply(reply.writable_data(), data, usec_time::now(), get_ip_adr(source.adr))) return;
    a.targets[a.count] = source;
    a.count++;
}

// Counted when not empty, handled when answered.
int ntp_ready(int, int key, const descriptor_ready& ready) {
    udp_socket& socket = key ? ntp6 : ntp4;
    if (!socket.is_open() || !ready.readable) return 0;
    answers.count = 0;
    socket.receive_some(udp_datagrams_per_pass, ntp_datagram, &answers);
    if (answers.count == 0) return 0;
    udp_datagram items[udp_datagrams_per_pass];
    bool sent[udp_datagrams_per_pass];
    for (int i = 0; i < answers.count; i++) items[i] = {&answers.replies[i], &answers.targets[i]};
    socket.send_many(items, sent, answers.count);
    int handled = 0;
    for (int i = 0; i < answers.count; i++) handled += sent[i] ? 1 : 0;
    return handled;
}

void close_socket(udp_socket& socket) {
    descriptor_remove(socket.descriptor());
    socket.close();
}

}  // namespace

str ntp_timestamp(usec_time wall) {
    uint64_t seconds = wall.seconds() + ntp_era_offset;
    uint32_t ms = uint32_t((wall.value() % 1000000u + 500) / 1000);
    char b[8];
    put32(b, uint32_t(seconds));
    put32(b + 4, uint32_t(ms * 4294967u));
    return str(b, 8);
}

namespace {

// The reply into the 48 bytes at b; false when the request is not answered.
bool write_reply(char* b, const str& request, usec_time wall, const str& reference_id) {
    if (request.length() < ntp_packet_length || (request.at(0) & 7) != 3) return false;
    __builtin_memset(b, 0, ntp_packet_length);
    b[0] = 0x1C;
    b[1] = 2;
    b[3] = char(0xEE);
    if (reference_id.length() == 4) __builtin_memcpy(b + 12, reference_id.data(), 4);
    else __builtin_memcpy(b + 12, "IPv6", 4);
    __builtin_memcpy(b + 24, request.data() + 40, 8);
    str t = ntp_timestamp(wall);
    __builtin_memcpy(b + 32, t.data(), 8);
    __builtin_memcpy(b + 40, t.data(), 8);
    return true;
}

}  // namespace

str ntp_reply(const str& request, usec_time wall, const str& reference_id) {
    char b[ntp_packet_length];
    if (!write_reply(b, request, wall, reference_id)) return str();
    return str(b, ntp_packet_length);
}

void ntp_open_sockets() {
    str port = setting_value(setting_ip_ntp_port);
    if (!port.is_integer()) return;
    if (net_ipv4_in_use()) {
        close_socket(ntp4);
        if (ntp4.open(str("NTP"), port.to_int(), str(), true, true))
            descriptor_add(ntp4.descriptor(),
                           {.group = service_group::ntp, .owner = "ntp_server4", .handler = ntp_ready, .key = 0});
    }
    if (net_ipv6_in_use()) {
        close_socket(ntp6);
        if (ntp6.open(str("NTP"), port.to_int(), str('\0', 16), true, true))
            descriptor_add(ntp6.descriptor(),
                           {.group = service_group::ntp, .owner = "ntp_server6", .handler = ntp_ready, .key = 1});
    }
}

void ntp_close_sockets() {
    close_socket(ntp4);
    close_socket(ntp6);
}
