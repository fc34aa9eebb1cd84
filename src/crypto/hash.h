// Message digests: MD4, MD5, SHA-1, SHA-256, SHA-384 and SHA-512 as streaming
// contexts and one-shot functions over raw bytes, plus md5_hex and the request
// digest of HTTP/SIP digest authentication.
#pragma once
#include <cstddef>
#include <cstdint>

class str;

// MD4 and MD5 share one update structure. finish() pads the running message
// and does not reset: a context hashes exactly one message.
class md4_context {
public:
    md4_context();
    void update(const void* data, size_t n);
    void update(const str& data);
    str finish();

private:
    uint32_t state[4];
    uint32_t count[2];   // message bits, low word first
    unsigned char buffer[64];
};

class md5_context {
public:
    md5_context();
    void update(const void* data, size_t n);
    void update(const str& data);
    str finish();
    str finish_hex();   // 32 lower-case hexadecimal characters
    void finish_hex(char* out);   // the same 32 characters written to out

private:
    uint32_t state[4];
    uint32_t count[2];   // message bits, low word first
    unsigned char buffer[64];
};

// finish() does not reset: construct a new context for another message.
class sha1_context {
public:
    sha1_context();
    void update(const void* data, size_t n);
    void update(const str& data);
    void finish(unsigned char out[20]);

private:
    uint32_t count[2];   // message bits, low word first
    uint32_t state[5];
    unsigned char buffer[64];
};

// One design for the SHA-2 family, instantiated for SHA-256, SHA-384 and
// SHA-512 in hash.cpp. finish() returns the context to its initial state, so a
// context can hash one message after another.
template <typename word, int digest_bytes>
class sha2_context {
public:
    static constexpr int block_size = int(sizeof(word)) * 16;
    static constexpr int digest_size = digest_bytes;

    sha2_context();
    void reset();
    void update(const void* data, size_t n);
    void update(const str& data);
    void finish(unsigned char* out);   // digest_size bytes
    str finish();

private:
    uint32_t buffered;          // pending bytes in block
    uint64_t length;            // bytes already compressed
    word state[8];
    unsigned char block[block_size];
};

using sha256_context = sha2_context<uint32_t, 32>;
using sha384_context = sha2_context<uint64_t, 48>;
using sha512_context = sha2_context<uint64_t, 64>;

// One-shot digests; the results hold raw bytes (16, 16, 20, 32, 48, 64).
str md4_digest(const str& data);
str md5_digest(const str& data);
str md5_hex(const str& data);
str sha1_digest(const str& data);
str sha256_digest(const str& data);
str sha384_digest(const str& data);
str sha512_digest(const str& data);

// The request digest of RFC 2617 (MD5, no body hash; with an empty qop the
// RFC 2069 form without nc and cnonce). 32 lower-case hexadecimal characters.
str digest_response(const str& nonce, const str& user, const str& realm, const str& password,
                    const str& method, const str& uri, const str& qop, const str& nc,
                    const str& cnonce);

// Tests only: true routes SHA-1 and SHA-256 through the portable code even
// where the processor has the SHA extensions.
void hash_force_portable(bool on);

// Tests only: the blocks that the compression functions of every digest here
// (MD4, MD5, SHA-1, SHA-2) have compressed on the calling thread so far; the
// difference across a call is the hashing work it did, counted without a clock.
uint64_t hash_blocks_compressed();
