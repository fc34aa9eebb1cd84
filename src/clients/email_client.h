// The system's own SMTP client and its mail queue. Every mail is a row of the
// disk table "emails" from the moment it is handed over until the server took
// it (or it was dropped after its last attempt), so queued mail survives a
// restart. One client per mail server ("system", or a tenant with a server of
// its own) sends one mail at a time: plain, upgraded with STARTTLS or with
// TLS from the start, authenticated with AUTH PLAIN or LOGIN.
#pragma once
#include "clients/email_template.h"
#include "core/str.h"
#include "core/timer.h"
#include "crypto/tls.h"
#include "net/tcp_socket.h"
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

// One (header name it came from, address in display form) entry of the envelope.
using email_envelope = std::vector<std::pair<str, str>>;

struct queued_email {
    uint32_t id = 0;          // row of "emails"; 0 without one
    str body;                 // after the header block, as it goes on the wire
    email_envelope envelope;  // the From entry first
    email_header_list headers;
    uint32_t attempts = 0;
    uint32_t domain = 0;      // the tenant whose log gets the lines too; 0 the system
    std::vector<str> recipients;

    bool loaded() const { return !body.empty(); }
    // A new row of "emails" owned by the client key; the id is kept.
    void store(const str& client_key);
};

enum email_client_state : int {
    smtp_idle = 0,
    smtp_dns = 1,
    smtp_connect = 2,
    smtp_connected = 3,
    smtp_ehlo = 4,
    smtp_helo = 5,
    smtp_starttls = 6,
    smtp_ehlo2 = 7,
    smtp_auth_login = 8,
    smtp_from_to = 9,
    smtp_data = 10,
    smtp_body = 11,
    smtp_quit = 12,
};

// What one read of the received text says: whether it holds a whole reply,
// and its code. EHLO keywords (AUTH, STARTTLS) are noted on the way, also in
// a reply that is not complete yet.
struct smtp_reply {
    bool complete = false;
    int code = 0;
};
smtp_reply smtp_parse_reply(const str& buffer, str& auth_mechanism, bool& starttls_offered, bool starttls_wanted);

// A received text this long without a whole reply ends the attempt.
constexpr int smtp_receive_most = 64 * 1024;

class email_client {
public:
    str auth_mechanism;
    bool starttls_offered = false;
    bool tls_active = false;
    tls session;
    str name;
    str server;
    tcp_socket socket;
    str user;
    str password;
    str tls_mode;
    bool data_reached = false;
    str address;
    int port = 0;
    int state = smtp_idle;
    str receive_buffer;
    timer retry_timer;
    queued_email mail;
    size_t envelope_next = 0;   // the next envelope entry to send
    int key = 0;                // of the descriptor registration
    int registered_fd = -1;

    email_client() = default;
    email_client(const email_client&) = delete;
    email_client& operator=(const email_client&) = delete;
    ~email_client();

    void configure(int tenant);
    void schedule(const queued_email& mail);
    void start_next();
    void on_dns_result(const str& type, const str& host, const str& answer);
    void on_connected();
    void on_data(const str& bytes);
    void on_closed();
    bool is_finished() const;
    int pending_count() const;
    void load_credentials(int tenant);
    void connect();
    void send(const str& text);
    void fail_current();
    // The timer callback: the client of the key, when it still exists.
    static void retry_sending(const str& key);
    static const char* state_name(int state);

    // ---- internals of the dialogue ----
    void on_plaintext(const str& text);
    void on_reply(int code, const str& text);
    void send_next_envelope();
    void send_auth();
    void after_ehlo(int code, bool may_starttls);
    void release_socket();
    void start_tls();
    void log(int level, const str& text, const str& extra = str()) const;
    bool log_wanted(int level) const;
};

// "system" for tenant 0, a tenant without a server of its own or with
// email_global "true"; else the tenant id in decimal.
str email_client_key(int tenant);
// The client of the key; a missing one is created (not configured).
email_client& email_clients_get(const str& key);
email_client* email_clients_find(const str& key);
// The hand-over of a composed mail: the client of its tenant's key (created
// and configured when new) schedules it.
void email_client_submit(const queued_email& mail);
// [{"name":...,"state":...,"address":...,"port":N,"pending":N,"next":{...}|null},...]
str email_client_status_json();
// The server loop's duties before each poll: finished clients go, and after a
// removal the oldest queued row finds its client again.
void email_clients_before_poll();
// The DNS answer for a client ("email <key>" contexts).
void email_client_dns_answer(const str& key, const str& type, const str& host, const str& answer);
// Mails the servers accepted and mails dropped after their last attempt.
int64_t email_sent_count();
int64_t email_dropped_count();
// Names the timer callback for the statistics.
void email_client_register_callbacks();
// Tests: every client goes (rows stay).
void email_clients_clear();
int email_client_count();
