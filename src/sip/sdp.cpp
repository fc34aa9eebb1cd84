/*
 * Turns the text of an SDP body into an sdp object and back, and answers questions about its media
 * and attributes. parse walks the text once by byte positions, and the helpers at the top cut
 * fields out of those ranges through a piece_source. Lines after an m= line belong to that media
 * section, those before it to the session. The lookups scan the stored lines anew on each call, so
 * changes to the lists take effect at once. to_text prints placeholders for the address type, and
 * picks the media protocol from the attributes where it was left open.
 */
#include "sip/sdp.h"
#include "net/ip_port.h"
#include "sip/text_piece.h"
#include "util/random.h"
#include "util/text.h"
#include <cstring>

namespace {

// A tab is an ordinary character inside a field but a separator between words. The two tests are
// therefore not interchangeable.
inline bool is_field_end(int c) { return c == ' ' || c == '\r' || c == '\n'; }
inline bool is_word_sep(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Finds field n (from 0) of the value [a, b): fields are separated by runs of
// blanks and also end at CR or LF. False when there is no such field.
bool field_range(const unsigned char* d, int a, int b, int n, int& fs, int& fe) {
    int i = a;
    for (int k = 0;; k++) {
        while (i < b && d[i] == ' ') i++;
        if (i >= b || d[i] == '\r' || d[i] == '\n') return false;
        int s = i;
        while (i < b && !is_field_end(d[i])) i++;
        if (k == n) {
            fs = s;
            fe = i;
            return true;
        }
    }
}

// A missing field empties the target, so no earlier value survives a line that is too short.
void set_field(str& field, const piece_source& text, int a, int b, int n) {
    int fs, fe;
    if (field_range(text.text().udata(), a, b, n, fs, fe)) text.into(field, fs, fe);
    else if (!field.empty()) field.clear();
}

// All four direction lines are exactly 10 bytes long. Testing the length first keeps memcmp inside
// the line, and it makes "a=sendrecv" with a trailing blank an ordinary attribute.
bool is_direction_line(const unsigned char* d, int n) {
    return n == 10 && d[0] == 'a' && d[1] == '=' &&
           (memcmp(d, "a=sendrecv", 10) == 0 || memcmp(d, "a=sendonly", 10) == 0 ||
            memcmp(d, "a=recvonly", 10) == 0 || memcmp(d, "a=inactive", 10) == 0);
}

bool starts_with_bytes(const str& s, const char* p) {
    size_t n = strlen(p);
    return size_t(s.length()) >= n && memcmp(s.data(), p, n) == 0;
}

// Compares beginnings only, so "a=crypto" finds "a=crypto:1 ..." as well.
bool has_line_starting(const std::vector<str>& lines, const char* prefix) {
    for (const str& l : lines)
        if (starts_with_bytes(l, prefix)) return true;
    return false;
}

void add_line(str& out, const str& line) {
    out += line;
    out.append("\r\n", 2);
}

void add_line(str& out, const char* prefix, const str& value) {
    out += prefix;
    out += value;
    out.append("\r\n", 2);
}

// The element is added empty and then filled in place, which spares a temporary string for each
// line.
void push_line(std::vector<str>& lines, const piece_source& text, int a, int b) {
    if (lines.empty()) lines.reserve(8);
    lines.emplace_back();
    text.into(lines.back(), a, b);
}

// m= value [a, b): type, port and protocol, then the formats split at blanks
// up to the first empty field.
void read_media_line(sdp_media& m, const piece_source& text, int a, int b) {
    // The value is read twice: first type, port and protocol split at spaces only, then the start
    // of the formats found by skipping three words separated by any blank. "audio 5004 RTP/AVP 0
    // 101" gives the three fields and the formats "0" and "101".
    const unsigned char* d = text.text().udata();
    str* fields[3] = {&m.type, &m.port, &m.proto};
    int i = a;
    for (int k = 0; k < 3; k++) {
        while (i < b && d[i] == ' ') i++;
        // A short line leaves the remaining fields as they were, which is empty for the new
        // section that parse passes in.
        if (i >= b) break;
        int s = i;
        i = find_byte(d, i, b, ' ');
        text.into(*fields[k], s, i);
    }
    // The formats follow the third word, words being separated by any blank.
    i = a;
    for (int k = 0; k < 3; k++) {
        while (i < b && is_word_sep(d[i])) i++;
        while (i < b && !is_word_sep(d[i])) i++;
    }
    while (i < b && is_word_sep(d[i])) i++;
    if (i >= b) return;
    m.formats.reserve(8);
    // Exactly one space separates two formats. In "0  101" the second space makes an empty field,
    // which ends the list after "0".
    for (;;) {
        int s = i;
        while (i < b && d[i] != ' ') i++;
        if (i == s) return;
        m.formats.emplace_back();
        text.into(m.formats.back(), s, i);
        if (i >= b) return;
        i++;
    }
}

// o= value: user, session id, version and (sixth field) address.
void read_origin(sdp& s, const piece_source& text, int a, int b) {
    const unsigned char* d = text.text().udata();
    str* fields[6] = {&s.origin_user, &s.session_id, &s.session_version, nullptr, nullptr, &s.origin_address};
    int i = a;
    for (int k = 0; k < 6; k++) {
        while (i < b && d[i] == ' ') i++;
        if (i >= b || d[i] == '\r' || d[i] == '\n') {
            // The loop goes on with the same k, so it clears the missing field and those after it.
            // "alice 42" sets user and session id and empties version and address.
            for (; k < 6; k++)
                if (fields[k] && !fields[k]->empty()) fields[k]->clear();
            return;
        }
        int st = i;
        i = find_byte(d, i, b, ' ');   // a line holds no CR or LF
        if (fields[k]) text.into(*fields[k], st, i);
    }
}

}  // namespace

namespace {

// "a=" + name + ":" at the start of the line; the rest after it.
bool attribute_value(const str& line, const char* name, str& value) {
    size_t n = strlen(name);
    // Counts "a=", the name and the colon: for "ptime" it is 8, and "a=ptime:20" yields "20". The
    // colon must follow directly, so a longer name that begins the same way does not match.
    int prefix = int(n) + 3;
    if (line.length() < prefix || line.at(0) != 'a' || line.at(1) != '=' ||
        memcmp(line.data() + 2, name, n) != 0 || line.at(prefix - 1) != ':')
        return false;
    value = line.substr(prefix);
    return true;
}

// The value is left alone when nothing matches, so callers pass in an empty string to get an empty
// result.
bool first_attribute(const std::vector<str>& lines, const char* name, str& value) {
    for (const str& l : lines)
        if (attribute_value(l, name, value)) return true;
    return false;
}

// The line's attribute name (between "a=" and the first colon) is rtpmap and
// its value starts with the payload type as a word.
// Every offer's formats are looked up here, one scan of the section each: the
// word is compared in place with the type's decimal text.
bool is_rtpmap_of(const str& line, int payload_type) {
    constexpr int prefix = 9;   // "a=rtpmap:"
    int n = line.length();
    const char* d = line.data();
    if (n < prefix || memcmp(d, "a=rtpmap:", prefix) != 0) return false;
    // Room for a sign and the ten digits of a 32-bit number, with no terminator. The digits are
    // written from the end backwards, and t is the index of the first one.
    char text[12];
    int t = sizeof text;
    // Negating in unsigned arithmetic is defined even for the smallest int, whose positive value
    // an int cannot hold.
    unsigned v = payload_type < 0 ? 0u - unsigned(payload_type) : unsigned(payload_type);
    do text[--t] = char('0' + v % 10);
    while ((v /= 10) != 0);
    if (payload_type < 0) text[--t] = '-';
    int i = prefix;
    while (i < n && d[i] == ' ') i++;
    int e = i;
    while (e < n && d[e] != ' ') e++;
    // The lengths must agree before the bytes are compared, so 10 does not match "101". For
    // "a=rtpmap:101 telephone-event/8000" i is 9, e is 12 and t is 9, which makes three bytes on
    // both sides.
    return e - i == int(sizeof text) - t && memcmp(d + i, text + t, size_t(e - i)) == 0;
}

}  // namespace

// In SDP, port 0 marks a stream that is refused or switched off.
bool sdp_media::is_active() const { return port.to_int() > 0; }

// The name matches as a beginning, so "rtcp" also finds a line "a=rtcp-mux".
bool sdp_media::has_attribute(const char* name) const {
    size_t n = strlen(name);
    for (const str& l : attributes)
        if (size_t(l.length()) >= n + 2 && l.at(0) == 'a' && l.at(1) == '=' && memcmp(l.data() + 2, name, n) == 0)
            return true;
    return false;
}

// A line with nothing after its colon and a line that is absent both give an empty string;
// has_attribute tells them apart.
str sdp_media::attribute(const char* name) const {
    str value;
    first_attribute(attributes, name, value);
    return value;
}

std::vector<str> sdp_media::attributes_named(const char* name) const {
    std::vector<str> values;
    str value;
    for (const str& l : attributes)
        if (attribute_value(l, name, value)) values.push_back(value);
    return values;
}

// Cuts off only the 9 bytes of "a=rtpmap:", so the payload type stays at the front of the result.
str sdp_media::rtpmap(int payload_type) const {
    for (const str& l : attributes)
        if (is_rtpmap_of(l, payload_type)) return l.substr(9);
    return str();
}

// Removes the first matching line only and returns at once, because erasing shifts the lines
// behind it. The entry in formats stays and is the caller's to remove.
void sdp_media::remove_rtpmap(int payload_type) {
    for (size_t i = 0; i < attributes.size(); i++) {
        if (!is_rtpmap_of(attributes[i], payload_type)) continue;
        attributes.erase(attributes.begin() + long(i));
        return;
    }
}

str sdp_media::ptime() const { return attribute("ptime"); }

// Compares the text as written and the lists in order, so the same attributes in another order
// count as a difference.
bool sdp_media::operator==(const sdp_media& o) const {
    return type == o.type && port == o.port && proto == o.proto && formats == o.formats &&
           attributes == o.attributes && direction == o.direction;
}

sdp::sdp() : origin_user("-"), session_id(random_int()), timing("0 0"), session_name("-") {}

void sdp::reset() {
    type.clear();
    origin_user = str("-");
    session_id = str(random_int());
    session_version.clear();
    origin_address.clear();
    timing = str("0 0");
    session_name = str("-");
    bandwidth.clear();
    connection_address.clear();
    attributes.clear();
    media.clear();
}

bool sdp::has_media(const char* type) const {
    for (const sdp_media& m : media)
        if (m.type == type) return true;
    return false;
}

// The result refers into the media list, so it must not be kept across a change to that list.
const sdp_media& sdp::find_media(const char* type) const {
    static const sdp_media none;
    for (const sdp_media& m : media)
        if (m.type == type) return m;
    return none;
}

str sdp::media_port(const char* type) const { return find_media(type).port; }

// The set merges sections and drops duplicates and order. A 0 in it can be payload type 0 or a
// format that is a word, such as "t38".
std::set<int> sdp::payload_types(const char* type) const {
    std::set<int> types;
    for (const sdp_media& m : media)
        if (m.type == type)
            for (const str& f : m.formats) types.insert(f.to_int());
    return types;
}

bool sdp::is_empty() const { return media.empty() || media.front().formats.empty(); }

str sdp::audio_direction() const {
    const sdp_media& audio = find_media("audio");
    // Covers both a missing audio section and one without a direction line; SDP takes sendrecv as
    // the default.
    if (!audio.direction.starts_with("a=")) return str("sendrecv");
    return audio.direction.substr(2);
}

// The word is stored unchecked and printed as it stands, so it has to be one of the four SDP
// directions.
void sdp::set_audio_direction(const str& word) {
    for (sdp_media& m : media)
        if (m.type == "audio") m.direction = str("a=") + word;
}

// The colon is required here, unlike in sdp_media: a session flag line such as "a=ice-lite" is not
// found.
bool sdp::has_attribute(const char* name) const {
    str value;
    return first_attribute(attributes, name, value);
}

str sdp::attribute(const char* name) const {
    str value;
    first_attribute(attributes, name, value);
    return value;
}

sdp sdp::from_text(const str& text) {
    // The tag constructor skips the defaults, so a value missing from the text stays empty and no
    // random session id is drawn for it.
    sdp s{unset_tag{}};
    s.parse(text);
    return s;
}

void sdp::parse(const str& whole) {
    const piece_source text(whole);
    const unsigned char* d = whole.udata();
    int n = whole.length();
    bool seen_o = false, seen_s = false, seen_t = false, seen_b = false, seen_c = false;
    // Kept as a position until an m= line needs it. A later direction line of the session replaces
    // an earlier one, and neither goes into the session's attributes.
    int direction_start = -1;   // the session's direction line
    sdp_media* current = nullptr;
    int pos = 0;
    while (pos < n) {
        int ls = pos;
        int le = find_line_end(d, pos, n);
        pos = skip_line_end(d, le, n);
        int len = le - ls;
        const unsigned char* l = d + ls;
        if (len < 2 || l[1] != '=') continue;   // no line type: kept nowhere
        // The session values come from the first line of their type anywhere.
        switch (l[0] | 0x20) {
        case 'o':
            if (!seen_o) {
                seen_o = true;
                read_origin(*this, text, ls + 2, le);
            }
            break;
        case 's':
            if (!seen_s) {
                seen_s = true;
                text.into(session_name, ls + 2, le);
            }
            break;
        case 't':
            if (!seen_t) {
                seen_t = true;
                text.into(timing, ls + 2, le);
            }
            break;
        case 'b':
            if (!seen_b) {
                seen_b = true;
                text.into(bandwidth, ls + 2, le);
            }
            break;
        // The first c= line counts even when it stands inside a media section. There it is also
        // kept whole among that section's attributes, because the code goes on below the switch.
        // The address is the third field, hence index 2.
        case 'c':
            if (!seen_c) {
                seen_c = true;
                set_field(connection_address, text, ls + 2, le, 2);
            }
            break;
        default:
            break;
        }
        // Only a lower case m opens a section, while the session values above accept either case.
        if (l[0] == 'm') {
            if (media.empty()) media.reserve(2);
            media.emplace_back();
            // Taken anew for each section, since growing the list may move its elements and leave
            // an older pointer dangling.
            current = &media.back();
            read_media_line(*current, text, ls + 2, le);
            // A section starts with the session's direction, and a direction line of its own
            // overwrites it below. With "a=sendonly" in the session, a section without its own
            // line becomes sendonly.
            if (direction_start >= 0) text.into(current->direction, direction_start, direction_start + 10);
            continue;
        }
        // Before the first m= line only attribute and direction lines are stored; other types,
        // beyond the values taken in the switch, are dropped.
        if (!current) {
            if (is_direction_line(l, len)) direction_start = ls;
            else if (l[0] == 'a') push_line(attributes, text, ls, le);
            continue;
        }
        if (is_direction_line(l, len)) text.into(current->direction, ls, le);
        else push_line(current->attributes, text, ls, le);
    }
}

str sdp::to_text() const {
    str out;
    out.reserve(256);
    out.append("v=0\r\n", 5);
    out.append("o=", 2);
    out += origin_user;
    out += ' ';
    out += session_id;
    out += ' ';
    out += session_version;
    out.append(" IN {x-pre-ipv} ", 16);
    out += origin_address;
    out.append("\r\n", 2);
    if (session_name.empty() || session_name == "-") out.append("s=-\r\n", 5);
    else add_line(out, "s=", session_name);
    // SDP prescribes the order of the lines: connection, bandwidth and timing follow the session
    // name, and attributes come before the media.
    add_line(out, "c=IN {x-pre-ipv} ", connection_address);
    if (!bandwidth.empty()) add_line(out, "b=", bandwidth);
    add_line(out, "t=", timing);
    for (const str& a : attributes) add_line(out, a);
    for (const sdp_media& m : media) {
        out.append("m=", 2);
        out += m.type;
        out += ' ';
        out += m.port;
        out += ' ';
        // The placeholder is settled by the section's keys. ICE credentials win over a crypto line
        // when both are present, and with neither the stream is plain RTP. Any other protocol is
        // printed as it was read or set.
        if (m.proto == "{x-pre-avp}") {
            if (has_line_starting(m.attributes, "a=ice-pwd")) out += "UDP/TLS/RTP/SAVPF";
            else if (has_line_starting(m.attributes, "a=crypto")) out += "RTP/SAVP";
            else out += "RTP/AVP";
        } else {
            out += m.proto;
        }
        // An m= line needs at least one format to be valid, so a section without formats is
        // printed with 0.
        if (m.formats.empty()) out.append(" 0", 2);
        for (const str& f : m.formats) {
            out += ' ';
            out += f;
        }
        out.append("\r\n", 2);
        for (const str& a : m.attributes) add_line(out, a);
        // The direction is held apart from the attributes and printed once per section, as the
        // last line.
        if (!m.direction.empty()) add_line(out, m.direction);
    }
    return out;
}

// Session id and version take part, so a description and its next version are unequal even when
// their media agree.
bool sdp::operator==(const sdp& o) const {
    return origin_user == o.origin_user && session_id == o.session_id && session_version == o.session_version &&
           origin_address == o.origin_address && timing == o.timing && session_name == o.session_name &&
           bandwidth == o.bandwidth && connection_address == o.connection_address && attributes == o.attributes &&
           media == o.media;
}

int sdp_port_number(const str& text) {
    if (text.empty() || !text.is_integer()) return 0;
    int64_t n = text.to_long();
    // Zero stands for unset, so "0", "70000" and "abc" all come out the same. The range is checked
    // in 64 bits before narrowing to int.
    return n >= 1 && n <= 65535 ? int(n) : 0;
}

// Only address literals are converted; a host name gives the empty result.
str sdp_address_bytes(const str& text) { return is_ip_literal(text) ? ip_adr_from_text(text) : str(); }

str sdp_connection_address(const str& rest) {
    // Upper case lets "in ip4" match as well, and the address is put into lower case again before
    // it is parsed. Words after the third are ignored.
    std::vector<str> parts = str_split(rest.trim(str(" \t\r\n")).to_upper(), ' ', -1);
    if (parts.size() < 3 || parts[0] != "IN" || (parts[1] != "IP4" && parts[1] != "IP6")) return str();
    return sdp_address_bytes(parts[2].to_lower());
}
