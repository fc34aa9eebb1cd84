/*
 * Takes one received SIP text from its transport to the code that acts on it, dropping unwanted
 * traffic on the way. sip_transport_receive runs the checks in a fixed order, cheap ones first:
 * debug ignore list, access list, parsing, blocked user agents, served domain, keep-alive probes,
 * and repetitions last. What passes goes to travel_forward as a request or to handle_sip_response
 * as a response. An empty text is the sign that a connection closed, and takes that connection's
 * registrations with it. The received counter and the user-agent block set are state kept between
 * packets.
 */
#include "sip/transport_receive.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/log.h"
#include "net/access_list.h"
#include "net/address_watchlist.h"
#include "net/ip_port.h"
#include "sip/call_ports.h"
#include "sip/message.h"
#include "sip/pending_packets.h"
#include "sip/printer.h"
#include "sip/registrations.h"
#include "sip/request_routing.h"
#include "sip/sip_services.h"
#include "sip/stream_connections.h"
#include "sip/trunks.h"
#include "sip/uri.h"
#include "sip/via.h"
#include <set>
#include <vector>

provider<void(const str&, int)> clear_request_timeout("clear_request_timeout", provider_need::required);
provider<void(int, bool, const str&, const ip_port&, const ip_port&)> pcap_add_sip("pcap_add_sip",
                                                                                    provider_need::optional);

namespace {

// Counts parsed messages that passed the length and access checks, including those a later filter
// or the repetition check drops.
uint64_t received_count = 0;

// The user-agent block set and the setting text it was made from.
struct block_set {
    // Makes the first call go through the parsing even when the setting is empty, since source
    // starts out empty too and would compare as unchanged.
    bool built = false;
    str source;
    std::set<str> words;
};
block_set user_agents;

const str blank(" ");

// Reparses the setting only when its text changed, so it can be called for every request. Spaces
// part the words, quotes keep spaces inside a word, and a backslash takes the next character
// literally, inside quotes as well. Quotes do not end a word: a"b c"d becomes the single word ab
// cd.
void update_block_set() {
    const str& text = setting_value(setting_blacklist_user_agent);
    if (user_agents.built && text == user_agents.source) return;
    user_agents.built = true;
    user_agents.source = text;
    user_agents.words.clear();
    str word;
    bool escape = false, quoted = false;
    for (int i = 0; i < text.length(); i++) {
        char c = char(text.at(i));
        if (escape) {
            word += c;
            escape = false;
        } else if (c == '\\') {
            escape = true;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            // Several spaces in a row leave an empty word, which must not enter the set.
            if (!word.empty()) user_agents.words.insert(word);
            word = str();
        } else {
            word += c;
        }
    }
    // The last word has no space behind it, so it is stored here.
    if (!word.empty()) user_agents.words.insert(word);
    if (!log_enabled(log_sip, 5)) return;
    str listed;
    for (const str& w : user_agents.words) {
        if (!listed.empty()) listed += ' ';
        listed += '"';
        listed += w;
        listed += '"';
    }
    log_message(log_sip, 5, 0, format_text("Ignore traffic from user-agents %s", {format_arg_str(listed)}));
}

// The first word of the User-Agent up to its first "/".
str user_agent_word(const sip_message& request) {
    static const str user_agent("User-Agent");
    str word = request.get_header(user_agent, empty_str).word(0, blank);
    int slash = word.find('/');
    return slash < 0 ? word : word.left(slash);
}

bool domain_alias_named(const str& name) { return domain_find_by_name_exact(name) != 0; }

// Step 8: a request to a domain that this system does not serve.
bool wrong_domain(const sip_message& request) {
    if (domain_alias_named(str("localhost"))) return false;
    if (domain_alias_named(request.request_uri.get_host_lower())) return false;
    if (!identify_trunk(request, true).empty()) return false;
    return !sip_call_id_known(request);
}

// Step 9: the keep-alive probes answered on the spot.
bool is_keep_alive(const sip_message& request, const str& transport) {
    if (request.via.empty()) return false;
    if (request.method == sip_method_ping) return true;
    return request.method == sip_method_notify && transport.equals_nocase("udp") &&
           request.get_header(str("Event"), str("o")).equals_nocase("keep-alive");
}

// WebSocket traffic is transport-authenticated only when the account logged
// in on its connection is the account of its From.
bool websocket_sender_logged_in(const sip_message& message) {
    int id = 0;
    if (!stream_connection_id(message.connection_key, id)) return false;
    int account = stream_connection_account(id);
    if (account <= 0) return false;
    // The From host must name a tenant and the From user must resolve there to the logged-in
    // account, so a login does not vouch for another account's name.
    int tenant = domain_find_by_name_exact(message.from.uri.get_host_lower());
    return tenant > 0 && account_find_by_alias(tenant, message.from.uri.get_user()) == account;
}

}  // namespace

void deliver_sip_packet(const str& key, const str& text, const ip_port& remote, const ip_port& local,
                        const str& transport, const str& extra, int access_state) {
    sip_transport_receive(key, text, remote, local, transport, extra, access_state);
}

uint64_t sip_received_count() { return received_count; }

void sip_transport_receive(const str& key, const str& text, const ip_port& remote, const ip_port& local,
                           const str& transport, const str& trunk_name, int access_state) {
    if (sip_debug_ignored(remote.adr, true)) return;
    if (text.empty()) {
        sip_connection_gone(key, remote);
        return;
    }
    // Drops tiny texts such as the double line break (four characters) clients send to keep a
    // connection open. They are neither counted nor logged.
    if (text.length() <= 4) return;
    bool websocket = transport == "ws";
    // A WebSocket is handled as TLS from here on, so it is checked against the TCP access list;
    // the websocket flag keeps the difference.
    str effective = websocket ? str("tls") : transport;
    sip_transport code = sip_transport_from_text(effective);
    // A caller that has already read the access list passes its result and saves the second
    // lookup. A negative state drops the packet before it is parsed; state 1 also exempts a
    // request from the domain check below.
    int state =
        access_state != access_state_unread
            ? access_state
            : access_list_state(remote, code == sip_transport_udp ? access_list_id::sip_udp : access_list_id::sip_tcp);
    if (state < 0) {
        if (log_enabled(log_sip, 9))
            log_message(log_sip, 9, 0, format_text("Traffic from %s ignored", {format_arg_str(remote.to_text())}));
        return;
    }
    sip_message message = sip_message::from_text(text, code);
    message.remote_address = remote;
    message.local_address = local;
    message.transport = code;
    message.connection_key = key;
    message.set_trunk_key(trunk_name);
    message.arrival_time = usec_time::now();
    message.websocket = websocket;
    // Needs the connection key set above, because the check finds the logged-in account through
    // it.
    message.transport_authenticated = websocket && websocket_sender_logged_in(message);
    received_count++;
    if (message.is_request) {
        // The tags are swapped between the two cases so that this side's tag comes first. With our
        // tag A and the peer's B, a request from the peer has To A and From B, a response to our
        // request has From A and To B; both look up A, B.
        message.call_port_index = find_call_port(message.call_id, message.to.tag, message.from.tag, false);
    } else {
        message.call_port_index = find_call_port(message.call_id, message.from.tag, message.to.tag, false);
    }
    // Logged ahead of the filters below, so the packet log also shows messages that are then
    // dropped.
    log_received_message(message);
    if (message.is_request) {
        str agent = user_agent_word(message);
        if (!agent.empty()) {
            update_block_set();
            if (user_agents.words.count(agent)) {
                if (log_enabled(log_sip, 9))
                    log_message(log_sip, 9, 0,
                                format_text("Traffic from %s ignored because of user-agent %s",
                                            {format_arg_str(remote.to_text()), format_arg_str(agent)}));
                return;
            }
        }
        if (state != 1 && setting_value(setting_ignore_wrong_domain) == "true" && wrong_domain(message)) {
            if (log_enabled(log_sip, 9))
                log_message(log_sip, 9, 0,
                            format_text("Traffic from %s ignored because domain %s was not found",
                                        {format_arg_str(remote.to_text()),
                                         format_arg_str(message.request_uri.get_host_lower())}));
            return;
        }
        if (is_keep_alive(message, effective)) {
            sip_message response = sip_message::make_response(200, str("Keep Alive"), message);
            sip_packet_lines lines;
            response.to_lines(lines);
            // Answered straight on the connection it came from, with no domain (0) and no call
            // (-1), and without reaching the repetition check or the routing.
            send_sip_lines(0, -1, key, remote, lines, response.cseq_method, false);
            return;
        }
    }
    // Runs before the repetition check, so a call's own logs also show repeated packets, and a
    // repeated response still clears the request timeout.
    if (call_port* port = call_port_find(message.call_port_index)) {
        log_received_for_domain(message, port->domain_id, port->index);
        call_port_log_sip(*port, true, text, remote, local);
        if (!message.is_request) clear_request_timeout(str(port->index), message.status);
    }
    if (message_repetition(message)) {
        LOG_AT(log_sip, 9, 0, str("Message repetition, packet dropped"));
        return;
    }
    if (message.is_request) {
        apply_rport_received(message, remote);
        travel_forward(message);
    } else {
        handle_sip_response(message);
    }
}

bool sip_call_id_known(const sip_message& message) {
    // Here call_port_index is the table keyed by Call-ID, not the message's field of the same
    // name.
    return registration_find(message.call_id) != nullptr || call_port_index.count(message.call_id) != 0;
}

// The setting is a list of addresses parted by blanks. An entry with "i:" applies to received
// packets only, one with "o:" to sent packets only, and one without a prefix to both. The first
// empty word ends the list.
bool sip_debug_ignored(const str& address, bool inbound) {
    const str& setting = setting_value(setting_siptestblock);
    if (setting.empty()) return false;
    for (int n = 0;; n++) {
        str entry = setting.word(n, blank);
        if (entry.empty()) return false;
        str address_text = entry;
        const char* form = "Debug: Ignore packet with %s";
        if (entry.starts_with("i:")) {
            if (!inbound) continue;
            address_text = entry.substr(2);
            form = "Debug: Ignore packet from %s";
        } else if (entry.starts_with("o:")) {
            if (inbound) continue;
            address_text = entry.substr(2);
            form = "Debug: Ignore packet to %s";
        }
        if (ip_adr_from_text(address_text) != address) continue;
        LOG_AT(log_sip, 5, 0, format_text(form, {format_arg_str(entry)}));
        return true;
    }
}

void log_received_message(const sip_message& message) {
    if (!log_enabled(log_packets, 5)) return;
    int setting = setting_log_sip_other;
    const str& method = message.cseq_method;
    // The order decides: REGISTER keeps its own setting even within a call, while a NOTIFY
    // belonging to a known call falls under the dialog setting and only one outside a call under
    // the subscription setting. Responses are sorted by their CSeq method.
    if (method == sip_method_register) setting = setting_log_sip_register;
    else if (method == sip_method_invite || method == sip_method_cancel || method == sip_method_ack ||
             method == sip_method_bye || call_port_find(message.call_port_index))
        setting = setting_log_sip_dialog;
    else if (method == sip_method_subscribe || method == sip_method_notify) setting = setting_log_sip_subnot;
    // Only the exact value "false" silences a group, and an address on the watchlist is logged
    // even then.
    if (setting_value(setting) == "false" && !sip_watchlist_contains(message.remote_address.adr)) return;
    log_message(log_packets, 5, 0, format_text("SIP Rx %s:", {format_arg_str(message.remote_address.to_text())}),
                message.raw_text);
}

void call_port_log_sip(call_port& port, bool received, const str& text, const ip_port& remote, const ip_port& local) {
    pcap_add_sip(port.index, received, text, remote, local);
    call_port_charge_unproven(port, size_t(text.length()));
}

void log_received_for_domain(sip_message& message, int tenant, int call_port_index) {
    if (tenant == 0 || message.local_origin) return;
    // Set before the test for an earlier log, so a later call can still assign the tenant although
    // the text is not logged twice.
    message.log_domain = tenant;
    if (message.rx_logged) return;
    // Marked before the tenant's filter is asked, so a message the filter declines is not offered
    // again.
    message.rx_logged = true;
    if (!domain_rx_log_wants(tenant, message.cseq_method, message.remote_address, call_port_index)) return;
    log_message_for_domain(log_packets, 5, tenant,
                           format_text("SIP Rx %s:", {format_arg_str(message.remote_address.to_text())}),
                           message.raw_text);
}

void sip_connection_gone(const str& key, const ip_port& remote) {
    str prefix = key.field(0, ':');
    if (prefix != "tcp" && prefix != "tls") return;
    LOG_AT(log_sip, 7, 0, format_text("Connection from %s closed", {format_arg_str(remote.to_text())}));
    sip_transport code = sip_transport_from_text(prefix);
    for (const str& call_id : registration_index_call_ids(registration_index_key(prefix, remote))) {
        sip_registration* r = registration_find(call_id);
        if (!r) continue;
        int tenant = r->tenant;
        // A registration goes only when both address and transport are those of the closed
        // connection. One that has a different source by now stays, with a log line showing both
        // addresses.
        if (r->source == remote && r->transport == code) {
            str text = format_text("Registration %s closed connection, removing it", {format_arg_str(call_id)});
            LOG_AT(log_register, 6, 0, text);
            if (tenant > 0 && log_enabled_for_domain(log_register, 6, tenant))
                log_message_for_domain(log_register, 6, tenant, text);
            remove_registration(call_id);
        } else {
            str text = format_text("Registration %s closed connection, but address %s does not match %s",
                                   {format_arg_str(call_id), format_arg_str(remote.to_text()),
                                    format_arg_str(r->source.to_text())});
            LOG_AT(log_register, 4, 0, text);
            if (tenant > 0 && log_enabled_for_domain(log_register, 4, tenant))
                log_message_for_domain(log_register, 4, tenant, text);
        }
    }
}

// Address, port and transport are left as placeholders in braces, to be filled in once the way out
// is known. The transport parameter is left out for UDP keys, as SIP assumes UDP for a plain
// address without one.
sip_uri connection_contact_uri(const str& key) {
    sip_uri uri = sip_uri::from_parts(str("sip"), str(), str("{x-pre-contact-adr}"), str("{x-pre-contact-port}"));
    if (!key.starts_with("udp:")) uri.set_parameter(str("transport"), str("{x-pre-trans}"));
    return uri;
}
