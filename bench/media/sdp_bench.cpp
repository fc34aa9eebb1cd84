// SDP bodies of four clients (baresip, linphone, sipp, a browser's WebRTC
// offer): parsed and printed by ours and by GNU oSIP's sdp_message_parse and
// sdp_message_to_str on the same texts, in one run. Both sides read every line
// into their records and print the whole description again.
// Also the memory of one media port: created, its four audio sockets adopted
// and connected to another port, measured over many ports.
#include "bench/core/bench_ratio.h"
#include "bench/media/sdp_peer_osip.h"
#include "core/str.h"
#include "core/tlv.h"
#include "media/media_commands.h"
#include "media/media_fields.h"
#include "media/media_port.h"
#include "media/media_protocol.h"
#include "sip/sdp.h"
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> offers() {
    std::vector<std::string> out;
    for (const char* name : {"baresip_offer.sdp", "linphone_offer.sdp", "sipp_offer.sdp", "webrtc_offer.sdp"}) {
        std::ifstream in(std::string(QUILM_BENCH_SOURCE_DIR) + "/tests/fixtures/sdp/" + name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        out.push_back(text.str());
    }
    return out;
}

int udp_socket_fd() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

str port_field(int index) { return media_field_item(media_field::port_index, index); }

// Bytes of the heap per media port: 200 ports, each with four adopted
// sockets and connected to its neighbour.
double media_port_bytes() {
    const int ports = 200;
    auto heap = [] {
        struct mallinfo2 m = mallinfo2();
        return m.uordblks + m.hblkhd;
    };
    size_t before = heap();
    for (int i = 0; i < ports; i++) {
        run_media_command(int(media_command::create_port), port_field(i));
        str fields = port_field(i) + media_field_item(media_field::local_port, 40000 + 2 * i);
        fields += media_field_item(media_field::rtp4_descriptor, udp_socket_fd());
        fields += media_field_item(media_field::rtcp4_descriptor, udp_socket_fd());
        fields += media_field_item(media_field::rtp6_descriptor, udp_socket_fd());
        fields += media_field_item(media_field::rtcp6_descriptor, udp_socket_fd());
        run_media_command(int(media_command::use_audio_ports), fields);
    }
    for (int i = 0; i + 1 < ports; i += 2)
        run_media_command(int(media_command::connect_group),
                          port_field(i) + media_field_item(media_field::group_member, i + 1));
    size_t after = heap();
    if (int(media_ports.active().size()) != ports) fprintf(stderr, "ports not created\n");
    for (int i = 0; i < ports; i++) run_media_command(int(media_command::delete_port), port_field(i));
    return double(after - before) / ports;
}

}  // namespace

int main() {
    sdp_peer_init();
    std::vector<std::string> texts = offers();
    std::vector<str> ours_texts;
    for (const std::string& t : texts) {
        if (t.empty()) {
            fprintf(stderr, "missing SDP fixture\n");
            return 1;
        }
        ours_texts.push_back(str(t.data(), int(t.size())));
        if (sdp_peer_parse_print(t.c_str(), 1) == 0) fprintf(stderr, "oSIP could not read an offer\n");
    }
    double ours = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++)
            for (const str& t : ours_texts) {
                sdp d = sdp::from_text(t);
                str printed = d.to_text();
                benchmark::DoNotOptimize(printed);
            }
    });
    double peer = bench::ops_per_second([&](long n) {
        for (const std::string& t : texts) benchmark::DoNotOptimize(sdp_peer_parse_print(t.c_str(), n));
    });
    bench::print_ratio("sdp_parse_print", ours, "osip2", peer, "offer_sets/s", 2.0);
    printf("media port memory: %.0f bytes per port (created, four sockets adopted, connected)\n",
           media_port_bytes());
    return 0;
}
