// STUN messages (RFC 5389, and the older layout of RFC 3489 with a 16-byte
// transaction id): the one type that parses and builds them, for the SIP UDP
// port, the tunnel, trunk keep-alives and the ICE checks of media ports. It
// lives below SIP and media so that both can use it; it owns no socket.
#pragma once
#include "core/str.h"
#include <cstdint>

constexpr int stun_binding_request = 0x0001;
constexpr int stun_binding_success = 0x0101;

enum stun_attribute : int {
    stun_mapped_address = 0x0001,
    stun_response_address = 0x0002,
    stun_change_request = 0x0003,
    stun_source_address = 0x0004,
    stun_changed_address = 0x0005,
    stun_username = 0x0006,
    stun_password = 0x0007,
    stun_message_integrity = 0x0008,
    stun_error_code = 0x0009,
    stun_unknown_attributes = 0x000A,
    stun_reflected_from = 0x000B,
    stun_realm = 0x0014,
    stun_nonce = 0x0015,
    stun_xor_mapped_address = 0x0020,
    stun_priority = 0x0024,
    stun_use_candidate = 0x0025,
    stun_fingerprint = 0x8028,
    stun_ice_controlled = 0x8029,
    stun_ice_controlling = 0x802A,
};

class stun_message {
public:
    str raw;
    str integrity_key;
    bool add_fingerprint = false;
    uint32_t type = 0;
    str transaction_id;
    bool cookie_form = true;
    str unknown_required;   // 2 bytes per unknown type below 0x8000

    static stun_message create(uint32_t type, const str& id, bool cookie_form);
    static stun_message from_bytes(const str& bytes, bool cookie_form);
    // Never fails and never reads past the bytes given.
    void parse(const str& bytes);
    void set_integrity_key(const str& key) { integrity_key = key; }
    void set_fingerprint() { add_fingerprint = true; }
    str to_bytes();
    bool check_integrity(const str& key) const;
    bool check_fingerprint() const;
    // Appends the attribute to raw; pad is the padding byte (RFC 5389 lets a
    // sender choose it; 0 unless a fixed message is reproduced).
    void append_attribute(const str& value, int attribute_type, char pad = 0);
    // Appends MESSAGE-INTEGRITY and FINGERPRINT to raw as configured, fixing the
    // length field; to_bytes ends with it.
    void seal();

    // The slot of a known attribute type; nullptr for an unknown one.
    str* slot(int attribute_type);
    const str* slot(int attribute_type) const;
    str get(int attribute_type) const;
    void set(int attribute_type, const str& value);

private:
    // 0x0001-0x0015 (21 slots), 0x0020, 0x0024, 0x0025, 0x8028, 0x8029, 0x802A.
    str slots[27];
    bool parsed_fingerprint = false;
};

// family 1 (IPv4) or 2 (IPv6): zero byte, family, port, address bytes.
str stun_address_value(int family, const str& address, int port);
// An 8-byte IPv4 value into address and port; false (logged) otherwise.
bool stun_extract_address(const str& value, str& address, int& port);
// XOR-MAPPED-ADDRESS of an address (4 or 16 bytes) for a transaction id.
str stun_xor_address_value(const str& address, int port, const str& transaction_id);
uint32_t stun_message_type(const str& raw);
int stun_message_length(const str& raw);
bool stun_has_magic_cookie(const str& raw);
bool stun_has_legacy_cookie(const str& raw);
uint32_t stun_read_u16(const str& text, int at);
uint32_t stun_read_u32(const str& text, int at);
str stun_u32_bytes(uint32_t v);
