// The system's own TLS and DTLS engine: one `tls` session per secured
// connection. The session knows no socket: its owner feeds it the bytes read
// from the network and writes out the bytes it returns (see "Owners" below).
#pragma once
#include "core/registry.h"
#include "core/str.h"
#include "core/timer.h"
#include "crypto/aes.h"
#include "crypto/certificate.h"
#include "crypto/p256.h"
#include "crypto/rsa.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

// ---- what the session reaches above crypto ----
// A system setting's current value by name (tls_min_version, tlsc_min_version,
// tls_rc4, ignore_wrong_domain, ...); registered by config. Absent: defaults.
extern provider<str(const str& name)> tls_setting;
// Whether a server name is one of the tenants' names (letter case ignored);
// registered by config for the server-name check of Client Hellos.
extern provider<bool(const str& name)> tls_server_name_known;

// ---- protocol constants ----
constexpr int tls_version_10 = 0x0301;
constexpr int tls_version_11 = 0x0302;
constexpr int tls_version_12 = 0x0303;
constexpr int tls_version_13 = 0x0304;
constexpr int dtls_version_10 = 0xFEFF;
constexpr int dtls_version_11 = 0xFEFE;
constexpr int dtls_version_12 = 0xFEFD;

enum tls_content_type { tls_change_cipher_spec = 20, tls_alert = 21, tls_handshake = 22, tls_application_data = 23 };

enum tls_alert_description {
    tls_alert_close_notify = 0,
    tls_alert_unexpected_message = 10,
    tls_alert_bad_record_mac = 20,
    tls_alert_record_overflow = 22,
    tls_alert_handshake_failure = 40,
    tls_alert_bad_certificate = 42,
    tls_alert_unsupported_certificate = 43,
    tls_alert_certificate_expired = 45,
    tls_alert_certificate_unknown = 46,
    tls_alert_illegal_parameter = 47,
    tls_alert_unknown_ca = 48,
    tls_alert_decode_error = 50,
    tls_alert_decrypt_error = 51,
    tls_alert_protocol_version = 70,
    tls_alert_internal_error = 80,
    tls_alert_no_renegotiation = 100,
    tls_alert_unsupported_curve = 255,
};

// Where a handshake stands: which message the session takes next. A message
// out of its role's flow order is refused with unexpected_message (10).
enum class tls_stage {
    start,                      // server: Client Hello; client: nothing sent yet
    server_hello,               // client: Server Hello (DTLS: or HelloVerifyRequest)
    certificate,                // client <= 1.2: the server's Certificate
    server_key_exchange,        // client <= 1.2, ECDHE: Server Key Exchange
    certificate_request_or_done,// client <= 1.2: Certificate Request or Server Hello Done
    server_hello_done,          // client <= 1.2 after a Certificate Request
    encrypted_extensions,       // client 1.3
    certificate13,              // client 1.3: Certificate Request or Certificate
    certificate_verify13,       // client 1.3: the server's Certificate Verify
    client_hello2,              // server 1.3 after a HelloRetryRequest
    client_certificate,         // server <= 1.2 after its Certificate Request
    client_key_exchange,        // server <= 1.2
    client_certificate_verify,  // server <= 1.2 after a client certificate with a key
    change_cipher_spec,         // <= 1.2: the peer's ChangeCipherSpec
    finished,                   // the peer's Finished
    established,
};

struct tls_cipher_params {
    unsigned is_client = 0;
    int cipher = 0;        // 0 none, 1 RC4-128, 2 AES-128, 3 AES-256
    int block_size = 1;
    bool block_cipher = false;
    bool gcm = false;
    int mac = 0;           // 0 none, 1 MD5, 2 SHA-1, 3 SHA-256
    str master_secret;
    str client_random;
    str server_random;
    str client_mac_secret;
    str server_mac_secret;
};

struct flight_record {
    str data;
    int content_type = 0;
    int handshake_type = 0;
    int epoch = 0;         // DTLS: the epoch the record is framed in
};

// DTLS replay window of one epoch: the highest sequence number accepted and a
// bitmap of the 64 numbers below it.
struct dtls_replay_window {
    uint64_t highest = 0;
    uint64_t bitmap = 0;
    bool any = false;
};

struct tls_session_entry {
    timer expiry_timer;
    str cipher_suite;
    str master_secret;
    str client_certificate_domain;
    str server_name;       // resumption only for the same server name
    int lifetime = 3600;
    uint64_t created = 0;  // order of creation, for dropping the oldest
};

class tls {
public:
    // ---- DTLS owner state ----
    bool dtls_started = false;
    bool dtls_keys_ready = false;
    str srtp_keying_material;
    str srtp_profile;
    str srtp_mki;
    bool flight_ready = false;
    int retransmit_interval = 1;
    timer retransmit_timer;
    str local_fingerprint;
    str peer_fingerprint;   // SHA-256 of the peer's leaf, for the owner's a=fingerprint check

    // ---- buffers ----
    str received;
    str pending_plaintext;
    str output;
    str application_data;

    // ---- DTLS record state ----
    bool is_dtls = false;
    uint64_t dtls_write_sequence[2] = {0, 0};   // per epoch
    int dtls_write_epoch = 0;
    str reassembly;          // header (12 bytes) and body of the message being joined
    str reassembly_mask;     // one byte per body byte: 1 once received
    int reassembly_filled = 0;
    int send_message_seq = 0;
    int flight_index = 0;
    int receive_message_seq = -1;
    std::map<int, flight_record> flight;
    std::map<int, dtls_replay_window> replay_state;
    int record_epoch = 0;    // epoch of the record being processed
    bool dtls_new_flight = true;   // the next queued record starts a new flight

    // ---- keys ----
    class certificate certificate;
    class rsa_key rsa_key;
    class ec_key ec_key;
    std::vector<int> peer_groups;
    std::vector<int> peer_versions;
    aes_context aes_read, aes_write;
    tls_cipher_params params;
    uint64_t write_sequence_number = 0;   // TLS: of the next record sent
    uint64_t read_sequence_number = 0;    // TLS: of the next record received; DTLS: epoch and sequence of the record in hand
    bool tls13 = false;
    str selected_version;
    str certificate_verify_transcript;
    str handshake_secret, client_traffic_secret, server_traffic_secret;
    str peer_key_share, own_key_share;
    str record_version;
    std::set<str> cipher_suites;
    int client_min_version = tls_version_12, client_max_version = tls_version_13;
    int server_min_version = tls_version_12, server_max_version = tls_version_13;
    int dtls_min_version = dtls_version_10, dtls_max_version = dtls_version_12;
    str offered_version;
    str handshake_input;
    str session_id;
    str dtls_cookie;
    str log_prefix;
    str client_certificate_domain;
    str peer_certificate_name;
    bool verify_peer_name = true;
    bool session_cache_enabled = false;
    bool finished_pending = true;
    bool handshake_finished = false;
    bool read_protected = false;
    bool write_protected = false;
    bool failed = false;
    str certificate_request;
    str local_name;
    str peer_name;
    int log_domain = 0;
    bool log_unfiltered = false;
    str log_source;
    bool alert_received = false;
    bool closed = false;
    str cipher_suite;
    str transcript;
    str transcript_at_finished;
    str key_log_file;
    bool secure_renegotiation = false;
    bool initial_handshake = true;
    str client_verify_data, server_verify_data;

    // ---- handshake progress ----
    tls_stage stage = tls_stage::start;
    bool resumed = false;
    bool offered_tls13 = false;        // client: the Client Hello offered 1.3
    bool client_certificate_sent = false;
    bool peer_certificate_has_key = false;  // server: a client certificate with a key arrived
    bool client_certificate_requested = false;
    str client_hello_suites;           // client: the suites offered
    str sni_name;                      // server: the server name of the Client Hello
    str pending_client_domain;         // server: a client certificate's name before its Certificate Verify

    tls();
    ~tls();
    tls(const tls&) = default;
    tls& operator=(const tls&) = default;

    // ---- configuration and lifecycle ----
    void reset();
    void configure(const str& client_min, const str& client_max, const str& server_min, const str& server_max,
                   const str& dtls_min, const str& dtls_max, const str& suite_list, const str& key_log);
    void set_log_domain(int tenant) { log_domain = tenant; }
    void set_log_unfiltered() { log_unfiltered = true; }
    void set_log_prefix(const str& name);
    // The peer's address on a connection this side accepted: its lines up to
    // the default level, which a peer can cause with every connection it
    // opens, go out once per address and interval (core/log.h).
    void set_log_source(const str& address) { log_source = address; }
    void set_verify_peer_name(bool flag) { verify_peer_name = flag; }
    void set_peer_name(const str& host) { peer_name = host; }
    void set_local_name(const str& host) { local_name = host; }
    void set_session_cache(bool flag) { session_cache_enabled = flag; }
    void start_client_handshake();
    void start_dtls(bool client);

    // ---- data ----
    str receive_data(const str& bytes);
    str send_data(const str& plaintext);
    str receive_dtls(const str& datagram);
    std::vector<str> send_dtls_flight();

    void compute_fingerprint();
    bool is_server() const { return params.is_client == 0; }
    bool can_retransmit() const { return retransmit_interval < 60; }
    int next_retransmit_interval();
    tls_session_entry* apply_session_duration();
    static void session_delete(const str& id);
    bool peer_supports_group(int group) const;
    // The handshake is through: application data may flow both ways.
    bool is_established() const { return stage == tls_stage::established && !failed; }

    // ---- logging ----
    void log(int level, const str& text) const;
    void log_data(const str& label, const str& data) const;
    void log_debug(const str& text) const { log(9, text); }
    bool log_wanted(int level) const;

    // ---- suites and versions ----
    static bool suite_is_rsa(const str& suite);
    static bool suite_is_ecdsa(const str& suite);
    static bool suite_is_ecdhe(const str& suite);
    static int suite_cipher(const str& suite);
    static int suite_mac(const str& suite);
    static int suite_block_size(const str& suite);
    static bool suite_is_block_cipher(const str& suite);
    static bool suite_is_gcm(const str& suite);
    static int hash_length() { return 32; }
    static const char* suite_name(const str& suite);
    bool is_tls11() const;
    bool is_tls12() const;
    bool is_tls13() const { return tls13; }

    // ---- record layer ----
    void process_record(int type, const str& version, const str& fragment);
    // Removes the record protection in place; false when the record does not
    // authenticate (bad MAC or padding, bad tag, impossible length).
    bool unprotect(int type, const str& version, str& fragment, uint64_t sequence, int& inner_type);
    str protect(int& type, const str& piece, uint64_t sequence);
    void dispatch_plaintext(int type, const str& plaintext);
    str send_record(int type, const str& data);
    str compute_mac(int direction, int type, const str& version, const str& sequence, const str& data) const;
    void send_alert(int description, int level);
    void send_change_cipher_spec();
    void process_handshake(const str& bytes);
    void process_dtls_handshake(const str& bytes);
    void process_alert(const str& bytes);

    // ---- handshake ----
    void handle_handshake_message(int type, const str& message);
    void send_handshake_message(int type, const str& body);
    void send_client_hello();
    void receive_client_hello(const str& body);
    void receive_server_hello(const str& body);
    void receive_encrypted_extensions(const str& body);
    void receive_hello_verify_request(const str& body);
    void receive_hello_request(const str& body);
    void receive_server_hello_done(const str& body);
    void send_server_hello(bool retry);
    void send_encrypted_extensions();
    void send_server_hello_done();
    str match_cipher_suite(const str& offered);
    void log_cipher_suite() const;
    void receive_new_session_ticket(const str& body);
    void receive_key_update(const str& body);

    // ---- certificates in the handshake ----
    void send_certificate();
    void receive_certificate(const str& body);
    void send_certificate_request();
    void receive_certificate_request(const str& body);

    // ---- key schedule ----
    static str prf_tls10(const str& secret, const str& label, const str& seed, int length);
    static str prf_tls12(const str& secret, const str& label, const str& seed, int length);
    void compute_master_secret(const str& premaster);
    void change_cipher_spec();
    void receive_change_cipher_spec(const str& body);
    bool set_keys_with_hkdf(bool handshake_stage);
    str finished_verify_data(bool own);
    void receive_finished(const str& body);
    void send_finished();
    // RFC 5705 exporter (no context): what DTLS-SRTP takes its keys from.
    str export_keying_material(const str& label, int length) const;

    // ---- key exchange ----
    void send_server_key_exchange();
    void receive_server_key_exchange(const str& body);
    void send_client_key_exchange();
    void receive_client_key_exchange(const str& body);
    void send_certificate_verify(bool server);
    void receive_certificate_verify(const str& body);

    // ---- internals shared by the units ----
    void fail(int description, int level_for_log, const str& text);
    bool verify_signature(int scheme, const str& signed_hash_input, const str& signature, bool tls13_context,
                          const char* failure_text);
    void session_cache_store();
    void wipe_secrets();
    void install_tls13_keys(const str& client_secret, const str& server_secret, const char* client_label,
                            const char* server_label);
    str tls13_signed_content(bool server_signature, const str& transcript_text) const;
    class certificate own_certificate(bool use_ec_default) const;
    void dtls_queue_record(int content_type, int handshake_type, const str& data);
};

// RFC 5869 with HMAC-SHA-256 and the label form of RFC 8446 section 7.1.
str hkdf_extract(const str& salt, const str& ikm, int hash_length);
str hkdf_expand(const str& prk, const str& info, int length);
str hkdf_expand_label(const str& secret, const str& label, const str& context, int length);

str tls_version_text(int version);
// RFC 6125: a certificate name against a host; "*." stands for exactly one
// left-most label.
bool certificate_name_matches(const str& name, const str& host);
// The name of a leaf certificate that matches host (IP literals against
// iPAddress entries, names against dNSName entries, the common name only
// without any dNSName); empty when none does. tried lists what was compared.
str certificate_matching_name(const str& leaf_der, const str& host, str& tried);
int tls_session_count();
// The session cache keeps at most this many entries; the oldest goes first.
constexpr int tls_session_cache_limit = 20000;
void tls_session_cache_clear();
str tls_random_nonzero_bytes(int n);

// Readers over a message body: a cursor and a failure flag. A read that runs
// past the body sets the flag and gives an empty text; handlers answer a set
// flag with decode_error (50).
struct tls_reader {
    str body;   // a shared copy: readers are often made of a vector just read
    int pos = 0;
    bool bad = false;
    explicit tls_reader(const str& b) : body(b) {}
    int remaining() const { return body.length() - pos; }
    str bytes(int n);
    int number(int width);
    str vector(int width);
};

// ---- Owners ----
// How a connection of a higher area drives its session. The owner registers
// one `tls_owner` per kind of connection (web server connections, SIP TLS
// streams, SIP client connections, media ports) and identifies each
// connection by a key of its own (a connection id, a port index...). The
// session never calls its owner; these helpers do the owner's part of the
// contract so that every owner does it the same way:
//   TCP (TLS), after every read:   tls_owner_receive(owner, key, session, bytes)
//   TCP (TLS), to send plaintext:  tls_owner_send(owner, key, session, text)
//   UDP (DTLS), every datagram:    dtls_owner_receive(owner, key, session, datagram)
//   UDP (DTLS), retransmission:    dtls_owner_transmit(owner, key, session)
// Set-up before the first bytes (client: then tls_owner_send(..., "") to
// write the Client Hello):
//   TLS server (accepted connection): session.set_session_cache(true);
//     set_tls_parameters(session); session.set_log_prefix("HTTP 1.2.3.4:5") ...
//   TLS client: tls_client_start(session, options) (below) does it all.
//   DTLS (media): set_log_prefix, set_verify_peer_name(false), set_log_domain,
//     set_local_name/set_peer_name (tenant domain), compute_fingerprint (for
//     a=fingerprint), set_tls_parameters, start_dtls(false) (or true for the
//     client role).
// Where the owners are (each registers its tls_owner beside its code):
//   web server, accepted HTTPS/SIP-TLS/LDAPS connections: the session is a
//     member of the connection; key = the connection id; input = on_input.
//   SIP TLS stream receive: the same, input = the SIP stream parser.
//   SIP client connections (trunks, contacts): tls_client_start with the
//     tenant domain (or the trunk's registrar name) as local name so that a
//     CertificateRequest finds its certificate; key = the client connection id.
//   HTTP client requests: tls_client_start with the request's own choice of
//     the name check; key = the request id.
//   media ports (browser phones): DTLS server, key = the call port index;
//     dtls_keys hands the keying material to the call leg (call_leg_dtls),
//     retransmit looks the port up again; "dtlsclean" is session.reset().
// The session may be copied with its owner record; it holds no pointer to it.
struct tls_owner {
    // Writes bytes to the connection's socket; false when it is gone.
    bool (*send)(const str& key, const str& bytes);
    // Plaintext that arrived (TLS), e.g. the connection's on_input.
    void (*input)(const str& key, const str& plaintext);
    // DTLS: the peer's Finished verified; the 60 bytes of DTLS-SRTP keying
    // material (client key, server key, client salt, server salt), the SRTP
    // profile, the MKI and this side's role ("client" or "server"). The media
    // side checks session.peer_fingerprint against the SDP's a=fingerprint.
    void (*dtls_keys)(const str& key, const tls& session, const str& role);
    // DTLS: the retransmission timer fired for this key; the owner looks the
    // session up again and calls dtls_owner_transmit (nullptr: no timer).
    void (*retransmit)(const str& key);
};

// Reads in the owner's received bytes, hands plaintext to owner.input and
// writes what the session has to send. False once the session has failed or
// been closed: the owner ends the connection then (after the alert is out).
bool tls_owner_receive(const tls_owner& owner, const str& key, tls& session, const str& bytes);
// Encrypts (or queues until the handshake is through) and writes.
bool tls_owner_send(const tls_owner& owner, const str& key, tls& session, const str& plaintext);

// What a client connection tells its session before the handshake.
struct tls_client_options {
    int log_domain = 0;            // the tenant whose log gets the lines too; 0 none
    bool log_unfiltered = false;   // the peer is one the logging names for full logs
    str log_prefix;                // "SIP 192.0.2.1:5061", "HTTP host:443", "SMTP ...", "MongoDB ..."
    bool verify_peer_name = true;  // validate the server's chain and check its name
    str peer_name;                 // the server's host name without port (sent as server_name)
    str local_name;                // whose certificate answers a CertificateRequest
};
// The one set-up of every client connection (SIP, HTTP, SMTP, WebSocket): a
// fresh handshake with the TLS settings, the logging, the names, and the
// Client Hello, which waits in the session until the owner's first
// tls_owner_send (with the first request, or empty) writes it. Everything the
// owner sends before the server's Finished is verified stays in the session.
void tls_client_start(tls& session, const tls_client_options& options);
// One DTLS datagram: keys to owner.dtls_keys once, a ready flight transmitted.
bool dtls_owner_receive(const tls_owner& owner, const str& key, tls& session, const str& datagram);
// Sends the current flight in datagrams of at most 1400 bytes and arms the
// retransmission timer (1, 2, 4 ... 32 s) with owner.retransmit and the key.
void dtls_owner_transmit(const tls_owner& owner, const str& key, tls& session);

// Reads the TLS settings and configures the session with them.
void set_tls_parameters(tls& session);
