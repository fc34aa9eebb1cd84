/*
 * Builds and parses STUN messages in two header forms, chosen by cookie_form: with the magic
 * cookie and without. Both directions meet in the slots, one value per known attribute type: parse
 * fills them from a datagram, and to_bytes writes them out in a fixed order before seal adds
 * integrity and fingerprint. raw keeps the bytes of the last parse or to_bytes, and
 * check_integrity and check_fingerprint compute over raw, not over the slots.
 */
#include "net/stun_message.h"
#include "core/format.h"
#include "core/log.h"
#include "crypto/hmac.h"
#include "util/png.h"
#include "util/random.h"

namespace {

const unsigned char magic[4] = {0x21, 0x12, 0xA4, 0x42};

// Maps types to dense positions: 0x0001 to 0x0015 become 0 to 20, the others follow up to 26. A
// new type needs a further position here and room in slots. For -1 slot() returns null, so get
// gives empty text and set does nothing.
int slot_index(int t) {
    if (t >= 0x0001 && t <= 0x0015) return t - 1;
    switch (t) {
    case 0x0020: return 21;
    case 0x0024: return 22;
    case 0x0025: return 23;
    case 0x8028: return 24;
    case 0x8029: return 25;
    case 0x802A: return 26;
    default: return -1;
    }
}

void put16(str& out, uint32_t v) {
    out += char((v >> 8) & 0xFF);
    out += char(v & 0xFF);
}

void set16(str& text, int at, uint32_t v) {
    char* w = text.writable_data();
    w[at] = char((v >> 8) & 0xFF);
    w[at + 1] = char(v & 0xFF);
}

// The order in which the slots are written.
const int write_order[] = {0x000F, 0x0001, 0x0020, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006,
                           0x0007, 0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x000E, 0x0010,
                           0x0011, 0x0012, 0x0013, 0x0014, 0x0015, 0x8029};

str hmac_of(const str& key, const str& bytes) { return hmac_sha1(key, bytes); }

}  // namespace

uint32_t stun_read_u16(const str& text, int at) { return uint32_t(text.at(at)) << 8 | uint32_t(text.at(at + 1)); }

uint32_t stun_read_u32(const str& text, int at) { return stun_read_u16(text, at) << 16 | stun_read_u16(text, at + 2); }

str stun_u32_bytes(uint32_t v) {
    str out;
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
    return out;
}

uint32_t stun_message_type(const str& raw) { return stun_read_u16(raw, 0); }

// The length field leaves out the 20 header bytes, so a field of 8 gives 28; 0 means that there
// are too few bytes for a header.
int stun_message_length(const str& raw) { return raw.length() >= 20 ? 20 + int(stun_read_u16(raw, 2)) : 0; }

bool stun_has_magic_cookie(const str& raw) {
    return raw.length() >= 8 && raw.at(4) == magic[0] && raw.at(5) == magic[1] && raw.at(6) == magic[2] &&
           raw.at(7) == magic[3];
}

bool stun_has_legacy_cookie(const str& raw) {
    return raw.length() >= 28 && raw.at(24) == 0x72 && raw.at(25) == 0xC6 && raw.at(26) == 0x4B && raw.at(27) == 0xC6;
}

str stun_address_value(int family, const str& address, int port) {
    str out;
    out += char(0);
    out += char(family);
    put16(out, uint32_t(port));
    out += address;
    return out;
}

str stun_xor_address_value(const str& address, int port, const str& transaction_id) {
    // Cookie and transaction id form the mask, 4 + 12 = 16 bytes, enough for an IPv6 address; an
    // IPv4 address uses just the cookie. The port is mixed with the cookie's first two bytes.
    str mask = str(reinterpret_cast<const char*>(magic), 4) + transaction_id;
    str x;
    for (int i = 0; i < address.length(); i++) x += char(address.at(i) ^ mask.at(i));
    return stun_address_value(address.length() == 16 ? 2 : 1, x, port ^ 0x2112);
}

bool stun_extract_address(const str& value, str& address, int& port) {
    if (value.length() != 8) {
        LOG_AT(log_sip, 2, 0, format_text("Cannot extract address (wrong size %d)", {format_arg_int(value.length())}));
        return false;
    }
    if (value.at(1) != 1) {
        LOG_AT(log_sip, 2, 0, str("Cannot extract address (No IPv4 address)"));
        return false;
    }
    port = int(stun_read_u16(value, 2));
    address = value.substr(4, 4);
    return true;
}

stun_message stun_message::create(uint32_t type, const str& id, bool cookie_form) {
    stun_message m;
    m.type = type;
    m.cookie_form = cookie_form;
    m.transaction_id = id.empty() ? random_base36_string(cookie_form ? 12 : 16) : id;
    return m;
}

stun_message stun_message::from_bytes(const str& bytes, bool cookie_form) {
    stun_message m;
    m.cookie_form = cookie_form;
    m.parse(bytes);
    return m;
}

str* stun_message::slot(int t) {
    int i = slot_index(t);
    return i < 0 ? nullptr : &slots[i];
}

const str* stun_message::slot(int t) const {
    int i = slot_index(t);
    return i < 0 ? nullptr : &slots[i];
}

str stun_message::get(int t) const {
    const str* s = slot(t);
    return s ? *s : str();
}

void stun_message::set(int t, const str& value) {
    if (str* s = slot(t)) *s = value;
}

void stun_message::parse(const str& bytes) {
    raw = bytes;
    int n = bytes.length();
    type = stun_read_u16(bytes, 0);
    int length = int(stun_read_u16(bytes, 2));
    for (str& s : slots) s.clear();
    unknown_required.clear();
    parsed_fingerprint = false;
    int area;
    if (cookie_form) {
        // The id gets what the length field leaves over: 28 bytes with a length of 8 leave 12
        // after the 8 bytes of type, length and cookie. The clamps below handle a length field
        // that does not fit the datagram.
        int id_length = n - length - 8;
        if (id_length < 0) id_length = 0;
        if (8 + id_length > n) id_length = n > 8 ? n - 8 : 0;
        transaction_id = bytes.substr(8, id_length);
        area = 20;
    } else {
        int id_length = n - length - 4;
        if (id_length < 0) id_length = 0;
        if (4 + id_length > n) id_length = n > 4 ? n - 4 : 0;
        transaction_id = bytes.substr(4, id_length);
        area = 4 + id_length;
    }
    int at = area;
    while (at < n) {
        // Every read is bounded by the datagram: a header cut short ends the
        // attributes, a value cut short keeps what is there.
        if (n - at < 4) break;
        int t = int(stun_read_u16(bytes, at));
        int l = int(stun_read_u16(bytes, at + 2));
        int available = n - at - 4;
        str value = bytes.substr(at + 4, l < available ? l : available);
        // Values are padded to four bytes, but l leaves the padding out: l = 5 moves on by 4 + 5 +
        // 3 = 12.
        at += 4 + l + ((4 - l % 4) % 4);
        if (str* s = slot(t)) {
            *s = t == stun_use_candidate ? str("use-candidate") : value;
            if (t == stun_fingerprint) parsed_fingerprint = true;
            continue;
        }
        LOG_AT(log_sip, 9, 0, format_text("STUN: Ignore message attribute type %d", {format_arg_int(t)}));
        // Types up to 0x7FFF are those a receiver must understand, so they are collected, two
        // bytes each; higher ones may be ignored.
        if (t <= 0x7FFF) put16(unknown_required, uint32_t(t));
    }
}

void stun_message::append_attribute(const str& value, int attribute_type, char pad) {
    put16(raw, uint32_t(attribute_type));
    put16(raw, uint32_t(value.length()));
    raw += value;
    for (int i = value.length() % 4; i != 0 && i < 4; i++) raw += pad;
}

void stun_message::seal() {
    int header = cookie_form ? 20 : 4 + transaction_id.length();
    int attributes = raw.length() - header;
    if (!integrity_key.empty()) {
        // The hash covers the header, so the length must already count the integrity attribute, 4
        // + 20 = 24 bytes, but not yet the fingerprint.
        set16(raw, 2, uint32_t(attributes + 24));
        append_attribute(hmac_of(integrity_key, raw), stun_message_integrity);
    } else {
        set16(raw, 2, uint32_t(attributes));
    }
    if (add_fingerprint) {
        // The fingerprint covers everything before it, with the length now raised by its own 8
        // bytes, so it has to come last.
        set16(raw, 2, uint32_t(raw.length() + 8 - 20));
        append_attribute(stun_u32_bytes(crc32(raw) ^ 0x5354554Eu), stun_fingerprint);
    }
}

str stun_message::to_bytes() {
    raw.clear();
    put16(raw, type);
    put16(raw, 0);
    if (cookie_form) raw += str(reinterpret_cast<const char*>(magic), 4);
    raw += transaction_id;
    for (int t : write_order) {
        const str* s = slot(t);
        if (s && !s->empty()) append_attribute(*s, t);
    }
    // The stored text is a mere presence mark, so the attribute is written here with an empty
    // value and not by the loop.
    if (!get(stun_use_candidate).empty()) append_attribute(str(), stun_use_candidate);
    seal();
    return raw;
}

bool stun_message::check_integrity(const str& key) const {
    int n = raw.length();
    // The integrity attribute must be the last, or stand right before the fingerprint: 24 bytes
    // from the end, or 24 + 8 = 32.
    int p = parsed_fingerprint ? n - 32 : n - 24;
    if (p < 20 || stun_read_u16(raw, p) != stun_message_integrity || stun_read_u16(raw, p + 2) != 20) return false;
    str covered = raw.left(p);
    // Restores the length the sender hashed, which ended with the integrity attribute: (p + 24) -
    // 20 = p + 4. The change goes into a copy, so raw stays as received.
    set16(covered, 2, uint32_t(p + 4));
    return constant_time_equal(hmac_of(key, covered), raw.substr(p + 4, 20));
}

bool stun_message::check_fingerprint() const {
    int n = raw.length();
    int p = n - 8;
    if (p < 20 || stun_read_u16(raw, p) != stun_fingerprint || stun_read_u16(raw, p + 2) != 4) return false;
    return constant_time_equal(stun_u32_bytes(crc32(raw.left(p)) ^ 0x5354554Eu), raw.substr(p + 4, 4));
}
