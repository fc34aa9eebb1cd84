/*
 * Checks digest credentials on incoming SIP requests and builds them for outgoing ones. On the
 * server side the Authorization values are parsed once, verified against one or more user and
 * password pairs, and a request that fails is answered here with 401 or 403, so a true result
 * tells the caller to stop. Issued nonces live in a table owned by the call port, registration or
 * trunk; a match updates that table, and each new challenge adds to it. On the client side the
 * first Digest challenge of a list is answered, and one with qop "auth" is stored on its owner, so
 * that later requests can carry credentials with a rising count before being asked.
 */
#include "sip/digest_auth.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "core/clock.h"
#include "crypto/hash.h"
#include "net/blocking.h"
#include "sip/call_ports.h"
#include "sip/message.h"
#include "sip/pending_packets.h"
#include "sip/registrations.h"
#include "sip/request_routing.h"
#include "sip/trunks.h"
#include "util/address.h"
#include "util/random.h"
#include "util/str_builder.h"
#include "util/text.h"
#include <cstring>
#include <utility>

namespace {

const str word_separators(" \t\r\n");
const char hex_digits[] = "0123456789abcdef";

enum class verify_outcome : uint8_t {
    match,
    wrong,        // a nonce of the table with a response that does not verify
    other_user,   // the value names another user
    stale,        // the nonce is not in the table (or was never issued)
    replayed      // the nonce's count did not grow: a repetition, not a guess
};

// Each draw supplies 28 bits, lowest four first, and the inner loop stops at n. A 32-digit nonce
// takes five draws, the last of which fills only four digits (28 to 31).
str random_hex(int n) {
    str out;
    char* p = out.writable(n);
    // Seven digits from each 31-bit draw.
    for (int i = 0; i < n; i += 7) {
        uint32_t bits = uint32_t(random_int());
        for (int k = i; k < n && k < i + 7; k++, bits >>= 4) p[k] = hex_digits[bits & 15];
    }
    return out;
}

// Server side: every parameter after the first word, whatever the scheme.
str server_parameters(const str& value) { return value.words_from(1, word_separators); }

str param(const str& list, const char* name) { return param_list_get(list, str(name), ','); }

// The fields of one Authorization value the check reads, taken in one pass.
struct digest_fields {
    // The order must stay that of the names array in fields_of, since the same index selects the
    // name to look up and the slot it fills; count is last so that it sizes both arrays.
    enum { username, uri, nonce, response, qop, nc, cnonce, count };
    str v[count];
};

digest_fields fields_of(const str& value) {
    static const str names[digest_fields::count] = {str("username"), str("uri"),  str("nonce"), str("response"),
                                                    str("qop"),      str("nc"),   str("cnonce")};
    digest_fields f;
    param_list_get_many(server_parameters(value), ',', names, f.v, digest_fields::count);
    return f;
}

// Changes the table only on a match: a wrong response leaves the nonce, its cnonce and its count
// as they were, so the rightful client can still use them. The cheap tests, user name and nonce
// lookup, come before any hashing.
verify_outcome verify(const digest_fields& f, const str& method, const str& request_uri, const str& realm,
                      const str& user, const str& password, nonce_table& nonces) {
    const str& username = f.v[digest_fields::username];
    // The hash has to cover the same text the sender hashed, so its own uri parameter is preferred
    // and the request URI only fills in when that is absent.
    const str& uri = f.v[digest_fields::uri].empty() ? request_uri : f.v[digest_fields::uri];
    if (!username.empty() && username != user) return verify_outcome::other_user;
    auto entry = nonces.find(f.v[digest_fields::nonce]);
    if (entry == nonces.end()) return verify_outcome::stale;
    // Refers to the key inside the table entry, so it is valid only until the entry is erased; the
    // response is therefore computed before the erase.
    const str& nonce = entry->first;
    const str& response = f.v[digest_fields::response];
    const str& qop = f.v[digest_fields::qop];
    if (qop.empty()) {
        if (digest_response(nonce, user, realm, password, method, uri, str(), str(), str()) != response)
            return verify_outcome::wrong;
        // Without qop a nonce serves once.
        nonces.erase(entry);
        return verify_outcome::match;
    }
    const str& nc = f.v[digest_fields::nc];
    const str& cnonce = f.v[digest_fields::cnonce];
    nonce_entry& e = entry->second;
    // First use with qop: the response is checked before cnonce and nc are stored, which ties the
    // nonce to this client nonce from then on.
    if (e.cnonce.empty() && !cnonce.empty() && !nc.empty()) {
        if (digest_response(nonce, user, realm, password, method, uri, qop, nc, cnonce) != response)
            return verify_outcome::wrong;
        e.cnonce = cnonce;
        e.nc = nc;
        return verify_outcome::match;
    }
    // The counts are compared as text, which agrees with their numeric order while both have eight
    // digits in one letter case: after "00000009" comes "0000000a". With "00000002" stored,
    // "00000003" or a later count passes and a second "00000002" does not. Gaps are accepted.
    if (e.cnonce == cnonce && e.nc < nc) {
        if (digest_response(nonce, user, realm, password, method, uri, qop, nc, cnonce) != response)
            return verify_outcome::wrong;
        e.nc = nc;
        return verify_outcome::match;
    }
    // Reached without hashing anything: the count did not grow, nc is empty, or the cnonce differs
    // from the one the nonce was first used with.
    return verify_outcome::replayed;
}

// The tries of one request: which Authorization values named a nonce of the
// table (before any try used it up) and whether a try found a repetition.
// One list, one allocation: nearly every request carries one value or none.
struct tried_value {
    digest_fields fields;
    bool named_known = false;
    bool replayed = false;
};
struct try_record {
    std::vector<tried_value> values;
};

// Parses each value once, so that trying several pairs repeats only the hashing. It has to run
// before the first try_pair, because a match without qop removes the nonce and a later lookup
// would call it unknown.
try_record start_tries(const sip_message& request, const nonce_table& nonces) {
    try_record r;
    for (const str& v : request.get_header_values(str("Authorization"), str(), false)) {
        tried_value& t = r.values.emplace_back();
        t.fields = fields_of(v);
        t.named_known = nonces.count(t.fields.v[digest_fields::nonce]) != 0;
    }
    return r;
}

// True when one value verifies for the pair.
bool try_pair(sip_message& request, try_record& r, nonce_table& nonces, const str& realm, const str& user,
              const str& password) {
    str uri = request.request_uri.to_text();
    for (tried_value& t : r.values) {
        verify_outcome o = verify(t.fields, request.method, uri, realm, user, password, nonces);
        // A sign-in block makes the right password fail like a wrong one.
        if (o == verify_outcome::match) return !sign_in_blocked(request.remote_address);
        // The mark stays in the record across all pairs, so a value found repeated for one pair is
        // left out of the guess count even if another pair judged it differently.
        if (o == verify_outcome::replayed) t.replayed = true;
    }
    return false;
}

// Credentials that named a nonce of the table and did not verify (a wrong
// password or another user's name) are a guess: one attempt against the
// source, also when its own registration white-listed it.
void count_failed_guess(const sip_message& request, const try_record& r) {
    bool guessed = false;
    for (const tried_value& t : r.values)
        if (t.named_known && !t.replayed) guessed = true;
    // A request without credentials, such as a client's first one, ends here, and so does one
    // whose nonce has left the table. Several failing values in one request still count as a
    // single attempt.
    if (!guessed) return;
    sign_in_failure(request.remote_address, "SIP");
    // Every transport other than UDP is counted under the TCP list.
    access_list_id list = request.transport == sip_transport_udp ? access_list_id::sip_udp : access_list_id::sip_tcp;
    bool domain_known = domain_find_by_name_exact(request.request_uri.get_host_lower()) != 0;
    access_list_count_failed_credentials(int64_t(scheduler_now().value()), request.remote_address,
                                         request.local_address, list, str("SIP"), domain_known, request.raw_text);
}

sip_message answer_base(const sip_message& request, int status, const char* reason) {
    sip_message response = sip_message::make_response(status, str(reason), request);
    response.add_header(str("User-Agent"), make_user_agent_text());
    return response;
}

void answer_forbidden(const sip_message& request) { send_packet(answer_base(request, 403, "Forbidden")); }

// Every 401 carries a fresh challenge: a wrong password, an unknown user and a
// stale nonce look alike to the sender.
void answer_challenge(sip_message& request, nonce_table& nonces, const str& realm) {
    while (nonces.size() > nonce_table_limit) nonces.erase(nonces.begin());
    // Trimming comes before the insertion, so the nonce about to be sent cannot be the one
    // dropped. A table of 256 therefore grows to 257, and the next challenge cuts it back to 256
    // before adding its own. The texts are random, so the smallest is an arbitrary one; its client
    // is simply challenged again.
    str nonce = digest_make_nonce();
    nonces[nonce] = nonce_entry();
    sip_message response = answer_base(request, 401, "Authentication Required");
    // Sized first and written in one go, every REGISTER's first answer has
    // one; the nonce's hex digits need no escape.
    const str quoted_realm = quote_with_backslashes(realm);
    const str quoted_domain = quote_with_backslashes(request.request_uri.to_text());
    // No qop is offered, so a client that follows the challenge answers without one and its nonce
    // is used up by a single verified request. The qop branches of verify serve clients that send
    // the parameter regardless.
    const str pieces[] = {str("Digest realm="), quoted_realm, str(",nonce=\""), nonce,
                          str("\",domain="),     quoted_domain, str(",algorithm=MD5")};
    // The copy loop below has no bounds check of its own. It stays within the buffer because both
    // loops walk the same array, so a further parameter belongs in pieces and not in a separate
    // write.
    int size = 0;
    for (const str& piece : pieces) size += piece.length();
    str value;
    char* w = value.writable(size);
    for (const str& piece : pieces) {
        memcpy(w, piece.data(), size_t(piece.length()));
        w += piece.length();
    }
    response.add_header(str("WWW-Authenticate"), value);
    send_packet(std::move(response));
}

bool empty_passwords_allowed() { return setting_value(setting_allow_empty_passwords) == "true"; }

// The credentials value of step 10.4.
str authorization_value(const str& realm, const str& nonce, const str& response, const str& user, const str& uri,
                        const str& qop, const str& nc, const str& cnonce, const str& opaque) {
    str v("Digest realm=");
    v += quote_with_backslashes(realm);
    v += ",nonce=";
    v += quote_with_backslashes(nonce);
    v += ",response=";
    v += quote_with_backslashes(response);
    v += ",username=";
    v += quote_with_backslashes(user);
    v += ",uri=";
    v += quote_with_backslashes(uri);
    // These three travel together or not at all, matching how the response was computed: with an
    // empty qop the hash was made without nc and cnonce. The qop and nc values go unquoted, the
    // cnonce quoted.
    if (!qop.empty()) {
        v += ",qop=";
        v += qop;
        v += ",nc=";
        v += nc;
        v += ",cnonce=";
        v += quote_with_backslashes(cnonce);
    }
    if (!opaque.empty()) {
        v += ",opaque=";
        v += quote_with_backslashes(opaque);
    }
    v += ",algorithm=MD5";
    return v;
}

// Overwrites all of an earlier challenge. The count starts at 1 because the credentials being
// built alongside already use "00000001"; from_stored raises it first, so the next request carries
// "00000002".
void keep_challenge(stored_challenge& c, const str& realm, const str& nonce, const str& user, const str& password,
                    const str& opaque, const str& header_name) {
    c.qop = str("auth");
    c.nonce_count = 1;
    c.realm = realm;
    c.nonce = nonce;
    c.user = user;
    c.password = password;
    c.opaque = opaque;
    c.header_name = header_name;
}

// Always eight digits, highest four bits first, the fixed width that comparing counts as text
// relies on: 26 is 0x1a and gives "0000001a".
str nc_text(uint32_t count) {
    str out;
    char* p = out.writable(8);
    for (int i = 0; i < 8; i++) p[i] = hex_digits[(count >> (28 - 4 * i)) & 15];
    return out;
}

// An empty qop means that no challenge was kept. The count is raised before it is used and is not
// taken back if the credentials end up unsent, so no count is given out twice for one nonce.
str from_stored(stored_challenge& c, const str& method, const str& uri) {
    if (c.qop.empty()) return str();
    c.nonce_count++;
    str nc = nc_text(c.nonce_count);
    str cnonce = digest_make_cnonce();
    str response = digest_response(c.nonce, c.user, c.realm, c.password, method, uri, c.qop, nc, cnonce);
    return authorization_value(c.realm, c.nonce, response, c.user, uri, c.qop, nc, cnonce, c.opaque);
}

}  // namespace

str digest_make_nonce() { return random_hex(32); }

str digest_make_cnonce() { return random_hex(8); }

bool digest_verify_authorization(const str& value, const str& method, const str& uri, const str& realm,
                                 const str& user, const str& password, nonce_table& nonces, bool& nonce_known) {
    switch (verify(fields_of(value), method, uri, realm, user, password, nonces)) {
    // Also set when the match was made without qop, although verify has then just removed that
    // nonce from the table.
    case verify_outcome::match: nonce_known = true; return true;
    case verify_outcome::wrong: nonce_known = true; return false;
    case verify_outcome::other_user: return false;
    case verify_outcome::stale:
    case verify_outcome::replayed: nonce_known = false; return false;
    }
    return false;
}

bool digest_challenge_one(sip_message& request, nonce_table& nonces, const str& realm, const str& user,
                          const str& password) {
    // Decided before any credentials are read: with an empty password the setting alone chooses
    // between passing the request and 403, and no challenge is sent.
    if (password.empty()) {
        if (empty_passwords_allowed()) return false;
        answer_forbidden(request);
        return true;
    }
    try_record tries = start_tries(request, nonces);
    if (try_pair(request, tries, nonces, realm, user, password)) return false;
    count_failed_guess(request, tries);
    answer_challenge(request, nonces, realm);
    return true;
}

// Pairs are tried in order and the first that passes names the verified user; when the request is
// refused, verified_user keeps its former value. A pair with an empty password passes by itself
// when the setting allows it, whatever credentials were sent.
bool digest_challenge_any(sip_message& request, nonce_table& nonces, const str& realm,
                          const credential_pairs& pairs, str& verified_user) {
    try_record tries = start_tries(request, nonces);
    bool allow_empty = empty_passwords_allowed();
    for (const sip_credential& pair : pairs) {
        if ((pair.password.empty() && allow_empty) || try_pair(request, tries, nonces, realm, pair.user, pair.password)) {
            verified_user = pair.user;
            return false;
        }
    }
    // Only a lone pair with an empty password leads to 403. An empty list, or several pairs of
    // which none verified, goes on to the 401.
    if (pairs.size() == 1 && pairs[0].password.empty()) {
        answer_forbidden(request);
        return true;
    }
    count_failed_guess(request, tries);
    answer_challenge(request, nonces, realm);
    return true;
}

// False has two meanings: the list is empty, or the source is on it. Callers tell them apart by
// transport_authenticated, which is set only in the second case.
bool check_allowed_addresses(sip_message& request, const str& allowed) {
    str list = allowed.trim(word_separators);
    if (list.empty()) return false;
    if (ip_matches_net_list(request.remote_address.adr, list)) {
        request.transport_authenticated = true;
        return false;
    }
    answer_forbidden(request);
    return true;
}

namespace {

bool check_call_port_request(call_port& port, sip_message& request);

}  // namespace

bool authenticate_call_port_request(call_port& port, sip_message& request) {
    if (check_call_port_request(port, request)) return true;
    // Set once the INVITE has passed the checks and before the rate is looked at, so it holds even
    // for a call that is then refused with 503.
    if (request.method == sip_method_invite) port.caller_known = true;
    return new_call_refused_for_rate(port, request);
}

bool new_call_refused_for_rate(call_port& port, const sip_message& request) {
    if (port.new_call_counted || request.method != sip_method_invite) return false;
    // Marked before the rate is asked, so a further INVITE on this port, such as one within the
    // running call, is not counted again, whatever the outcome was.
    port.new_call_counted = true;
    if (!tenant_call_rate_exceeded(port.domain_id)) return false;
    // The refusal goes out past the port: its line is written here.
    port.log_refusal(request, 503, str("the tenant's new-call rate is exceeded"));
    refuse_new_call_for_rate(request, port.domain_id);
    return true;
}

namespace {

bool check_call_port_request(call_port& port, sip_message& request) {
    const str& method = request.method;
    // ACK gets no response and CANCEL cannot be repeated with credentials, so neither can be
    // challenged in SIP. BYE passes as well, which lets a call end without another round trip.
    if (request.transport_authenticated || port.own_invite || method == sip_method_ack ||
        method == sip_method_cancel || method == sip_method_bye)
        return false;
    if (check_allowed_addresses(request, port.admission.get().allowed_addresses)) return true;
    // Set by the address check just above when the source is on the list; such a request needs no
    // digest.
    if (request.transport_authenticated) return false;
    // A trunk leg is exempt only when its trunk was found by its connection,
    // line or address: anybody can write a trunk's domain into a request.
    if (!port.trunk_id.empty() && port.trunk_identified) return false;
    str verified;
    // Taken for editing because verification and new challenges both write to the nonce table; the
    // address check above only needed to read.
    call_port_admission& admission = port.admission.edit();
    return digest_challenge_any(request, admission.nonces, admission.realm, port.credentials, verified);
}

}  // namespace

bool authenticate_register_request(sip_registration& registration, sip_message& request) {
    if (request.transport_authenticated) return false;
    if (check_allowed_addresses(request, registration.allowed_addresses)) return true;
    if (request.transport_authenticated) return false;
    // The name of the pair that passed is stored in the registration's auth_user; for a call port
    // the same result is dropped.
    return digest_challenge_any(request, registration.nonces, registration.realm, registration.credentials,
                                registration.auth_user);
}

bool authenticate_trunk_request(trunk& t, sip_message& request) {
    if (request.transport_authenticated) return false;
    // The realm is the request's own host in lower case. As the realm is part of the hash, the
    // repeated request must name the same host as the challenged one for its response to match.
    return digest_challenge_one(request, t.nonces, request.request_uri.get_host_lower(), t.user, t.password);
}

// Tries the WWW challenges first and the proxy ones only when the former gave nothing, so at most
// one header is added per call. On false the copy is unchanged.
bool answer_digest_challenge(const sip_message&, sip_message& copy, const std::vector<str>& www,
                             const std::vector<str>& proxy, const str& user, const str& password,
                             int call_port_index) {
    str uri = copy.request_uri.to_text();
    str default_realm = copy.from.uri.get_host_lower();
    str value = build_digest_authorization(str("Authorization"), copy.call_id, www, default_realm, copy.method, uri,
                                           user, password, call_port_index);
    if (!value.empty()) {
        copy.add_header(str("Authorization"), value);
        advance_cseq_for_resend(copy);
        return true;
    }
    value = build_digest_authorization(str("Proxy-Authorization"), copy.call_id, proxy, default_realm, copy.method,
                                       uri, user, password, call_port_index);
    if (value.empty()) return false;
    copy.add_header(str("Proxy-Authorization"), value);
    advance_cseq_for_resend(copy);
    return true;
}

str build_digest_authorization(const str& header_name, const str& call_id, const std::vector<str>& challenges,
                               const str& default_realm, const str& method, const str& uri, const str& user,
                               const str& password, int call_port_index) {
    // Other schemes are skipped, and the first Digest entry settles the result: the loop body
    // returns for it whether or not it offered a qop.
    for (const str& challenge : challenges) {
        if (!challenge.word(0, str(" ")).equals_nocase("Digest")) continue;
        str params = challenge.words_from(1, str(" "));
        str nonce = param(params, "nonce");
        str realm = param(params, "realm");
        if (realm.empty()) realm = default_realm;
        str offered = param(params, "qop");
        str opaque = param(params, "opaque");
        str qop, nc, cnonce;
        // Looks for "auth" among the offered items: "auth-int, auth" skips the first and takes the
        // second. An empty item ends the search. If "auth" is not found, qop, nc and cnonce stay
        // empty, the response is computed without them and nothing is kept.
        for (const str& item : str_split(offered, ',', 1 << 20)) {
            str token = item.trim(word_separators);
            if (token.empty()) break;
            if (token != "auth") continue;
            qop = str("auth");
            nc = str("00000001");
            cnonce = digest_make_cnonce();
            if (call_port* port = call_port_find(call_port_index))
                keep_challenge(port->own_auth.edit().challenge, realm, nonce, user, password, opaque, header_name);
            // Stays -1 unless the lookup finds a binding; the index is tested against the vector
            // before use. Only a REGISTER looks for a trunk here.
            int binding = -1;
            trunk* t = method == sip_method_register ? trunk_by_registration_call_id(call_id, binding) : nullptr;
            if (t && binding >= 0 && size_t(binding) < t->bindings.size())
                keep_challenge(t->bindings[size_t(binding)].challenge, realm, nonce, user, password, opaque,
                               header_name);
            break;
        }
        str response = digest_response(nonce, user, realm, password, method, uri, qop, nc, cnonce);
        return authorization_value(realm, nonce, response, user, uri, qop, nc, cnonce, opaque);
    }
    return str();
}

void advance_cseq_for_resend(sip_message& copy) {
    // Both must carry the CSeq number of the INVITE they belong to, so a new number would detach
    // them from it.
    if (copy.method == sip_method_ack || copy.method == sip_method_cancel) return;
    if (call_port* port = call_port_find(copy.call_port_index)) {
        // The port's counter holds the next free number: with 5 in it, the copy is sent as 5 and
        // the counter moves to 6. For an INVITE the number is also recorded on the port.
        copy.cseq = uint32_t(port->cseq++);
        if (copy.method == sip_method_invite) port->invite_cseq = copy.cseq;
        return;
    }
    int binding = -1;
    trunk* t = copy.rare().trunk_key.empty() ? nullptr : trunk_by_registration_call_id(copy.call_id, binding);
    if (t && binding >= 0 && size_t(binding) < t->bindings.size()) {
        copy.cseq = t->bindings[size_t(binding)].cseq++;
        return;
    }
    // With neither a call port nor a trunk binding to keep a counter, the copy counts on from its
    // own number.
    copy.cseq++;
}

str call_port_authorization(call_port& port, const str& method, const str& uri) {
    // Nothing is kept before a challenge: an unmade group answers with nothing.
    call_port_own_auth* auth = port.own_auth.made();
    return auth ? from_stored(auth->challenge, method, uri) : str();
}

str trunk_binding_authorization(trunk& t, const str& method, const str& uri, int binding) {
    // An index outside the bindings yields no credentials. For a valid one, each call advances the
    // count of that binding's challenge.
    if (binding < 0 || size_t(binding) >= t.bindings.size()) return str();
    return from_stored(t.bindings[size_t(binding)].challenge, method, uri);
}
