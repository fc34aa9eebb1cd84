#include "web/http_input.h"
#include "config/settings.h"
#include "core/file.h"
#include "core/format.h"
#include "core/resource_scope.h"
#include "net/framing.h"
#include "net/ip_port.h"
#include "net/loop_pass.h"
#include "net/tcp_connection.h"
#include "web/http_connections.h"
#include "web/request_preamble.h"
#include "web/web_session.h"
#include "web/web_auth.h"
#include "web/web_log.h"
#include "net/blocking.h"
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

provider<int64_t(const str&)> http_route_body_limit("http_route_body_limit", provider_need::required);
provider<int64_t(http_request&, const str&, const str&, const str&)>
    http_route_spooled_body_limit("http_route_spooled_body_limit", provider_need::optional);
const char http_body_spool_folder[] = "request-bodies";

namespace {

constexpr uint8_t phase_head = message_phase_head;
constexpr uint8_t phase_body = message_phase_body;

const str trim_set(" \t\r\n");

bool is_header_byte_bad(unsigned char b) { return (b < 0x20 && b != '\t') || b == 0x7F; }

// Bytes of a head, judged where they lie.
struct span {
    const unsigned char* data;
    int length;

    // Equal to a lower-case word, ignoring case; most header names differ
    // from it in length already.
    template <int n>
    bool is(const char (&word)[n]) const {
        if (length != n - 1) return false;
        for (int i = 0; i < n - 1; i++) {
            unsigned char c = data[i];
            if (c >= 'A' && c <= 'Z') c = uint8_t(c + 32);
            if (c != static_cast<unsigned char>(word[i])) return false;
        }
        return true;
    }
};

span trimmed(span s) {
    while (s.length > 0 && (s.data[0] == ' ' || s.data[0] == '\t')) s.data++, s.length--;
    while (s.length > 0 && (s.data[s.length - 1] == ' ' || s.data[s.length - 1] == '\t')) s.length--;
    return s;
}

// "HTTP/1." and one digit.
bool is_http1_version(span word) {
    return word.length == 8 && memcmp(word.data, "HTTP/1.", 7) == 0 && word.data[7] >= '0' && word.data[7] <= '9';
}

bool is_http1_version(const str& word) { return is_http1_version(span{word.udata(), word.length()}); }

// The request line's fields separated by single blanks.
bool request_line_ok(span line) {
    for (int i = 0; i < line.length; i++)
        if (is_header_byte_bad(line.data[i]) || line.data[i] == '\t') return false;
    // A status line arriving as a request is ignored by the dispatcher.
    if (line.length >= 5 && memcmp(line.data, "HTTP/", 5) == 0) return true;
    int first = 0;
    while (first < line.length && line.data[first] != ' ') first++;
    if (first == 0 || first == line.length) return false;
    int second = first + 1;
    while (second < line.length && line.data[second] != ' ') second++;
    if (second == line.length || second <= first + 1) return false;
    return is_http1_version(span{line.data + second + 1, line.length - second - 1});
}

// A length value: plain digits only; false for anything else or a value
// beyond 2^53 (no request body comes near that).
bool parse_length(span text, int64_t& value) {
    span v = trimmed(text);
    if (v.length == 0 || v.length > 15) return false;
    int64_t n = 0;
    for (int i = 0; i < v.length; i++) {
        int c = v.data[i];
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    value = n;
    return true;
}

// The lines begun so far in the head being received (for the 431 limit).
int lines_begun(const str& input, int start) {
    int n = 1;
    const char* p = input.data();
    for (int i = start; i < input.length(); i++)
        if (p[i] == '\n') n++;
    return n;
}

// What the bodies admitted against http_body_bytes_limit hold.
int64_t body_bytes_held = 0;
uint64_t busy_refusals = 0;

void end_request_deadline(http_request& c) {
    message_deadline_end(c.tcp);
    http_body_release(c);
}

void start_phase(http_request& c, uint8_t phase, int body_received) {
    if (message_deadline_enter(c.tcp, phase)) c.body_mark = body_received;
}

// The target of the request line the input begins with (empty before one came).
str input_target(const str& input) {
    int start = leading_blank_bytes(input), e = start;
    while (e < input.length() && input.at(e) != '\r' && input.at(e) != '\n') e++;
    return input.substr(start, e - start).word(1, str(" "));
}

// Refuses the request in hand (an error page that says why, or the REST
// interface's JSON refusal with the code) and closes once it is sent.
// The refusal's page or REST body follows the request's target.
void refuse_at(http_request& c, int status, const char* reason, const char* title, const str& text, const char* code,
               const str& target) {
    if (!is_http1_version(c.version)) c.version = str("HTTP/1.1");
    c.head_only = false;
    c.send_refusal(status, str(reason), str(title), text, target, code);
    c.tcp.close_when_done = 1;
    c.tcp.input.clear();
    end_request_deadline(c);
}

void refuse(http_request& c, int status, const char* reason, const char* title, const str& text, const char* code) {
    refuse_at(c, status, reason, title, text, code, input_target(c.tcp.input));
}

// Why a request was too long, for its page: the limit it passed and what
// admits more.
str head_too_large_text() {
    return format_text("The head of a request may hold at most %d bytes in %d lines.",
                       {format_arg_int(http_head_limit), format_arg_int(http_header_line_limit)});
}
str input_limit_text(http_request& c) {
    return format_text("A request may hold at most %d bytes: the larger of the setting max_tcp_length and %d.",
                       {format_arg_int64(http_body_limit(c)), format_arg_int64(http_input_limit_floor)});
}
str route_limit_text(int64_t limit) {
    return format_text("This address takes a request body of at most %d bytes.", {format_arg_int64(limit)});
}
str before_sign_in_text() {
    return format_text("Before a sign-in a request may hold a head of %d bytes and a body of %d bytes; a larger "
                       "body needs the Basic credentials of the system administrator, an administrator or a "
                       "provisioned device. Sign in, then send it again.",
                       {format_arg_int(http_head_limit), format_arg_int64(http_anonymous_body_limit)});
}

void refuse_too_long(http_request& c, const str& text) {
    if (c.reply_status != 413) {
        c.reply_status = 413;
        if (!is_http1_version(c.version)) c.version = str("HTTP/1.1");
        c.head_only = false;
        c.send_refusal(413, str("Request entity too large"), str("The request was too long"), text,
                       input_target(c.tcp.input), "too_large");
    }
    c.tcp.close_when_done = 1;
    c.tcp.input.clear();
    end_request_deadline(c);
}

// A word of the head's request line: 0 the method, 1 the target, 2 the version.
str request_line_word(const str& head, int n) {
    int e = 0;
    while (e < head.length() && head.at(e) != '\r' && head.at(e) != '\n') e++;
    return head.left(e).word(n, str(" "));
}

str request_line_target(const str& head) { return request_line_word(head, 1); }
str request_line_version(const str& head) { return request_line_word(head, 2); }

void answer_continue(http_request& c, const str& head) {
    // The head's lines are indexed here once for the whole request.
    str expect = c.headers.value(head, "Expect");
    if (expect.empty() || c.continue_sent) return;
    if (expect.field(0, ';').trim(trim_set).to_lower() != "100-continue") return;
    c.send(format_text("%s 100 Continue\r\n\r\n", {format_arg_str(request_line_version(head))}));
    c.log_reply(100, str("Continue"), str(), str());
    c.continue_sent = 1;
}

void count(const char* name) { resource_event_count(name); }

// A caller not signed in: a body past what it may send is refused at its
// head, and one that would pass the total of the bodies held meets 503.
// False when the request was refused.
bool admit_unsigned_body(http_request& c, const str& head, int64_t body) {
    if (body <= http_anonymous_body_limit || c.body_reserved > 0) return true;
    // Credentials may come with an upload (a phone, a REST call with Basic
    // credentials): they are checked here, before the body takes a share of
    // the pool; anything else takes no more than a small body.
    if (sign_in_blocked(c.tcp.socket.remote_adr()) || !http_basic_credentials_known(c.headers.value(head, "Authorization"))) {
        c.version = request_line_version(head);
        refuse_too_long(c, before_sign_in_text());
        return false;
    }
    if (body_bytes_held + body <= http_body_bytes_limit) {
        body_bytes_held += body;
        c.body_reserved = body;
        return true;
    }
    busy_refusals++;
    // The total is what the server holds, whoever sent it: one line for all senders.
    LOG_LIMITED_WITH_DOMAIN(log_webserver, 2, c.tcp.domain_id, str(),
                            format_text("Request body of %d bytes from %s refused: request bodies hold %d of %d bytes (%d refused)",
                                        {format_arg_int64(body), format_arg_str(c.tcp.socket.remote_adr().to_text()),
                                         format_arg_int64(body_bytes_held), format_arg_int64(http_body_bytes_limit),
                                         format_arg_uint64(busy_refusals)}));
    c.version = request_line_version(head);
    refuse(c, 503, "Service Unavailable", "The server is busy",
           str("The bodies of requests from callers not signed in fill what the server keeps for them: send it "
               "again later, or sign in first."),
           "busy");
    return false;
}

// A body that goes to a file: the file is opened and the head kept; the
// input after the head is the body's first bytes. False when refused (no
// file could be made).
bool spool_begin(http_request& c, const str& head, int64_t body, int head_end) {
    static unsigned counter = 0;
    str path = format_text("%s/%d-%u.body", {format_arg_cstr(http_body_spool_folder), format_arg_int(c.id),
                                             format_arg_uint(++counter)});
    make_parent_directories(path);
    int fd = open_file_create(path, O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        LOG_WEB(log_webserver, 1, c.tcp.domain_id,
                format_text("Request body of %d bytes from %s not taken: %s cannot be made",
                            {format_arg_int64(body), format_arg_str(c.tcp.socket.remote_adr().to_text()),
                             format_arg_str(path)}));
        c.version = request_line_version(head);
        refuse(c, 507, "Insufficient Storage", "The request could not be stored",
               str("Its body goes to a file as it arrives, and no file could be made for it."), "not_stored");
        return false;
    }
    c.body_file = path;
    c.body_fd = fd;
    c.spooled_head = head;
    c.body_spooled = 0;
    c.body_to_come = body;
    c.body_admitted = true;
    c.tcp.input = c.tcp.input.substr(head_end);
    start_phase(c, phase_body, 0);
    return true;
}

// A refusal of a body going to its file. The input holds its bytes, no
// longer its head: the refusal takes the head's version and target.
void refuse_spooled(http_request& c, int status, const char* reason, const char* title, const str& text,
                    const char* code) {
    c.version = request_line_version(c.spooled_head);
    refuse_at(c, status, reason, title, text, code, request_line_target(c.spooled_head));
}

void refuse_unstored(http_request& c, const str& text) {
    refuse_spooled(c, 507, "Insufficient Storage", "The request could not be stored", text, "not_stored");
}

// Bytes of the body to its file; false when refused.
bool spool_write(http_request& c, const char* p, int64_t n) {
    for (int64_t done = 0; done < n;) {
        ssize_t w = write(c.body_fd, p + done, size_t(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write that takes nothing sets no error: the disk is full.
            int error = w == 0 ? ENOSPC : errno;
            LOG_WEB(log_webserver, 1, c.tcp.domain_id,
                    format_text("Request body from %s not taken: %s could not be written after %d bytes (%s)",
                                {format_arg_str(c.tcp.socket.remote_adr().to_text()), format_arg_str(c.body_file),
                                 format_arg_int64(c.body_spooled + done), format_arg_cstr(strerror(error))}));
            refuse_unstored(c, str("Its body goes to a file as it arrives, and the file could not be written (the "
                                   "disk may be full): nothing was changed."));
            return false;
        }
        done += w;
    }
    c.body_spooled += n;
    return true;
}

// The whole body is in its file: the file closed, the request's deadline
// ended; false when refused.
bool spool_end(http_request& c) {
    bool closed = close(c.body_fd) == 0;
    c.body_fd = -1;
    c.chunk_step = 0;
    if (!closed) {
        refuse_unstored(c, str("Its body goes to a file as it arrives, and the file could not be written: nothing "
                               "was changed."));
        return false;
    }
    c.body_file_size = c.body_spooled;
    end_request_deadline(c);
    return true;
}

// What has arrived of a body that goes to a file is written to it and leaves
// the input; true once the whole body is there (the file closed, the
// request's deadline ended), false while more is to come or when refused.
bool spool_body(http_request& c) {
    int64_t n = c.tcp.input.length() < c.body_to_come ? c.tcp.input.length() : c.body_to_come;
    if (!spool_write(c, c.tcp.input.data(), n)) return false;
    c.tcp.input = c.tcp.input.substr(int(n));
    c.body_to_come -= n;
    if (c.body_to_come > 0) return false;
    return spool_end(c);
}

// Where the reader of a chunked body stands.
constexpr uint8_t chunk_size_line = 1, chunk_data = 2, chunk_data_end = 3, chunk_trailer = 4;

void refuse_chunk(http_request& c) {
    refuse_spooled(c, 400, "Bad Request", "The request was malformed",
                   str("Its chunked body does not follow HTTP/1.1 (RFC 9112 7.1): a chunk size that is not "
                       "hexadecimal, a chunk not ended by CR LF, or a line of a chunk's size or of the trailer longer "
                       "than the server takes."),
                   "malformed_request");
}

// The chunk size at the front of a size line (extensions after ";" are
// passed over); -1 when the line holds none.
int64_t chunk_size_of(const char* p, int n) {
    int k = 0;
    int64_t size = 0;
    for (; k < n && k < 15; k++) {
        int c = p[k], d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                                : -1;
        if (d < 0) break;
        size = size * 16 + d;
    }
    if (k == 0) return -1;
    while (k < n && (p[k] == ' ' || p[k] == '\t')) k++;
    return k == n || p[k] == ';' ? size : -1;
}

// The same for a chunked body (RFC 9112 7.1): its chunks' data goes to the
// file, their sizes, extensions and the trailer are read past; the body may
// bring chunked_most bytes.
bool spool_chunked(http_request& c) {
    int at = 0;
    const str& in = c.tcp.input;
    auto keep_rest = [&c, &at] {
        c.tcp.input = c.tcp.input.substr(at);
        return false;
    };
    while (at < in.length()) {
        if (c.chunk_step == chunk_data) {
            int64_t n = std::min<int64_t>(in.length() - at, c.chunk_left);
            if (!spool_write(c, in.data() + at, n)) return false;
            at += int(n);
            c.chunk_left -= n;
            if (c.chunk_left == 0) c.chunk_step = chunk_data_end;
            continue;
        }
        if (c.chunk_step == chunk_data_end) {
            if (in.length() - at < 2) return keep_rest();
            if (in.at(at) != '\r' || in.at(at + 1) != '\n') {
                refuse_chunk(c);
                return false;
            }
            at += 2;
            c.chunk_step = chunk_size_line;
            continue;
        }
        // A size line or a trailer line: whole lines only, each bounded.
        const void* lf = memchr(in.data() + at, '\n', size_t(in.length() - at));
        int line_end = lf ? int(static_cast<const char*>(lf) - in.data()) : -1;
        if (line_end < 0) {
            int64_t held = in.length() - at + (c.chunk_step == chunk_trailer ? c.chunk_left : 0);
            if (held > http_chunk_line_limit) {
                refuse_chunk(c);
                return false;
            }
            return keep_rest();
        }
        int length = line_end - at;
        if (length > 0 && in.at(line_end - 1) == '\r') length--;
        if (c.chunk_step == chunk_trailer) {
            // The trailer's fields are read past, as many as its bound holds.
            c.chunk_left += line_end + 1 - at;
            at = line_end + 1;
            if (c.chunk_left > http_chunk_line_limit) {
                refuse_chunk(c);
                return false;
            }
            if (length > 0) continue;
            c.tcp.input = c.tcp.input.substr(at);
            return spool_end(c);
        }
        int64_t size = length <= http_chunk_line_limit ? chunk_size_of(in.data() + at, length) : -1;
        if (size < 0) {
            refuse_chunk(c);
            return false;
        }
        at = line_end + 1;
        if (size > c.chunked_most - c.body_spooled) {
            refuse_spooled(c, 413, "Request entity too large", "The request was too long",
                           route_limit_text(c.chunked_most), "too_large");
            return false;
        }
        c.chunk_step = size == 0 ? chunk_trailer : chunk_data;
        c.chunk_left = size;
    }
    return keep_rest();
}

// One complete request to its handler; false when the connection is no
// longer this one's to read (gone, or handed to another protocol).
bool dispatch_request(http_request& c, const str& request) {
    const int id = c.id;
    uint32_t replies_before = c.replies;
    {
        resource_scope scope("TCP HTTP", request);
        count("http_all");
        count(c.tcp.tls_flag ? "http_tls" : "http_tcp");
        c.dispatch(request);
    }
    if (http_request_find(id) != &c) return false;
    http_body_spool_drop(c);
    // An upgrade hands the rest of the input to the new protocol's reader.
    if (c.tcp.kind != connection_kind::http) return false;
    // Closing now would drop the reply a job or timer sends later
    // (Connection: close, HTTP/1.0): the close waits for it.
    if (c.tcp.close_when_done && c.replies == replies_before && !c.internal_request) {
        c.tcp.close_when_done = 0;
        c.close_after_reply = true;
    }
    c.continue_sent = 0;
    if (!c.tcp.input.empty() && !c.tcp.close_when_done) start_phase(c, phase_head, 0);
    return true;
}

// Complete requests, one at a time, while the connection is free to answer.
void http_requests(http_request& c) {
    // A body going to a file takes what arrived, whatever else holds the
    // connection: it was admitted while the connection was free to answer.
    if (c.body_fd >= 0) {
        if (!(c.chunk_step ? spool_chunked(c) : spool_body(c))) return;
        str head = static_cast<str&&>(c.spooled_head);
        c.spooled_head.clear();
        if (!dispatch_request(c, head)) return;
    }
    while (!c.tcp.input.empty()) {
        // A request still owed its reply is answered first, in order.
        if (c.tcp.throttled || c.tcp.close_when_done || c.close_after_reply) return;
        int start = leading_blank_bytes(c.tcp.input);
        int end = start < c.tcp.input.length() ? header_block_end(c.tcp.input) : 0;
        if (end == 0) {
            if (c.tcp.input.length() - start > http_head_limit || lines_begun(c.tcp.input, start) > http_header_line_limit + 2) {
                refuse(c, 431, "Request Header Fields Too Large", "The request header was too large", head_too_large_text(),
                       "header_too_large");
                return;
            }
            start_phase(c, phase_head, 0);
            return;
        }
        str head = c.tcp.input.substr(start, end - start);
        int64_t body = 0;
        bool chunked = false;
        int verdict = http_head_verdict(head, body, &chunked);
        if (verdict == 431) {
            refuse(c, 431, "Request Header Fields Too Large", "The request header was too large", head_too_large_text(),
                   "header_too_large");
            return;
        }
        if (verdict != 0) {
            refuse(c, 400, "Bad Request", "The request was malformed",
                   str("Its request line or a header line does not follow HTTP/1.1 (RFC 9112): a control byte, a "
                       "folded line, a blank before a colon, a Host missing or repeated, a Transfer-Encoding, or a "
                       "Content-Length that is not one number."),
                   "malformed_request");
            return;
        }
        str target = request_line_target(head);
        if (chunked) {
            // A body of unknown length goes only where bodies go to a file
            // as they arrive: nothing else holds one it cannot size at its
            // head.
            int64_t most = http_route_spooled_body_limit.provided()
                               ? http_route_spooled_body_limit(c, request_line_word(head, 0), target, head)
                               : 0;
            if (most <= 0) {
                c.version = request_line_version(head);
                refuse(c, 411, "Length Required", "The request needs a length",
                       str("This address takes a request body only with its length (Content-Length), not in chunks "
                           "(Transfer-Encoding: chunked)."),
                       "length_required");
                return;
            }
            answer_continue(c, head);
            if (!spool_begin(c, head, 0, end)) return;
            c.chunk_step = chunk_size_line;
            c.chunk_left = 0;
            c.chunked_most = most;
            if (!spool_chunked(c)) return;
            str whole = static_cast<str&&>(c.spooled_head);
            c.spooled_head.clear();
            if (!dispatch_request(c, whole)) return;
            continue;
        }
        int64_t route_limit = body > 0 ? http_route_body_limit(target) : 0;
        // A body of a route that takes it into a file, from a system
        // administrator: never held in memory, so only the route's own limit.
        int64_t spool_limit = body > 0 && http_route_spooled_body_limit.provided()
                                  ? http_route_spooled_body_limit(c, request_line_word(head, 0), target, head)
                                  : 0;
        bool spooled = spool_limit > 0;
        if (spooled ? body > spool_limit : body > http_body_limit(c) || (route_limit > 0 && body > route_limit)) {
            c.version = request_line_version(head);
            refuse_too_long(c, spooled                    ? route_limit_text(spool_limit)
                               : body > http_body_limit(c) ? input_limit_text(c)
                                                           : route_limit_text(route_limit));
            return;
        }
        if (!spooled && body > http_anonymous_body_limit) {
            if (!http_head_signed_in(c, head) && !admit_unsigned_body(c, head, body)) return;
            c.body_admitted = true;
        }
        answer_continue(c, head);
        if (spooled) {
            if (!spool_begin(c, head, body, end)) return;
            if (!spool_body(c)) return;
            str whole = static_cast<str&&>(c.spooled_head);
            c.spooled_head.clear();
            if (!dispatch_request(c, whole)) return;
            continue;
        }
        int64_t total = int64_t(end - start) + body;
        if (int64_t(c.tcp.input.length() - start) < total) {
            start_phase(c, phase_body, c.tcp.input.length() - end);
            return;
        }
        str request = c.tcp.input.substr(start, int(total));
        c.tcp.input = c.tcp.input.substr(start + int(total));
        end_request_deadline(c);
        if (!dispatch_request(c, request)) return;
    }
}

}  // namespace

int http_head_verdict(const str& head, int64_t& body_length, bool* chunked) {
    body_length = 0;
    if (chunked) *chunked = false;
    int codings = 0;
    if (head.length() > http_head_limit) return 431;
    // Every request passes here: the lines are judged where they lie, no
    // text is made of them.
    const unsigned char* p = head.udata();
    int n = head.length();
    int line_start = 0;
    int line_number = 0;
    bool have_length = false;
    bool needs_host = false;
    int hosts = 0;
    while (line_start < n) {
        const void* lf = memchr(p + line_start, '\n', size_t(n - line_start));
        int e = lf ? int(static_cast<const unsigned char*>(lf) - p) : n;
        int line_end = e > line_start && p[e - 1] == '\r' ? e - 1 : e;
        span line{p + line_start, line_end - line_start};
        line_start = e + 1;
        if (line.length == 0) break;   // the blank line that ends the head
        if (line_number == 0) {
            if (!request_line_ok(line)) return 400;
            // RFC 9112 3.2: an HTTP/1.1 request names its host exactly once.
            needs_host = line.length > 9 && memcmp(line.data + line.length - 9, " HTTP/1.", 8) == 0 &&
                         line.data[line.length - 1] >= '1';
        } else {
            if (line_number > http_header_line_limit) return 431;
            // One pass: the bytes judged and the first colon found.
            int colon = line.length;
            for (int i = line.length - 1; i >= 0; i--) {
                unsigned char b = line.data[i];
                if (is_header_byte_bad(b)) return 400;
                if (b == ':') colon = i;
            }
            // A folded line could hide a second length from the checks below.
            if (line.data[0] == ' ' || line.data[0] == '\t') return 400;
            if (colon > 0 && colon < line.length) {
                // RFC 9112 5.1: no blank between a field name and its colon
                // ("Content-Length : 47" must not be read as a length).
                if (line.data[colon - 1] == ' ' || line.data[colon - 1] == '\t') return 400;
                span name{line.data, colon};
                if (name.is("host") && ++hosts > 1) return 400;
                if (name.is("transfer-encoding")) {
                    // Only the chunked coding alone, where the caller reads
                    // it: a list or another coding would leave the body's
                    // end to a guess.
                    if (!chunked || ++codings > 1) return 400;
                    if (!trimmed(span{line.data + colon + 1, line.length - colon - 1}).is("chunked")) return 400;
                }
                if (name.is("content-length") || name.is("l")) {
                    int64_t v;
                    if (!parse_length(span{line.data + colon + 1, line.length - colon - 1}, v)) return 400;
                    if (have_length && v != body_length) return 400;
                    have_length = true;
                    body_length = v;
                }
            }
        }
        line_number++;
    }
    if (needs_host && hosts == 0) return 400;
    if (codings > 0) {
        // RFC 9112 6.1, 6.3: with a length as well, or in HTTP/1.0, the
        // framing is faulty.
        if (have_length || !needs_host) return 400;
        *chunked = true;
    }
    return 0;
}

bool http_head_signed_in(http_request& c, const str& head) {
    if (c.has_session() && c.get_session().level != session_level_none) return true;
    web_session* s = web_session_find(session_key_of_cookie(c.headers.value(head, "Cookie")));
    return s && s->level != session_level_none;
}

int64_t http_body_bytes_held() { return body_bytes_held; }

void http_body_release(http_request& c) {
    body_bytes_held -= c.body_reserved;
    c.body_reserved = 0;
    c.body_admitted = false;
}

int64_t http_body_limit(http_request& c) {
    // An administrator's session may send what it likes within what a text holds.
    if (c.is_system_admin()) return INT32_MAX - http_head_limit;
    int64_t setting = setting_value(setting_max_tcp_length).to_long();
    return setting > http_input_limit_floor ? setting : http_input_limit_floor;
}


first_bytes http_recognise(const unsigned char* bytes, int) {
    return bytes[0] >= 'A' && bytes[0] <= 'Z' ? first_bytes::theirs : first_bytes::not_theirs;
}

void http_connection_input(tcp_connection& connection, usec_time) { http_requests(http_request_of(connection)); }

void http_connection_timed_out(tcp_connection& connection) {
    if (connection.throttled) {
        message_deadline_rearm(connection);
        return;
    }
    http_request& c = http_request_of(connection);
    if (connection.request_phase == phase_body) {
        int end = header_block_end(connection.input);
        int64_t received = c.body_fd >= 0 ? c.body_spooled + connection.input.length()
                                           : end > 0 ? connection.input.length() - end : 0;
        if (received - c.body_mark >= http_body_progress_bytes) {
            c.body_mark = received;
            message_deadline_rearm(connection);
            return;
        }
    }
    LOG_LIMITED_WITH_DOMAIN(log_webserver, 5, connection.domain_id, tcp_connection_peer(connection),
                            format_text("Request from %s not complete in time",
                                        {format_arg_str(connection.socket.remote_adr().to_text())}));
    refuse(c, 408, "Request Timeout", "The request took too long",
           format_text("The head of a request must arrive within %d seconds of its first byte, and its body bring %d "
                       "bytes in every %d seconds.",
                       {format_arg_int(http_request_deadline_seconds), format_arg_int(http_body_progress_bytes),
                        format_arg_int(http_request_deadline_seconds)}),
           "request_timeout");
}

void http_message_ended(tcp_connection& connection) {
    http_request* c = http_request_find(connection.id);
    if (!c) return;
    http_body_release(*c);
    // A body still arriving when its request ends was refused or cut off.
    if (c->body_fd >= 0) http_body_spool_drop(*c);
}

void http_body_spool_drop(http_request& c) {
    if (c.body_fd >= 0) close(c.body_fd);
    c.body_fd = -1;
    c.chunk_step = 0;
    c.chunk_left = c.chunked_most = 0;
    if (!c.body_file.empty()) remove_file(c.body_file, true);
    c.body_file.clear();
    c.body_file_size = c.body_spooled = c.body_to_come = 0;
    c.spooled_head.clear();
}

void http_body_spool_clear() {
    std::vector<dir_entry> list;
    list_directory(list, str(http_body_spool_folder));
    for (const dir_entry& e : list)
        if (!e.is_directory) remove_file(str(http_body_spool_folder) + "/" + e.name, true);
}

bool http_input_admitted(const tcp_connection& connection) {
    http_request* c = http_request_find(connection.id);
    return c && c->body_admitted;
}

bool http_input_unlimited(tcp_connection& connection) {
    http_request* c = http_request_find(connection.id);
    return c && c->is_system_admin();
}

void http_input_too_long(tcp_connection& connection) {
    http_request& c = http_request_of(connection);
    // Over the limit of every connection, or over what a connection nobody
    // vouches for may hold.
    refuse_too_long(c, connection.input.length() > http_body_limit(c) ? input_limit_text(c) : before_sign_in_text());
}
