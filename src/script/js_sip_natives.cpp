#include "script/js_sip_natives.h"
#include <duktape.h>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using text = std::string;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

text trimmed(const text& s) {
    size_t a = 0, b = s.size();
    while (a < b && blank(s[a])) a++;
    while (b > a && blank(s[b - 1])) b--;
    return s.substr(a, b - a);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A "%" without two hex digits after it is dropped with what follows it.
text sip_percent_decode(const text& s) {
    text out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        int hi = i + 1 < s.size() ? hex_value(s[i + 1]) : -1;
        int lo = i + 2 < s.size() ? hex_value(s[i + 2]) : -1;
        if (hi >= 0 && lo >= 0) out += char(hi * 16 + lo);
        i += 2;
    }
    return out;
}

text sip_unquote(const text& s) {
    text out;
    bool quoted = false;
    for (size_t i = 0; i < s.size(); i++) {
        char c = s[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (quoted && c == '\\') {
            if (i + 1 < s.size()) out += s[++i];
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<text> split_outside_quotes(const text& s, char separator, bool trim) {
    std::vector<text> pieces;
    text piece;
    bool quoted = false;
    for (size_t i = 0; i < s.size(); i++) {
        char c = s[i];
        if (quoted) {
            piece += c;
            if (c == '\\' && i + 1 < s.size()) piece += s[++i];
            else if (c == '"') quoted = false;
        } else if (c == '"') {
            quoted = true;
            piece += c;
        } else if (c == separator) {
            pieces.push_back(trim ? trimmed(piece) : piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) pieces.push_back(trim ? trimmed(piece) : piece);
    return pieces;
}

// Tracks the quoted sections of the contact and route scanners: a quote
// after a backslash does not end one, and a backslash after a backslash
// escapes again.
struct quote_tracker {
    bool quoted = false;
    bool escaped = false;
    // Whether c lies in (or opens or closes) a quoted section.
    bool feed(char c) {
        if (!quoted) {
            if (c == '"') quoted = true;
            return quoted;
        }
        if (c == '"' && !escaped) quoted = false;
        escaped = c == '\\';
        return true;
    }
};

using pair_map = std::map<text, text>;

void add_pair(const text& piece, pair_map& into) {
    if (piece.empty()) return;
    std::vector<text> parts;
    size_t start = 0;
    for (size_t i = 0; i <= piece.size(); i++) {
        if (i == piece.size() || piece[i] == '=') {
            parts.push_back(piece.substr(start, i - start));
            start = i + 1;
        }
    }
    text name = sip_percent_decode(parts[0]);
    if (name.empty()) return;
    into[name] = parts.size() > 1 ? sip_percent_decode(parts[1]) : text();
}

std::vector<text> split_all(const text& s, char separator) {
    std::vector<text> out;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); i++) {
        if (i == s.size() || s[i] == separator) {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

struct sip_uri_parts {
    text scheme, user, password, host, port;
    pair_map headers, parameters;
};

sip_uri_parts sip_uri_split(const text& s) {
    sip_uri_parts u;
    text rest = s;
    text scheme;
    size_t i = 0;
    for (; i < s.size(); i++) {
        char c = s[i];
        if (c == ':') break;
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        else if (c < 'a' || c > 'z') break;
        scheme += c;
    }
    if (i < s.size() && s[i] == ':') {
        u.scheme = scheme;
        rest = s.substr(i + 1);
    } else {
        u.scheme = "sip";
    }
    size_t at = rest.find('@');
    if (at != text::npos) {
        text info = rest.substr(0, at);
        rest = rest.substr(at + 1);
        size_t colon = info.find(':');
        if (colon != text::npos) {
            u.user = sip_percent_decode(info.substr(0, colon));
            u.password = sip_percent_decode(info.substr(colon + 1));
        } else {
            u.user = info;
        }
    }
    size_t question = rest.find('?');
    if (question != text::npos) {
        for (const text& piece : split_all(rest.substr(question + 1), '&')) add_pair(piece, u.headers);
        rest = rest.substr(0, question);
    }
    std::vector<text> pieces = split_all(rest, ';');
    for (size_t p = 1; p < pieces.size(); p++) add_pair(pieces[p], u.parameters);
    const text& hostport = pieces[0];
    if (hostport.size() > 2 && hostport[0] == '[') {
        size_t close = hostport.find(']');
        if (close != text::npos) {
            u.host = hostport.substr(1, close - 1);
            u.port = hostport.substr(close + 1);
            if (!u.port.empty() && u.port[0] == ':') u.port.erase(0, 1);
        } else {
            u.host = hostport.substr(1, hostport.size() - 2);
        }
    } else {
        size_t colon = hostport.find(':');
        if (colon != text::npos) {
            u.host = sip_percent_decode(hostport.substr(0, colon));
            u.port = hostport.substr(colon + 1);
        } else {
            u.host = hostport;
        }
    }
    return u;
}

void put_text(duk_context* ctx, const char* name, const text& value) {
    duk_push_lstring(ctx, value.data(), value.size());
    duk_put_prop_string(ctx, -2, name);
}

void put_map(duk_context* ctx, const char* name, const pair_map& m) {
    duk_push_object(ctx);
    for (const auto& [key, value] : m) {
        duk_push_lstring(ctx, key.data(), key.size());
        duk_push_lstring(ctx, value.data(), value.size());
        duk_put_prop(ctx, -3);
    }
    duk_put_prop_string(ctx, -2, name);
}

}  // namespace

duk_ret_t js_parse_sip_uri(duk_context* ctx) {
    duk_size_t n = 0;
    const char* p = duk_require_lstring(ctx, 0, &n);
    text s(p, n);
    sip_uri_parts u = sip_uri_split(s);
    duk_push_object(ctx);
    put_text(ctx, "original", s);
    put_text(ctx, "scheme", u.scheme);
    put_text(ctx, "user", u.user);
    put_text(ctx, "pass", u.password);
    put_text(ctx, "host", u.host);
    put_text(ctx, "port", u.port);
    put_map(ctx, "headers", u.headers);
    put_map(ctx, "parameters", u.parameters);
    return 1;
}

duk_ret_t js_parse_sip_contact(duk_context* ctx) {
    duk_size_t n = 0;
    const char* p = duk_require_lstring(ctx, 0, &n);
    text s(p, n);
    text content = s, name, uri, tag;
    std::vector<std::pair<text, text>> pairs;
    quote_tracker quotes;
    size_t open = text::npos, close = text::npos;
    for (size_t i = 0; i < s.size(); i++) {
        if (open == text::npos) {
            if (quotes.feed(s[i])) continue;
            if (s[i] == '<') open = i;
        } else if (s[i] == '>') {
            close = i;
            break;
        }
    }
    if (close != text::npos) {
        content = s.substr(0, close + 1);
        if (open > 0) {
            name = trimmed(s.substr(0, open));
            if (!name.empty() && name[0] == '"') name = sip_unquote(name);
        }
        if (close > open + 1) uri = trimmed(s.substr(open + 1, close - open - 1));
        for (const text& piece : split_outside_quotes(s.substr(close + 1), ';', true)) {
            std::vector<text> parts = split_outside_quotes(piece, '=', true);
            if (parts.size() == 1 && !parts[0].empty()) pairs.emplace_back(parts[0], text());
            else if (parts.size() == 2 && parts[0] == "tag") tag = parts[1];
            else if (parts.size() == 2 && !parts[0].empty()) pairs.emplace_back(parts[0], parts[1]);
        }
    }
    duk_push_object(ctx);
    put_text(ctx, "content", content);
    put_text(ctx, "name", name);
    put_text(ctx, "uri", uri);
    if (!tag.empty()) put_text(ctx, "tag", tag);
    duk_push_array(ctx);
    duk_uarridx_t index = 0;
    for (const auto& [key, value] : pairs) {
        duk_push_array(ctx);
        duk_push_lstring(ctx, key.data(), key.size());
        duk_put_prop_index(ctx, -2, 0);
        duk_push_lstring(ctx, value.data(), value.size());
        duk_put_prop_index(ctx, -2, 1);
        duk_put_prop_index(ctx, -2, index++);
    }
    duk_put_prop_string(ctx, -2, "header");
    return 1;
}

duk_ret_t js_parse_sip_route(duk_context* ctx) {
    text s = duk_require_string(ctx, 1);
    duk_uarridx_t index = duk_uarridx_t(duk_get_length(ctx, 0));
    quote_tracker quotes;
    bool bracket = false;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); i++) {
        char c = i < s.size() ? s[i] : ',';
        if (i < s.size()) {
            if (bracket) {
                if (c == '>') bracket = false;
                continue;
            }
            if (quotes.feed(c)) continue;
            if (c == '<') {
                bracket = true;
                continue;
            }
        }
        if (c != ',') continue;
        text entry = trimmed(s.substr(start, i - start));
        start = i + 1;
        if (entry.empty()) continue;
        duk_push_lstring(ctx, entry.data(), entry.size());
        duk_put_prop_index(ctx, 0, index++);
    }
    return 0;
}
