/*
 * Tests ECDSA on P-256 against published vectors and against OpenSSL, in both directions. Messages
 * are hashed first, and signing and verifying work on the digest alone. Signatures travel either
 * as raw r and s or as DER, and der_of builds DER by hand so that tests can also form encodings a
 * signer would not produce. oracle_key supplies a fresh OpenSSL key whose scalar is loaded into
 * ec_key, so both sides sign with the same key. The last tests fix the DER layout, the range of r
 * and s, and what the reader leaves in its outputs when the input is malformed.
 */
#include "crypto/ecdsa.h"

#include "crypto/hash.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <random>
#include <string>

namespace ecdsa_test {

namespace {

// Reads digits in pairs and stops at the first incomplete one, so "300" gives the single byte
// 0x30. The test of h[i] comes first, so nothing after the terminator is read.
str unhex(const char* h) {
    std::string out;
    for (size_t i = 0; h[i] && h[i + 1]; i += 2) out.push_back(char(std::stoi(std::string(h + i, 2), nullptr, 16)));
    return str(out.data(), int(out.size()));
}

str random_text(std::mt19937_64& rng, int n) {
    std::string s(size_t(n), '\0');
    for (auto& c : s) c = char(rng());
    return str(s.data(), n);
}

// The order n of the P-256 group. Valid r and s lie between 1 and n - 1.
const char* order_hex = "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551";

// The key of RFC 6979 A.2.5.
const char* rfc_x = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";
// The affine coordinates of the public point. The tests put the byte 04 in front of them, the mark
// of an uncompressed point.
const char* rfc_ux = "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6";
const char* rfc_uy = "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299";

// Writes r and s exactly as given, without the zero byte that DER puts before a value with its top
// bit set. The verifier is thus also shown values such as EFD4... that strict DER would read as
// negative. Lengths are single bytes, so the body must stay below 128; two 32-byte values make 68.
str der_of(const str& r, const str& s) {
    str body = str(char(2), char(r.length())) + r + str(char(2), char(s.length())) + s;
    return str(char(0x30), char(body.length())) + body;
}

// An OpenSSL key pair with its private scalar and encoded public point.
struct oracle_key {
    // Owned by this object and freed in the destructor, so an oracle_key must not be copied.
    EVP_PKEY* pkey;
    str d, pub;
    oracle_key() : pkey(EVP_EC_gen("P-256")) {
        // Passing a null pointer makes OpenSSL allocate the number, which is then freed here.
        BIGNUM* b = nullptr;
        EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &b);
        // Room for the encoded point: 1 byte of form, 32 of x and 32 of y. The scalar uses the
        // same buffer before it.
        unsigned char buf[65];
        // Pads on the left to 32 bytes, so a scalar with leading zero bytes keeps its full width.
        BN_bn2binpad(b, buf, 32);
        d = str(buf, 32);
        BN_free(b);
        size_t len = 0;
        EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, buf, sizeof buf, &len);
        pub = str(buf, int(len));
    }
    ~oracle_key() { EVP_PKEY_free(pkey); }

    // No digest is set on the context, so OpenSSL takes the hash as it is. The call returns 1 for
    // a match, 0 for a mismatch and negative values for errors, hence the comparison with 1.
    bool verifies(const str& hash, const str& der) const {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
        EVP_PKEY_verify_init(ctx);
        int ok = EVP_PKEY_verify(ctx, der.udata(), size_t(der.length()), hash.udata(), size_t(hash.length()));
        EVP_PKEY_CTX_free(ctx);
        return ok == 1;
    }
    str sign(const str& hash) const {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
        EVP_PKEY_sign_init(ctx);
        // A P-256 signature takes at most 72 bytes of DER: 2 for the sequence and twice 2 + 33.
        // len goes in as the capacity and comes back as the size used.
        unsigned char sig[80];
        size_t len = sizeof sig;
        EVP_PKEY_sign(ctx, sig, &len, hash.udata(), size_t(hash.length()));
        EVP_PKEY_CTX_free(ctx);
        return str(sig, int(len));
    }
};

}  // namespace

// The digests run from 20 to 64 bytes, so hashes both shorter and longer than the 32-byte order
// are covered; ECDSA uses only the leftmost 256 bits of the longer ones.
TEST(ecdsa, rfc6979_deterministic_vectors) {
    struct row {
        const char* message;
        str (*digest)(const str&);
        const char* r;
        const char* s;
    } rows[] = {
        {"sample", sha1_digest, "61340C88C3AAEBEB4F6D667F672CA9759A6CCAA9FA8811313039EE4A35471D32",
         "6D7F147DAC089441BB2E2FE8F7A3FA264B9C475098FDCF6E00D7C996E1B8B7EB"},
        {"sample", sha256_digest, "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
         "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
        {"sample", sha384_digest, "0EAFEA039B20E9B42309FB1D89E213057CBF973DC0CFC8F129EDDDC800EF7719",
         "4861F0491E6998B9455193E34E7B0D284DDD7149A74B95B9261F13ABDE940954"},
        {"sample", sha512_digest, "8496A60B5E9B47C825488827E0495B0E3FA109EC4568FD3F8D1097678EB97F00",
         "2362AB1ADBE2B8ADF9CB9EDAB740EA6049C028114F2460F96554F61FAE3302FE"},
        {"test", sha1_digest, "0CBCC86FD6ABD1D99E703E1EC50069EE5C0B4BA4B9AC60E409E8EC5910D81A89",
         "01B9D7B73DFAA60D5651EC4591A0136F87653E0FD780C3B1BC872FFDEAE479B1"},
        {"test", sha256_digest, "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367",
         "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083"},
        {"test", sha384_digest, "83910E8B48BB0C74244EBDF7F07A1C5413D61472BD941EF3920E623FBCCEBEB6",
         "8DDBEC54CF8CD5874883841D712142A56A8D0F218F5003CB0296B6B509619F2C"},
        {"test", sha512_digest, "461D93F31B6540894788FD206C07CFA0CC35F46FA3C91816FFF1040AD1581A04",
         "39AF9F15DE0DB8D97E72719C74820D304CE5226E32DEDAE67519E840D1194E55"},
    };
    ec_key key;
    key.set_curve(0);
    key.set_private_key(unhex(rfc_x));
    str pub = str(char(4)) + unhex(rfc_ux) + unhex(rfc_uy);
    for (const row& t : rows) {
        str hash = t.digest(str(t.message));
        str r, s;
        key.sign_deterministic(hash, str(), r, s);
        // Raw form is minimal: a value below 2^248 would come out shorter.
        EXPECT_EQ(r, bignum(unhex(t.r)).to_bytes(0)) << t.message << " " << hash.length();
        EXPECT_EQ(s, bignum(unhex(t.s)).to_bytes(0)) << t.message << " " << hash.length();
        // A new ec_key without a curve or key of its own: verify is given the public point and the
        // curve name.
        ec_key verifier;
        EXPECT_TRUE(verifier.verify(pub, str("P-256"), hash, der_of(unhex(t.r), unhex(t.s))));
    }
}

TEST(ecdsa, own_signature_verifies_and_changes_fail) {
    ec_key key;
    ASSERT_TRUE(key.generate());
    str d;
    key.private_bytes(d);
    // Puts the exported scalar back, so the signature below also shows that the pair survives the
    // trip through private_bytes.
    key.set_private_key(d);
    str hash = sha256_digest(str("message"));
    str der = key.sign_der(hash);
    ec_key verifier;
    EXPECT_TRUE(verifier.verify(key.public_key(), str("P-256"), hash, der));
    str flipped = hash;
    // Flips the lowest bit of the last byte. A SHA-256 hash is used in full on this curve, so even
    // that bit has to count.
    flipped.set_at(31, (unsigned char)(hash.at(31) ^ 1));
    EXPECT_FALSE(verifier.verify(key.public_key(), str("P-256"), flipped, der));
    // A key whose point is off the curve is refused.
    str bad_key = key.public_key();
    // Index 64 is the last byte of y, after the form byte and 32 bytes of x.
    bad_key.set_at(64, (unsigned char)(bad_key.at(64) ^ 1));
    EXPECT_FALSE(verifier.verify(bad_key, str("P-256"), hash, der));
}

TEST(ecdsa, signatures_use_fresh_nonces) {
    ec_key key;
    key.set_curve(0);
    key.set_private_key(unhex(rfc_x));
    str hash = sha256_digest(str("sample"));
    str r1, s1, r2, s2;
    key.sign(hash, r1, s1);
    key.sign(hash, r2, s2);
    // Key and hash are the same in both calls, and r depends only on the nonce, so different r
    // values prove different nonces. One nonce used for two different hashes would let anyone
    // compute the private key.
    EXPECT_NE(r1, r2);
    EXPECT_NE(s1, s2);
    ec_key verifier;
    str pub = str(char(4)) + unhex(rfc_ux) + unhex(rfc_uy);
    // The curve name may be left empty here; the signature still verifies.
    EXPECT_TRUE(verifier.verify(pub, str(), hash, der_of(r1, s1)));
    EXPECT_TRUE(verifier.verify(pub, str(), hash, der_of(r2, s2)));
}

TEST(ecdsa, openssl_verifies_ours_and_we_verify_openssl) {
    // The seed fixes the messages only. The OpenSSL keys are new in each run, so a failure need
    // not come back with the same seed.
    std::mt19937_64 rng(31);
    str (*digests[])(const str&) = {sha1_digest, sha256_digest, sha384_digest, sha512_digest};
    for (int i = 0; i < 12; i++) {
        oracle_key oracle;
        ec_key ours;
        ours.set_curve(0);
        ours.set_private_key(oracle.d);
        // Twelve rounds over four digests use each digest three times, with messages of 1 to 100
        // bytes.
        str hash = digests[i % 4](random_text(rng, 1 + int(rng() % 100)));
        str der = ours.sign_der(hash);
        EXPECT_TRUE(oracle.verifies(hash, der)) << hash.length();
        ec_key verifier;
        EXPECT_TRUE(verifier.verify(oracle.pub, str("P-256"), hash, oracle.sign(hash))) << hash.length();
        EXPECT_TRUE(verifier.verify(oracle.pub, str("P-256"), hash, der));
    }
}

TEST(ecdsa, der_layout) {
    ec_key key;
    ASSERT_TRUE(key.generate());
    str d;
    key.private_bytes(d);
    key.set_private_key(d);
    bool saw_padded = false;
    for (int i = 0; i < 40; i++) {
        str der = key.sign_der(sha256_digest(str(char('a' + i))));
        ASSERT_EQ(der.at(0), 0x30);
        // The content is at most 70 bytes, so its length always fits in one byte.
        ASSERT_EQ(der.at(1), der.length() - 2);
        ASSERT_EQ(der.at(2), 0x02);
        int rl = der.at(3);
        ASSERT_GE(rl, 1);
        // 32 bytes of value plus one zero byte. An r that starts with EF is stored as 00 EF ...
        // with length 33.
        ASSERT_LE(rl, 33);
        ASSERT_EQ(der.at(4 + rl), 0x02);
        int sl = der.at(5 + rl);
        ASSERT_GE(sl, 1);
        ASSERT_LE(sl, 33);
        ASSERT_EQ(der.length(), 6 + rl + sl);
        if (rl == 33) {
            saw_padded = true;
            EXPECT_EQ(der.at(4), 0);
            EXPECT_GE(der.at(5), 0x80);
        } else {
            // Without the padding the first byte must be below 0x80, or the number would read as
            // negative.
            EXPECT_LT(der.at(4), 0x80);
        }
        str r, s;
        ecdsa_signature_from_der(der, r, s);
        // The reader hands over the content as stored, padding zero included, so a caller may get
        // 33 bytes.
        EXPECT_EQ(r.length(), rl);
        EXPECT_EQ(s.length(), sl);
    }
    // All 40 signatures would have to miss the top bit for this to fail by chance, about one run
    // in 2^40.
    EXPECT_TRUE(saw_padded);   // half of all r have the top bit set
}

TEST(ecdsa, malformed_and_out_of_range_signatures) {
    ec_key key;
    key.set_curve(0);
    key.set_private_key(unhex(rfc_x));
    str pub = str(char(4)) + unhex(rfc_ux) + unhex(rfc_uy);
    str hash = sha256_digest(str("sample"));
    str r = unhex("EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716");
    str s = unhex("F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8");
    str n = unhex(order_hex);
    str good = der_of(r, s);
    // Needless leading zeros, one before r and two before s, are accepted although strict DER
    // forbids them.
    str extra_zeros = der_of(str(char(0)) + r, str(char(0), 2) + s);
    str wrong_second_tag = good;
    // Offset 36 is the tag of s: 2 bytes of sequence header, 2 of integer header and 32 of r come
    // before it.
    wrong_second_tag.set_at(4 + 32, 0x03);
    str not_sequence = good;
    not_sequence.set_at(0, 0x31);
    // Zero and n lie outside the allowed range for r and s. The row with s + n matters most: it
    // equals s modulo n, so the arithmetic alone would accept it and only a range check turns it
    // down.
    struct row {
        str der;
        bool valid;
    } rows[] = {
        {good, true},
        {extra_zeros, true},
        {der_of(str(char(0)), s), false},
        {der_of(r, str(char(0))), false},
        {der_of(n, s), false},
        {der_of(r, str(char(0)) + n), false},
        {der_of(r, (bignum(s) + bignum(n)).to_bytes(0)), false},
        {not_sequence, false},
        {wrong_second_tag, false},
        {str(), false},
        {good.left(20), false},
    };
    for (const row& t : rows) {
        ec_key verifier;
        EXPECT_EQ(verifier.verify(pub, str("P-256"), hash, t.der), t.valid) << t.der.length();
    }
}

// Each output starts as "keep", so the rows show which outputs were written. The function reports
// no error, so a caller has to judge r and s itself. In 300402050102 the claimed 5 is within the 6
// bytes of the text and yields the two that are left, whereas in 3003020901 the claimed 9 exceeds
// all 5 bytes and yields nothing.
TEST(ecdsa, reading_der) {
    struct row {
        str der;
        str r, s;
    } rows[] = {
        {unhex("3006020101020102"), unhex("01"), unhex("02")},
        {unhex("310602010102010200"), str("keep"), str("keep")},      // not a sequence: untouched
        {unhex("300605020101"), str("keep"), unhex("01")},          // first tag wrong: next byte is the next tag
        {unhex("30060201010302"), unhex("01"), str("keep")},        // second tag wrong
        {unhex("300402050102"), unhex("0102"), str("keep")},         // length beyond the rest: what is there
        {unhex("3003020901"), str(), str("keep")},                   // length beyond the whole text: nothing
        {str(), str("keep"), str("keep")},
    };
    for (const row& t : rows) {
        str r("keep"), s("keep");
        ecdsa_signature_from_der(t.der, r, s);
        EXPECT_EQ(r, t.r) << t.der.length();
        EXPECT_EQ(s, t.s) << t.der.length();
    }
}

}  // namespace ecdsa_test
