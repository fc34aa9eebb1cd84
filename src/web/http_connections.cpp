#include "web/http_connections.h"
#include "web/websocket.h"
#include "config/settings.h"
#include "core/callback.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/resource_scope.h"
#include "crypto/tls.h"
#include "features/queues/queue_wallboard.h"
#include "net/descriptor_table.h"
#include "net/ip_port.h"
#include "net/loop_pass.h"
#include "web/connection_hooks.h"
#include "storage/save_log.h"
#include "web/connection_input.h"
#include "web/web_log.h"
#include "web/web_session.h"
#include "web/web_text.h"
#include "media/wav_file.h"

namespace {

struct connection_table {
    std::vector<std::map<int, http_request>> buckets;
    int_set nonempty;
    int live = 0;
    int next_id = 1;
};

connection_table& table() {
    static connection_table t;
    return t;
}

void ensure_buckets() {
    connection_table& t = table();
    if (t.buckets.empty()) t.buckets.resize(http_request_buckets);
}

int bucket_number(int id) { return id & (http_request_buckets - 1); }
int bucket_key(int id) { return id >> 8; }

// The connection sends what it has and is then removed; a half-closed peer
// still gets the replies to what it sent.
bool due_for_closing(const http_request& c) {
    return c.close_when_done && !c.throttled && !c.socket.has_pending_output() && c.output.empty() && c.held.empty() &&
           !c.wav_streaming();
}

// Write interest only while something is queued (or the connection is to be
// removed: a connected socket is writable at once, so the next pass serves
// it). A throttled connection is neither read nor written until it resumes,
// so nothing it sends meanwhile is dispatched and its replies stay held.
uint8_t connection_wants(int id) {
    http_request* c = http_request_find(id);
    if (!c || c->throttled) return wants_nothing;
    bool write = c->socket.has_pending_output() || c->output.count() > 0 || c->wav_streaming() || due_for_closing(*c);
    if (c->peer_ended) return write ? wants_write : wants_nothing;
    return write ? wants_read_write : wants_read;
}

// The peer closed its sending side: nothing more will complete a request, but
// what was already answered still goes out before the connection closes.
void peer_ended(http_request& c) {
    c.peer_ended = true;
    c.close_when_done = 1;
    c.input.clear();
    c.request_timer.cancel();
    c.request_phase = 0;
}

// True when the connection is to be removed in this pass; c is null when its
// handler removed it itself.
bool serve_connection(http_request*& c, int id, const descriptor_ready& ready, int& handled) {
    if (ready.readable && !c->peer_ended && !c->throttled) {
        str bytes = c->socket.receive();
        if (!bytes.empty()) {
            c->last_active = server_loop_wait_end();
            c->restart_idle_timer();
            on_input(*c, bytes, server_loop_wait_end());
            handled++;
            c = http_request_find(id);
            if (!c) return false;
        } else if (c->socket.peer_closed()) {
            peer_ended(*c);
        }
    }
    if (ready.writable && !c->throttled) {
        if (c->socket.has_pending_output()) {
            if (!c->socket.send(str())) return true;
            c->remove_after_seconds(60);
        } else if (c->send_pending_output()) {
            c->remove_after_seconds(600);
        }
    }
    if (ready.failed && !ready.readable && !ready.writable) return true;
    return due_for_closing(*c);
}

int connection_ready(int, int id, const descriptor_ready& ready) {
    http_request* c = http_request_find(id);
    if (!c) return 0;
    int handled = 0;
    bool remove;
    {
        resource_scope scope("TCP loop");
        remove = serve_connection(c, id, ready, handled);
    }
    if (remove && c) {
        resource_scope scope("HTTP remove");
        http_request::remove_http(id);
    }
    return handled;
}

std::map<int, std::set<int>>& user_map() {
    static std::map<int, std::set<int>> m;
    return m;
}

std::set<int>& admin_set() {
    static std::set<int> s;
    return s;
}

std::set<int>& provisioning_set() {
    static std::set<int> s;
    return s;
}

void log_removal(int category, int level, const http_request& c, const char* what) {
    LOG_WEB(category, level, c.domain_id,
            format_text(what, {format_arg_int(c.id), format_arg_str(c.socket.remote_adr().to_text())}));
}

}  // namespace

// ---- the table ----

http_request* http_request_create() {
    ensure_buckets();
    connection_table& t = table();
    int id;
    do {
        id = t.next_id;
        t.next_id = int(unsigned(t.next_id) + 1u);
        if (t.next_id == 0) t.next_id = 1;
    } while (id == 0 || http_request_exists(id));
    auto [it, inserted] = t.buckets[size_t(bucket_number(id))].try_emplace(bucket_key(id));
    http_request& c = it->second;
    c.id = id;
    c.last_active = scheduler_now();
    t.nonempty.insert(bucket_number(id));
    t.live++;
    return &c;
}

bool http_request_exists(int id) {
    connection_table& t = table();
    if (t.buckets.empty()) return false;
    return t.buckets[size_t(bucket_number(id))].count(bucket_key(id)) != 0;
}

http_request* http_request_find(int id) {
    connection_table& t = table();
    if (t.buckets.empty()) return nullptr;
    auto& bucket = t.buckets[size_t(bucket_number(id))];
    auto it = bucket.find(bucket_key(id));
    return it == bucket.end() ? nullptr : &it->second;
}

http_request& http_request_by_id(int id) {
    ensure_buckets();
    if (http_request* c = http_request_find(id)) return *c;
    // Callers that ask for a connection they do not know (the SIP stream
    // lookup asks for id 0) get an object whose sends go nowhere; it is emptied
    // each time so that nothing written to it lasts.
    static http_request inert;
    inert.session_id.clear();
    inert.input.clear();
    inert.head.clear();
    inert.variables.clear();
    inert.cookies.clear();
    inert.output.reset();
    inert.held.clear();
    inert.account_id = 0;
    inert.domain_id = 0;
    inert.kind = connection_kind_unknown;
    inert.close_when_done = 0;
    return inert;
}

void http_request_erase(int id) {
    connection_table& t = table();
    http_request* c = http_request_find(id);
    if (!c) return;
    if (c->kind == connection_kind_websocket) {
        if (c->account_id != 0) {
            auto it = user_map().find(c->account_id);
            if (it != user_map().end()) {
                it->second.erase(id);
                if (it->second.empty()) user_map().erase(it);
            }
        }
        admin_set().erase(id);
        provisioning_set().erase(id);
    }
    xsi_channel_closed(id, c->domain_id);
    auto& bucket = t.buckets[size_t(bucket_number(id))];
    bucket.erase(bucket_key(id));
    if (bucket.empty()) t.nonempty.erase(bucket_number(id));
    t.live--;
    if (t.live == 0) {
        if (!user_map().empty()) {
            LOG_AT(log_general, 0, 0, str("Cleaning websocket user map up"));
            user_map().clear();
        }
        if (!admin_set().empty()) {
            LOG_AT(log_general, 0, 0, str("Cleaning websocket admin map up"));
            admin_set().clear();
        }
    }
}

int http_request_count() { return table().live; }

const int_set& http_request_nonempty_buckets() { return table().nonempty; }

const std::map<int, http_request>& http_request_bucket(int bucket) {
    ensure_buckets();
    return table().buckets[size_t(bucket_number(bucket))];
}

void http_request_set_next_id(int id) { table().next_id = id; }

namespace {
// The HTTP connections with output queued in this loop turn (other protocols'
// senders hear of a refused write at once). Sent at once, each of a turn's
// replies woke its client anew: the client woken by the first had gone back
// to its wait before the next, and each wake-up cost the sender about as much
// as the reply itself.
std::vector<int>& deferred_sends() {
    static std::vector<int> ids;
    return ids;
}
}  // namespace

void http_requests_clear() {
    connection_table& t = table();
    // The relay tunnel's map would otherwise name, for the next connection
    // with a reused id, a stream that is gone.
    for (auto& bucket : t.buckets)
        for (auto& [key, c] : bucket) tunnel_map_forget(c.socket.remote_adr(), c.id);
    for (auto& bucket : t.buckets) bucket.clear();
    t.nonempty.clear();
    t.live = 0;
    t.next_id = 1;
    deferred_sends().clear();
    user_map().clear();
    admin_set().clear();
}

std::map<int, std::set<int>>& websocket_user_map() { return user_map(); }

std::set<int>& websocket_admin_set() { return admin_set(); }

std::set<int>& provisioning_watchers() { return provisioning_set(); }

// ---- the object ----

http_request::~http_request() {
    http_body_release(*this);
    close_output_file();
    if (kind == connection_kind_websocket && !phone_registration_key.empty()) webrtc_registration_cleanup(*this);
    if (kind == connection_kind_csta && !session_id.empty()) csta_session_remove(session_id);
    phone_handle.clear();
    phone_registration_key.clear();
    if (id != 0) {
        account_state_notify(account_id, domain_id);
        if (account_id != 0) account_state_unwatch(account_id, id);
        setting_listeners_forget(id);
        lamp_registries_forget(id);
    }
    // Before the socket closes, so that a new socket on the same number is
    // never served as this one.
    descriptor_remove(socket.descriptor());
}

void http_request::remove_http(int id) {
    resource_scope scope("Remove HTTP");
    http_request* c = http_request_find(id);
    if (!c) return;
    // What was answered in this turn goes out before the socket closes.
    if (c->send_deferred) c->flush();
    ip_port remote = c->socket.remote_adr();
    switch (c->kind) {
    case connection_kind_csta:
        csta_session_remove(c->session_id);
        log_removal(log_csta, 6, *c, "Delete CSTA connection %d from %s");
        break;
    case connection_kind_sip: {
        str transport(c->tls_flag ? "tls" : "tcp");
        str key = format_text("%s:%d", {format_arg_str(transport), format_arg_int(id)});
        sip_connection_closed(key, remote, c->socket.local_adr(), transport);
        log_removal(log_sip, 6, *c, "Delete SIP connection %d from %s");
        break;
    }
    case connection_kind_ftp: {
        auto it = c->variables.find(str("socket"));
        ftp_close_data_listener(it == c->variables.end() ? 0 : it->second.to_int());
        log_removal(log_webserver, 6, *c, "Delete FTP connection %d from %s");
        break;
    }
    case connection_kind_ftp_data:
        log_removal(log_webserver, 6, *c, "Delete FTP DATA connection %d from %s");
        break;
    case connection_kind_websocket:
        log_removal(log_webserver, 6, *c, "Delete websocket connection %d from %s");
        registration_remove_by_key(format_text("wrtc-%d", {format_arg_int(id)}));
        break;
    default:
        log_removal(log_webserver, 8, *c, "Delete HTTP connection %d from %s");
        break;
    }
    tunnel_map_forget(remote, id);
    tcp_client_connection_forget(remote, id);
    acd_wallboard_unsubscribe_all(id);
    http_request_erase(id);
    call_list_unsubscribe(id);
    rest_sip_connection_forget(id);
    app_user_cache_drop_connection(id);
}

namespace {

// The idle timer went off: the connection ends unless its end moved later
// meanwhile, when the timer follows it there.
void idle_timer_fired(int id) {
    http_request* c = http_request_find(id);
    if (!c) return;
    if (c->idle_end_us <= c->idle_armed_us) return http_request::remove_http(id);
    c->idle_armed_us = c->idle_end_us;
    c->idle_timer.start_at(control_timer_queue, usec_time(c->idle_end_us), callback_argument(&idle_timer_fired, id));
}

}  // namespace

void http_request::remove_after(int32_t ms, bool force) {
    if (kind == connection_kind_websocket || id == 0 || (unserved && !force)) return;
    if (force || idle_timeout_ms < ms) idle_timeout_ms = ms;
    int64_t delay = usec_from_ms(idle_timeout_ms);
    idle_end_us = scheduler_now().v + (delay > 0 ? uint64_t(delay) : 0);
    // Every request moves the end: the timer, armed for an earlier end, is
    // left in place then, and moves only when the end comes sooner.
    if (idle_timer.is_armed() && idle_armed_us <= idle_end_us) return;
    idle_armed_us = idle_end_us;
    idle_timer.start_at(control_timer_queue, usec_time(idle_end_us), callback_argument(&idle_timer_fired, id));
}

void http_request::remove_after_seconds(int32_t seconds) {
    int64_t ms = int64_t(seconds) * 1000;
    remove_after(ms > INT32_MAX ? INT32_MAX : int32_t(ms), false);
}

bool http_request::send(const str& bytes) {
    // A reply tells of the saves made before it: they are in the log first.
    save_group_commit();
    if (bytes.empty()) return flush();
    if (!held.empty()) {
        held.push_back(held_reply{bytes, 0, true});
        return true;
    }
    return send_now(bytes);
}

bool http_request::send_now(const str& bytes) {
    bool written = true;
    last_active = scheduler_now();
    if (tls_flag && tls_session) {
        written = tls_owner_send(web_tls_owner(), str(id), *tls_session, bytes);
    } else if (kind == connection_kind_http && !socket.is_tunnelled() && !throttled) {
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

void http_request::release_held() {
    while (!held.empty() && held.front().ready) {
        str text = held.front().text;
        held.erase(held.begin());
        send_now(text);
    }
}

bool http_request::flush() { return throttled || socket.send(str()); }

void http_request::close_output_file() { output.close_file(); }

void http_request::restart_idle_timer() { remove_after_seconds(0); }

str http_request::header(const char* name) { return headers.value(head, name); }

bool http_request::suspended() const { return throttled != 0; }

bool http_request::output_left() const {
    return socket.has_pending_output() || output.count() > 0 || !held.empty() || wav_streaming();
}

void http_request::refresh_session_timer(const str& key) {
    if (!has_session()) return;
    web_session* s = key.equals(session_id) ? stored_session() : web_session_find(key);
    if (!s) return;
    int delay = setting_value(setting_session_timeout).to_int();
    if (delay < 1) delay = 3600;
    if (int64_t(s->lifetime) > delay) delay = int(s->lifetime > INT32_MAX ? INT32_MAX : s->lifetime);
    s->expiry.start(control_timer_queue, usec_from_seconds(delay), callback_argument(&http_request::remove_session, key));
}

void http_request::remove_session(const str& key) {
    resource_scope scope("Remove session");
    web_session* s = web_session_find(key);
    int tenant = s ? s->attribute(str("domain")).to_int() : 0;
    LOG_WEB(log_webserver, 8, tenant, format_text("Remove http session %s", {format_arg_str(web_session_key_hint(key))}));
    web_session_remove(key);
}

// ---- TLS ----

namespace {

bool tls_records_out(const str& key, const str& bytes) {
    http_request* c = http_request_find(key.to_int());
    if (!c) return false;
    c->socket.queue_chunk(bytes);
    return c->flush();
}

void tls_plaintext_in(const str& key, const str& plaintext) {
    if (http_request* c = http_request_find(key.to_int())) c->input += plaintext;
}

const tls_owner owner{tls_records_out, tls_plaintext_in, nullptr, nullptr};

}  // namespace

const tls_owner& web_tls_owner() { return owner; }

// ---- the server loop ----

void http_request_watch(http_request& c) {
    descriptor_add(c.socket.descriptor(), {.group = service_group::server_connection,
                                           .owner = "http_request",
                                           .handler = connection_ready,
                                           .key = c.id,
                                           .wants_now = connection_wants});
}

void http_requests_send_deferred() {
    std::vector<int>& list = deferred_sends();
    if (list.empty()) return;
    // Walked from a copy, and the list keeps its room for the next turn.
    static std::vector<int> ids;
    ids.swap(list);
    for (int id : ids)
        if (http_request* c = http_request_find(id)) {
            c->send_deferred = false;
            c->flush();
        }
    ids.clear();
    if (list.empty()) list.swap(ids);
}

void http_requests_flush_tunnelled() {
    // Runs before every poll: only the buckets in use are walked, and the
    // sends come after the walk, which they cannot disturb then.
    std::vector<int> ids;
    for (int b : table().nonempty)
        for (auto& [key, c] : table().buckets[size_t(b)])
            if (c.socket.is_tunnelled() && !c.throttled) ids.push_back(c.id);
    for (int id : ids)
        if (http_request* c = http_request_find(id)) c->socket.send(str());
}

