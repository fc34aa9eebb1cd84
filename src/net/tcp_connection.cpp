#include "net/tcp_connection.h"
#include "core/callback.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "crypto/tls.h"
#include "net/address_watchlist.h"
#include "net/connection_input.h"
#include "net/connection_protocols.h"
#include "net/descriptor_table.h"
#include "net/ip_port.h"
#include "net/loop_pass.h"
#include "storage/save_log.h"

named_event<tcp_connection&> tcp_connection_closing("tcp_connection_closing");
named_event<tcp_connection&> tcp_connection_released("tcp_connection_released");
named_event<int> tcp_connection_closed("tcp_connection_closed");

namespace {

struct connection_table {
    std::vector<std::map<int, tcp_connection>> buckets;
    int_set nonempty;
    int live = 0;
    int next_id = 1;
    int64_t stranger_held = 0;
};

connection_table& table() {
    static connection_table t;
    return t;
}

void ensure_buckets() {
    connection_table& t = table();
    if (t.buckets.empty()) t.buckets.resize(tcp_connection_buckets);
}

int bucket_number(int id) { return id & (tcp_connection_buckets - 1); }
int bucket_key(int id) { return id >> 8; }

const connection_protocol& protocol(const tcp_connection& c) { return connection_protocol_of(c.kind); }

// Output the protocol still produces (a WAV reply as the socket takes it).
bool still_producing(const tcp_connection& c) {
    if (!c.producing) return false;
    const connection_protocol& p = protocol(c);
    return p.streaming && p.streaming(c);
}

// The connection sends what it has and is then removed; a half-closed peer
// still gets the replies to what it sent.
bool due_for_closing(const tcp_connection& c) {
    return c.close_when_done && !c.throttled && !c.socket.has_pending_output() && c.output.empty() && c.held.empty() &&
           !still_producing(c);
}

// Write interest only while something is queued (or the connection is to be
// removed: a connected socket is writable at once, so the next pass serves
// it). A throttled connection is neither read nor written until it resumes,
// so nothing it sends meanwhile is dispatched and its replies stay held.
uint8_t connection_wants(int id) {
    tcp_connection* c = tcp_connection_find(id);
    if (!c || c->throttled) return wants_nothing;
    bool write = c->socket.has_pending_output() || c->output.count() > 0 || still_producing(*c) || due_for_closing(*c);
    if (c->peer_ended) return write ? wants_write : wants_nothing;
    return write ? wants_read_write : wants_read;
}

// The peer closed its sending side: nothing more will complete a request, but
// what was already answered still goes out before the connection closes.
void peer_ended(tcp_connection& c) {
    c.peer_ended = true;
    c.close_when_done = 1;
    c.input.clear();
    tcp_connection_set_stranger_held(c, 0);
    c.request_timer.cancel();
    c.request_phase = 0;
}

// More of what the protocol sends as the socket takes it; false when there was none.
bool pump(tcp_connection& c) {
    const connection_protocol& p = protocol(c);
    return p.pump && p.pump(c);
}

// True when the connection is to be removed in this pass; c is null when its
// handler removed it itself.
bool serve_connection(tcp_connection*& c, int id, const descriptor_ready& ready, int& handled) {
    if (ready.readable && !c->peer_ended && !c->throttled) {
        str bytes = c->socket.receive();
        if (!bytes.empty()) {
            c->last_active = server_loop_wait_end();
            c->restart_idle_timer();
            on_input(*c, bytes, server_loop_wait_end());
            handled++;
            c = tcp_connection_find(id);
            if (!c) return false;
        } else if (c->socket.peer_closed()) {
            peer_ended(*c);
        }
    }
    if (ready.writable && !c->throttled) {
        if (c->socket.has_pending_output()) {
            if (!c->socket.send(str())) return true;
            c->remove_after_seconds(60);
        } else if (pump(*c)) {
            c->remove_after_seconds(600);
        }
    }
    if (ready.failed && !ready.readable && !ready.writable) return true;
    return due_for_closing(*c);
}

int connection_ready(int, int id, const descriptor_ready& ready) {
    tcp_connection* c = tcp_connection_find(id);
    if (!c) return 0;
    int handled = 0;
    bool remove;
    {
        resource_scope scope("TCP loop");
        remove = serve_connection(c, id, ready, handled);
    }
    if (remove && c) {
        // The section's name is the one it had when only HTTP had connections: any kind's removal.
        resource_scope scope("HTTP remove");
        tcp_connection::remove(id);
    }
    return handled;
}

// The connections with output queued in this loop turn (protocols that defer
// their sends, on plain sockets: HTTP; other protocols' senders hear of a
// refused write at once). Sent at
// once, each of a turn's replies woke its client anew: the client woken by
// the first had gone back to its wait before the next, and each wake-up cost
// the sender about as much as the reply itself.
std::vector<int>& deferred_sends() {
    static std::vector<int> ids;
    return ids;
}

// The idle timer went off: the connection ends unless its end moved later
// meanwhile, when the timer follows it there.
void idle_timer_fired(int id) {
    tcp_connection* c = tcp_connection_find(id);
    if (!c) return;
    if (c->idle_end_us <= c->idle_armed_us) return tcp_connection::remove(id);
    c->idle_armed_us = c->idle_end_us;
    c->idle_timer.start_at(control_timer_queue, usec_time(c->idle_end_us), callback_argument(&idle_timer_fired, id));
}

bool tls_records_out(const str& key, const str& bytes) {
    tcp_connection* c = tcp_connection_find(key.to_int());
    if (!c) return false;
    c->socket.queue_chunk(bytes);
    return c->flush();
}

void tls_plaintext_in(const str& key, const str& plaintext) {
    if (tcp_connection* c = tcp_connection_find(key.to_int())) c->input += plaintext;
}

const tls_owner owner{tls_records_out, tls_plaintext_in, nullptr, nullptr};

}  // namespace

// ---- the table ----

tcp_connection* tcp_connection_create() {
    ensure_buckets();
    connection_table& t = table();
    int id;
    do {
        id = t.next_id;
        t.next_id = int(unsigned(t.next_id) + 1u);
        if (t.next_id == 0) t.next_id = 1;
    } while (id == 0 || tcp_connection_exists(id));
    auto [it, inserted] = t.buckets[size_t(bucket_number(id))].try_emplace(bucket_key(id));
    tcp_connection& c = it->second;
    c.id = id;
    c.last_active = scheduler_now();
    t.nonempty.insert(bucket_number(id));
    t.live++;
    return &c;
}

bool tcp_connection_exists(int id) {
    connection_table& t = table();
    if (t.buckets.empty()) return false;
    return t.buckets[size_t(bucket_number(id))].count(bucket_key(id)) != 0;
}

tcp_connection* tcp_connection_find(int id) {
    connection_table& t = table();
    if (t.buckets.empty()) return nullptr;
    auto& bucket = t.buckets[size_t(bucket_number(id))];
    auto it = bucket.find(bucket_key(id));
    return it == bucket.end() ? nullptr : &it->second;
}

void tcp_connection_erase(int id) {
    connection_table& t = table();
    if (t.buckets.empty()) return;
    auto& bucket = t.buckets[size_t(bucket_number(id))];
    auto it = bucket.find(bucket_key(id));
    if (it == bucket.end()) return;
    // Out of the table before anything hears of it: what the release sets off
    // (a lamp's new state, a registration's end) reaches the other
    // connections, never this one.
    auto node = bucket.extract(it);
    if (bucket.empty()) t.nonempty.erase(bucket_number(id));
    t.live--;
    tcp_connection& c = node.mapped();
    t.stranger_held -= c.stranger_held;
    c.stranger_held = 0;
    const connection_protocol& p = protocol(c);
    if (p.release) p.release(c);
    tcp_connection_released.emit(c);
}

int tcp_connection_count() { return table().live; }

int64_t tcp_connections_stranger_held() { return table().stranger_held; }

void tcp_connection_set_stranger_held(tcp_connection& c, int32_t bytes) {
    table().stranger_held += int64_t(bytes) - c.stranger_held;
    c.stranger_held = bytes;
}

const int_set& tcp_connection_nonempty_buckets() { return table().nonempty; }

const std::map<int, tcp_connection>& tcp_connection_bucket(int bucket) {
    ensure_buckets();
    return table().buckets[size_t(bucket_number(bucket))];
}

void tcp_connection_set_next_id(int id) { table().next_id = id; }

void tcp_connections_clear() {
    connection_table& t = table();
    std::vector<int> ids;
    for (auto& bucket : t.buckets)
        for (auto& [key, c] : bucket) ids.push_back(c.id);
    for (int id : ids) tcp_connection_erase(id);
    t.nonempty.clear();
    t.live = 0;
    t.next_id = 1;
    t.stranger_held = 0;
    deferred_sends().clear();
}

// ---- the object ----

tcp_connection::tcp_connection() = default;

tcp_connection::~tcp_connection() {
    output.close_file();
    // Before the socket closes, so that a new socket on the same number is
    // never served as this one.
    descriptor_remove(socket.descriptor());
}

void tcp_connection_log_end(int category, int level, const tcp_connection& c, const char* what) {
    LOG_AT_WITH_DOMAIN(category, level, c.domain_id,
                       format_text(what, {format_arg_int(c.id), format_arg_str(c.socket.remote_adr().to_text())}));
}

str tcp_connection_peer(const tcp_connection& c) { return ip_adr_to_text(c.socket.remote_adr().adr, true); }

void tcp_connection::remove(int id) {
    // Named, as its timer callback is, for the HTTP connections it once
    // removed alone: it removes a connection of any kind.
    resource_scope scope("Remove HTTP");
    tcp_connection* c = tcp_connection_find(id);
    if (!c) return;
    // What was answered in this turn goes out before the socket closes.
    if (c->send_deferred) c->flush();
    const connection_protocol& p = protocol(*c);
    if (p.close) {
        p.close(*c);
    } else {
        tcp_connection_log_end(log_webserver, 8, *c, "Delete connection %d from %s");
    }
    tcp_connection_closing.emit(*c);
    tcp_connection_erase(id);
    tcp_connection_closed.emit(id);
}

void tcp_connection::remove_after(int32_t ms, bool force) {
    if (protocol(*this).own_timers || id == 0 || (unserved && !force)) return;
    if (force || idle_timeout_ms < ms) idle_timeout_ms = ms;
    int64_t delay = usec_from_ms(idle_timeout_ms);
    idle_end_us = scheduler_now().v + (delay > 0 ? uint64_t(delay) : 0);
    // Every request moves the end: the timer, armed for an earlier end, is
    // left in place then, and moves only when the end comes sooner.
    if (idle_timer.is_armed() && idle_armed_us <= idle_end_us) return;
    idle_armed_us = idle_end_us;
    idle_timer.start_at(control_timer_queue, usec_time(idle_end_us), callback_argument(&idle_timer_fired, id));
}

void tcp_connection::remove_after_seconds(int32_t seconds) {
    int64_t ms = int64_t(seconds) * 1000;
    remove_after(ms > INT32_MAX ? INT32_MAX : int32_t(ms), false);
}

void tcp_connection::restart_idle_timer() { remove_after_seconds(0); }

bool tcp_connection::send(const str& bytes) {
    // A reply tells of the saves made before it: they are in the log first.
    save_group_commit();
    if (bytes.empty()) return flush();
    if (!held.empty()) {
        held.push_back(held_reply{bytes, 0, true});
        return true;
    }
    return send_now(bytes);
}

bool tcp_connection::send_now(const str& bytes) {
    bool written = true;
    last_active = scheduler_now();
    if (tls_flag && tls_session) {
        written = tls_owner_send(owner, str(id), *tls_session, bytes);
    } else if (protocol(*this).sends_deferred && !socket.is_tunnelled() && !throttled) {
        socket.queue_chunk(bytes);
        if (!send_deferred) {
            send_deferred = true;
            deferred_sends().push_back(id);
        }
        return true;
    } else {
        socket.queue_chunk(bytes);
    }
    return flush() && written;
}

void tcp_connection::release_held() {
    while (!held.empty() && held.front().ready) {
        str text = held.front().text;
        held.erase(held.begin());
        send_now(text);
    }
}

bool tcp_connection::flush() { return throttled || socket.send(str()); }

bool tcp_connection::output_left() const {
    return socket.has_pending_output() || output.count() > 0 || !held.empty() || still_producing(*this);
}

void tcp_connection::start_tls_session() {
    ip_port remote = socket.remote_adr();
    tls_session.make();
    set_tls_parameters(*tls_session);
    if (sip_watchlist_contains(remote.adr)) tls_session->set_log_unfiltered();
    const connection_protocol& p = protocol(*this);
    tls_session->set_log_prefix(str(p.tls_prefix) + remote.to_text());
    tls_session->set_log_source(ip_adr_to_text(remote.adr, true));
    if (p.tls_started) p.tls_started(*this);
}

const tls_owner& connection_tls_owner() { return owner; }

// ---- the server loop ----

void tcp_connection_watch(tcp_connection& c) {
    // The owner's name in the diagnostics is the one every connection has
    // always had there, whatever its protocol.
    descriptor_add(c.socket.descriptor(), {.group = service_group::server_connection,
                                           .owner = "http_request",
                                           .handler = connection_ready,
                                           .key = c.id,
                                           .wants_now = connection_wants});
}

void tcp_connections_send_deferred() {
    std::vector<int>& list = deferred_sends();
    if (list.empty()) return;
    // Walked from a copy, and the list keeps its room for the next turn.
    static std::vector<int> ids;
    ids.swap(list);
    for (int id : ids)
        if (tcp_connection* c = tcp_connection_find(id)) {
            c->send_deferred = false;
            c->flush();
        }
    ids.clear();
    if (list.empty()) list.swap(ids);
}

void tcp_connections_flush_tunnelled() {
    // Runs before every poll: only the buckets in use are walked, and the
    // sends come after the walk, which they cannot disturb then.
    std::vector<int> ids;
    for (int b : table().nonempty)
        for (auto& [key, c] : table().buckets[size_t(b)])
            if (c.socket.is_tunnelled() && !c.throttled) ids.push_back(c.id);
    for (int id : ids)
        if (tcp_connection* c = tcp_connection_find(id)) c->socket.send(str());
}

void tcp_connections_start() {
    // The callbacks' names in the timer statistics, kept from when they served HTTP alone.
    callback_function_register("http_request::remove_http", callback_function_id(&tcp_connection::remove));
    callback_function_register("http_request::request_timeout", callback_function_id(&connection_deadline_fired));
}
