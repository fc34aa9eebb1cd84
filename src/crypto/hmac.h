// Keyed message authentication (HMAC over MD5, SHA-1 and SHA-256) and the
// data expansion function P_hash of the TLS pseudo-random function.
#pragma once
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
