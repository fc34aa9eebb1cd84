// Keyed message authentication (HMAC over MD5, SHA-1 and SHA-256) and the
// data expansion function P_hash of the TLS pseudo-random function.
#pragma once
#include "crypto/hash.h"
#include <cstdint>

class str;

// The tag of message under key (any lengths, empty ones included): 16, 20 or
// 32 raw bytes.
str hmac_md5(const str& key, const str& message);
str hmac_sha1(const str& key, const str& message);
str hmac_sha256(const str& key, const str& message);

// P_hash(secret, seed) of RFC 5246 section 5: the shortest run of whole HMAC
// outputs at least wanted bytes long (not cut: callers take what they need).
// Empty for wanted <= 0.
str p_hash_md5(const str& secret, const str& seed, int32_t wanted);
str p_hash_sha1(const str& secret, const str& seed, int32_t wanted);
str p_hash_sha256(const str& secret, const str& seed, int32_t wanted);

// Compares two byte texts in time that depends only on their lengths; for
// checking received tags.
bool constant_time_equal(const str& a, const str& b);

// HMAC-SHA1 under one key for many messages: the padded key blocks are hashed
// once, so each tag costs only the message's own blocks (SRTP tags every packet).
class hmac_sha1_keyed {
public:
    void set_key(const str& key);
    // The 20-byte tag of m1 followed by m2 (either may be empty).
    void tag(const unsigned char* m1, size_t n1, const unsigned char* m2, size_t n2, unsigned char out[20]) const;

private:
    sha1_context inner_start;
    sha1_context outer_start;
};
