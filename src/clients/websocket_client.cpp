/*
 * Runs WebSocket connections as a client: it resolves the host, connects to one address after
 * another, sends the HTTP upgrade, then exchanges masked frames and reports to handlers. Clients
 * live in one map, and timers, DNS answers and descriptor events carry an id that is looked up
 * again on arrival, so a late event for an erased client finds nothing. Received bytes go from
 * client_ready through on_data, and through the TLS session if there is one, into receive_buffer,
 * which handshake_answer reads until the upgrade succeeds and parse_frames afterwards. A handler
 * may erase its own client, so code that runs after a handler looks the id up again or holds a
 * handler_guard.
 */
#include "clients/websocket_client.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/callback.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "crypto/tls.h"
#include "net/address_watchlist.h"
#include "net/descriptor_table.h"
#include "net/dns_resolver.h"
#include "net/ip_port.h"
#include "util/address.h"
#include "util/encoding.h"
#include "util/random.h"
#include "util/text.h"
#include <cstring>

namespace {

// Counts upwards and is not reset when clients go, so a timer or DNS answer still holding an old
// id does not reach a newer client.
int last_id = 0;

const char* const base62 = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

websocket_client* find(int id) {
    auto it = websocket_clients().find(id);
    return it == websocket_clients().end() ? nullptr : &it->second;
}

// The system log and the tenant's own log are judged separately, so a line can reach either one,
// both or neither. A tenant_id of 0 has no log of its own.
void log_line(const websocket_client& c, int level, const str& text, bool tenant_too = true) {
    bool system = log_enabled(log_webclient, level);
    bool own = tenant_too && c.tenant_id > 0 && log_enabled_for_domain(log_webclient, level, c.tenant_id);
    if (system) log_message(log_webclient, level, c.tenant_id, text);
    if (own) log_message_for_domain(log_webclient, level, c.tenant_id, text);
}

// The text is formatted after one of the two logs has asked for the level, so a quiet log costs no
// formatting. The pattern must begin with a %d for the client's id, and at least one further
// argument is needed; lines with the id alone use LOG_AT.
#define WS_LOG(client, level, pattern, ...)                                                                   \
    do {                                                                                                      \
        if (log_enabled(log_webclient, level) ||                                                              \
            ((client).tenant_id > 0 && log_enabled_for_domain(log_webclient, level, (client).tenant_id)))    \
            log_line(client, level, format_text(pattern, {format_arg_int((client).id), __VA_ARGS__}));       \
    } while (0)

// Carries the TLS session's output to the socket. The key is the client's id as decimal text, the
// same text that write and on_data pass in.
bool tls_write(const str& key, const str& bytes) {
    websocket_client* c = find(key.to_int());
    if (!c || !c->socket.is_open()) return false;
    c->socket.send(bytes);
    return true;
}

// Decrypted bytes are only collected here; on_data parses them once tls_owner_receive has
// returned, so no handler runs inside the TLS code.
void tls_input(const str& key, const str& plaintext) {
    websocket_client* c = find(key.to_int());
    if (c) c->receive_buffer += plaintext;
}

const tls_owner websocket_tls_owner{tls_write, tls_input, nullptr, nullptr};

// Asked for the current interest of the descriptor. Write interest is needed while connecting,
// because writability is what reports the end of a connect, and while output is queued; asking for
// it at other times would wake the loop for nothing.
uint8_t client_wants(int id) {
    websocket_client* c = find(id);
    if (!c) return wants_nothing;
    return c->state == websocket_connecting || c->socket.has_pending_output() ? uint8_t(wants_read_write)
                                                                               : uint8_t(wants_read);
}

void erase_now(int id);

// Handles the writable side first, since it may finish the connect, and then reads. Returns 1 when
// bytes were received and processed, otherwise 0.
int client_ready(int, int id, const descriptor_ready& ready) {
    websocket_client* c = find(id);
    if (!c) return 0;
    if (ready.writable) {
        if (c->state == websocket_connecting) {
            // Negative means the attempt failed, positive that it is connected, and 0 leaves it
            // pending. After a failure on_disconnect may already have started the next address on
            // a new socket, so this event must not go on to read.
            int result = c->socket.finish_connect();
            if (result < 0) {
                c->on_disconnect();
                return 0;
            }
            if (result > 0) c->on_connected();
        } else if (c->socket.has_pending_output()) {
            // Sending an empty text adds nothing and pushes out what is still queued.
            c->socket.send(str());
        }
    }
    // The writable step may have changed the client or its socket, so both are checked afresh. A
    // failed descriptor is read as well, so that bytes which arrived before the failure are still
    // delivered.
    c = find(id);
    if (!c || (!ready.readable && !ready.failed) || !c->socket.is_open() || c->socket.is_connecting()) return 0;
    str bytes = c->socket.receive();
    if (bytes.empty()) {
        // An empty reception alone is no disconnect; it counts as one when the peer has closed or
        // the descriptor failed.
        if (c->socket.peer_closed() || ready.failed) c->on_disconnect();
        return 0;
    }
    c->on_data(bytes);
    // A rejected upgrade leaves the table before the next poll.
    c = find(id);
    // The erasure happens here and not in handshake_answer, because that method still runs on the
    // object that would be destroyed.
    if (c && c->state == websocket_rejected && c->handler_depth == 0) {
        if (log_enabled(log_webclient, 7))
            log_line(*c, 7, format_text("Closing websocket connection %d", {format_arg_int(id)}));
        erase_now(id);
    }
    return 1;
}

// Destroys the client at once, whatever its handler_depth. The timer and the descriptor entry go
// before the map entry, and a pointer or reference to the client is invalid afterwards.
void erase_now(int id) {
    websocket_client* c = find(id);
    if (!c) return;
    c->t.cancel();
    c->release_socket();
    websocket_clients().erase(id);
}

// A handler may close or destroy its own client: the client stays until the
// handler returns.
struct handler_guard {
    // The id is held instead of a pointer because the client may be gone by the time the guard
    // ends.
    int id;
    explicit handler_guard(int client) : id(client) {
        if (websocket_client* c = find(id)) c->handler_depth++;
    }
    ~handler_guard() {
        websocket_client* c = find(id);
        if (!c) return;
        c->handler_depth--;
        // Guards can nest, for example when on_data calls parse_frames and a handler there
        // triggers another one. With a depth of 2 the inner guard leaves 1 and keeps the client;
        // the outer one reaches 0 and carries out the postponed erasure.
        if (c->handler_depth == 0 && c->erase_wanted) erase_now(id);
    }
};

// The length of the header block at the front (leading blanks counted in),
// ended by the first empty line (CRLF CRLF, CR CR or LF LF); 0 while incomplete.
int header_block_length(const str& buffer) {
    // Blanks at the front are skipped for the search but stay in the returned length, so the
    // caller cuts them off together with the block.
    int start = 0;
    while (start < buffer.length() && (buffer.at(start) == ' ' || buffer.at(start) == '\t')) start++;
    int best = -1;
    // The ending that finishes first wins, whichever kind it is. For "HTTP/1.1 101 X" followed by
    // CRLF CRLF the match is at 14 and the result is 18.
    for (const char* end : {"\r\n\r\n", "\r\r", "\n\n"}) {
        int at = buffer.find(str(end), start);
        if (at >= 0 && (best < 0 || at + int(strlen(end)) < best)) best = at + int(strlen(end));
    }
    return best < 0 ? 0 : best;
}

// Binary payloads would spoil a log, so text that is not valid UTF-8 is shown in hexadecimal.
str printable(const str& text) { return is_valid_utf8(text) ? text : hex_encode(text, false); }

}  // namespace

// A std::map keeps its elements in place when others are added or erased, so a reference to one
// client survives the creation of another.
std::map<int, websocket_client>& websocket_clients() {
    static std::map<int, websocket_client> clients;
    return clients;
}

// Masking is an exclusive or with the four key bytes in turn, so the same call masks and unmasks:
// 0x41 with key byte 0x0f gives 0x4e, and 0x4e gives 0x41 again. Payload byte 5 uses key byte 1. A
// key shorter than four bytes leaves the payload unchanged.
str websocket_mask(const str& payload, const str& key) {
    str out = payload;
    if (key.length() < 4 || out.empty()) return out;
    char* p = out.writable_data();
    for (int i = 0; i < out.length(); i++) p[i] = char(p[i] ^ key.at(i % 4));
    return out;
}

str websocket_client::host_name() const { return hostport_host(host); }

// The descriptor leaves the table before the socket is released, since the system may hand the
// same number to another connection right after a close. Resetting registered_fd keeps a second
// call from removing that other entry.
void websocket_client::release_socket() {
    if (registered_fd >= 0) descriptor_remove(registered_fd);
    registered_fd = -1;
    socket.release();
}

// With TLS the bytes pass through the session and come back encrypted through tls_write; without
// it they go straight to the socket. Nothing is sent or kept when the socket is not open.
void websocket_client::write(const str& bytes) {
    if (!socket.is_open()) return;
    if (secure && session) tls_owner_send(websocket_tls_owner, format_text("%d", {format_arg_int(id)}), *session, bytes);
    else socket.send(bytes);
}

// For a peer on the watchlist the payload goes to the packet log at level 5 instead of the
// system's client log; the tenant's own log gets it at level 9 in both cases.
void websocket_client::log_payload(const char* kind, const str& text) {
    str line = format_text("WS %d: %s websocket", {format_arg_int(id), format_arg_cstr(kind)});
    bool watched = socket.is_open() && sip_watchlist_contains(ip_adr_to_text(socket.remote_adr().adr, false));
    if (watched) {
        if (log_enabled(log_packets, 5)) log_message(log_packets, 5, tenant_id, line, printable(text));
        if (tenant_id > 0 && log_enabled_for_domain(log_webclient, 9, tenant_id))
            log_message_for_domain(log_webclient, 9, tenant_id, line, printable(text));
        return;
    }
    bool system = log_enabled(log_webclient, 9);
    bool own = tenant_id > 0 && log_enabled_for_domain(log_webclient, 9, tenant_id);
    if (!system && !own) return;
    str detail = printable(text);
    if (system) log_message(log_webclient, 9, tenant_id, line, detail);
    if (own) log_message_for_domain(log_webclient, 9, tenant_id, line, detail);
}

// Works from the idle state alone, so a repeated call does nothing. A literal address is tried at
// once; a name first goes through the DNS cache, and connect_next waits until both address
// families are settled.
void websocket_client::connect() {
    if (state != websocket_idle) return;
    receive_buffer = str();
    // This timer also covers the DNS phase; connect_next starts it anew for each address.
    t.start(control_timer_queue, int64_t(connect_timeout_ms) * 1000, callback_argument(&websocket_client::connect_timeout, id));
    port = hostport_port(host).to_int();
    if (port <= 0) port = secure ? 443 : 80;
    ipv4_addresses.clear();
    ipv6_addresses.clear();
    str name = host_name();
    if (!host_needs_dns(name)) {
        add_address(name);
        a_done = aaaa_done = true;
        connect_next();
        return;
    }
    dns_resolver& resolver = dns_resolver_instance();
    str final_name = resolver.follow_cname(name);
    str pref = setting_value(setting_ipvpref);
    // An empty setting, "64" and "46" ask for both families, while "4" or "6" asks for one. A
    // family that is not wanted counts as done from the start, so nothing waits for it.
    bool want_a = pref.empty() || pref == "64" || pref == "46" || pref == "4";
    bool want_aaaa = pref.empty() || pref == "64" || pref == "46" || pref == "6";
    a_done = !want_a;
    aaaa_done = !want_aaaa;
    struct family {
        bool wanted;
        bool* done;
        int type;
        const char* label;
    };
    const family families[] = {{want_a, &a_done, 0, "A"}, {want_aaaa, &aaaa_done, 5, "AAAA"}};
    for (const family& f : families) {
        if (!f.wanted) continue;
        str answer;
        // A cached answer may hold no address at all; the family is then done and contributes
        // nothing. A miss sends a request, and dns_answer continues from there.
        if (resolver.lookup_cached(final_name, f.type, answer, true)) {
            *f.done = true;
            str joined;
            for (const str& line : str_split(answer, '\n', -1)) {
                str a = line.trim(str(" \t\r"));
                if (a.empty()) continue;
                add_address(a);
                if (!joined.empty()) joined += ' ';
                joined += a;
            }
            WS_LOG(*this, 7, f.type == 0 ? "WS %d: DNS A is %s" : "WS %d: DNS AAAA is %s", format_arg_str(joined));
        } else {
            resolver.request(final_name, f.type, callback_argument(&websocket_client::dns_answer, id));
            state = websocket_dns;
        }
    }
    if (a_done && aaaa_done) connect_next();
}

void websocket_client::add_address(const str& text) {
    if (text.empty()) return;
    if (text.find(':') >= 0) ipv6_addresses.push_back(text);
    else ipv4_addresses.push_back(text);
}

// The callback brings no address, just the id: each unfinished family is looked up in the cache
// again, so one call can settle both. With A settled and AAAA still open, the client goes on
// waiting for the next answer.
void websocket_client::dns_answer(int id) {
    websocket_client* c = find(id);
    if (!c) return;
    // connect_timeout may have moved on with the addresses of one family before the other
    // answered; adding addresses now would disturb the running attempt.
    if (c->state != websocket_dns) {
        LOG_AT(log_webclient, 5, c->tenant_id, format_text("WS %d: Late DNS response", {format_arg_int(id)}));
        return;
    }
    dns_resolver& resolver = dns_resolver_instance();
    str final_name = resolver.follow_cname(c->host_name());
    for (int type : {0, 5}) {
        bool& done = type == 0 ? c->a_done : c->aaaa_done;
        if (done) continue;
        str answer;
        done = resolver.lookup_cached(final_name, type, answer, true);
        if (!done || answer.empty()) continue;
        str joined;
        for (const str& line : str_split(answer, '\n', -1)) {
            str a = line.trim(str(" \t\r"));
            if (a.empty()) continue;
            c->add_address(a);
            if (!joined.empty()) joined += ' ';
            joined += a;
        }
        WS_LOG(*c, 7, type == 0 ? "WS %d: DNS A returned %s" : "WS %d: DNS AAAA returned %s", format_arg_str(joined));
    }
    if (c->a_done && c->aaaa_done) c->connect_next();
}

// Takes one address off the lists and tries it. Since the address is removed before the attempt,
// each failure that leads back here shortens the lists and the retries come to an end.
void websocket_client::connect_next() {
    if (ipv4_addresses.empty() && ipv6_addresses.empty()) {
        LOG_AT(log_webclient, 7, tenant_id, format_text("WS %d: No more addresses", {format_arg_int(id)}));
        on_disconnect();
        return;
    }
    str pref = setting_value(setting_ipvpref);
    // IPv6 goes first when the setting is empty, "64" or "6", or when no IPv4 address is left.
    // With "46" the IPv4 list is used up before the first IPv6 address is tried.
    bool six = !ipv6_addresses.empty() && (ipv4_addresses.empty() || pref.empty() || pref == "64" || pref == "6");
    std::list<str>& from = six ? ipv6_addresses : ipv4_addresses;
    str address = from.front();
    from.pop_front();
    // The check is made on the resolved address and not on the name, because a name outside the
    // system can still resolve to an address inside it. A refused address counts as used and the
    // next one follows.
    if (!client_may_reach(reach, ip_adr_from_text(address))) {
        WS_LOG(*this, 3, "WS %d: %s is not outside the system; not connected", format_arg_str(address));
        connect_next();
        return;
    }
    WS_LOG(*this, 7, "WS %d: Connect to %s", format_arg_str(address));
    state = websocket_connecting;
    release_socket();
    socket.connect(ip_port(ip_adr_from_text(address), port));
    t.start(control_timer_queue, int64_t(connect_timeout_ms) * 1000, callback_argument(&websocket_client::connect_timeout, id));
    int fd = socket.descriptor();
    // The state is already connecting here, so on_disconnect treats this as a failed attempt and
    // moves on to any remaining address.
    if (!fd_is_valid(fd)) {
        on_disconnect();
        return;
    }
    registered_fd = fd;
    descriptor_add(fd, {.group = service_group::websocket_client,
                        .owner = "websocket",
                        .handler = client_ready,
                        .key = id,
                        .wants_now = client_wants});
}

void websocket_client::on_connected() {
    // Once a connection stands, the other addresses are of no use, and a later disconnect must not
    // fall back on them.
    ipv4_addresses.clear();
    ipv6_addresses.clear();
    WS_LOG(*this, 9, "WS %d: Connected to %s", format_arg_str(socket.remote_adr().to_text()));
    state = websocket_upgrading;
    t.start(control_timer_queue, int64_t(read_timeout_ms) * 1000, callback_argument(&websocket_client::read_timeout, id));
    if (secure) {
        if (log_enabled(log_webclient, 9) || (tenant_id > 0 && log_enabled_for_domain(log_webclient, 9, tenant_id)))
            log_line(*this, 9, str("Initialize TLS connection"));
        // A new session brings a new certificate, so the result of an earlier name check must not
        // carry over.
        name_checked = false;
        session = std::make_shared<tls>();
        tls_client_options o;
        o.log_domain = tenant_id;
        o.log_unfiltered = sip_watchlist_contains(ip_adr_to_text(socket.remote_adr().adr, false));
        o.log_prefix = str("WSS ") + host;
        o.verify_peer_name = verify_name;
        o.peer_name = host_name();
        tls_client_start(*session, o);
    }
    str log_copy;
    str request = upgrade_request(log_copy);
    log_payload("Send", log_copy);
    write(request);
}

// Builds the request for the wire and, beside it, a log copy in which sensitive values are starred
// out. A sensitive "Authorization: Bearer abc" keeps its scheme word in the log and reads
// "Authorization: Bearer ****************".
str websocket_client::upgrade_request(str& log_copy) const {
    // Sixteen random characters become a 24-character key in base64, the form the handshake asks
    // for.
    str key = base64_encode(random_string_from_alphabet(16, str(base62)), -1);
    str text = format_text("GET %s HTTP/1.1\r\n", {format_arg_str(path)});
    log_copy = text;
    for (const http_header& h : headers.items) {
        text += h.name + str(": ") + h.value + str("\r\n");
        if (!h.sensitive) {
            log_copy += h.name + str(": ") + h.value + str("\r\n");
        } else {
            int blank = h.value.find(' ');
            if (h.name.to_lower() == "authorization" && blank >= 0)
                log_copy += h.name + str(": ") + h.value.left(blank) + str(" ****************\r\n");
            else
                log_copy += h.name + str(": ****************\r\n");
        }
    }
    const str built_in[5][2] = {{str("Connection"), str("Upgrade")},
                                {str("Host"), host},
                                {str("Sec-WebSocket-Key"), key},
                                {str("Sec-WebSocket-Version"), str("13")},
                                {str("Upgrade"), str("websocket")}};
    // A header given by the caller replaces the built-in one of the same name in any letter case,
    // so the request does not carry the field twice.
    for (const auto& b : built_in) {
        bool replaced = false;
        for (const http_header& h : headers.items)
            if (h.name.to_lower() == b[0].to_lower()) replaced = true;
        if (replaced) continue;
        str line = b[0] + str(": ") + b[1] + str("\r\n");
        text += line;
        log_copy += line;
    }
    text += str("\r\n");
    log_copy += str("\r\n");
    return text;
}

// Called after every TLS reception, because the certificate's name becomes known at some point
// during the handshake. An empty name leaves the question open for the next reception; a match is
// remembered and ends the checking.
void websocket_client::check_certificate_name() {
    if (name_checked || !verify_name || !session) return;
    str certificate = session->peer_certificate_name.to_lower();
    if (certificate.empty()) return;
    if (certificate_name_matches(certificate, host_name())) {
        name_checked = true;
        return;
    }
    if (log_enabled(log_webclient, 2) || (tenant_id > 0 && log_enabled_for_domain(log_webclient, 2, tenant_id)))
        log_line(*this, 2, format_text("Certificate mismatch for %s", {format_arg_str(host_name())}));
    // on_data looks at this state right after the call and stops, so bytes received along with a
    // mismatching certificate are not parsed.
    state = websocket_closed;
    t.cancel();
    release_socket();
}

void websocket_client::on_data(const str& bytes) {
    resource_scope scope("Websocket");
    if (state != websocket_upgrading && state != websocket_open) return;
    // Each reception restarts the timer, so the read time-out measures silence and not the length
    // of the connection.
    t.start(control_timer_queue, int64_t(read_timeout_ms) * 1000, callback_argument(&websocket_client::read_timeout, id));
    if (secure && session) {
        if (!tls_owner_receive(websocket_tls_owner, format_text("%d", {format_arg_int(id)}), *session, bytes)) {
            on_disconnect();
            return;
        }
        check_certificate_name();
        if (state == websocket_closed) return;
    } else {
        receive_buffer += bytes;
    }
    // A frame header takes at most 14 bytes: 2 fixed, 8 of extended length and 4 of mask key. A
    // buffer above the largest payload plus 14 therefore holds more than one permitted frame, and
    // the limit keeps a server from filling the memory.
    if (receive_buffer.length() > websocket_frame_most + 14) {
        LOG_AT(log_webclient, 3, tenant_id, format_text("WS %d: Frame too large", {format_arg_int(id)}));
        on_disconnect();
        return;
    }
    // TLS handshake records yield no plaintext, so an empty buffer is normal here.
    if (receive_buffer.empty()) return;
    if (state == websocket_open) parse_frames();
    else handshake_answer();
}

void websocket_client::handshake_answer() {
    int length = header_block_length(receive_buffer);
    if (length <= 0 || receive_buffer.find(' ') < 0) return;
    str block = receive_buffer.left(length);
    // Bytes behind the header block stay in the buffer, because the server may send its first
    // frame together with the answer.
    receive_buffer = receive_buffer.substr(length);
    log_payload("Recv", block);
    if (block.find(str("\r\n")) < 0) return;
    std::vector<str> words = str_split(block.trim(str(" \t\r\n")), ' ', -1);
    if (words.size() < 2) return;
    int status = words[1].to_int();
    WS_LOG(*this, 5, "WS %d: Received response %d", format_arg_int(status));
    if (status == 101) {
        // The state is set before on_open runs, since websocket_client_send drops texts in any
        // other state and the handler may want to send at once.
        state = websocket_open;
        int self = id;
        if (on_open) {
            handler_guard guard(self);
            on_open(self, call_id);
        }
        // The end of the guard may have erased this client, so the object is looked up by the
        // copied id before it is touched again.
        websocket_client* c = find(self);
        if (c && c->state == websocket_open && !c->receive_buffer.empty()) c->parse_frames();
    } else if (status > 100) {
        state = websocket_rejected;
    }
}

// Takes complete frames off the front of the buffer and leaves an incomplete one for the next
// reception. The bytes 0x81 0x05 and five characters are a text frame with a two-byte header, and
// seven bytes are consumed.
void websocket_client::parse_frames() {
    int self = id;
    handler_guard guard(self);
    while (receive_buffer.length() >= 2) {
        int opcode = receive_buffer.at(0) & 0x0f;
        bool masked = receive_buffer.at(1) & 0x80;
        int64_t length = receive_buffer.at(1) & 0x7f;
        int header = 2;
        // Lengths up to 125 stand in the second byte itself. The value 126 announces two length
        // bytes, high byte first, so 0x01 0x00 means 256; 127 announces eight.
        if (length == 126) {
            if (receive_buffer.length() < 4) return;
            length = (int64_t(receive_buffer.at(2)) << 8) | receive_buffer.at(3);
            header = 4;
        } else if (length == 127) {
            if (receive_buffer.length() < 10) return;
            length = 0;
            for (int i = 2; i < 10; i++) {
                // A nonzero byte in the upper half forces the length above the limit. If those
                // bytes were just skipped, a length of 4294967296 would read as 0.
                if (i < 6 && receive_buffer.at(i) != 0) length = websocket_frame_most + 1;
                if (i >= 6) length = (length << 8) | receive_buffer.at(i);
            }
            header = 10;
        }
        if (length > websocket_frame_most) {
            LOG_AT(log_webclient, 3, tenant_id, format_text("WS %d: Frame too large", {format_arg_int(id)}));
            on_disconnect();
            return;
        }
        int key_length = masked ? 4 : 0;
        if (receive_buffer.length() < header + key_length + length) return;
        str payload = receive_buffer.substr(header + key_length, int(length));
        if (masked) payload = websocket_mask(payload, receive_buffer.substr(header, 4));
        // The frame is removed before its handler runs, so the buffer already begins with the next
        // frame whatever the handler does.
        receive_buffer = receive_buffer.substr(header + key_length + int(length));
        if (opcode == 1 || opcode == 2) {
            log_payload("Recv text", payload.length() > 319 ? payload.left(320) + str("...") : payload);
            if (on_message) on_message(self, call_id, payload);
        } else if (opcode == 8) {
            log_payload("Recv close", payload);
            // The state is closing when a handler run earlier in this loop called
            // websocket_client_close, which has sent the close frame already.
            if (state != websocket_closing) send_frame(8, str());
            websocket_event_handler handler = on_close;
            // Clearing the member before the call makes on_close a one-time event: the TCP
            // disconnect that follows finds no handler left.
            on_close = nullptr;
            if (handler) handler(self, call_id);
            state = websocket_closed;
        } else if (opcode == 9) {
            log_payload("Recv ping", payload);
            // The pong returns the ping's payload unchanged, which lets the server match the two.
            send_frame(10, payload);
        } else if (opcode == 10) {
            log_payload("Recv pong", payload);
        } else {
            WS_LOG(*this, 5, "WS %d: Received websocket frame %d", format_arg_int(opcode));
        }
        // The guard holds back websocket_client_erase but not websocket_clients_clear, so the
        // client can be gone here and the loop must not read its buffer.
        if (!find(self)) return;
    }
}

// Sends the payload as one final, masked frame, as a client must. The length takes the shortest
// form, with the mask bit set in the second byte: 300 bytes give 0xfe 0x01 0x2c.
void websocket_client::send_frame(int opcode, const str& payload) {
    str frame;
    frame += char(0x80 | opcode);
    int64_t n = payload.length();
    if (n < 126) {
        frame += char(0x80 | n);
    } else if (n < 65536) {
        frame += char(0xfe);
        frame += char((n >> 8) & 0xff);
        frame += char(n & 0xff);
    } else {
        frame += char(0xff);
        // A payload length fits into 32 bits, so the upper four of the eight length bytes are
        // zero. The explicit count of 4 is needed because the text would otherwise end at its
        // first zero byte.
        frame += str("\0\0\0\0", 4);
        for (int shift = 24; shift >= 0; shift -= 8) frame += char((n >> shift) & 0xff);
    }
    // Every frame gets a fresh random key, sent in clear ahead of the payload so that the server
    // can unmask it.
    str key = random_bytes_string(4);
    frame += key;
    frame += websocket_mask(payload, key);
    log_payload("Send", payload.length() >= 320 ? payload.left(80) + str("...") : payload);
    write(frame);
}

void websocket_client::connect_timeout(int id) {
    resource_scope scope("Websocket connection timeout");
    websocket_client* c = find(id);
    if (!c || (c->state != websocket_dns && c->state != websocket_connecting)) return;
    // Addresses can also be waiting in the DNS phase, when one family has answered and the other
    // has not; the client then connects with what it has. A timer that fires in a state other than
    // DNS or connecting is ignored.
    if (!c->ipv4_addresses.empty() || !c->ipv6_addresses.empty()) {
        WS_LOG(*c, 7, "WS %d: Connection timeout to %s", format_arg_str(c->socket.remote_adr().to_text()));
        c->release_socket();
        c->state = websocket_idle;
        c->connect_next();
        return;
    }
    c->state = websocket_closed;
    c->release_socket();
}

void websocket_client::read_timeout(int id) {
    resource_scope scope("Websocket read timeout");
    websocket_client* c = find(id);
    if (!c) return;
    // The client keeps its place in the map, so its id stays valid until it is erased.
    c->state = websocket_closed;
    c->release_socket();
}

void websocket_client::on_disconnect() {
    int self = id;
    // A failure while connecting concerns one address, so the next one is tried before giving up.
    // In the other states the connection as a whole has ended and on_close is told, once.
    if (state == websocket_connecting) {
        LOG_AT(log_webclient, 7, tenant_id,
               format_text("WS %d: Connection refused on %s", {format_arg_int(id), format_arg_str(socket.remote_adr().to_text())}));
        if (!ipv4_addresses.empty() || !ipv6_addresses.empty()) {
            connect_next();
            return;
        }
    } else {
        websocket_event_handler handler = on_close;
        on_close = nullptr;
        if (handler) {
            handler_guard guard(self);
            handler(self, call_id);
        }
        // The handler may have asked for erasure, which the guard carried out when its block
        // ended; the members must not be touched in that case.
        websocket_client* c = find(self);
        if (!c) return;
        LOG_AT(log_webclient, 8, tenant_id, format_text("WS %d: TCP disconnect", {format_arg_int(id)}));
    }
    t.cancel();
    release_socket();
    state = websocket_closed;
}

// ---- the operations of the script side ----

int websocket_client_create(const str& call_id, int tenant, const str& url, client_reach reach) {
    int id = ++last_id;
    websocket_client& c = websocket_clients()[id];
    c.id = id;
    c.call_id = call_id;
    c.tenant_id = tenant;
    c.reach = reach;
    // The id and the map entry must exist first, because the URL is set through a lookup by id.
    websocket_client_set_url(id, url);
    return id;
}

void websocket_client_set_url(int id, const str& url) {
    websocket_client* c = find(id);
    if (!c) return;
    c->url = url;
    str rest;
    if (url.starts_with("ws://")) {
        c->secure = false;
        rest = url.substr(5);
    } else if (url.starts_with("wss://")) {
        c->secure = true;
        rest = url.substr(6);
    } else {
        return;
    }
    int slash = rest.find('/'), query = rest.find('?');
    int cut = slash < 0 ? query : (query < 0 ? slash : (slash < query ? slash : query));
    if (cut < 0) {
        c->host = rest;
        c->path = str();
    } else {
        c->host = rest.left(cut);
        c->path = rest.substr(cut);
    }
    if (!c->path.starts_with("/")) c->path = str("/") + c->path;
}

void websocket_client_set_headers(int id, const http_headers& headers) {
    if (websocket_client* c = find(id)) c->headers = headers;
}
void websocket_client_on_open(int id, websocket_event_handler handler) {
    if (websocket_client* c = find(id)) c->on_open = handler;
}
void websocket_client_on_message(int id, websocket_message_handler handler) {
    if (websocket_client* c = find(id)) c->on_message = handler;
}
void websocket_client_on_close(int id, websocket_event_handler handler) {
    if (websocket_client* c = find(id)) c->on_close = handler;
}
void websocket_client_on_error(int id, websocket_message_handler handler) {
    if (websocket_client* c = find(id)) c->on_error = handler;
}
void websocket_client_connect(int id) {
    if (websocket_client* c = find(id)) c->connect();
}
// Before the upgrade has succeeded and after closing has begun, the text is dropped without a
// notice to the caller.
void websocket_client_send(int id, const str& text) {
    websocket_client* c = find(id);
    if (c && c->state == websocket_open) c->send_frame(1, text);
}
// Starts the closing and leaves the socket open. From this state on, on_data ignores what arrives
// and no longer restarts the read timer, so the connection ends when the server disconnects or
// that timer runs out.
void websocket_client_close(int id) {
    websocket_client* c = find(id);
    if (!c) return;
    c->state = websocket_closing;
    c->send_frame(8, str());
}

// Inside one of the client's own handlers the erasure is just noted, and the outermost
// handler_guard carries it out.
void websocket_client_erase(int id) {
    websocket_client* c = find(id);
    if (!c) return;
    if (c->handler_depth > 0) {
        c->erase_wanted = true;
        return;
    }
    erase_now(id);
}

void websocket_clients_close_call(const str& call_id) {
    // The ids are copied first, because erasing an entry while the loop stands on it would
    // invalidate the map's iterator.
    std::vector<int> ids;
    for (auto& [id, c] : websocket_clients())
        if (c.call_id == call_id) ids.push_back(id);
    for (int id : ids) {
        websocket_client* c = find(id);
        if (!c) continue;
        // No handler may reach a script that has gone.
        c->on_open = c->on_close = nullptr;
        c->on_message = c->on_error = nullptr;
        // A close frame makes sense once the upgrade request has gone out; in earlier states there
        // is no one to receive it.
        if (c->state == websocket_open || c->state == websocket_upgrading) c->send_frame(8, str());
        // The erasure below may have to wait for a running handler, so the timer and the socket
        // are given up here already.
        c->t.cancel();
        c->release_socket();
        c->state = websocket_closed;
        websocket_client_erase(id);
    }
}

void websocket_client_register_callbacks() {
    callback_function_register("websocket_client::dns_answer", callback_function_id(&websocket_client::dns_answer));
    callback_function_register("websocket_client::connect_timeout",
                               callback_function_id(&websocket_client::connect_timeout));
    callback_function_register("websocket_client::read_timeout", callback_function_id(&websocket_client::read_timeout));
}

// Erases at once, without close frames, without handlers and regardless of handler_depth. The ids
// are collected first because erase_now changes the map.
void websocket_clients_clear() {
    std::vector<int> ids;
    for (auto& [id, c] : websocket_clients()) ids.push_back(id);
    for (int id : ids) erase_now(id);
}
