// STIR/SHAKEN against OpenSSL: a P-256 key and certificate made by the openssl
// program, the token's JSON byte for byte, R and S as 64 bytes that openssl
// verifies, the certificate chosen and its address, the same origid for one
// key, the attestation of an allowed and of a forwarded caller, the expiry
// warning and the failures that leave a call unsigned.
#include "calls/stir_shaken.h"
#include "calls_fixture.h"
#include "config/columns/certificates.h"
#include "config/columns/trunks.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "crypto/certificate.h"
#include "sip/trunk_numbers.h"
#include "tests/common/shell.h"
#include "util/encoding.h"
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace stir_shaken_test {

namespace {

// Signs calls from a caller to a fixed called number and takes the resulting identity text apart
// to check it. SetUp has openssl write a key pair, whose PEM text stays in the fixture;
// certificate_row copies that text into the certificates table, and sign runs the signer against
// the table, the tenant and the trunk. make_certificate must therefore run before the
// certificate_row that is to use its pair. The byte-for-byte test skips the table and hands the
// parsed certificate straight to stir_shaken_identity.
std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The size is passed along, so a zero byte inside the text does not cut it short.
str S(const std::string& s) { return str(s.data(), int(s.size())); }
std::string T(const str& s) { return test_log::text(s); }

// An identity reads header.claims.signature;parameters. Header and claims are kept decoded, the
// signature both as sent and decoded, and rest starts at the semicolon.
struct token {
    std::string header, claims, signature_part, rest;
    str signature;
};

// Needs a signed identity. On an empty string find returns npos and the last substr throws
// std::out_of_range, so tests of unsigned calls compare the result of sign with "" and don't come
// here. Dots in the certificate address do no harm: inside the header they are base64url encoded,
// and in the parameters they follow the two separators.
token split(const std::string& identity) {
    token t;
    size_t d1 = identity.find('.'), d2 = identity.find('.', d1 + 1), semi = identity.find(';');
    t.header = T(base64url_decode(S(identity.substr(0, d1))));
    t.claims = T(base64url_decode(S(identity.substr(d1 + 1, d2 - d1 - 1))));
    t.signature_part = identity.substr(d2 + 1, semi - d2 - 1);
    t.signature = base64url_decode(S(t.signature_part));
    t.rest = identity.substr(semi);
    return t;
}

// An INTEGER of 32 big-endian bytes: leading zeros off, a zero before a high bit.
str der_integer(const str& bytes) {
    // The loop stops before the last byte, so a value of all zeros still encodes as one zero byte
    // rather than as an empty INTEGER.
    int i = 0;
    while (i < bytes.length() - 1 && bytes.at(i) == 0) i++;
    str v = bytes.substr(i);
    // DER integers are signed: a first byte of 0x9c would read as negative, so it is sent as 0x00
    // 0x9c.
    if (v.at(0) & 0x80) v = str('\0', 1) + v;
    return der_encode(0x02, v);
}

class stir_shaken_test : public calls_test {
protected:
    // cert is parsed once from the first pair; chain and key follow the latest make_certificate
    // call, so the two can differ within a test.
    certificate cert;
    std::string chain, key;
    int trunk = 0;

    void SetUp() override {
        calls_test::SetUp();
        std::string out;
        ASSERT_EQ(test_shell::run("command -v openssl", out), 0)
            << "openssl is missing: install the Debian package openssl (scripts/setup.sh installs it)";
        // Sixty days of validity keep the expiry warning quiet; the warning test makes a ten-day
        // certificate to trigger it.
        make_certificate("ss", 60);
        ASSERT_TRUE(certificate_load_pem(cert, str("ss-default"), S(chain), S(key)));
        // With these the ten-digit 2125550123 is signed as 12125550123, the same form that
        // +12125550123 gives.
        tenant_set("country_code", "1");
        tenant_set("area_code", "212");
        trunk = trunks::rows.new_row(false);
        trunks::rows.set(trunk, trunks::domain, str(tenant), false, false);
        // The certificate's address is built from the tenant's domain name when its row has no
        // url. Setting this to "never" takes that address away, which the failures test uses.
        ctrl_write_setting(setting_provision_domain_name, str("true"));
        ctrl_write_setting(setting_http_tls_web, str("true"));
    }
    void TearDown() override {
        calls_test::TearDown();
    }
    // Writes name.key and name.pem to the working directory and replaces chain and key with their
    // text. A failed ASSERT in here ends this helper, not the test that called it.
    void make_certificate(const char* name, int days) {
        std::string out, n(name);
        ASSERT_EQ(test_shell::run("openssl ecparam -name prime256v1 -genkey -noout -out " + n + ".key", out), 0) << out;
        ASSERT_EQ(test_shell::run("openssl req -new -x509 -key " + n + ".key -out " + n + ".pem -days " +
                                      std::to_string(days) + " -subj /CN=" + n,
                                  out),
                  0)
            << out;
        chain = file_text(n + ".pem");
        key = file_text(n + ".key");
    }
    // Stores the current chain and key. The returned row number matters to callers because it is
    // the last part of the generated address.
    int certificate_row(const char* type, const char* subject, const char* url = "") {
        int row = certificates::rows.new_row(false);
        certificates::rows.set(row, certificates::type, str(type), false, false);
        certificates::rows.set(row, certificates::subject, str(subject), false, false);
        certificates::rows.set(row, certificates::public_, S(chain), false, false);
        certificates::rows.set(row, certificates::private_, S(key), false, false);
        certificates::rows.set(row, certificates::url, str(url), false, false);
        return row;
    }
    // openssl's verdict on the token's signature with the certificate's key.
    std::string openssl_verdict(const std::string& identity, const std::string& cert_file) {
        token t = split(identity);
        // What is signed is the encoded header and claims with the dot between them, so the text
        // is cut just before the second dot. The unnamed stream is destroyed at the end of the
        // statement, which flushes the file before openssl reads it.
        std::ofstream(cert_file + ".data") << identity.substr(0, identity.find('.', identity.find('.') + 1));
        // The token carries R and S as 32 bytes each, back to back, while openssl dgst expects a
        // DER SEQUENCE of two INTEGERs.
        str der = der_encode(0x30, der_integer(t.signature.left(32)) + der_integer(t.signature.substr(32)));
        std::ofstream(cert_file + ".sig", std::ios::binary) << T(der);
        std::string out;
        test_shell::run("openssl x509 -in " + cert_file + " -pubkey -noout > " + cert_file + ".pub", out);
        test_shell::run("openssl dgst -sha256 -verify " + cert_file + ".pub -signature " + cert_file + ".sig " +
                            cert_file + ".data",
                        out);
        return out;
    }
    // Returns an empty string when the call stays unsigned. allowed is the number the caller may
    // use; an empty one means nothing vouches for the caller.
    std::string sign(const char* from, const char* allowed) {
        str identity;
        int64_t issued = 0;
        stir_shaken_sign(tenant, trunk, str("sip:2125550123@gw.carrier.net"), str(from), str(allowed), identity,
                         issued);
        return T(identity);
    }
};

TEST_F(stir_shaken_test, the_token_byte_for_byte_and_a_signature_openssl_verifies) {
    // ECDSA signatures normally differ from run to run, and now and then R or S begins with a zero
    // byte. Repeating the signing gives a missing pad to 32 bytes a chance to show up in the
    // length check.
    for (int i = 0; i < 16; i++) {
        std::string identity = T(stir_shaken_identity(str("12125550100"), str("12125550123"),
                                                      str("https://cert.example/ss.pem"), 1700000000u, cert,
                                                      str("0c7b4a4e-2d3a-4b1c-9f00-aabbccddeeff"), "A"));
        token t = split(identity);
        // PASSporT signs JSON without white space and with its keys in alphabetical order, so a
        // moved key changes the signed bytes. dest holds an array of numbers, orig a single one.
        EXPECT_EQ(t.header, "{\"alg\":\"ES256\",\"ppt\":\"shaken\",\"typ\":\"passport\",\"x5u\":\"https://cert.example/ss.pem\"}");
        EXPECT_EQ(t.claims, "{\"attest\":\"A\",\"dest\":{\"tn\":[\"12125550123\"]},\"iat\":1700000000,\"orig\":{\"tn\":"
                            "\"12125550100\"},\"origid\":\"0c7b4a4e-2d3a-4b1c-9f00-aabbccddeeff\"}");
        EXPECT_EQ(t.rest, ";info=<https://cert.example/ss.pem>;alg=ES256;ppt=shaken");
        EXPECT_EQ(t.signature.length(), 64);
        // 64 bytes become 86 base64url characters, sent without padding.
        EXPECT_EQ(t.signature_part.find('='), std::string::npos);
        if (i < 3) { EXPECT_NE(openssl_verdict(identity, "ss.pem").find("Verified OK"), std::string::npos); }
    }
}

TEST_F(stir_shaken_test, the_certificate_and_its_address) {
    // Of two ss-default rows the first is used, and an ss-domain row for the tenant's domain goes
    // before both.
    int fallback = certificate_row("ss-default", "system");
    certificate_row("ss-default", "system2");
    int own = certificate_row("ss-domain", "example.com");
    std::string with_own = sign("<sip:+12125550100@x>", "+12125550100");
    EXPECT_EQ(split(with_own).rest, ";info=<https://example.com/rest/system/certs/" + std::to_string(own) +
                                        ">;alg=ES256;ppt=shaken");
    // With its type changed the domain's row no longer counts, and the choice falls back to the
    // first default row.
    certificates::rows.set(own, certificates::type, str("ss-other"), false, false);
    EXPECT_EQ(split(sign("<sip:+12125550100@x>", "")).rest,
              ";info=<https://example.com/rest/system/certs/" + std::to_string(fallback) + ">;alg=ES256;ppt=shaken");
    // A url in the row replaces the generated address.
    certificates::rows.set(fallback, certificates::url, str("https://certs.example/sys.pem"), false, false);
    EXPECT_EQ(split(sign("<sip:+12125550100@x>", "")).rest, ";info=<https://certs.example/sys.pem>;alg=ES256;ppt=shaken");
}

TEST_F(stir_shaken_test, origid_attestation_and_numbers) {
    certificate_row("ss-default", "system");
    // The caller lacks the country code here and the allowed number has it; both are brought to
    // one form before comparing, hence attestation A.
    token a = split(sign("<sip:2125550100@x>", "+12125550100"));
    token b = split(sign("\"Alice\" <sip:+12125550100@y>", "+12125550100"));
    // The forwarded caller's own number: the system never checked it.
    token c = split(sign("<sip:+13125559999@carrier>", "+12125550100"));
    token d = split(sign("<sip:+12125550100@x>", ""));
    // Returns the raw value with its quotes, up to the next comma or brace. That suits attest and
    // origid, but would cut a nested value such as orig short.
    auto member = [](const std::string& json, const std::string& name) {
        size_t at = json.find("\"" + name + "\":");
        return json.substr(at + name.size() + 3, json.find_first_of(",}", at + name.size() + 3) - at - name.size() - 3);
    };
    EXPECT_EQ(member(a.claims, "attest"), "\"A\"");
    EXPECT_EQ(member(b.claims, "attest"), "\"A\"");
    EXPECT_EQ(member(c.claims, "attest"), "\"C\"");
    EXPECT_EQ(member(d.claims, "attest"), "\"C\"");
    EXPECT_NE(a.claims.find("\"orig\":{\"tn\":\"12125550100\"}"), std::string::npos);
    EXPECT_NE(c.claims.find("\"orig\":{\"tn\":\"13125559999\"}"), std::string::npos);
    EXPECT_NE(a.claims.find("\"dest\":{\"tn\":[\"12125550123\"]}"), std::string::npos);
    std::string origid = member(a.claims, "origid");
    EXPECT_EQ(origid, member(c.claims, "origid"));
    // 36 characters of a UUID and two quotes. Counting the opening quote, index 15 is the version
    // digit and index 20 the variant, which is 8, 9, a or b in a random UUID.
    ASSERT_EQ(origid.size(), 38u);
    EXPECT_EQ(origid[15], '4');
    EXPECT_NE(std::string("89ab").find(origid[20]), std::string::npos);
    EXPECT_EQ(a.header, c.header);
}

TEST_F(stir_shaken_test, days_left_and_the_expiry_warning) {
    // Produces the UTCTime form used in certificates: a two-digit year down to seconds, then Z.
    auto utc = [](uint64_t seconds) {
        time_t t = time_t(seconds);
        tm f{};
        gmtime_r(&t, &f);
        char buf[32];
        strftime(buf, sizeof buf, "%y%m%d%H%M%SZ", &f);
        return str(buf);
    };
    uint64_t now = 1700000000;
    certificate c;
    // Part days are dropped: 27 days and 23 hours count as 27.
    c.not_after = utc(now + 27 * 86400 + 23 * 3600);
    EXPECT_EQ(certificate_days_left(c, now), 27);
    c.not_after = utc(now + 28 * 86400);
    EXPECT_EQ(certificate_days_left(c, now), 28);
    c.not_after = utc(now - 2 * 86400);
    EXPECT_EQ(certificate_days_left(c, now), -2);
    certificate_row("ss-default", "ss");
    log_clear();
    sign("<sip:+12125550100@x>", "");
    EXPECT_FALSE(test_log::logged_prefix("STIR/SHAKEN Certificate for ss will expire in "));
    make_certificate("soon", 10);
    // The old row has to go, because the first ss-default row would still be chosen and its sixty
    // days raise no warning.
    certificates::rows.delete_rows(certificates::rows.all_ids());
    certificate_row("ss-default", "soon");
    // A certificate close to expiry still signs; the warning is the one difference.
    EXPECT_NE(sign("<sip:+12125550100@x>", ""), "");
    EXPECT_TRUE(test_log::logged_prefix("STIR/SHAKEN Certificate for soon will expire in "));
}

TEST_F(stir_shaken_test, failures_leave_the_call_unsigned) {
    log_clear();
    EXPECT_EQ(sign("<sip:+12125550100@x>", ""), "");
    EXPECT_TRUE(test_log::logged("No certificate found for STIR/SHAKEN"));
    int row = certificate_row("ss-default", "system");
    ctrl_write_setting(setting_provision_domain_name, str("never"));
    EXPECT_EQ(sign("<sip:+12125550100@x>", ""), "");
    EXPECT_TRUE(test_log::logged("Cannot generate certificate path for STIR/SHAKEN certificate"));
    // Restored so that a missing address can't be what stops the next call, which should fail on
    // the certificate text.
    ctrl_write_setting(setting_provision_domain_name, str("true"));
    certificates::rows.set(row, certificates::public_, str("not a certificate"), false, false);
    EXPECT_EQ(sign("<sip:+12125550100@x>", ""), "");
    EXPECT_TRUE(test_log::logged("Certificate for STIR/SHAKEN missing"));
}

}  // namespace

}  // namespace stir_shaken_test
