/*
 * Carries SIP messages out over TCP and TLS connections this side opens, and cuts what comes back
 * into whole messages for delivery. A message enters through send_via_sip_client, which reuses or
 * creates a client and queues it; the server loop then calls serve_client, which completes the
 * connect, flushes the queue and reads. All clients live in one map, and the descriptor table, the
 * connect timer and the TLS callbacks hold only an id, so each callback looks its client up anew.
 * Flushing and reading only mark a client closed; their callers or the pass before the poll remove
 * it.
 */
#include "sip/sip_clients.h"
#include "core/callback.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "crypto/certificate_cache.h"
#include "net/descriptor_table.h"
#include "net/framing.h"
#include "sip/call_ports.h"
#include "net/tcp_ports.h"
#include "sip/packet_log.h"
#include "sip/pending_packets.h"
#include "net/address_watchlist.h"
#include "sip/sip_text.h"
#include "sip/target_resolution.h"
#include "sip/transmit.h"
#include "sip/transport_receive.h"
#include "sip/trunks.h"
#include <vector>

namespace {

// A std::map keeps its elements in place, so a reference to one client survives adding or erasing
// others.
std::map<uint32_t, sip_client> clients;
uint32_t client_counter = 0;

// A connect still not done after a transaction's default time has failed: the
// transactions waiting on it must not wait for a peer that never answers.
constexpr int connect_seconds = 32;

const char* kind_text(bool tls) { return tls ? "TLS" : "TCP"; }

str client_text(const char* line, const sip_client& c) {
    return format_text(line, {format_arg_cstr(kind_text(c.use_tls)), format_arg_str(c.remote_address.to_text())});
}

bool is_blank(char c) { return c == ' ' || c == '\r' || c == '\n'; }

// The Call-ID of a printed message; empty when it has none.
str printed_call_id(const sip_packet_lines& lines) {
    for (const sip_packet_line& l : lines.items) {
        if (l.kind != line_header && l.kind != line_header_expand) continue;
        int colon = l.text.find(':');
        if (colon < 0) continue;
        // Only the first colon splits the line: "Call-ID: a:b" gives the name "Call-ID" and the
        // value "a:b". "i" is the compact form of the same header.
        str name = l.text.left(colon).trim(str(" \t"));
        if (name.equals_nocase("Call-ID") || name.equals_nocase("i"))
            return l.text.substr(colon + 1).trim(str(" \t\r\n"));
    }
    return str();
}

// The transactions whose messages waited in the queue of a client that never
// connected go on to their next target, or to their local answer, on the next
// run of the timers (not inside the loop's service of the client).
void release_waiting_transactions(const sip_client& c) {
    // A message handed to the TLS session has already left the queue, so its Call-ID is known only
    // from held_call_ids; both sources are needed.
    std::vector<str> call_ids = c.held_call_ids;
    for (const sip_client_message& m : c.queue) call_ids.push_back(printed_call_id(m.lines));
    for (const str& call_id : call_ids) {
        const std::set<uint32_t>* ids = pending_packets.ids_of(call_id);
        if (!ids) continue;
        for (uint32_t id : *ids) {
            pending_packet* p = pending_packets.find(id);
            // One Call-ID may belong to several transactions. Those with a final response, with a
            // connection key, or aimed at another address or transport are not waiting on this
            // client and stay as they are.
            if (!p || p->final_response || !p->connection_key.empty() || !(p->destination == c.remote_address)) continue;
            if (p->transport != (c.use_tls ? sip_transport_tls : sip_transport_tcp)) continue;
            arm_transaction_timer(*p, 0);
        }
    }
}

// The TLS owner side of a client: the session's records go to the socket and
// its plaintext to the client's input. The key is the client's id.
bool tls_write(const str& key, const str& bytes) {
    // The key is the decimal text made by owner_key. A failed write only marks the client, because
    // the flush or read that led here still works on the object.
    sip_client* c = sip_client_find(uint32_t(key.to_int()));
    if (!c || c->closed) return false;
    if (!c->socket.send(bytes)) {
        c->closed = true;
        return false;
    }
    return true;
}

// Decrypted bytes join the same buffer that plain TCP fills, so on_readable splits messages in one
// way for both transports.
void tls_input(const str& key, const str& plaintext) {
    if (sip_client* c = sip_client_find(uint32_t(key.to_int()))) c->input += plaintext;
}

const tls_owner client_tls_owner{tls_write, tls_input, nullptr, nullptr};

str owner_key(const sip_client& c) { return format_text("%d", {format_arg_uint(c.id)}); }

void remove_client(uint32_t id) {
    auto it = clients.find(id);
    if (it == clients.end()) return;
    const sip_client& c = it->second;
    // Over TLS a finished TCP connect is not enough: until the handshake is established the
    // session still holds the messages, so their transactions are released as if the connect had
    // failed. This must come before the erase, which destroys the queue it reads.
    if (!c.connected || (c.use_tls && !c.session.is_established())) release_waiting_transactions(c);
    descriptor_remove(it->second.descriptor());
    clients.erase(it);
}

// A peer's Via or Contact names where these connections go.
void connect_failed(sip_client& c) {
    LOG_LIMITED(log_sip, 5, 0, ip_adr_to_text(c.remote_address.adr, true), client_text("Connect to %s:%s failed", c));
    c.closed = true;
    c.connect_timer.cancel();
}

// The timer carries the id, so firing for a client already gone does nothing. As connected is
// still false, remove_client also releases the transactions that waited.
void connect_timeout(int id) {
    sip_client* c = sip_client_find(uint32_t(id));
    if (!c || c->connected) return;
    connect_failed(*c);
    remove_client(uint32_t(id));
}

uint8_t client_wants(int key) {
    sip_client* c = sip_client_find(uint32_t(key));
    if (!c) return wants_nothing;
    uint8_t w = c->is_open() ? wants_read : wants_nothing;
    if (c->wants_write()) w |= wants_write;
    return w;
}

// The client is looked up again after each step, since flushing and reading can lead to its
// removal and leave the pointer dangling.
int serve_client(int, int key, const descriptor_ready& ready) {
    resource_scope scope("SIP client");
    uint32_t id = uint32_t(key);
    sip_client* c = sip_client_find(id);
    if (!c) return 0;
    // A refused connect can be reported as a failure alone, without writability; the flush is
    // still entered, because finish_connect there gives the verdict.
    if (ready.writable || (ready.failed && !c->connected)) sip_client_flush(*c);
    c = sip_client_find(id);
    // On a connected socket a failure is handled as a read, which takes in what is left and then
    // asks whether the peer has closed.
    if (c && !c->closed && c->connected && (ready.readable || ready.failed)) c->on_readable();
    // Delivering the input may have ended the client.
    c = sip_client_find(id);
    if (c && c->closed) remove_client(id);
    return 1;
}

}  // namespace

std::map<uint32_t, sip_client>& sip_clients() { return clients; }

sip_client* sip_client_find(uint32_t id) {
    auto it = clients.find(id);
    return it == clients.end() ? nullptr : &it->second;
}

// Client 7 over TLS gives "ctls:7". The leading "c" keeps these keys apart from the "tls:ID" and
// "tcp:ID" keys of accepted connections, whose ids are counted separately.
str sip_client::connection_key() const {
    return format_text("%s:%d", {format_arg_cstr(use_tls ? "ctls" : "ctcp"), format_arg_uint(id)});
}

bool sip_client::wants_write() const {
    if (closed) return false;
    // The end of a connect is reported as writability, so it is asked for even with an empty
    // queue. Once connected it is asked for only with output pending, or an idle writable socket
    // would keep waking the loop.
    if (!connected) return true;
    return socket.has_pending_output();
}

// The caller must have set id and remote_address: the timer and the descriptor registration carry
// the id, and the log lines print the address.
void sip_client::connect(const ip_port& remote, bool tls, const str& server, const str& local,
                         const str& trunk_key) {
    socket.connect(remote);
    use_tls = tls;
    server_name = server;
    local_name = local;
    if (!trunk_key.empty()) trunk_keys.insert(trunk_key);
    // Only the trunk that opens the connection chooses the certificate; a trunk that joins later
    // through reuse is added to trunk_keys and changes nothing here.
    if (tls && !trunk_key.empty()) {
        trunk* t = trunk::find(trunk_key);
        if (t && !t->registrar.empty() && certificate_cache_has(str("domain"), t->registrar)) {
            LOG_AT_WITH_DOMAIN(log_tls, 8, t->tenant,
                               format_text("Use certificate for %s for trunk %s",
                                           {format_arg_str(t->registrar), format_arg_str(t->name)}));
            certificate_name = t->registrar;
        }
    }
    // This return comes before the timer and the descriptor registration, so a client that fails
    // here has neither to undo.
    if (!socket.is_open()) {
        connect_failed(*this);
        return;
    }
    LOG_AT(log_sip, 8, 0, client_text("Connect to %s:%s done", *this));
    connect_timer.start(control_timer_queue, usec_from_seconds(connect_seconds),
                        callback_argument(&connect_timeout, int(id)));
    descriptor_registration reg;
    reg.group = service_group::sip_client;
    reg.owner = "sip_client";
    reg.handler = serve_client;
    reg.key = int(id);
    reg.wants_now = client_wants;
    descriptor_add(socket.descriptor(), reg);
}

// Queueing first, even when connected, keeps messages in the order they were sent. Before the
// connect completes the message simply waits.
void sip_client::send(int tenant, int call_port_index, const sip_packet_lines& lines) {
    queue.push_back(sip_client_message{tenant, call_port_index, lines});
    if (connected) sip_client_flush(*this);
}

void sip_client::on_readable() {
    str bytes = socket.receive();
    if (bytes.empty()) {
        // No bytes without a close by the peer means there was nothing to read yet, and the client
        // stays.
        if (socket.peer_closed()) closed = true;
        return;
    }
    if (use_tls) {
        // A refused certificate or any other failure ends the connection once
        // the alert is written; what the session still holds never leaves.
        if (!tls_owner_receive(client_tls_owner, owner_key(*this), session, bytes)) closed = true;
        else if (session.is_established()) held_call_ids.clear();
    } else {
        input += bytes;
    }
    // These copies outlive the object: a delivery below may erase this client, after which no
    // member may be touched through this.
    str transport(use_tls ? "tls" : "tcp");
    str key = connection_key();
    ip_port remote = socket.remote_adr();
    ip_port local = socket.local_adr();
    uint32_t own_id = id;
    sip_client* c = this;
    while (!c->input.empty()) {
        int blanks = 0;
        while (blanks < c->input.length() && is_blank(c->input.at(blanks))) blanks++;
        if (blanks > 0) c->input = c->input.substr(blanks);
        if (c->input.empty()) break;
        str message = complete_message(c->input);
        if (message.empty()) {
            // The limit applies only when no whole message is at the front, so 70000 bytes of
            // complete messages pass. An unfinished one may wait at exactly 65536 bytes; at 65537
            // the client closes.
            if (c->input.length() > sip_client_input_limit) {
                LOG_LIMITED(log_sip, 5, 0, ip_adr_to_text(c->remote_address.adr, true),
                            format_text("SIP client %s: more than %d bytes without a whole message, closing",
                                        {format_arg_str(key), format_arg_int(sip_client_input_limit)}));
                c->input = str();
                c->closed = true;
            }
            break;
        }
        // The message is cut off before delivery, since afterwards the client and its input may no
        // longer exist.
        c->input = c->input.substr(leading_blank_bytes(c->input) + message.length());
        str trunk_name;
        // The trunk is named only when exactly one uses the connection. With several, the
        // connection alone cannot tell which one is meant, and the name stays empty.
        if (c->trunk_keys.size() == 1) {
            trunk_name = *c->trunk_keys.begin();
        } else if (c->trunk_keys.size() > 1) {
            LOG_AT(log_sip, 7, 0,
                   format_text("Received SIP packet on connection to %s with %d trunks",
                               {format_arg_str(remote.to_text()), format_arg_int(int(c->trunk_keys.size()))}));
        }
        deliver_sip_packet(key, message, remote, local, transport, trunk_name);
        // What the message caused may have removed the client.
        c = sip_client_find(own_id);
        if (!c || c->closed) break;
    }
}

// A client still connecting matches too, so several messages to a new address share one connection
// and wait in its queue. The map runs in id order, so the oldest match is taken.
sip_client* sip_client_reusable(const ip_port& remote, bool tls, const str& server_name, const str& local_name) {
    for (auto& [id, c] : clients) {
        if (c.closed || c.use_tls != tls || !(c.remote_address == remote) || c.local_name != local_name) continue;
        if (tls && c.server_name != server_name) continue;
        return &c;
    }
    return nullptr;
}

uint32_t sip_client_connect(const ip_port& remote, bool tls, const str& server_name, const str& local_name,
                            const str& trunk_key) {
    LOG_AT(log_sip, 8, 0,
           format_text("Connect to %s:%s", {format_arg_cstr(kind_text(tls)), format_arg_str(remote.to_text())}));
    uint32_t id = ++client_counter;
    sip_client& c = clients[id];
    c.id = id;
    c.remote_address = remote;
    // The announced port is that of a SIP listener, not the socket's own ephemeral port; the
    // standard ports stand in when no listener fits.
    c.local_port = tls ? 5061 : 5060;
    bool v6 = remote.adr.length() == 16;
    for (const listen_port_entry& e : listen_ports()) {
        if (e.kind != connection_kind::sip || e.tls != tls) continue;
        str bound = e.address();
        str raw = bound.empty() ? str() : ip_adr_from_text(bound);
        // A listener fits when it is bound to no particular address or to one of the remote's
        // family; 16 raw bytes mean IPv6. The loop does not stop at a match, so with fitting
        // listeners on 5060 and then 5070 the result is 5070.
        if (raw.empty() || is_unspecified_adr(raw) || (raw.length() == 16) == v6) c.local_port = uint32_t(e.port());
    }
    c.connect(remote, tls, server_name, local_name, trunk_key);
    return id;
}

void sip_client_flush(sip_client& c) {
    if (c.closed) return;
    if (!c.connected) {
        int state = c.socket.finish_connect();
        // Zero means the connect is still under way: the queue stays untouched until the next
        // writability or the timer.
        if (state == 0) return;
        if (state < 0) {
            connect_failed(c);
            return;
        }
        LOG_AT(log_sip, 8, 0, client_text("Check connected to %s:%s", c));
        LOG_AT(log_sip, 8, 0, client_text("Connected to %s:%s", c));
        c.connected = true;
        c.connect_timer.cancel();
        if (c.use_tls) {
            tls_client_options o;
            o.log_unfiltered = sip_watchlist_contains(c.remote_address.adr);
            o.log_prefix = str("SIP ") + c.remote_address.to_text();
            o.verify_peer_name = true;
            // The certificate is checked against this name once, at the handshake, which is why
            // sip_client_reusable compares server_name for TLS.
            o.peer_name = c.server_name;
            o.local_name = c.certificate_name.empty() ? c.local_name : c.certificate_name;
            tls_client_start(c.session, o);
        }
    }
    str transport(c.use_tls ? "tls" : "tcp");
    str key = c.connection_key();
    ip_port remote = c.socket.remote_adr();
    uint32_t id = c.id;
    while (!c.queue.empty()) {
        // The message leaves the queue before it is sent, so a failed send is not repeated from
        // here; the failure shows in closed.
        sip_client_message m = std::move(c.queue.front());
        c.queue.pop_front();
        // The text is assembled only now because it takes the socket's local address, which is
        // settled once the connection exists.
        ip_port local = c.socket.local_adr();
        str text, cseq_method;
        assemble_sip_text(m.tenant, m.call_port_index, m.lines, local, transport, key, text, cseq_method);
        if (!sip_debug_ignored(remote.adr, false)) {
            // Over TLS the session holds the text until the server's Finished
            // is verified: nothing of it leaves in clear.
            if (c.use_tls && !c.session.is_established()) c.held_call_ids.push_back(printed_call_id(m.lines));
            bool sent = c.use_tls ? tls_owner_send(client_tls_owner, owner_key(c), c.session, text)
                                  : c.socket.send(text);
            if (!sent) {
                static const log_limit_site site{};
                port_log_limited(site, ip_adr_to_text(remote.adr, true), m.call_port_index, log_sip, 2, m.tenant,
                                 format_text("Sending %s to %s failed",
                                             {format_arg_str(log_quote(cseq_method)),
                                              format_arg_str(remote.to_text())}),
                                 str());
                if (sip_client* still = sip_client_find(id)) still->closed = true;
                return;
            }
        }
        sip_packet_sent_count();
        log_sip_packet(m.tenant, m.call_port_index, packet_log_text(c.use_tls, text), cseq_method, str("Tx"), local,
                       remote);
    }
    // The Client Hello (and later handshake records) wait in the session
    // until asked for.
    if (c.use_tls && !tls_owner_send(client_tls_owner, owner_key(c), c.session, str())) {
        c.closed = true;
        return;
    }
    // An empty send adds nothing and only pushes on the bytes the socket still holds.
    if (c.socket.has_pending_output() && !c.socket.send(str())) c.closed = true;
}

void disconnect_sip_clients(const str& trunk_key) {
    // The ids are collected first because remove_client erases from the map, which would
    // invalidate the iterator of a loop running over it.
    std::vector<uint32_t> ids;
    for (auto& [id, c] : clients)
        if (c.trunk_keys.count(trunk_key)) ids.push_back(id);
    for (uint32_t id : ids) {
        sip_client* c = sip_client_find(id);
        LOG_AT(log_sip, 8, 0, client_text("Disconnect SIP client %s:%s", *c));
        remove_client(id);
    }
}

uint32_t sip_client_local_port(uint32_t id) {
    sip_client* c = sip_client_find(id);
    return c ? c->local_port : 0;
}

// The reverse of connection_key: "ctls:12" splits into "ctls" and "12" and sets id to 12. On
// false, id keeps its old value.
bool sip_client_id(const str& key, uint32_t& id) {
    str kind = key.field(0, ':');
    if (kind != "ctcp" && kind != "ctls") return false;
    str rest = key.substr(kind.length() + 1);
    if (!rest.is_integer()) return false;
    id = uint32_t(rest.to_int());
    return true;
}

// Unlike remove_client, this releases no waiting transactions; it only takes the descriptors out
// and drops the clients.
void sip_clients_clear() {
    std::vector<uint32_t> ids;
    for (auto& [id, c] : clients) ids.push_back(id);
    for (uint32_t id : ids) {
        auto it = clients.find(id);
        descriptor_remove(it->second.descriptor());
        clients.erase(it);
    }
    client_counter = 0;
}

bool send_via_sip_client(int domain, int call_port_index, const ip_port& destination, const str& local_name,
                         const sip_packet_lines& lines, const str& transport, const str& server_name,
                         const str& trunk_key) {
    // Any transport text other than "tls" is handled as TCP.
    bool tls = transport == "tls";
    sip_client* found = sip_client_reusable(destination, tls, server_name, local_name);
    if (!found) {
        uint32_t id = sip_client_connect(destination, tls, server_name, local_name, trunk_key);
        found = sip_client_find(id);
        if (found->closed) {
            // The transaction goes to its next target at once.
            clients.erase(id);
            return false;
        }
    } else if (!trunk_key.empty()) {
        // Recording the trunk on a shared client lets disconnect_sip_clients find the connection
        // for this trunk as well.
        found->trunk_keys.insert(trunk_key);
    }
    uint32_t id = found->id;
    found->send(domain, call_port_index, lines);
    // True means the message was accepted, not that it has arrived: it may still be queued behind
    // the connect, and a later failure reaches its transaction through remove_client.
    if (!found->closed) return true;
    remove_client(id);
    return false;
}

void sip_clients_remove_closed() {
    std::vector<uint32_t> ids;
    for (auto& [id, c] : clients)
        if (c.closed) ids.push_back(id);
    // Going through remove_client, not a bare erase, also releases the transactions of clients
    // that never got connected.
    for (uint32_t id : ids) remove_client(id);
}
