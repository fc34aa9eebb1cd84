/*
 * Checks the RSA code against OpenSSL in both directions. key_of_size generates an OpenSSL key and
 * keeps it for the run, load_private copies its numbers into an rsa_key, and then either our
 * signature goes to oracle_verifies or one from oracle_sign is opened with rsa_public_op. The
 * inputs come from generators with fixed seeds, while keys and PSS salts are new in each run, so a
 * failure tied to one key may not repeat. The result cache outlives a single test, which is why
 * the cache tests compare counts instead of expecting absolute ones.
 */
#include "crypto/rsa.h"

#include "crypto/hash.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <map>
#include <random>
#include <string>

namespace rsa_test {

namespace {

// DigestInfo prefix of SHA-256 (RFC 8017 9.2, note 1).
const unsigned char sha256_prefix_bytes[19] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                               0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
str sha256_prefix() { return str(sha256_prefix_bytes, 19); }

// Each byte is the low 8 bits of one generator step, so zero bytes occur too. Callers that need a
// fixed length as a number put a nonzero byte in front.
str random_text(std::mt19937_64& rng, int n) {
    std::string s(size_t(n), '\0');
    for (auto& c : s) c = char(rng());
    return str(s.data(), n);
}

str bn_param(EVP_PKEY* key, const char* name) {
    BIGNUM* b = nullptr;
    // With a null pointer passed in, OpenSSL allocates the BIGNUM, so it has to be freed here. The
    // bytes come out big-endian without leading zeros, so a value can be shorter than its nominal
    // size.
    EVP_PKEY_get_bn_param(key, name, &b);
    std::string buf(size_t(BN_num_bytes(b)), '\0');
    BN_bn2bin(b, reinterpret_cast<unsigned char*>(buf.data()));
    BN_free(b);
    return str(buf.data(), int(buf.size()));
}

// One OpenSSL key per size for the whole run: generation is the slow part.
struct oracle_key {
    EVP_PKEY* pkey = nullptr;
    str n, e, d, p, q, dp, dq;
    oracle_key() = default;
    // The destructor frees pkey, so a copy would lead to a second free of the same key.
    oracle_key(const oracle_key&) = delete;
    oracle_key& operator=(const oracle_key&) = delete;
    ~oracle_key() { EVP_PKEY_free(pkey); }
};

oracle_key& key_of_size(int bits) {
    static std::map<int, oracle_key> keys;
    // operator[] builds the entry in place, which suits a type that can't be copied, and a null
    // pkey marks it as new. References into a std::map stay valid when other sizes are added
    // later.
    oracle_key& k = keys[bits];
    if (!k.pkey) {
        k.pkey = EVP_RSA_gen(unsigned(bits));
        k.n = bn_param(k.pkey, OSSL_PKEY_PARAM_RSA_N);
        k.e = bn_param(k.pkey, OSSL_PKEY_PARAM_RSA_E);
        k.d = bn_param(k.pkey, OSSL_PKEY_PARAM_RSA_D);
        k.p = bn_param(k.pkey, OSSL_PKEY_PARAM_RSA_FACTOR1);
        k.q = bn_param(k.pkey, OSSL_PKEY_PARAM_RSA_FACTOR2);
        k.dp = bn_param(k.pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1);
        k.dq = bn_param(k.pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2);
    }
    return k;
}

// dp and dq are not handed over: set_private has to derive them from d, p and q, and a test
// compares them with OpenSSL's values. With empty primes it leaves dp at zero.
void load_private(rsa_key& key, const oracle_key& k) { key.set_private(k.d, k.e, k.n, k.p, k.q); }

enum class scheme { pkcs1_sha256, pss_sha256, pss_sha384, pss_sha512 };

// The init call must come first, because the settings below apply to an operation already chosen.
// The digest names how the given hash was made; EVP_PKEY_sign and EVP_PKEY_verify do no hashing of
// the message. The caller frees the context.
EVP_PKEY_CTX* oracle_context(EVP_PKEY* pkey, scheme s, bool sign) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    if (sign)
        EVP_PKEY_sign_init(ctx);
    else
        EVP_PKEY_verify_init(ctx);
    const EVP_MD* md = s == scheme::pss_sha384 ? EVP_sha384() : s == scheme::pss_sha512 ? EVP_sha512() : EVP_sha256();
    EVP_PKEY_CTX_set_signature_md(ctx, md);
    if (s == scheme::pkcs1_sha256) {
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    } else {
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING);
        // The salt is as long as the digest, and verification insists on that length, so a
        // sign_pss signature with any salt other than 32 bytes would fail here.
        EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, RSA_PSS_SALTLEN_DIGEST);
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md);
    }
    return ctx;
}

bool oracle_verifies(EVP_PKEY* pkey, scheme s, const str& hash, const str& signature) {
    EVP_PKEY_CTX* ctx = oracle_context(pkey, s, false);
    int ok = EVP_PKEY_verify(ctx, signature.udata(), size_t(signature.length()), hash.udata(), size_t(hash.length()));
    EVP_PKEY_CTX_free(ctx);
    // A mismatch gives 0 and an error can give a negative value; both count as not verified.
    return ok == 1;
}

str oracle_sign(EVP_PKEY* pkey, scheme s, const str& hash) {
    EVP_PKEY_CTX* ctx = oracle_context(pkey, s, true);
    size_t len = 0;
    // The first call, without a buffer, reports the largest size; the second writes the signature
    // and sets len to the real one.
    EVP_PKEY_sign(ctx, nullptr, &len, hash.udata(), size_t(hash.length()));
    std::string sig(len, '\0');
    EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len, hash.udata(), size_t(hash.length()));
    EVP_PKEY_CTX_free(ctx);
    return str(sig.data(), int(len));
}

long cache_count() {
    str s = rsa_cache_statistics();
    std::string t(s.data(), size_t(s.length()));
    EXPECT_EQ(t.rfind("{\"cache:\":", 0), 0u) << t;
    // The prefix checked above is 10 characters long, and stol stops at the first character after
    // the digits.
    return std::stol(t.substr(10));
}

}  // namespace

TEST(rsa, round_key_size) {
    // Sizes go up to the next of 64, 128, 256, 384 and 512, so 65 gives 128 and 385 gives 512.
    // Zero gives the smallest and 9000 is held at the largest.
    struct row {
        int in, out;
    } rows[] = {{0, 64}, {64, 64}, {65, 128}, {128, 128}, {200, 256}, {256, 256}, {300, 384}, {384, 384}, {385, 512}, {9000, 512}};
    for (const row& r : rows) EXPECT_EQ(rsa_round_key_size(r.in), r.out) << r.in;
}

TEST(rsa, chinese_remainder_values_match_openssl) {
    oracle_key& k = key_of_size(1024);
    rsa_key key;
    load_private(key, k);
    EXPECT_EQ(key.dp.to_bytes(0), bignum(k.dp).to_bytes(0));
    EXPECT_EQ(key.dq.to_bytes(0), bignum(k.dq).to_bytes(0));
    bignum n(k.n);
    // Gauss coefficients: cp is 1 mod p and 0 mod q, cq the other way round.
    EXPECT_TRUE(key.cp % key.p == 1);
    // With such coefficients a result is mp * cp + mq * cq mod n. For p = 3 and q = 5, cp is 10
    // and cq is 6; the value 8 has remainders 2 and 3, and 20 + 18 = 38 is 8 mod 15.
    EXPECT_TRUE((key.cp % key.q).is_zero());
    EXPECT_TRUE(key.cq % key.q == 1);
    EXPECT_TRUE((key.cq % key.p).is_zero());
    EXPECT_EQ(key.size_bytes(), 128);
}

TEST(rsa, private_then_public_round_trip_with_and_without_primes) {
    std::mt19937_64 rng(3);
    oracle_key& k = key_of_size(1024);
    rsa_key crt, plain;
    load_private(crt, k);
    plain.set_private(k.d, k.e, k.n, str(), str());
    EXPECT_TRUE(plain.dp.is_zero());
    // More operations than one blinding pair serves, so the pair is renewed.
    for (int i = 0; i < 40; i++) {
        // A zero byte in front keeps the 128-byte value below the 1024-bit modulus. It also shows
        // that public_op returns the full width, since the result is compared with x as a whole.
        str x = str(char(0)) + random_text(rng, 127);
        str y = crt.private_op(x);
        EXPECT_EQ(y.length(), 128);
        EXPECT_EQ(crt.public_op(y), x) << i;
        if (i % 8 == 0) {
            EXPECT_EQ(plain.private_op(x), y) << i;
        }
    }
}

TEST(rsa, pkcs1_signatures_verify_with_openssl) {
    std::mt19937_64 rng(5);
    for (int bits : {1024, 1536, 2048}) {
        oracle_key& k = key_of_size(bits);
        rsa_key key;
        load_private(key, k);
        for (int i = 0; i < 3; i++) {
            str hash = sha256_digest(random_text(rng, 1 + int(rng() % 300)));
            str sig = key.sign_pkcs1_digest(hash, sha256_prefix());
            ASSERT_EQ(sig.length(), bits / 8);
            EXPECT_TRUE(oracle_verifies(k.pkey, scheme::pkcs1_sha256, hash, sig)) << bits;
            // sign_pkcs1 takes prefix and hash already joined, and must agree with the call that
            // takes them apart.
            EXPECT_EQ(key.sign_pkcs1(sha256_prefix() + hash), sig);   // deterministic
        }
    }
}

TEST(rsa, openssl_pkcs1_signatures_decode_to_the_encoding) {
    std::mt19937_64 rng(7);
    oracle_key& k = key_of_size(2048);
    for (int i = 0; i < 3; i++) {
        str hash = sha256_digest(random_text(rng, 50));
        str sig = oracle_sign(k.pkey, scheme::pkcs1_sha256, hash);
        str em = rsa_public_op(k.e, k.n, sig, false);
        // The encoding is 00 01, FF bytes, 00, prefix and hash. In 256 bytes that leaves 256 - 3 -
        // 19 - 32 = 202 FF bytes, and 255 bytes remain once the first zero is gone.
        str expected = str(char(1)) + str(char(0xff), 256 - 3 - 19 - 32) + str(char(0)) + sha256_prefix() + hash;
        EXPECT_EQ(em, expected);   // the leading zero byte is dropped
        EXPECT_EQ(rsa_public_operation(k.e, k.n, sig, false), expected);
    }
}

TEST(rsa, pss_signatures_verify_with_openssl_and_ourselves) {
    std::mt19937_64 rng(9);
    for (int bits : {1024, 1536, 2048}) {
        oracle_key& k = key_of_size(bits);
        rsa_key key;
        load_private(key, k);
        str message = random_text(rng, 100);
        str sig = key.sign_pss(message);
        ASSERT_EQ(sig.length(), bits / 8);
        str hash = sha256_digest(message);
        EXPECT_TRUE(oracle_verifies(k.pkey, scheme::pss_sha256, hash, sig)) << bits;
        str em = rsa_public_op(k.e, k.n, sig, false);
        // The modulus size is passed separately because em can come back shorter: a leading zero
        // byte is dropped.
        EXPECT_TRUE(rsa_verify_pss(hash, em, bits / 8)) << bits;
        EXPECT_NE(key.sign_pss(message), sig);   // fresh salt
        // Any change to the hash or the trailer byte fails.
        str other = sha256_digest(message + str("x"));
        EXPECT_FALSE(rsa_verify_pss(other, em, bits / 8));
        str bad_trailer = em.left(em.length() - 1) + str(char(0xbd));
        EXPECT_FALSE(rsa_verify_pss(hash, bad_trailer, bits / 8));
    }
}

TEST(rsa, openssl_pss_signatures_verify_for_each_digest) {
    std::mt19937_64 rng(11);
    oracle_key& k = key_of_size(2048);
    struct row {
        scheme s;
        // The verifying call names no algorithm; the hashes differ in length, 32, 48 or 64 bytes.
        str (*digest)(const str&);
    } rows[] = {{scheme::pss_sha256, sha256_digest}, {scheme::pss_sha384, sha384_digest}, {scheme::pss_sha512, sha512_digest}};
    for (const row& r : rows) {
        for (int i = 0; i < 3; i++) {
            str hash = r.digest(random_text(rng, 64));
            str sig = oracle_sign(k.pkey, r.s, hash);
            str em = rsa_public_op(k.e, k.n, sig, false);
            EXPECT_TRUE(rsa_verify_pss(hash, em, 256)) << hash.length();
            str flipped = em;
            // Byte 10 lies in the masked zero padding for all three digests, so the flipped bit
            // turns up as a nonzero padding byte after unmasking.
            flipped.set_at(10, (unsigned char)(em.at(10) ^ 1));
            EXPECT_FALSE(rsa_verify_pss(hash, flipped, 256));
        }
    }
}

// A 32-byte hash, a 32-byte salt, the 01 separator and the trailer make 66 bytes, two more than a
// 512-bit key holds.
TEST(rsa, pss_needs_66_bytes) {
    oracle_key& k = key_of_size(512);
    rsa_key key;
    load_private(key, k);
    EXPECT_EQ(key.size_bytes(), 64);
    EXPECT_TRUE(key.sign_pss(str("message")).empty());
    EXPECT_FALSE(rsa_verify_pss(sha256_digest(str("m")), str(char(0xbc), 64), 64));
}

TEST(rsa, pkcs1_padding_room) {
    oracle_key& k = key_of_size(512);
    rsa_key key;
    load_private(key, k);
    std::mt19937_64 rng(13);
    // Three bytes of the 64 are fixed, so 51 data bytes leave 10 for FF, 61 leave none and 62
    // don't fit.
    struct row {
        int data_length;
        int ff_bytes;   // -1: no signature
    } rows[] = {{51, 10}, {61, 0}, {62, -1}};
    for (const row& r : rows) {
        str data = random_text(rng, r.data_length);
        str sig = key.sign_pkcs1_digest(data.right(32), data.left(r.data_length - 32));
        if (r.ff_bytes < 0) {
            EXPECT_TRUE(sig.empty());
            continue;
        }
        str em = key.public_op(sig);
        // public_op keeps the leading zero that rsa_public_op drops.
        ASSERT_EQ(em.length(), 64);
        EXPECT_EQ(em, str(char(0), char(1)) + str(char(0xff), r.ff_bytes) + str(char(0)) + data);
    }
}

TEST(rsa, public_operation_limits) {
    std::mt19937_64 rng(15);
    // A 4096-bit odd modulus and a 3-byte exponent are the largest accepted.
    str n = str(char(0xc5)) + random_text(rng, 510) + str(char(0x0b));
    str e = str(char(1), char(0)) + str(char(1));
    str x = str(char(7)) + random_text(rng, 300);
    str r = rsa_public_op(e, n, x, false);
    EXPECT_FALSE(r.empty());
    EXPECT_EQ(r, mod_exp(bignum(x), bignum(e), bignum(n)).to_bytes(0));
    EXPECT_TRUE(rsa_public_op(str(char(1), char(0), char(0), char(1)), n, x, false).empty());
    EXPECT_TRUE(rsa_public_op(e, n + str(char(1)), x, false).empty());
    EXPECT_TRUE(rsa_public_op(e, n, str(), false).empty());
    EXPECT_TRUE(rsa_public_op(e, str(), x, false).empty());
}

TEST(rsa, public_operation_rejects_input_not_below_modulus) {
    oracle_key& k = key_of_size(1024);
    std::mt19937_64 rng(17);
    str hash = sha256_digest(random_text(rng, 20));
    str sig = oracle_sign(k.pkey, scheme::pkcs1_sha256, hash);
    // Adding n doesn't change the value mod n, so without the range check this second form of the
    // signature would open to the same encoding.
    str sig_plus_n = (bignum(sig) + bignum(k.n)).to_bytes(0);
    EXPECT_FALSE(rsa_public_op(k.e, k.n, sig, false).empty());
    EXPECT_TRUE(rsa_public_op(k.e, k.n, sig_plus_n, false).empty());
    EXPECT_TRUE(rsa_public_op(k.e, k.n, k.n, false).empty());
}

TEST(rsa, cache_counts_each_result_once) {
    oracle_key& k = key_of_size(1024);
    std::mt19937_64 rng(19);
    str x = str(char(1)) + random_text(rng, 100);
    long before = cache_count();
    str a = rsa_public_op(k.e, k.n, x, true);
    str b = rsa_public_op(k.e, k.n, x, true);
    EXPECT_EQ(a, b);
    EXPECT_EQ(cache_count(), before + 1);
    // A new input that would raise the count if it were stored; with false as the last argument it
    // is not.
    rsa_public_op(k.e, k.n, x + str(char(2)), false);
    EXPECT_EQ(cache_count(), before + 1);
}

TEST(rsa, cache_stays_bounded_whatever_peers_send) {
    oracle_key& k = key_of_size(1024);
    std::mt19937_64 rng(23);
    // 5000 different inputs pass the limit of 4096 whatever earlier tests left in the cache.
    for (int i = 0; i < 5000; i++) {
        rsa_public_op(k.e, k.n, str(char(1)) + random_text(rng, 60), true);
        ASSERT_LE(cache_count(), 4096);
    }
    // a result cached after the refill is still found
    str x = str(char(1)) + random_text(rng, 60);
    str a = rsa_public_op(k.e, k.n, x, true);
    long count = cache_count();
    EXPECT_EQ(rsa_public_op(k.e, k.n, x, true), a);
    EXPECT_EQ(cache_count(), count);
}

TEST(rsa, mgf1_sha256) {
    // MGF1 is SHA-256 over seed and counter, concatenated and cut.
    str seed("seed");
    // The counter is four bytes, big-endian, from 0. For 40 bytes the whole first digest and 8
    // bytes of the second are used.
    str expected = sha256_digest(seed + str(char(0), 4)) + sha256_digest(seed + str(char(0), char(0), char(0), char(1)));
    EXPECT_EQ(rsa_mgf1_sha256(seed, 40), expected.left(40));
    EXPECT_EQ(rsa_mgf1_sha256(seed, 0).length(), 0);
    EXPECT_TRUE(rsa_mgf1_sha256(seed, -1).empty());
}

}  // namespace rsa_test
