/*
 * Turns the printed lines of a SIP message into the text that goes on the wire. assemble_sip_text
 * walks the lines in order and passes start line, expandable headers and body through
 * append_expanded_macros, which finds each known macro and asks expansion for its value. The
 * values come from the leaving connection's local address, transport and key, from the call port
 * and from the settings. The body is held back until its macros are replaced, because the
 * Content-Length counts its final bytes. The split rules of contactmethod are the state kept
 * between messages.
 */
#include "sip/sip_text.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/str.h"
#include "net/ip_port.h"
#include "sip/address_representation.h"
#include "sip/call_ports.h"
#include "sip/char_classes.h"
#include "sip/printer.h"
#include "sip/sip_clients.h"
#include "sip/stream_connections.h"
#include <cstring>
#include <vector>

// media_port calls this without asking whether it was filled, hence required; provisioning_host
// may stay unfilled, so contact_address_for_mode asks provided() first and falls back to the local
// address.
provider<int(const call_port&, call_port_offer&, const str&)> call_port_media_local_port("call_port_media_local_port",
                                                                                        provider_need::required);
provider<str(int, const str&)> provisioning_host("provisioning_host", provider_need::optional);

namespace {

enum class macro : uint8_t {
    trans, adr, port, server_port, contact_adr, trunk_adr, contact_port, alias, adrs, ipv, lport, cport, vlport,
    vcport, tport, avp
};

struct macro_name {
    const char* token;
    int length;   // known here: every line of every message with a brace asks
    macro kind;
};

// sizeof counts the closing zero byte of the literal, so one is taken off: "{x-pre-adr}" has a
// sizeof of 12 and a length of 11. The text must be a literal, since a pointer would give the
// pointer's size.
#define MACRO_NAME(text, kind) {text, int(sizeof(text) - 1), kind}
const macro_name macro_names[] = {
    MACRO_NAME("{x-pre-trans}", macro::trans),
    MACRO_NAME("{x-pre-adr}", macro::adr),
    MACRO_NAME("{x-pre-port}", macro::port),
    MACRO_NAME("{x-pre-server-port}", macro::server_port),
    MACRO_NAME("{x-pre-contact-adr}", macro::contact_adr),
    MACRO_NAME("{x-pre-trunk-adr}", macro::trunk_adr),
    MACRO_NAME("{x-pre-contact-port}", macro::contact_port),
    MACRO_NAME("{x-pre-alias}", macro::alias),
    MACRO_NAME("{x-pre-adrs}", macro::adrs),
    MACRO_NAME("{x-pre-ipv}", macro::ipv),
    MACRO_NAME("{x-pre-lport}", macro::lport),
    MACRO_NAME("{x-pre-cport}", macro::cport),
    MACRO_NAME("{x-pre-vlport}", macro::vlport),
    MACRO_NAME("{x-pre-vcport}", macro::vcport),
    MACRO_NAME("{x-pre-tport}", macro::tport),
    MACRO_NAME("{x-pre-avp}", macro::avp),
};
#undef MACRO_NAME

// The macro a token from "{" to "}" names; false for any other text in braces.
bool find_macro(const char* token, int n, macro& kind) {
    // The length test comes first so that the seven prefix bytes can be read.
    if (n < 9 || memcmp(token, "{x-pre-", 7) != 0) return false;
    for (const macro_name& m : macro_names) {
        // Equal lengths keep both reads in bounds, and the prefix checked above is not compared
        // again: for "{x-pre-adr}" only the four bytes "adr}" are.
        if (m.length == n && memcmp(m.token + 7, token + 7, size_t(n - 7)) == 0) {
            kind = m.kind;
            return true;
        }
    }
    return false;
}

// A negative index stands for a message without a call port; it gives null like an index that
// finds none, so callers test one thing.
call_port* existing_port(int index) {
    call_port* port = index >= 0 ? call_port_find(index) : nullptr;
    return port;
}

// The text after the key's kind, as a connection id; -1 when the key is of
// another kind.
int key_id(const str& key, const char* kind) {
    int n = int(strlen(kind));
    // At least one character must follow the colon: "tls:12" with kind "tls" gives 12, "tls:"
    // gives -1. The comparison starts at the first byte, so "ctls:5" is not taken for a "tls" key.
    if (key.length() <= n + 1 || memcmp(key.data(), kind, size_t(n)) != 0 || key.at(n) != ':') return -1;
    return key.substr(n + 1).to_int();
}

str local_representation(const ip_port& local, bool bracket) {
    return sip_address_representation(ip_adr_to_text(local.adr, bracket));
}

// The address of the mode rule for a connection whose default name is given.
str contact_address_for_mode(int domain, int index, const ip_port& local, bool trunk_macro, const str& default_name) {
    str mode;
    int tenant = domain;
    // An existing call port decides by its own trunk, User-Agent and tenant, and then trunk_macro
    // and domain are not used. Without one the macro's name tells trunk from phone, and the empty
    // User-Agent keeps rules for a particular agent from fitting.
    if (call_port* port = existing_port(index)) {
        mode = contact_address_mode(!port->trunk_id.empty(), port->remote_user_agent);
        tenant = port->domain_id;
    } else {
        mode = contact_address_mode(trunk_macro, str());
    }
    if (mode == "ip") return local_representation(local, true);
    if (mode == "adr") return domain_name(tenant);
    // Without phone provisioning the phone reaches the system at the address itself.
    if (mode == "prov")
        return provisioning_host.provided() ? provisioning_host(tenant, ip_adr_to_text(local.adr, false))
                                            : local_representation(local, true);
    // Reached when no rule fits and when the mode is a word not handled above.
    return default_name;
}

str contact_address(int domain, int index, const ip_port& local, const str& transport, const str& key,
                    bool trunk_macro) {
    str name;
    // Only TLS follows the contactmethod rules. For other transports, for a key that is no "tls:"
    // key and for a connection already gone the name stays empty, and the bracketed local address
    // is used.
    if (transport == "tls") {
        // No TLS session names its certificate yet, so the rule's default is
        // empty; client connections have no name of their own until they exist.
        int id = key_id(key, "tls");
        if (id >= 0 && stream_connection_exists(id))
            name = contact_address_for_mode(domain, index, local, trunk_macro, str());
    }
    return name.empty() ? local_representation(local, true) : name;
}

// The port is looked for in three places: the live TCP or TLS connection the key names, then the
// client connection of a "ctcp:" or "ctls:" key, then the local address handed in. A connection
// that has ended meanwhile falls through to the next place.
str contact_port(const ip_port& local, const str& transport, const str& key) {
    if (transport == "tcp" || transport == "tls") {
        int id = key_id(key, "tcp");
        if (id < 0) id = key_id(key, "tls");
        if (id >= 0 && stream_connection_exists(id)) return str(stream_connection_local_address(id).port);
    }
    uint32_t client_id = 0;
    // Only a client connection's key names one; most keys are of a UDP socket.
    if ((key.starts_with("ctcp:") || key.starts_with("ctls:")) && sip_client_id(key, client_id) &&
        sip_client_find(client_id)) return str(int(sip_client_local_port(client_id)));
    return str(local.port);
}

// The configured media address, without brackets.
str media_address(const ip_port& local) {
    // An unset bind address, one that does not parse and the wildcard itself all become the same
    // raw value here, so a single comparison below tells whether a specific address was
    // configured.
    static const str any4('\0', 4), any6('\0', 16);
    str bind4 = setting_value(setting_port_bind4), bind6 = setting_value(setting_port_bind6);
    str raw4 = bind4.empty() ? str() : ip_adr_from_text(bind4);
    str raw6 = bind6.empty() ? str() : ip_adr_from_text(bind6);
    if (raw4.length() != 4) raw4 = any4;
    if (raw6.length() != 16) raw6 = any6;
    // The family of the local address picks the setting: an IPv4 way out never shows the IPv6 bind
    // address, nor the other way round.
    if (local.adr.length() == 4 && raw4 != any4) return sip_address_representation(ip_adr_to_text(raw4, false));
    if (local.adr.length() == 16 && raw6 != any6) return sip_address_representation(ip_adr_to_text(raw6, false));
    return local_representation(local, false);
}

// The offset turns the media port into its neighbour for the cport and vcport macros: a local
// audio port of 4000 gives 4001. Without a call port the result is empty, so the macro vanishes
// from the text.
str media_port(int index, const char* type, int offset) {
    call_port* port = existing_port(index);
    if (!port) return str();
    // The call may allocate the port and write the offer, so expanding a media macro can change
    // the call port.
    return str(call_port_media_local_port(*port, port->offer, str(type)) + offset);
}

str expansion(macro kind, int domain, int index, const ip_port& local, const str& transport, const str& key) {
    switch (kind) {
    case macro::trans: return transport;
    case macro::adr: return local_representation(local, true);
    case macro::port: return str(local.port);
    case macro::server_port: {
        if (transport == "tls")
            return server_port_for_address(setting_value(setting_ip_sip_tls_port), local.adr, str("5061"));
        if (transport == "tcp")
            return server_port_for_address(setting_value(setting_ip_sip_tcp_port), local.adr, str("5060"));
        return server_port_for_address(setting_value(setting_ip_sip_udp_port), local.adr, str("5060"));
    }
    case macro::contact_adr: return contact_address(domain, index, local, transport, key, false);
    case macro::trunk_adr: return contact_address(domain, index, local, transport, key, true);
    case macro::contact_port: return contact_port(local, transport, key);
    // The value brings its own semicolon, so the printed line must not put one before the macro;
    // on other transports nothing is left behind.
    case macro::alias: return transport == "tls" ? str(";alias") : str();
    case macro::adrs: return media_address(local);
    case macro::ipv: return local.adr.length() == 16 ? str("IP6") : str("IP4");
    case macro::lport: return media_port(index, "audio", 0);
    case macro::cport: return media_port(index, "audio", 1);
    case macro::vlport: return media_port(index, "video", 0);
    case macro::vcport: return media_port(index, "video", 1);
    case macro::tport: return media_port(index, "image", 0);
    case macro::avp: {
        call_port* port = existing_port(index);
        if (!port) return str();
        return port->webrtc ? str("UDP/TLS/RTP/SAVPF") : str("RTP/AVP");
    }
    }
    return str();
}

// The rules of contactmethod, split again when the setting's text changed.
struct contact_rules {
    str text;
    // Tells a cache that was never filled from one filled from an empty setting, as the texts
    // alone would compare equal.
    bool parsed = false;
    std::vector<str> rules;
};
contact_rules cached_rules;

}  // namespace

bool append_expanded_macros(const sip_macro_context& context, const char* d, int n, str& out) {
    if (n < 4 || !memchr(d, '{', size_t(n))) return false;
    int copied = 0, i = 0;
    while (n - i >= 4) {
        // The search leaves out the last three bytes, where no macro could begin; the loop's
        // condition keeps the count at one or more.
        const char* open = static_cast<const char*>(memchr(d + i, '{', size_t(n - 3 - i)));
        if (!open) break;
        int p = int(open - d);
        const char* close = static_cast<const char*>(memchr(d + p, '}', size_t(n - p)));
        // With no closing brace after this one, no later opening brace can have one either.
        if (!close) break;
        int q = int(close - d);
        macro kind;
        // After an unknown token the search goes on just behind its opening brace, not behind the
        // closing one. In "{a{x-pre-adr}" the first token spans all 13 bytes and is no macro; the
        // next search starts at 1, finds the brace at 2 and expands the inner macro.
        if (!find_macro(d + p, q - p + 1, kind)) {
            // Braces of a JSON body or a display name are the message's own text.
            i = p + 1;
            continue;
        }
        // A value is seldom much longer than its macro's name: one room for the whole text.
        if (copied == 0) out.reserve(out.length() + n + 64);
        out.append(d + copied, p - copied);
        out += expansion(kind, context.domain, context.call_port_index, *context.local, *context.transport,
                         *context.connection_key);
        // Both marks move past the closing brace, and the value just appended is not searched
        // again. In "a{x-pre-port}b" the macro spans 1 to 12, so copied becomes 13 and the tail is
        // the single byte "b".
        copied = i = q + 1;
    }
    // copied is at least 1 once a macro was replaced, so zero means that nothing was appended to
    // out.
    if (copied == 0) return false;
    out.append(d + copied, n - copied);
    return true;
}

str expand_pre_transport_macros(int domain, int call_port_index, const str& text, const ip_port& local,
                                const str& transport, const str& connection_key) {
    sip_macro_context context{domain, call_port_index, &local, &transport, &connection_key};
    str out;
    if (!append_expanded_macros(context, text.data(), text.length(), out)) return text;
    return out;
}

void assemble_sip_text(int domain, int call_port_index, const sip_packet_lines& lines, const ip_port& local,
                       const str& transport, const str& connection_key, str& text, str& cseq_method) {
    // The text is written into one buffer reserved for the lines as they stand
    // (a macro's value is seldom longer than its name): appended line by line
    // to a text that began as a copy of the start line, it was copied and
    // grown again several times for every packet.
    // A finished datagram is taken as it stands: no room is made for it.
    int room = 48;
    bool finished = false;
    // A first pass only adds up the lengths and looks for a finished datagram, so that the room is
    // reserved once before anything is written.
    for (const sip_packet_line& l : lines.items) {
        room += l.text.length();
        finished = finished || l.kind == line_packet;
    }
    text.clear();
    if (!finished) text.reserve(room);
    auto put = [&text](const str& part) { text.append(part.data(), part.length()); };
    str length_name, body;
    bool has_length = false;
    for (const sip_packet_line& l : lines.items) {
        switch (l.kind) {
        case line_start: {
            str start = expand_pre_transport_macros(domain, call_port_index, l.text, local, transport, connection_key);
            // The start line begins the text, whatever came before it.
            if (text.empty()) put(start);
            else text = start;
            break;
        }
        case line_header_expand:
            put(expand_pre_transport_macros(domain, call_port_index, l.text, local, transport, connection_key));
            break;
        case line_header: put(l.text); break;
        case line_packet:
            // A STUN keep-alive's bytes are the whole datagram or stream piece.
            text = l.text;
            return;
        case line_content_length:
            // Only the header's name is kept for now: the number depends on the expanded body,
            // which may come later in the lines. The header is therefore written last, wherever
            // its line stood.
            length_name = l.text;
            has_length = true;
            break;
        case line_body:
            if (!l.text.empty())
                body = expand_pre_transport_macros(domain, call_port_index, l.text, local, transport, connection_key);
            break;
        // Set only by a line of this kind; without one the caller's string keeps what it held.
        case line_cseq_method: cseq_method = l.text; break;
        default: break;
        }
    }
    // The blank line ends the headers; a body is written only together with a Content-Length.
    if (!has_length) {
        text.append("\r\n", 2);
        return;
    }
    put(length_name);
    text.append(": ", 2);
    // Room for the ten digits a 32-bit number can have. They are filled in from the back: 305 puts
    // '5', '0' and '3' at 11, 10 and 9, and the text starts at 9. The loop runs at least once, so
    // an empty body gives "0".
    char digits[12];
    int at = int(sizeof digits);
    unsigned v = unsigned(body.length());
    do {
        digits[--at] = char('0' + v % 10);
        v /= 10;
    } while (v > 0);
    text.append(digits + at, int(sizeof digits) - at);
    text.append("\r\n\r\n", 4);
    put(body);
}

str contact_address_mode(bool trunk, const str& user_agent) {
    str setting = setting_value(setting_contactmethod);
    // Comparing the whole text makes a changed setting take effect with the next message, while an
    // unchanged one is not split again.
    if (!cached_rules.parsed || cached_rules.text != setting) {
        cached_rules.text = setting;
        cached_rules.parsed = true;
        cached_rules.rules.clear();
        for (int i = 0;; i++) {
            str rule = setting.word(i, blank_chars);
            if (rule.empty()) break;
            cached_rules.rules.push_back(rule);
        }
    }
    str lower_agent = user_agent.to_lower();
    // The first fitting rule wins, so their order counts. With "trunk:ip abc*:adr *:prov" a trunk
    // gets "ip", a phone whose User-Agent begins with "ABC" gets "adr" and other phones get
    // "prov"; a "*" rule placed first would hide the rest.
    for (const str& rule : cached_rules.rules) {
        int colon = rule.find(':');
        if (colon < 0) continue;
        str first = rule.left(colon), mode = rule.substr(colon + 1);
        if (first == "*") return mode;
        if (first == "trunk") {
            if (trunk) return mode;
            continue;
        }
        if (first == "phone") {
            if (!trunk) return mode;
            continue;
        }
        // Agent rules serve trunks and phones alike and ignore case, unlike the words "trunk" and
        // "phone". They need a trailing "*" and a mode without a further colon.
        if (!user_agent.empty() && first.ends_with("*") && mode.find(':') < 0 &&
            lower_agent.starts_with(first.left(first.length() - 1).to_lower()))
            return mode;
    }
    return str();
}

str server_port_for_address(const str& setting_text, const str& local_adr, const str& default_port) {
    // Entries with an address go first, wherever they stand: with a plain 5070 before an entry for
    // the local address with port 5080, that address gets 5080 and others get 5070. Raw addresses
    // are compared, so the spelling in the setting does not matter.
    for (int i = 0;; i++) {
        str entry = setting_text.word(i, blank_chars);
        if (entry.empty()) break;
        if (entry.is_integer()) continue;
        str port = address_port_part(entry);
        if (port.is_integer() && ip_adr_from_text(address_host_part(entry)) == local_adr) return port;
    }
    for (int i = 0;; i++) {
        str entry = setting_text.word(i, blank_chars);
        if (entry.empty()) break;
        if (entry.is_integer()) return entry;
    }
    return default_port;
}
