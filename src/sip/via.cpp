#include "sip/via.h"
#include "net/ip_port.h"
#include "sip/char_classes.h"
#include "sip/message.h"
#include "sip/text_piece.h"
#include "util/address.h"
#include <cstring>

namespace {

inline bool is_trim_byte(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

str trimmed(const str& s, int a, int b) {
    const unsigned char* d = s.udata();
    while (a < b && is_trim_byte(d[a])) a++;
    while (b > a && is_trim_byte(d[b - 1])) b--;
    return s.substr(a, b - a);
}

// Start of the second blank-separated word of s, or its length.
int second_word(const str& s) {
    const unsigned char* d = s.udata();
    int n = s.length(), i = 0;
    while (i < n && d[i] == ' ') i++;
    while (i < n && d[i] != ' ') i++;
    while (i < n && d[i] == ' ') i++;
    return i;
}

bool names_received(const unsigned char* d, int n) {
    if (n != 8) return false;
    for (int k = 0; k < 8; k++)
        if ((d[k] | 0x20) != "received"[k]) return false;
    return true;
}

// Position of the first "r" or "R" in [a, n), or n: setting the 0x20 bit
// turns no other byte into "r".
int find_r_any_case(const unsigned char* d, int a, int n) {
#ifdef __SSE2__
    const __m128i low = _mm_set1_epi8(0x20), r = _mm_set1_epi8('r');
    int at = scan_sixteens(a, n, [&](int from) {
        __m128i bytes = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + from)), low);
        return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, r)));
    });
    if (at >= 0) return at;
#endif
    while (a < n && (d[a] | 0x20) != 'r') a++;
    return a;
}

// Whether "rport" (as written) or "received" (in any letter case) occurs
// anywhere: one walk over the value finds the first letter of both.
bool mentions_rport_or_received(const unsigned char* d, int n) {
    for (int i = find_r_any_case(d, 0, n); i + 5 <= n; i = find_r_any_case(d, i + 1, n)) {
        if (d[i] == 'r' && memcmp(d + i, "rport", 5) == 0) return true;
        if (i + 8 <= n && names_received(d + i, 8)) return true;
    }
    return false;
}

// Whether the Via surely needs no change: it names no "rport" or "received"
// anywhere and its sent-by host is the plain dotted IPv4 address the request
// came from. Read in place, since nearly every request from a phone or trunk is
// of this kind; any other form (a name, IPv6, leading zeros, an rport) takes
// the full reading.
bool via_matches_source(const unsigned char* d, int n, const ip_port& remote) {
    if (remote.adr.length() != 4) return false;
    if (mentions_rport_or_received(d, n)) return false;
    int slashes = 0, i = 0;
    while (i < n && slashes < 2)
        if (d[i++] == '/') slashes++;
    if (slashes < 2) return false;
    while (i < n && is_trim_byte(d[i])) i++;
    while (i < n && d[i] != ' ') i++;
    while (i < n && d[i] == ' ') i++;
    const unsigned char* want = remote.adr.udata();
    for (int part = 0; part < 4; part++) {
        if (part > 0 && (i >= n || d[i++] != '.')) return false;
        int start = i, value = 0;
        while (i < n && d[i] >= '0' && d[i] <= '9' && i - start < 3) value = value * 10 + (d[i++] - '0');
        if (i == start || (d[start] == '0' && i - start > 1) || value != want[part]) return false;
    }
    return i == n || d[i] == ':' || d[i] == ';';
}

}  // namespace

void apply_rport_received(sip_message& message, const ip_port& remote) {
    if (message.via.empty()) return;
    const str& value = message.via[0];
    const unsigned char* d = value.udata();
    int n = value.length();
    if (via_matches_source(d, n, remote)) return;

    // The sent-by: after the second "/", the second word onward, up to the first ";".
    int slashes = 0, after = n;
    for (int i = 0; i < n; i++)
        if (d[i] == '/' && ++slashes == 2) {
            after = i + 1;
            break;
        }
    str transport_part = trimmed(value, after, n);
    str from_host = transport_part.substr(second_word(transport_part));
    int semi = from_host.find(';');
    str sent_by_raw = semi < 0 ? from_host : from_host.left(semi);
    str sent_by_host = address_host_part(sent_by_raw.trim(blank_chars));
    bool differs = host_needs_dns(sent_by_host) || ip_adr_from_text(sent_by_host) != remote.adr;

    // Walk every parameter; an empty one (";;") is dropped, the ones behind it kept.
    str params_text = semi < 0 ? str() : from_host.substr(semi + 1).trim(blank_chars);
    str rebuilt;
    bool rport_met = false, received_dropped = false;
    const unsigned char* p = params_text.udata();
    int pn = params_text.length();
    bool quoted = false;
    int start = 0;
    for (int i = 0; i <= pn; i++) {
        if (i < pn) {
            if (quoted) {
                if (p[i] == '\\') i++;
                else if (p[i] == '"') quoted = false;
                continue;
            }
            if (p[i] == '"') {
                quoted = true;
                continue;
            }
            if (p[i] != ';') continue;
        }
        str param = trimmed(params_text, start, i < pn ? i : pn);
        start = i + 1;
        if (param.empty()) continue;
        int eq = param.find('=');
        str name = eq < 0 ? param : param.left(eq);
        // Only this hop writes received into the Via it was sent: one the
        // sender wrote itself would steer the answers (which go to the first
        // received) to any address it names.
        if (names_received(name.udata(), name.length())) {
            received_dropped = true;
            continue;
        }
        rebuilt += ';';
        if (name == "rport") {
            rport_met = true;
            rebuilt += "rport=";
            rebuilt += str(remote.port);
        } else {
            rebuilt += param;
        }
    }

    str result = value;
    bool changed = false;
    if (rport_met || received_dropped) {
        int first_word_end = 0;
        while (first_word_end < n && d[first_word_end] == ' ') first_word_end++;
        while (first_word_end < n && d[first_word_end] != ' ') first_word_end++;
        result = value.left(first_word_end).trim(blank_chars);
        result += ' ';
        result += sent_by_raw;
        result += rebuilt;
        changed = true;
    }
    if (!rport_met && differs && remote.adr.length() == 4) {
        result += ";rport=";
        result += str(remote.port);
        changed = true;
    }
    if (differs) {
        str address = ip_adr_to_text(remote.adr, false);
        result += ";received=";
        result += address;
        message.received_text = address;
        changed = true;
    }
    if (changed) message.via[0] = result;
}
