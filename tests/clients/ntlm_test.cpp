// NTLM: DES against the FIPS example, the NTLMv1 and NTLMv2 examples of
// [MS-NLMP] 4.2 (randoms injected), the negotiate message, the reading of
// challenges with references that overrun, and the CRC-32 of zlib.
#include "clients/ntlm.h"
#include "crypto/hmac.h"
#include "tests/common/loaded_dir.h"
#include "tests/common/peer.h"
#include "tests/common/shell.h"
#include "util/encoding.h"
#include "util/png.h"
#include <gtest/gtest.h>
#include <string>

namespace ntlm_test {

namespace {

using test_log::text;

std::string hex(const str& bytes) { return text(hex_encode(bytes, false)); }
str bytes(const char* h) { return hex_decode(str(h)); }

str injected(int n) { return str(std::string(size_t(n), '\xaa').c_str(), n); }

void le16(str& out, uint32_t v) {
    out += char(v & 0xff);
    out += char(v >> 8);
}
void le32(str& out, uint32_t v) {
    le16(out, v & 0xffff);
    le16(out, v >> 16);
}

// A CHALLENGE_MESSAGE: the name and the target info after the 56-byte header
// (version field included).
str challenge(uint32_t flags, const str& name, const str& info) {
    str m("NTLMSSP\0", 8);
    le32(m, 2);
    le16(m, uint32_t(name.length()));
    le16(m, uint32_t(name.length()));
    le32(m, 56);
    le32(m, flags);
    m += bytes("0123456789abcdef");
    m += str("\0\0\0\0\0\0\0\0", 8);
    le16(m, uint32_t(info.length()));
    le16(m, uint32_t(info.length()));
    le32(m, 56 + uint32_t(name.length()));
    m += str("\0\0\0\0\0\0\0\0", 8);
    m += name;
    m += info;
    return base64_encode(m, -1);
}

str utf16(const char* t) {
    str out;
    for (const char* p = t; *p; p++) {
        out += *p;
        out += char(0);
    }
    return out;
}

// The MS-NLMP example's AV pairs: NetBIOS domain "Domain", computer "Server".
str example_info() {
    return bytes("02000c00") + utf16("Domain") + bytes("01000c00") + utf16("Server") + bytes("00000000");
}

// The payload piece of a reference at the offset in an AUTHENTICATE message.
str piece(const str& m, int reference) {
    int length = m.at(reference) | (m.at(reference + 1) << 8);
    int offset = m.at(reference + 4) | (m.at(reference + 5) << 8);
    return m.substr(offset, length);
}

class ntlm_test : public ::testing::Test {
protected:
    void SetUp() override { ntlm_random_source_replace(injected); }
    void TearDown() override { ntlm_random_source_replace(nullptr); }
};

}  // namespace

TEST_F(ntlm_test, des_and_the_published_examples) {
    des_context d;
    des_set_key(d, bytes("133457799bbcdff1"));
    EXPECT_EQ(hex(des_encrypt_block(d, bytes("0123456789abcdef"))), "85e813540f0ab405");
    EXPECT_FALSE(des_key_from_7_bytes(d, str("123456")));

    // NTLMv1 ([MS-NLMP] 4.2.2): user "User", password "Password", no key exchange.
    ntlm_context v1(challenge(0x00000233, utf16("Domain"), str()), false, 0);
    ASSERT_TRUE(v1.parsed);
    EXPECT_EQ(text(v1.target_name), "Domain");
    str m = base64_decode(ntlm_authenticate_message(v1, str("User"), str("Password")));
    EXPECT_EQ(hex(piece(m, 12)), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
    EXPECT_EQ(hex(piece(m, 20)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
    EXPECT_EQ(hex(v1.session_base_key), "d87262b0cde4b1cb7499becccdf10784");
    EXPECT_EQ(piece(m, 28), utf16("Domain"));
    EXPECT_EQ(piece(m, 36), utf16("User"));

    // NTLMv2 ([MS-NLMP] 4.2.4): client challenge aa..aa, timestamp 0.
    ntlm_context v2(challenge(0xe28a8233, utf16("Domain"), example_info()), true, -11644473600);
    ASSERT_TRUE(v2.parsed);
    EXPECT_EQ(text(v2.nb_domain), "Domain");
    EXPECT_EQ(text(v2.nb_computer), "Server");
    str m2 = base64_decode(ntlm_authenticate_message(v2, str("User"), str("Password")));
    str nt = piece(m2, 20);
    EXPECT_EQ(hex(nt.left(16)), "68cd0ab851e51c96aabc927bebef6a1c");
    EXPECT_EQ(hex(nt.substr(16, 28)), "0101000000000000" "0000000000000000" "aaaaaaaaaaaaaaaa" "00000000");
    EXPECT_EQ(nt.substr(44, example_info().length()), example_info());
    EXPECT_EQ(hex(v2.session_base_key), "8de40ccadbc14a82f15cb0ad0de95ca3");
    EXPECT_EQ(piece(m2, 12).length(), 0);
    EXPECT_FALSE(v2.has_flags(ntlm_negotiate_ntlm));
    // The exported key encrypted with the session base key.
    EXPECT_EQ(piece(m2, 52).length(), 16);
    EXPECT_EQ(v2.exported_session_key, injected(16));
}

// python3-ntlm-auth recomputes the LM, NT and session key fields of our
// answers to a crafted challenge (with a server timestamp for NTLMv2).
TEST_F(ntlm_test, ntlm_auth_computes_the_same_responses) {
    ASSERT_TRUE(test_peer::python3());
    str info = bytes("02000800") + utf16("CORP") + bytes("01000800") + utf16("SRV1") + bytes("07000800") +
               bytes("0090d336b734c301") + bytes("00000000");
    for (bool v2 : {false, true}) {
        str m = base64_decode(challenge(0x00898235, utf16("CORP"), info));
        m.writable_data()[24] = 0x11;  // a server challenge of its own
        ntlm_context c(base64_encode(m, -1), v2, 0);
        ASSERT_TRUE(c.parsed);
        str a = base64_decode(ntlm_authenticate_message(c, str("Alice"), str("S3cr3t!x")));
        std::string ours = hex(piece(a, 12)) + "\n" + hex(piece(a, 20)) + "\n" + hex(c.session_base_key) + "\n";
        std::string command = std::string(test_peer::python3_path) + " " + QUILM_SOURCE_DIR +
                              "/tests/clients/ntlm_auth_responses.py " + (v2 ? "v2" : "v1") + " Alice 'S3cr3t!x' CORP " +
                              hex(c.server_challenge) + (v2 ? " aaaaaaaaaaaaaaaa 0090d336b734c301 " + hex(info) : "");
        std::string out;
        ASSERT_EQ(test_shell::run(command, out), 0) << out << test_peer::install_hint("python3-ntlm-auth");
        EXPECT_EQ(out, ours) << (v2 ? "NTLMv2" : "NTLMv1");
    }
}

TEST_F(ntlm_test, negotiate_and_flags) {
    str n = ntlm_negotiate_message();
    ASSERT_EQ(n.length(), 32);
    EXPECT_EQ(hex(n.substr(12, 4)), "02020000");
    EXPECT_EQ(n.at(20), 32);
    EXPECT_EQ(n.at(28), 32);
    ntlm_context c(challenge(0x00088207, utf16("D"), str()), false, 0);
    EXPECT_EQ(text(ntlm_flags_text(c)),
              "NEGOTIATE_UNICODE NEGOTIATE_OEM REQUEST_TARGET NEGOTIATE_NTLM NEGOTIATE_ALWAYS_SIGN NEGOTIATE_NTLM2_KEY");
    EXPECT_FALSE(c.has_128_ess());
}

TEST_F(ntlm_test, challenges_are_read_within_their_bounds) {
    struct row {
        const char* what;
        str text;
        bool parsed;
    };
    str good = challenge(0x00800001, utf16("DOMAIN"), example_info());
    str m = base64_decode(good);
    auto patched = [&](int at, uint8_t value) {
        str copy = m;
        copy.writable_data()[at] = char(value);
        return base64_encode(copy, -1);
    };
    const row rows[] = {
        {"good", good, true},
        {"not base64 challenge", str("!!!"), false},
        {"type 1", patched(8, 1), false},
        {"name past the end", patched(12, 0xff), false},
        {"info past the end", patched(40, 0xff), false},
        {"AV pair past the end", patched(56 + 12 + 2, 0x7f), false},
        {"short", base64_encode(m.left(30), -1), false},
    };
    for (const row& r : rows) {
        ntlm_context c(r.text, false, 0);
        EXPECT_EQ(c.parsed, r.parsed) << r.what;
        if (!r.parsed) {
            EXPECT_EQ(c.flags, 0u) << r.what;
            EXPECT_TRUE(c.target_name.empty()) << r.what;
        }
    }
    ntlm_context c(good, false, 0);
    EXPECT_EQ(text(c.target_name), "DOMAIN");
    // A user text that starts with a backslash is the user name whole.
    str a = base64_decode(ntlm_authenticate_message(c, str("\\u"), str("p")));
    EXPECT_EQ(piece(a, 36), utf16("\\u"));
    ntlm_context d(good, false, 0);
    str b = base64_decode(ntlm_authenticate_message(d, str("CORP\\\\bob"), str("p")));
    EXPECT_EQ(piece(b, 28), utf16("CORP"));
    EXPECT_EQ(piece(b, 36), utf16("bob"));
}

TEST_F(ntlm_test, signatures_and_crc32) {
    EXPECT_EQ(crc32(str("123456789")), 0xCBF43926u);
    EXPECT_EQ(crc32(str()), 0u);
    std::string s = text(ntlm_sign(str("message"), str("key")));
    ASSERT_EQ(s.size(), 32u);
    EXPECT_EQ(s.substr(0, 16), "01000000aaaaaaaa");
    std::string e = text(ntlm_sign_ess(str("message"), str("sign"), str("seal")));
    ASSERT_EQ(e.size(), 32u);
    EXPECT_EQ(e.substr(0, 8), "01000000");
    EXPECT_EQ(e.substr(24), "64000000");
}

}  // namespace ntlm_test
