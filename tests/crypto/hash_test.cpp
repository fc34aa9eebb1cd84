/*
 * Checks the message digests and the HTTP digest response against published values and against
 * OpenSSL. one_shot and streamed turn an algorithm value into the matching function or context, so
 * the same test bodies serve all six digests, and oracle asks OpenSSL for the expected result. The
 * parameterised tests run twice, once with the portable code forced through a process-wide switch
 * that is put back after each test. The plain tests fix what a context does after finish, the hex
 * forms and the response calculation.
 */
#include "crypto/hash.h"
#include "core/str.h"
#include "tests/crypto/crypto_test_util.h"
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <random>
#include <string>

namespace hash_test {

namespace {
using crypto_test::to_hex;
using crypto_test::random_bytes;

// The values index algorithm_names, and matches_openssl counts from md4 to sha512, so both lists
// must keep the same order and md4 and sha512 must stay at the ends.
enum algorithm { md4, md5, sha1, sha256, sha384, sha512 };
const char* const algorithm_names[] = {"MD4", "MD5", "SHA1", "SHA256", "SHA384", "SHA512"};

// Loads OpenSSL's legacy provider (and keeps the default one) for the run.
struct legacy_provider {
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Loading a provider explicitly stops OpenSSL from loading the default one by itself, so
    // without this line the fetches of the SHA-2 digests would fail.
    OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
    ~legacy_provider() {
        if (legacy) OSSL_PROVIDER_unload(legacy);
        if (base) OSSL_PROVIDER_unload(base);
    }
};

str one_shot(algorithm a, const str& data) {
    switch (a) {
    case md4: return md4_digest(data);
    case md5: return md5_digest(data);
    case sha1: return sha1_digest(data);
    case sha256: return sha256_digest(data);
    case sha384: return sha384_digest(data);
    case sha512: return sha512_digest(data);
    }
    // Not reached for the six values. An empty text equals no digest, so a new value without a
    // case would fail its comparisons.
    return str();
}

// Feeds data through a context in pieces whose sizes come from the generator
// (zero-length pieces included).
template <typename context>
void feed(context& c, const str& data, std::mt19937& rng) {
    // Pieces of 0 to 149 bytes end inside, on and beyond the 64-byte and 128-byte blocks, which
    // exercises the bytes a context holds over between updates. A zero-length piece leaves pos
    // unchanged and the loop draws again.
    int pos = 0;
    while (pos < data.length()) {
        int n = int(rng() % 150);
        // Cuts the last piece to what remains: with 100 bytes left, a draw of 149 becomes 100.
        if (n > data.length() - pos) n = data.length() - pos;
        c.update(data.udata() + pos, size_t(n));
        pos += n;
    }
    // An empty update at the end must not change the digest. For empty data it is the only update
    // made.
    c.update(str());
}

// Starts a new context on each call, so nothing carries over from one message to the next,
// whatever finish leaves behind.
str streamed(algorithm a, const str& data, std::mt19937& rng) {
    switch (a) {
    case md4: { md4_context c; feed(c, data, rng); return c.finish(); }
    case md5: { md5_context c; feed(c, data, rng); return c.finish(); }
    case sha1: {
        sha1_context c;
        feed(c, data, rng);
        // This context writes its 20 bytes into a buffer of the caller instead of returning a str.
        unsigned char out[20];
        c.finish(out);
        return str(out, 20);
    }
    case sha256: { sha256_context c; feed(c, data, rng); return c.finish(); }
    case sha384: { sha384_context c; feed(c, data, rng); return c.finish(); }
    case sha512: { sha512_context c; feed(c, data, rng); return c.finish(); }
    }
    return str();
}

// Returns OpenSSL's raw digest. The providers are loaded on the first call and stay until the
// program ends, since the static is built once.
str oracle(algorithm a, const str& data) {
    // MD4 lives in OpenSSL's legacy provider.
    static legacy_provider providers;
    (void)providers;
    EVP_MD* md = EVP_MD_fetch(nullptr, algorithm_names[a], nullptr);
    // Equal to no digest, so an algorithm that OpenSSL cannot supply fails the test rather than
    // passing unnoticed.
    if (!md) return str("no oracle");
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), size_t(data.length()), out, &n, md, nullptr);
    // A fetched EVP_MD is a counted reference that the caller has to release.
    EVP_MD_free(md);
    return str(out, int(n));
}

// Runs every test body once on the processor's extensions and once on the
// portable code.
class hash_test : public ::testing::TestWithParam<bool> {
protected:
    // The switch acts on the whole process, so TearDown sets it back to false; otherwise tests
    // that run later would stay on the portable code.
    void SetUp() override { hash_force_portable(GetParam()); }
    void TearDown() override { hash_force_portable(false); }
};

// 56 bytes, the shortest length whose padding no longer fits in one 64-byte block: 56 + 1 + 8 =
// 65. These strings must stay above the vectors table, because objects in one source file are
// constructed in order and the table copies them.
const std::string m448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 bytes, the same edge for the 128-byte blocks of SHA-384 and SHA-512, whose length field
// takes 16 bytes: 112 + 1 + 16 = 129.
const std::string m896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
// 80 bytes, one full 64-byte block and 16 bytes more.
const std::string digits80 = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The input is a std::string because some rows build a million letters at run time.
struct vector_case {
    algorithm a;
    std::string input;
    const char* digest;
};

// RFC 1320, RFC 1321 and the FIPS 180-4 examples.
const vector_case vectors[] = {
    {md4, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {md4, "a", "bde52cb31de33e46245e05fbdbd6fb24"},
    {md4, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
    {md4, "message digest", "d9130a8164549fe818874806e1c7014b"},
    {md4, "abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
    {md4, alnum, "043f8582f241db351ce627e153e7f0e4"},
    {md4, digits80, "e33b4ddc9c38f2199c3e7b164fcc0536"},
    {md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {md5, "a", "0cc175b9c0f1b6a831c399e269772661"},
    {md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {md5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {md5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {md5, alnum, "d174ab98d277d9f5a5611c2c9f419d9f"},
    {md5, digits80, "57edf4a22be3c955ac49da2e2107b67a"},
    {sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {sha1, m448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {sha1, std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {sha256, m448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {sha256, std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {sha384, "", "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {sha384, "abc", "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {sha384, m896, "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
    {sha384, std::string(1000000, 'a'),
     "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
    {sha512, "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {sha512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {sha512, m896,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    {sha512, std::string(1000000, 'a'),
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
};

// Each vector is checked twice, in one call and in random pieces, so a fault in the buffering
// shows up apart from one in the digest itself.
TEST_P(hash_test, published_vectors) {
    std::mt19937 rng(7);
    for (const vector_case& v : vectors) {
        str input(v.input.data(), int(v.input.size()));
        EXPECT_EQ(to_hex(one_shot(v.a, input)), v.digest) << algorithm_names[v.a] << " " << v.input.size();
        EXPECT_EQ(to_hex(streamed(v.a, input, rng)), v.digest) << algorithm_names[v.a] << " streamed";
    }
}

// Lengths around every padding boundary, then random lengths and random
// splits, each compared with OpenSSL.
TEST_P(hash_test, matches_openssl) {
    // The two runs use different seeds, so the portable and the native code see different data.
    // Each seed is fixed, so a failure can be repeated.
    std::mt19937 rng(GetParam() ? 11 : 12);
    // 55 is the longest message that fits in one 64-byte block with its padding, 55 + 1 + 8 = 64,
    // and 111 is the longest for a 128-byte block, 111 + 1 + 16 = 128. 119 and 120 are the same
    // edge one 64-byte block later.
    const int edges[] = {0, 1, 55, 56, 57, 63, 64, 65, 111, 112, 113, 119, 120, 127, 128, 129, 191, 192, 255, 256, 257};
    // Counts in int, since an enum has no increment, and casts back for each call.
    for (int a = md4; a <= sha512; a++) {
        for (int n : edges) {
            str data = random_bytes(rng, n);
            str want = oracle(algorithm(a), data);
            EXPECT_EQ(to_hex(one_shot(algorithm(a), data)), to_hex(want)) << algorithm_names[a] << " " << n;
            EXPECT_EQ(to_hex(streamed(algorithm(a), data, rng)), to_hex(want)) << algorithm_names[a] << " " << n;
        }
        for (int round = 0; round < 60; round++) {
            // Lengths from 0 to 2999 bytes, so that many blocks follow one another in a single
            // message.
            str data = random_bytes(rng, int(rng() % 3000));
            str want = oracle(algorithm(a), data);
            EXPECT_EQ(to_hex(streamed(algorithm(a), data, rng)), to_hex(want))
                << algorithm_names[a] << " " << data.length();
        }
    }
}

// The name function makes the runs appear as native and portable in the test names instead of 0
// and 1.
INSTANTIATE_TEST_SUITE_P(cpu, hash_test, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return std::string(i.param ? "portable" : "native"); });

// finish on the SHA-2 contexts returns the digest and also restores the starting state, so one
// context can serve several messages in turn.
TEST(hash, sha2_context_starts_afresh_after_finish) {
    sha256_context c256;
    sha384_context c384;
    sha512_context c512;
    c256.update(str("first message"));
    c384.update(str("first message"));
    c512.update(str("first message"));
    c256.finish();
    c384.finish();
    c512.finish();
    c256.update(str("abc"));
    c384.update(str("abc"));
    c512.update(str("abc"));
    EXPECT_EQ(c256.finish(), sha256_digest(str("abc")));
    EXPECT_EQ(c384.finish(), sha384_digest(str("abc")));
    EXPECT_EQ(c512.finish(), sha512_digest(str("abc")));
    // With nothing added since, a finish gives the digest of the empty message.
    EXPECT_EQ(c256.finish(), sha256_digest(str()));
}

// Unlike the SHA-2 contexts, this one does not start again after finish. Code that hashes several
// messages with MD5 needs a new context for each.
TEST(hash, md5_context_is_finished_for_good) {
    md5_context c;
    c.update(str("first message"));
    c.finish();
    c.update(str("abc"));
    EXPECT_NE(c.finish(), md5_digest(str("abc")));
}

TEST(hash, md5_hex) {
    EXPECT_EQ(md5_hex(str()), str("d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(md5_hex(str("abc")), str("900150983cd24fb0d6963f7d28e17f72"));
    md5_context c;
    c.update(str("message digest"));
    EXPECT_EQ(c.finish_hex(), str("f96b697d7cb7938d525a2f31aaf161d0"));
    md5_context d;
    d.update(str("message "));
    d.update(str("digest"));
    // 32 hex digits and a terminator. The array starts as zeros, so the text ends after the digits
    // in any case.
    char out[33] = {};
    d.finish_hex(out);
    EXPECT_EQ(str(out), str("f96b697d7cb7938d525a2f31aaf161d0"));
}

// Rows with a response are compared with that fixed value. Rows with a null response are compared
// with one built here from md5_hex over the joined texts, which covers long and empty fields that
// have no published answer.
TEST(hash, digest_response) {
    const std::string long_text(150, 'x');   // crosses the 64-byte blocks in every digest
    struct {
        const char* nonce;
        const char* user;
        const char* realm;
        const char* password;
        const char* method;
        const char* uri;
        const char* qop;
        const char* nc;
        const char* cnonce;
        const char* response;
    } cases[] = {
        // The example of RFC 2617 section 3.5.
        {"dcd98b7102dd2f0e8b11d0f600bfb0c093", "Mufasa", "testrealm@host.com", "Circle Of Life", "GET",
         "/dir/index.html", "auth", "00000001", "0a4f113b", "6629fae49393a05397450978507c4ef1"},
        // Without qop, nc and cnonce take no part (the RFC 2069 form).
        {"dcd98b7102dd2f0e8b11d0f600bfb0c093", "Mufasa", "testrealm@host.com", "Circle Of Life", "GET",
         "/dir/index.html", "", "00000001", "0a4f113b", "670fd8c2df070c60b045671b8b24ff02"},
        {"dcd98b7102dd2f0e8b11d0f600bfb0c093", "Mufasa", "testrealm@host.com", "Circle Of Life", "GET",
         "/dir/index.html", "", "", "", "670fd8c2df070c60b045671b8b24ff02"},
        // The MD5 example of RFC 7616 section 3.9.1.
        {"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", "Mufasa", "http-auth@example.org", "Circle of Life", "GET",
         "/dir/index.html", "auth", "00000001", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ",
         "8ca523f5e9506fed4657c9700eebdbec"},
        // Long and empty fields: the digests of the joined texts.
        {long_text.c_str(), long_text.c_str(), "pbx.test", long_text.c_str(), "REGISTER", long_text.c_str(), "auth",
         "0000000a", long_text.c_str(), nullptr},
        {long_text.c_str(), "", "", "", "REGISTER", "sip:pbx.test", "", "", "", nullptr},
        {"", "10000", "pbx.test", "bench-Secret-17", "REGISTER", "", "auth", "", "", nullptr},
    };
    for (const auto& c : cases) {
        str expected;
        if (c.response) {
            expected = str(c.response);
        } else {
            // The first hash joins user, realm and password with colons, the second method and
            // uri. Both go into the last hash as hex text, not as raw bytes.
            str ha1 = md5_hex(str(c.user) + str(":") + str(c.realm) + str(":") + str(c.password));
            str ha2 = md5_hex(str(c.method) + str(":") + str(c.uri));
            // Only qop decides whether the middle part is there. With qop "auth" and empty nc and
            // cnonce it is "::auth:", so the empty fields keep their colons. With an empty qop it
            // vanishes even when nc and cnonce are given, which is why two of the rows expect the
            // same response.
            str middle = str(c.qop).empty() ? str()
                                            : str(c.nc) + str(":") + str(c.cnonce) + str(":") + str(c.qop) + str(":");
            expected = md5_hex(ha1 + str(":") + str(c.nonce) + str(":") + middle + ha2);
        }
        EXPECT_EQ(digest_response(str(c.nonce), str(c.user), str(c.realm), str(c.password), str(c.method),
                                  str(c.uri), str(c.qop), str(c.nc), str(c.cnonce)),
                  expected)
            << c.user << " " << c.qop;
    }
}

}  // namespace

}  // namespace hash_test
