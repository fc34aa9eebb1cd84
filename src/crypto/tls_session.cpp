// The session object: construction, reset, configuration of versions and
// suites, the suite table, logging, the server-side session cache, the DTLS
// fingerprint, and the owners' side of the contract.
#include "core/callback.h"
#include "core/log.h"
#include "core/resource_scope.h"
#include "crypto/certificate_cache.h"
#include "crypto/hash.h"
#include "crypto/tls.h"
#include "util/encoding.h"

#include <cstdio>

// Holds what surrounds a session's records: its settings, reset and log lines, the cache of
// resumable sessions, and the calls through which an owner drives it. tls_client_start resets,
// configures and begins a client handshake; received bytes then go through tls_owner_receive or
// dtls_owner_receive, which also send replies and pass plaintext on. The suite table answers
// questions about a suite code and feeds configure, which turns a keyword list into the enabled
// set. The cache is shared by all sessions, and its entries are removed through cache_erase.
provider<str(const str& name)> tls_setting("tls_setting", provider_need::optional);
provider<bool(const str& name)> tls_server_name_known("tls_server_name_known", provider_need::optional);

namespace {

enum kx_kind { kx_rsa, kx_ecdhe, kx_tls13 };

// mac is 3 for the TLS 1.2 GCM suites although their records carry no separate MAC: the record
// layer takes its gcm branch before it looks at the MAC.
struct suite_info {
    uint16_t code;
    const char* name;
    kx_kind kx;
    bool ecdsa;
    int cipher;   // 1 RC4-128, 2 AES-128, 3 AES-256
    int mac;      // 0 none, 1 MD5, 2 SHA-1, 3 SHA-256
    bool gcm;
};

// configure matches its keywords against pieces of these names, so changing a name changes which
// keywords select the suite.
const suite_info suite_table[] = {
    {0x0004, "TLS_RSA_WITH_RC4_128_MD5", kx_rsa, false, 1, 1, false},
    {0x0005, "TLS_RSA_WITH_RC4_128_SHA", kx_rsa, false, 1, 2, false},
    {0x002F, "TLS_RSA_WITH_AES_128_CBC_SHA", kx_rsa, false, 2, 2, false},
    {0x0035, "TLS_RSA_WITH_AES_256_CBC_SHA", kx_rsa, false, 3, 2, false},
    {0x1301, "TLS_AES_128_GCM_SHA256", kx_tls13, false, 2, 0, true},
    {0xC009, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", kx_ecdhe, true, 2, 2, false},
    {0xC00A, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", kx_ecdhe, true, 3, 2, false},
    {0xC013, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", kx_ecdhe, false, 2, 2, false},
    {0xC014, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", kx_ecdhe, false, 3, 2, false},
    {0xC027, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", kx_ecdhe, false, 2, 3, false},
    {0xC02B, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", kx_ecdhe, true, 2, 3, true},
    {0xC02F, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", kx_ecdhe, false, 2, 3, true},
};

// Takes the two-byte wire form, high byte first: the bytes 0xC0 0x2F find 0xC02F. A wrong length
// or an unlisted code gives nullptr, which the accessors below turn into false, 0 or another
// neutral value.
const suite_info* find_suite(const str& code) {
    if (code.length() != 2) return nullptr;
    int v = (code.at(0) << 8) | code.at(1);
    for (const suite_info& s : suite_table)
        if (s.code == v) return &s;
    return nullptr;
}

str suite_code(uint16_t v) { return str(char(v >> 8), char(v & 0xFF)); }

// entries is keyed by session id, by_age by the creation count stored in each entry's created. The
// two maps must change together, or eviction would pick ids that are gone. The count only rises,
// so the first row of by_age is the oldest entry.
struct cache_state {
    std::map<str, tls_session_entry> entries;
    std::map<uint64_t, str> by_age;
    uint64_t counter = 0;
};

// A function-local static is built on first use, so the cache is ready whatever the order of other
// static objects.
cache_state& session_cache() {
    static cache_state c;
    return c;
}

void cache_erase(const str& id) {
    cache_state& c = session_cache();
    auto it = c.entries.find(id);
    if (it == c.entries.end()) return;
    // created leads to the by_age row, so it is read while the entry still exists. id may refer to
    // a string inside either map, as session_cache_store and tls_session_cache_clear pass it, so
    // it must not be used from here on.
    c.by_age.erase(it->second.created);
    it->second.expiry_timer.cancel();
    secure_wipe(it->second.master_secret);
    c.entries.erase(it);
}

// The fallback applies only when nothing provides tls_setting; a provider's answer is returned as
// it is, even when empty.
str setting_or(const char* name, const char* fallback) {
    if (!tls_setting.provided()) return str(fallback);
    return tls_setting(str(name));
}

}  // namespace

// ---- suites ----

const char* tls::suite_name(const str& s) {
    const suite_info* i = find_suite(s);
    return i ? i->name : "unknown";
}

bool tls::suite_is_rsa(const str& s) {
    const suite_info* i = find_suite(s);
    return i && i->kx == kx_rsa;
}
bool tls::suite_is_ecdsa(const str& s) {
    const suite_info* i = find_suite(s);
    return i && i->ecdsa;
}
bool tls::suite_is_ecdhe(const str& s) {
    const suite_info* i = find_suite(s);
    return i && i->kx == kx_ecdhe;
}
int tls::suite_cipher(const str& s) {
    const suite_info* i = find_suite(s);
    return i ? i->cipher : 0;
}
int tls::suite_mac(const str& s) {
    const suite_info* i = find_suite(s);
    return i ? i->mac : 0;
}
int tls::suite_block_size(const str& s) {
    const suite_info* i = find_suite(s);
    return i && i->cipher >= 2 ? 16 : 1;
}
// True for the GCM suites as well, since they use AES. Code that chooses a protection has to test
// for GCM first, as protect does.
bool tls::suite_is_block_cipher(const str& s) { return suite_cipher(s) >= 2; }
bool tls::suite_is_gcm(const str& s) {
    const suite_info* i = find_suite(s);
    return i && i->gcm;
}

bool tls::is_tls11() const { return record_version.length() == 2 && record_version.at(0) == 3 && record_version.at(1) == 2; }

bool tls::is_tls12() const {
    if (record_version.length() != 2) return false;
    // DTLS counts versions downwards on the wire, so 1.2 is 254, 253 there and 3, 3 in TLS.
    if (is_dtls) return record_version.at(0) == 254 && record_version.at(1) == 253;
    return record_version.at(0) == 3 && record_version.at(1) == 3;
}

str tls_version_text(int version) {
    char b[32];
    int major = (version >> 8) & 0xFF, minor = version & 0xFF;
    // 0xFEFD gives 255 - 254 and 255 - 253, "DTLS1.2"; 0x0303 gives 3 - 2 and 3 - 1, "TLS1.2";
    // 0x0300 has minor 0 and falls through to "SSL3.0".
    if (version >= 0x8000) snprintf(b, sizeof b, "DTLS%d.%d", 255 - major, 255 - minor);
    else if (major >= 3 && minor != 0) snprintf(b, sizeof b, "TLS%d.%d", major - 2, minor - 1);
    else snprintf(b, sizeof b, "SSL%d.%d", major, minor);
    return str(b);
}

void tls::log_cipher_suite() const {
    const suite_info* i = find_suite(cipher_suite);
    if (i) log(7, str("Cipher suite ") + i->name);
    else if (cipher_suite == str("\0\0", 2)) log(5, "Cipher suite TLS_NULL_WITH_NULL_NULL");
    else log(4, "Unknown cipher suite");
}

// ---- construction and reset ----

tls::tls() {}

tls::~tls() { wipe_secrets(); }

void tls::wipe_secrets() {
    secure_wipe(params.master_secret);
    secure_wipe(params.client_mac_secret);
    secure_wipe(params.server_mac_secret);
    secure_wipe(handshake_secret);
    secure_wipe(client_traffic_secret);
    secure_wipe(server_traffic_secret);
    certificate.wipe_private_key();
    // The cipher contexts and keys are replaced by fresh objects. The :: is needed because members
    // named rsa_key and ec_key hide the types of the same name.
    aes_read = aes_context();
    aes_write = aes_context();
    rsa_key = ::rsa_key();
    ec_key = ::ec_key();
}

void tls::reset() {
    // Wiping comes first, while the secrets are still in place; assigning a new params below would
    // only let go of them. The version bounds, cipher_suites and key_log_file set by configure are
    // not touched here, whereas a new per-connection field needs a line of its own.
    wipe_secrets();
    is_dtls = dtls_started = dtls_keys_ready = false;
    dtls_write_sequence[0] = dtls_write_sequence[1] = 0;
    dtls_write_epoch = 0;
    send_message_seq = flight_index = 0;
    // One below the first expected message: process_dtls_handshake accepts only
    // receive_message_seq + 1, which is then 0.
    receive_message_seq = -1;
    flight.clear();
    srtp_profile.clear();
    srtp_mki.clear();
    retransmit_interval = 1;
    flight_ready = false;
    received.clear();
    pending_plaintext.clear();
    output.clear();
    application_data.clear();
    certificate = ::certificate();
    params = tls_cipher_params();
    secure_renegotiation = false;
    initial_handshake = true;
    replay_state.clear();
    reassembly.clear();
    reassembly_mask.clear();
    reassembly_filled = 0;
    write_sequence_number = read_sequence_number = 0;
    dtls_new_flight = true;
    record_version.clear();
    offered_version.clear();
    handshake_input.clear();
    session_id.clear();
    dtls_cookie.clear();
    log_prefix.clear();
    client_certificate_domain.clear();
    peer_certificate_name.clear();
    tls13 = false;
    verify_peer_name = true;
    session_cache_enabled = false;
    finished_pending = true;
    handshake_finished = read_protected = write_protected = failed = false;
    certificate_request.clear();
    local_name.clear();
    peer_name.clear();
    log_domain = 0;
    log_source.clear();
    log_unfiltered = alert_received = closed = false;
    cipher_suite.clear();
    transcript.clear();
    transcript_at_finished.clear();
    certificate_verify_transcript.clear();
    peer_key_share.clear();
    own_key_share.clear();
    peer_groups.clear();
    peer_versions.clear();
    selected_version.clear();
    client_verify_data.clear();
    server_verify_data.clear();
    peer_fingerprint.clear();
    stage = tls_stage::start;
    resumed = offered_tls13 = client_certificate_sent = peer_certificate_has_key = false;
    client_certificate_requested = false;
    client_hello_suites.clear();
    sni_name.clear();
    pending_client_domain.clear();
    record_epoch = 0;
}

// ---- configuration ----

namespace {

// Whether the setting's value was warned about last. Every accepted connection
// configures its session: warning each time would bury the log under one line
// per connection.
bool warned_already(const char* setting, const str& name) {
    static std::map<str, str> warned;
    // One remembered value per setting, shared by all sessions. The entry starts out empty, and
    // passing an empty name clears it, so a setting that goes from tls10 to tls12 and back is
    // warned about again.
    str& last = warned[str(setting)];
    if (last == name) return true;
    last = name;
    return false;
}

// One version bound by name. An unknown name gives the fallback; the versions
// before 1.2 are allowed only when an operator names them, with a warning
// once per value.
int version_bound(const str& name, bool dtls, int fallback, const char* setting, int log_domain) {
    // "max", the default upper bound, matches no name and so yields the fallback: TLS 1.3, or DTLS
    // 1.2 when dtls is set. "tls13" for DTLS ends up there too.
    int v = fallback;
    if (name == "tls10") v = dtls ? dtls_version_10 : tls_version_10;
    else if (name == "tls11") v = dtls ? dtls_version_11 : tls_version_11;
    else if (name == "tls12") v = dtls ? dtls_version_12 : tls_version_12;
    else if (name == "tls13" && !dtls) v = tls_version_13;
    // tlsc_min_version is "tls10" by default, so that the system still
    // reaches the old servers (mail, trunks, provisioning) it talks to as a
    // client: the daemon's own choice draws no warning, an operator's does.
    bool own_default = name == "tls10" && str(setting) == "tlsc_min_version";
    bool old = (name == "tls10" || name == "tls11") && !own_default;
    if (!old) {
        warned_already(setting, str());
    } else if (log_enabled(log_tls, 4) && !warned_already(setting, name)) {
        // log_enabled is tested ahead of warned_already, so a value is marked as warned only when
        // the warning is really written.
        log_message(log_tls, 4, log_domain,
                    str("Warning: ") + setting + " " + name + " allows versions before TLS 1.2, which are not secure");
    }
    return v;
}

}  // namespace

void tls::configure(const str& client_min, const str& client_max, const str& server_min, const str& server_max,
                    const str& dtls_min, const str& dtls_max, const str& suite_list, const str& key_log) {
    client_min_version = version_bound(client_min, false, tls_version_12, "tlsc_min_version", log_domain);
    client_max_version = version_bound(client_max, false, tls_version_13, "tlsc_max_version", 0);
    server_min_version = version_bound(server_min, false, tls_version_12, "tls_min_version", log_domain);
    server_max_version = version_bound(server_max, false, tls_version_13, "tls_max_version", 0);
    dtls_min_version = version_bound(dtls_min, true, dtls_version_12, "dtls_min_version", log_domain);
    dtls_max_version = version_bound(dtls_max, true, dtls_version_12, "dtls_max_version", 0);
    key_log_file = key_log;

    // The list is worked through from left to right. "ALL -RC4" first inserts all 12 suites of the
    // table, then removes 2, leaving 10.
    str list = suite_list;
    if (list == "true") list = "ALL";
    else if (list == "false" || list.empty()) list = "ALL -RC4";
    cipher_suites.clear();
    // These must stand between underscores in a name. RSA thus matches TLS_RSA_WITH and ECDHE_RSA
    // but not ECDHE_ECDSA, and AES_128 matches both the CBC and the GCM suites.
    static const char* const between[] = {"RC4", "RSA", "ECDSA", "GCM", "AES", "AES_128", "AES_256"};
    // These must end the name, so SHA does not take in the SHA256 suites. SHA256 also selects the
    // GCM suites, whose names end that way.
    static const char* const ending[] = {"MD5", "SHA", "SHA256"};
    int pos = 0, n = list.length();
    while (pos < n) {
        while (pos < n && list.at(pos) == ' ') pos++;
        int end = pos;
        while (end < n && list.at(end) != ' ') end++;
        if (end == pos) break;
        str element = list.substr(pos, end - pos);
        pos = end;
        bool remove = false;
        if (element.at(0) == '-' || element.at(0) == '+') {
            remove = element.at(0) == '-';
            element = element.substr(1);
        }
        std::vector<uint16_t> matched;
        bool known = false;
        // An element may match several suites; they are collected first, so one step below can add
        // or remove them together.
        if (element == "ALL") {
            known = true;
            for (const suite_info& s : suite_table) matched.push_back(s.code);
        }
        for (const char* w : between) {
            if (element != w) continue;
            known = true;
            str needle = str("_") + w + "_";
            for (const suite_info& s : suite_table)
                if (str(s.name).find(needle) >= 0) matched.push_back(s.code);
        }
        for (const char* w : ending) {
            if (element != w) continue;
            known = true;
            str needle = str("_") + w;
            for (const suite_info& s : suite_table)
                if (str(s.name).ends_with(needle.data()) && str(s.name).right(needle.length()) == needle)
                    matched.push_back(s.code);
        }
        // An unknown element ends the parsing: what came before stays in effect and the rest of
        // the list is not read. "GCM foo AES" enables the GCM suites only.
        if (!known) {
            if (log_enabled(log_tls, 7)) {
                str names("ALL RC4 RSA");
                std::map<uint16_t, const char*> ordered;
                for (const suite_info& s : suite_table) ordered[s.code] = s.name;
                for (const auto& e : ordered) names += str(" ") + e.second;
                log_message(log_tls, 7, log_domain, str("Unable to determine cipher suite. Possible elements are ") + names);
            }
            break;
        }
        // Later elements win, so order matters: "ALL -GCM" leaves the GCM suites out, while "-GCM
        // ALL" has them in.
        for (uint16_t code : matched) {
            if (remove) cipher_suites.erase(suite_code(code));
            else cipher_suites.insert(suite_code(code));
        }
    }
    // RC4 is broken (RFC 7465): its keywords parse, but it is never enabled.
    cipher_suites.erase(suite_code(0x0004));
    cipher_suites.erase(suite_code(0x0005));
}

// Settings are asked for anew at each call, so a change reaches sessions configured after it. The
// warnings from configure use the session's log_domain, which therefore has to be set beforehand.
void set_tls_parameters(tls& session) {
    session.configure(setting_or("tlsc_min_version", "tls12"), setting_or("tlsc_max_version", "max"),
                      setting_or("tls_min_version", "tls12"), setting_or("tls_max_version", "max"),
                      setting_or("dtls_min_version", "tls12"), setting_or("dtls_max_version", "max"),
                      setting_or("tls_rc4", "ALL -RC4"), setting_or("key_log_file", ""));
}

void tls::set_log_prefix(const str& name) { log_prefix = name + ": "; }

// ---- logging ----

bool tls::log_wanted(int level) const {
    // Any one of three is enough: an unfiltered session, the level enabled for the system, or the
    // level enabled for the session's own domain.
    return log_unfiltered || log_enabled(log_tls, level) ||
           (log_domain > 0 && log_enabled_for_domain(log_tls, level, log_domain));
}

void tls::log(int level, const str& text) const {
    if (!log_wanted(level)) return;
    str line = is_dtls ? str("DTLS ") + log_prefix + text : log_prefix + text;
    // Lines at or below the default level that have a source go through the limiter, so that one
    // source cannot flood the log. Unfiltered sessions and more detailed levels bypass it.
    if (!log_source.empty() && !log_unfiltered && level <= log_default_level) {
        static const log_limit_site site{};
        // Each bit names a log that wants the line. The early return keeps the line from being
        // written a second time by the unlimited path below.
        int sinks = (log_enabled(log_tls, level) ? log_limit_system : 0) |
                    (log_domain > 0 && log_enabled_for_domain(log_tls, level, log_domain) ? log_limit_tenant : 0);
        if (sinks) log_limited_message(site, log_source, sinks, log_tls, level, log_domain, line);
        return;
    }
    if (log_unfiltered || log_enabled(log_tls, level)) log_message(log_tls, level, log_domain, line);
    if (log_domain > 0 && log_enabled_for_domain(log_tls, level, log_domain))
        log_message_for_domain(log_tls, level, log_domain, line);
}

void tls::log_data(const str& label, const str& data) const {
    if (!log_wanted(9)) return;
    // Up to 8 bytes are shown whole; of longer data only the first and last 4, so keys and
    // payloads do not land in the log in full.
    str shown = data.length() < 9 ? hex_encode(data, true)
                                  : hex_encode(data.left(4), true) + ".." + hex_encode(data.right(4), true);
    log(9, label + "(" + shown + ")");
}

// ---- DTLS owner helpers on the session ----

int tls::next_retransmit_interval() {
    // Successive calls return 1, 2, 4, 8, 16, 32 and then 60 seconds. Doubling stops once the
    // stored value is 64, so it cannot overflow however often a flight is resent.
    int current = retransmit_interval > 60 ? 60 : retransmit_interval;
    if (retransmit_interval <= 60) retransmit_interval *= 2;
    return current;
}

bool tls::peer_supports_group(int group) const {
    for (int g : peer_groups)
        if (g == group) return true;
    return false;
}

void tls::compute_fingerprint() {
    is_dtls = true;
    ::certificate own = certificate_cache_get(str("domain"), local_name, true);
    str all;
    for (const str& der : own.chain) all += der;
    str digest = sha256_digest(all);
    str out;
    // Two hex digits per byte, separated by colons: the 32 bytes of SHA-256 give 95 characters.
    for (int i = 0; i < digest.length(); i++) {
        if (i) out += ':';
        out += hex_encode(digest.substr(i, 1), true);
    }
    local_fingerprint = out;
}

// ---- session cache ----

void tls::session_delete(const str& id) {
    resource_scope scope("Delete TLS session");
    cache_erase(id);
}

int tls_session_count() { return int(session_cache().entries.size()); }

void tls_session_cache_clear() {
    while (!session_cache().entries.empty()) cache_erase(session_cache().entries.begin()->first);
}

void tls::session_cache_store() {
    // The id is the cache key, so a session without one cannot be stored. TLS 1.3 and DTLS
    // sessions are not kept here.
    if (!session_cache_enabled || session_id.empty() || tls13 || is_dtls) return;
    // The static makes the registration happen once, on the first store and before any timer is
    // given session_delete as its callback.
    static bool named = callback_function_register("tls::session_delete", callback_function_id(&tls::session_delete));
    (void)named;
    cache_state& c = session_cache();
    // An older entry under the same id goes first. Writing over it would leave its old by_age row
    // behind, pointing at the new entry.
    cache_erase(session_id);
    // Evicts the oldest entries until there is room for one more, so the cache holds at most
    // tls_session_cache_limit entries once the new one is in.
    while (int(c.entries.size()) >= tls_session_cache_limit && !c.by_age.empty())
        cache_erase(c.by_age.begin()->second);
    tls_session_entry& e = c.entries[session_id];
    e.cipher_suite = cipher_suite;
    e.master_secret = params.master_secret;
    e.client_certificate_domain = client_certificate_domain;
    e.server_name = sni_name;
    e.lifetime = 3600;
    // The count is taken before the by_age row is written, since that row is what cache_erase
    // later finds through created.
    e.created = ++c.counter;
    c.by_age[e.created] = session_id;
    // The timer lives inside the map entry. std::map does not move its nodes, so it stays in place
    // while other entries come and go.
    e.expiry_timer.start(control_timer_queue, usec_from_seconds(e.lifetime),
                         callback_argument(&tls::session_delete, session_id));
}

tls_session_entry* tls::apply_session_duration() {
    if (session_id.empty()) return nullptr;
    auto it = session_cache().entries.find(session_id);
    if (it == session_cache().entries.end()) return nullptr;
    // A duration of zero or less gives nullptr, just like an id that is not cached. Otherwise only
    // the lifetime field is written; expiry_timer is left as it is for whoever receives the entry.
    int seconds = setting_or("tls_session_duration", "86400").to_int();
    if (seconds <= 0) return nullptr;
    it->second.lifetime = seconds;
    return &it->second;
}

// Used by the Client Hello handler: the entry for a resumable id, or nullptr.
tls_session_entry* tls_session_find(const str& id) {
    // The pointer refers into the map and holds only until that entry is erased. It must not be
    // kept across a session_cache_store, which may evict it.
    auto it = session_cache().entries.find(id);
    return it == session_cache().entries.end() ? nullptr : &it->second;
}

void tls_session_forget(const str& id) { cache_erase(id); }

// ---- owners ----

bool tls_owner_receive(const tls_owner& owner, const str& key, tls& session, const str& bytes) {
    // Receiving comes first because it may queue replies or finish the handshake; send_data with
    // an empty string then collects those replies and any plaintext held back until now.
    str plain = session.receive_data(bytes);
    str out = session.send_data(str());
    if (!out.empty() && owner.send) owner.send(key, out);
    if (!plain.empty() && owner.input) owner.input(key, plain);
    // Reached after replies and plaintext are passed on, so an alert still goes out and the last
    // data still arrives when the answer is false. The session is read here, so the callbacks
    // above must not destroy it.
    return !session.failed && !session.closed && !session.alert_received;
}

bool tls_owner_send(const tls_owner& owner, const str& key, tls& session, const str& plaintext) {
    // Before the handshake is done the plaintext stays pending in the session and the call still
    // returns true. Only a failed send or an ended session gives false.
    str out = session.send_data(plaintext);
    if (!out.empty() && owner.send && !owner.send(key, out)) return false;
    return !session.failed && !session.closed;
}

void tls_client_start(tls& session, const tls_client_options& o) {
    // reset has to come first, as it clears the domain, prefix and names set below. The domain
    // precedes set_tls_parameters, whose warnings use it, and the handshake starts last, with all
    // settings in place.
    session.reset();
    session.set_log_domain(o.log_domain);
    set_tls_parameters(session);
    if (o.log_unfiltered) session.set_log_unfiltered();
    session.set_log_prefix(o.log_prefix);
    session.set_verify_peer_name(o.verify_peer_name);
    session.set_peer_name(o.peer_name);
    session.set_local_name(o.local_name);
    session.start_client_handshake();
}

void dtls_owner_transmit(const tls_owner& owner, const str& key, tls& session) {
    std::vector<str> records = session.send_dtls_flight();
    str datagram;
    for (const str& r : records) {
        // Records are packed into datagrams of up to 1400 bytes. Lengths of 900, 400 and 300 go
        // out as 1300 and 300. A single record above the limit is sent alone, not split.
        if (!datagram.empty() && datagram.length() + r.length() > 1400) {
            if (owner.send) owner.send(key, datagram);
            datagram.clear();
        }
        datagram += r;
    }
    if (!datagram.empty() && owner.send) owner.send(key, datagram);
    // The timer is needed only until the keys are ready. Each transmission takes the next, longer
    // interval, so unanswered flights are repeated ever more slowly up to the cap.
    if (owner.retransmit && !session.dtls_keys_ready && session.can_retransmit()) {
        int seconds = session.next_retransmit_interval();
        session.retransmit_timer.start(control_timer_queue, usec_from_seconds(seconds),
                                       callback_argument(owner.retransmit, key));
    }
}

bool dtls_owner_receive(const tls_owner& owner, const str& key, tls& session, const str& datagram) {
    // Remembered ahead of the call so that the change to ready is seen once: only the datagram
    // that completes the keys stops the timer and reports them to the owner.
    bool had_keys = session.dtls_keys_ready;
    str plain = session.receive_dtls(datagram);
    if (session.dtls_keys_ready && !had_keys) {
        session.retransmit_timer.cancel();
        if (owner.dtls_keys) owner.dtls_keys(key, session, str(session.is_server() ? "server" : "client"));
    }
    if (session.flight_ready) {
        // Cleared before sending, or the same flight would go out again with the next datagram.
        // The interval returns to 1 second because the peer has been heard from, and it must do so
        // first, as dtls_owner_transmit reads it to start the timer.
        session.flight_ready = false;
        session.retransmit_interval = 1;
        dtls_owner_transmit(owner, key, session);
    }
    if (!plain.empty() && owner.input) owner.input(key, plain);
    return !session.failed && !session.closed && !session.alert_received;
}
