#include "web/http_connections.h"
#include "core/callback.h"

namespace {

std::map<int, http_request*> buckets[http_request_buckets];
int next_connection_id = 1;
int connection_count = 0;
bool remove_named = false;

int bucket_of(int id) { return int(unsigned(id) % http_request_buckets); }

void remove_timer_fired(int id) { http_request::remove_http(id); }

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
    if (n > idle_seconds) idle_seconds = n;
    removal.start(control_timer_queue, usec_from_seconds(idle_seconds), callback_argument(remove_timer_fired, id));
}

bool http_request::send(const str& data) { return socket.send(data); }

bool http_request::send_next_piece() { return false; }

bool http_request::output_left() const { return socket.has_pending_output() || !reply_chunks.empty() || file_open; }

void http_request_delete(int id) {
    auto& bucket = buckets[bucket_of(id)];
    auto it = bucket.find(id);
    if (it == bucket.end()) return;
    http_request* c = it->second;
    bucket.erase(it);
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
        for (auto& [id, c] : bucket) delete c;
        bucket.clear();
    }
    connection_count = 0;
}

void on_input(http_request&, const str&, usec_time) {}

void provisioning_watchers_notify() {}

void tls_server_session_setup(http_request&) {}
