/*
 * Answers SNMPv1 GET and GETNEXT datagrams on UDP ports taken from a setting. A readable socket
 * leads through snmp_port_ready and snmp_receive to snmp_answer, which tests the sender, the
 * message frame, the community and the PDU in that order and returns the encoded reply, or empty
 * text for silence. A requested name is looked up by snmp_value, for GETNEXT after snmp_next_oid
 * has replaced it by its successor. The open sockets and the setting text they were opened for are
 * shared state that snmp_open_ports and snmp_close_ports change together.
 */
#include "net/snmp_agent.h"
#include "config/catalogue.h"
#include "config/columns/messages.h"
#include "config/columns/registrations.h"
#include "config/columns/trunks.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/format.h"
#include "core/log.h"
#include "core/pool.h"
#include "core/resource_scope.h"
#include "core/str.h"
#include "net/access_list.h"
#include "net/ber_writer.h"
#include "net/descriptor_table.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "net/loop_pass.h"
#include "net/network_services.h"
#include "net/udp_socket.h"
#include "storage/disk_table.h"
#include "storage/table.h"
#include "util/address.h"
#include "util/encoding.h"
#include "util/text.h"
#include <memory>
#include <vector>

provider<void(int64_t&, int64_t&, int64_t&)> snmp_call_totals("snmp_call_totals", provider_need::required);
provider<int(bool)> snmp_latest_load("snmp_latest_load", provider_need::required);
provider<int64_t(const char*)> snmp_email_counter("snmp_email_counter", provider_need::optional);
provider<int64_t(bool)> snmp_sip_packet_count("snmp_sip_packet_count", provider_need::optional);
provider<int64_t()> snmp_call_object_count("snmp_call_object_count", provider_need::required);
provider<int64_t()> snmp_call_leg_count("snmp_call_leg_count", provider_need::required);
provider<int64_t(int)> snmp_trunk_leg_count("snmp_trunk_leg_count", provider_need::required);

namespace {

using oid = std::vector<uint32_t>;

// A request carries few bindings; more would only make the reply too big.
constexpr int snmp_most_bindings = 64;
constexpr int snmp_error_none = 0, snmp_error_too_big = 1, snmp_error_no_such_name = 2;
// snmp_value relies on the lengths of these prefixes: eight numbers here put the item at o[8] and
// a trunk number at o[9], and the seven of system_group put its item at o[7]. A prefix of another
// length needs those indexes changed too.
const oid enterprise_subtree = {1, 3, 6, 1, 4, 1, 32473, 1};
const oid enterprise_arc = {1, 3, 6, 1, 4, 1, 32473};
const oid system_group = {1, 3, 6, 1, 2, 1, 1};
// The enterprise items a walk visits, in order.
constexpr uint32_t walk_items[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 21, 23};

std::vector<std::unique_ptr<udp_socket>> sockets;

// What a manager sent wrong is told once per address and interval: anyone
// can send these datagrams at any rate.
const log_limit_site untrusted_site{}, default_community_site{}, not_pdu_site{}, community_site{}, not_get_site{};

void log_snmp_line(const log_limit_site& site, const ip_port& remote, int level, const str& text,
                   const str& attachment = empty_str) {
    if (log_enabled(log_snmp, level))
        log_limited_message(site, ip_adr_to_text(remote.adr, true), log_limit_system, log_snmp, level, 0, text,
                            attachment);
}

// One BER element inside [0, end) of the data: a one-byte tag and a length in
// short form or in the long form of one to three bytes. Nothing is read past end.
struct ber_item {
    int tag = 0;
    int start = 0;      // of the element's header
    int content = 0;    // of its content
    int length = 0;     // of its content
    int end() const { return content + length; }
};

// Reads the element at pos and moves pos behind it, so calls in a row step through siblings, and
// passing an element's content and end() descends into it. On false pos is unchanged, but e may be
// partly filled.
bool ber_read(const unsigned char* data, int& pos, int end, ber_item& e) {
    if (pos + 2 > end) return false;
    e.start = pos;
    e.tag = data[pos];
    int first = data[pos + 1];
    int p = pos + 2;
    int length = first;
    // With the top bit set, the low seven bits count the length bytes that follow: 82 01 00 gives
    // 256. A count of 0, the indefinite form, is refused, and three bytes at most keep the length
    // below 2^24, well inside an int.
    if (first & 0x80) {
        int bytes = first & 0x7f;
        if (bytes < 1 || bytes > 3 || p + bytes > end) return false;
        length = 0;
        for (int i = 0; i < bytes; i++) length = (length << 8) | data[p + i];
        p += bytes;
    }
    if (length > end - p) return false;
    e.content = p;
    e.length = length;
    pos = p + length;
    return true;
}

// SNMP datagrams stay below 64 KiB, where the shared writer's forms are SNMP's.
str ber(int tag, const str& content) { return ber_element(tag, content); }

// Two's complement with as few bytes as keep the sign.
str ber_integer(int32_t value) {
    char b[4] = {char(uint32_t(value) >> 24), char(uint32_t(value) >> 16), char(uint32_t(value) >> 8), char(value)};
    int skip = 0;
    // A leading byte goes only while the next one carries the same sign: 127 becomes 7F, 128 stays
    // 00 80 because a lone 80 would read as -128, and -1 shrinks to one FF. The limit of 3 leaves
    // one byte for 0.
    while (skip < 3 && ((b[skip] == 0 && !(b[skip + 1] & 0x80)) || (b[skip] == char(0xff) && (b[skip + 1] & 0x80))))
        skip++;
    return ber(2, str(b + skip, 4 - skip));
}

// Sub-identifiers of an OBJECT IDENTIFIER content; false for a truncated one or
// a sub-identifier that does not fit 32 bits.
bool oid_decode(const str& content, oid& out) {
    out.clear();
    uint64_t value = 0;
    int bytes = 0;
    for (int i = 0; i < content.length(); i++) {
        int c = content.at(i);
        // Seven bits per byte, most significant first, the top bit set on all but the last: 81 FD
        // 59 gives 1 * 16384 + 125 * 128 + 89 = 32473.
        value = (value << 7) | uint64_t(c & 0x7f);
        // Five bytes hold 35 bits, so the value needs its own test; the byte count stops a run of
        // leading 80 bytes, which add nothing to the value.
        if (++bytes > 5 || value > 0xffffffffu) return false;
        if (c & 0x80) continue;
        if (out.empty()) {
            // The first encoded number packs two: 40 times the first plus the second. 43 (2B)
            // gives 1 and 3; from 80 on the first is 2, whose second number may exceed 39.
            uint32_t first = value < 40 ? 0 : value < 80 ? 1 : 2;
            out.push_back(first);
            out.push_back(uint32_t(value - first * 40));
        } else {
            out.push_back(uint32_t(value));
        }
        value = 0;
        bytes = 0;
    }
    return bytes == 0 && !out.empty();
}

str oid_element(const oid& o) {
    str content;
    auto put = [&](uint64_t v) {
        char b[10];
        int n = 0;
        do {
            b[n++] = char(v & 0x7f);
            v >>= 7;
        } while (v);
        while (n > 1) content += char(b[--n] | 0x80);
        content += b[0];
    };
    put(uint64_t(o[0]) * 40 + (o.size() > 1 ? o[1] : 0));
    for (size_t i = 2; i < o.size(); i++) put(o[i]);
    return ber(6, content);
}

bool starts_with(const oid& o, const oid& prefix) {
    if (o.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); i++)
        if (o[i] != prefix[i]) return false;
    return true;
}

// Lexicographic order of identifiers, a prefix first.
bool oid_less(const oid& a, const oid& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        if (a[i] != b[i]) return a[i] < b[i];
    return a.size() < b.size();
}

// Takes the full element, header included, and insists that it is an identifier filling the text
// exactly. Empty text fails in ber_read, which is how a binding without a readable name ends up
// unanswered.
bool element_oid(const str& element, oid& out) {
    const unsigned char* d = element.udata();
    int pos = 0;
    ber_item e;
    if (!ber_read(d, pos, element.length(), e) || e.tag != 6 || e.end() != element.length()) return false;
    return oid_decode(element.substr(e.content, e.length), out);
}

// Counters wider than 32 bits go modulo 2^32, read as signed.
int32_t wrap32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

str first_performance_contact() {
    str list = setting_value(setting_email_list_performance);
    int semicolon = list.find(';');
    if (semicolon >= 0) list = list.left(semicolon);
    return list.trim(str(" \t\r\n"));
}

// The identifier goes back exactly as the manager encoded it. Only the item number n is looked at,
// so what follows it, such as the usual instance 0, makes no difference.
bool system_value(uint32_t n, const str& identifier, str& bindings) {
    str value;
    switch (n) {
    case 1: value = ber(4, str("Quilm PBX")); break;
    case 2: value = oid_element(enterprise_subtree); break;
    case 4: value = ber(4, first_performance_contact()); break;
    case 5: value = ber(4, setting_value(setting_sys_name)); break;
    case 6: value = ber(4, setting_value(setting_sys_adr)); break;
    default: return false;
    }
    bindings += ber(0x30, identifier + value);
    return true;
}

// The value of an enterprise item; false when the item has none (logged).
// trunk is the sub-identifier after items 14 and 15, -1 when there is none.
enum class item_outcome { value, no_value, not_answered };

// Of the outcomes, value lets snmp_value add a binding, no_value adds none yet counts as handled,
// and not_answered becomes a noSuchName error for the whole request. An item added here is reached
// by a walk only when walk_items lists it too, and snmp_value turns away numbers above 23 before
// they get here.
item_outcome enterprise_value(uint32_t n, int64_t trunk, int64_t& v) {
    int64_t attempts = 0, completed = 0, seconds = 0;
    switch (n) {
    case 1: v = snmp_call_object_count(); return item_outcome::value;
    case 2: v = registrations::rows.size(); return item_outcome::value;
    case 3: v = messages::rows.size(); return item_outcome::value;
    case 4: snmp_call_totals(attempts, completed, seconds); v = attempts; return item_outcome::value;
    case 5: snmp_call_totals(attempts, completed, seconds); v = completed; return item_outcome::value;
    case 6: v = snmp_latest_load(false); return item_outcome::value;
    case 7: v = snmp_email_counter("email_sent"); return item_outcome::value;
    case 8: v = snmp_email_counter("email_rejected"); return item_outcome::value;
    case 9: v = 0; return item_outcome::value;
    case 10: v = snmp_sip_packet_count(false); return item_outcome::value;
    case 11: v = snmp_sip_packet_count(true); return item_outcome::value;
    case 12: v = str_pool_bytes_allocated(); return item_outcome::value;
    case 13: v = snmp_call_leg_count(); return item_outcome::value;
    case 14:
    case 15: {
        // The sub-identifier is unsigned and 32 bits wide while the table takes an int, so
        // anything outside 1 to 0x7fffffff, and the -1 for a missing one, becomes 0 and is
        // refused.
        int id = trunk > 0 && trunk <= 0x7fffffff ? int(trunk) : 0;
        if (!id || !trunks::rows.exists(id)) {
            LOG_AT(log_snmp, 8, 0, format_text("SNMP: Invalid trunk %d for SNMP id %d",
                                               {format_arg_int64(trunk), format_arg_int(int(n))}));
            return item_outcome::not_answered;
        }
        if (n == 14) {
            v = snmp_trunk_leg_count(id);
            return item_outcome::value;
        }
        str type = trunks::rows.get(id, trunks::type);
        if (type != trunk_type_register && type != trunk_type_options) {
            LOG_AT(log_snmp, 8, 0, format_text("SNMP: Invalid trunk type for SNMP id %d", {format_arg_int(id)}));
            return item_outcome::not_answered;
        }
        v = trunks::rows.get(id, trunks::status).to_int();
        return item_outcome::value;
    }
    case 16: {
        usec_time started = server_start_time();
        v = started.is_zero() ? 0 : usec_time::diff_seconds(scheduler_now(), started);
        return item_outcome::value;
    }
    case 17: v = snmp_email_counter("email_rtp_timeout"); return item_outcome::value;
    case 18: v = snmp_email_counter("email_call_timeout"); return item_outcome::value;
    case 19: v = registrations::rows.count(registrations::event, str()); return item_outcome::value;
    case 21: snmp_call_totals(attempts, completed, seconds); v = seconds; return item_outcome::value;
    case 23: v = snmp_latest_load(true); return item_outcome::value;
    default:
        LOG_AT(log_snmp, 8, 0, format_text("SNMP: Unknown ID %d", {format_arg_int(int(n))}));
        return item_outcome::no_value;
    }
}

// The community is a password: compared without an early exit on the first
// differing byte.
bool same_community(const str& given, const str& configured) {
    // Any differing bit stays in diff to the end. The lengths go in first, so a given text that
    // merely begins with the configured one fails although the loop, which runs over the
    // configured length, finds no difference.
    unsigned diff = unsigned(given.length() ^ configured.length());
    for (int i = 0; i < configured.length(); i++) diff |= unsigned(configured.at(i) ^ given.at(i));
    return diff == 0;
}

bool sender_trusted(const ip_port& remote, bool default_community) {
    // With the default community the trusted list is not consulted at all: only loopback passes.
    // Otherwise an empty list lets nobody in.
    if (default_community) return is_loopback_adr(remote.adr);
    str list = setting_value(setting_snmp_trusted_ip).trim(str(" \t\r\n"));
    return !list.empty() && ip_matches_net_list(remote.adr, list);
}

// The reply: request-id as received, error-status and error-index, bindings.
str reply_message(const str& community, const str& request_id, int status, int index, const str& bindings) {
    // status and index are written as one byte each, which stays a positive INTEGER up to 127; the
    // index reaches 64 at most, by snmp_most_bindings. A limit above 127 would need ber_integer
    // here.
    str pdu = ber(2, request_id) + ber(2, str(char(status))) + ber(2, str(char(index))) + ber(0x30, bindings);
    return ber(0x30, ber_integer(0) + ber(4, community) + ber(0xA2, pdu));
}

// The packet in lower-case hexadecimal with the community's bytes masked.
str masked_dump(const str& packet, int community_start, int community_length) {
    // A byte takes two hexadecimal digits, so the offsets are doubled: a community of 6 bytes at
    // offset 7 hides digits 14 to 25.
    str hex = hex_encode(packet, false);
    str out = hex.left(community_start * 2);
    for (int i = 0; i < community_length; i++) out += "**";
    return out + hex.substr((community_start + community_length) * 2);
}

int snmp_port_ready(int fd, int, const descriptor_ready& ready) {
    if (!ready.readable) return 0;
    for (auto& s : sockets) {
        if (s->descriptor() != fd) continue;
        str data;
        ip_port source;
        if (!s->receive(data, source) || data.length() <= 4) return 0;
        if (!access_list_allowed(source, access_list_id::services)) return 0;
        resource_event_count("snmp");
        snmp_receive(*s, data, source);
        return 1;
    }
    return 0;
}

}  // namespace

bool snmp_value(const str& identifier, str& bindings) {
    oid o;
    if (!element_oid(identifier, o)) return false;
    if (starts_with(o, system_group)) return o.size() > system_group.size() && system_value(o[7], identifier, bindings);
    if (!starts_with(o, enterprise_subtree) || o.size() == enterprise_subtree.size()) return false;
    // For 1.3.6.1.4.1.32473.1.14.5 n is 14 and trunk is 5. Items other than 14 and 15 ignore the
    // number after them, so they are answered with or without a trailing 0.
    uint32_t n = o[8];
    if (n > 23) return false;
    int64_t trunk = o.size() > 9 ? int64_t(o[9]) : -1;
    int64_t v = 0;
    switch (enterprise_value(n, trunk, v)) {
    case item_outcome::not_answered: return false;
    case item_outcome::no_value: return true;
    case item_outcome::value: bindings += ber(0x30, identifier + ber_integer(wrap32(v))); return true;
    }
    return false;
}

// Compares whole identifiers rather than adding one, so gaps and trailing numbers work: both item
// 13 and 13.0 are followed by 16, and 23 by nothing. Items 14 and 15 are passed over, since they
// need a trunk number.
str snmp_next_oid(const str& identifier) {
    oid o;
    if (!element_oid(identifier, o) || !starts_with(o, enterprise_arc)) return str();
    for (uint32_t n : walk_items) {
        oid candidate = enterprise_subtree;
        candidate.push_back(n);
        if (oid_less(o, candidate)) return oid_element(candidate);
    }
    return str();
}

str snmp_answer(const str& packet, const ip_port& remote) {
    // The section only marks the packet as the crash location while it is
    // taken apart; it is closed at once.
    { resource_scope scope("SNMP", packet); }
    str community = setting_value(setting_ip_snmp_community);
    const char* default_text = setting_catalogue_default(setting_ip_snmp_community);
    bool default_community = default_text && community == default_text;
    // Comes before any parsing, so an untrusted sender meets the same silence whatever it sent.
    if (!sender_trusted(remote, default_community)) {
        if (log_enabled(log_snmp, 5)) {
            log_snmp_line(untrusted_site, remote, 5,
                          format_text("SNMP: Received packet from non-trusted source %s",
                                      {format_arg_str(remote.to_text())}));
            if (default_community && !is_loopback_adr(remote.adr))
                log_snmp_line(default_community_site, remote, 5,
                              str("SNMP: The community is the default one: only loopback managers are answered"));
        }
        return str();
    }
    if (packet.empty()) return str();
    const unsigned char* d = packet.udata();
    int end = packet.length();
    int pos = 0;
    ber_item message;
    if (d[0] != 0x30 || !ber_read(d, pos, end, message)) {
        log_snmp_line(not_pdu_site, remote, 5, str("SNMP: Not a SNMP PDU (packet ignored)"));
        return str();
    }
    // From here pos and end are narrowed to the element being read, so that an inner length cannot
    // reach beyond its parent; bytes behind the message are ignored.
    pos = message.content;
    end = message.end();
    ber_item version, given;
    // The reads depend on their order: each moves pos on to the next field. given is sure to be
    // filled only when the whole chain holds, which is why !v1 is tested before the community.
    bool v1 = ber_read(d, pos, end, version) && version.tag == 2 && version.length == 1 && d[version.content] == 0 &&
              ber_read(d, pos, end, given) && given.tag == 4;
    if (!v1 || !same_community(packet.substr(given.content, given.length), community)) {
        log_snmp_line(community_site, remote, 5,
                      str("SNMP: Expecting SNMPv1 packet with the configured community (packet ignored)"));
        return str();
    }
    ber_item pdu;
    if (pos >= end || (d[pos] != 0xA0 && d[pos] != 0xA1) || !ber_read(d, pos, end, pdu)) {
        log_snmp_line(not_get_site, remote, 5, str("SNMP: Expecting GET (packet ignored)"),
                      log_level(log_snmp) >= 9 ? masked_dump(packet, given.content, given.length) : str());
        return str();
    }
    bool get_next = pdu.tag == 0xA1;
    pos = pdu.content;
    end = pdu.end();
    ber_item request_id, status, index, list;
    // error-status and error-index must be present, but their values are not looked at. The
    // request-id is kept as raw bytes, up to 8, and returned unchanged rather than converted.
    if (!ber_read(d, pos, end, request_id) || request_id.tag != 2 || request_id.length < 1 || request_id.length > 8 ||
        !ber_read(d, pos, end, status) || !ber_read(d, pos, end, index) || !ber_read(d, pos, end, list) ||
        list.tag != 0x30) {
        log_snmp_line(not_get_site, remote, 5, str("SNMP: Expecting GET (packet ignored)"),
                      log_level(log_snmp) >= 9 ? masked_dump(packet, given.content, given.length) : str());
        return str();
    }
    str id = packet.substr(request_id.content, request_id.length);
    // Errors come back in the request's form (RFC 1157): its bindings unchanged,
    // so that the manager can name the failed object.
    str asked = packet.substr(list.content, list.length);
    // Answers gather here and are sent only when no binding fails; an error reply carries asked
    // instead and drops them.
    str bindings;
    int count = 0;
    pos = list.content;
    end = list.end();
    while (pos < end) {
        ber_item binding;
        if (!ber_read(d, pos, end, binding)) {
            log_snmp_line(not_get_site, remote, 5, str("SNMP: Expecting GET (packet ignored)"));
            return str();
        }
        if (count == snmp_most_bindings) return reply_message(community, id, snmp_error_too_big, 0, asked);
        // error-index counts the bindings from 1 (RFC 1157).
        int failing = count + 1;
        // inner walks inside the binding while pos already stands at the next one. The identifier
        // is cut from name.start, header included, the form snmp_value and snmp_next_oid expect;
        // without a readable name it stays empty, and both refuse that.
        int inner = binding.content;
        ber_item name;
        str identifier;
        if (binding.tag == 0x30 && ber_read(d, inner, binding.end(), name))
            identifier = packet.substr(name.start, name.end() - name.start);
        if (get_next) {
            // From here on the successor is the name, so the reply carries the new identifier with
            // its value, and the manager can continue its walk from there.
            identifier = snmp_next_oid(identifier);
            if (identifier.empty()) {
                LOG_AT(log_snmp, 9, 0, str("SNMP: Last identifier"));
                return reply_message(community, id, snmp_error_no_such_name, failing, asked);
            }
        }
        // Under GET an element that is no SEQUENCE is counted and passed over, so the error-index
        // of later ones still fits; under GETNEXT it has already failed above for want of a name.
        if (binding.tag != 0x30) {
            count++;
            continue;
        }
        if (snmp_value(identifier, bindings)) {
            LOG_AT(log_snmp, 9, 0, format_text("SNMP: Processed object identifier %s",
                                               {format_arg_str(hex_encode(identifier, false))}));
            count++;
            continue;
        }
        LOG_AT(log_snmp, 7, 0, format_text("SNMP: Received unknown object identifier %s",
                                           {format_arg_str(hex_encode(identifier, false))}));
        return reply_message(community, id, snmp_error_no_such_name, failing, asked);
    }
    return reply_message(community, id, snmp_error_none, 0, bindings);
}

void snmp_receive(udp_socket& socket, const str& packet, const ip_port& remote) {
    str reply = snmp_answer(packet, remote);
    if (reply.empty()) return;
    socket.set_destination(remote);
    socket.send(reply);
}

namespace {
str snmp_applied_text;
const char any_ipv6[16] = {};

// A port that is none is reported under the setting's name and 161 taken.
bool snmp_open_one(const str& port_text, const str& address) {
    int port = setting_port(setting_ip_snmp_port, port_text, 161);
    auto s = std::make_unique<udp_socket>();
    if (!s->open(str("SNMP"), port, address, true, true) || s->descriptor() < 0) {
        LOG_AT(log_general, 0, 0, format_text("Could not open UDP port %d for SNMP", {format_arg_int(port)}));
        return false;
    }
    // Registered by number, which moving the unique_ptr into the list does not change.
    // snmp_port_ready later finds the socket in that list by the same number.
    descriptor_add(s->descriptor(), {.group = service_group::snmp, .owner = "snmp_port", .handler = snmp_port_ready});
    sockets.push_back(std::move(s));
    return true;
}
}  // namespace

void snmp_open_ports() {
    // Reopened only for a changed text, so an unchanged setting keeps its sockets.
    str text = setting_value(setting_ip_snmp_port);
    if (text == snmp_applied_text) return;
    // Closing clears snmp_applied_text, so the new text is stored after it. It is stored before
    // the opening, so a port that could not be opened is not tried again until the text changes or
    // the ports are closed.
    snmp_close_ports();
    snmp_applied_text = text;
    str entries = text.replace_all(str(","), str(" "));
    for (const str& entry : str_split(entries, ' ', -1)) {
        if (entry.empty()) continue;
        bool has_address = entry.contains(':') && !entry.is_integer();
        if (has_address) {
            snmp_open_one(hostport_port(entry), ip_adr_from_text(hostport_host(entry)));
            continue;
        }
        // A bare port listens on each address family in use, IPv4 first.
        if (net_ipv4_in_use()) snmp_open_one(entry, str());
        if (net_ipv6_in_use()) snmp_open_one(entry, str(any_ipv6, 16));
    }
}

void snmp_close_ports() {
    // The descriptors leave the table first, while the sockets still exist to name them.
    for (auto& s : sockets) descriptor_remove(s->descriptor());
    sockets.clear();
    snmp_applied_text = str();
}
