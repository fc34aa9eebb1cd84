#include "core/str_text.h"
#include "crypto/aes.h"
#include "storage/cell_crypt.h"
#include "storage_fixture.h"
#include "util/encoding.h"
#include <cstdio>
#include <fstream>
#include <thread>

namespace cell_crypt_test {

using namespace storage_test;

class cell_crypt : public storage_dir_test {};

TEST_F(cell_crypt, key_mixes_the_secret_with_the_salt) {
    // The combination keeps only the common prefix: without a secret every key
    // byte is zero, whatever the salt.
    EXPECT_EQ(std::string(cell_key_default_salt).size(), 16u);
    EXPECT_EQ(s(cell_key()), std::string(16, '\0'));

    std::string secret = "0123456789abcdefXYZ";   // longer than the key: cut to 16
    settings()["random"] = s(base64_encode(t(secret), 18));
    str expected = str_bytes_xor(t(secret), str(cell_key_default_salt)).left(16);
    EXPECT_EQ(s(cell_key()), s(expected));

    // An operator's salt replaces the built-in one.
    settings()["cell_key_salt"] = "another-salt-16b";
    EXPECT_EQ(s(cell_key()), s(str_bytes_xor(t(secret), str("another-salt-16b")).left(16)));

    // A short secret and a short salt still give 16 bytes.
    settings()["random"] = s(base64_encode(str("ab"), 18));
    settings()["cell_key_salt"] = "xy";
    EXPECT_EQ(s(cell_key()), s(str_bytes_xor(str("ab"), str("xy"))) + std::string(14, '\0'));
}

TEST_F(cell_crypt, stored_form_lengths_and_round_trip) {
    settings()["random"] = "c2VjcmV0LXNlY3JldC1zZWNyZXQ=";
    struct {
        int plain, stored;
    } cases[] = {{0, 16}, {1, 17}, {5, 21}, {16, 32}, {17, 33}, {1000, 1016}};
    for (const auto& c : cases) {
        std::string plain;
        for (int i = 0; i < c.plain; i++) plain += char(i * 7 + 1);
        str stored = cell_encrypt(t(plain));
        EXPECT_EQ(stored.length(), c.stored) << c.plain;
        EXPECT_EQ(s(cell_decrypt(stored)), plain) << c.plain;
    }
    // Fresh IVs: the same text twice gives two stored forms.
    str a = cell_encrypt(str("secret")), b = cell_encrypt(str("secret"));
    EXPECT_NE(s(a), s(b));
    EXPECT_EQ(s(cell_decrypt(a)), "secret");
    EXPECT_EQ(s(cell_decrypt(b)), "secret");
    // Too short to hold anything.
    EXPECT_EQ(cell_decrypt(str("short")).length(), 0);
    EXPECT_EQ(cell_decrypt(t(std::string(16, 'x'))).length(), 0);
    // Another key gives other bytes of the same length, without complaint.
    settings()["cell_key_salt"] = "a different salt";
    str other = cell_decrypt(a);
    EXPECT_EQ(other.length(), 6);
    EXPECT_NE(s(other), "secret");
}

// OpenSSL decrypts the stored form as AES-128-CFB with the same key and IV.
TEST_F(cell_crypt, openssl_reads_the_stored_form) {
    settings()["random"] = "bXktaW5zdGFsbGF0aW9uLXNlY3JldA==";
    std::string plain = "p@ss w0rd with 33 bytes........!!";
    str stored = cell_encrypt(t(plain));
    std::ofstream("cipher.bin", std::ios::binary) << s(stored.substr(16));
    std::string cmd = "openssl enc -d -aes-128-cfb -nopad -K " + s(hex_encode(cell_key(), false)) + " -iv " +
                      s(hex_encode(stored.left(16), false)) + " -in cipher.bin";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string got;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p)) got.append(buf, n);
    ASSERT_EQ(pclose(p), 0);
    EXPECT_EQ(got, plain);
}

// The key schedule is kept between values but follows the settings: a value
// stored under one secret reads back under it again after another was used,
// and a value stored by another thread reads back here.
TEST_F(cell_crypt, kept_key_follows_the_settings_and_threads) {
    const std::string one = "b25lLXNlY3JldC1vbmUtMTIz", two = "dHdvLXNlY3JldC10d28tNDU2";
    settings()["random"] = one;
    str a = cell_encrypt(str("first value"));
    settings()["random"] = two;
    str b = cell_encrypt(str("second value"));
    EXPECT_NE(s(cell_decrypt(a)), "first value");
    EXPECT_EQ(s(cell_decrypt(b)), "second value");
    settings()["random"] = one;
    EXPECT_EQ(s(cell_decrypt(a)), "first value");
    EXPECT_NE(s(cell_decrypt(b)), "second value");
    str c;
    std::thread t([&] { c = cell_encrypt(str("from another thread")); });
    t.join();
    EXPECT_EQ(s(cell_decrypt(c)), "from another thread");
    // The stored form is what one re-keyed context gives for its IV.
    aes_context fresh;
    fresh.init(128, aes_mode_cfb);
    fresh.set_encrypt_key(cell_key(), c.left(16));
    EXPECT_EQ(s(c.substr(16)), s(fresh.encrypt(str("from another thread"), str(), str())));
}

TEST_F(cell_crypt, kept_stored_form_only_for_the_same_text_and_key) {
    settings()["random"] = "a2VlcC10aGlzLXNlY3JldC0xMjM=";
    cell_stored_form kept;
    str first = cell_encrypt_keeping(str("pin 1234"), kept, cell_key_serial());
    EXPECT_EQ(s(cell_decrypt(first)), "pin 1234");
    struct {
        const char* plain;
        const char* secret;   // nullptr: unchanged
        bool same;
    } cases[] = {
        {"pin 1234", nullptr, true},
        {"pin 1235", nullptr, false},
        {"pin 1235", nullptr, true},
        {"pin 1235", "b3RoZXItc2VjcmV0LWhlcmU=", false},
        {"", nullptr, false},
        {"", nullptr, true},
    };
    str before = first;
    for (const auto& c : cases) {
        if (c.secret) settings()["random"] = c.secret;
        str now = cell_encrypt_keeping(str(c.plain), kept, cell_key_serial());
        EXPECT_EQ(s(now) == s(before), c.same) << c.plain;
        EXPECT_EQ(s(cell_decrypt(now)), c.plain);
        before = now;
    }
    // Kept on another thread: that thread's key is another keying, so the
    // value is encrypted afresh here.
    cell_stored_form elsewhere;
    str there;
    std::thread t([&] { there = cell_encrypt_keeping(str("shared"), elsewhere, cell_key_serial()); });
    t.join();
    str here = cell_encrypt_keeping(str("shared"), elsewhere, cell_key_serial());
    EXPECT_NE(s(here), s(there));
    // A serial of a keying that is no longer current is not trusted either.
    uint64_t old_serial = cell_key_serial();
    settings()["random"] = "dGhpcmQtc2VjcmV0LXRoZXJl";
    cell_stored_form stale{str("stale"), cell_encrypt(str("stale")), old_serial};
    here = cell_encrypt_keeping(str("stale"), stale, old_serial);
    EXPECT_EQ(s(cell_decrypt(here)), "stale");
}

}  // namespace cell_crypt_test
