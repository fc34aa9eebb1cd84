#include "util/address.h"
#include "core/utf8.h"
#include "core/str.h"
#include "util/text.h"

#include <arpa/inet.h>
#include <fcntl.h>

#include <cstring>
#include <vector>

namespace {

bool is_hex_digit(int c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Exactly four dot-separated fields of one to three decimal digits, each at most 255.
bool parse_ipv4(const str& text, unsigned char out[4]) {
    const unsigned char* s = text.udata();
    int n = text.length(), i = 0;
    for (int field = 0; field < 4; field++) {
        if (field > 0) {
            if (i >= n || s[i] != '.') return false;
            i++;
        }
        int digits = 0, value = 0;
        while (i < n && s[i] >= '0' && s[i] <= '9' && digits < 4) {
            value = value * 10 + (s[i] - '0');
            digits++;
            i++;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        out[field] = static_cast<unsigned char>(value);
    }
    return i == n;
}

// The raw bytes of an address literal (IPv4, or IPv6 optionally in brackets);
// empty when the text is not one. The address lists must never read a typing
// error as some other address, so nothing lenient is accepted here.
str parse_address(const str& entry) {
    str text = entry;
    int n = text.length();
    if (n >= 2 && text.at(0) == '[' && text.at(n - 1) == ']') text = text.substr(1, n - 2);
    if (text.contains(':')) {
        char buf[INET6_ADDRSTRLEN + 1];
        if (text.length() >= int(sizeof buf)) return str();
        memcpy(buf, text.data(), size_t(text.length()));
        buf[text.length()] = 0;
        unsigned char raw[16];
        if (inet_pton(AF_INET6, buf, raw) != 1) return str();
        return str(raw, 16);
    }
    unsigned char raw[4];
    if (!parse_ipv4(text, raw)) return str();
    return str(raw, 4);
}

// Decimal digits only, 0 to max; -1 otherwise.
int parse_prefix(const str& text, int max) {
    int n = text.length();
    if (n == 0 || n > 3) return -1;
    int value = 0;
    for (int i = 0; i < n; i++) {
        int c = text.at(i);
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value <= max ? value : -1;
}

bool is_v4_mapped(const str& adr) {
    if (adr.length() != 16) return false;
    const unsigned char* s = adr.udata();
    for (int i = 0; i < 10; i++)
        if (s[i] != 0) return false;
    return s[10] == 0xFF && s[11] == 0xFF;
}

bool is_loopback(const str& adr) {
    static const unsigned char v4[4] = {127, 0, 0, 1};
    static const unsigned char v6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (adr.length() == 4) return memcmp(adr.data(), v4, 4) == 0;
    return adr.length() == 16 && memcmp(adr.data(), v6, 16) == 0;
}

// prefix < 0: the whole address must be equal.
bool matches(const str& adr, const str& net, int prefix) {
    if (adr.length() != net.length()) return false;
    if (prefix < 0) return adr.equals(net);
    const unsigned char* a = adr.udata();
    const unsigned char* e = net.udata();
    for (int j = 0; j < net.length(); j++) {
        int bits = prefix - 8 * j;
        if (bits <= 0) break;
        unsigned mask = bits >= 8 ? 0xFFu : (0xFF00u >> bits) & 0xFFu;
        if ((a[j] & mask) != (e[j] & mask)) return false;
    }
    return true;
}

bool entry_matches(const str& adr, const str& adr_v4, const str& entry) {
    int slash = entry.find('/');
    str address_text = slash < 0 ? entry : entry.left(slash);
    str net = parse_address(address_text);
    if (net.empty()) {
        if (slash < 0 && entry == "localhost") return is_loopback(adr) || (!adr_v4.empty() && is_loopback(adr_v4));
        return false;
    }
    int prefix = -1;
    if (slash >= 0) {
        prefix = parse_prefix(entry.substr(slash + 1), 8 * net.length());
        if (prefix < 0) return false;
    }
    if (is_v4_mapped(net) && (prefix < 0 || prefix >= 96)) {
        // The entry names IPv4 addresses in IPv6 form: compare as IPv4.
        net = net.substr(12, 4);
        if (prefix >= 0) prefix -= 96;
    }
    if (matches(adr, net, prefix)) return true;
    return !adr_v4.empty() && matches(adr_v4, net, prefix);
}

}  // namespace

str hostport_host(const str& text) {
    const unsigned char* s = text.udata();
    int n = text.length();
    for (int i = 0; i < n; i++) {
        if (s[i] == '[') {
            for (int j = i + 1; j < n; j++)
                if (s[j] == ']') return text.substr(i + 1, j - i - 1).trim(blank_chars);
            return text;
        }
        if (s[i] == ':') return text.left(i).trim(blank_chars);
    }
    return text;
}

str hostport_port(const str& text) {
    const unsigned char* s = text.udata();
    int n = text.length();
    bool bracketed = false;
    for (int i = 0; i < n; i++) {
        if (s[i] == '[') bracketed = true;
        else if (s[i] == ']') bracketed = false;
        else if (s[i] == ':' && !bracketed) return text.substr(i + 1).trim(blank_chars);
    }
    return str();
}

str ip_literal_adr(const str& text) { return parse_address(text); }

bool host_needs_dns(const str& host) {
    int n = host.length();
    if (n > 2 && host.at(0) == '[' && host.at(n - 1) == ']') return false;
    int colons = 0;
    bool hex_only = true;
    for (int i = 0; i < n && hex_only; i++) {
        int c = host.at(i);
        if (c == ':') colons++;
        else if (!is_hex_digit(c)) hex_only = false;
    }
    if (hex_only && colons >= 2) return false;
    // Digits and dots only, the common case: the runs of digits are the words
    // below, read in place.
    int runs = 0, value = 0;
    bool in_run = false, plain = true, too_big = false;
    for (int i = 0; i < n && plain; i++) {
        int c = host.at(i);
        if (c == '.') {
            in_run = false;
        } else if (c >= '0' && c <= '9') {
            if (!in_run) {
                in_run = true;
                runs++;
                value = 0;
            }
            if (value <= 255) value = value * 10 + (c - '0');
            if (value > 255) too_big = true;
        } else {
            plain = false;
        }
    }
    if (plain) return runs != 4 || too_big;
    const str dot(".");
    for (int k = 0; k < 4; k++) {
        str w = host.word(k, dot);
        if (!w.is_integer()) return true;
        int v = w.to_int();
        if (v < 0 || v > 255) return true;
    }
    return !host.word(4, dot).empty();
}

bool ip_matches_net_list(const str& adr, const str& list) {
    str adr_v4 = is_v4_mapped(adr) ? adr.substr(12, 4) : str();
    std::vector<str> entries = str_split(list, ' ', -1);
    for (const str& e : entries) {
        if (e.empty()) continue;
        if (entry_matches(adr, adr_v4, e.to_lower())) return true;
    }
    return false;
}

int fd_set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    // Setting -1 as the flags would switch on every flag.
    if (flags < 0) return -1;
    return fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

namespace {

// The bare address of step 4 and 5: user part, "@" (a run counts as one) and
// host part, both present. An address goes into SMTP commands and message
// headers as it stands, so a control byte, a blank or an angle bracket inside
// would end the command or the header and start another one.
bool bare_email_address(const str& text, str& address) {
    const unsigned char* t = text.udata();
    int n = text.length();
    for (int i = 0; i < n; i++)
        if (t[i] < 0x21 || t[i] == '<' || t[i] == '>' || t[i] == 0x7f) return false;
    int at = text.find('@');
    if (at <= 0) return false;
    int after = at;
    while (after < n && t[after] == '@') after++;
    if (after >= n) return false;
    address = utf8_to_lower(text);
    return true;
}

bool parse_email_text(const str& text, str& display_name, str& address, int depth) {
    display_name.clear();
    address.clear();
    str t = text.trim(str(" \t\r\n"));
    if (t.empty() || depth > 8) return false;
    if (t.at(0) == '"') {
        str name;
        int i = 1, n = t.length();
        bool closed = false;
        for (; i < n; i++) {
            int c = t.at(i);
            if (c == '\\' && i + 1 < n) {
                name.append_char(char(t.at(++i)));
                continue;
            }
            if (c == '"') {
                closed = true;
                break;
            }
            name.append_char(char(c));
        }
        if (!closed) return false;
        str ignored;
        if (!parse_email_text(t.substr(i + 1), ignored, address, depth + 1)) return false;
        display_name = name;
        return true;
    }
    int last = t.at(t.length() - 1);
    if (last == '>' || last == ']') {
        int open = t.find(char(last == '>' ? '<' : '['));
        if (open >= 0) {
            str ignored;
            if (!parse_email_text(t.substr(open + 1, t.length() - open - 2), ignored, address, depth + 1))
                return false;
            str name = t.left(open).trim(str(" \t\r\n"));
            // A line end before the bracket is an address someone tried to
            // smuggle in front of another one.
            for (int i = 0; i < name.length(); i++)
                if (name.at(i) < 0x20 && name.at(i) != '\t') {
                    address.clear();
                    return false;
                }
            display_name = name;
            return true;
        }
    }
    return bare_email_address(t, address);
}

}  // namespace

bool parse_email_address(const str& text, str& display_name, str& address) {
    return parse_email_text(text, display_name, address, 0);
}
