/*
 * Builds the sockets that multicast packets leave from and sends packets through them.
 * multicast_ports_setup fills one list per address family, from the configured addresses or, when
 * none are set, with a generic socket for each family in use, and then applies the time to live.
 * send_multicast reads the same lists and picks one by the length of the group's address, so setup
 * has to come first.
 */
#include "media/multicast_ports.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/profile.h"
#include "media/media_engine.h"
#include "media/media_port.h"
#include "media/settings_media.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "net/udp_socket.h"
#include "util/text.h"
#include <vector>

namespace {
const char any6[16] = {};
}  // namespace

void multicast_ports_setup() {
    std::vector<udp_socket>& v4 = multicast_sockets4();
    std::vector<udp_socket>& v6 = multicast_sockets6();
    // Emptied first, so that a repeated setup replaces the sockets instead of adding to them.
    v4.clear();
    v6.clear();
    str addresses = media_setting_value(setting_mcast_addresses);
    if (addresses.trim(str(" \t")).empty()) {
        if (net_ipv4_in_use()) {
            v4.emplace_back();
            v4.back().open(str("Generic IPv4 multicast port"), 0, str());
        }
        if (net_ipv6_in_use()) {
            v6.emplace_back();
            v6.back().open(str("Generic IPv6 multicast port"), 0, str(any6, 16));
        }
    } else {
        for (const str& word : str_split(addresses, ' ', -1)) {
            if (word.empty()) continue;
            str adr = ip_adr_from_text(word);
            // Sixteen bytes mean IPv6. Everything else lands in the IPv4 list, where a word that
            // gives no four-byte address opens with an empty one, like the generic socket.
            bool v6_word = adr.length() == 16;
            std::vector<udp_socket>& list = v6_word ? v6 : v4;
            list.emplace_back();
            // A socket that does not open stays listed, closed: its sends fail quietly.
            list.back().open(format_text(v6_word ? "IPv6 multicast port for %s" : "IPv4 multicast port for %s",
                                         {format_arg_str(word)}),
                             0, v6_word ? adr : (adr.length() == 4 ? adr : str()));
        }
    }
    str ttl_text = media_setting_value(setting_mcast_ttl).trim(str(" \t"));
    // Without a positive whole number the sockets keep the time to live they were opened with.
    if (ttl_text.empty() || !ttl_text.is_integer()) return;
    int ttl = ttl_text.to_int();
    if (ttl <= 0) return;
    // A setting of 300 becomes 255 here.
    for (udp_socket& s : v4)
        if (s.is_open()) s.set_multicast_ttl(ttl > multicast_ttl_most ? multicast_ttl_most : ttl);
    for (udp_socket& s : v6)
        if (s.is_open()) s.set_multicast_ttl(ttl);
}

void send_multicast(rtp_port& port, const str& packet) {
    static int id = -1;
    if (id < 0) profile_counter_register(id, str("send_multicast"));
    profile_scope p(id);
    const ip_port& group = port.rtp_remote;
    if (group.port == 0) return;
    std::vector<udp_socket>& list = group.adr.length() == 16 ? multicast_sockets6() : multicast_sockets4();
    // Each open socket sends its own copy: two listed addresses of the group's family put the
    // packet out twice.
    for (udp_socket& s : list)
        if (s.is_open()) s.send_to(packet, group);
}
