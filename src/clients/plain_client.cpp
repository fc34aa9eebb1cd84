#include "clients/plain_client.h"
#include "config/settings.h"
#include "core/callback.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "core/timer.h"
#include "core/tlv.h"
#include "net/access_list.h"
#include "net/blocking.h"
#include "net/descriptor_table.h"
#include "net/dns_resolver.h"
#include "net/interfaces.h"
#include "net/ip_port.h"
#include "net/connection_accept.h"
#include "net/loop_pass.h"
#include "net/tcp_socket.h"
#include "util/address.h"
#include <map>
#include <memory>

namespace {

constexpr int refresh_seconds = 30;
constexpr int one_shot_seconds = 15;
// A frame's value must fit the 24-bit length; relayed bytes go in slices well
// below it.
constexpr int frame_data_most = 1024 * 1024;

struct plain_client {
    tcp_socket connection;
    str name;
    str host;
    str pending;
    int tenant = 0;
    ip_port address;
    int state = plain_idle;
    bool tunnel = false;
    str receive_buffer;
    timer entry_timer;
    int key = 0;               // of the descriptor registration
    int registered_fd = -1;
};

std::map<str, std::unique_ptr<plain_client>> plain_clients;
std::map<int, plain_client*> by_key;
std::map<ip_port, int> tunnel_connections;
int next_serial = 1;
int next_key = 1;

void log_entry(const plain_client& e, int level, const str& text) { LOG_AT(log_webclient, level, e.tenant, text); }

plain_client* find(const str& name) {
    auto it = plain_clients.find(name);
    return it == plain_clients.end() ? nullptr : it->second.get();
}

plain_client& create(const str& name, int tenant, const str& host, int port, bool tunnel) {
    auto e = std::make_unique<plain_client>();
    e->name = name;
    e->tenant = tenant;
    e->host = host;
    e->address.port = port;
    e->tunnel = tunnel;
    e->key = next_key++;
    plain_client& ref = *e;
    by_key[ref.key] = &ref;
    plain_clients[name] = std::move(e);
    return ref;
}

void unwatch(plain_client& e) {
    if (e.registered_fd >= 0) descriptor_remove(e.registered_fd);
    e.registered_fd = -1;
}

void release(plain_client& e) {
    unwatch(e);
    e.connection.release();
}

void remove_entry(const str& name) {
    auto it = plain_clients.find(name);
    if (it == plain_clients.end()) return;
    plain_client& e = *it->second;
    release(e);
    e.entry_timer.cancel();
    by_key.erase(e.key);
    plain_clients.erase(it);
}

uint8_t entry_wants(int key) {
    auto it = by_key.find(key);
    if (it == by_key.end()) return wants_nothing;
    const plain_client& e = *it->second;
    if (e.state == plain_failed) return wants_nothing;
    bool write = e.state == plain_connecting || e.connection.has_pending_output();
    return write ? wants_read_write : wants_read;
}

void on_lost(plain_client& e);
void on_data(plain_client& e, const str& bytes);
void send(plain_client& e, const str& data);

void on_connected(plain_client& e) {
    e.state = plain_connected;
    send(e, str());
}

int entry_ready(int, int key, const descriptor_ready& ready) {
    auto it = by_key.find(key);
    if (it == by_key.end()) return 0;
    resource_scope scope("Plain client");
    plain_client& e = *it->second;
    str name = e.name;
    if (e.state == plain_connecting && (ready.writable || ready.failed)) {
        int done = e.connection.finish_connect();
        if (done > 0) on_connected(e);
        else if (done < 0) on_lost(e);
        if (done != 0 || !ready.readable) return 0;
    } else if (ready.writable) {
        e.connection.send(str());
    }
    plain_client* still = find(name);
    if (!still || !(ready.readable || ready.failed) || still->connection.is_empty()) return 0;
    str bytes = still->connection.receive();
    if (bytes.empty()) {
        if (still->connection.peer_closed()) on_lost(*still);
        return 0;
    }
    on_data(*still, bytes);
    return 1;
}

void connect(plain_client& e) {
    log_entry(e, 7, format_text("%s: Connect to %s:%d", {format_arg_str(e.name), format_arg_str(e.host),
                                                          format_arg_int(e.address.port)}));
    e.state = plain_connecting;
    unwatch(e);
    e.connection.connect(e.address);
    int fd = e.connection.descriptor();
    if (!fd_is_valid(fd)) {
        // Nothing will ever make the descriptor ready: a plain entry ends here
        // instead of waiting for a disconnect timer that may never come; a tunnel
        // entry starts over at its next refresh.
        if (!e.tunnel) e.state = plain_failed;
        return;
    }
    e.connection.set_keepalive(60, 10, 6);
    e.registered_fd = fd;
    descriptor_add(fd, {.group = service_group::plain_client,
                        .owner = "plainclient",
                        .handler = entry_ready,
                        .key = e.key,
                        .wants_now = entry_wants});
}

void send(plain_client& e, const str& data) {
    if (e.pending.length() + data.length() > plain_client_pending_most ||
        e.connection.pending_output_length() + data.length() > plain_client_pending_most) {
        log_entry(e, 2, format_text("%s: More than %d bytes waiting, %d bytes dropped",
                                    {format_arg_str(e.name), format_arg_int(plain_client_pending_most),
                                     format_arg_int(data.length())}));
        return;
    }
    e.pending += data;
    if (!e.address.adr.empty()) {
        str out = e.pending;
        e.pending.clear();
        e.connection.send(out);
        return;
    }
    if (host_needs_dns(e.host)) {
        e.state = plain_resolving;
        dns_resolve_then_call(e.host, str("pc ") + e.name, str("a"));
        return;
    }
    e.address.adr = ip_adr_from_text(e.host);
    connect(e);
}

void on_lost(plain_client& e) {
    log_entry(e, 2, format_text("%s: Lost TCP connection", {format_arg_str(e.name)}));
    release(e);
    if (e.tunnel) {
        e.state = plain_idle;
        e.entry_timer.start(control_timer_queue, int64_t(refresh_seconds) * 1000000,
                            callback_argument(plain_client_refresh, e.name));
        return;
    }
    e.state = plain_failed;
}

bool address_claimable(const str& adr) {
    if (adr.empty() || is_unspecified_adr(adr) || is_loopback_adr(adr)) return false;
    if (adr.length() == 4 && (adr.at(0) >= 224 || adr.at(0) == 0)) return false;          // multicast, reserved
    if (adr.length() == 16 && adr.at(0) == 0xff) return false;                            // multicast
    for (const str& own : get_system_ip_addresses(false))
        if (own == adr) return false;
    return true;
}

struct item_context {
    plain_client* entry;
    usec_time arrival;
};

void on_item(void* context, int type, const str& data, const ip_port& remote, const ip_port& local) {
    auto* c = static_cast<item_context*>(context);
    const str name = c->entry->name;
    auto known = tunnel_connections.find(remote);
    if (known == tunnel_connections.end()) {
        if (data.empty()) return;
        // A relayed connection claiming one of these addresses would pass for a
        // local client of this system (white-listed, trusted): never accepted.
        if (!address_claimable(remote.adr)) {
            LOG_AT(log_webserver, 3, 0,
                   format_text("Tunnel %s: Relayed connection claims the address %s, dropped",
                               {format_arg_str(name), format_arg_str(remote.to_text())}));
            return;
        }
        int verdict = access_list_state(remote, access_list_id::services);
        if (verdict < 0) {
            LOG_AT(log_webserver, 8, 0, format_text("Accepted connection from blacklisted address %s",
                                                    {format_arg_str(remote.to_text())}));
            return;
        }
        int id = relayed_connection_open(name, remote, local, type == 5);
        if (id == 0) return;
        tunnel_connections[remote] = id;
        LOG_AT(log_webserver, 9, 0, format_text("Accept connection %d from %s",
                                                {format_arg_int(id), format_arg_str(ip_adr_to_text(remote.adr, true))}));
        if (verdict == 0)
            access_list_count_attempt(int64_t(c->arrival.value()), remote, local, 2, access_list_id::services,
                                      str("accept"), true, str());
        known = tunnel_connections.find(remote);
        if (known == tunnel_connections.end()) return;
    }
    int id = known->second;
    // A connection removed without telling the tunnel must not hold the address.
    if (!relayed_connection_input(id, data, c->arrival)) tunnel_connections.erase(remote);
}

void on_data(plain_client& e, const str& bytes) {
    if (!e.tunnel) return;
    e.receive_buffer += bytes;
    item_context context{&e, server_loop_wait_end()};
    str name = e.name;
    str buffer = e.receive_buffer;
    e.receive_buffer.clear();
    tunnel_frames_take(buffer, on_item, &context);
    // The entry may have gone while its frames were handled.
    if (plain_client* still = find(name)) still->receive_buffer = buffer + still->receive_buffer;
}

}  // namespace

str tunnel_request_text() {
    str server = setting_value(setting_tunnel_server);
    str domain = setting_value(setting_sys_adr);
    if (domain.empty()) domain = server;
    return format_text("GET / HTTP/1.1\r\nHost: %s\r\nTunnel-Domain: %s\r\n\r\n",
                       {format_arg_str(server), format_arg_str(domain)});
}

void plain_client_send_to(int tenant, const str& host, int port, const str& data) {
    if (host.empty()) {
        LOG_AT(log_webclient, 2, tenant, str("Plain address is empty"));
        return;
    }
    str duration = setting_value(setting_plain_client_duration);
    if (duration == "0") {
        str name(next_serial++);
        plain_client& e = create(name, tenant, host, port, false);
        send(e, data);
        if (plain_client* still = find(name))
            still->entry_timer.start(control_timer_queue, int64_t(one_shot_seconds) * 1000000,
                                     callback_argument(plain_client_disconnect, name));
        return;
    }
    str name = format_text("%s:%d", {format_arg_str(host), format_arg_int(port)});
    plain_client* e = find(name);
    if (!e) e = &create(name, tenant, host, port, false);
    send(*e, data);
    if (duration.empty()) return;
    if (plain_client* still = find(name))
        still->entry_timer.start(control_timer_queue, int64_t(duration.to_int()) * 1000000,
                                 callback_argument(plain_client_disconnect, name));
}

void tunnel_client_start(const str& host, int port) {
    if (host.empty()) {
        LOG_AT(log_webclient, 2, 0, str("Tunnel: Address is empty"));
        return;
    }
    str name = format_text("%s:%d", {format_arg_str(host), format_arg_int(port)});
    std::vector<str> former;
    for (auto& [n, e] : plain_clients) {
        if (!e->tunnel) continue;
        if (n == name) on_lost(*e);
        else former.push_back(n);
    }
    // A tunnel to a server that is no longer configured would reconnect at its
    // next refresh: it goes now, with its relayed connections' frames.
    for (const str& n : former) {
        LOG_AT(log_webclient, 5, 0, format_text("Tunnel: Removing the tunnel to the former server %s",
                                                {format_arg_str(n)}));
        remove_entry(n);
    }
    str request = tunnel_request_text();
    plain_client* e = find(name);
    if (!e) e = &create(name, 0, host, port, true);
    send(*e, request);
    if (plain_client* still = find(name))
        still->entry_timer.start(control_timer_queue, int64_t(refresh_seconds) * 1000000,
                                 callback_argument(plain_client_refresh, name));
}

void tunnel_client_frame_send(const str& tunnel_name, const ip_port& remote, const str& data) {
    if (data.empty()) tunnel_connections.erase(remote);
    plain_client* e = find(tunnel_name);
    if (!e) return;
    str address = tlv_encode(3, tunnel_address_encode(remote));
    int pos = 0;
    do {
        int n = data.length() - pos > frame_data_most ? frame_data_most : data.length() - pos;
        send(*e, tlv_encode(1, address + tlv_encode(1, data.substr(pos, n))));
        pos += n;
        e = find(tunnel_name);
    } while (e && pos < data.length());
}

void plain_client_dns_answer(const str& name, const str& type, const str& host, const str& answer) {
    plain_client* e = find(name);
    if (!e || e->state != plain_resolving) return;
    str upper = type.to_upper();
    if (type == "a" && answer.empty()) {
        dns_resolve_then_call(host, str("pc ") + name, str("aaaa"));
        return;
    }
    if (answer.empty()) {
        log_entry(*e, 3, format_text("%s: DNS %s returned nothing", {format_arg_str(name), format_arg_str(upper)}));
        e->state = plain_failed;
        return;
    }
    if (type == "a")
        log_entry(*e, 7, format_text("%s: DNS %s returned %s",
                                     {format_arg_str(name), format_arg_str(upper), format_arg_str(answer)}));
    else
        log_entry(*e, 7, format_text("%s: Connect to %s", {format_arg_str(name), format_arg_str(answer)}));
    e->address.adr = ip_adr_from_text(answer);
    connect(*e);
}

void plain_client_refresh(const str& name) {
    resource_scope scope("Plain client refresh");
    plain_client* e = find(name);
    if (!e) return;
    if (e->state == plain_connected) {
        send(*e, tlv_encode(4, str()));
    } else {
        release(*e);
        e->address.adr.clear();
        e->pending.clear();
        e->receive_buffer.clear();
        send(*e, tunnel_request_text());
    }
    if (plain_client* still = find(name))
        still->entry_timer.start(control_timer_queue, int64_t(refresh_seconds) * 1000000,
                                 callback_argument(plain_client_refresh, name));
}

void plain_client_disconnect(const str& name) {
    resource_scope scope("Disconnect plain client");
    plain_client* e = find(name);
    if (!e) return;
    log_entry(*e, 6, format_text("Disconnecting plain client %s", {format_arg_str(name)}));
    remove_entry(name);
}

void plain_clients_remove_failed() {
    std::vector<str> failed;
    for (auto& [name, e] : plain_clients)
        if (e->state == plain_failed) failed.push_back(name);
    for (const str& name : failed) {
        LOG_AT(log_webclient, 7, 0, format_text("Closing connection %s", {format_arg_str(name)}));
        remove_entry(name);
    }
}

int plain_client_state_of(const str& name) {
    plain_client* e = find(name);
    return e ? e->state : -1;
}

int plain_client_count() { return int(plain_clients.size()); }

int tunnel_connection_count() { return int(tunnel_connections.size()); }

void tunnel_connection_note(const ip_port& remote, int connection) { tunnel_connections[remote] = connection; }

void tunnel_connection_forget(const ip_port& remote, int connection) {
    // A direct connection from the address a relayed one also came from must
    // leave the relayed connection's entry alone.
    auto it = tunnel_connections.find(remote);
    if (it != tunnel_connections.end() && it->second == connection) tunnel_connections.erase(it);
}

void plain_clients_clear() {
    while (!plain_clients.empty()) remove_entry(plain_clients.begin()->first);
    tunnel_connections.clear();
    next_serial = 1;
}
