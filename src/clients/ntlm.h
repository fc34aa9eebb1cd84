// The client side of NTLM authentication: the NEGOTIATE message, the reading
// of a CHALLENGE, the AUTHENTICATE message with NTLMv1 (DES) or NTLMv2
// responses and an optional encrypted session key, and datagram-style
// signatures; with the unit's own DES. No exchange of the system uses it yet.
#pragma once
#include "core/str.h"
#include <cstdint>

constexpr uint32_t ntlm_negotiate_unicode = 0x1;
constexpr uint32_t ntlm_negotiate_oem = 0x2;
constexpr uint32_t ntlm_request_target = 0x4;
constexpr uint32_t ntlm_negotiate_sign = 0x10;
constexpr uint32_t ntlm_negotiate_datagram = 0x40;
constexpr uint32_t ntlm_negotiate_ntlm = 0x200;
constexpr uint32_t ntlm_negotiate_always_sign = 0x8000;
constexpr uint32_t ntlm_negotiate_ntlm2_key = 0x80000;
constexpr uint32_t ntlm_request_init_response = 0x100000;
constexpr uint32_t ntlm_negotiate_target_info = 0x800000;
constexpr uint32_t ntlm_negotiate_128 = 0x20000000;
constexpr uint32_t ntlm_negotiate_key_exchange = 0x40000000;

class ntlm_context {
public:
    bool parsed = false;
    int64_t time = 0;
    bool use_v2 = false;
    uint32_t flags = 0;
    str server_challenge;
    str client_challenge;
    uint32_t payload_offset = 0;
    str session_base_key;
    str exported_session_key;
    str target_name;
    str target_info;
    str nb_domain, nb_computer, dns_domain, dns_computer;
    str timestamp;

    // A Base64 CHALLENGE_MESSAGE; every reference and AV pair is checked
    // against the message, and one that overruns leaves parsed false.
    ntlm_context(const str& challenge, bool v2, int64_t seconds);
    bool has_flags(uint32_t mask) const { return (flags & mask) == mask; }
    bool has_128_ess() const { return has_flags(ntlm_negotiate_128 | ntlm_negotiate_ntlm2_key); }
};

// 32 raw bytes.
str ntlm_negotiate_message();
// Base64 without line breaks; sets the context's flags and keys.
str ntlm_authenticate_message(ntlm_context& context, const str& user, const str& password);
// 32 lower-case hexadecimal digits each.
str ntlm_sign(const str& message, const str& key);
str ntlm_sign_ess(const str& message, const str& signing_key, const str& sealing_key);
str ntlm_flags_text(const ntlm_context& context);

struct des_context {
    uint32_t encrypt_keys[32];
    uint32_t decrypt_keys[32];
};
void des_set_key(des_context& context, const str& key);
// False, with nothing set, for a piece that is not 7 bytes long.
bool des_key_from_7_bytes(des_context& context, const str& seven);
str des_encrypt_block(const des_context& context, const str& block);

// Tests: the source of the random session key and client challenge (nullptr
// restores the OS random source).
void ntlm_random_source_replace(str (*source)(int n));
