#include "crypto/certificate.h"
#include "util/encoding.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
str b(const std::string& v) { return str(v.data(), int(v.size())); }

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Certificates made by the openssl command, once for all tests of this file.
class certificate_files : public ::testing::Test {
protected:
    static std::string dir;

    static void SetUpTestSuite() {
        char t[] = "/tmp/certificate_test_XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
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
        m = m.substr(m.find('=') + 1);
        while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.pop_back();
        return m;
    }
};
std::string certificate_files::dir;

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
        EXPECT_EQ(s(hex_encode(cert.rsa_modulus(), true)), modulus_hex(c.modulus)) << c.der;
        EXPECT_EQ(s(hex_encode(cert.rsa_exponent(), false)), c.exponent_hex) << c.der;
        ASSERT_EQ(cert.chain.size(), 1u);
        EXPECT_TRUE(cert.chain[0].equals(der));
    }
}

TEST_F(certificate_files, no_key_from_other_or_damaged_input) {
    std::string good = read_file(dir + "/rsa.der");
    std::string grown = good;
    grown[3] = char(grown[3] + 1);   // outer length one more than there is
    std::string huge = good;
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
    int i = 0;
    for (const auto& in : inputs) {
        certificate cert = certificate_from_der(str(), b(in));
        EXPECT_TRUE(cert.rsa_modulus().empty()) << i;
        EXPECT_TRUE(cert.rsa_exponent().empty()) << i;
        i++;
    }
}

}  // namespace
