/*
 * Checks the AES context in CBC, CFB and GCM mode against published vectors, against OpenSSL and
 * against its own inverse. A typical test inits a context for a key size and mode, keys it for one
 * direction with an IV, runs a text through it and compares the result. The parameterized tests
 * run twice, with a process-wide switch choosing native or portable code, so that switch must be
 * put back after use. Chaining state lives in the context: a second call goes on from the first
 * unless the context is keyed again or given a new IV.
 */
#include "crypto/aes.h"
#include "core/str.h"
#include "tests/crypto/crypto_test_util.h"
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <random>
#include <string>

namespace aes_test {

namespace {
using crypto_test::to_hex;
using crypto_test::from_hex;
using crypto_test::random_bytes;

// Every test body runs on AES-NI/PCLMULQDQ and on the portable code.
class aes_test : public ::testing::TestWithParam<bool> {
protected:
    // Runs before the body creates a context, so keying and data calls both see the same choice of
    // code.
    void SetUp() override { aes_force_portable(GetParam()); }
    // GoogleTest calls this even after an ASSERT has left the body early, so a failing portable
    // run does not leave the portable code forced for the tests that follow.
    void TearDown() override { aes_force_portable(false); }
};

// The parameter is the argument of aes_force_portable: false runs as "native", true as "portable".
// GoogleTest needs these suffixes to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(cpu, aes_test, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return std::string(i.param ? "portable" : "native"); });

// ---------------------------------------------------------------- OpenSSL oracle

const EVP_CIPHER* oracle_cipher(int bits, int mode) {
    // Key sizes other than 128 and 192 fall through to the 256-bit cipher, here and in the two
    // selections below.
    if (mode == aes_mode_cbc) return bits == 128 ? EVP_aes_128_cbc() : bits == 192 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
    // cfb128 feeds back whole 16-byte blocks. OpenSSL's cfb8 and cfb1 variants give different
    // cipher text for the same key and IV.
    if (mode == aes_mode_cfb)
        return bits == 128 ? EVP_aes_128_cfb128() : bits == 192 ? EVP_aes_192_cfb128() : EVP_aes_256_cfb128();
    // What is neither CBC nor CFB is taken as GCM, so a further mode needs its own branch above.
    return bits == 128 ? EVP_aes_128_gcm() : bits == 192 ? EVP_aes_192_gcm() : EVP_aes_256_gcm();
}

// CBC and CFB encryption by OpenSSL (no padding; whole blocks for CBC).
str oracle_encrypt(int bits, int mode, const str& key, const str& iv, const str& in) {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(c, oracle_cipher(bits, mode), nullptr, key.udata(), iv.udata());
    // Without padding the output is as long as the input. With it, CBC would add 1 to 16 bytes and
    // the final call would write them behind the room reserved below.
    EVP_CIPHER_CTX_set_padding(c, 0);
    str out;
    unsigned char* o = reinterpret_cast<unsigned char*>(out.writable(in.length()));
    int n = 0, m = 0;
    EVP_EncryptUpdate(c, o, &n, in.udata(), in.length());
    EVP_EncryptFinal_ex(c, o + n, &m);
    EVP_CIPHER_CTX_free(c);
    return out;
}

// GCM with a 12-byte IV: cipher text followed by the tag.
str oracle_gcm(int bits, const str& key, const str& iv12, const str& aad, const str& in) {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    // OpenSSL takes 12 bytes as the IV length of GCM unless told otherwise, so no length has to be
    // set for iv12.
    EVP_EncryptInit_ex(c, oracle_cipher(bits, aes_mode_gcm), nullptr, key.udata(), iv12.udata());
    int n = 0;
    // A null output pointer marks the bytes as additional data. They have to go in before the text
    // does.
    if (aad.length()) EVP_EncryptUpdate(c, nullptr, &n, aad.udata(), aad.length());
    str out;
    // The extra 16 bytes are for the tag, which OpenSSL hands out separately and which is written
    // there below.
    unsigned char* o = reinterpret_cast<unsigned char*>(out.writable(in.length() + 16));
    EVP_EncryptUpdate(c, o, &n, in.udata(), in.length());
    // GCM emits no bytes here, but the tag is computed by this call and can't be fetched before
    // it.
    EVP_EncryptFinal_ex(c, o + n, &n);
    // The tag goes directly behind the cipher text, the layout that encrypt returns: 40 bytes of
    // text give 56 bytes.
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, o + in.length());
    EVP_CIPHER_CTX_free(c);
    return out;
}

// ---------------------------------------------------------------- published vectors

TEST_P(aes_test, fips197_blocks) {
    struct {
        int bits;
        const char* key;
        const char* cipher;
    } cases[] = {
        {128, "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {192, "000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    str plain = from_hex("00112233445566778899aabbccddeeff");
    for (const auto& c : cases) {
        aes_context a;
        // The mode has no influence on what is compared: only the single-block calls are used,
        // without chaining, and so the IV is left empty.
        a.init(c.bits, aes_mode_cbc);
        a.set_encrypt_key(from_hex(c.key), str());
        uint32_t in[4], out[4], back[4];
        // The block calls work on 32-bit words. Copying the bytes in and reading the result back
        // as bytes keeps them in memory order, as the vectors list them.
        memcpy(in, plain.data(), 16);
        a.encrypt_block(in, out);
        EXPECT_EQ(to_hex(str(reinterpret_cast<const char*>(out), 16)), c.cipher) << c.bits;
        // The same context changes direction by being keyed again, without another init.
        a.set_decrypt_key(from_hex(c.key), str());
        a.decrypt_block(out, back);
        EXPECT_EQ(memcmp(back, in, 16), 0) << c.bits;
    }
}

// Four blocks of 16 bytes, shared by all rows of the table below.
const char* const sp800_38a_plain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b"
    "417be66c3710";

// One row of the table: key and cipher text as hex. The cipher text is compared as a string with
// the output of to_hex, so its digits are lower case.
struct mode_case {
    int bits;
    int mode;
    const char* key;
    const char* cipher;
};

// NIST SP 800-38A, F.2 (CBC) and F.3.13 to F.3.18 (CFB128).
const mode_case sp800_38a[] = {
    {128, aes_mode_cbc, "2b7e151628aed2a6abf7158809cf4f3c",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681fac0912"
     "0eca307586e1a7"},
    {192, aes_mode_cbc, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a571b242012fb7ae07fa9baac3df102e008b0e27988598881d9"
     "20a9e64f5615cd"},
    {256, aes_mode_cbc, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda"
     "6c19078c6a9d1b"},
    {128, aes_mode_cfb, "2b7e151628aed2a6abf7158809cf4f3c",
     "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eea"
     "c4c66f9ff7f2e6"},
    {192, aes_mode_cfb, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "cdc80d6fddf18cab34c25909c99a417467ce7f7f81173621961a2b70171d3d7a2e1e8a1dd59b88b1c8e60fed1efac4c9c05f9f9ca9834fa042"
     "ae8fba584b09ff"},
    {256, aes_mode_cfb, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407bdf10132415e54b92a13ed0a8267ae2f975a385741ab9cef820"
     "31623d55b1e471"},
};

TEST_P(aes_test, sp800_38a_cbc_and_cfb) {
    // All six published examples start from this IV, so it is not part of the rows.
    str iv = from_hex("000102030405060708090a0b0c0d0e0f");
    str plain = from_hex(sp800_38a_plain);
    for (const mode_case& c : sp800_38a) {
        aes_context a;
        a.init(c.bits, c.mode);
        a.set_encrypt_key(from_hex(c.key), iv);
        EXPECT_EQ(to_hex(a.encrypt(plain, str(), str())), c.cipher) << c.bits << " mode " << c.mode;
        // Decryption gets a context of its own, since the register of the first has moved on with
        // the text.
        aes_context d;
        d.init(c.bits, c.mode);
        d.set_decrypt_key(from_hex(c.key), iv);
        EXPECT_EQ(to_hex(d.decrypt(from_hex(c.cipher), str(), str())), sp800_38a_plain) << c.bits << " mode " << c.mode;
        // One block per call continues the chain.
        aes_context s;
        // Starts again from the published IV. The context used above has already chained past the
        // last block.
        s.init(c.bits, c.mode);
        s.set_encrypt_key(from_hex(c.key), iv);
        str joined;
        // The four calls cover bytes 0 to 63. They only join up to the published text if the
        // context carries the last cipher block from one call to the next.
        for (int i = 0; i < 4; i++) joined += s.encrypt(plain.substr(16 * i, 16), str(), str());
        EXPECT_EQ(to_hex(joined), c.cipher) << c.bits << " mode " << c.mode << " block by block";
    }
}

// Text and tag are kept apart here as in the specification, and the test joins them before
// comparing. An empty aad or plain string stands for no bytes.
struct gcm_case {
    int bits;
    const char* key;
    const char* iv;
    const char* plain;
    const char* aad;
    const char* cipher;
    const char* tag;
};

const char* const gcm_plain =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba"
    "637b391aafd255";
// The text above less its last four bytes. The 60 bytes end in a block of only 12, which covers
// partial-block handling in both the cipher and the tag.
const char* const gcm_plain60 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba"
    "637b39";

// The test cases of the GCM specification (McGrew and Viega) with 96-bit IVs,
// as referenced by NIST SP 800-38D.
const gcm_case gcm_cases[] = {
    {128, "00000000000000000000000000000000", "000000000000000000000000", "00000000000000000000000000000000", "",
     "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
    {128, "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", gcm_plain, "",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d"
     "58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {128, "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", gcm_plain60,
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d"
     "58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {192, "000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "98e7247c07f0fe411c267e4384b0f600", "2ff58d80033927ab8ef4d4587514f0fb"},
    {256, "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {256, "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", gcm_plain, "",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abc"
     "c9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {256, "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", gcm_plain60,
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abc"
     "c9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

// The two ways a caller forms the 96-bit nonce: TLS 1.2 (4 implicit bytes in
// the key setting, 8 explicit bytes per call) and TLS 1.3 (12 bytes in the key
// setting, a sequence number XORed in per call).
str gcm_encrypt(int bits, const str& key, const str& iv12, const str& aad, const str& plain, int nonce_xor,
                bool decrypt = false) {
    // A new context per call, so nothing carries over from an earlier message and both nonce forms
    // start alike.
    aes_context a;
    a.init(bits, aes_mode_gcm);
    a.set_nonce_xor(nonce_xor);
    // With nonce_xor 0 the key setting gets only the fixed first 4 bytes. For the IV
    // cafebabefacedbaddecaf888 that is cafebabe, and facedbaddecaf888 follows with the call.
    if (decrypt) a.set_decrypt_key(key, nonce_xor ? iv12 : iv12.left(4));
    else a.set_encrypt_key(key, nonce_xor ? iv12 : iv12.left(4));
    // XORing eight zero bytes leaves the IV as it is. Both forms therefore end up with the same
    // 12-byte nonce, and one expected result serves for both.
    str nonce = nonce_xor ? str('\0', 8) : iv12.substr(4);
    // When decrypting, plain holds the cipher text with its tag behind it. A tag that does not
    // match shows as an empty result.
    return decrypt ? a.decrypt(plain, aad, nonce) : a.encrypt(plain, aad, nonce);
}

TEST_P(aes_test, gcm_published_cases) {
    for (const gcm_case& c : gcm_cases) {
        // 0 is the form with an explicit nonce, 1 the form with an XORed sequence number.
        for (int nx = 0; nx < 2; nx++) {
            str key = from_hex(c.key), iv = from_hex(c.iv), aad = from_hex(c.aad), plain = from_hex(c.plain);
            str sealed = gcm_encrypt(c.bits, key, iv, aad, plain, nx);
            EXPECT_EQ(to_hex(sealed), std::string(c.cipher) + c.tag) << c.bits << " " << c.key << " nonce_xor " << nx;
            EXPECT_EQ(to_hex(gcm_encrypt(c.bits, key, iv, aad, sealed, nx, true)), c.plain) << c.bits;
        }
    }
}

// ---------------------------------------------------------------- live oracle

TEST_P(aes_test, cbc_and_cfb_match_openssl) {
    // Fixed seeds make a failure repeatable, and a different one per run lets the native and the
    // portable code see different data.
    std::mt19937 rng(GetParam() ? 21 : 22);
    const int bits[] = {128, 192, 256};
    for (int b : bits) {
        for (int mode : {aes_mode_cbc, aes_mode_cfb}) {
            for (int round = 0; round < 25; round++) {
                str key = random_bytes(rng, b / 8), iv = random_bytes(rng, 16);
                // From 0 to 39 blocks, so an empty text can come up too.
                int blocks = int(rng() % 40);
                // Only CFB takes a partial last block here, as the unpadded CBC oracle needs whole
                // blocks. The longest text is 16 * 39 + 15 = 639 bytes.
                int extra = mode == aes_mode_cfb ? int(rng() % 16) : 0;
                str plain = random_bytes(rng, 16 * blocks + extra);
                str want = oracle_encrypt(b, mode, key, iv, plain);
                aes_context a;
                a.init(b, mode);
                a.set_encrypt_key(key, iv);
                str got = a.encrypt(plain, str(), str());
                ASSERT_EQ(to_hex(got), to_hex(want)) << b << " mode " << mode << " length " << plain.length();
                aes_context d;
                d.init(b, mode);
                d.set_decrypt_key(key, iv);
                ASSERT_EQ(d.decrypt(got, str(), str()), plain) << b << " mode " << mode;
            }
        }
    }
}

TEST_P(aes_test, gcm_matches_openssl) {
    std::mt19937 rng(GetParam() ? 31 : 32);
    const int bits[] = {128, 192, 256};
    // Chosen around the 16-byte block and around multiples of it such as 128 and 256, where code
    // that handles several blocks at once passes over to its remainder.
    const int lengths[] = {1, 15, 16, 17, 127, 128, 129, 143, 160, 255, 256, 1000, 4099};
    for (int b : bits) {
        for (int round = 0; round < 40; round++) {
            // The first 13 rounds walk through the table, the other 27 draw 1 to 3000 bytes. Zero
            // is left out because the oracle would return a bare tag where encrypt returns
            // nothing.
            int n = round < 13 ? lengths[round] : 1 + int(rng() % 3000);
            str key = random_bytes(rng, b / 8), iv = random_bytes(rng, 12);
            // About a third of the rounds have no additional data, the others 0 to 299 bytes.
            str aad = random_bytes(rng, int(rng() % 3) == 0 ? 0 : int(rng() % 300));
            str plain = random_bytes(rng, n);
            str want = oracle_gcm(b, key, iv, aad, plain);
            // Alternates the nonce form: round 2 (16 bytes) passes an explicit nonce, round 3 (17
            // bytes) uses the XOR form.
            int nx = round & 1;
            str got = gcm_encrypt(b, key, iv, aad, plain, nx);
            ASSERT_EQ(to_hex(got), to_hex(want)) << b << " length " << n << " aad " << aad.length();
            ASSERT_EQ(gcm_encrypt(b, key, iv, aad, got, nx, true), plain) << b << " length " << n;
        }
    }
}

// ---------------------------------------------------------------- edge cases

TEST_P(aes_test, empty_input_gives_empty_output) {
    for (int mode : {aes_mode_cbc, aes_mode_cfb, aes_mode_gcm}) {
        aes_context a;
        a.init(128, mode);
        a.set_encrypt_key(str('k', 16), str('i', 16));
        // This holds for GCM as well: additional data without text does not produce a tag.
        EXPECT_TRUE(a.encrypt(str(), str("aad"), str('\0', 8)).empty()) << mode;
        a.set_decrypt_key(str('k', 16), str('i', 16));
        EXPECT_TRUE(a.decrypt(str(), str("aad"), str('\0', 8)).empty()) << mode;
    }
}

TEST_P(aes_test, unsupported_mode_or_key_size_gives_empty_output) {
    aes_context a;
    // Neither init nor the keying reports the unknown mode to the caller here; the empty result is
    // what shows it. The 32-byte input is whole blocks, so its length can't be the cause.
    a.init(128, 2);
    a.set_encrypt_key(str('k', 16), str('i', 16));
    EXPECT_TRUE(a.encrypt(str('p', 32), str(), str()).empty());
    EXPECT_TRUE(a.decrypt(str('p', 32), str(), str()).empty());
    aes_context b;
    // AES has no 100-bit key. The mode is a valid one this time, so the size alone leads to the
    // empty result.
    b.init(100, aes_mode_cbc);
    b.set_encrypt_key(str('k', 16), str('i', 16));
    EXPECT_TRUE(b.encrypt(str('p', 32), str(), str()).empty());
}

TEST_P(aes_test, cbc_copies_a_trailing_partial_block_and_continues_the_chain) {
    std::mt19937 rng(41);
    str key = random_bytes(rng, 16), iv = random_bytes(rng, 16), plain = random_bytes(rng, 36);
    aes_context a;
    a.init(128, aes_mode_cbc);
    a.set_encrypt_key(key, iv);
    // 20 bytes are one block and 4 bytes over. Those 4 come out as plain text and don't enter the
    // chain.
    str first = a.encrypt(plain.left(20), str(), str());
    ASSERT_EQ(first.length(), 20);
    EXPECT_EQ(first.right(4), plain.substr(16, 4));
    str second = a.encrypt(plain.substr(20, 16), str(), str());
    // The second call chains from the first cipher block.
    str want = oracle_encrypt(128, aes_mode_cbc, key, iv, plain.left(16) + plain.substr(20, 16));
    // The oracle encrypts bytes 0 to 15 and 20 to 35 as one text, which matches only if the 4
    // copied bytes left the register alone.
    EXPECT_EQ(to_hex(first.left(16) + second), to_hex(want));
}

TEST_P(aes_test, cfb_round_trips_any_length) {
    std::mt19937 rng(42);
    // Lengths 1 to 70 meet each remainder modulo 16 at least four times, with zero to four whole
    // blocks before it.
    for (int n = 1; n <= 70; n++) {
        str key = random_bytes(rng, 16), iv = random_bytes(rng, 16), plain = random_bytes(rng, n);
        aes_context e, d;
        e.init(128, aes_mode_cfb);
        d.init(128, aes_mode_cfb);
        e.set_encrypt_key(key, iv);
        d.set_decrypt_key(key, iv);
        str c = e.encrypt(plain, str(), str());
        ASSERT_EQ(c.length(), n);
        EXPECT_EQ(d.decrypt(c, str(), str()), plain) << n;
    }
}

TEST_P(aes_test, gcm_rejects_any_change_and_short_input) {
    std::mt19937 rng(43);
    str key = random_bytes(rng, 16), iv = random_bytes(rng, 12), aad = random_bytes(rng, 13);
    str plain = random_bytes(rng, 40);
    str sealed = gcm_encrypt(128, key, iv, aad, plain, 1);
    ASSERT_EQ(sealed.length(), 56);
    EXPECT_EQ(gcm_encrypt(128, key, iv, aad, sealed, 1, true), plain);
    // Steps of 7 bits touch each of the 56 bytes, cipher text and tag alike, at changing bit
    // positions. Bit 14, for example, is mask 0x40 in byte 1.
    for (int bit = 0; bit < 8 * sealed.length(); bit += 7) {
        // Starts from the intact text each time, so exactly one bit differs.
        str bad = sealed;
        bad.writable_data()[bit / 8] ^= char(1 << (bit % 8));
        EXPECT_TRUE(gcm_encrypt(128, key, iv, aad, bad, 1, true).empty()) << bit;
    }
    // The additional data is not part of the sealed text, yet a changed bit in it must fail the
    // tag just the same.
    for (int bit = 0; bit < 8 * aad.length(); bit += 5) {
        str bad = aad;
        bad.writable_data()[bit / 8] ^= char(1 << (bit % 8));
        EXPECT_TRUE(gcm_encrypt(128, key, iv, bad, sealed, 1, true).empty()) << bit;
    }
    // 16 bytes leave no cipher text once the tag is taken off, and 5 bytes are too few even for a
    // tag.
    EXPECT_TRUE(gcm_encrypt(128, key, iv, aad, sealed.left(16), 1, true).empty());
    EXPECT_TRUE(gcm_encrypt(128, key, iv, aad, sealed.left(5), 1, true).empty());
}

TEST_P(aes_test, gcm_nonce_forms) {
    std::mt19937 rng(44);
    str key = random_bytes(rng, 16), iv = random_bytes(rng, 12), plain = random_bytes(rng, 33);

    // nonce_xor 1, eight zero bytes: J0 is the IV itself; the IV is not changed.
    aes_context x;
    x.init(128, aes_mode_gcm);
    x.set_nonce_xor(1);
    // The four bytes 0x77 behind the IV must have no effect: the oracle below knows only the first
    // 12.
    x.set_encrypt_key(key, iv + str('\x77', 4));
    str c1 = x.encrypt(plain, str(), str('\0', 8));
    EXPECT_EQ(to_hex(c1), to_hex(oracle_gcm(128, key, iv, str(), plain)));
    // The same call again gives the same bytes, so neither the IV nor a block counter moves on
    // between messages.
    EXPECT_EQ(x.encrypt(plain, str(), str('\0', 8)), c1);
    // A sequence number is XORed into bytes 4..11.
    str seq = from_hex("0000000000000005");
    str iv5 = iv;
    // The last byte of the sequence number, byte 7, falls on byte 4 + 7 = 11 of the IV.
    iv5.writable_data()[11] ^= 5;
    EXPECT_EQ(to_hex(x.encrypt(plain, str(), seq)), to_hex(oracle_gcm(128, key, iv5, str(), plain)));
    // A nonce longer than 8 bytes is ignored.
    EXPECT_EQ(x.encrypt(plain, str(), str('\x55', 9)), c1);

    // nonce_xor 0: the explicit nonce is written into the IV and stays there.
    aes_context w;
    // set_nonce_xor is not called, so this context relies on the explicit form being the default.
    w.init(128, aes_mode_gcm);
    w.set_encrypt_key(key, iv.left(4) + str('\x33', 12));   // only the first 4 bytes count
    // Has to come first: the calls below bring no usable nonce and depend on the one left by this
    // call.
    str c2 = w.encrypt(plain, str(), iv.substr(4));
    EXPECT_EQ(c2, c1);
    EXPECT_EQ(w.encrypt(plain, str(), str()), c1);            // the nonce stayed
    EXPECT_EQ(w.encrypt(plain, str(), str('\x55', 9)), c1);   // ignored
}

// One schedule, a new register per value (the encrypted table cells), out of
// place and in place, both ways.
TEST_P(aes_test, cfb_keeps_the_schedule_across_new_ivs) {
    std::mt19937 rng(GetParam() ? 46 : 47);
    str key = random_bytes(rng, 16);
    aes_context c;
    c.init(128, aes_mode_cfb);
    // Keyed once with no IV. The register is loaded per value by set_iv, which must not disturb
    // the key schedule.
    c.set_encrypt_key(key, str());
    for (int length : {0, 1, 15, 16, 17, 100, 128, 129, 300}) {
        str iv = random_bytes(rng, 16), plain = random_bytes(rng, length);
        str want = oracle_encrypt(128, aes_mode_cfb, key, iv, plain);
        str out(char(0), length);
        // Needed before each run, as cfb_bytes moves the register on with the data it handles.
        c.set_iv(iv.udata());
        c.cfb_bytes(plain.udata(), length, reinterpret_cast<unsigned char*>(out.writable_data()), true);
        ASSERT_EQ(to_hex(out), to_hex(want)) << length;
        str room = plain;
        unsigned char* r = reinterpret_cast<unsigned char*>(room.writable_data());
        c.set_iv(iv.udata());
        // Source and destination are the same memory, so each input block must be read before its
        // place is overwritten.
        c.cfb_bytes(r, length, r, true);
        ASSERT_EQ(to_hex(room), to_hex(want)) << "in place " << length;
        c.set_iv(iv.udata());
        // CFB uses the forward cipher in both directions, so the schedule made by set_encrypt_key
        // also serves here. In place, each cipher block has to be kept for the next step before
        // plain text replaces it.
        c.cfb_bytes(r, length, r, false);
        ASSERT_EQ(to_hex(room), to_hex(plain)) << "back in place " << length;
    }
}

TEST(aes, re_keying_a_context_between_values) {
    std::mt19937 rng(45);
    aes_context table_context;
    for (int i = 0; i < 20; i++) {
        str key = random_bytes(rng, 16), iv = random_bytes(rng, 16), value = random_bytes(rng, int(rng() % 100));
        // The context is reused for all 20 rounds; init and keying together must wipe out the
        // register left by the value before.
        table_context.init(128, aes_mode_cfb);
        table_context.set_encrypt_key(key, iv);
        // The stored form is the 16-byte IV followed by the cipher text, split again at 16 below.
        // An empty value is stored as the IV alone and comes back empty.
        str stored = iv + table_context.encrypt(value, str(), str());
        table_context.init(128, aes_mode_cfb);
        table_context.set_decrypt_key(key, stored.left(16));
        EXPECT_EQ(table_context.decrypt(stored.substr(16), str(), str()), value);
    }
}

// A context keyed on the portable code and one keyed on AES-NI agree.
TEST(aes, portable_and_native_agree_on_long_texts) {
    std::mt19937 rng(46);
    str key = random_bytes(rng, 32), iv = random_bytes(rng, 16), plain = random_bytes(rng, 5000);
    str aad = random_bytes(rng, 77);
    for (int mode : {aes_mode_cbc, aes_mode_cfb, aes_mode_gcm}) {
        str results[2];
        for (int p = 0; p < 2; p++) {
            // Set before init and keying, so the whole life of the context falls under one choice:
            // results[0] is native, results[1] portable.
            aes_force_portable(p == 1);
            aes_context a;
            a.init(256, mode);
            a.set_nonce_xor(1);
            a.set_encrypt_key(key, iv);
            // 5000 bytes are 312 blocks and 8 bytes, so each mode also passes through its handling
            // of a partial block.
            results[p] = a.encrypt(plain, aad, str('\0', 8));
        }
        // This test has no fixture to reset the switch, so it does so itself before comparing.
        aes_force_portable(false);
        EXPECT_EQ(results[0], results[1]) << mode;
    }
}

}  // namespace

}  // namespace aes_test
