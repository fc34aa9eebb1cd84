/*
 * Computes HMAC tags and P_hash output from the streaming digests of hash.h. The small digest
 * structs give MD5, SHA-1 and SHA-256 the same update and finish calls, so the templates below
 * work with any of them. The public functions only pick a digest; hmac does the two-pass hashing,
 * and p_hash chains calls to it. hmac_sha1_keyed instead keeps two SHA-1 states that set_key has
 * already fed with the key, so set_key must run before tag.
 */
#include "crypto/hmac.h"
#include "crypto/hash.h"
#include "core/str.h"
#include <cstring>

namespace {

// The three digests behind one small interface, so that HMAC and P_hash are
// written once. All three have 64-byte blocks.
struct md5_digest_kind {
    static constexpr int size = 16;
    md5_context c;
    void update(const unsigned char* p, size_t n) { c.update(p, n); }
    void finish(unsigned char* out) {
        // md5_context returns its digest as a str, so the bytes are copied out to match the array
        // form of the other two.
        str d = c.finish();
        for (int i = 0; i < size; i++) out[i] = static_cast<unsigned char>(d.at(i));
    }
};

struct sha1_digest_kind {
    static constexpr int size = 20;
    sha1_context c;
    void update(const unsigned char* p, size_t n) { c.update(p, n); }
    void finish(unsigned char* out) { c.finish(out); }
};

struct sha256_digest_kind {
    static constexpr int size = 32;
    sha256_context c;
    void update(const unsigned char* p, size_t n) { c.update(p, n); }
    void finish(unsigned char* out) { c.finish(out); }
};

// HMAC over a message given in two parts (P_hash hashes A followed by the seed
// without joining them first).
// The key as one 64-byte block: hashed when longer, padded with zeros.
template <typename kind>
void hmac_key_block(const str& key, unsigned char k[64]) {
    memset(k, 0, 64);
    // A key of exactly 64 bytes is used as it stands; one of 65 is replaced by its digest. The
    // digest fills only the first size bytes, so the rest relies on the memset above.
    if (key.length() > 64) {
        kind d;
        d.update(key.udata(), size_t(key.length()));
        d.finish(k);
    } else if (key.length() > 0) {
        memcpy(k, key.data(), size_t(key.length()));
    }
}

template <typename kind>
void hmac(const str& key, const unsigned char* m1, size_t n1, const unsigned char* m2, size_t n2,
          unsigned char* out) {
    unsigned char k[64];
    hmac_key_block<kind>(key, k);
    unsigned char pad[64];
    for (int i = 0; i < 64; i++) pad[i] = k[i] ^ 0x36;
    unsigned char inner[kind::size];
    {
        // Each pass needs its own context, because the MD5 and SHA-1 contexts hash one message and
        // do not reset.
        kind d;
        d.update(pad, 64);
        d.update(m1, n1);
        d.update(m2, n2);
        d.finish(inner);
    }
    for (int i = 0; i < 64; i++) pad[i] = k[i] ^ 0x5c;
    kind d;
    d.update(pad, 64);
    d.update(inner, kind::size);
    d.finish(out);
}

template <typename kind>
str hmac_str(const str& key, const str& message) {
    unsigned char out[kind::size];
    hmac<kind>(key, message.udata(), size_t(message.length()), nullptr, 0, out);
    return str(out, kind::size);
}

template <typename kind>
str p_hash(const str& secret, const str& seed, int32_t wanted) {
    str result;
    if (wanted <= 0) return result;
    const unsigned char* s = seed.udata();
    size_t sn = size_t(seed.length());
    unsigned char a[kind::size];
    // a starts as HMAC(secret, seed). Each round outputs HMAC(secret, a + seed) and then replaces
    // a by HMAC(secret, a), so the output must be made before a moves on.
    hmac<kind>(secret, s, sn, nullptr, 0, a);
    // Rounds up: 48 wanted bytes with SHA-256 give (48 + 31) / 32 = 2 blocks, so 64 bytes are
    // returned.
    int blocks = (wanted + kind::size - 1) / kind::size;
    unsigned char* out = reinterpret_cast<unsigned char*>(result.writable(blocks * kind::size));
    for (int i = 0; i < blocks; i++) {
        hmac<kind>(secret, a, kind::size, s, sn, out + i * kind::size);
        unsigned char next[kind::size];
        hmac<kind>(secret, a, kind::size, nullptr, 0, next);
        memcpy(a, next, kind::size);
    }
    return result;
}

}  // namespace

str hmac_md5(const str& key, const str& message) { return hmac_str<md5_digest_kind>(key, message); }
str hmac_sha1(const str& key, const str& message) { return hmac_str<sha1_digest_kind>(key, message); }
str hmac_sha256(const str& key, const str& message) { return hmac_str<sha256_digest_kind>(key, message); }

str p_hash_md5(const str& secret, const str& seed, int32_t wanted) {
    return p_hash<md5_digest_kind>(secret, seed, wanted);
}
str p_hash_sha1(const str& secret, const str& seed, int32_t wanted) {
    return p_hash<sha1_digest_kind>(secret, seed, wanted);
}
str p_hash_sha256(const str& secret, const str& seed, int32_t wanted) {
    return p_hash<sha256_digest_kind>(secret, seed, wanted);
}

bool constant_time_equal(const str& a, const str& b) {
    if (a.length() != b.length()) return false;
    const unsigned char* p = a.udata();
    const unsigned char* q = b.udata();
    // Collects every differing bit: 0x41 against 0x43 leaves 0x02 set whatever follows. Two empty
    // texts compare equal.
    unsigned char diff = 0;
    for (int i = 0; i < a.length(); i++) diff |= p[i] ^ q[i];
    // Keep the compiler from turning the loop into an early-exit comparison.
    __asm__("" : "+r"(diff));
    return diff == 0;
}

void hmac_sha1_keyed::set_key(const str& key) {
    unsigned char k[64];
    hmac_key_block<sha1_digest_kind>(key, k);
    unsigned char pad[64];
    for (int i = 0; i < 64; i++) pad[i] = k[i] ^ 0x36;
    // Starting from new contexts lets set_key be called again for another key.
    inner_start = sha1_context();
    inner_start.update(pad, 64);
    for (int i = 0; i < 64; i++) pad[i] = k[i] ^ 0x5c;
    outer_start = sha1_context();
    outer_start.update(pad, 64);
}

void hmac_sha1_keyed::tag(const unsigned char* m1, size_t n1, const unsigned char* m2, size_t n2,
                          unsigned char out[20]) const {
    // Works on copies, since finish uses up a context and the stored states must serve the next
    // tag.
    sha1_context d = inner_start;
    if (n1) d.update(m1, n1);
    if (n2) d.update(m2, n2);
    unsigned char inner[20];
    d.finish(inner);
    sha1_context o = outer_start;
    o.update(inner, 20);
    o.finish(out);
}
