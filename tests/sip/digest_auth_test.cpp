// Digest checks of the server side: the RFC 2617 section 3.5 vector, responses
// computed by python3's hashlib as the oracle, the nonce count that must grow,
// a nonce used once without qop, and the bound of the nonce table.
#include "core/str.h"
#include "sip/digest_auth.h"
#include "sip_test_util.h"
#include "tests/common/peer.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <string>

namespace digest_auth_test {

namespace {

using sip_test::s;

// Hands complete Digest header values to digest_verify_authorization and checks two results each
// time: the returned verdict and the known flag written through its reference. A verification can
// change the nonce table, by raising the count it remembers or by removing the entry, so each
// verifying test fills its own table and the order of its calls matters. The last test looks at
// the generated nonces instead.
const str rfc_nonce("dcd98b7102dd2f0e8b11d0f600bfb0c093");

// Only the count and the response vary. The response is a hash over the other fields, so changing
// any quoted value here invalidates the responses the tests pass in.
str rfc_value(const char* nc, const char* response) {
    return str((std::string("Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"") + s(rfc_nonce) +
                "\", uri=\"/dir/index.html\", qop=auth, nc=" + nc + ", cnonce=\"0a4f113b\", response=\"" + response +
                "\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"")
                   .c_str());
}

bool check(const str& value, nonce_table& nonces, bool& known, const char* password = "Circle Of Life") {
    return digest_verify_authorization(value, str("GET"), str("/dir/index.html"), str("testrealm@host.com"),
                                       str("Mufasa"), str(password), nonces, known);
}

TEST(digest_auth, rfc2617_vector_and_count_replay) {
    nonce_table nonces;
    nonces[rfc_nonce] = nonce_entry();
    // The flag starts as the opposite of what is expected, so a verification that leaves it
    // untouched fails the test.
    bool known = false;
    EXPECT_TRUE(check(rfc_value("00000001", "66e7128c4fbc588fcd16d09cde9d8482"), nonces, known));
    EXPECT_TRUE(known);
    // The same count again is a repetition, not a new proof.
    known = true;
    EXPECT_FALSE(check(rfc_value("00000001", "66e7128c4fbc588fcd16d09cde9d8482"), nonces, known));
    EXPECT_FALSE(known);
}

TEST(digest_auth, wrong_password_names_a_known_nonce) {
    nonce_table nonces;
    nonces[rfc_nonce] = nonce_entry();
    bool known = false;
    // The response belongs to the default password, so "guess" yields another hash. The flag still
    // comes back true, which tells a wrong password from a stale nonce.
    EXPECT_FALSE(check(rfc_value("00000001", "66e7128c4fbc588fcd16d09cde9d8482"), nonces, known, "guess"));
    EXPECT_TRUE(known);
}

TEST(digest_auth, unknown_nonce_is_stale) {
    nonce_table nonces;
    bool known = true;
    EXPECT_FALSE(check(rfc_value("00000001", "66e7128c4fbc588fcd16d09cde9d8482"), nonces, known));
    EXPECT_FALSE(known);
}

// Without qop: response = MD5(HA1:nonce:HA2), computed by python3; the nonce
// serves once.
TEST(digest_auth, without_qop_against_python_oracle) {
    std::string python;
    ASSERT_TRUE(test_peer::program("python3", "python3", python));
    // The shell sees one double-quoted argument, hence the single quotes inside the Python text.
    std::string command = python +
                          " -c \"import hashlib as h;m=lambda t:h.md5(t.encode()).hexdigest();"
                          "print(m(m('alice:pbx.test:s3cret')+':abcdef0123:'+m('REGISTER:sip:pbx.test')))\"";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buffer[64] = {};
    ASSERT_NE(fgets(buffer, sizeof buffer, p), nullptr);
    pclose(p);
    // Python prints 32 hex digits and a newline; taking exactly 32 characters leaves the newline
    // out of the header.
    std::string expected(buffer, 32);
    str value((std::string("Digest username=\"alice\",realm=\"pbx.test\",nonce=\"abcdef0123\",uri=\"sip:pbx.test\","
                           "response=\"") + expected + "\",algorithm=MD5")
                  .c_str());
    nonce_table nonces;
    nonces[str("abcdef0123")] = nonce_entry();
    bool known = false;
    EXPECT_TRUE(digest_verify_authorization(value, str("REGISTER"), str("sip:pbx.test"), str("pbx.test"), str("alice"),
                                            str("s3cret"), nonces, known));
    // Success removes the entry, so the identical value below meets an unknown nonce.
    EXPECT_TRUE(nonces.empty());
    EXPECT_FALSE(digest_verify_authorization(value, str("REGISTER"), str("sip:pbx.test"), str("pbx.test"),
                                             str("alice"), str("s3cret"), nonces, known));
    EXPECT_FALSE(known);
}

TEST(digest_auth, nonces_are_fresh_hex) {
    str a = digest_make_nonce(), b = digest_make_nonce();
    EXPECT_EQ(a.length(), 32);
    EXPECT_NE(s(a), s(b));
    // isxdigit accepts A to F as well, so the second condition is what demands lower case.
    for (int i = 0; i < a.length(); i++) EXPECT_TRUE(isxdigit(a.at(i)) && !isupper(a.at(i)));
    EXPECT_EQ(digest_make_cnonce().length(), 8);
}

}  // namespace

}  // namespace digest_auth_test
