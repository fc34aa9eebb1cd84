// Every TCP or TLS connection accepted on the shared ports (web, LDAP, FTP,
// SIP over TCP and TLS, tunnels) is one connection object, whatever protocol
// turns out to run on it. Objects live in one table keyed by a signed 32-bit
// id (bucket id & 255, key id >> 8); everything else holds the id and looks
// the connection up again, so a connection that went away is simply not found.
#pragma once
#include "core/clock.h"
#include "core/owned.h"
#include "core/str.h"
#include "core/timer.h"
#include "net/tcp_socket.h"
#include "net/chunk_buffer.h"
#include "web/header_index.h"
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

class tls;
class int_set;
class web_session;
struct tls_owner;
struct listen_port_entry;
struct websocket_stream;
class wav_file;

constexpr int http_request_buckets = 256;

// Protocol kinds of a connection.
constexpr uint32_t connection_kind_unknown = 0;
constexpr uint32_t connection_kind_http = 1;
constexpr uint32_t connection_kind_csta = 2;
constexpr uint32_t connection_kind_ftp = 3;
constexpr uint32_t connection_kind_ftp_data = 4;
constexpr uint32_t connection_kind_ldap = 5;
constexpr uint32_t connection_kind_websocket = 6;
constexpr uint32_t connection_kind_sip = 7;
constexpr uint32_t connection_kind_tunnel = 8;

// The idle timeout a connection starts with; it only ever grows.
constexpr int32_t http_idle_timeout_start_ms = 60000;

// A reply that has to wait for an earlier one of the same connection: replies
// leave in the order of their requests, also when the rate limit holds one.
struct held_reply {
    str text;
    int key = 0;          // the delayed reply's key; 0 for a reply that waits only for order
    bool ready = false;
};

class http_request {
public:
    str session_id;
    str input;                 // received bytes not yet consumed (after TLS)
    str head;                  // request line and header lines of the request in hand
    header_index headers;      // the lines of head (or of the head being received)
    str host;
    str origin;
    str version;               // "HTTP/1.1" of the request in hand
    uint32_t reply_status = 200;
    uint8_t close_when_done = 0;
    uint8_t continue_sent = 0;
    uint8_t tls_flag = 0;
    uint32_t kind = connection_kind_unknown;
    owned<tls> tls_session;   // present on TLS connections only
    tcp_socket socket;
    // The relay whose tunnel carries the connection, empty for any other:
    // sign-in failures count against it as well as the outside address.
    ip_port relay_address;
    int32_t account_id = 0;
    int32_t domain_id = 0;
    int32_t id = 0;
    str content_coding;        // "deflate" when the client accepts it
    str user_agent;
    std::map<str, str> variables;
    str phone_handle;
    str phone_registration_key;
    str rate_limit_key;
    std::map<str, usec_time> reply_times;
    str last_reply_body;
    // The body of the last 4xx reply: what an internal caller shows of a refusal.
    str last_refusal_body;
    chunk_buffer output;
    int32_t idle_timeout_ms = http_idle_timeout_start_ms;
    timer idle_timer;
    // Scheduler microseconds at which the connection ends when idle, and the
    // fire time the idle timer is armed for: a later end leaves the timer
    // where it is, to be re-armed when it fires.
    uint64_t idle_end_us = 0;
    uint64_t idle_armed_us = 0;
    std::vector<str> cookies;
    std::map<str, std::pair<str, str>> page_headers;
    std::vector<std::pair<str, str>> edit_items;
    uint8_t throttled = 0;
    timer resume_timer;
    timer websocket_refresh_timer;
    // Set by the WebSocket upgrade: the frame reader's state.
    owned<websocket_stream> websocket;
    uint32_t crlf_keepalive = 0;
    // Set while a CSTA request is handled: event frames wait in csta_pending
    // and follow the reply.
    uint8_t csta_busy = 0;
    std::vector<str> csta_pending;
    uint8_t authorised_noted = 0;

    // A request made inside the system (a script's REST call): its replies
    // are kept, never sent. A network request never counts as one, whatever
    // its version text.
    bool internal_request = false;
    // The request in hand is a HEAD: replies send their header lines only.
    bool head_only = false;
    // The peer closed its side: nothing more is read; what is queued still goes.
    bool peer_ended = false;
    // Some input came: a connection that has sent nothing yet is shed last.
    bool heard = false;
    // From an address black-listed when it was accepted or since: its input
    // is dropped, and the end its hold set does not move with it.
    bool unserved = false;
    // Output queued in this loop turn waits for the pre-poll hook.
    bool send_deferred = false;
    // Replies logged on this connection; tells whether a failed handler sent one.
    uint32_t replies = 0;
    // Deadline of the request being received: its head within 10 s of its
    // first byte, its body 1 KiB per 10 s.
    timer request_timer;
    uint8_t request_phase = 0;
    int32_t body_mark = 0;
    // The announced body of the request in hand as counted against the
    // bytes all bodies of callers not signed in may hold (0: not counted).
    int64_t body_reserved = 0;
    usec_time last_active;     // scheduler time of the last input or reply
    usec_time request_began;   // scheduler time the request in hand began to arrive
    std::vector<held_reply> held;
    // The WAV file a download streams after its header, converted to linear
    // PCM piece by piece while the socket takes data.
    owned<wav_file> wav_reply;

    http_request() = default;
    http_request(const http_request&) = delete;
    http_request& operator=(const http_request&) = delete;
    ~http_request();

    // ---- life (connection table) ----
    void remove_after(int32_t ms, bool force);
    void remove_after_seconds(int32_t seconds);
    void restart_idle_timer();
    // False when the socket refused the bytes (a hard write error); bytes held
    // back behind a delayed reply or by throttling count as sent. An HTTP
    // connection's bytes on a plain socket go out before the loop's next poll
    // (a write error then ends the connection as the poll reports it).
    bool send(const str& bytes);
    bool flush();
    void close_output_file();
    void refresh_session_timer(const str& key);
    static void remove_http(int id);
    static void remove_session(const str& key);
    // Anything still to go out: socket queue, chunks, held replies.
    bool output_left() const;

    // ---- sessions ----
    bool has_session() const;
    web_session& get_session();
    void set_session(const str& key);
    bool is_system_admin();
    bool is_admin();
    // Issues a filled-in session under the key: store, expiry timer, client
    // address, the connection's key and the Set-Cookie value. The session's
    // attributes and variables move into the store: it is left without them.
    void start_session(web_session& session, const str& key);
    void add_session_cookie();
    void refresh_session();
    // A system administrator's sign-in through the web pages (admins row, 0
    // for the built-in one): white-lists the client, sets the session's
    // level, row and language; the page to open next.
    str admin_login_session(web_session& session, const str& language, int row);
    // Digest (provisioned devices) or Basic credentials of a request without
    // a session; the 401 challenge that asks for them.
    bool check_authorization(const str& line, const str& value, int& account, int& tenant, bool& device);
    void send_auth_challenge(const str& realm, int weight, bool digest);

    // ---- accept ----
    void accept_from(listen_port_entry& entry);
    // The server side of TLS on this connection (tls_flag set, socket in place:
    // accepted here or relayed through a tunnel).
    void start_tls_session();
    void choose_trunk_certificate();
    void choose_sip_ldap_certificate();

    // ---- request ----
    void dispatch(const str& request);
    // A header of the request in hand, trimmed: head.header_value(name, ':', " \t\r\n").
    str header(const char* name);

    // ---- replies ----
    void send_reply(int status, const str& reason, const str& type, const str& body);
    void send_bare_reply(int status, const str& reason, const str& type, const str& body);
    // 200 "Ok" with the JSON body unchanged: the common reply of REST resources
    // and of scripts answering a waiting request.
    void send_json_ok(const str& body);
    // A refusal or failure with a bare status and no content: 400 "Bad
    // Request", 403 "Permission Denied", 404 "Not Found", else "Other".
    void send_error_reply(int status);
    str extra_reply_headers();
    str server_name();
    str content_type_headers(const str& type);
    void send_redirect(const str& location);
    void log_reply(int status, const str& reason, const str& header, const str& body);
    static void send_delayed_reply(int key);
    // Header lines and, unless the request is a HEAD, the body.
    void send_header_and_body(const str& header, const str& body);
    void send_error_page(int status, const str& reason, const str& title, const str& text);
    // A page's answer while the web files are missing (web_files_missing): 503
    // with a small error page, never a redirect, which would only come back.
    void send_web_files_missing();
    void send_buffered_reply(const str& type, const str& download_name);
    void send_web_file(const str& path, const str& if_modified_since, int tenant, int account);
    void send_static_reply(const str& body, const str& type, const str& modified, bool keep_alive);
    // A phone's plug-and-play file (the name the matcher found): the device
    // identified, challenged when it must prove who it is, the file generated
    // for its accounts and sent, or 404, 401 or 400.
    void provision(const str& file, const str& request, std::map<str, str>& variables);
    void send_static_head_reply(const str& body, const str& type, const str& modified, bool keep_alive);
    bool send_pending_output();
    void send_file_chunked(const str& path, const str& type);
    // The connection's WAV reader (made on first use) and whether it still streams.
    wav_file& wav_reader();
    bool wav_streaming() const;
    // 200 head of the open WAV reader, Content-Length its linear length; the
    // audio follows through the output pump.
    void send_wav_header();
    void send_wav_attachment_header(const str& file_name);
    // The head, then count bytes of the open file from offset handed to the
    // socket by the kernel (sendfile), on a plain socket with nothing held
    // back; what the socket does not take at once is read and queued. False,
    // with nothing sent, on any other connection.
    bool send_head_and_file_range(const str& head, int fd, int64_t offset, int64_t count);
    static void resume(int id);
    // Slowed down (slowdown): what is sent waits until resume.
    bool suspended() const;

    // ---- WebSocket (web/websocket.cpp) ----
    // One frame of the server on the connection.
    void websocket_send(int opcode, const str& payload);
    void send_ping();
    // The refresh timer's callback: a ping, re-armed for 10 seconds.
    static void websocket_refresh(int id);

private:
    // The store's index of session_id while the id stays the same: a request
    // asks for its session several times, and each index is a SHA-256.
    mutable str digest_of_id;
    mutable str id_digest;

    bool send_now(const str& bytes);
    web_session* stored_session() const;
    void release_held();
    friend void delayed_reply_fire(int key);
};

// ---- the table ----
// A new connection under the next free id (0 is never handed out, nor an id
// still in use), counted as live.
http_request* http_request_create();
bool http_request_exists(int id);
// One reply on the connection of that id; nothing when it has gone (a script
// answering a request later).
void http_request_reply_by_id(int id, int status, const str& reason, const str& type, const str& body);
void http_request_json_ok_by_id(int id, const str& body);
void http_request_error_reply_by_id(int id, int status);
// The connection; for an id not in the table a shared inert object (no
// socket, id 0) that never enters the table, emptied on every such call.
http_request& http_request_by_id(int id);
// nullptr when the id is not in the table.
http_request* http_request_find(int id);
void http_request_erase(int id);
int http_request_count();
// The non-empty buckets, and one bucket's connections by key in ascending order.
const int_set& http_request_nonempty_buckets();
const std::map<int, http_request>& http_request_bucket(int bucket);
// The id the next connection gets (tests).
void http_request_set_next_id(int id);
// Every connection goes (tests).
void http_requests_clear();

// Enters the connection's socket, once accepted, in the server loop's
// descriptor table; a tunnelled connection has no descriptor of its own.
void http_request_watch(http_request& connection);
// Pre-poll hook: what HTTP connections on plain sockets queued in this loop
// turn is sent.
void http_requests_send_deferred();
// Pre-poll hook: tunnelled connections that are not throttled send what is
// pending, since no descriptor of theirs becomes writable.
void http_requests_flush_tunnelled();

// The connections of WebSocket clients by account, and those of system
// administrators; a connection's id leaves both when it goes.
std::map<int, std::set<int>>& websocket_user_map();
std::set<int>& websocket_admin_set();
// The WebSocket connections that asked for provisioning updates.
std::set<int>& provisioning_watchers();

// How a TLS connection's session reaches its connection: records to write go
// to the socket, plaintext that arrived to the pending input. Keyed by the
// connection id in decimal.
const tls_owner& web_tls_owner();
