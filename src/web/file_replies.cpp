/*
 * Builds the HTTP replies for web files, expanded pages, errors, downloads and audio, and sends
 * bodies that are too large or not yet complete in pieces. A reply either goes out whole with its
 * Content-Length, or its header goes first and the body waits in tcp.output or the WAV reader.
 * send_pending_output then moves that body on by one step per call. The queue's chunked flag must
 * agree with the header sent, because it decides how each piece is framed. A separate path hands
 * file ranges on plain connections straight to the kernel.
 */
#include "web/file_replies.h"
#include "config/lookup.h"
#include "core/format.h"
#include "util/date_format.h"
#include "util/deflate.h"
#include "util/text.h"
#include "web/http_connections.h"
#include "web/http_replies.h"
#include "web/page_template.h"
#include "web/program_data_file.h"
#include "web/web_version.h"
#include "web/web_files.h"
#include "web/web_log.h"
#include "web/web_session.h"
#include "web/web_text.h"
#include "media/wav_file.h"
#include <algorithm>
#include <iterator>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

namespace {

// Buffered replies above this size are sent uncompressed, static replies up to the size below are
// too.
constexpr int buffered_deflate_most = 65535;
constexpr int static_deflate_floor = 1024;

const str trim_set(" \t\r\n");
const str blank(" ");

bool is_page(const str& path) {
    return path.ends_with(".htm") || path.ends_with(".html") || path.ends_with(".xml") || path.ends_with(".txt");
}

// The size line of a chunk is hexadecimal: 16 bytes are announced as "10".
str chunk_size_line(int64_t n) { return format_text("%x\r\n", {format_arg_int64(n)}); }

// A 304 has no body, so the blank line after the header ends the reply.
void send_not_modified(http_request& c) {
    str header = format_text("%s 304 Not Modified\r\nDate: %s\r\nCache-Control: public\r\n\r\n",
                             {format_arg_str(c.version), format_arg_str(http_date_now())});
    c.send(header);
    c.log_reply(304, str("Not Modified"), header, str());
}

// The items of the page template's edit mode as the session attribute shows them.
void store_edit_items(http_request& c, web_session& s) {
    std::vector<str> items;
    for (const auto& [section, key] : c.edit_items)
        items.push_back(format_text("{\"item\":%j,\"file\":%j,\"content\":%j}",
                                    {format_arg_str(key), format_arg_str(section), format_arg_str(str())}));
    s.attributes[str("itemlist")] = format_text("[%s]", {format_arg_str(str_join(items, ','))});
}

// Expands the page into tcp.output and decides by the reply_status left behind by the expansion.
// For 403 and every other status but 200 the half-built output is thrown away first, so that no
// page text mixes with the error page.
void send_page(http_request& c, const str& path, const str& content) {
    web_session& s = c.get_session();
    bool edit_mode = s.attribute(str("editmode")) == "true";
    // A text that starts with the doctype is a whole page and starts a new list of edit items. A
    // fragment without it adds to the items of the page before. The 15 is the length of the
    // compared string.
    if (edit_mode && content.left(15).to_lower() == "<!doctype html>") c.edit_items.clear();
    page_template_expand(c, content, path);
    if (edit_mode) store_edit_items(c, s);
    if (c.reply_status == 403) {
        c.tcp.output.reset();
        c.send_error_page(403, str("Permission Denied"), str("Please log in with the appropriate permissions"), str());
        return;
    }
    if (c.reply_status != 200) {
        c.tcp.output.reset();
        c.send_error_page(404, str("Not Found"), str("File ") + path + " not found", str());
        return;
    }
    if (path.ends_with(".txt")) {
        c.send_buffered_reply(str("text/plain"), str());
    } else if (path.ends_with(".xml")) {
        c.send_buffered_reply(str("text/xml"), str());
    } else {
        // Only unnamed chunks of bytes hold page text. In other chunks the data may be a file's
        // path, which must not be rewritten.
        for (data_chunk& chunk : c.tcp.output.chunks)
            if (chunk.kind == data_chunk_bytes && chunk.name.empty()) chunk.data = page_text_finish(c, chunk.data);
        c.send_buffered_reply(str("text/html; charset=utf-8"), str());
    }
}

}  // namespace

void web_version_substitute(str& text) {
    static const str marker("v=[[version]]");
    // Most texts lack the marker, so the version token is asked for only when it is needed.
    if (text.find(marker) < 0) return;
    text = text.replace_all(marker, str("v=") + web_version_token(0, 0));
}

str if_modified_since_value(const str& head) { return head.header_value(str("If-Modified-Since"), ':', trim_set); }

bool modified_dates_match(const str& file_date, const str& if_modified_since) {
    // Dates that read are compared as times: a client that kept a date of the
    // one-digit day written before asks for the same time as one with two.
    int64_t file_time = parse_gmt_date(file_date), since_time = parse_gmt_date(if_modified_since);
    // A negative time marks a date that could not be read. Only equal times count as a match: a
    // file with an older date than the client's copy, such as one restored from a backup, is sent
    // again.
    if (file_time >= 0 && since_time >= 0) return file_time == since_time;
    // Otherwise the first five words are compared: weekday, day, month, year and time. The zone,
    // the sixth word, is ignored.
    for (int i = 0; i < 5; i++)
        if (file_date.word(i, blank) != if_modified_since.word(i, blank)) return false;
    return true;
}

// ---- error page and downloads ----

namespace {

// An error answer no cache may keep, in the content type of its body.
void send_uncached_error(http_request& request, int status, const str& reason, const char* type, const str& body) {
    // The extra headers stand directly before Content-Length in the format, so they must be empty
    // or end each of their lines with a line break themselves.
    str header = format_text("%s %d %s\r\nContent-Type: %s\r\nX-Content-Type-Options: nosniff\r\n"
                             "Cache-Control: no-cache\r\nCache-Control: no-store\r\n%sContent-Length: %d\r\n\r\n",
                             {format_arg_str(request.version), format_arg_int(status), format_arg_str(reason),
                              format_arg_cstr(type), format_arg_str(request.extra_reply_headers()),
                              format_arg_int(body.length())});
    request.send_header_and_body(header, body);
    request.log_reply(status, reason, header, body);
}

}  // namespace

void http_request::send_error_page(int status, const str& reason, const str& title, const str& text) {
    // Title and text are escaped because callers put the requested path into them.
    str body = str("<html><head>\r\n<title>Error</title>\r\n</head><body>\r\n<h1>") + html_attribute_escape(title) +
               "</h1>\r\n<b>" + html_attribute_escape(text) +
               "</b>\r\n<p>Please ask your system administrator to check the log file.</p>\r\n</body></html>\r\n";
    send_uncached_error(*this, status, reason, "text/html", body);
}

void http_request::send_refusal(int status, const str& reason, const str& title, const str& text, const str& target,
                                const char* code) {
    // Paths under /rest/ get a JSON body built from the code. Title and text are used only for the
    // HTML page that other paths get.
    if (!target.starts_with("/rest/")) return send_error_page(status, reason, title, text);
    send_uncached_error(*this, status, reason, "application/json", rest_refusal_body(code, str()));
}

void http_request::send_web_files_missing() {
    send_error_page(503, str("Service Unavailable"), str("The web pages are not available"),
                    str("The program data file quilmd.dat could not be read when the system started."));
}

void http_request::send_buffered_reply(const str& type, const str& download_name) {
    // Complete means that the whole body is in memory and chunked sending has not begun. Only then
    // can its length be announced; otherwise the header goes out now and send_pending_output sends
    // the body later.
    bool complete = !tcp.output.chunked && !tcp.output.needs_streaming();
    int64_t total = 0;
    for (const data_chunk& c : tcp.output.chunks) total += c.data.length();
    str disposition;
    if (!download_name.empty())
        disposition = format_text("Content-Disposition: attachment; filename=\"%s\"\r\n", {format_arg_str(download_name)});
    str no_cache = type == "text/html" ? str("Cache-Control: no-cache\r\nCache-Control: no-store\r\n") : str();
    str start = format_text("%s 200 Ok\r\nDate: %s\r\n", {format_arg_str(version), format_arg_str(http_date_now())});
    if (complete) {
        str body = tcp.output.join();
        // Compresses only when the body is small enough, its type gains from it and the client
        // accepts deflate. The HTTP coding "deflate" is the zlib format, hence zlib_compress.
        bool deflate = total <= buffered_deflate_most && is_compressible_type(type) && content_coding == "deflate";
        // Content-Length below must count these bytes and not the original body, or the client
        // would read past the reply or stop short.
        str sent = deflate ? zlib_compress(body) : body;
        str header = start + content_type_headers(type) + (deflate ? str() : no_cache) +
                     format_text("Server: %s\r\n", {format_arg_str(server_name())}) + extra_reply_headers() +
                     (deflate ? str("Content-Encoding: deflate\r\n") : str()) + disposition +
                     format_text("Content-Length: %d\r\n\r\n", {format_arg_int(sent.length())});
        send_header_and_body(header, sent);
        // The log gets the readable body, not the compressed one, and none for a HEAD request,
        // whose reply carries no body.
        log_reply(200, str("Ok"), header, head_only ? str() : body);
        return;
    }
    tcp.output.chunked = true;
    // The empty chunk at the end is the end mark: send_pending_output turns it into the closing
    // "0" chunk.
    tcp.output.push(str());
    str header = start + content_type_headers(type) + no_cache +
                 format_text("Server: %s\r\n", {format_arg_str(server_name())}) + extra_reply_headers() + disposition +
                 "Transfer-Encoding: chunked\r\n\r\n";
    send(header);
    log_reply(200, str("Ok"), header, str());
    // A HEAD reply ends with its header, so the queued body is dropped.
    if (head_only) tcp.output.reset();
}

// ---- web files and static replies ----

void http_request::send_web_file(const str& path, const str& if_modified_since, int tenant, int account) {
    str date, content;
    // Chooses whose version of the file is read: the domain and account on the connection when
    // there is a session, else the given tenant and account, else the domain named by the
    // request's host with account 0.
    if (has_session()) content = get_file_without_bom(path, date, tcp.domain_id, tcp.account_id);
    else if (tenant != 0) content = get_file_without_bom(path, date, tenant, account);
    else content = get_file_without_bom(path, date, domain_find_by_name(host), 0);
    // Missing means neither date nor content. An empty file with a date is still served, and so is
    // content that comes without a date.
    if (date.empty() && content.empty()) {
        int log_tenant = tenant;
        LOG_WEB(log_webserver, 8, log_tenant,
                format_text("Web Server: File %s not found (%s)",
                            {format_arg_str(path), format_arg_str(tcp.socket.remote_adr().to_text())}));
        if (web_files_missing()) return send_web_files_missing();
        web_session& s = get_session();
        // A detail left in the session under "err_web" is shown on this one error page and then
        // erased, so that it does not turn up on a later one.
        str detail = s.attribute(str("err_web"));
        send_error_page(404, str("Not Found"), str("File ") + path + " not found.", detail);
        s.attributes.erase(str("err_web"));
        return;
    }
    // Pages leave before the date check: their text depends on the session and not just on the
    // file, so here they are not answered with 304.
    if (is_page(path)) {
        send_page(*this, path, content);
        return;
    }
    if (path.ends_with(".js") && !path.ends_with(".min.js")) web_version_substitute(content);
    if (!date.empty() && modified_dates_match(date, if_modified_since)) {
        send_not_modified(*this);
        return;
    }
    str type = mime_type_for_name(path);
    str header = format_text("%s 200 Ok\r\nDate: %s\r\n", {format_arg_str(version), format_arg_str(http_date_now())});
    str body = content;
    // Content with a date may be cached and carries Last-Modified, which the client sends back for
    // the comparison above. Content without one gets no caching lines.
    if (!date.empty()) {
        // A manifest is a template too, but it is answered with its file's date, so a client with
        // a matching date gets the 304 before any expansion.
        if (path.ends_with(".webmanifest")) {
            page_template_expand(*this, content, path);
            content = tcp.output.join();
            body = content;
        }
        // The compression comes before the length is written, because Content-Length must count
        // the bytes that are sent.
        body = deflate_if_accepted(*this, type, content, header);
        header += content_type_headers(type);
        header += format_text("Server: %s\r\nConnection: keep-alive\r\nKeep-Alive: timeout=15\r\nLast-Modified: %s\r\n"
                              "Cache-Control: public\r\nContent-Length: %d\r\n%s\r\n",
                              {format_arg_str(server_name()), format_arg_str(date), format_arg_int(body.length()),
                               format_arg_str(extra_reply_headers())});
    } else {
        header += content_type_headers(type);
        body = deflate_if_accepted(*this, type, content, header);
        header += format_text("Server: %s\r\nConnection: keep-alive\r\nContent-Length: %d\r\n%s\r\n",
                              {format_arg_str(server_name()), format_arg_int(body.length()),
                               format_arg_str(extra_reply_headers())});
    }
    send_header_and_body(header, body);
    log_reply(200, str("Ok"), header, content);
}

namespace {

// The lines a static reply and its header-only form share.
str static_lines(http_request& c, const str& modified, bool keep_alive, bool compressed, bool with_length, int length) {
    // Gives the lines without the blank line at the end, so that callers can still add the content
    // type and then close the header themselves.
    str lines = format_text("%s 200 Ok\r\nDate: %s\r\n", {format_arg_str(c.version), format_arg_str(http_date_now())});
    if (compressed) lines += "Content-Encoding: deflate\r\n";
    if (with_length) lines += format_text("Content-Length: %d\r\n", {format_arg_int(length)});
    lines += format_text("Server: %s\r\n", {format_arg_str(c.server_name())});
    lines += c.extra_reply_headers();
    if (keep_alive) lines += "Connection: Keep-Alive\r\nKeep-Alive: timeout=15\r\n";
    if (!modified.empty()) lines += format_text("Last-Modified: %s\r\nCache-Control: public\r\n", {format_arg_str(modified)});
    else lines += "Cache-Control: no-cache\r\n";
    return lines;
}

// Both static replies use this one test, so a header-only reply names the same coding as the full
// one. A body of 1024 bytes stays plain, one of 1025 may be compressed.
bool static_compressed(http_request& c, const str& body, const str& type) {
    return body.length() > static_deflate_floor && is_compressible_type(type) && c.content_coding == "deflate";
}

}  // namespace

void http_request::send_static_reply(const str& body, const str& type, const str& modified, bool keep_alive) {
    bool compressed = static_compressed(*this, body, type);
    str sent = compressed ? zlib_compress(body) : body;
    str header = static_lines(*this, modified, keep_alive, compressed, true, sent.length()) +
                 content_type_headers(type) + "\r\n";
    send_header_and_body(header, sent);
    log_reply(200, str("Ok"), header, body);
}

// The body serves only for the compression test and the log. No length is announced and nothing
// follows the header.
void http_request::send_static_head_reply(const str& body, const str& type, const str& modified, bool keep_alive) {
    str header = static_lines(*this, modified, keep_alive, static_compressed(*this, body, type), false, 0);
    if (!type.empty()) header += format_text("Content-Type: %s\r\n", {format_arg_str(type)});
    header += "\r\n";
    send(header);
    log_reply(200, str("Ok"), header, body);
}

// ---- streamed output ----

bool http_request::send_pending_output() {
    // Does one step and returns true, so that the caller gets control back between pieces; false
    // means that nothing is left to send. The loop goes round again only when a file could not be
    // opened and the next chunk takes its turn.
    while (!tcp.output.empty()) {
        data_chunk& front = tcp.output.chunks.front();
        // A reply chunk is sent as it stands, without framing. It ends the body before it, so
        // chunked mode is switched off for what follows.
        if (front.kind == data_chunk_reply) {
            send(front.data);
            tcp.output.pop_front();
            tcp.output.chunked = false;
            return true;
        }
        if (!front.name.empty()) {
            // A tar member: its header, the file in pieces, its padding.
            str piece;
            tcp.output.append_next_piece(piece);
            if (tcp.output.broken) {
                // The archive cannot be sent whole (its line says why): the
                // connection closes without the end of the body, so that the
                // client sees a transfer cut short, never a whole archive.
                tcp.output.reset();
                tcp.close_when_done = 1;
                return true;
            }
            // Each piece becomes a chunk of its own. An empty piece is not sent, since a chunk of
            // size 0 would end the body early.
            if (!piece.empty()) send(tcp.output.chunked ? chunk_size_line(piece.length()) + piece + "\r\n" : piece);
            return true;
        }
        if (front.kind == data_chunk_bytes) {
            if (tcp.output.chunked) {
                // The body ends at the end of the queue or where a queued reply begins. Only an
                // empty chunk in that place sends the end mark; an empty one in the middle sends
                // nothing, because "0" there would cut the body off.
                bool last = tcp.output.count() == 1 || std::next(tcp.output.chunks.begin())->kind == data_chunk_reply;
                if (!front.data.empty()) send(chunk_size_line(front.data.length()) + front.data + "\r\n");
                else if (last) send(str("0\r\n\r\n"));
            } else {
                send(front.data);
            }
            tcp.output.pop_front();
            return true;
        }
        // No open descriptor means that the file at the front has not been started. Its chunk's
        // data is the path, not the content.
        if (tcp.output.fd < 0) {
            std::string path(front.data.data(), size_t(front.data.length()));
            int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                LOG_AT(log_general, 6, 0, format_text("File %s could not be opened", {format_arg_str(front.data)}));
                // The file is left out and the queue goes on, so an end mark queued behind it
                // still closes the body.
                tcp.output.pop_front();
                continue;
            }
            struct stat st {};
            tcp.output.fd = fd;
            // The size is fixed when the file is opened: bytes appended later are not sent. A file
            // whose size cannot be read, or is INT32_MAX or more, counts as empty.
            tcp.output.file_size = fstat(fd, &st) == 0 && st.st_size < INT32_MAX ? st.st_size : 0;
            tcp.output.file_sent = 0;
            // The whole file is one chunk, announced here and sent over several calls. An empty
            // file in the middle gets no size line, as "0" would end the body. As the last entry
            // it does get one, and with the line break sent below this makes the end mark.
            if (tcp.output.chunked && (tcp.output.file_size != 0 || tcp.output.count() == 1))
                send(chunk_size_line(tcp.output.file_size));
        }
        str piece;
        int want = int(std::min<int64_t>(tcp.output.file_size - tcp.output.file_sent, file_read_piece));
        if (want > 0) {
            char* w = piece.writable(want);
            ssize_t n = ::read(tcp.output.fd, w, size_t(want));
            if (n <= 0) {
                LOG_AT(log_general, 6, 0,
                       format_text("File %s has shrunk in size during transmission", {format_arg_str(front.data)}));
                // The size was already announced, so zeros take the place of the bytes that cannot
                // be read. A shorter body would leave the client waiting or reading the next reply
                // as part of this one.
                piece = str('\0', want);
            } else if (n < want) {
                // A short read is no error: what came is sent, and the next call goes on from
                // there.
                piece = piece.left(int(n));
            }
            send(piece);
            tcp.output.file_sent += piece.length();
        }
        if (tcp.output.file_sent < tcp.output.file_size) return true;
        // The same condition as at the start of the file, so that exactly the chunks that were
        // opened are closed. It must be evaluated before pop_front changes the count.
        bool chunk_open = tcp.output.chunked && (tcp.output.file_size != 0 || tcp.output.count() == 1);
        tcp.output.close_file();
        if (chunk_open) send(str("\r\n"));
        tcp.output.pop_front();
        return true;
    }
    // Audio comes after the queue is empty. An empty piece still returns true; streaming ends when
    // the reader is no longer open.
    if (wav_streaming()) {
        str piece = wav_reply->read_next();
        if (!piece.empty()) send(piece);
        return true;
    }
    return false;
}

bool http_request::send_head_and_file_range(const str& head, int fd, int64_t offset, int64_t count) {
    // Bytes given straight to the socket would skip encryption, the tunnel, throttling and output
    // that is held back, so such connections are refused. False means that nothing was sent and
    // the caller must send the reply in another way.
    if (tcp.tls_flag || tcp.tls_session || tcp.socket.is_tunnelled() || tcp.throttled || internal_request || head_only ||
        !tcp.held.empty() || tcp.kind != connection_kind::http || fd < 0 || count < 0)
        return false;
    int out = tcp.socket.descriptor();
    if (out < 0) return false;
    int one = 1, zero = 0;
    // One run of full segments: the head and the window leave together.
    setsockopt(out, IPPROTO_TCP, TCP_CORK, &one, sizeof one);
    send(head);
    // The file goes straight to the descriptor, past the connection's own buffer. If part of the
    // head still waits there, sendfile must not run, or file bytes would overtake the head.
    bool flushed = flush() && !tcp.socket.has_pending_output();
    off_t position = off_t(offset);
    int64_t left = count;
    while (flushed && left > 0) {
        // sendfile moves position on by what it sent. An interrupted call is repeated; a full
        // socket, another error or the end of the file leaves the loop with the rest in left.
        ssize_t n = ::sendfile(out, fd, &position, size_t(left));
        if (n > 0) {
            left -= n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    // Taking the cork out lets a last, partly filled segment go at once.
    setsockopt(out, IPPROTO_TCP, TCP_CORK, &zero, sizeof zero);
    // What sendfile did not take is read into memory and handed to send. With a count of 100000
    // and 60000 bytes sent, the last 40000 are read from offset + 60000.
    if (left > 0) {
        str rest;
        char* w = rest.writable(int(left));
        ssize_t got = ::pread(fd, w, size_t(left), off_t(position));
        if (got < left) rest = got > 0 ? rest.left(int(got)) : str();
        // A file cut short while it is sent still fills the announced length.
        if (rest.length() < left) rest += str('\0', int(left - rest.length()));
        send(rest);
    }
    // Bytes sent by sendfile did not pass through send, so the time of activity is set here.
    tcp.last_active = scheduler_now();
    return true;
}

// The reader is made on first use and kept, so later calls get the same one.
wav_file& http_request::wav_reader() {
    if (!wav_reply) wav_reply.make();
    // The connection asks the reader for more whenever the socket takes data.
    tcp.producing = true;
    return *wav_reply;
}

bool http_request::wav_streaming() const { return wav_reply && wav_reply->is_open(); }

namespace {

void send_wav_head(http_request& c, const str& file_name, bool attachment) {
    // The length comes from the reader, so it must be set up before the header is sent.
    int64_t length = c.wav_reply ? c.wav_reply->total_length() : 44;
    str header = format_text("%s 200 Ok\r\nDate: %s\r\nServer: %s\r\nCache-Control: no-cache\r\n",
                             {format_arg_str(c.version), format_arg_str(http_date_now()), format_arg_str(c.server_name())});
    if (attachment)
        header += format_text("Content-Disposition: attachment; filename=\"%s\"\r\n", {format_arg_str(file_name)});
    header += "Content-Type: audio/wav\r\nX-Content-Type-Options: nosniff\r\n";
    header += c.extra_reply_headers();
    header += format_text("Content-Length: %d\r\n\r\n", {format_arg_int64(length)});
    c.send(header);
    c.log_reply(200, str("Ok"), header, str());
    // A HEAD request gets the header alone.
    if (c.head_only && c.wav_reply) c.wav_reply->close();
}

}  // namespace

void http_request::send_wav_header() { send_wav_head(*this, str(), false); }

void http_request::send_wav_attachment_header(const str& file_name) { send_wav_head(*this, file_name, true); }

// Only queues the file; send_pending_output opens and sends it. A file of 5000 bytes leaves as
// "1388", the data, and then the "0" chunk made from the empty entry at the end. The 200 is sent
// before the file is opened, so a file that cannot be opened gives an empty body.
void http_request::send_file_chunked(const str& path, const str& type) {
    str header = format_text("%s 200 Ok\r\nDate: %s\r\nTransfer-Encoding: chunked\r\nServer: %s\r\n",
                             {format_arg_str(version), format_arg_str(http_date_now()), format_arg_str(server_name())});
    header += extra_reply_headers();
    header += content_type_headers(type);
    header += "\r\n";
    send(header);
    log_reply(200, str("Ok"), header, str());
    tcp.output.chunked = true;
    tcp.output.push_file(path, false);
    tcp.output.push(str());
}
