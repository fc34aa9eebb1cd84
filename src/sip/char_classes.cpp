/*
 * Holds the byte sets that decide which characters may stand unescaped in SIP URI parts and
 * tokens, and the escaping that works from them. The fixed sets are computed at compile time from
 * their member texts. uri_escape takes the set as an argument, so one loop serves user, parameter
 * and header parts, and uri_unescape needs no set. Host and port splitting is passed on to the
 * network layer.
 */
#include "sip/char_classes.h"
#include "core/str.h"
#include "util/address.h"

namespace {

constexpr char_set class_of(const char* members) {
    char_set s;
    for (const char* p = members; *p; p++) {
        int c = static_cast<unsigned char>(*p);
        // Bits count from the top of each 32-bit word: "A" is 65, so it sets bit 1 from the top of
        // word 2, 0x40000000.
        s.words[c >> 5] |= 0x80000000u >> (c & 31);
    }
    return s;
}

const char hex_upper[] = "0123456789ABCDEF";
const char placeholder_prefix[] = "{x-pre-";
// Has to equal the length of the prefix text without its terminating zero.
constexpr int placeholder_prefix_length = 7;

int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

bool placeholder_at(const unsigned char* d, int n, int i) {
    // Checked first so that the comparison never reads past the end of the text.
    if (n - i < placeholder_prefix_length) return false;
    for (int k = 0; k < placeholder_prefix_length; k++)
        if (d[i + k] != static_cast<unsigned char>(placeholder_prefix[k])) return false;
    return true;
}

}  // namespace

// ":" and "@" are left out because they delimit the user part. "%" is left out too, so text that
// is already escaped gets escaped again.
constinit const char_set user_chars = class_of(
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_.!~*'()&=+$,;?/");
constinit const char_set param_chars = class_of(
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_.!~*'()[]/:&+$");
constinit const char_set header_chars = class_of(
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_.!~*'()[]/?:+$");
constexpr char token_members[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-.!%*_+`'~";
constinit const char_set token_chars = class_of(token_members);

namespace {
struct byte_flags {
    bool flags[256] = {};
    constexpr explicit byte_flags(const char* members) {
        for (const char* p = members; *p; p++) flags[static_cast<unsigned char>(*p)] = true;
    }
};
// Built from the same member text as token_chars, so the two forms cannot disagree.
constexpr byte_flags token_flags(token_members);
}  // namespace

constinit const bool* const token_byte = token_flags.flags;

char_set char_class_from_text(const str& text) {
    char_set s;
    for (int i = 0; i < text.length(); i++) s.add(text.at(i));
    return s;
}

bool is_token_char(int byte) { return token_chars.contains(byte); }

str uri_escape(const str& text, const char_set& cls) {
    const unsigned char* d = text.udata();
    int n = text.length();
    // Most parts need no escaping: hand the same value back without copying.
    int first = 0;
    while (first < n && cls.contains(d[first]) && d[first] != '{') first++;
    if (first == n) return text;
    str out;
    out.reserve(n + 16);
    out.append(text.data(), first);
    for (int i = first; i < n; i++) {
        int c = d[i];
        if (c == '{' && placeholder_at(d, n, i)) {
            int close = -1;
            for (int k = i + placeholder_prefix_length; k < n && close < 0; k++)
                if (d[k] == '}') close = k;
            // Without its closing brace the "{" alone is kept; the letters after
            // it are members of every class anyway.
            int end = close >= 0 ? close + 1 : i + 1;
            out.append(text.data() + i, end - i);
            // One before the end, because the loop's own increment follows.
            i = end - 1;
            continue;
        }
        if (cls.contains(c)) {
            out.append_char(char(c));
            continue;
        }
        // The byte 0x40, "@", becomes "%40".
        char e[3] = {'%', hex_upper[c >> 4], hex_upper[c & 15]};
        out.append(e, 3);
    }
    return out;
}

void uri_unescape(str& text) {
    int n = text.length();
    const char* d = text.data();
    int first = -1;
    for (int i = 0; i + 2 < n && first < 0; i++)
        if (d[i] == '%') first = i;
    if (first < 0) return;
    str out;
    out.reserve(n);
    out.append(d, first);
    for (int i = first; i < n; i++) {
        if (d[i] == '%' && i + 2 < n) {
            out.append_char(char(hex_pair_value(static_cast<unsigned char>(d[i + 1]),
                                                static_cast<unsigned char>(d[i + 2]))));
            // Steps over both digits, so decoded output is not decoded again: "%2541" gives "%41".
            i += 2;
            continue;
        }
        out.append_char(d[i]);
    }
    text = out;
}

unsigned char hex_pair_value(int high, int low) {
    return static_cast<unsigned char>(hex_value(high) * 16 + hex_value(low));
}

// The network layer's split of host and port follows the same rules; one
// implementation serves both names.
str address_host_part(const str& text) { return hostport_host(text); }

str address_port_part(const str& text) { return hostport_port(text); }

bool contains_nocase(const str& text, const char* word, int word_length) {
    const unsigned char* d = text.udata();
    // A word longer than the text makes last negative and the loop does not run. Setting bit 0x20
    // lowers letters and leaves digits, "-" and "." alone, but it also maps some other bytes onto
    // them (0x0D onto "-"), so a hit is a hint and not proof.
    for (int i = 0, last = text.length() - word_length; i <= last; i++) {
        int k = 0;
        while (k < word_length && (d[i + k] | 0x20) == word[k]) k++;
        if (k == word_length) return true;
    }
    return false;
}
