// The discovery of a trunk's addresses through the SIP routing's resolution
// (a DISCOVER pseudo-request that never goes on the wire), the address
// association that makes white-list entries and registration bindings of its
// result, and the keep-alive that holds the registered flow open.
#include "sip/trunk_runtime.h"
#include "core/format.h"
#include "core/log.h"
#include "net/access_list.h"
#include "net/ip_port.h"
#include "sip/char_classes.h"
#include "sip/pending_packets.h"
#include "sip/printer.h"
#include "sip/transmit.h"
#include "util/random.h"
#include "util/text.h"

namespace {

const str blank_set(" \t\r\n");

// An entry the trunk keeps of what it white-listed: "list bits host port",
// the list by its number.
str whitelist_entry(access_list_id list, int bits, const str& host, int port) {
    // trunk_whitelist_replace takes this text apart again by its blanks, words 0 to 3, and
    // compares entries as whole texts. Field order and single blanks must therefore stay the same
    // in both places.
    return format_text("%d %d %s %d",
                       {format_arg_int(int(list)), format_arg_int(bits), format_arg_str(host), format_arg_int(port)});
}

// The address of an aadr entry (address, address:port, address/bits) with
// its prefix length; false for an entry that is no address or whose bits do
// not fit it.
bool aadr_network(const str& entry, str& host, int& bits) {
    std::vector<str> parts = str_split(entry, '/', -1);
    if (parts.size() > 2) return false;
    str address = parts[0].trim(blank_set);
    if (address.empty()) return false;
    if (!is_ip_literal(address)) {
        if (parts.size() == 2) return false;
        address = address_host_part(address);
        if (!is_ip_literal(address)) return false;
    }
    host = address.trim(str("[]"));
    // The binary address is 4 or 16 bytes long, so a single address gets 32 or 128 bits, which is
    // also the upper limit for a written prefix.
    int length = ip_adr_from_text(address).length() * 8;
    if (parts.size() == 1) {
        bits = length;
        return true;
    }
    str bits_text = parts[1].trim(blank_set);
    if (!bits_text.is_integer()) return false;
    bits = bits_text.to_int();
    return bits >= 0 && bits <= length;
}

void tenant_log(int level, const trunk& t, const str& text) { LOG_AT_WITH_DOMAIN(log_trunk, level, t.tenant, text); }

}  // namespace

// Splits "transport:host:port" at its first colon and gives the host without brackets.
// "udp:[2001:db8::1]:5060" becomes udp, 2001:db8::1 and 5060. A missing port reads as 0, which the
// trunk identification takes as any port. On false the outputs may already be partly written.
bool trunk_flow_entry_parts(const str& entry, str& transport, str& host, int& port) {
    int colon = entry.find(':');
    if (colon <= 0) return false;
    transport = entry.left(colon);
    str rest = entry.substr(colon + 1);
    if (rest.starts_with("[")) {
        int close = rest.find(']');
        if (close < 0) return false;
        host = rest.substr(1, close - 1);
        str tail = rest.substr(close + 1);
        port = tail.starts_with(":") ? tail.substr(1).to_int() : 0;
        return true;
    }
    // Here the first colon ends the host, so an IPv6 host has to come in brackets to be read
    // whole.
    int next = rest.find(':');
    host = next < 0 ? rest : rest.left(next);
    port = next < 0 ? 0 : rest.substr(next + 1).to_int();
    return true;
}

// Brings the access list from the trunk's previous entries to the new set. An empty set withdraws
// everything the trunk had added.
void trunk_whitelist_replace(trunk& t, const std::set<str>& entries) {
    for (const str& old : t.whitelisted) {
        // An entry in both sets is not removed, so its sender is not shut out between the two
        // loops; the second loop adds it again.
        if (entries.count(old)) continue;
        ip_port where(ip_adr_from_text(old.word(2, str(" "))), old.word(3, str(" ")).to_int());
        access_list_remove(where, old.word(1, str(" ")).to_int(), old.word(0, str(" ")).to_int());
    }
    str comment = format_text("Trunk %s", {format_arg_str(t.name)});
    for (const str& entry : entries) {
        ip_port where(ip_adr_from_text(entry.word(2, str(" "))), entry.word(3, str(" ")).to_int());
        access_list_id list;
        if (!access_list_of_number(entry.word(0, str(" ")).to_int(), list)) continue;
        access_list_add_entry(where, entry.word(1, str(" ")).to_int(), true, list, 0, comment);
    }
    // The next replacement finds what it has to withdraw only through this record.
    t.whitelisted = entries;
}

// Starts a discovery and returns without waiting for a result. The answers gather in the pending
// sets through trunk_add_flow_address and trunk_add_aadr_address, and trunk_apply_discovery puts
// them in force.
void trunk::discover(trunk& t) {
    // Only the pending sets are emptied; flow_addresses and aadr_addresses keep identifying the
    // trunk until the new result is applied.
    t.pending_flow_addresses.clear();
    t.pending_aadr_addresses.clear();
    t.registration_targets.clear();
    if (t.outbound_proxy.empty() && t.aadr.empty()) {
        tenant_log(8, t, format_text("Trunk %s: no need to send discover message", {format_arg_str(t.key)}));
        // With nothing to resolve, the empty result is applied at once. That withdraws old
        // associations and still starts the registration of a trunk with an account.
        trunk_apply_discovery(t.key);
        return;
    }
    name_addr anonymous = name_addr::from_text(str("<sip:anonymous@anonymous.invalid>"));
    sip_message m = sip_message::make_request(sip_method_discover, anonymous, anonymous,
                                              random_base36_string(8) + str("@pbx"), sip_method_discover);
    m.cseq = 1;
    name_addr registrar = registration_address(t);
    m.request_uri = sip_uri::from_parts(str("sip"), str(), registrar.uri.host, registrar.uri.get_port());
    m.set_next_hop(t.outbound_proxy);
    m.set_trunk_key(t.key);
    m.log_domain = t.tenant;
    str steps;
    for (const str& word : str_split(t.aadr, ' ', -1)) {
        str trimmed = word.trim(blank_set);
        if (trimmed.empty()) continue;
        steps += format_text("discover %s\r\n", {format_arg_str(trimmed)});
    }
    if (t.concurrent_registration && !t.outbound_proxy.empty()) {
        sip_uri proxy = sip_uri::from_text(t.outbound_proxy);
        steps += format_text("url %s\r\n", {format_arg_str(proxy.to_text())});
    }
    m.set_destinations(steps);
    tenant_log(8, t,
               format_text("Trunk %s: sending discover message for %s",
                           {format_arg_str(t.key), format_arg_str(t.registrar)}));
    send_packet(m);
}

void trunk_add_flow_address(const str& key, sip_transport transport, const ip_port& address, const str& target) {
    trunk* t = trunk::find(key);
    // The trunk is looked up by key for each result, since it may have been removed while the
    // discovery ran.
    if (!t) return;
    t->pending_flow_addresses.insert(ip_port::to_text_with_transport(int(transport), address));
    if (target.empty()) return;
    std::vector<str> parts = str_split(target, ':', -1);
    // A target reads "number:host:port"; "2:sip.example.com:5061" fills registration target 2.
    // With fewer than three parts the address still counts as a flow address, but no target is
    // made.
    if (parts.size() <= 2) return;
    registration_target& r = t->registration_targets[parts[0].to_int()];
    r.address = address;
    r.transport = transport;
    r.host = parts[1];
    r.port = parts[2];
}

void trunk_add_aadr_address(const str& key, const str& text) {
    if (trunk* t = trunk::find(key)) t->pending_aadr_addresses.insert(text);
}

void trunk_apply_discovery(const str& key) {
    trunk* t = trunk::find(key);
    if (!t) return;
    t->flow_addresses = t->pending_flow_addresses;
    t->aadr_addresses = t->pending_aadr_addresses;
    // Has to follow the change of both sets and precede the next look-up, or the source-address
    // index would go on naming trunks by their old addresses.
    trunk_addresses_changed();
    std::set<str> entries;
    for (const str& entry : t->aadr_addresses) {
        str host;
        int bits = 0;
        if (!aadr_network(entry, host, bits)) continue;
        // An aadr entry tells neither transport nor port, so it goes into both lists with port 0.
        entries.insert(whitelist_entry(access_list_id::sip_udp, bits, host, 0));
        entries.insert(whitelist_entry(access_list_id::sip_tcp, bits, host, 0));
    }
    for (const str& entry : t->flow_addresses) {
        str word, host;
        int port = 0;
        if (!trunk_flow_entry_parts(entry, word, host, port) || !is_ip_literal(host)) continue;
        // The 16 bits past the address cover the port: 48 for IPv4, 144 for IPv6. The entry thus
        // holds for this one port, unlike the aadr entries above.
        int bits = ip_adr_from_text(host).length() * 8 + 16;
        // Every transport other than UDP shares the TCP list.
        access_list_id list = word == "udp" ? access_list_id::sip_udp : access_list_id::sip_tcp;
        entries.insert(whitelist_entry(list, bits, host, port));
    }
    trunk_whitelist_replace(*t, entries);
    // Flows learned before this discovery are forgotten; until a binding has a connection again,
    // keep_alive only logs for it.
    for (trunk_registration& b : t->bindings) {
        if (b.flow_transport == sip_transport_none) continue;
        b.flow_transport = sip_transport_none;
        b.flow_address = ip_port();
        b.flow_connection.clear();
    }
    // The same choice as in the trunk identification: once aadr is set, the flow addresses no
    // longer count.
    const std::set<str>& in_use = t->aadr.empty() ? t->flow_addresses : t->aadr_addresses;
    trunk::set_registration_status(*t, -1, 0, str(), str(), str(), in_use);
    if (!in_use.empty()) {
        str list;
        for (const str& a : in_use) {
            if (!list.empty()) list += ' ';
            list += a;
        }
        tenant_log(8, *t,
                   format_text("Trunk %s (%s) is associated with the following addresses: %s",
                               {format_arg_str(t->key), format_arg_str(t->name), format_arg_str(list)}));
    }
    // Comes last, so that registrations go out with the access list already updated and the old
    // flows cleared.
    if (!t->reg_account.empty()) trunk_start_registrations(*t);
}

void trunk_start_registrations(trunk& t) {
    if (!t.concurrent_registration) {
        if (t.bindings.empty()) t.bindings.resize(1);
        t.bindings[0].keepalive_kind = t.keepalive_kind;
        t.bindings[0].keepalive_interval = t.reg_keep;
        trunk::init_registration(t, 0);
        trunk::send_registration(t, 0);
        return;
    }
    // A changed number of targets discards all bindings with their state; with an equal number
    // they are reused by position.
    if (t.bindings.size() != t.registration_targets.size()) {
        tenant_log(7, t,
                   format_text("Trunk %s (%s) has %d concurrent registrations",
                               {format_arg_str(t.key), format_arg_str(t.name),
                                format_arg_int(int(t.registration_targets.size()))}));
        t.bindings.clear();
        t.bindings.resize(t.registration_targets.size());
    }
    int n = 0;
    str key = t.key;
    std::vector<registration_target> targets;
    // Works on copies of the key and the targets, because the trunk is looked up anew in each
    // round and may be gone or changed after a registration was sent.
    for (const auto& [number, target] : t.registration_targets) targets.push_back(target);
    for (const registration_target& target : targets) {
        trunk* again = trunk::find(key);
        if (!again || n >= int(again->bindings.size())) return;
        // The binding follows the position, not the target's number: targets 10 and 20 fill
        // bindings 0 and 1, logged as registrations 1 and 2.
        trunk_registration& b = again->bindings[size_t(n)];
        b.keepalive_kind = again->keepalive_kind;
        b.keepalive_interval = again->reg_keep;
        if (b.address != target.address || b.transport != target.transport) {
            b.address = target.address;
            b.transport = target.transport;
            b.host = target.host;
            b.port = target.port;
            tenant_log(8, *again,
                       format_text("Trunk %s (%s) registration %d at %s:%s",
                                   {format_arg_str(again->key), format_arg_str(again->name), format_arg_int(n + 1),
                                    format_arg_str(sip_transport_to_text(target.transport)),
                                    format_arg_str(target.address.to_text())}));
        }
        // Cleared even for an unchanged target, so no keep-alive uses the old connection while the
        // new registration is under way.
        b.flow_connection.clear();
        trunk::init_registration(*again, n);
        trunk::send_registration(*again, n);
        n++;
    }
}

str trunk_stun_keepalive_packet() {
    str packet;
    const unsigned char header[4] = {0x00, 0x01, 0x00, 0x08};
    // The length is given explicitly because the bytes contain zeros, at which a C string would
    // end. The header's last byte, 8, is the size of the part appended after the 16 random
    // characters and must change with it.
    packet.append(reinterpret_cast<const char*>(header), 4);
    packet += random_base36_string(16);
    const unsigned char change_request[8] = {0x00, 0x03, 0x00, 0x04, 0, 0, 0, 0};
    packet.append(reinterpret_cast<const char*>(change_request), 8);
    return packet;
}

// Runs as a timer callback that carries key and index instead of a pointer. If the trunk or the
// binding is gone, it returns without starting the timer again, which ends the chain.
void trunk::keep_alive(const str& key, int index) {
    trunk* t = find(key);
    if (!t || index < 0 || index >= int(t->bindings.size())) return;
    trunk_registration& b = t->bindings[size_t(index)];
    if (!b.flow_connection.empty()) {
        sip_packet_lines lines;
        // A line end after the STUN request would break its length; the CRLF
        // goes out with the line end of a prepared text, as the double-CRLF
        // ping of RFC 5626.
        if (b.keepalive_kind == 2) lines.items.push_back(sip_packet_line{line_packet, trunk_stun_keepalive_packet()});
        else sip_packet_lines_from_text(str("\r\n"), lines);
        sip_send_by_key(t->tenant, -1, b.flow_connection, b.flow_address, lines,
                        sip_transport_to_text(b.flow_transport));
    } else {
        LOG_AT_WITH_DOMAIN(log_sip, 7, t->tenant,
                           format_text("Cannot send keep alive on trunk %s because socket is not clear",
                                       {format_arg_str(t->name)}));
    }
    // Started again even when nothing could be sent, so keep-alives resume once the binding has a
    // connection. Kind 0 or an interval below 1 stops them. The cast comes before the
    // multiplication, since an interval above 2147 would overflow 32 bits.
    if (b.keepalive_interval >= 1 && b.keepalive_kind != 0)
        b.keepalive_timer.start(control_timer_queue, int64_t(b.keepalive_interval) * 1000000,
                                callback_argument(trunk::keep_alive, key, index));
}
