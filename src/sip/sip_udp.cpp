/*
 * Sorts each datagram of a SIP UDP socket and acts on it at once. on_sip_packet asks the access
 * list first, then refuses, answers as STUN, drops as a keep-alive, delivers as SIP or logs as
 * garbage, in that order. A delivered message from a sender on neither list is afterwards weighed
 * and counted for automatic blocking. The count of refused datagrams is the state kept between
 * calls.
 */
#include "sip/sip_udp.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "net/access_list.h"
#include "net/blocking.h"
#include "net/framing.h"
#include "net/ip_port.h"
#include "net/stun_message.h"
#include "net/udp_socket.h"
#include "sip/listen_ports.h"
#include "sip/message.h"
#include "sip/transport_receive.h"
#include "sip/uri.h"
#include "util/encoding.h"
#include "util/text.h"

namespace {

uint64_t rejected_count = 0;

// Lets through 1, 10, 100 and then each multiple of 1000, so the log grows far more slowly than
// the count.
bool logged_count(uint64_t n) { return n == 1 || n == 10 || n == 100 || n % 1000 == 0; }

}  // namespace

bool contains_auth_response(const str& text) { return text.find(str("response=")) >= 0; }

int sip_attempt_weight(const str& text) {
    // The space after the method makes it match as a whole word at the very start; a response,
    // which begins with its version, falls through to 1.
    if (text.starts_with("REGISTER ")) return 16;
    if (text.starts_with("INVITE ")) return 32;
    if (text.starts_with("SUBSCRIBE ") && contains_auth_response(text)) return 0;
    return 1;
}

void sip_count_attempt(const str& text, const str& message, const ip_port& remote, const ip_port& local,
                       access_list_id list) {
    // The weight comes from the text as received, but the URI from the message cut out of it, as
    // bytes before the start line would shift the words. A weight of 0 ends here, before the URI
    // is parsed and the domain looked up.
    int weight = sip_attempt_weight(text);
    if (weight <= 0) return;
    static const str blank(" ");
    sip_uri uri = sip_uri::from_text(message.word(1, blank));
    bool known = domain_find_by_name_exact(uri.get_host_lower()) != 0;
    access_list_count_attempt(int64_t(scheduler_now().value()), remote, local, weight, list, str("SIP"), known, text);
}

str sip_packet_description(const str& packet) {
    sip_message m = sip_message::from_text(packet);
    str what;
    if (m.is_request) what = m.method;
    else if (m.status > 0) what = str(m.status);
    // The parser reads any text; without a From host it was no SIP message.
    str host = m.from.uri.get_host_lower();
    if (what.empty() || host.empty()) return str();
    return format_text("%s %s@%s", {format_arg_str(what), format_arg_str(m.from.uri.get_user()), format_arg_str(host)});
}

uint64_t sip_udp_rejected_count() { return rejected_count; }

str stun_binding_answer(const str& request, const ip_port& sender) {
    // A STUN header alone takes 20 bytes.
    if (request.length() < 20) return str();
    bool v6 = sender.adr.length() == 16;
    if (!v6 && sender.adr.length() != 4) return str();
    // Parsed in the 16-byte-id form: an RFC 5389 client gets its cookie and id
    // back unchanged.
    stun_message m = stun_message::from_bytes(request, false);
    if (m.type != stun_binding_request) return str();
    stun_message answer = stun_message::create(stun_binding_success, m.transaction_id, false);
    // The address family is 1 for IPv4 and 2 for IPv6, as STUN numbers them.
    answer.set(stun_mapped_address, stun_address_value(v6 ? 2 : 1, sender.adr, sender.port));
    return answer.to_bytes();
}

void on_sip_packet(int socket_index, const str& socket_key, const str& datagram, const ip_port& remote,
                   const ip_port& local) {
    resource_scope scope("SIP UDP", datagram);
    int state = access_list_state(remote, access_list_id::sip_udp);
    // A negative state is a black-listed sender, dropped before anything is answered, counted or
    // logged. Zero means on neither list, and only such senders meet the filter and the attempt
    // count below.
    if (state < 0) return;
    if (state == 0 && setting_value(setting_ip_sip_udp_filter) == "true") {
        rejected_count++;
        // A flood reaches every 1000th count often: at most one line a
        // minute for all senders, whose count is what the line tells.
        if (logged_count(rejected_count))
            LOG_LIMITED(log_sip, 5, 0, str(),
                        format_text("Rejected %d SIP/UDP packets because they were not coming from a whitelisted address",
                                    {format_arg_uint64(rejected_count)}));
        return;
    }
    int n = datagram.length();
    // A SIP message starts with a letter, a STUN request with a byte of 0 or 1, so the first byte
    // tells them apart. Whatever enters this branch also ends here and never reaches the SIP
    // parser.
    if (n >= 8 && (datagram.at(0) == 0 || datagram.at(0) == 1)) {
        // A binding request is at least 20 bytes; a shorter STUN-like datagram
        // has nothing to answer.
        str answer = stun_binding_answer(datagram, remote);
        udp_socket* socket = sip_udp_socket(socket_index);
        if (!answer.empty() && socket) socket->send_to(answer, remote);
        return;
    }
    // Keep-alives such as two line breaks are four bytes at most and are dropped without a log
    // line.
    if (n <= 4) return;
    int start = 0, stop = 0;
    if (complete_message_bounds(datagram, start, stop)) {
        static const str udp_word("udp");
        // Nothing between here and the transport's receive changes the access lists.
        deliver_sip_packet(socket_key, datagram, remote, local, udp_word, str(), state);
        // start and stop bound the message within the datagram. The state read at the top is used
        // again, so a sender is judged by one lookup for the whole datagram.
        if (state == 0)
            sip_count_attempt(datagram, datagram.substr(start, stop - start), remote, local, access_list_id::sip_udp);
        return;
    }
    // Leaves before the UTF-8 check and hex text are worked out for a line nobody would see.
    if (!log_enabled(log_sip, 8)) return;
    // Short readable text is logged whole; anything else shows its size and its first 100 bytes,
    // which make 200 hex digits.
    if (n < 1024 && is_valid_utf8(datagram)) {
        log_message(log_sip, 8, 0, format_text("Illegal pdu(%s)", {format_arg_str(remote.to_text())}), datagram);
    } else {
        log_message(log_sip, 8, 0,
                    format_text("Illegal pdu(%s=%d): %s", {format_arg_str(remote.to_text()), format_arg_int(n),
                                                           format_arg_str(hex_encode(datagram.left(100), false))}));
    }
}
