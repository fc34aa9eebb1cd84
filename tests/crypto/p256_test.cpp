/*
 * Tests P-256 point arithmetic, point encoding and ECDH through ec_key, against published points,
 * OpenSSL and identities between its own operations. Points enter through ec_point_from_bytes,
 * mostly by way of affine(), and are compared as 32-byte big-endian coordinates. Results of
 * multiply are compared directly, while sums and doublings are Jacobian and go through to_affine
 * first unless the expected form is already known. Tests that do arithmetic on a key they have not
 * generated call set_curve(0) beforehand.
 */
#include "crypto/p256.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <random>
#include <string>

namespace p256_test {

namespace {

// Reads two digits per byte in either letter case. h[i] is tested before h[i + 1], so the loop
// never looks past the terminator, and an odd last digit is dropped.
str unhex(const char* h) {
    std::string out;
    for (size_t i = 0; h[i] && h[i + 1]; i += 2) out.push_back(char(std::stoi(std::string(h + i, 2), nullptr, 16)));
    return str(out.data(), int(out.size()));
}

// The element is stored as 64-bit words with the least significant first, and the output is
// big-endian. Byte i sits in word i / 8 and lands at 31 - i: byte 9 is bits 8 to 15 of w[1] and
// goes to out[22].
str coordinate(const ec_field_element& e) {
    std::string out(32, '\0');
    for (int i = 0; i < 32; i++) out[size_t(31 - i)] = char(e.w[i / 8] >> (8 * (i % 8)));
    return str(out.data(), 32);
}

// The leading 4 marks an uncompressed point: x and then y, 32 bytes each. The result has z = 1.
ec_curve_point affine(const char* x, const char* y) {
    return ec_point_from_bytes(str(char(4)) + unhex(x) + unhex(y));
}

const char* gx = "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296";
const char* gy = "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5";
// The group order n: n * G is the point at infinity, so scalars only count modulo n.
const char* order_hex = "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551";

// Leaves z out, so it is meaningful only when both points have the same z, normally 1. In Jacobian
// form (x, y, z) stands for (x / z^2, y / z^3), and one point has many such triples.
bool same_affine(const ec_curve_point& a, const ec_curve_point& b) {
    return coordinate(a.x) == coordinate(b.x) && coordinate(a.y) == coordinate(b.y);
}

// In Jacobian form z = 0 alone marks infinity, whatever x and y hold.
bool is_infinity(const ec_curve_point& p) { return coordinate(p.z) == str(char(0), 32); }

// Yields arbitrary bytes, zero included, not printable characters.
str random_text(std::mt19937_64& rng, int n) {
    std::string s(size_t(n), '\0');
    for (auto& c : s) c = char(rng());
    return str(s.data(), n);
}

// OpenSSL's k * point (or k * G with a null point) as x and y bytes.
void oracle_multiply(const str& k, const str* encoded_point, str& x, str& y) {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    BN_CTX* ctx = BN_CTX_new();
    // The scalar bytes are read as an unsigned big-endian number of whatever length k has.
    BIGNUM* kb = BN_bin2bn(k.udata(), k.length(), nullptr);
    EC_POINT* r = EC_POINT_new(group);
    if (encoded_point) {
        EC_POINT* p = EC_POINT_new(group);
        EC_POINT_oct2point(group, p, encoded_point->udata(), size_t(encoded_point->length()), ctx);
        // The third argument is the scalar for the generator and the next two are a point and its
        // scalar. This branch passes null for the first and the other branch null for the pair, so
        // each computes a single product.
        EC_POINT_mul(group, r, nullptr, p, kb, ctx);
        EC_POINT_free(p);
    } else {
        EC_POINT_mul(group, r, kb, nullptr, nullptr, ctx);
    }
    BIGNUM *bx = BN_new(), *by = BN_new();
    // Infinity has no affine coordinates, so k must not be a multiple of n.
    EC_POINT_get_affine_coordinates(group, r, bx, by, ctx);
    unsigned char buf[32];
    // Pads on the left with zeros to 32 bytes, so a coordinate with a small value still lines up
    // with coordinate().
    BN_bn2binpad(bx, buf, 32);
    x = str(buf, 32);
    BN_bn2binpad(by, buf, 32);
    y = str(buf, 32);
    BN_free(bx);
    BN_free(by);
    BN_free(kb);
    EC_POINT_free(r);
    BN_CTX_free(ctx);
    EC_GROUP_free(group);
}

}  // namespace

TEST(p256, generator_multiples_match_published_points) {
    // k is big-endian hex of any whole number of bytes; x and y are the affine coordinates of k *
    // G.
    struct row {
        const char* k;
        const char* x;
        const char* y;
    } rows[] = {
        {"01", gx, gy},
        {"02", "7CF27B188D034F7E8A52380304B51AC3C08969E277F21B35A60B48FC47669978",
         "07775510DB8ED040293D9AC69F7430DBBA7DADE63CE982299E04B79D227873D1"},
        {"03", "5ECBE4D1A6330A44C8F7EF951D4BF165E6C6B721EFADA985FB41661BC6E7FD6C",
         "8734640C4998FF7E374B06CE1A64A2ECD82AB036384FB83D9A79B127A27D5032"},
        {"018EBBB95EED0E13", "339150844EC15234807FE862A86BE77977DBFB3AE3D96F4C22795513AEAAB82F",
         "B1C14DDFDC8EC1B2583F51E85A5EB3A155840F2034730E9B5ADA38B674336A21"},   // 112233445566778899
        {"C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721",
         "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6",
         "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299"},
        {"FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632550", gx,
         "B01CBD1C01E58065711814B583F061E9D431CCA994CEA1313449BF97C840AE0A"},   // n - 1: -G
    };
    ec_key key;
    key.set_curve(0);
    ec_curve_point g = affine(gx, gy);
    ec_curve_point g2 = key.point_double(g);   // the same point in Jacobian form
    for (const row& r : rows) {
        bignum k(unhex(r.k));
        ec_curve_point expected = affine(r.x, r.y);
        EXPECT_TRUE(same_affine(key.multiply(k, g), expected)) << r.k;
        // k * G also through the variable-base path: (k * 2^-1 mod n) * 2G.
        bignum half = (k * mod_inverse(bignum(2), bignum(unhex(order_hex)))) % bignum(unhex(order_hex));
        // For k = 2, half is 1, so multiply gets 2G in Jacobian form and must still return it in
        // affine form. For k = 1, half is (n + 1) / 2, and twice that is n + 1, which again gives
        // G.
        EXPECT_TRUE(same_affine(key.multiply(half, g2), expected)) << r.k;
    }
}

TEST(p256, random_multiples_match_openssl) {
    std::mt19937_64 rng(21);
    ec_key key;
    key.set_curve(0);
    ec_curve_point g = affine(gx, gy);
    // n ends in 0x51, so replacing its last byte with 0x4f below gives n - 2. The scalar of 32
    // bytes of 0xff lies above n and has to act as its residue.
    str n = unhex(order_hex);
    // Scalars at the edges of the signed-window recoding as well as random ones.
    std::vector<str> scalars = {
        str(char(0xff), 32), n.left(31) + str(char(0x4f)), str(char(0x80)) + str(char(0), 31),
        str(char(0x7f)) + str(char(0xff), 31), unhex("0000000000000000000000000000000000000000000000000000000000000010"),
        unhex("8421084210842108421084210842108421084210842108421084210842108421"),
    };
    // Lengths vary from 1 to 32 bytes, so scalars far shorter than n are covered too.
    for (int i = 0; i < 40; i++) scalars.push_back(random_text(rng, 1 + int(rng() % 32)));
    str peer_x, peer_y;
    // Multiplying G by a random scalar is a simple way to get a valid point other than G; it
    // serves as the second base for every scalar.
    oracle_multiply(random_text(rng, 32), nullptr, peer_x, peer_y);
    str peer = str(char(4)) + peer_x + peer_y;
    for (const str& k : scalars) {
        str x, y;
        oracle_multiply(k, nullptr, x, y);
        ec_curve_point r = key.multiply(bignum(k), g);
        EXPECT_EQ(coordinate(r.x), x);
        EXPECT_EQ(coordinate(r.y), y);
        oracle_multiply(k, &peer, x, y);
        r = key.multiply(bignum(k), ec_point_from_bytes(peer));
        EXPECT_EQ(coordinate(r.x), x);
        EXPECT_EQ(coordinate(r.y), y);
    }
}

TEST(p256, multiply_by_small_and_zero) {
    ec_key key;
    key.set_curve(0);
    ec_curve_point g = affine(gx, gy);
    EXPECT_TRUE(same_affine(key.multiply(bignum(1), g), g));
    ec_curve_point doubled = key.point_double(g);
    // multiply returns affine coordinates but point_double does not, so the doubled point is
    // normalised before the two are compared.
    key.to_affine(doubled);
    EXPECT_TRUE(same_affine(key.multiply(bignum(2), g), doubled));
    EXPECT_TRUE(is_infinity(key.multiply(bignum(0), g)));
    // n * G must reach infinity just as 0 * G does.
    EXPECT_TRUE(is_infinity(key.multiply(bignum(unhex(order_hex)), g)));
    // A negative scalar multiplies by its residue.
    bignum minus_one(1);
    minus_one.negate();
    // -1 and n - 1 are the same residue, so both sides are -G.
    EXPECT_TRUE(same_affine(key.multiply(minus_one, g), key.multiply(bignum(unhex(order_hex)) - bignum(1), g)));
}

TEST(p256, on_curve_test) {
    ec_key key;
    key.set_curve(0);
    ec_curve_point g = affine(gx, gy);
    EXPECT_TRUE(key.is_on_curve(g));
    ec_curve_point bad = g;
    // For a given x only y and p - y satisfy the curve equation, so moving y by one leaves the
    // curve.
    bad.y.w[0] += 1;
    EXPECT_FALSE(key.is_on_curve(bad));
    // Coordinates must be reduced: x + p is the same residue but not a valid encoding.
    ec_curve_point unreduced = affine("FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF", gy);
    EXPECT_FALSE(key.is_on_curve(unreduced));
    // A default-constructed point must not pass as a curve point.
    EXPECT_FALSE(key.is_on_curve(ec_curve_point()));
}

TEST(p256, point_from_bytes_ignores_the_first_byte) {
    str body = unhex(gx) + unhex(gy);
    // Checking the prefix is not this function's job: 4 and 5 parse alike here, while
    // shared_secret is the one expected to refuse the 5.
    ec_curve_point a = ec_point_from_bytes(str(char(4)) + body), b = ec_point_from_bytes(str(char(5)) + body);
    EXPECT_TRUE(same_affine(a, b));
    EXPECT_EQ(coordinate(a.z), unhex("0000000000000000000000000000000000000000000000000000000000000001"));
    // Bytes beyond the 65 of an uncompressed point are ignored, and a missing y, as in the shorter
    // input below, reads as zero.
    ec_curve_point longer = ec_point_from_bytes(str(char(4)) + body + str("extra"));
    EXPECT_TRUE(same_affine(a, longer));
    ec_curve_point shorter = ec_point_from_bytes(str(char(4)) + unhex(gx));
    EXPECT_EQ(coordinate(shorter.x), unhex(gx));
    EXPECT_EQ(coordinate(shorter.y), str(char(0), 32));
}

TEST(p256, point_addition_special_cases) {
    ec_key key;
    key.set_curve(0);
    ec_curve_point g = affine(gx, gy);
    // Equal points are doubled rather than giving an invalid point.
    ec_curve_point sum = key.point_add(g, g), twice = key.point_double(g);
    // An addition and a doubling can reach the same point with different z, so both are normalised
    // first.
    key.to_affine(sum);
    key.to_affine(twice);
    EXPECT_TRUE(same_affine(sum, twice));
    // The negative of a point keeps x and takes p - y as its y.
    ec_curve_point minus_g = affine(gx, "B01CBD1C01E58065711814B583F061E9D431CCA994CEA1313449BF97C840AE0A");
    ec_curve_point zero = key.point_add(g, minus_g);
    // Infinity is expected in one fixed form, (1, 1, 0), and doubling it has to give that same
    // form back.
    EXPECT_EQ(coordinate(zero.x), unhex("0000000000000000000000000000000000000000000000000000000000000001"));
    EXPECT_EQ(coordinate(zero.y), unhex("0000000000000000000000000000000000000000000000000000000000000001"));
    EXPECT_TRUE(is_infinity(zero));
    ec_curve_point doubled_zero = key.point_double(zero);
    EXPECT_TRUE(same_affine(doubled_zero, zero));
    EXPECT_TRUE(is_infinity(doubled_zero));
    // Converting the point at infinity only logs.
    ec_curve_point copy = zero;
    // Normalising divides by powers of z, and 0 has no inverse, so the point has to come back
    // unchanged.
    key.to_affine(copy);
    EXPECT_TRUE(same_affine(copy, zero));
    EXPECT_TRUE(is_infinity(copy));
    // The point at infinity is the neutral element.
    ec_curve_point g_again = key.point_add(zero, g);
    // There is no to_affine here: adding G to infinity must return the coordinates of G
    // themselves, not some other Jacobian form of it.
    EXPECT_TRUE(same_affine(g_again, g));
    // 3G two ways: G + 2G with 2G in Jacobian form.
    ec_curve_point three = key.point_add(g, key.point_double(g));
    key.to_affine(three);
    EXPECT_TRUE(same_affine(three, key.multiply(bignum(3), g)));
}

TEST(p256, fresh_key_encodings) {
    ec_key key;
    str pub = key.public_key();
    // Before a key is generated the encoding already has its full 65 bytes, with both coordinates
    // zero.
    EXPECT_EQ(pub, str(char(4)) + str(char(0), 64));
    ASSERT_TRUE(key.generate());
    pub = key.public_key();
    ASSERT_EQ(pub.length(), 65);
    EXPECT_EQ(pub.at(0), 4);
    str x, y, d;
    key.public_coordinates(x, y);
    key.private_bytes(d);
    // All three values are fixed at 32 bytes, however many leading zeros the number has.
    EXPECT_EQ(x.length(), 32);
    EXPECT_EQ(y.length(), 32);
    EXPECT_EQ(d.length(), 32);
    EXPECT_EQ(pub, str(char(4)) + x + y);
    EXPECT_TRUE(key.is_on_curve(ec_point_from_bytes(pub)));
    // Ties the two halves of the key together: the exported private bytes, read as a big-endian
    // scalar, times G must give the exported public point.
    EXPECT_TRUE(same_affine(key.multiply(bignum(d), affine(gx, gy)), ec_point_from_bytes(pub)));
}

TEST(p256, ecdh_between_two_keys) {
    for (int i = 0; i < 10; i++) {
        ec_key a, b;
        ASSERT_TRUE(a.generate());
        ASSERT_TRUE(b.generate());
        // Works because a * (b * G) equals b * (a * G); each side uses its own private scalar and
        // the other's public point.
        str s1 = a.shared_secret(b.public_key()), s2 = b.shared_secret(a.public_key());
        EXPECT_EQ(s1.length(), 32);
        EXPECT_EQ(s1, s2);
    }
}

TEST(p256, ecdh_matches_openssl) {
    for (int i = 0; i < 10; i++) {
        EVP_PKEY* peer = EVP_EC_gen("P-256");
        unsigned char buf[65];
        size_t len = 0;
        // An uncompressed P-256 point is 1 + 32 + 32 = 65 bytes, so the buffer fits it exactly.
        EVP_PKEY_get_octet_string_param(peer, OSSL_PKEY_PARAM_PUB_KEY, buf, sizeof buf, &len);
        ASSERT_EQ(len, 65u);
        str peer_pub(buf, 65);

        ec_key ours;
        ASSERT_TRUE(ours.generate());
        str our_pub = ours.public_key();
        // The parameters only point at the data, so our_pub has to stay alive until
        // EVP_PKEY_fromdata has run.
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("prime256v1"), 0),
            OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(our_pub.data()), 65),
            OSSL_PARAM_construct_end()};
        EVP_PKEY_CTX* from = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
        EVP_PKEY* ours_for_openssl = nullptr;
        EVP_PKEY_fromdata_init(from);
        // Imports the public half alone; the private scalar of ours never reaches OpenSSL.
        ASSERT_EQ(EVP_PKEY_fromdata(from, &ours_for_openssl, EVP_PKEY_PUBLIC_KEY, params), 1);
        // OpenSSL derives with the peer's private key and our public point, the mirror image of
        // the shared_secret call it is compared with.
        EVP_PKEY_CTX* derive = EVP_PKEY_CTX_new(peer, nullptr);
        EVP_PKEY_derive_init(derive);
        EVP_PKEY_derive_set_peer(derive, ours_for_openssl);
        unsigned char secret[32];
        size_t secret_len = sizeof secret;
        ASSERT_EQ(EVP_PKEY_derive(derive, secret, &secret_len), 1);
        EXPECT_EQ(ours.shared_secret(peer_pub), str(secret, int(secret_len)));
        EVP_PKEY_CTX_free(derive);
        EVP_PKEY_CTX_free(from);
        EVP_PKEY_free(ours_for_openssl);
        EVP_PKEY_free(peer);
    }
}

TEST(p256, shared_secret_refuses_invalid_points) {
    ec_key key;
    ASSERT_TRUE(key.generate());
    ec_key other;
    ASSERT_TRUE(other.generate());
    str good = other.public_key();
    str off_curve = good;
    // Byte 64 is the last byte of y, so flipping its low bit moves y by one and leaves x alone.
    off_curve.set_at(64, (unsigned char)(good.at(64) ^ 1));
    // After the off-curve point come a wrong prefix, one byte too few, one byte too many, the
    // all-zero point and empty input.
    str rows[] = {off_curve, str(char(5)) + good.substr(1), good.left(64), good + str(char(0)),
                  str(char(4)) + str(char(0), 64), str()};
    // Refusal shows as an empty result.
    for (const str& bad : rows) EXPECT_TRUE(key.shared_secret(bad).empty()) << bad.length();
    // The same key still accepts a valid point, so the empty results above come from the points
    // and not from the key.
    EXPECT_EQ(key.shared_secret(good).length(), 32);
}

TEST(p256, secret_keeps_leading_zero_bytes) {
    // 379 G has an x coordinate that starts with a zero byte.
    ec_key key;
    // Sets the private scalar directly instead of generating a key, which makes the secret
    // predictable.
    key.agreement_key = bignum(379);
    str s = key.shared_secret(str(char(4)) + unhex(gx) + unhex(gy));
    // The secret is the x coordinate at its full 32 bytes. Dropping the leading zero would leave
    // 31 and disagree with a peer that keeps the fixed width.
    EXPECT_EQ(s, unhex("005543894AF3D00ED7D740ABDBD75C96B06877B787DB5F70EEA78B90A8D7C00A"));
}

}  // namespace p256_test
