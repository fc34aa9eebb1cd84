/*
 * Does RSA on big-endian byte texts: raw powers, PKCS#1 v1.5 and PSS signatures, and key
 * generation. Signing and private_op meet in private_power, which blinds the input, splits the
 * work over the two primes when they are known, and unblinds. That step updates the key's blinding
 * fields, so even signing changes the rsa_key and two threads must not share one. Verification
 * starts from the public power, which rsa_public_op can serve from a cache shared by the whole
 * program, and then checks the padding it yields.
 */
#include "crypto/rsa.h"

#include "core/format.h"
#include "core/log.h"
#include "crypto/hash.h"

#include "util/random.h"

#include <cerrno>
#include <cstring>
#include <map>

namespace {

// Uses of one blinding pair before a fresh random one is drawn.
constexpr int blinding_reuse = 32;

void log_text(int level, const char* text) {
    LOG_AT(log_tls, level, 0, str(text), str());
}

void log_number(int level, const char* format, int value) {
    if (!log_enabled(log_tls, level)) return;
    log_message(log_tls, level, 0, format_text(format, {format_arg_int(value)}), str());
}

// An empty text means either n <= 0 or a failed draw, so callers test empty() before they use the
// bytes.
str random_string(int n) {
    str out;
    if (n <= 0) return out;
    char* w = out.writable(n);
    if (!os_random_fill(w, size_t(n))) {
        log_text(1, "No random bytes from the system");
        return str();
    }
    return out;
}

// Picks the hash by its output size in bytes; 32 and every unlisted length give SHA-256.
str digest_for_length(int length, const str& data) {
    switch (length) {
    case 20: return sha1_digest(data);
    case 48: return sha384_digest(data);
    case 64: return sha512_digest(data);
    default: return sha256_digest(data);
    }
}

// MGF1 with the digest of the given output length.
str mgf1(int digest_length, const str& seed, int length) {
    // Hashes the seed followed by a 4-byte big-endian counter until enough bytes exist, then cuts.
    // For 223 bytes with a 32-byte digest, 7 blocks give 224 and the last byte is dropped.
    str mask;
    if (length <= 0) return mask;
    mask.reserve(length + digest_length);
    for (uint32_t counter = 0; mask.length() < length; counter++) {
        str block = seed;
        block += str(char(counter >> 24), char(counter >> 16), char(counter >> 8), char(counter));
        mask += digest_for_length(digest_length, block);
    }
    return mask.left(length);
}

// Texts of exponent, modulus and input to the result; control thread only.
std::map<str, std::map<str, std::map<str, str>>> rsa_cache;
// Peers choose what is verified, so the cache must not grow with what they send:
// past this many results it starts again empty.
constexpr long rsa_cache_limit = 4096;
// Counts insertions since the last clear, so the limit check need not walk the nested maps.
long rsa_cache_entries = 0;

}  // namespace

// ---- keys ----

void rsa_key::set_public(const str& e_bytes, const str& n_bytes) {
    e = bignum(e_bytes);
    n = bignum(n_bytes);
    // An existing blinding pair belongs to the old e and n; zero makes refresh_blinding draw a new
    // one.
    blind_uses = 0;
}

void rsa_key::set_private(const str& d_bytes, const str& e_bytes, const str& n_bytes, const str& p_bytes,
                          const str& q_bytes) {
    d = bignum(d_bytes);
    e = bignum(e_bytes);
    n = bignum(n_bytes);
    p = bignum(p_bytes);
    q = bignum(q_bytes);
    blind_uses = 0;
    // Without p the CRT values are not computed; private_power tests p and takes the full power
    // with d instead.
    if (p.is_zero()) return;
    dp = d % (p - bignum_one);
    dq = d % (q - bignum_one);
    // cp is 1 mod p and 0 mod q, cq the reverse, so m1 * cp + m2 * cq has remainder m1 mod p and
    // m2 mod q. For p = 5, q = 3: cp = 6, cq = 10, and remainders 2 and 1 give 22 mod 15 = 7.
    cp = (q * mod_inverse(q, p)) % n;
    cq = (p * mod_inverse(p, q)) % n;
}

int rsa_key::size_bytes() const { return (n.bit_length() + 7) / 8; }

int rsa_round_key_size(int bytes) {
    if (bytes <= 64) return 64;
    if (bytes <= 128) return 128;
    if (bytes <= 256) return 256;
    if (bytes <= 384) return 384;
    return 512;
}

str rsa_key::public_op(const str& input) const {
    return mod_exp(bignum(input), e, n).to_bytes(input.length());
}

str rsa_key::private_op(const str& input) {
    return private_power(bignum(input)).to_bytes(input.length());
}

// On true, blind_factor is r^e and blind_inverse is r^-1 mod n for the same r. Squaring both keeps
// that relation with r^2 in place of r, so one random draw serves 32 operations: the first use and
// 31 squarings.
bool rsa_key::refresh_blinding() {
    if (blind_uses > 0 && blind_uses < blinding_reuse) {
        blind_factor = (blind_factor * blind_factor) % n;
        blind_inverse = (blind_inverse * blind_inverse) % n;
        blind_uses++;
        return true;
    }
    // Eight bytes more than the modulus make the remainder mod n very nearly uniform.
    int len = size_bytes() + 8;
    for (int attempt = 0; attempt < 8; attempt++) {
        str r_bytes = random_string(len), b_bytes = random_string(len);
        if (r_bytes.empty() || b_bytes.empty()) return false;
        bignum r = bignum(r_bytes) % n, b = bignum(b_bytes) % n;
        if (r.is_zero() || b.is_zero()) continue;
        // The inverse is taken of r * b, which is independent of r, so its
        // data-dependent run time says nothing about the blinding value.
        bignum inverse = mod_inverse((r * b) % n, n);
        if (inverse.is_zero()) continue;
        // (r * b)^-1 * b = r^-1, so the helper b drops out again.
        blind_inverse = (inverse * b) % n;
        blind_factor = mod_exp(r, e, n);
        blind_uses = 1;
        return true;
    }
    return false;
}

// Computes x^d mod n. Blinding works because (x * r^e)^d = x^d * r mod n, so one multiplication by
// r^-1 at the end restores the result; the factor can only be formed when e is known.
bignum rsa_key::private_power(const bignum& x) {
    if (n.is_zero()) return bignum();
    bignum v = x % n;
    bool blinded = !e.is_zero() && n.is_odd() && refresh_blinding();
    if (blinded) v = (v * blind_factor) % n;
    bignum y;
    // Two powers with half-size moduli and exponents cost much less than one mod n; cp and cq join
    // them.
    if (!dp.is_zero() && !dq.is_zero() && !p.is_zero() && !q.is_zero()) {
        bignum m1 = mod_exp_secret(v % p, dp, p);
        bignum m2 = mod_exp_secret(v % q, dq, q);
        y = (m1 * cp + m2 * cq) % n;
    } else {
        y = mod_exp_secret(v, d, n);
    }
    if (blinded) y = (y * blind_inverse) % n;
    return y;
}

// ---- signatures ----

str rsa_key::sign_pkcs1(const str& data) {
    // The data must already carry its DigestInfo prefix, as nothing is hashed here. The block is
    // 00 01, FF bytes, 00, data: with k = 256 and 51 bytes of data there are 202 FF bytes. Data
    // longer than k - 3 gives an empty text.
    int k = size_bytes();
    if (8 * k > 2048) log_number(4, "Generating RSA signature for %d bits", 8 * k);
    int pad = k - data.length() - 3;
    if (pad < 0) return str();
    str em;
    em.reserve(k);
    em += str(char(0), char(1));
    em += str(char(0xff), pad);
    em += str(char(0));
    em += data;
    return private_power(bignum(em)).to_bytes(k);
}

str rsa_key::sign_pkcs1_digest(const str& hash, const str& prefix) {
    int k = size_bytes();
    if (k - prefix.length() - hash.length() - 3 < 0) {
        if (8 * k > 2048) log_number(4, "Generating RSA signature for %d bits", 8 * k);
        return str();
    }
    return sign_pkcs1(prefix + hash);
}

// Takes the message itself and hashes it, while rsa_verify_pss expects the finished hash. The salt
// is fresh each time, so signing one message twice gives different signatures.
str rsa_key::sign_pss(const str& message) {
    constexpr int h_len = 32, s_len = 32;
    int k = size_bytes();
    if (8 * k > 3072) log_number(4, "Generating RSA signature for %d bits", 8 * k);
    // The encoded message has one bit less than the modulus (RFC 8017 9.1.1).
    int em_bits = n.bit_length() - 1;
    int em_len = (em_bits + 7) / 8;
    if (em_len < h_len + s_len + 2) {
        log_number(1, "Encoding error for %d bits", 8 * k);
        return str();
    }
    str m_hash = sha256_digest(message);
    str salt = random_string(s_len);
    if (salt.empty()) return str();
    str h = sha256_digest(str(char(0), 8) + m_hash + salt);
    // For a 2048-bit modulus em_len is 256: 190 zeros, the 01 marker and 32 salt bytes make 223,
    // and the hash and the BC byte fill the rest.
    str db = str(char(0), em_len - s_len - h_len - 2);
    db += str(char(1));
    db += salt;
    str mask = mgf1(h_len, h, em_len - h_len - 1);
    char* w = db.writable_data();
    for (int i = 0; i < db.length(); i++) w[i] = char(w[i] ^ mask.at(i));
    // Clears the bits above em_bits so that the encoded number stays below n; for 2048 bits that
    // is the top bit, mask 0x7F.
    w[0] = char(w[0] & (0xff >> (8 * em_len - em_bits)));
    str em = db + h;
    em += str(char(0xbc));
    return private_power(bignum(em)).to_bytes(k);
}

bool rsa_verify_pss(const str& hash, const str& em, int modulus_bytes) {
    int em_len = modulus_bytes;
    if (8 * em_len > 3072) log_number(4, "Generating RSA signature for %d bits", 8 * em_len);
    int h_len = hash.length();
    int s_len = h_len;
    // The salt is taken to be as long as the hash, so a small modulus cannot hold a long digest:
    // SHA-512 needs 130 bytes and is refused with a 128-byte modulus.
    if ((h_len != 20 && h_len != 32 && h_len != 48 && h_len != 64) || em_len < h_len + s_len + 2) {
        log_text(1, "Inconsistent parameters to PSS signature verification");
        return false;
    }
    // The public power may arrive without its leading zero bytes; they are put back, as all
    // offsets below count from the full length.
    str full = em.right(em_len);
    if (full.length() < em_len) full = str(char(0), em_len - full.length()) + full;
    if (full.at(em_len - 1) != 0xbc) {
        log_text(1, "Encoded message does not end in 0xBC");
        return false;
    }
    int db_len = em_len - h_len - 1;
    str masked_db = full.left(db_len);
    str h = full.substr(db_len, h_len);
    // With a modulus of 8 * modulus_bytes bits only the top bit lies beyond
    // the encoded message.
    constexpr int beyond = 0x80;
    if (masked_db.at(0) & beyond) {
        log_text(1, "Bits beyond keysize not zero as expected");
        return false;
    }
    str mask = mgf1(h_len, h, db_len);
    str db = masked_db;
    char* w = db.writable_data();
    for (int i = 0; i < db_len; i++) w[i] = char(w[i] ^ mask.at(i));
    w[0] = char(w[0] & ~beyond);
    // For 256 bytes and a 48-byte hash this is 158: the marker must sit at index 158, and the 48
    // salt bytes after it end db at 207.
    int zeros = em_len - h_len - s_len - 2;
    for (int i = 0; i < zeros; i++) {
        if (db.at(i) != 0) {
            log_text(1, "Leftmost octets not zero as expected");
            return false;
        }
    }
    if (db.at(zeros) != 1) {
        log_text(1, "Inconsistent PSS signature, 0x01 marker not found");
        return false;
    }
    str salt = db.right(s_len);
    // The recovered salt is hashed with the message hash just as in signing; only this comparison
    // ties the signature to the message.
    return digest_for_length(h_len, str(char(0), 8) + hash + salt) == h;
}

str rsa_mgf1_sha256(const str& seed, int length) {
    if (length < 0) {
        log_number(1, "Mask too long, length = %d bits", length);
        return str();
    }
    return mgf1(32, seed, length);
}

// ---- public operation on texts ----

str rsa_public_op(const str& e, const str& n, const str& input, bool use_cache) {
    // Bounds the cost of a power with peer-chosen numbers: 3 bytes are enough for the exponent
    // 65537, 512 for a 4096-bit modulus. Text lengths are compared, so leading zero bytes count
    // too.
    if (e.length() > 3 || n.length() > 512) {
        log_number(5, "Rejecting certificate with %d bits", 8 * n.length());
        return str();
    }
    if (input.empty()) return str();
    // A hit skips the range check below, which is sound because results are stored only after
    // passing it.
    if (use_cache) {
        auto a = rsa_cache.find(e);
        if (a != rsa_cache.end()) {
            auto b = a->second.find(n);
            if (b != a->second.end()) {
                auto c = b->second.find(input);
                if (c != b->second.end()) return c->second;
            }
        }
    }
    bignum modulus(n), x(input);
    // A signature representative must lie below the modulus (RFC 8017 5.2.2);
    // otherwise s and s + n would both verify.
    if (modulus.is_zero() || x >= modulus) return str();
    str result = mod_exp(x, bignum(e), modulus).to_bytes(0);
    if (use_cache) {
        if (rsa_cache_entries >= rsa_cache_limit) {
            rsa_cache.clear();
            rsa_cache_entries = 0;
        }
        rsa_cache[e][n][input] = result;
        rsa_cache_entries++;
    }
    return result;
}

str rsa_public_operation(const str& exponent, const str& modulus, const str& data, bool cache) {
    return rsa_public_op(exponent, modulus, data, cache);
}

str rsa_cache_statistics() {
    long count = 0;
    for (const auto& a : rsa_cache)
        for (const auto& b : a.second) count += long(b.second.size());
    return format_text("{\"cache:\":%j}", {format_arg_long(count)});
}

// ---- PKCS#1 v1.5 verification ----

str rsa_digest_info(int digest_length) {
    // The lengths are given explicitly because the prefixes contain zero bytes, which would end a
    // plain C string.
    static const str md5("\x30\x20\x30\x0c\x06\x08\x2a\x86\x48\x86\xf7\x0d\x02\x05\x05\x00\x04\x10", 18);
    static const str sha1("\x30\x21\x30\x09\x06\x05\x2b\x0e\x03\x02\x1a\x05\x00\x04\x14", 15);
    static const str sha256("\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20", 19);
    static const str sha384("\x30\x41\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x02\x05\x00\x04\x30", 19);
    static const str sha512("\x30\x51\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x03\x05\x00\x04\x40", 19);
    switch (digest_length) {
        case 16: return md5;
        case 20: return sha1;
        case 32: return sha256;
        case 48: return sha384;
        case 64: return sha512;
        default: return str();
    }
}

// t is the DigestInfo prefix plus the hash. The one valid block is built in full and compared
// instead of parsing the signature's padding, so short padding or bytes after the hash cannot
// pass. The 11 leaves room for the three fixed bytes and at least eight FF bytes.
bool rsa_pkcs1_verify(const str& e, const str& n, const str& signature, const str& t, bool use_cache) {
    int k = n.length();
    if (k < t.length() + 11 || signature.length() != k) return false;
    str m = rsa_public_op(e, n, signature, use_cache);
    // Empty also stands for an input that rsa_public_op refused, such as a signature not below the
    // modulus.
    if (m.empty() || m.length() > k) return false;
    str em(char(0), k - m.length());
    em += m;
    str expected;
    char* w = expected.writable(k);
    int pad = k - 3 - t.length();
    w[0] = 0;
    w[1] = 1;
    std::memset(w + 2, 0xFF, size_t(pad));
    w[2 + pad] = 0;
    std::memcpy(w + 3 + pad, t.data(), size_t(t.length()));
    return em.equals(expected);
}

// ---- key generation ----

namespace {

// Trial divisors that discard many candidates before the costly powers. A candidate equal to one
// of them is rejected too, so the test suits only larger numbers.
const int small_primes[] = {3,   5,   7,   11,  13,  17,  19,  23,  29,  31,  37,  41,  43,  47,  53,  59,  61,
                            67,  71,  73,  79,  83,  89,  97,  101, 103, 107, 109, 113, 127, 131, 137, 139, 149,
                            151, 157, 163, 167, 173, 179, 181, 191, 193, 197, 199, 211, 223, 227, 229, 233, 239,
                            241, 251, 257, 263, 269, 271, 277, 281, 283, 293, 307, 311, 313, 317, 331, 337, 347};

bool os_random_text(int n, str& out) {
    out.clear();
    char* p = out.writable(n);
    return os_random_fill(p, size_t(n));
}

// Miller-Rabin with random bases; 64 rounds leave no practical doubt.
bool probably_prime(const bignum& c) {
    for (int sp : small_primes)
        if ((c % bignum(sp)).is_zero()) return false;
    // Splits c - 1 into d * 2^s with d odd; for c = 353, 352 gives d = 11 and s = 5. c must be
    // odd, which random_prime ensures.
    bignum m = c - bignum_one;
    int s = 0;
    bignum d = m;
    while (d.is_even()) {
        d = d >> 1;
        s++;
    }
    int len = (c.bit_length() + 7) / 8;
    for (int round = 0; round < 64; round++) {
        str r;
        // A failed draw counts as not prime; random_prime then draws again and gives up if that
        // fails as well.
        if (!os_random_text(len, r)) return false;
        // The remainder is 0 to c - 4, so a runs from 2 to c - 2, leaving out 1 and c - 1, which
        // pass for any odd c.
        bignum a = bignum(r) % (c - bignum(3)) + bignum(2);
        bignum x = mod_exp_secret(a, d, c);
        if (x == bignum_one || x == m) continue;
        bool composite = true;
        // Squares at most s - 1 times in search of c - 1; a prime always reaches it here or passes
        // the check above.
        for (int i = 1; i < s && composite; i++) {
            x = (x * x) % c;
            if (x == m) composite = false;
        }
        if (composite) return false;
    }
    return true;
}

bool random_prime(int bits, const bignum& e, bignum& out) {
    int len = bits / 8;
    for (;;) {
        str r;
        if (!os_random_text(len, r)) return false;
        char* w = r.writable_data();
        w[0] = char(w[0] | 0xC0);   // two top bits: the product has all its bits
        w[len - 1] = char(w[len - 1] | 1);
        bignum c(r);
        if (!probably_prime(c)) continue;
        // The private exponent exists only if e has an inverse modulo p - 1 for both primes, so an
        // unsuitable prime is dropped here.
        if (mod_inverse(e, c - bignum_one).is_zero()) continue;
        out = c;
        return true;
    }
}

}  // namespace

// The outputs are written only after every step has succeeded; on false they keep their old
// contents.
bool rsa_generate_key(int bits, str& n, str& e, str& d, str& p, str& q) {
    bignum exponent(65537);
    bignum bp, bq;
    // Equal primes would make phi wrong for n and leave the CRT without an inverse of q mod p.
    do {
        if (!random_prime(bits / 2, exponent, bp) || !random_prime(bits / 2, exponent, bq)) return false;
    } while (bp == bq);
    if (bq > bp) std::swap(bp, bq);
    bignum phi = (bp - bignum_one) * (bq - bignum_one);
    bignum bd = mod_inverse(exponent, phi);
    if (bd.is_zero()) return false;
    n = (bp * bq).to_bytes(0);
    e = exponent.to_bytes(0);
    d = bd.to_bytes(0);
    p = bp.to_bytes(0);
    q = bq.to_bytes(0);
    return true;
}
