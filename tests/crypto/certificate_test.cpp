/*
 * Checks the certificate reader, the PEM and DER helpers, the time conversion and the certificate
 * cache against files made by the openssl command. The fixture fills one temporary directory
 * before its first test and removes it after its last, so its tests share the files and may add
 * more but should not change them. File bytes pass through read_file and b into the code under
 * test, and results come back through s for comparison with openssl's own text. The tests that
 * need no certificate stand alone and spell out their bytes. The cache is state shared by the
 * whole process, so the test that uses it clears it before and after.
 */
#include "crypto/certificate.h"
#include "crypto/certificate_cache.h"
#include "core/int_set.h"
#include "util/encoding.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace certificate_test {

namespace {

// Both conversions pass the length explicitly, because DER holds zero bytes at which a C string
// would end.
std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
str b(const std::string& v) { return str(v.data(), int(v.size())); }

// A file that cannot be opened gives an empty string, not an error, so a missing file shows up
// only in the checks that follow.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Certificates made by the openssl command, once for all tests of this file.
class certificate_files : public ::testing::Test {
protected:
    // Static because the suite setup runs without a test object; each test builds its paths from
    // it.
    static std::string dir;

    static void SetUpTestSuite() {
        // mkdtemp writes the chosen name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char t[] = "/tmp/certificate_test_XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        // The steps are joined by &&, so an exit status of 0 means that each of them succeeded.
        // The e3 key is made with public exponent 3, so that a one-byte exponent is covered
        // besides the usual three-byte one.
        std::string cmd =
            "cd " + dir +
            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.der -outform DER"
            "    -subj /CN=idp.example -days 2 2>/dev/null"
            " && openssl x509 -inform DER -in rsa.der -noout -modulus > rsa.modulus"
            " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -pkeyopt rsa_keygen_pubexp:3"
            "    -out e3.key 2>/dev/null"
            " && openssl req -x509 -key e3.key -out e3.der -outform DER -subj /CN=e3 -days 2 2>/dev/null"
            " && openssl x509 -inform DER -in e3.der -noout -modulus > e3.modulus"
            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key"
            "    -out ec.der -outform DER -subj /CN=ec -days 2 2>/dev/null";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    static void TearDownTestSuite() {
        std::string cmd = "rm -rf " + dir;
        (void)system(cmd.c_str());
    }

    // "Modulus=HEX" as printed by openssl x509 -modulus.
    static std::string modulus_hex(const char* name) {
        std::string m = read_file(dir + "/" + name);
        // For "Modulus=C0FF" this keeps "C0FF". Without an equals sign find gives npos, npos + 1
        // wraps to 0 and the whole text stays.
        m = m.substr(m.find('=') + 1);
        while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.pop_back();
        return m;
    }
};
std::string certificate_files::dir;

// Compares modulus and exponent with what openssl prints for the same file. The exponent 010001 is
// 65537, that is 1 * 65536 + 1.
TEST_F(certificate_files, reads_rsa_key_like_openssl) {
    struct case_ {
        const char* der;
        const char* modulus;
        const char* exponent_hex;
    } cases[] = {{"rsa.der", "rsa.modulus", "010001"}, {"e3.der", "e3.modulus", "03"}};
    for (const auto& c : cases) {
        str der = b(read_file(dir + "/" + c.der));
        certificate cert = certificate_from_der(str(), der);
        EXPECT_FALSE(cert.rsa_modulus().empty()) << c.der;
        // The modulus has its top bit set, so DER stores a zero sign byte before it. openssl
        // prints the number without that byte, so the reader has to drop it for the texts to
        // match. Its digits are upper case, hence the true.
        EXPECT_EQ(s(hex_encode(cert.rsa_modulus(), true)), modulus_hex(c.modulus)) << c.der;
        EXPECT_EQ(s(hex_encode(cert.rsa_exponent(), false)), c.exponent_hex) << c.der;
        ASSERT_EQ(cert.chain.size(), 1u);
        // The DER that was passed in is kept byte for byte as the only element of the chain.
        EXPECT_TRUE(cert.chain[0].equals(der));
    }
}

// The reader returns a certificate and no error flag, so empty modulus and exponent are the sign
// that no RSA key was found.
TEST_F(certificate_files, no_key_from_other_or_damaged_input) {
    std::string good = read_file(dir + "/rsa.der");
    std::string grown = good;
    // The content is longer than 255 bytes and shorter than 65536, so the header is 30 82 followed
    // by two length bytes, and index 3 is the low one.
    grown[3] = char(grown[3] + 1);   // outer length one more than there is
    std::string huge = good;
    // 0x84 announces four length bytes. 7F7F7F7F is 2139062143, still positive in a 32-bit int, so
    // a test for negative lengths does not catch it; only a comparison with the bytes at hand
    // does.
    huge[1] = char(0x84);            // outer length claims gigabytes
    huge[2] = huge[3] = huge[4] = huge[5] = char(0x7F);
    const std::string inputs[] = {
        read_file(dir + "/ec.der"),   // a valid certificate without an RSA key
        good.substr(0, good.size() / 2),
        good.substr(0, 40),
        grown,
        huge,
        "",
        "not a certificate",
        std::string("\x30\x80\x00\x00", 4),   // indefinite length
    };
    // The inputs are binary, so a failure is reported by position: 0 is the EC certificate, 4 the
    // huge length.
    int i = 0;
    for (const auto& in : inputs) {
        certificate cert = certificate_from_der(str(), b(in));
        EXPECT_TRUE(cert.rsa_modulus().empty()) << i;
        EXPECT_TRUE(cert.rsa_exponent().empty()) << i;
        i++;
    }
}

}  // namespace

// ---- DER, PEM, times, keys and the cache ----

namespace {

TEST(der_reader, lengths_zero_bytes_and_truncation) {
    str t("\x00\x00\x04\x02hi\x05\x00", 8);
    int tag = 0;
    // The two zero bytes in front are skipped, then tag 4 with length 2 yields "hi", and the text
    // is left at the next element.
    EXPECT_EQ(der_take_any(t, tag), str("hi"));
    EXPECT_EQ(tag, 4);
    EXPECT_EQ(t, str("\x05\x00", 2));
    // A mismatching tag leaves the text as it was.
    EXPECT_TRUE(der_take(t, 0x30).empty());
    EXPECT_EQ(t.length(), 2);
    // An element that claims more than there is ends the reading.
    str cut("\x30\x05\x01\x02", 4);
    // The element claims 5 bytes where 2 remain. The text is emptied along with the empty result,
    // so a loop that reads until the text is used up comes to an end.
    EXPECT_TRUE(der_take(cut, 0x30).empty());
    EXPECT_TRUE(cut.empty());
    // Five length bytes give 2^32, which cut to 32 bits would be 0 and pass for an empty element.
    // The emptied text shows that the length was refused: a length of 0 would have left the last
    // byte unread.
    str huge("\x30\x85\x01\x00\x00\x00\x00\x00", 8);
    EXPECT_TRUE(der_take(huge, 0x30).empty());
    EXPECT_TRUE(huge.empty());
    str single("\x30", 1);
    EXPECT_TRUE(der_take_any(single, tag).empty());
    // A tag without a length byte also resets the tag to 0, so the 4 from the earlier call does
    // not linger.
    EXPECT_EQ(tag, 0);
    // UTCTime and GeneralizedTime are taken for each other.
    str time("\x18\x02" "20", 4);
    EXPECT_EQ(der_take(time, 23), str("20"));
    struct row {
        int length;
        const char* header;
    } rows[] = {{127, "\x04\x7f"}, {200, "\x04\x81\xc8"}, {300, "\x04\x82\x01\x2c"}};
    // Up to 127 the length is a single byte. 200 needs 81 c8, and 300 needs 82 01 2c, since 1 *
    // 256 + 44 = 300. None of the headers holds a zero byte, so strlen measures them correctly.
    for (const row& r : rows) {
        str e = der_encode(4, str(char('a'), r.length));
        EXPECT_EQ(e.left(int(strlen(r.header))), str(r.header)) << r.length;
        EXPECT_EQ(e.length(), int(strlen(r.header)) + r.length);
    }
}

TEST(pem_blocks, markers_case_line_ends_and_order) {
    str body = base64_encode(str("abc"), 0);
    str text = str("  -----begin certificate-----  \r\n  ") + body + "\r\n-----END CERTIFICATE-----\n";
    auto blocks = pem_extract_blocks(text, str("BEGIN CERTIFICATE"), str("END CERTIFICATE"));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0], str("abc"));
    // A second begin drops what was gathered; an end without begin adds an empty block.
    str twice = str("-----END CERTIFICATE-----\n-----BEGIN CERTIFICATE-----\nAAAA\n-----BEGIN CERTIFICATE-----\n") + body +
                "\n-----END CERTIFICATE-----\n";
    blocks = pem_extract_blocks(twice, str("BEGIN CERTIFICATE"), str("END CERTIFICATE"));
    ASSERT_EQ(blocks.size(), 2u);
    // Callers have to expect empty entries among the blocks. Had the dropped AAAA been kept, its
    // three zero bytes would stand before "abc" in the second one.
    EXPECT_TRUE(blocks[0].empty());
    EXPECT_EQ(blocks[1], str("abc"));
}

// The two-digit year 49 is read as 2049 and 50 as 1950, which lies before 1970 and so gives 0.
// 2100-01-01 would be 4102444800 seconds, which fits in 32 unsigned bits, yet it gives 0 too.
TEST(x509_times, two_digit_years_and_range) {
    EXPECT_EQ(x509_time_to_usec(str("490101000000Z")).seconds(), 2493072000u);
    EXPECT_EQ(x509_time_to_usec(str("500101000000Z")).seconds(), 0u);
    EXPECT_EQ(x509_time_to_usec(str("21000101000000Z")).seconds(), 0u);
    EXPECT_EQ(x509_time_to_usec(str("20300101000000Z")).seconds(), 1893456000u);
}

// Adds PEM files to the shared directory: the same EC key in PKCS#8 and SEC1 form, the RSA key
// also in PKCS#1 form, and a second EC key on the same curve.
TEST_F(certificate_files, keys_must_belong_to_their_certificate) {
    std::string cmd = "cd " + dir +
                      " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec2.key"
                      "    -out ec2.pem -subj /CN=ec2 -days 2 2>/dev/null"
                      " && openssl x509 -inform DER -in ec.der -out ec.pem"
                      " && openssl x509 -inform DER -in rsa.der -out rsa.pem"
                      " && openssl pkcs8 -topk8 -nocrypt -in ec.key -out ec8.key"
                      " && openssl ec -in ec.key -out ec1.key 2>/dev/null"
                      " && openssl rsa -in rsa.key -traditional -out rsa1.key 2>/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
    // The rows with ec2.key and e3.key have the right kind of key but not the one in the
    // certificate, so comparing the key type alone would let them through.
    struct row {
        const char* cert;
        const char* key;
        bool loads;
    } rows[] = {
        {"ec.pem", "ec.key", true},   {"ec.pem", "ec1.key", true},  {"ec.pem", "ec8.key", true},
        {"ec.pem", "ec2.key", false}, {"ec.pem", "rsa.key", false}, {"rsa.pem", "rsa.key", true},
        {"rsa.pem", "rsa1.key", true}, {"rsa.pem", "ec.key", false}, {"rsa.pem", "e3.key", false},
    };
    for (const row& r : rows) {
        certificate c;
        EXPECT_EQ(certificate_load_pem(c, str("default"), b(read_file(dir + "/" + r.cert)), b(read_file(dir + "/" + r.key))),
                  r.loads)
            << r.cert << " " << r.key;
    }
    // With no chain text there is no certificate to compare with, so the key loads by itself. A
    // P-256 scalar comes out as 32 bytes.
    certificate ec;
    ASSERT_TRUE(certificate_load_pem(ec, str(), str(), b(read_file(dir + "/ec8.key"))));
    EXPECT_TRUE(ec.is_ec());
    EXPECT_EQ(ec.ec_private_key().length(), 32);
    // No key block at all.
    certificate none;
    EXPECT_FALSE(certificate_load_pem(none, str(), str(), str("no key here")));
    // An empty key text loads whatever the chain holds.
    EXPECT_TRUE(certificate_load_pem(none, str(), str("nothing"), str()));
    // Loading reported success although nothing was found, so a true result alone does not mean
    // that a certificate is there; is_empty has to be asked too.
    EXPECT_TRUE(none.is_empty());
}

TEST_F(certificate_files, cache_lookup_by_kind_and_host) {
    // The pointer comes from one encoding and the length from another of the same bytes, so they
    // agree, and both temporaries live until the end of the statement.
    std::string pem = "-----BEGIN CERTIFICATE-----\n" +
                      std::string(base64_encode(b(read_file(dir + "/rsa.der")), 16).data(),
                                  size_t(base64_encode(b(read_file(dir + "/rsa.der")), 16).length())) +
                      "\n-----END CERTIFICATE-----\n";
    certificate_cache_clear();
    // An empty key text is accepted here: the entry is stored with the certificate alone.
    ASSERT_FALSE(certificate_cache_add_pem(str("domain"), str("*.example.com"), b(pem), str()).is_empty());
    // The star stands for one or more labels, and the host is compared without regard to case. The
    // bare example.com does not match, and the kind, unlike the host, must match in case.
    EXPECT_TRUE(certificate_cache_has(str("domain"), str("host.example.com")));
    EXPECT_TRUE(certificate_cache_has(str("domain"), str("a.b.example.com")));
    EXPECT_TRUE(certificate_cache_has(str("domain"), str("HOST.Example.com")));
    EXPECT_FALSE(certificate_cache_has(str("domain"), str("example.com")));
    EXPECT_FALSE(certificate_cache_has(str("DOMAIN"), str("host.example.com")));
    // With false as the last argument an unknown name gives an empty certificate.
    EXPECT_TRUE(certificate_cache_get(str("server"), str("unknown"), false).is_empty());
    // A key that does not belong leaves the cache as it was.
    EXPECT_TRUE(certificate_cache_add_pem(str("domain"), str("x.test"), b(pem), b(read_file(dir + "/e3.key"))).is_empty());
    EXPECT_FALSE(certificate_cache_has(str("domain"), str("x.test")));
    certificate_cache_clear();
}

}  // namespace

}  // namespace certificate_test
