// The texts of the HTTP client: header lists, URLs, the request text with its
// masked log copy, the cutting of responses from the received bytes, and the
// request's status entry.
#include "clients/webclient.h"
#include "core/file.h"
#include "core/format.h"
#include "core/str.h"
#include "crypto/tls.h"
#include "util/address.h"
#include "util/text.h"

namespace {

const str blanks_crlf(" \t\r\n");
const str blanks_tab(" \t");
const str sixteen_stars("****************");

// The log copy shows this much of a body.
constexpr int logged_body_most = 8192;

bool is_ipv6_text_host(const str& host) { return host.find(':') >= 0; }

// The value of the header in the header text (name in any case; the value
// trimmed of blanks, TAB, CR and LF); empty when absent.
str header_in_text(const str& header_text, const char* name) {
    return header_text.header_value(str(name), ':', blanks_crlf);
}

// Hexadecimal digits only; any other character makes the whole value 0.
int64_t chunk_size(const str& line) {
    str digits = line.field(0, ';').trim(blanks_crlf);
    int64_t v = 0;
    for (int i = 0; i < digits.length(); i++) {
        int c = digits.at(i);
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return 0;
        v = v * 16 + d;
        if (v > int64_t(1) << 40) return v;
    }
    return v;
}

// The end of the header block (just after it), 0 when it has not arrived.
int header_block_end(const str& buffer) {
    const char* p = buffer.data();
    int n = buffer.length();
    int i = 0;
    while (i < n && (p[i] == 0 || p[i] == '\t' || p[i] == '\n' || p[i] == '\r' || p[i] == ' ')) i++;
    for (; i < n; i++) {
        if (p[i] == '\r') {
            if (i + 3 < n && p[i + 1] == '\n' && p[i + 2] == '\r' && p[i + 3] == '\n') return i + 4;
            if (i + 1 < n && p[i + 1] == '\r') return i + 2;
        } else if (p[i] == '\n' && i + 1 < n && p[i + 1] == '\n') {
            return i + 2;
        }
    }
    return 0;
}

}  // namespace

// ---- header lists ----

http_headers http_headers::from_text(const str& text) {
    http_headers h;
    h.parse(text, false);
    return h;
}

http_headers http_headers::from_pair(const str& name, const str& value) {
    http_headers h;
    h.add(name, value, false);
    return h;
}

void http_headers::add(const str& name, const str& value, bool sensitive) {
    items.push_back(http_header{name, value, sensitive});
}

void add_http_header(http_headers& list, const str& name, const str& value) { list.add(name, value, false); }

void http_headers::parse(const str& text, bool skip_first_line) {
    std::vector<str> lines = str_split(text, '\n', -1);
    for (size_t i = skip_first_line ? 1 : 0; i < lines.size(); i++) {
        str line = lines[i].trim('\r');
        if (line.empty()) continue;
        if (!items.empty() && (line.at(0) == ' ' || line.at(0) == '\t')) {
            http_header& last = items.back();
            last.value += str(" ") + line.trim(blanks_tab);
            continue;
        }
        int colon = line.find(':');
        if (colon < 0) continue;
        add(line.left(colon).trim(blanks_crlf), line.substr(colon + 1).trim(blanks_crlf), false);
    }
}

str http_headers::value_of(const str& name) const {
    str wanted = name.to_lower();
    for (const http_header& h : items)
        if (h.name.to_lower() == wanted) return h.value;
    return str();
}

str http_headers::to_text() const {
    str out;
    for (const http_header& h : items) out += h.name + str(": ") + h.value + str("\n");
    return out;
}

// ---- URLs ----

void split_http_url(const str& url, str& scheme, str& host, str& path) {
    host.clear();
    path.clear();
    str rest, found;
    if (url.left(7).to_lower() == "http://") {
        found = str("http");
        rest = url.substr(7);
    } else if (url.left(8).to_lower() == "https://") {
        found = str("https");
        rest = url.substr(8);
    } else {
        return;
    }
    scheme = found;
    int question = rest.find('?');
    int slash = rest.find('/');
    int cut = question >= 0 && (slash < 0 || question < slash) ? question : slash;
    if (cut < 0) {
        host = rest;
    } else {
        host = rest.left(cut);
        path = rest.substr(cut);
    }
    // The port part is found outside the brackets of an IPv6 literal.
    if (!host.empty() && hostport_port(host).empty()) host += found == "https" ? str(":443") : str(":80");
    if (!path.starts_with("/")) path = str("/") + path;
}

// ---- the request text ----

void web_request::format(str& text, str& log) const {
    str line = method + str(" ") + path + str(" HTTP/1.1\r\n");
    // A request whose credentials travel in its query (rest_data) shows its
    // request line cut there when its body stays out of the log too.
    int secret_query = log_body ? -1 : path.find(str("rest_data="));
    str logged_line = secret_query < 0 ? line
                                       : method + str(" ") + path.left(secret_query + 10) + str("******** HTTP/1.1\r\n");
    str port = hostport_port(host);
    str host_name = hostport_host(host);
    // The port is left out where it is the scheme's own; an IPv6 literal keeps
    // its brackets, without which the Host value does not parse.
    str shown = port == (scheme_kind == 1 ? "443" : "80")
                    ? (is_ipv6_text_host(host_name) ? str("[") + host_name + str("]") : host_name)
                    : host;
    text = line + str("Host: ") + shown + str("\r\n");
    log = logged_line + str("Host: ") + shown + str("\r\n");
    for (const http_header& h : headers.items) {
        str wire = h.name + str(": ") + h.value + str("\r\n");
        text += wire;
        bool authorization = h.name.to_lower() == "authorization";
        if (!h.sensitive && !authorization) {
            log += wire;
            continue;
        }
        int blank = h.value.find(' ');
        if (authorization && blank >= 0)
            log += h.name + str(": ") + h.value.left(blank) + str(" ") + sixteen_stars + str("\r\n");
        else
            log += h.name + str(": ") + sixteen_stars + str("\r\n");
    }
    int64_t length = !body.empty() ? body.length() : !body_file.empty() ? int64_t(file_size(body_file)) : 0;
    str end = format_text("Content-Length: %d\r\n\r\n", {format_arg_long(long(length))});
    text += end;
    log += end;
    text += body;
    if (log_body) log += body.left(logged_body_most);
}

str web_request::to_json() const {
    return format_text("{\"arg\":%j,\"host\":%j,\"resource\":%j,\"method\":%j,\"filename\":%j,\"attempts\":%j}",
                       {format_arg_str(webclient_context_masked(arg)), format_arg_str(host), format_arg_str(resource),
                        format_arg_str(method), format_arg_str(body_file), format_arg_int(attempts)});
}

// ---- responses ----

int http_response_code(const str& header_text) {
    int e = 0;
    while (e < header_text.length() && header_text.at(e) != '\r' && header_text.at(e) != '\n') e++;
    return header_text.left(e).word(1, str(" ")).to_int();
}

bool parse_http_response(const str& method, str& buffer, bool closed, str& header_text, str& body) {
    int end = header_block_end(buffer);
    if (end == 0) {
        if (!closed) return false;
        header_text = buffer;
        body.clear();
        buffer.clear();
        return true;
    }
    str head = buffer.left(end);
    // A 204 or 304 never has a body (RFC 9112 6.3): waiting for one until the
    // stream ends loses the answer to the read timeout.
    int code = http_response_code(head);
    if (method == "HEAD" || code == 204 || code == 304) {
        header_text = head;
        body.clear();
        buffer = buffer.substr(end);
        return true;
    }
    str coding = header_in_text(head, "Transfer-Encoding");
    if (coding.field(0, ';').trim(blanks_crlf).to_lower() == "chunked") {
        str out;
        int at = end;
        for (;;) {
            int crlf = buffer.find(str("\r\n"), at);
            if (at >= buffer.length() || crlf < 0) return false;
            int64_t size = chunk_size(buffer.substr(at, crlf - at));
            at = crlf + 2;
            int64_t left = buffer.length() - at;
            if (size == 0 && left >= 2) {
                header_text = head;
                body = out;
                buffer = buffer.substr(at + 2);
                return true;
            }
            if (left < size + 2) return false;
            out += buffer.substr(at, int(size));
            at += int(size) + 2;
        }
    }
    str length = header_in_text(head, "Content-Length");
    if (length.empty()) length = header_in_text(head, "l");
    if (length.is_integer()) {
        int64_t n = length.to_long();
        if (n >= 0 && buffer.length() - end >= n) {
            header_text = head;
            body = buffer.substr(end, int(n));
            buffer = buffer.substr(end + int(n));
            return true;
        }
        return false;
    }
    if (!closed) return false;
    header_text = head;
    body = buffer.substr(end);
    buffer.clear();
    return true;
}

bool is_printable_text(const str& text) {
    for (int i = 0; i < text.length(); i++) {
        int c = text.at(i);
        if (c != '\t' && c != '\n' && c != '\r' && (c < 32 || c > 126)) return false;
    }
    return true;
}

bool webclient_certificate_name_accepted(const str& name, const str& host) {
    return certificate_name_matches(name, host);
}

str webclient_context_masked(const str& context) {
    // Masked in the text itself so that the listing keeps the members' order.
    str key("\"password\":");
    int at = context.find(key);
    if (at < 0) return context;
    int open = at + key.length();
    while (open < context.length() && context.at(open) == ' ') open++;
    if (open >= context.length() || context.at(open) != '"') return context;
    int close = open + 1;
    while (close < context.length() && context.at(close) != '"') close += context.at(close) == '\\' ? 2 : 1;
    if (close >= context.length()) return context;
    return context.left(open + 1) + str("********") + context.substr(close);
}
