// The AES block cipher (128-, 192- and 256-bit keys) applied to byte texts in
// CBC, CFB-128 and GCM. One context serves one direction of a connection, or
// is re-keyed for every value (the encrypted table cells).
#pragma once
#include <cstdint>

class str;

constexpr int aes_mode_cbc = 0;
constexpr int aes_mode_cfb = 1;
constexpr int aes_mode_gcm = 3;

// Use: init, optionally set_nonce_xor, one key setter, then encrypt (after
// set_encrypt_key) or decrypt (after set_decrypt_key) any number of times.
// CBC and CFB carry their chaining register from call to call.
class aes_context {
public:
    aes_context();
    // 128, 192 or 256 bits; another size leaves the context without a key
    // schedule, and encrypt and decrypt then give empty texts.
    void init(int key_bits, int mode);
    // GCM nonce forming: 1 XORs the 8-byte nonce into bytes 4..11 of the IV
    // (TLS 1.3), 0 writes it there (TLS 1.2 explicit nonce). Set before the key.
    void set_nonce_xor(int flag);
    void set_encrypt_key(const str& key, const str& iv);
    void set_decrypt_key(const str& key, const str& iv);
    // additional and nonce are read in GCM only. GCM encryption appends the
    // 16-byte tag; GCM decryption gives an empty text on a tag mismatch.
    // An empty input gives an empty output in every mode.
    str encrypt(const str& input, const str& additional, const str& nonce);
    str decrypt(const str& input, const str& additional, const str& nonce);
    // Loads a new 16-byte IV (CBC and CFB: the chaining register) and keeps
    // the key schedule, so that a context keyed once serves many values.
    void set_iv(const unsigned char iv_bytes[16]);
    // CFB over n bytes from in to out (which may be the same room), without a
    // text of its own; the register carries on as in encrypt and decrypt.
    void cfb_bytes(const unsigned char* in, int n, unsigned char* out, bool enc);
    // One block, the 16 bytes as they lie in memory.
    void encrypt_block(const uint32_t in[4], uint32_t out[4]) const;
    void decrypt_block(const uint32_t in[4], uint32_t out[4]) const;

private:
    uint32_t mode;
    uint64_t ghash_table[16][2];   // H times every 4-bit value (portable GHASH)
    int32_t block_words;
    int32_t key_words;
    int32_t rounds;
    uint32_t round_keys[120];      // FIPS 197 schedule as little-endian words
    unsigned char iv[16];
    unsigned char nonce_xor;
    bool hardware;                 // AES-NI and PCLMULQDQ chosen at key setting
    unsigned char h_powers[8][16]; // H^1..H^8, byte-reflected (hardware GHASH)

    void set_key(const str& key, const str& iv_text, bool for_decrypt);
    str cbc(const str& input, bool enc);
    str cfb(const str& input, bool enc);
    str gcm(const str& input, const str& additional, const str& nonce, bool enc);
};

// Tests only: true makes contexts keyed afterwards use the portable code even
// where the processor has AES-NI and PCLMULQDQ.
void aes_force_portable(bool on);

// The AES substitution box (FIPS 197), computed once; shared with the SRTP
// key stream, which keeps its own round tables.
const unsigned char* aes_forward_sbox();
