#include "web/http_connections.h"
#include "core/callback.h"
#include <climits>
#include "core/resource_scope.h"
#include "net/descriptor_table.h"
#include "net/loop_pass.h"
#include "sip/listen_ports.h"
#include "web/sip_stream.h"

namespace {

std::map<int, http_request*> buckets[http_request_buckets];
int next_connection_id = 1;
int connection_count = 0;
bool remove_named = false;

int bucket_of(int id) { return int(unsigned(id) % http_request_buckets); }

void remove_timer_fired(int id) { http_request::remove_http(id); }

bool due_for_closing(const http_request& c) { return c.close_after_output && !c.throttled && !c.output_left(); }

// Read interest always, write interest while output is left and the
// connection is not throttled. A connection marked to close with nothing left
// to send asks for write interest too: a connected socket is writable at once,
// so the next pass serves it and removes it, wherever the mark came from.
uint8_t connection_wants(int id) {
    http_request* c = http_request_find(id);
    if (!c) return wants_nothing;
    if (c->throttled) return wants_read;
    return c->output_left() || due_for_closing(*c) ? wants_read_write : wants_read;
}

// True when the connection is to be removed in this pass.
bool serve_connection(http_request* c, int id, const descriptor_ready& ready, int& handled) {
    if (ready.readable) {
        str bytes = c->socket.receive();
        if (bytes.empty() && c->socket.peer_closed()) {
            c->socket.discard_output();
            return true;
        }
        if (!bytes.empty()) {
            c->remove_after_seconds(0);
            on_input(*c, bytes, server_loop_wait_end());
            handled++;
            // The handler may have removed its own connection.
            c = http_request_find(id);
            if (!c) return false;
        }
    }
    if (ready.writable) {
        if (c->socket.has_pending_output()) {
            c->socket.send(str());
            c->remove_after_seconds(60);
        } else if (c->send_next_piece()) {
            c->remove_after_seconds(600);
        }
    }
    return due_for_closing(*c);
}

// The server loop's handler of a connection's descriptor.
int connection_ready(int, int id, const descriptor_ready& ready) {
    http_request* c = http_request_find(id);
    if (!c) return 0;
    int handled = 0;
    bool remove;
    {
        resource_scope scope("TCP loop");
        remove = serve_connection(c, id, ready, handled);
    }
    if (remove) {
        resource_scope scope("HTTP remove");
        http_request::remove_http(id);
    }
    return handled;
}

}  // namespace

http_request* http_request::create() {
    if (!remove_named) {
        remove_named = true;
        callback_function_register("http_request::remove_http", callback_function_id(remove_timer_fired));
    }
    http_request* c = new http_request;
    c->id = next_connection_id;
    next_connection_id = int(unsigned(next_connection_id) + 1);
    if (next_connection_id == -1) next_connection_id = 0;
    buckets[bucket_of(c->id)][c->id] = c;
    connection_count++;
    return c;
}

void http_request::remove_http(int id) { http_request_delete(id); }

void http_request::schedule_removal(int ms, bool force) {
    if (!force && removal.is_armed()) return;
    removal.start(control_timer_queue, usec_from_ms(ms), callback_argument(remove_timer_fired, id));
}

void http_request::remove_after_seconds(int n) {
    int64_t ms = int64_t(n) * 1000;
    if (ms > idle_timeout_ms) idle_timeout_ms = ms > INT32_MAX ? INT32_MAX : int32_t(ms);
    removal.start(control_timer_queue, usec_from_ms(idle_timeout_ms), callback_argument(remove_timer_fired, id));
}

bool http_request::send(const str& data) { return socket.send(data); }

bool http_request::send_next_piece() { return false; }

bool http_request::output_left() const { return socket.has_pending_output() || !reply_chunks.empty() || file_open; }

void http_request_watch(http_request& c) {
    descriptor_add(c.socket.descriptor(), {.group = service_group::server_connection,
                                           .owner = "http_request",
                                           .handler = connection_ready,
                                           .key = c.id,
                                           .wants_now = connection_wants});
}

void http_requests_flush_tunnelled() {
    for (auto& bucket : buckets)
        for (auto& [id, c] : bucket)
            if (c->socket.is_tunnelled() && !c->throttled) c->socket.send(str());
}

void http_request_delete(int id) {
    auto& bucket = buckets[bucket_of(id)];
    auto it = bucket.find(id);
    if (it == bucket.end()) return;
    http_request* c = it->second;
    bucket.erase(it);
    descriptor_remove(c->socket.descriptor());
    connection_count--;
    delete c;
}

bool http_request_exists(int id) { return buckets[bucket_of(id)].count(id) != 0; }

http_request* http_request_find(int id) {
    auto& bucket = buckets[bucket_of(id)];
    auto it = bucket.find(id);
    return it == bucket.end() ? nullptr : it->second;
}

int http_request_count() { return connection_count; }

const std::map<int, http_request*>& http_request_bucket(int bucket) {
    return buckets[bucket_of(bucket)];
}

void http_requests_clear() {
    for (auto& bucket : buckets) {
        for (auto& [id, c] : bucket) {
            descriptor_remove(c->socket.descriptor());
            delete c;
        }
        bucket.clear();
    }
    connection_count = 0;
}

void on_input(http_request& connection, const str& bytes, usec_time) {
    // SIP over TLS waits for the TLS layer: its bytes are no SIP text.
    if (connection.kind != listen_kind_sip || connection.tls_flag) return;
    connection.input += bytes;
    resource_scope scope("TCP SIP", connection.input);
    on_sip_stream_input(connection);
}

void provisioning_watchers_notify() {}

void tls_server_session_setup(http_request&) {}
