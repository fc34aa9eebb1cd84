#include "clients/mongodb_client.h"
#include "core/format.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "net/descriptor_table.h"
#include "net/ip_port.h"
#include "util/address.h"
#include <map>
#include <memory>

namespace {

constexpr int32_t op_query = 2004;

std::map<str, std::unique_ptr<mongodb_client>> clients;
std::map<int, mongodb_client*> by_number;
int next_number = 1;

void put_le32(str& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out += char((v >> (8 * i)) & 0xff);
}

uint32_t get_le32(const str& s, int at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = (v << 8) | uint8_t(s.at(at + i));
    return v;
}

int client_ready(int, int number, const descriptor_ready& ready) {
    auto it = by_number.find(number);
    return it == by_number.end() ? 0 : it->second->on_ready(ready);
}

uint8_t client_wants(int number) {
    auto it = by_number.find(number);
    return it == by_number.end() ? uint8_t(wants_nothing) : it->second->wants();
}

}  // namespace

mongodb_client& mongodb_client_for(const str& key) {
    auto& slot = clients[key];
    if (!slot) {
        slot = std::make_unique<mongodb_client>();
        slot->name = key;
        slot->number = next_number++;
        by_number[slot->number] = slot.get();
    }
    return *slot;
}

void mongodb_clients_clear() {
    for (auto& [key, client] : clients) client->close();
    by_number.clear();
    clients.clear();
}

void mongodb_client::close() {
    if (registered_fd >= 0) descriptor_remove(registered_fd);
    registered_fd = -1;
    connection.release();
    pending.clear();
    state = mongodb_failed;
}

void mongodb_client::connect(const str& url) {
    if (state != mongodb_initial) return;
    resource_scope scope("MongoDB");
    str rest;
    if (url.starts_with("mongodb://")) {
        rest = url.substr(10);
    } else {
        LOG_AT(log_mongodb, 2, 0,
               format_text("%s: Cannot connect to %s: only mongodb:// addresses are served",
                           {format_arg_str(name), format_arg_str(url)}));
        state = mongodb_failed;
        return;
    }
    int slash = rest.find('/');
    str authority = slash < 0 ? rest : rest.left(slash);
    if (slash >= 0 && slash + 1 < rest.length()) database = rest.substr(slash + 1);
    str host = hostport_host(authority);
    str port_text = hostport_port(authority);
    ip_port destination(ip_adr_from_text(host), port_text.empty() ? 27017 : port_text.to_int());
    if (destination.is_unusable()) {
        LOG_AT(log_mongodb, 2, 0,
               format_text("%s: Cannot connect to %s", {format_arg_str(name), format_arg_str(authority)}));
        state = mongodb_failed;
        return;
    }
    connection.connect(destination);
    int fd = connection.descriptor();
    if (!fd_is_valid(fd)) {
        close();
        return;
    }
    state = mongodb_connecting;
    registered_fd = fd;
    descriptor_add(fd, {.group = service_group::mongodb,
                        .owner = "mongodb",
                        .handler = client_ready,
                        .key = number,
                        .wants_now = client_wants});
}

void mongodb_client::run_command(const str& full_collection_name, const str& command) {
    int32_t id = next_request_id++;
    str body;
    put_le32(body, 0);   // flags
    body += full_collection_name;
    body += char(0);
    put_le32(body, 0);   // skip
    put_le32(body, 1);   // return
    body += command;
    str message;
    put_le32(message, uint32_t(16 + body.length()));
    put_le32(message, uint32_t(id));
    put_le32(message, 0);
    put_le32(message, uint32_t(op_query));
    message += body;
    LOG_AT(log_mongodb, 8, 0,
           format_text("%s: Insert %d into %s",
                       {format_arg_str(name), format_arg_int(id), format_arg_str(full_collection_name)}));
    if (state == mongodb_ready) connection.send(message);
    else if (state == mongodb_connecting) pending.push_back(message);
}

str mongodb_client::local_address() {
    if (state != mongodb_ready) return str();
    return ip_adr_to_text(connection.local_adr().adr, true);
}

uint8_t mongodb_client::wants() const {
    if (state == mongodb_connecting || connection.has_pending_output()) return wants_read_write;
    return wants_read;
}

int mongodb_client::on_ready(const descriptor_ready& ready) {
    resource_scope scope("MongoDB");
    if (state == mongodb_connecting) {
        int result = connection.finish_connect();
        if (result < 0) {
            LOG_AT(log_mongodb, 2, 0, format_text("%s: Connection failed", {format_arg_str(name)}));
            close();
            return 0;
        }
        if (result == 0) return 0;
        state = mongodb_ready;
        for (const str& m : pending) connection.queue_chunk(m);
        pending.clear();
    }
    if (ready.writable || connection.has_pending_output()) connection.send(str());
    if (!ready.readable && !ready.failed) return 0;
    str bytes = connection.receive();
    if (bytes.empty() && connection.peer_closed()) {
        LOG_AT(log_mongodb, 4, 0, format_text("%s: Connection closed", {format_arg_str(name)}));
        close();
        return 0;
    }
    // Replies are dropped whole: nothing waits on them.
    input += bytes;
    while (input.length() >= 4) {
        int length = int(get_le32(input, 0));
        if (length < 16 || input.length() < length) break;
        input = input.substr(length);
    }
    return bytes.empty() ? 0 : 1;
}
