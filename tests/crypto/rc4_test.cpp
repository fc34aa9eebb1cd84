/*
 * Tests RC4 against RFC 6229 keystreams and OpenSSL, and checks how its state behaves across
 * calls. Each test fills an rc4_state with rc4_set_key, or by hand in the last one, and then runs
 * rc4_crypt, which advances that state. Two results can therefore be compared only if both states
 * started from the same point in the keystream.
 */
#include "crypto/rc4.h"
#include "core/str.h"
#include "tests/crypto/crypto_test_util.h"
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <cstring>
#include <random>
#include <string>

namespace rc4_test {

namespace {
using crypto_test::to_hex;
using crypto_test::from_hex;
using crypto_test::random_bytes;

// Loads OpenSSL's legacy provider (and keeps the default one) for the run.
struct legacy_provider {
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Once a provider is loaded explicitly, OpenSSL no longer loads the default one by itself, so
    // it has to be requested too.
    OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
    ~legacy_provider() {
        if (legacy) OSSL_PROVIDER_unload(legacy);
        if (base) OSSL_PROVIDER_unload(base);
    }
};

// RC4 of OpenSSL (in its legacy provider), keyed with any key length.
str oracle_rc4(const str& key, const str& data) {
    // A function-local static, so the providers load on the first call and stay loaded until the
    // program exits.
    static legacy_provider providers;
    (void)providers;
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    if (!cipher) return str("no oracle");
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    // Initialisation takes two steps because the key length must be set after the cipher is chosen
    // but before the key is: the second call expands the key using that length.
    EVP_EncryptInit_ex(c, cipher, nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_set_key_length(c, key.length());
    EVP_EncryptInit_ex(c, nullptr, nullptr, key.udata(), nullptr);
    str out;
    unsigned char* o = reinterpret_cast<unsigned char*>(out.writable(data.length()));
    int n = 0;
    // RC4 is a stream cipher, so output is as long as input and no final block remains to be
    // fetched.
    EVP_EncryptUpdate(c, o, &n, data.udata(), data.length());
    EVP_CIPHER_CTX_free(c);
    EVP_CIPHER_free(cipher);
    return out;
}

// RFC 6229 keystream excerpts.
TEST(rc4, rfc6229_keystream) {
    struct {
        const char* key;
        int offset;
        const char* stream;
    } cases[] = {
        {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
        {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
        {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
        {"0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"},
        {"0102030405060708090a0b0c0d0e0f10", 4096, "a36a4c301ae8ac13610ccbc12256cacc"},
    };
    for (const auto& c : cases) {
        rc4_state s;
        rc4_set_key(s, from_hex(c.key));
        // Encrypting zeros yields the keystream itself, since 0 XOR k is k. For offset 4096 this
        // produces 4112 bytes, of which the last 16 are compared.
        str stream = rc4_crypt(s, str('\0', c.offset + 16));
        EXPECT_EQ(to_hex(stream.substr(c.offset, 16)), c.stream) << c.key << " at " << c.offset;
    }
}

TEST(rc4, matches_openssl_for_any_key_length) {
    std::mt19937 rng(61);
    // 256 is the longest key whose bytes all take part, because key setup makes 256 steps and uses
    // one key byte in each.
    const int key_lengths[] = {1, 5, 7, 16, 32, 100, 255, 256};
    for (int kl : key_lengths) {
        for (int round = 0; round < 5; round++) {
            str key = random_bytes(rng, kl), data = random_bytes(rng, int(rng() % 2000));
            rc4_state s;
            rc4_set_key(s, key);
            EXPECT_EQ(to_hex(rc4_crypt(s, data)), to_hex(oracle_rc4(key, data))) << kl;
        }
    }
}

TEST(rc4, keys_beyond_256_bytes_and_empty_key) {
    std::mt19937 rng(62);
    str key = random_bytes(rng, 300);
    rc4_state a, b;
    rc4_set_key(a, key);
    // Bytes past the 256th are never reached by key setup, so cutting them off must not change the
    // keystream.
    rc4_set_key(b, key.left(256));
    EXPECT_EQ(rc4_crypt(a, str('\0', 64)), rc4_crypt(b, str('\0', 64)));
    rc4_set_key(a, str());
    rc4_set_key(b, str('\0', 1));
    EXPECT_EQ(rc4_crypt(a, str('\0', 64)), rc4_crypt(b, str('\0', 64)));
}

TEST(rc4, one_keystream_across_calls) {
    std::mt19937 rng(63);
    str key = random_bytes(rng, 16), data = random_bytes(rng, 301);
    rc4_state whole, parts;
    rc4_set_key(whole, key);
    rc4_set_key(parts, key);
    str once = rc4_crypt(whole, data);
    // 301 bytes split into 150 and 151, so the second call has to resume in mid-stream from the
    // saved state.
    str halves = rc4_crypt(parts, data.left(150));
    rc4_state before = parts;
    EXPECT_TRUE(rc4_crypt(parts, str()).empty());
    EXPECT_EQ(memcmp(&before, &parts, sizeof before), 0);   // an empty call leaves the state alone
    halves += rc4_crypt(parts, data.substr(150));
    EXPECT_EQ(once, halves);
    // Decryption is the same operation.
    rc4_state d;
    // Decryption needs a freshly keyed state, as whole has already moved 301 bytes along the
    // keystream.
    rc4_set_key(d, key);
    EXPECT_EQ(rc4_crypt(d, once), data);
}

// A state buffer handed in by a script may hold anything; indices stay in range.
TEST(rc4, arbitrary_state_words_stay_in_bounds) {
    rc4_state s;
    s.i = 0xfffffff0u;
    s.j = 0x12345678u;
    // Entries 0 to 36 are close to 2^32, up to 0xfffffffc; from 37 on the sum wraps, giving 3 and
    // rising to 1529. Many are thus far above 255 and would index outside S unless reduced.
    for (int x = 0; x < 256; x++) s.S[x] = 0xffffff00u + uint32_t(x * 7);
    str out = rc4_crypt(s, str('\0', 1000));
    EXPECT_EQ(out.length(), 1000);
    // The call must also leave both indices reduced to 0 to 255, whatever they held before.
    EXPECT_LT(s.i, 256u);
    EXPECT_LT(s.j, 256u);
}

}  // namespace

}  // namespace rc4_test
