// The HTTP side of a connection of the web ports: the request in hand, its
// web session, the replies and what they keep for the caller. One object per
// connection that spoke HTTP (or was answered in HTTP), under the connection's
// id, made on first use and gone with the connection; everything else holds the
// id and looks it up again.
#pragma once
#include "core/clock.h"
#include "core/owned.h"
#include "core/str.h"
#include "core/timer.h"
#include "web/header_index.h"
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

class web_session;
class tcp_connection;
class wav_file;

class http_request {
public:
    explicit http_request(tcp_connection& connection);
    http_request(const http_request&) = delete;
    http_request& operator=(const http_request&) = delete;
    ~http_request();

    // The connection the requests came on; it outlives its HTTP side.
    tcp_connection& tcp;
    // The connection's id.
    int32_t id = 0;
    str session_id;
    str head;                  // request line and header lines of the request in hand
    header_index headers;      // the lines of head (or of the head being received)
    str host;
    str origin;
    str version;               // "HTTP/1.1" of the request in hand
    uint32_t reply_status = 200;
    uint8_t continue_sent = 0;
    str content_coding;        // "deflate" when the client accepts it
    str user_agent;
    std::map<str, str> variables;
    str rate_limit_key;
    std::map<str, usec_time> reply_times;
    str last_reply_body;
    // The body of the last 4xx reply: what an internal caller shows of a refusal.
    str last_refusal_body;
    std::vector<str> cookies;
    std::map<str, std::pair<str, str>> page_headers;
    std::vector<std::pair<str, str>> edit_items;
    timer resume_timer;

    // A request made inside the system (a script's REST call): its replies
    // are kept, never sent. A network request never counts as one, whatever
    // its version text.
    bool internal_request = false;
    // The request in hand is a HEAD: replies send their header lines only.
    bool head_only = false;
    // Replies logged on this connection; tells whether a failed handler sent one.
    uint32_t replies = 0;
    // The request in hand is answered later (a backup job, a script, a
    // timer holds the connection's id) although the client asked to close
    // after it: the connection stays until that reply, then closes.
    bool close_after_reply = false;
    // The body bytes received when the deadline last moved: a body must bring
    // 1 KiB per deadline.
    int64_t body_mark = 0;
    // The announced body of the request in hand as counted against the
    // bytes all bodies of callers not signed in may hold (0: not counted).
    int64_t body_reserved = 0;
    // The head of the request in hand admitted a body larger than a caller
    // not signed in may send: a session's cookie, or credentials checked.
    bool body_admitted = false;
    // The body of the request in hand when it went to a file as it arrived
    // (a route of http_route_spooled_body_limit): the file below the root
    // directory and its size; empty while the body is in the request. The
    // name goes once the request has been dispatched: a handler that reads
    // the file later opens it before it returns.
    str body_file;
    int64_t body_file_size = 0;
    // While such a body arrives: the file's descriptor, the request's head,
    // the bytes written and those still to come.
    int body_fd = -1;
    str spooled_head;
    int64_t body_spooled = 0, body_to_come = 0;
    // A chunked body (Transfer-Encoding: chunked) going to its file: where
    // its reader stands (0 for a body of a known length), the bytes of the
    // chunk still to come, and the most the body may bring.
    uint8_t chunk_step = 0;
    int64_t chunk_left = 0, chunked_most = 0;
    // The WAV file a download streams after its header, converted to linear
    // PCM piece by piece while the socket takes data.
    owned<wav_file> wav_reply;

    // The request's bytes go out on its connection, behind the replies held
    // before them; false when the socket refused them.
    bool send(const str& bytes);
    bool flush();
    void refresh_session_timer(const str& key);
    static void remove_session(const str& key);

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
    // A refusal or failure with a bare status: 400 "Bad Request", 403
    // "Permission Denied", 404 "Not Found", else "Other"; no content, but
    // for a request of the REST interface {"error":<the reason's
    // words>,"field":""}.
    void send_error_reply(int status);
    str extra_reply_headers();
    str server_name();
    str content_type_headers(const str& type);
    void send_redirect(const str& location);
    // Every reply passes here and only here, which is why it also ends the
    // connection that close_after_reply marks.
    void log_reply(int status, const str& reason, const str& header, const str& body);
    static void send_delayed_reply(int key);
    // Header lines and, unless the request is a HEAD, the body.
    void send_header_and_body(const str& header, const str& body);
    void send_error_page(int status, const str& reason, const str& title, const str& text);
    // A refusal of the request reader: for a target of the REST interface
    // its JSON {"error":<code>,"field":""}, as every REST refusal answers;
    // for anything else the error page with the title and the text, which
    // says why (the limit passed, and what admits more).
    void send_refusal(int status, const str& reason, const str& title, const str& text, const str& target,
                      const char* code);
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

private:
    // The store's index of session_id while the id stays the same: a request
    // asks for its session several times, and each index is a SHA-256.
    mutable str digest_of_id;
    mutable str id_digest;

    web_session* stored_session() const;
};

// ---- the requests by connection ----
// A connection made inside the system with its HTTP side (a script's REST
// call, a test's request): a new connection of the table under the next free id.
http_request* http_request_create();
// Whether the connection of the id has an HTTP side.
bool http_request_exists(int id);
// The HTTP side of the connection, made on first use.
http_request& http_request_of(tcp_connection& connection);
// One reply on the connection of that id; nothing when it has gone (a script
// answering a request later).
void http_request_reply_by_id(int id, int status, const str& reason, const str& type, const str& body);
void http_request_json_ok_by_id(int id, const str& body);
void http_request_error_reply_by_id(int id, int status);
// The HTTP side of the connection; for an id without one a shared inert
// object (no socket, id 0) that never enters the table, emptied on every such
// call.
http_request& http_request_by_id(int id);
// nullptr when the connection of the id has no HTTP side.
http_request* http_request_find(int id);
