// The cipher half of SRTP and SRTCP (RFC 3711): an AES-128 of its own for the
// media thread, the AES counter-mode keystream and the session key derivation
// (key derivation rate 0). One keystream serves one stream kind of one stream.
#pragma once
#include "core/str.h"
#include <cstdint>

// The owner writes counter_block (salt XOR SSRC and packet index, block
// counter zero) before each packet, then calls crypt on the payload.
class srtp_keystream {
public:
    unsigned char counter_block[16];     // bytes 14 (high) and 15: the block counter
    unsigned char base_block[16];        // the salt as loaded, block counter zero
    unsigned char keystream_block[16];   // the last keystream block made
    uint32_t marker;                     // the owner's: 9159 once keys are loaded
    int32_t remaining;                   // unused bytes of keystream_block; 0 between calls
    unsigned char round_keys[176];
    str salt;
    str key;
    str session_key;        // 16 bytes
    str session_auth_key;   // 20 bytes, for HMAC-SHA1
    str session_salt;       // 16 bytes; RFC 3711 uses the first 14

    srtp_keystream();
    // Loads the cipher key (its first 16 bytes) and the salt (its first 16
    // bytes, zeros beyond its length) with the block counter at zero.
    void set_key(const str& cipher_key, const str& cipher_salt);
    // Derive the session keys from the master key of the preceding set_key and
    // install them: SRTP labels 0, 2, 1; SRTCP labels 3, 5, 4.
    void derive_rtp_keys(const str& master_salt);
    void derive_rtcp_keys(const str& master_salt);
    // data XOR the keystream. Every call starts a fresh block at the current
    // counter, so n bytes use ceil(n / 16) counter values.
    str crypt(const str& data);
    // keystream_block = AES(counter_block), remaining = 16, counter + 1 (mod 2^16).
    void next_block();

private:
    void derive(const str& master_salt, int key_label, int salt_label, int auth_label);
};

void srtp_aes_init_tables();
void srtp_aes128_expand_key(const unsigned char key[16], unsigned char round_keys[176]);
void srtp_aes128_encrypt_block(unsigned char block[16], const unsigned char round_keys[176]);

// Tests only: true makes crypt use the table-driven cipher even where the
// processor has AES-NI.
void srtp_force_portable(bool on);
