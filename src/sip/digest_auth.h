// SIP digest authentication (MD5, qop "auth") in both directions: as a server
// it protects call legs, registrations and trunks with their own nonce tables
// and answers what does not verify; as a client it answers the challenges of
// peers and keeps a qop challenge so that later requests carry credentials.
#pragma once
#include "core/str.h"
#include <cstdint>
#include <map>
#include <vector>

class sip_message;
struct call_port;
struct sip_registration;
struct trunk;

// One issued nonce: the client nonce and the last nonce count seen with it
// (both empty until first used with qop).
struct nonce_entry {
    str cnonce;
    str nc;
};
// Ordered byte-wise by the nonce text, so that trimming drops the smallest.
using nonce_table = std::map<str, nonce_entry>;
struct sip_credential {
    str user;
    str password;
};
// (user name, password) pairs in order.
using credential_pairs = std::vector<sip_credential>;

// The most nonces a table keeps before it issues the next one.
constexpr size_t nonce_table_limit = 256;

// A peer's qop "auth" challenge kept for later requests; an empty header name
// means nothing is kept.
struct stored_challenge {
    str qop;
    uint32_t nonce_count = 0;
    str realm;
    str nonce;
    str user;
    str password;
    str opaque;
    str header_name;   // "Authorization" or "Proxy-Authorization"
};

str digest_make_nonce();    // 32 random lower-case hex characters
str digest_make_cnonce();   // 8 of them

// Verifies one Authorization value against the expected user and password.
// nonce_known is set when the value names a nonce of the table and its
// response is wrong; cleared when the nonce is unknown or its count replayed;
// left alone when the value names another user.
bool digest_verify_authorization(const str& value, const str& method, const str& uri, const str& realm,
                                 const str& user, const str& password, nonce_table& nonces, bool& nonce_known);

// The server side. Each returns true when it answered the request itself (401
// or 403): the caller stops. A 401 always carries a fresh challenge, whatever
// failed (wrong password, unknown user, stale nonce), and credentials that name
// a nonce of the table without verifying count one failed attempt of the source.
bool digest_challenge_one(sip_message& request, nonce_table& nonces, const str& realm, const str& user,
                          const str& password);
bool digest_challenge_any(sip_message& request, nonce_table& nonces, const str& realm,
                          const credential_pairs& pairs, str& verified_user);
// 403 when the list is not empty and the source is not on it; a source on it
// is transport-authenticated.
bool check_allowed_addresses(sip_message& request, const str& allowed);
// True when the leg's request was challenged or refused (and answered so);
// the port's new call that passes takes from its tenant's new-call budget.
bool authenticate_call_port_request(call_port& port, sip_message& request);
// A port's new call counts against its tenant's new-call budget once, when it
// has authenticated or came vouched for: true when it was refused for it
// (answered 503 then).
bool new_call_refused_for_rate(call_port& port, const sip_message& request);
bool authenticate_register_request(sip_registration& registration, sip_message& request);
bool authenticate_trunk_request(trunk& t, sip_message& request);

// The client side. Adds Authorization (or Proxy-Authorization) for the
// challenge to the copy that is sent again and advances its CSeq; false when no
// Digest challenge was usable.
bool answer_digest_challenge(const sip_message& response, sip_message& copy, const std::vector<str>& www,
                             const std::vector<str>& proxy, const str& user, const str& password,
                             int call_port_index);
// The credentials value for the first Digest challenge of the list; empty when
// there is none. A qop "auth" challenge is kept on the call leg and, for a
// REGISTER, on the trunk registration binding of the Call-ID.
str build_digest_authorization(const str& header_name, const str& call_id, const std::vector<str>& challenges,
                               const str& default_realm, const str& method, const str& uri, const str& user,
                               const str& password, int call_port_index);
void advance_cseq_for_resend(sip_message& copy);
// Credentials from a kept challenge before they are asked for; empty when none.
str call_port_authorization(call_port& port, const str& method, const str& uri);
str trunk_binding_authorization(trunk& t, const str& method, const str& uri, int binding);
