/*
 * Checks HMAC, P_hash and a constant-time comparison over MD5, SHA-1 and SHA-256, using published
 * vectors, OpenSSL on random input, and the HMAC construction spelled out with the plain digests.
 * A kind value selects the digest in both the our_ and the oracle_ helpers, so one loop body can
 * drive all three and compare the two sides. The comparisons with vectors and with OpenSSL go
 * through hex, which keeps a failure message readable. Random inputs come from generators with
 * fixed seeds, so a failing case returns on the next run.
 */
#include "crypto/hmac.h"
#include "crypto/hash.h"
#include "core/str.h"
#include "tests/crypto/crypto_test_util.h"
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <random>
#include <string>

namespace hmac_test {

namespace {
using crypto_test::to_hex;
using crypto_test::random_bytes;

// Passes the length along with the pointer, so zero bytes inside s count as data and do not end
// it.
str bytes(const std::string& s) { return str(s.data(), int(s.size())); }
// The parentheses matter: they select the (count, character) constructor, where braces would build
// a two-character string.
std::string rep(int byte, int n) { return std::string(size_t(n), char(byte)); }
// Both ends are included: counting(1, 25) gives the 25 bytes 0x01 to 0x19.
std::string counting(int from, int to) {
    std::string s;
    for (int i = from; i <= to; i++) s += char(i);
    return s;
}

// The values index kind_names and kind_sizes and bound the loops from k_md5 to k_sha256, so they
// must stay contiguous and in the same order as both arrays.
enum kind { k_md5, k_sha1, k_sha256 };
// These are more than labels for messages: oracle_p_hash hands them to OpenSSL as digest names, so
// each must be a name it knows.
const char* const kind_names[] = {"MD5", "SHA1", "SHA256"};
// Digest sizes in bytes; P_hash output grows in steps of these.
const int kind_sizes[] = {16, 20, 32};

str our_hmac(kind k, const str& key, const str& m) {
    return k == k_md5 ? hmac_md5(key, m) : k == k_sha1 ? hmac_sha1(key, m) : hmac_sha256(key, m);
}

// n is the least number of bytes wanted, not the exact length: the result is expected to end on a
// whole digest, so callers cut it with left().
str our_p_hash(kind k, const str& secret, const str& seed, int n) {
    return k == k_md5 ? p_hash_md5(secret, seed, n) : k == k_sha1 ? p_hash_sha1(secret, seed, n)
                                                                   : p_hash_sha256(secret, seed, n);
}

const EVP_MD* oracle_md(kind k) { return k == k_md5 ? EVP_md5() : k == k_sha1 ? EVP_sha1() : EVP_sha256(); }

str oracle_hmac(kind k, const str& key, const str& m) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // Gives the empty key a non-null address. In OpenSSL's HMAC interface a null key can mean
    // "keep the earlier key", and with length 0 this byte does not take part in the result.
    static const unsigned char nothing = 0;
    HMAC(oracle_md(k), key.length() ? key.udata() : &nothing, key.length(), m.udata(), size_t(m.length()), out, &n);
    return str(out, int(n));
}

// OpenSSL's TLS1-PRF with a single digest is P_hash of that digest.
str oracle_p_hash(kind k, const str& secret, const str& seed, int n) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    OSSL_PARAM params[4];
    // A length of 0 makes OpenSSL measure the string itself. The casts are needed because
    // OSSL_PARAM holds non-const pointers, although the derivation only reads these inputs.
    params[0] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(kind_names[k]), 0);
    params[1] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<char*>(secret.data()),
                                                  size_t(secret.length()));
    params[2] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, const_cast<char*>(seed.data()),
                                                  size_t(seed.length()));
    // The array is passed without a count, so this end marker is what stops OpenSSL from reading
    // on.
    params[3] = OSSL_PARAM_construct_end();
    str out;
    unsigned char* p = reinterpret_cast<unsigned char*>(out.writable(n));
    // A failed derivation returns a marker text, so the caller sees a mismatch in its comparison.
    if (EVP_KDF_derive(ctx, p, size_t(n), params) != 1) out = str("oracle failed");
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    return out;
}

// key and data hold raw bytes, while tag is lowercase hex and may be just the leading part of the
// full HMAC.
struct rfc_case {
    kind k;
    std::string key;
    std::string data;
    const char* tag;
};

// Has to stay above rfc_cases: objects in one source file are initialised in order of definition,
// and the table copies this string.
const std::string long_data_4231 =
    "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be hashed "
    "before being used by the HMAC algorithm.";

// RFC 2202 (MD5, SHA-1) and RFC 4231 (SHA-256).
const rfc_case rfc_cases[] = {
    {k_md5, rep(0x0b, 16), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
    {k_md5, "Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
    {k_md5, rep(0xaa, 16), rep(0xdd, 50), "56be34521d144c88dbb8c733f0e8b3f6"},
    {k_md5, counting(1, 25), rep(0xcd, 50), "697eaf0aca3a3aea3a75164746ffaa79"},
    {k_md5, rep(0x0c, 16), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
    {k_md5, rep(0xaa, 80), "Test Using Larger Than Block-Size Key - Hash Key First", "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    {k_md5, rep(0xaa, 80), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
     "6f630fad67cda0ee1fb1f562db3aa53e"},
    {k_sha1, rep(0x0b, 20), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
    {k_sha1, "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {k_sha1, rep(0xaa, 20), rep(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
    {k_sha1, counting(1, 25), rep(0xcd, 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
    {k_sha1, rep(0x0c, 20), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
    {k_sha1, rep(0xaa, 80), "Test Using Larger Than Block-Size Key - Hash Key First",
     "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    {k_sha1, rep(0xaa, 80), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
     "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    {k_sha256, rep(0x0b, 20), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {k_sha256, "Jefe", "what do ya want for nothing?",
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {k_sha256, rep(0xaa, 20), rep(0xdd, 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
    {k_sha256, counting(1, 25), rep(0xcd, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
    {k_sha256, rep(0x0c, 20), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},   // first 128 bits
    {k_sha256, rep(0xaa, 131), "Test Using Larger Than Block-Size Key - Hash Key First",
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {k_sha256, rep(0xaa, 131), long_data_4231, "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
};

TEST(hmac, rfc_vectors) {
    for (const rfc_case& c : rfc_cases) {
        std::string tag = to_hex(our_hmac(c.k, bytes(c.key), bytes(c.data)));
        // Compares only as many digits as the table gives. The truncated SHA-256 case lists 32 hex
        // digits, so the first 32 of 64 are checked.
        EXPECT_EQ(tag.substr(0, strlen(c.tag)), c.tag) << kind_names[c.k] << " key " << c.key.size();
    }
}

TEST(hmac, matches_openssl_for_any_key_and_message_length) {
    std::mt19937 rng(5);
    // 63, 64 and 65 surround the 64-byte block shared by the three digests: up to 64 bytes a key
    // is zero-padded, from 65 on it is hashed first.
    const int key_lengths[] = {0, 1, 16, 20, 32, 63, 64, 65, 100, 131, 300};
    for (int k = k_md5; k <= k_sha256; k++) {
        for (int kl : key_lengths) {
            for (int round = 0; round < 8; round++) {
                str key = random_bytes(rng, kl);
                // Round 0 pins the empty message for every key length; the other rounds draw 0 to
                // 699 bytes.
                str m = random_bytes(rng, round == 0 ? 0 : int(rng() % 700));
                EXPECT_EQ(to_hex(our_hmac(kind(k), key, m)), to_hex(oracle_hmac(kind(k), key, m)))
                    << kind_names[k] << " key " << kl << " message " << m.length();
            }
        }
    }
}

TEST(hmac, long_key_is_replaced_by_its_digest) {
    std::mt19937 rng(6);
    // 65 bytes is the shortest key that no longer fits the 64-byte block.
    str key = random_bytes(rng, 65);
    str m("message");
    EXPECT_EQ(hmac_md5(key, m), hmac_md5(md5_digest(key), m));
    EXPECT_EQ(hmac_sha1(key, m), hmac_sha1(sha1_digest(key), m));
    EXPECT_EQ(hmac_sha256(key, m), hmac_sha256(sha256_digest(key), m));
    // 64 bytes is used as it is.
    str key64 = key.left(64);
    EXPECT_NE(hmac_sha256(key64, m), hmac_sha256(sha256_digest(key64), m));
}

TEST(hmac, empty_key_uses_bare_pads) {
    str m("abc");
    // An empty key is padded to 64 zero bytes, and XOR with zero leaves the pads as they are: 64
    // times 0x36 before the message in the inner hash, 64 times 0x5c before the inner digest in
    // the outer one.
    EXPECT_EQ(hmac_sha1(str(), m), sha1_digest(str('\x5c', 64) + sha1_digest(str('\x36', 64) + m)));
    EXPECT_EQ(hmac_md5(str(), str()), md5_digest(str('\x5c', 64) + md5_digest(str('\x36', 64))));
}

// The output is rounded up to whole digests: 48 bytes from SHA-1 take three blocks, so 60 come
// back, while 40 is already two blocks and gains nothing. Zero or a negative count gives an empty
// string.
TEST(p_hash, lengths_are_whole_outputs) {
    struct {
        kind k;
        int wanted;
        int length;
    } cases[] = {
        {k_md5, 0, 0},     {k_sha1, -5, 0},   {k_sha256, 0, 0},  {k_md5, 1, 16},
        {k_sha1, 1, 20},   {k_sha256, 1, 32}, {k_sha1, 48, 60},  {k_sha1, 40, 40},
        {k_md5, 48, 48},   {k_sha256, 48, 64}, {k_sha256, 104, 128},
    };
    for (const auto& c : cases)
        EXPECT_EQ(our_p_hash(c.k, str("secret"), str("seed"), c.wanted).length(), c.length)
            << kind_names[c.k] << " " << c.wanted;
}

TEST(p_hash, matches_openssl_tls_prf) {
    std::mt19937 rng(8);
    for (int k = k_md5; k <= k_sha256; k++) {
        for (int round = 0; round < 20; round++) {
            // Secrets run from 1 to 100 bytes, so they fall on both sides of the 64-byte HMAC
            // block.
            str secret = random_bytes(rng, 1 + int(rng() % 100));
            str seed = str("key expansion") + random_bytes(rng, int(rng() % 80));
            int wanted = 1 + int(rng() % 200);
            str ours = our_p_hash(kind(k), secret, seed, wanted);
            // Together these three checks pin the length to the smallest multiple of the digest
            // size that covers the request, for example 40 for 33 bytes of SHA-1. They are ASSERTs
            // because the comparison below needs at least wanted bytes.
            ASSERT_EQ(ours.length() % kind_sizes[k], 0);
            ASSERT_GE(ours.length(), wanted);
            ASSERT_LT(ours.length(), wanted + kind_sizes[k]);
            EXPECT_EQ(to_hex(ours.left(wanted)), to_hex(oracle_p_hash(kind(k), secret, seed, wanted)))
                << kind_names[k] << " " << wanted;
        }
    }
}

TEST(hmac, constant_time_equal) {
    EXPECT_TRUE(constant_time_equal(str(), str()));
    EXPECT_TRUE(constant_time_equal(str("0123456789abcdef01"), str("0123456789abcdef01")));
    // The first 17 characters agree and only the last differs, so a comparison that stopped after
    // 16 bytes would wrongly report a match.
    EXPECT_FALSE(constant_time_equal(str("0123456789abcdef01"), str("0123456789abcdef02")));
    EXPECT_FALSE(constant_time_equal(str("abc"), str("abcd")));
    // These two bytes differ in the top bit alone, which catches a comparison that loses that bit.
    EXPECT_FALSE(constant_time_equal(str("\x01"), str("\x81")));
}

}  // namespace

}  // namespace hmac_test
