/*
 * Runs the DTLS side of browser media: a table of sessions by call id, fed with datagrams from the
 * media engine through providers registered at the start. Outgoing datagrams and the finished keys
 * go back through call_leg_dtls under the words "send" and "keys". A session is opened first, then
 * fed, then cleaned up, and finally dropped from the table.
 */
#include "web/dtls_sessions.h"
#include "config/accounts.h"
#include "core/callback.h"
#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "crypto/tls.h"
#include "media/dtls_media.h"
#include <map>
#include <memory>

namespace {

// Sessions are not copied around: the table holds them by pointer so that a
// session stays where it is while its owner's callbacks run.
std::map<str, std::unique_ptr<tls>>& sessions() {
    static std::map<str, std::unique_ptr<tls>> table;
    return table;
}

// Reports success in every case: the call leg's outcome is not passed back to the DTLS code.
bool send_datagram(const str& call_id, const str& bytes) {
    call_leg_dtls(call_id, str("send"), bytes, str(), str(), str(), str());
    return true;
}

void keys_ready(const str& call_id, const tls& session, const str& role) {
    call_leg_dtls(call_id, str("keys"), session.srtp_keying_material, session.srtp_profile, session.srtp_mki, role,
                  session.peer_fingerprint);
}

const tls_owner& media_owner() {
    static const tls_owner owner{send_datagram, nullptr, keys_ready, dtls_session_retransmit};
    return owner;
}

}  // namespace

tls& dtls_session_open(const str& call_id, int tenant) {
    // The reference to the slot creates an empty entry for a new call, which is filled below. For
    // a known call the existing session is returned as it is, and the tenant argument has no
    // effect.
    std::unique_ptr<tls>& slot = sessions()[call_id];
    if (slot) return *slot;
    slot = std::make_unique<tls>();
    tls& t = *slot;
    str name = domain_name(tenant);
    t.set_log_prefix(str("Media ") + call_id);
    // The peer's name is not checked. Its certificate is passed on by fingerprint instead, which
    // keys_ready hands to the call leg together with the keys.
    t.set_verify_peer_name(false);
    t.set_log_domain(tenant);
    t.set_local_name(name);
    t.set_peer_name(name);
    t.compute_fingerprint();
    set_tls_parameters(t);
    t.start_dtls(false);
    return t;
}

bool dtls_session_exists(const str& call_id) { return sessions().count(call_id) != 0; }

tls* dtls_session_find(const str& call_id) {
    auto it = sessions().find(call_id);
    return it == sessions().end() ? nullptr : it->second.get();
}

void dtls_session_feed(const str& call_id, const str& datagram) {
    tls* t = dtls_session_find(call_id);
    // A session cleaned up after its handshake is no server any more.
    if (!t || !t->dtls_started) return;
    dtls_owner_receive(media_owner(), call_id, *t, datagram);
}

// False for an unknown call as well, so a false result does not prove that a session exists.
bool dtls_session_is_fresh(const str& call_id) {
    tls* t = dtls_session_find(call_id);
    return t && t->replay_state.empty();
}

str dtls_session_fingerprint_text(const str& call_id) {
    tls* t = dtls_session_find(call_id);
    return t ? t->local_fingerprint : str();
}

void dtls_session_retransmit(const str& call_id) {
    tls* t = dtls_session_find(call_id);
    // A timer can still fire after the session went or its keys were ready; then nothing is left
    // to repeat.
    if (!t || t->dtls_keys_ready) return;
    dtls_owner_transmit(media_owner(), call_id, *t);
}

void dtls_session_cleanup(const str& call_id) {
    tls* t = dtls_session_find(call_id);
    if (!t) return;
    if (log_enabled(log_sip, 9))
        log_message(log_sip, 9, 0, format_text("DTLS %s: Cleanup", {format_arg_str(call_id)}));
    // The timer stops before the reset, so that it does not call for a retransmission on a session
    // that was wound down.
    t->retransmit_timer.cancel();
    t->reset();
}

void dtls_session_drop(const str& call_id) {
    if (!dtls_session_exists(call_id)) return;
    // The cleanup finds the session through the table, so it must come before the erase.
    dtls_session_cleanup(call_id);
    sessions().erase(call_id);
}

int dtls_session_count() { return int(sessions().size()); }

void dtls_sessions_start() {
    dtls_session_input.provide(dtls_session_feed);
    dtls_session_fresh.provide(dtls_session_is_fresh);
    dtls_session_fingerprint.provide(dtls_session_fingerprint_text);
    dtls_session_clean.provide(dtls_session_cleanup);
    dtls_session_remove.provide(dtls_session_drop);
    callback_function_register("dtls_session_retransmit", callback_function_id(&dtls_session_retransmit));
}

// Empties the table directly, without dtls_session_cleanup and its log line for each session.
void dtls_sessions_clear() { sessions().clear(); }
