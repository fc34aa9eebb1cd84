#include "net/ip_port.h"
#include "core/format.h"
#include <cstring>

namespace {

const char hex_lower[] = "0123456789abcdef";

int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char* put_decimal(char* w, unsigned v) {
    char tmp[12];
    int n = 0;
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

// Compressed IPv6 text as RFC 5952 has it: lower-case hex without leading zeros,
// the longest run of two or more zero groups (the first of equal runs) as "::",
// and IPv4-mapped addresses with the IPv4 part in dotted form.
char* put_ipv6(char* w, const unsigned char* b) {
    static const unsigned char mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (memcmp(b, mapped_prefix, 12) == 0) {
        memcpy(w, "::ffff:", 7);
        return put_dotted(w + 7, b + 12);
    }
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
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    if (best_len < 2) best = -1;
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
            if (d || started || shift == 0) {
                *w++ = hex_lower[d];
                started = true;
            }
        }
    }
    return w;
}

// Reads "a.b.c.d" leniently: a field that is not a number counts as 0, and
// missing fields are 0. A field above 255 is no byte value either and counts as
// 0 rather than wrapping around to some other host's address.
void read_dotted(const char* s, int n, unsigned char* out) {
    int field = 0;
    unsigned value = 0;
    bool in_digits = true;
    memset(out, 0, 4);
    for (int i = 0; i < n && field < 4; i++) {
        char c = s[i];
        if (c == '.') {
            out[field++] = static_cast<unsigned char>(value > 255 ? 0 : value);
            value = 0;
            in_digits = true;
            continue;
        }
        if (in_digits && c >= '0' && c <= '9') {
            if (value < 100000) value = value * 10 + unsigned(c - '0');
        } else {
            in_digits = false;   // the rest of the field is ignored
        }
    }
    if (field < 4) out[field] = static_cast<unsigned char>(value > 255 ? 0 : value);
}

// Reads IPv6 text (no brackets) into 16 bytes; false when it is not one.
bool read_ipv6(const char* s, int n, unsigned char* out) {
    // A zone index ("%eth0") names an interface, not part of the address.
    for (int i = 0; i < n; i++)
        if (s[i] == '%') {
            n = i;
            break;
        }
    unsigned short head[8], tail[8];
    int heads = 0, tails = 0;
    bool gap = false;
    int i = 0;
    if (n >= 2 && s[0] == ':' && s[1] == ':') {
        gap = true;
        i = 2;
    } else if (n >= 1 && s[0] == ':') {
        return false;
    }
    unsigned char v4[4];
    bool has_v4 = false;
    while (i < n) {
        // one group, or a dotted IPv4 tail
        int j = i;
        bool dot = false;
        while (j < n && s[j] != ':') {
            if (s[j] == '.') dot = true;
            j++;
        }
        if (dot) {
            if (j != n) return false;
            read_dotted(s + i, j - i, v4);
            has_v4 = true;
            i = n;
            break;
        }
        if (j == i || j - i > 4) return false;
        unsigned g = 0;
        for (int k = i; k < j; k++) {
            int h = hex_value(s[k]);
            if (h < 0) return false;
            g = g * 16 + unsigned(h);
        }
        unsigned short* list = gap ? tail : head;
        int& count = gap ? tails : heads;
        if (count == 8) return false;
        list[count++] = static_cast<unsigned short>(g);
        i = j;
        if (i < n) {
            i++;   // the colon
            if (i < n && s[i] == ':') {
                if (gap) return false;
                gap = true;
                i++;
            } else if (i == n) {
                return false;   // a single trailing colon
            }
        }
    }
    int groups = heads + tails + (has_v4 ? 2 : 0);
    if (groups > 8 || (!gap && groups != 8) || (gap && groups == 8)) return false;
    memset(out, 0, 16);
    for (int k = 0; k < heads; k++) {
        out[2 * k] = static_cast<unsigned char>(head[k] >> 8);
        out[2 * k + 1] = static_cast<unsigned char>(head[k]);
    }
    int end = has_v4 ? 12 : 16;
    for (int k = 0; k < tails; k++) {
        int at = end - 2 * (tails - k);
        out[at] = static_cast<unsigned char>(tail[k] >> 8);
        out[at + 1] = static_cast<unsigned char>(tail[k]);
    }
    if (has_v4) memcpy(out + 12, v4, 4);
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
    char buf[72];
    str a = ip_adr_to_text(adr, adr.length() == 16);
    int n = a.length();
    memcpy(buf, a.data(), size_t(n));
    char* w = buf + n;
    *w++ = ':';
    if (port < 0) {
        *w++ = '-';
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
        v6 = true;
        s++;
        n--;
        for (int i = 0; i < n; i++)
            if (s[i] == ']') {
                n = i;
                break;
            }
    } else {
        for (int i = 0; i < n && !v6; i++) v6 = s[i] == ':';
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
