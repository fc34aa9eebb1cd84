/*
 * Converts addresses between raw bytes, text and socket structures. A raw address is a string of 4
 * or 16 bytes in network order, and its length is what tells the families apart. ip_adr_from_text
 * is lenient and reports no error: text it can't read becomes an all-zero address. Code that must
 * tell an address from other text uses the stricter is_ip_literal instead. The put_ helpers write
 * into a buffer the caller has sized and return the next free position, so they can be chained.
 */
#include "net/ip_port.h"
#include "core/format.h"
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

const char hex_lower[] = "0123456789abcdef";

// The SIP transport codes as they appear in address texts.
const char* transport_name(int transport) {
    switch (transport) {
    case 1: return "udp";
    case 2: return "tcp";
    case 3: return "tls";
    default: return "";
    }
}

// The -1 marks the end of a group for read_ipv6 and is_ipv6_text; hex_digit_value turns it into 0.
int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char* put_decimal(char* w, unsigned v) {
    char tmp[12];
    int n = 0;
    // Digits come out lowest first and are then copied backwards: 305 is collected as 5, 0, 3. The
    // loop runs at least once, so 0 gives "0". Ten digits are the most a 32-bit value needs.
    do {
        tmp[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) *w++ = tmp[--n];
    return w;
}

char* put_dotted(char* w, const unsigned char* b) {
    for (int i = 0; i < 4; i++) {
        if (i) *w++ = '.';
        w = put_decimal(w, b[i]);
    }
    return w;
}

// Compressed IPv6 text: lower-case hex without leading zeros, and the longest
// run of zero groups (the first of equal runs; a single zero group counts too)
// as "::".
char* put_ipv6(char* w, const unsigned char* b) {
    unsigned groups[8];
    for (int i = 0; i < 8; i++) groups[i] = (unsigned(b[2 * i]) << 8) | b[2 * i + 1];
    int best = -1, best_len = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            i++;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0) j++;
        // Strictly longer, so the first of equal runs stays the best.
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    // For 2001:db8:0:0:1:0:0:1 the best run starts at group 2 with length 2. Groups 0 and 1 give
    // "2001:db8", group 2 writes "::" and skips group 3, and group 4 gets no colon of its own
    // because it stands right behind the run. The result is "2001:db8::1:0:0:1".
    for (int i = 0; i < 8; i++) {
        if (i == best) {
            *w++ = ':';
            *w++ = ':';
            i += best_len - 1;
            continue;
        }
        if (i > 0 && i != best + best_len) *w++ = ':';
        unsigned g = groups[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned d = (g >> shift) & 15;
            // Leading zeros are dropped, but the last digit is always written: 0x0db8 gives "db8"
            // and 0 gives "0".
            if (d || started || shift == 0) {
                *w++ = hex_lower[d];
                started = true;
            }
        }
    }
    return w;
}

// Reads "a.b.c.d" leniently: leading dots are skipped and a run of dots is one
// separator; each field is a decimal number (leading blanks and a sign allowed,
// reading stops at the first other character, no digit gives 0); a CR or LF ends
// the text. A value outside 0..255 is no byte and counts as 0 rather than
// wrapping around to some other host's address.
void read_dotted(const char* s, int n, unsigned char* out) {
    // Fields the text doesn't reach stay 0, so "10.1" reads as 10.1.0.0.
    memset(out, 0, 4);
    const char* p = s;
    const char* e = s + n;
    for (int field = 0; field < 4; field++) {
        while (p < e && *p == '.') p++;
        if (p == e || *p == '\r' || *p == '\n') return;
        while (p < e && *p == ' ') p++;
        bool negative = false;
        if (p < e && (*p == '-' || *p == '+')) negative = *p++ == '-';
        unsigned value = 0;
        unsigned d;
        // The subtraction is unsigned, so a character below '0' wraps to a huge value and ends the
        // number like a letter does.
        while (p < e && (d = unsigned(*p - '0')) <= 9) {
            value = value * 10 + d;
            if (value > 255) value = 256;   // no byte, and no overflow either
            p++;
        }
        out[field] = static_cast<unsigned char>(negative || value > 255 ? 0 : value);
        // the rest of the field is ignored
        while (p < e && *p != '.' && *p != '\r' && *p != '\n') p++;
    }
}

// Reads IPv6 text (no brackets) into 16 bytes; false when it is not one. The
// address ends at the first character that cannot belong to it: a zone index
// ("%eth0") names an interface, a blank or line end is not part of it.
bool read_ipv6(const char* s, int n, unsigned char* out) {
    unsigned groups[8];
    int count = 0;
    // Stays -1 without a "::", which also lets a second one be detected.
    int gap = -1;   // groups before the "::"
    int i = 0;
    if (n >= 2 && s[0] == ':' && s[1] == ':') {
        gap = 0;
        i = 2;
    } else if (n >= 1 && s[0] == ':') {
        return false;
    }
    while (i < n && hex_value(s[i]) >= 0) {
        int start = i;
        unsigned v = 0;
        while (i < n) {
            int h = hex_value(s[i]);
            if (h < 0) break;
            v = v * 16 + unsigned(h);
            i++;
        }
        if (i < n && s[i] == '.') {
            // a dotted IPv4 tail takes the last two groups and ends the address
            if (count > 6) return false;
            int end = start;
            while (end < n && (s[end] == '.' || (s[end] >= '0' && s[end] <= '9'))) end++;
            unsigned char v4[4];
            read_dotted(s + start, end - start, v4);
            groups[count++] = (unsigned(v4[0]) << 8) | v4[1];
            groups[count++] = (unsigned(v4[2]) << 8) | v4[3];
            break;
        }
        // The length test also covers a value that overflowed, since more than four digits are
        // refused whatever v holds.
        if (i - start > 4 || count == 8) return false;
        groups[count++] = v;
        // Ends the address at a zone index or other foreign character; the count below decides
        // whether enough was read.
        if (i >= n || s[i] != ':') break;
        i++;
        if (i < n && s[i] == ':') {
            if (gap >= 0) return false;
            gap = count;
            i++;
        } else if (i >= n || hex_value(s[i]) < 0) {
            return false;   // a single colon before the end
        }
    }
    // Without "::" there must be exactly eight groups. With it seven are the most, as the gap
    // stands for at least one zero group.
    if (gap < 0 ? count != 8 : count > 7) return false;
    memset(out, 0, 16);
    // Groups before the gap fill the front, the others are aligned to the end, and the zeros
    // between them remain. "2001:db8::1" has count 3 and gap 2: two head groups take bytes 0 to 3,
    // and the single tail group lands at 16 - 2 = 14.
    int head = gap < 0 ? count : gap;
    for (int k = 0; k < head; k++) {
        out[2 * k] = static_cast<unsigned char>(groups[k] >> 8);
        out[2 * k + 1] = static_cast<unsigned char>(groups[k]);
    }
    int tails = count - head;
    for (int k = 0; k < tails; k++) {
        int at = 16 - 2 * (tails - k);
        out[at] = static_cast<unsigned char>(groups[head + k] >> 8);
        out[at + 1] = static_cast<unsigned char>(groups[head + k]);
    }
    return true;
}

}  // namespace

str ip_adr_to_text(const str& adr, bool bracket) {
    char buf[64];
    char* w = buf;
    if (adr.length() == 16) {
        if (bracket) *w++ = '[';
        w = put_ipv6(w, adr.udata());
        if (bracket) *w++ = ']';
    } else if (adr.length() == 4) {
        w = put_dotted(w, adr.udata());
    } else {
        static const unsigned char unspecified[4] = {0, 0, 0, 0};
        w = put_dotted(w, unspecified);
    }
    return str(buf, int(w - buf));
}

str ip_port::to_text() const {
    // The longest text fits: 41 characters for a bracketed IPv6 address, a colon, a minus and ten
    // digits.
    char buf[72];
    str a = ip_adr_to_text(adr, adr.length() == 16);
    int n = a.length();
    memcpy(buf, a.data(), size_t(n));
    char* w = buf + n;
    *w++ = ':';
    if (port < 0) {
        *w++ = '-';
        // Negating in unsigned arithmetic gives the right magnitude even for the smallest int,
        // where a signed minus would overflow.
        w = put_decimal(w, 0u - unsigned(port));
    } else {
        w = put_decimal(w, unsigned(port));
    }
    return str(buf, int(w - buf));
}

str ip_adr_from_text(const str& text) {
    const char* s = text.data();
    int n = text.length();
    bool v6 = false;
    if (n > 0 && s[0] == '[') {
        // "[v6]" and "[v6]:port" alike: the inside of the brackets
        v6 = true;
        while (n > 0 && s[0] == '[') {
            s++;
            n--;
        }
        for (int i = 0; i < n; i++)
            if (s[i] == ']') {
                n = i;
                break;
            }
    } else {
        // "1.2.3.4:5060" is IPv4 with a port: the first of ":" and "." decides
        for (int i = 0; i < n; i++)
            if (s[i] == ':' || s[i] == '.') {
                v6 = s[i] == ':';
                break;
            }
    }
    unsigned char out[16];
    if (v6) {
        // Unreadable IPv6 text gives the unspecified address, as an unreadable
        // IPv4 text gives 0.0.0.0.
        if (!read_ipv6(s, n, out)) memset(out, 0, 16);
        return str(out, 16);
    }
    read_dotted(s, n, out);
    return str(out, 4);
}

bool is_loopback_adr(const str& adr) {
    static const unsigned char v4[4] = {127, 0, 0, 1};
    static const unsigned char v6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (adr.length() == 4) return memcmp(adr.data(), v4, 4) == 0;
    if (adr.length() == 16) return memcmp(adr.data(), v6, 16) == 0;
    return false;
}

int format_arg_ip_port(const ip_port& value) {
    return format_arg_kind_str(format_kind_ip_port, value.to_text());
}

str ip_port::to_text_with_transport(int transport, const ip_port& value) {
    str out(transport_name(transport));
    out += ':';
    out += value.to_text();
    return out;
}

bool ip_port::to_sockaddr_in(sockaddr_in& out) const {
    memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<uint16_t>(port));
    // Without an address the structure means any local interface, as needed for binding.
    if (adr.empty()) {
        out.sin_addr.s_addr = htonl(INADDR_ANY);
    } else {
        unsigned char b[4] = {0, 0, 0, 0};
        for (int i = 0; i < 4; i++) b[i] = static_cast<unsigned char>(adr.at(i));
        // The bytes are already in network order and are copied unswapped, unlike the port.
        memcpy(&out.sin_addr, b, 4);
    }
    return true;
}

bool ip_port::to_sockaddr_in6(sockaddr_in6& out) const {
    memset(&out, 0, sizeof out);
    out.sin6_family = AF_INET6;
    out.sin6_port = htons(static_cast<uint16_t>(port));
    // An address of any other length leaves the zeros in place, which is the IPv6 wildcard. Scope
    // and flow fields stay 0 as well.
    if (adr.length() == 16) memcpy(&out.sin6_addr, adr.data(), 16);
    return true;
}

bool ip_port::from_sockaddr_in(const sockaddr_in& in) {
    // Checked before anything is written, so on false the object keeps its old address and port.
    if (in.sin_family != AF_INET) return false;
    port = ntohs(in.sin_port);
    adr = str(reinterpret_cast<const char*>(&in.sin_addr), 4);
    return true;
}

bool ip_port::from_sockaddr_in6(const sockaddr_in6& in) {
    if (in.sin6_family != AF_INET6) return false;
    port = ntohs(in.sin6_port);
    adr = str(reinterpret_cast<const char*>(&in.sin6_addr), 16);
    return true;
}

bool is_private_ipv4(int a, int b, int c, int d) {
    if (a == 10) return true;
    if (a == 172 && b >= 16 && b <= 31) return true;
    if (a == 192 && b == 168) return true;
    if (a == 169 && b == 254) return true;
    if (a == 0 && b == 0 && c == 0 && d == 0) return true;
    return a == 255 && b == 255 && c == 255 && d == 255;
}

bool is_private_ipv4_adr(const str& adr) {
    if (adr.length() != 4) return false;
    return is_private_ipv4(adr.at(0), adr.at(1), adr.at(2), adr.at(3));
}

int hex_digit_value(int c) {
    int v = hex_value(c);
    return v < 0 ? 0 : v;
}

// Demands exactly four parts and nothing else, where read_dotted fills gaps with 0. Empty text and
// a trailing dot both fail, because each leaves a part without digits.
bool is_ipv4_text(const str& text) {
    const char* s = text.data();
    int n = text.length();
    int parts = 0;
    int i = 0;
    for (;;) {
        int j = i;
        while (j < n && s[j] != '.') j++;
        // one part: blanks, an optional minus, digits, blanks; 0 to 255
        int k = i;
        while (k < j && s[k] == ' ') k++;
        if (k < j && s[k] == '-') k++;
        int digits = 0;
        unsigned value = 0;
        while (k < j && s[k] >= '0' && s[k] <= '9') {
            // Growth stops once the value reaches 1000, so a long digit string can't overflow and
            // still fails the range test.
            if (value < 1000) value = value * 10 + unsigned(s[k] - '0');
            digits++;
            k++;
        }
        while (k < j && s[k] == ' ') k++;
        if (digits == 0 || k != j || value > 255) return false;
        parts++;
        if (j == n) break;
        i = j + 1;
    }
    return parts == 4;
}

// Stricter than read_ipv6: the whole text must be the address, so a zone index, a dotted IPv4 tail
// or a port behind the brackets is refused.
bool is_ipv6_text(const str& text) {
    const char* s = text.data();
    int n = text.length();
    if (n > 2 && s[0] == '[' && s[n - 1] == ']' && s[1] != '[') {
        s++;
        n -= 2;
    }
    // Has to come before the first character is looked at below.
    if (n == 0) return false;
    int groups = 0;
    bool gap = false;
    int i = 0;
    if (n >= 2 && s[0] == ':' && s[1] == ':') {
        gap = true;
        i = 2;
        if (i == n) return true;   // "::"
    } else if (s[0] == ':') {
        return false;
    }
    while (i < n) {
        int j = i;
        while (j < n && j - i <= 4 && hex_value(s[j]) >= 0) j++;
        // The scan takes up to five digits, so an overlong group shows as length 5; length 0 means
        // a character that is no hex digit.
        if (j == i || j - i > 4) return false;
        groups++;
        if (j == n) break;
        if (s[j] != ':') return false;
        j++;
        if (j < n && s[j] == ':') {
            if (gap) return false;
            gap = true;
            j++;
            // Text may end in "::", as in "fe80::", but not in a single colon.
            if (j == n) break;
        } else if (j == n) {
            return false;   // a single trailing colon
        }
        i = j;
    }
    return gap ? groups <= 7 : groups == 8;
}

bool is_ip_literal(const str& text) { return is_ipv4_text(text) || is_ipv6_text(text); }

bool is_unspecified_adr(const str& adr) {
    int n = adr.length();
    // Empty counts as unspecified, while any other odd length does not.
    if (n != 4 && n != 16) return n == 0;
    for (int i = 0; i < n; i++)
        if (adr.at(i) != 0) return false;
    return true;
}

// Port 0 is refused too, so a result stands for a peer that can really be addressed.
bool ip_port::is_unusable() const {
    return adr.empty() || is_unspecified_adr(adr) || port < 1 || port > 65535;
}

bool ip_port::is_ipv6_unspecified() const { return adr.length() == 16 && is_unspecified_adr(adr); }

// After a bind to port 0 this tells the port the kernel chose. A bad descriptor, a failed query or
// another address family gives a default-constructed ip_port.
ip_port socket_bound_address(int fd) {
    ip_port out;
    // Large enough for either family; the stored family then selects the matching reader.
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return out;
    if (ss.ss_family == AF_INET6) out.from_sockaddr_in6(*reinterpret_cast<sockaddr_in6*>(&ss));
    else if (ss.ss_family == AF_INET) out.from_sockaddr_in(*reinterpret_cast<sockaddr_in*>(&ss));
    return out;
}
