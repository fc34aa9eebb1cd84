#include "media/media_port_numbers.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "core/tlv.h"
#include "media/call_port_media.h"
#include "media/media_fields.h"
#include "media/media_protocol.h"
#include "media/port_media_state.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "net/udp_socket.h"
#include "sip/call_port.h"
#include "sip/call_port_asks.h"
#include "sip/sdp.h"
#include "util/random.h"
#include <algorithm>
#include <deque>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

struct port_range_pool {
    int first;
    int end;
    std::deque<int> queue;

    port_range_pool(int from, int to) : first(from), end(to) {
        // One request to the system for the whole range's keys: a request per
        // port cost the first call of a range thousands of system calls.
        std::vector<uint32_t> keys(size_t(to > from ? (to - from + 1) / 2 : 0));
        bool from_system = keys.empty() || os_random_fill(keys.data(), keys.size() * sizeof(uint32_t));
        std::vector<std::pair<uint32_t, int>> shuffled;
        shuffled.reserve(keys.size());
        size_t k = 0;
        for (int p = from; p < to; p += 2, k++) shuffled.emplace_back(from_system ? keys[k] : uint32_t(random_int()), p);
        std::sort(shuffled.begin(), shuffled.end());
        for (const auto& entry : shuffled) queue.push_back(entry.second);
    }
    bool covers(int from, int to) const { return first == from && end == to; }
    int next_port() {
        int p = queue.front();
        queue.pop_front();
        queue.push_back(p);
        return p;
    }
};

std::vector<port_range_pool>& pools() {
    static std::vector<port_range_pool> list;
    return list;
}

void media_log(const call_port& port, int level, const str& text) {
    port_log(port.index, log_media, level, port.domain_id, text, empty_str);
}

str bind_address(int setting, int length) {
    str adr = ip_adr_from_text(setting_value(setting));
    if (setting_value(setting).empty() || adr.length() != length) return str('\0', length);
    return adr;
}

}  // namespace

namespace {

// The pool of the range a call port names (0: the setting), made on its
// first use.
port_range_pool& pool_of(int first, int end) {
    if (first == 0) first = setting_value(setting_port_begin).to_int();
    if (end == 0) end = setting_value(setting_port_end).to_int();
    if (first == 0) first = 49152;
    if (end == 0) end = 57344;
    first &= ~1;
    end &= ~1;
    // Made even, a range must still hold a port (10000 to 10001 holds none).
    if (first >= end) {
        first = 49152;
        end = 57344;
    }
    for (port_range_pool& pool : pools())
        if (pool.covers(first, end)) return pool;
    pools().emplace_back(first, end);
    return pools().back();
}

}  // namespace

int next_media_port_number(int first, int end) { return pool_of(first, end).next_port(); }

void media_port_pools_clear() { pools().clear(); }

void call_port_allocate_media_ports(const call_port& port, call_port_offer& offer, const str& medium) {
    if (offer.media_ports.count(medium)) return;
    bool image = medium == "image";
    bool v4 = net_ipv4_in_use(), v6 = net_ipv6_in_use();
    str adr4 = bind_address(setting_port_bind4, 4);
    str adr6 = bind_address(setting_port_bind6, 16);
    str name = format_text("Port %d %s", {format_arg_int(port.index), format_arg_str(medium)});
    // rtp4, rtcp4, rtp6, rtcp6
    int fds[4] = {-1, -1, -1, -1};
    auto close_all = [&fds] {
        for (int& fd : fds) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    };
    // Every pair of the range once, in the pool's shuffled round from where
    // it stands: ports other programs hold refuse no call while a pair is
    // free, and the work is one try a pair at most.
    port_range_pool& pool = pool_of(offer.port_begin, offer.port_end);
    size_t pairs = pool.queue.size();
    int chosen = -1;
    for (size_t attempt = 0; attempt < pairs && chosen < 0; attempt++) {
        int p = pool.next_port();
        close_all();
        bool ok = true;
        for (int family = 0; family < 2 && ok; family++) {
            if (family == 0 ? !v4 : !v6) continue;
            const str& adr = family == 0 ? adr4 : adr6;
            const char* failed = family == 0 ? "Failed to allocate IPv4 port %d" : "Failed to allocate IPv6 port %d";
            for (int k = 0; k < (image ? 1 : 2); k++) {
                int fd = udp_socket::allocate_port(name, p + k, adr);
                if (fd < 0) {
                    if (port_log_wanted(log_media, 9, port.domain_id))
                        media_log(port, 9, format_text(failed, {format_arg_int(p + k)}));
                    ok = false;
                    break;
                }
                fds[2 * family + k] = fd;
            }
        }
        if (ok) chosen = p;
    }
    if (chosen < 0) {
        close_all();
        // Every call that finds the range taken says so: limited by the
        // address the port's last message came from.
        static const log_limit_site site{};
        call_port_line_limited(site, port, log_media, 1,
                               format_text("Could not allocate RTP ports between %d and %d (%d pairs tried)",
                                           {format_arg_int(pool.first), format_arg_int(pool.end - 1),
                                            format_arg_int(int(pairs))}));
        return;
    }
    if (!port_log_wanted(log_media, 7, port.domain_id)) {
        // Nobody keeps the line: no text for it.
    } else if (image) {
        media_log(port, 7, format_text("Allocated image port %d", {format_arg_int(chosen)}));
    } else {
        media_log(port, 7, format_text("Allocated %s ports %d and %d",
                                       {format_arg_str(medium), format_arg_int(chosen), format_arg_int(chosen + 1)}));
    }
    offer.media_ports[medium] = chosen;
    str fields = media_field_item(media_field::local_port, str(chosen));
    const str& tos = media_state_of(port).tos;
    const media_field codes[4] = {media_field::rtp4_descriptor, media_field::rtcp4_descriptor,
                                  media_field::rtp6_descriptor, media_field::rtcp6_descriptor};
    for (int i = 0; i < 4; i++) {
        if (fds[i] < 0) continue;
        set_socket_tos(fds[i], tos, i >= 2);
        fields += media_field_item(codes[i], str(fds[i]));
    }
    media_command command = image ? media_command::use_t38_port
                            : medium == "video" ? media_command::use_video_ports
                                                : media_command::use_audio_ports;
    post_to_rtp(port, command, fields);
}

namespace {

// The medium's ports opened unless they are; whether they could not be had.
bool medium_lacks_ports(const call_port& port, call_port_offer& offer, const str& name) {
    call_port_allocate_media_ports(port, offer, name);
    // An entry of 0 is a medium whose allocation failed when printed.
    auto it = offer.media_ports.find(name);
    return it == offer.media_ports.end() || it->second == 0;
}

}  // namespace

bool call_port_audio_ports_unavailable(const call_port& port, call_port_offer& offer) {
    static const str audio("audio");
    return medium_lacks_ports(port, offer, audio);
}

bool call_port_media_ports_unavailable(const call_port& port, call_port_offer& offer, sdp& body) {
    bool carried = false;
    for (sdp_media& media : body.media) {
        // Our SDP names its ports by placeholder; a refused medium has 0.
        const char* medium = media.port == "{x-pre-lport}"    ? "audio"
                             : media.port == "{x-pre-vlport}" ? "video"
                             : media.port == "{x-pre-tport}"  ? "image"
                                                              : nullptr;
        if (!medium) {
            if (media.is_active()) carried = true;
            continue;
        }
        str name(medium);
        if (!medium_lacks_ports(port, offer, name)) {
            carried = true;
            continue;
        }
        if (name == "audio") return true;
        // A stream besides the audio goes without: declined (RFC 3264 6), its
        // lines that would name its ports left out, while the rest of the
        // session goes on.
        media.port = str("0");
        std::erase_if(media.attributes, [](const str& line) { return line.find(str("{x-pre-")) >= 0; });
    }
    return !carried;
}

int call_port_media_local_port_number(const call_port& port, call_port_offer& offer, const str& medium) {
    call_port_allocate_media_ports(port, offer, medium);
    // Reading the entry creates it: a failed medium prints 0 and is not tried again.
    return offer.media_ports[medium];
}
