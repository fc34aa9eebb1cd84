/*
 * Signs hashes and checks signatures over P-256 for ec_key. Signing mixes system random bytes into
 * an HMAC generator keyed from the private key and the hash, and draws nonce candidates until one
 * is below the group order and the curve code accepts it; the pair can then be wrapped in DER.
 * Verifying parses the DER, refuses values outside 1 to n-1 and points off the curve, and compares
 * the recomputed value with r. The hash's length picks the HMAC digest, so the generator's blocks
 * must have that digest's size.
 */
#include "crypto/ecdsa.h"

#include "core/format.h"
#include "core/log.h"
#include "crypto/hash.h"

#include "util/random.h"

#include <cerrno>
#include <cstring>

namespace {

// HMAC over one of the streaming digests: the nonce derivation of RFC 6979
// uses the digest that made the signed hash, SHA-384 and SHA-512 included.
template <typename context, int block, int out>
str hmac_with(const str& key, const str& message) {
    // The zeros matter: a key shorter than the block counts as padded with zeros on the right, and
    // a longer one is replaced by its digest, which fills just the first out bytes.
    unsigned char k[block] = {};
    if (key.length() > block) {
        context c;
        c.update(key);
        c.finish(k);
    } else {
        std::memcpy(k, key.data(), size_t(key.length()));
    }
    unsigned char pad[block];
    for (int i = 0; i < block; i++) pad[i] = (unsigned char)(k[i] ^ 0x36);
    unsigned char inner_hash[out];
    context inner;
    inner.update(pad, block);
    inner.update(message);
    inner.finish(inner_hash);
    for (int i = 0; i < block; i++) pad[i] = (unsigned char)(k[i] ^ 0x5c);
    unsigned char outer_hash[out];
    context outer;
    outer.update(pad, block);
    outer.update(inner_hash, out);
    outer.finish(outer_hash);
    std::memset(k, 0, sizeof k);
    return str(outer_hash, out);
}

// The digest is told by the hash's length; any other length uses SHA-256.
str hmac_for(int hash_length, const str& key, const str& message) {
    switch (hash_length) {
    case 20: return hmac_with<sha1_context, 64, 20>(key, message);
    case 48: return hmac_with<sha384_context, 128, 48>(key, message);
    case 64: return hmac_with<sha512_context, 128, 64>(key, message);
    default: return hmac_with<sha256_context, 64, 32>(key, message);
    }
}

// Has to agree with the cases of hmac_for, because sign_deterministic sizes its first K and V with
// it before any HMAC has run. A hash of 28 bytes gives 32 here and SHA-256 there.
int digest_length_for(int hash_length) {
    return hash_length == 20 || hash_length == 48 || hash_length == 64 ? hash_length : 32;
}

const bignum& order_number() {
    static const bignum n(p256_order_bytes());
    return n;
}

// Whether 32 big-endian bytes are below n, in the same time for every value
// (the nonce candidates are secret).
bool below_order(const str& candidate) {
    static const str n = p256_order_bytes();
    unsigned borrow = 0;
    // Subtracts n byte by byte from the low end. A negative step wraps, so its top bit is the next
    // borrow: 5 - 7 gives 0xfffffffe, and shifted by 31 that is 1. A borrow left at the end means
    // candidate < n; a candidate equal to n leaves 0 and is refused.
    for (int i = 31; i >= 0; i--) borrow = (unsigned(candidate.at(i)) - unsigned(n.at(i)) - borrow) >> 31;
    return borrow != 0;
}

// The hash as a number: its leftmost 256 bits (FIPS 186-4 6.4), 32 bytes.
str hash_number(const str& hash) { return bignum(hash.left(32)).to_bytes(32); }

str lower_hex(const str& bytes) {
    static const char digits[] = "0123456789abcdef";
    str out;
    for (int i = 0; i < bytes.length(); i++) {
        out += digits[bytes.at(i) >> 4];
        out += digits[bytes.at(i) & 15];
    }
    return out;
}

// DER integers are signed, so a value with its top bit set needs a leading zero byte: 0x80 becomes
// 02 02 00 80. Zero is written as one zero byte. The length is a single byte, which limits this to
// values below 128 bytes.
str der_integer(const str& minimal) {
    str value = minimal.empty() ? str(char(0)) : minimal;
    if (value.at(0) & 0x80) value = str(char(0)) + value;
    return str(char(2), char(value.length())) + value;
}

}  // namespace

void ec_key::sign_deterministic(const str& hash, const str& extra, str& r, str& s) const {
    const bignum& n = order_number();
    int hlen = digest_length_for(hash.length());
    // The curve code gets the hash number unreduced, while the HMAC input takes it modulo n, as
    // the RFC's derivation asks.
    str e = hash_number(hash);
    str h_octets = (bignum(e) % n).to_bytes(32);
    str x_octets = (signing_key % n).to_bytes(32);
    // RFC 6979 3.2 with the additional data of 3.6.
    str v(char(1), hlen), k(char(0), hlen);
    k = hmac_for(hlen, k, v + str(char(0)) + x_octets + h_octets + extra);
    v = hmac_for(hlen, k, v);
    k = hmac_for(hlen, k, v + str(char(1)) + x_octets + h_octets + extra);
    v = hmac_for(hlen, k, v);
    for (;;) {
        str t;
        // A 20-byte digest needs two outputs to fill 32 bytes (40, of which the first 32 are
        // used); the longer digests need one.
        while (t.length() < 32) {
            v = hmac_for(hlen, k, v);
            t += v;
        }
        str candidate = t.left(32);
        if (below_order(candidate)) {
            unsigned char rb[32], sb[32];
            if (p256_ecdsa_sign(x_octets.udata(), candidate.udata(), e.udata(), rb, sb)) {
                r = bignum(str(rb, 32)).to_bytes(0);
                s = bignum(str(sb, 32)).to_bytes(0);
                return;
            }
        }
        // The candidate was refused, so K and V move on before the next draw.
        k = hmac_for(hlen, k, v + str(char(0)));
        v = hmac_for(hlen, k, v);
    }
}

void ec_key::sign(const str& hash, str& r, str& s) const {
    // Fresh random bytes make every signature differ; the key and hash in the
    // derivation keep the nonce secret and unique even if the source is weak.
    unsigned char fresh[32];
    size_t got = sizeof fresh;
    if (!os_random_fill(fresh, sizeof fresh)) {
        // Signing goes on without the random bytes: extra becomes empty, and the signature then
        // depends on the key and the hash alone.
        got = 0;
        LOG_AT(log_tls, 1, 0, str("No random bytes from the system"), str());
    }
    sign_deterministic(hash, str(fresh, int(got)), r, s);
}

str ec_key::sign_der(const str& hash) const {
    str r, s;
    sign(hash, r, s);
    str body = der_integer(r) + der_integer(s);
    // With 32-byte values the body is at most 2 * (2 + 33) = 70 bytes, so the one-byte length form
    // is enough.
    return str(char(0x30), char(body.length())) + body;
}

void ecdsa_signature_from_der(const str& der, str& r, str& s) {
    int pos = 0;
    auto take = [&](int n) {
        if (der.length() < n) {
            pos = der.length();
            return str();
        }
        str chunk = der.substr(pos, n);
        pos += n;
        return chunk;
    };
    if (take(1).at(0) != 0x30) return;
    take(1);
    for (int which = 0; which < 2; which++) {
        str tag = take(1);
        if (tag.length() != 1 || tag.at(0) != 0x02) continue;
        int length = take(1).at(0);
        (which == 0 ? r : s) = take(length);
    }
}

bool ec_key::verify(const str& public_key, const str&, const str& hash, const str& der) {
    curve.load(0);
    const bignum& n = order_number();
    str r_bytes, s_bytes;
    ecdsa_signature_from_der(der, r_bytes, s_bytes);
    bignum r(r_bytes), sv(s_bytes);
    // Both numbers must lie in 1 to n-1. The test also covers unreadable DER, which leaves r_bytes
    // or s_bytes empty.
    if (r.is_zero() || sv.is_zero() || r >= n || sv >= n) return false;
    ec_curve_point q = ec_point_from_bytes(public_key);
    if (!is_on_curve(q)) {
        LOG_AT(log_tls, 3, 0, str("EC public key is not on the curve"), str());
        return false;
    }
    str e = hash_number(hash);
    str r32 = r.to_bytes(32), s32 = sv.to_bytes(32);
    unsigned char v[32];
    if (!p256_ecdsa_verify_value(q, r32.udata(), s32.udata(), e.udata(), v)) return false;
    // Both sides go through the same conversion, so leading zero bytes in either cannot cause a
    // mismatch.
    str v_min = bignum(str(v, 32)).to_bytes(0), r_min = r.to_bytes(0);
    bool match = v_min == r_min;
    if (log_enabled(log_tls, 8)) {
        const char* format = match ? "EC match Px = %s, r = %s" : "EC mismatch Px = %s, r = %s";
        log_message(log_tls, 8, 0, format_text(format, {format_arg_str(lower_hex(v_min)), format_arg_str(lower_hex(r_min))}),
                    str());
    }
    return match;
}
