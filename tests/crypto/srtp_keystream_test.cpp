/*
 * Checks the AES-128 counter-mode keystream and the SRTP key derivation against published vectors
 * and OpenSSL's own counter mode. The parameterised cases run twice, with the portable cipher
 * forced and without, and expect the same bytes both times. They work on the keystream object's
 * blocks directly: set_key fills base_block and counter_block, and crypt encrypts from
 * counter_block and steps it. Encrypting zero bytes yields the bare keystream, hence the many '\0'
 * inputs. Random inputs come from fixed seeds, so a failure repeats.
 */
#include "crypto/srtp_keystream.h"
#include "tests/crypto/crypto_test_util.h"
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <cstring>
#include <random>
#include <string>

namespace srtp_keystream_test {

namespace {
using crypto_test::to_hex;
using crypto_test::random_bytes;
using crypto_test::from_hex;

// Overload for raw arrays such as keystream_block, which carry no length of their own. The high
// nibble comes first: 0x3e gives "3e".
std::string to_hex(const unsigned char* p, int n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < n; i++) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// AES-128 in OpenSSL's counter mode; equal to ours while the 16-bit block
// counter does not wrap.
str oracle_ctr(const str& key, const unsigned char iv[16], const str& data) {
    // No final call is needed: counter mode has no padding, so one update yields as many bytes as
    // it was given.
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(c, EVP_aes_128_ctr(), nullptr, key.udata(), iv);
    str out;
    unsigned char* o = reinterpret_cast<unsigned char*>(out.writable(data.length()));
    int n = 0;
    EVP_EncryptUpdate(c, o, &n, data.udata(), data.length());
    EVP_CIPHER_CTX_free(c);
    return out;
}

class srtp_test : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // Runs before each parameterised case, so building the tables again must leave them
        // unchanged.
        srtp_aes_init_tables();
        srtp_force_portable(GetParam());
    }
    // The switch outlives the fixture object, so it is put back; otherwise a later test would run
    // on whichever path the last case chose.
    void TearDown() override { srtp_force_portable(false); }
};

INSTANTIATE_TEST_SUITE_P(cpu, srtp_test, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return std::string(i.param ? "portable" : "native"); });

// Bytes 14 and 15 form a big-endian number: 0xfe and 0xff read as 0xfeff.
int block_counter(const srtp_keystream& k) { return k.counter_block[14] << 8 | k.counter_block[15]; }

void set_block_counter(srtp_keystream& k, int c) {
    k.counter_block[14] = static_cast<unsigned char>(c >> 8);
    k.counter_block[15] = static_cast<unsigned char>(c);
}

// RFC 3711 Appendix B.2: AES-CM keystream segments at several counter values.
TEST_P(srtp_test, rfc3711_keystream) {
    srtp_keystream k;
    // The 14-byte salt leaves the last two bytes of the 16-byte block free for the block counter.
    k.set_key(from_hex("2b7e151628aed2a6abf7158809cf4f3c"), from_hex("f0f1f2f3f4f5f6f7f8f9fafbfcfd"));
    struct {
        int counter;
        const char* block;
    } cases[] = {
        {0x0000, "e03ead0935c95e80e166b16dd92b4eb4"}, {0x0001, "d23513162b02d0f72a43a2fe4a5f97ab"},
        {0x0002, "41e95b3bb0a2e8dd477901e4fca894c0"}, {0xfeff, "ec8cdf7398607cb0f2d21675ea9ea1e4"},
        {0xff00, "362b7c3c6773516318a077d7fc5073ae"}, {0xff01, "6a2cc3787889374fbeb4c81b17ba6c44"},
    };
    for (const auto& c : cases) {
        // Jumping to another counter value works because crypt keeps no leftover keystream between
        // calls.
        set_block_counter(k, c.counter);
        EXPECT_EQ(to_hex(k.crypt(str('\0', 16))), c.block) << c.counter;
        EXPECT_EQ(to_hex(k.keystream_block, 16), c.block);
        // The counter steps after use, so 0xfeff ends as 0xff00, with a carry from byte 15 into
        // byte 14.
        EXPECT_EQ(block_counter(k), c.counter + 1);
    }
    // Three blocks in one call.
    set_block_counter(k, 0);
    EXPECT_EQ(to_hex(k.crypt(str('\0', 48))),
              "e03ead0935c95e80e166b16dd92b4eb4d23513162b02d0f72a43a2fe4a5f97ab41e95b3bb0a2e8dd477901e4fca894c0");
}

// RFC 3711 Appendix B.3: session keys from a master key and salt.
TEST_P(srtp_test, rfc3711_key_derivation) {
    str master_key = from_hex("e13e0484609dadb8701888a725ca3713");
    str master_salt = from_hex("0ec675ad498afeebb6960b3aabe6");
    srtp_keystream k;
    k.set_key(master_key, master_salt);
    // Derivation runs under the master key that set_key installed and then replaces it with the
    // session key, so deriving again from the same master needs set_key first.
    k.derive_rtp_keys(master_salt);
    EXPECT_EQ(to_hex(k.session_key), "c61e7a93744f39ee10734afe3ff7a087");
    EXPECT_EQ(to_hex(k.session_salt.left(14)), "30cbbc08863d8c85d49db34a9ae1");
    // The stored salt is 16 bytes long though only 14 count; the last two must not leak into
    // base_block, where the counter starts at zero.
    EXPECT_EQ(k.session_salt.length(), 16);
    EXPECT_EQ(to_hex(k.session_auth_key), "cebe4ab1fe3776777c465212694ad1a2fe4a7645");
    // The session key and salt are installed.
    EXPECT_EQ(k.key, k.session_key);
    EXPECT_EQ(k.salt, k.session_salt);
    EXPECT_EQ(k.base_block[14], 0);
    EXPECT_EQ(k.base_block[15], 0);
    EXPECT_EQ(k.counter_block[14], 0);
    EXPECT_EQ(k.counter_block[15], 0);
}

// The SRTCP labels, checked against OpenSSL's counter mode with the label
// placed by hand.
TEST_P(srtp_test, rtcp_derivation_matches_openssl) {
    std::mt19937 rng(51);
    for (int round = 0; round < 10; round++) {
        str master_key = random_bytes(rng, 16), master_salt = random_bytes(rng, 14);
        srtp_keystream k;
        k.set_key(master_key, master_salt);
        k.derive_rtcp_keys(master_salt);
        // In the order of the checks below: encryption key, salt, authentication key. The 20-byte
        // authentication key takes one block and four bytes of a second.
        const int labels[] = {3, 5, 4};
        const int sizes[] = {16, 16, 20};
        str want[3];
        for (int i = 0; i < 3; i++) {
            unsigned char iv[16] = {};
            memcpy(iv, master_salt.data(), 14);
            // The label sits above a 48-bit index that is zero here. Aligned to the end of the
            // 14-byte salt, it falls on byte 14 - 6 - 1 = 7.
            iv[7] ^= static_cast<unsigned char>(labels[i]);
            want[i] = oracle_ctr(master_key, iv, str('\0', sizes[i]));
        }
        EXPECT_EQ(to_hex(k.session_key), to_hex(want[0]));
        EXPECT_EQ(to_hex(k.session_salt), to_hex(want[1]));
        EXPECT_EQ(to_hex(k.session_auth_key), to_hex(want[2]));
    }
}

// Packets of every size, with the IV formed the way the media engine does it.
TEST_P(srtp_test, packets_match_openssl_ctr) {
    std::mt19937 rng(GetParam() ? 52 : 53);
    srtp_keystream k;
    str key = random_bytes(rng, 16), salt = random_bytes(rng, 14);
    k.set_key(key, salt);
    for (int n = 0; n < 300; n++) {
        str payload = random_bytes(rng, n);
        uint32_t ssrc = rng();
        uint64_t index = rng() & 0xffffffffffffULL;
        // Each packet starts again from base_block, since the previous crypt has moved
        // counter_block on.
        memcpy(k.counter_block, k.base_block, 16);
        // The SSRC goes over bytes 4 to 7 with its top byte first, and the index over bytes 8 to
        // 13, so neither touches the counter.
        for (int i = 0; i < 4; i++) k.counter_block[4 + i] ^= static_cast<unsigned char>(ssrc >> (24 - 8 * i));
        for (int i = 0; i < 6; i++) k.counter_block[8 + i] ^= static_cast<unsigned char>(index >> (40 - 8 * i));
        unsigned char iv[16];
        // Copied before crypt, which changes counter_block.
        memcpy(iv, k.counter_block, 16);
        str got = k.crypt(payload);
        ASSERT_EQ(to_hex(got), to_hex(oracle_ctr(key, iv, payload))) << n;
        // Blocks used, rounded up: 0 bytes use none, 16 use one, 17 use two.
        EXPECT_EQ(block_counter(k), (n + 15) / 16);
        EXPECT_EQ(k.remaining, 0);
    }
}

TEST_P(srtp_test, every_call_starts_a_fresh_block) {
    srtp_keystream k;
    k.set_key(str('k', 16), str('s', 14));
    str empty = k.crypt(str());
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(block_counter(k), 0);
    str a = k.crypt(str('\0', 17));
    EXPECT_EQ(block_counter(k), 2);
    str b = k.crypt(str('\0', 16));
    EXPECT_EQ(block_counter(k), 3);
    // b is the third block, not the unused rest of the second.
    set_block_counter(k, 0);
    str whole = k.crypt(str('\0', 48));
    EXPECT_EQ(a, whole.left(17));
    EXPECT_EQ(b, whole.substr(32, 16));
}

TEST_P(srtp_test, block_counter_wraps_without_carry) {
    srtp_keystream k;
    k.set_key(str('k', 16), str('\x5a', 14));
    // Byte 13 is the counter's neighbour; a carry out of the 16 bits would turn 0x5a into 0x5b.
    EXPECT_EQ(k.counter_block[13], 0x5a);
    EXPECT_EQ(k.counter_block[14], 0);
    EXPECT_EQ(k.counter_block[15], 0);
    str first = k.crypt(str('\0', 16));
    set_block_counter(k, 0xfffe);
    str around = k.crypt(str('\0', 64));   // 0xfffe, 0xffff, 0x0000, 0x0001
    EXPECT_EQ(block_counter(k), 2);
    EXPECT_EQ(k.counter_block[13], 0x5a);
    // Bytes 32 to 47 are the third block, made with counter 0 like first.
    EXPECT_EQ(around.substr(32, 16), first);
    // 65536 blocks bring the counter back to where it started.
    set_block_counter(k, 7);
    k.crypt(str('\0', 65536 * 16));
    EXPECT_EQ(block_counter(k), 7);
    EXPECT_EQ(k.counter_block[13], 0x5a);
}

TEST(srtp, next_block_and_block_cipher) {
    srtp_aes_init_tables();
    // FIPS 197 Appendix C.1.
    unsigned char key[16], block[16], rk[176];
    for (int i = 0; i < 16; i++) {
        key[i] = static_cast<unsigned char>(i);
        block[i] = static_cast<unsigned char>(i * 0x11);
    }
    srtp_aes128_expand_key(key, rk);
    // The 176 bytes are eleven round keys of 16, so offset 160 is the last one.
    EXPECT_EQ(to_hex(rk + 160, 16), "13111d7fe3944a17f307a78b4d2b30c5");
    srtp_aes128_encrypt_block(block, rk);
    EXPECT_EQ(to_hex(block, 16), "69c4e0d86a7b0430d8cdb78070b4c55a");

    srtp_keystream k;
    k.set_key(str(reinterpret_cast<const char*>(key), 16), str());
    // The counter block becomes the FIPS plaintext, so the keystream block must equal the
    // ciphertext above.
    for (int i = 0; i < 16; i++) k.counter_block[i] = static_cast<unsigned char>(i * 0x11);
    k.next_block();
    EXPECT_EQ(to_hex(k.keystream_block, 16), "69c4e0d86a7b0430d8cdb78070b4c55a");
    // next_block only makes the bytes; the 16 stay unread until something takes them.
    EXPECT_EQ(k.remaining, 16);
    EXPECT_EQ(k.counter_block[14], 0xef);
    EXPECT_EQ(k.counter_block[15], 0x00);   // 0xff wrapped, carried into byte 14
}

}  // namespace

}  // namespace srtp_keystream_test
