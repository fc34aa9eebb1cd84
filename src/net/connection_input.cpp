#include "net/connection_input.h"
#include "config/settings.h"
#include "core/callback.h"
#include "core/format.h"
#include "core/int_set.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "crypto/tls.h"
#include "net/access_list.h"
#include "net/blocking.h"
#include "net/connection_accept.h"
#include "net/connection_protocols.h"
#include "net/loop_pass.h"
#include "net/tcp_connection.h"

provider<bool(tcp_connection&)> connection_input_unlimited("connection_input_unlimited", provider_need::optional);
provider<void(tcp_connection&)> connection_input_too_long("connection_input_too_long", provider_need::optional);

namespace {

void arm_deadline(tcp_connection& c) {
    c.request_timer.start(control_timer_queue, usec_from_seconds(connection_deadline_seconds),
                          callback_argument(&connection_deadline_fired, c.id));
}

// TLS bytes never reach the protocols as they are: a connection without a
// session, or whose session failed, reads nothing more and ends once what is
// queued (the alert, if any) is out.
void tls_ended(tcp_connection& c) {
    c.input.clear();
    c.peer_ended = true;
    c.close_when_done = 1;
}

// The input passed what the connection may hold.
bool over_limit(tcp_connection& c) {
    if (c.input.length() <= connection_input_floor || connection_input_unlimited(c)) return false;
    return c.input.length() > setting_value(setting_max_tcp_length).to_long();
}

void refuse_too_long(tcp_connection& c) {
    c.input_refused = true;
    if (connection_input_too_long.provided()) return connection_input_too_long(c);
    c.close_when_done = 1;
    c.input.clear();
    message_deadline_end(c);
}

// A connection nobody vouches for holds more than it may: a protocol with a
// name has no answer for it and the connection goes, as for a message cut
// short; the others answer as for any input over the limit (HTTP's 413).
// The connection whose input was just read goes at once; any other may be in
// a handler further up the stack (a request made inside another's), so it
// drops its input now and the loop closes it once its output is out.
void refuse_held(tcp_connection& c, bool just_read) {
    tcp_connection_set_stranger_held(c, 0);
    if (!connection_protocol_of(c.kind).name) return refuse_too_long(c);
    if (just_read) return tcp_connection::remove(c.id);
    c.input_refused = true;
    c.input.clear();
    c.close_when_done = 1;
    message_deadline_end(c);
}

// The connection nobody vouches for that holds the most, the one whose
// message began last among equals (the earlier ones are nearer their end);
// 0 for none. Shares that input cleared since their pass are corrected.
int largest_stranger() {
    int pick = 0;
    int32_t most = 0;
    usec_time began;
    for (int b : tcp_connection_nonempty_buckets()) {
        for (const auto& [key, k] : tcp_connection_bucket(b)) {
            if (k.stranger_held == 0) continue;
            tcp_connection& c = const_cast<tcp_connection&>(k);
            if (c.input.length() < c.stranger_held) tcp_connection_set_stranger_held(c, c.input.length());
            if (c.stranger_held == 0 || c.stranger_held < most) continue;
            if (c.stranger_held == most && !(began < c.request_began)) continue;
            pick = c.id;
            most = c.stranger_held;
            began = c.request_began;
        }
    }
    return pick;
}

// The connections nobody vouches for hold more than they may together: the
// largest go until the rest fit, so that a flood of large messages begun
// gives up its own before a client's small one goes.
void shed_stranger_input(int just_read) {
    while (tcp_connections_stranger_held() > connection_stranger_input_budget) {
        int victim = largest_stranger();
        tcp_connection* c = tcp_connection_find(victim);
        if (!c) return;
        LOG_LIMITED_WITH_DOMAIN(
            log_webserver, 4, c->domain_id, tcp_connection_peer(*c),
            format_text("Connection %d from %s refused: connections not signed in hold %d bytes, more than %d",
                        {format_arg_int(victim), format_arg_str(c->socket.remote_adr().to_text()),
                         format_arg_int64(tcp_connections_stranger_held()),
                         format_arg_int64(connection_stranger_input_budget)}));
        refuse_held(*c, victim == just_read);
    }
}

// After a pass over its input: what a connection nobody vouches for still
// holds (a message begun) is counted, and bounded by its kind's entry and by
// what all such connections may hold together. Most passes take every
// message whole and leave nothing, which costs no question about the sender.
void bound_stranger_input(tcp_connection& c) {
    int held = c.input.length();
    if (held == 0 && c.stranger_held == 0) return;
    const connection_protocol& p = connection_protocol_of(c.kind);
    bool stranger = held > 0 && !c.input_refused && !connection_vouched(c) && !(p.input_admitted && p.input_admitted(c));
    tcp_connection_set_stranger_held(c, stranger ? held : 0);
    if (!stranger) return;
    if (p.stranger_input_most > 0 && held > p.stranger_input_most) {
        LOG_LIMITED_WITH_DOMAIN(
            log_webserver, 5, c.domain_id, tcp_connection_peer(c),
            format_text("Connection %d from %s refused: it holds %d bytes before a sign-in, more than its messages need (%d)",
                        {format_arg_int(c.id), format_arg_str(c.socket.remote_adr().to_text()), format_arg_int(held),
                         format_arg_int(p.stranger_input_most)}));
        return refuse_held(c, true);
    }
    if (tcp_connections_stranger_held() > connection_stranger_input_budget) shed_stranger_input(c.id);
}

// A web port's connection takes the kind its first bytes name; false when it
// is still undecided or was closed for matching none.
bool decide_kind(tcp_connection& c) {
    connection_kind kind = c.kind;
    int marker = 0;
    first_bytes verdict = connection_recognise(c.input, kind, marker);
    if (verdict == first_bytes::too_few) {
        message_deadline_enter(c, message_phase_head);
        return false;
    }
    if (verdict == first_bytes::not_theirs) {
        // Nothing that follows can make it a protocol of these ports.
        LOG_LIMITED_WITH_DOMAIN(
            log_webserver, 5, c.domain_id, tcp_connection_peer(c),
            format_text("Unknown protocol from %s", {format_arg_str(c.socket.remote_adr().to_text())}));
        tcp_connection::remove(c.id);
        return false;
    }
    const connection_protocol& p = connection_protocol_of(kind);
    c.kind = kind;
    if (marker > 0) c.input = c.input.substr(marker);
    if (p.opened && !p.opened(c)) {
        tcp_connection_erase(c.id);
        return false;
    }
    return true;
}

void count_input(const connection_protocol& p, const tcp_connection& c) {
    if (p.counter) resource_event_count(p.counter);
    const char* by_transport = c.tls_flag ? p.counter_tls : p.counter_tcp;
    if (by_transport) resource_event_count(by_transport);
}

void hand_over(const connection_protocol& p, tcp_connection& c, usec_time time) {
    if (!p.input) return;
    if (!p.scope) {
        count_input(p, c);
        return p.input(c, time);
    }
    resource_scope scope(p.scope, c.input);
    count_input(p, c);
    p.input(c, time);
}

}  // namespace

bool message_deadline_enter(tcp_connection& c, uint8_t phase) {
    if (c.request_phase == phase) return false;
    if (c.request_phase == message_phase_none) c.request_began = scheduler_now();
    c.request_phase = phase;
    arm_deadline(c);
    return true;
}

void message_deadline_rearm(tcp_connection& c) { arm_deadline(c); }

void message_deadline_end(tcp_connection& c) {
    c.request_timer.cancel();
    c.request_phase = message_phase_none;
    const connection_protocol& p = connection_protocol_of(c.kind);
    if (p.message_ended) p.message_ended(c);
}

void stream_message_deadline(tcp_connection& c, bool partial) {
    if (!partial) {
        if (c.request_phase != message_phase_none) message_deadline_end(c);
        return;
    }
    message_deadline_enter(c, message_phase_head);
}

void connection_deadline_fired(int id) {
    tcp_connection* c = tcp_connection_find(id);
    if (!c || c->request_phase == message_phase_none) return;
    const connection_protocol& p = connection_protocol_of(c->kind);
    if (p.name) {
        // No answer of the protocol fits a message cut short: the connection goes.
        LOG_LIMITED_WITH_DOMAIN(
            log_webserver, 5, c->domain_id, tcp_connection_peer(*c),
            format_text("%s message from %s not complete in time",
                        {format_arg_cstr(p.name), format_arg_str(c->socket.remote_adr().to_text())}));
        c->request_phase = message_phase_none;
        tcp_connection::remove(id);
        return;
    }
    if (p.timed_out) p.timed_out(*c);
}

void on_input(tcp_connection& c, const str& bytes, usec_time time) {
    c.heard = true;
    if (c.unserved) return;
    if (!access_list_allowed(c.socket.remote_adr(), access_list_id::services)) {
        // Dropped as a blocked sender's input is; the connection goes too,
        // or its client would wait for an answer until the idle time ends.
        // A stand-in for a request made inside another is its caller's to end.
        if (c.socket.is_open() || c.socket.is_tunnelled()) close_unserved(c);
        return;
    }
    if (c.tls_flag) {
        if (!c.tls_session) return tls_ended(c);
        resource_scope scope("TLS", bytes);
        if (!tls_owner_receive(connection_tls_owner(), str(c.id), *c.tls_session, bytes)) {
            tls_ended(c);
            message_deadline_end(c);
            return;
        }
    } else {
        c.input += bytes;
    }
    process_pending_input(c, time);
}

void process_pending_input(tcp_connection& c, usec_time time) {
    // A connection a relay carries: the relay answers for its sign-ins too.
    sign_in_relay_scope relay(c.relay_address);
    if (c.input_refused) {
        c.input.clear();
        return;
    }
    if (c.input.empty()) return;
    if (c.close_when_done && connection_protocol_of(c.kind).input_dropped_when_closing) {
        c.input.clear();
        return;
    }
    if (over_limit(c)) return refuse_too_long(c);
    const int id = c.id;
    if (connection_protocol_of(c.kind).told_by_first_bytes && !decide_kind(c)) {
        // Still waiting for first bytes that tell: what it holds meanwhile counts too.
        if (tcp_connection_find(id) == &c) bound_stranger_input(c);
        return;
    }
    const connection_protocol& p = connection_protocol_of(c.kind);
    hand_over(p, c, time);
    if (tcp_connection_find(id) != &c) return;
    switch (p.deadline) {
    case message_deadline::unread_input: stream_message_deadline(c, !c.input.empty()); break;
    case message_deadline::until_signed_in: stream_message_deadline(c, !c.authorised_noted); break;
    case message_deadline::own: break;
    }
    bound_stranger_input(c);
}
