/*
 * Tests the certificate functions that scripts find on the system object, with the openssl command
 * line as an independent judge. Keys and certificates come from openssl or the script itself, go
 * into a fresh JavaScript heap as globals, and the results are written to a temporary directory
 * for openssl to read. A last test checks the DER length encoding directly in C++.
 */
#include "crypto/certificate.h"
#include "tests/common/peer.h"
#include "tests/common/shell.h"
#include "tests/script/script_test_util.h"
#include <cstdlib>
#include <fstream>
#include <string>

namespace js_cert_natives_test {

using script_test::eval;

namespace {

// Owns one heap and one temporary directory per test.
class js_cert_test : public script_engine_test {
protected:
    duk_context* ctx = nullptr;
    std::string dir;
    void SetUp() override {
        script_engine_test::SetUp();
        ctx = js_new_heap();
        ASSERT_NE(ctx, nullptr);
        char tmpl[] = "/tmp/quilm_csr_XXXXXX";
        // mkdtemp replaces the X characters in place, so the template has to be a writable array.
        // dir is set after success, which lets TearDown skip the removal when setup failed
        // earlier.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        if (ctx) js_context_unref(ctx, "Context");
        if (!dir.empty()) test_shell::run("rm -rf '" + dir + "'");
        script_engine_test::TearDown();
    }
    // Passes text in as a value instead of pasting it into source, so the line breaks of a PEM
    // file need no escaping. Storing the property pops the value and the last call pops the global
    // object, leaving the stack as it was.
    void set_global(const char* name, const std::string& value) {
        duk_push_global_object(ctx);
        duk_push_lstring(ctx, value.data(), value.size());
        duk_put_prop_string(ctx, -2, name);
        duk_pop(ctx);
    }
    // Returns the raw bytes of a buffer result. A throw and a result of another type both give
    // "error", while an empty buffer gives an empty string.
    std::string bytes_of(const std::string& code) {
        std::string out = "error";
        if (duk_peval_string(ctx, code.c_str()) == 0 && duk_is_buffer_data(ctx, -1)) {
            duk_size_t n = 0;
            const char* p = static_cast<const char*>(duk_get_buffer_data(ctx, -1, &n));
            out.assign(p ? p : "", n);
        }
        // Evaluation leaves one value on the stack, result or error, so a single pop fits both
        // paths.
        duk_pop(ctx);
        return out;
    }
    std::string file_text(const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST_F(js_cert_test, openssl_verifies_requests_from_each_key_form) {
    std::string openssl;
    ASSERT_TRUE(test_peer::program("openssl", "openssl", openssl));
    ASSERT_EQ(test_shell::run(openssl + " genrsa -out " + dir + "/rsa.pem 2048"), 0);
    ASSERT_EQ(test_shell::run(openssl + " ecparam -genkey -name prime256v1 -noout -out " + dir + "/ec.pem"), 0);
    struct row {
        const char* label;
        std::string key;
        const char* names;
        const char* subject;
        const char* expect_key;
        // Fields missing from the script's subject take defaults such as C = US and L = Cambridge.
        // The common name is the first host name, even when the subject brings its own CN, as the
        // last row does.
        const char* expect_subject;
    } rows[] = {
        {"rsa", file_text(dir + "/rsa.pem"), "['a.example.com', 'b.example.com', 'c.example.com']", "{C: 'DE', O: 'Org'}",
         "Public-Key: (2048 bit)", "C = DE, ST = MA, L = Cambridge, O = Org, CN = a.example.com"},
        {"ec json", eval(ctx, "system.getEcKeyPair()"), "'one.example.com'", "undefined", "ASN1 OID: prime256v1",
         "C = US, ST = MA, L = Cambridge, O = Quilm PBX, CN = one.example.com"},
        {"ec pem", file_text(dir + "/ec.pem"), "['x.test', 'y.test']", "{CN: 'ignored', ST: 'Bayern'}", "ASN1 OID: prime256v1",
         "C = US, ST = Bayern, L = Cambridge, O = Quilm PBX, CN = x.test"},
    };
    for (const row& r : rows) {
        set_global("key", r.key);
        std::string der = bytes_of(std::string("system.generateCsr(key, ") + r.names + ", " + r.subject + ")");
        ASSERT_GT(der.size(), 100u) << r.label;
        // The temporary stream is destroyed at the end of this statement, so the file is flushed
        // and closed before openssl opens it.
        std::ofstream(dir + "/req.der", std::ios::binary) << der;
        std::string out;
        EXPECT_EQ(test_shell::run(openssl + " req -inform DER -in " + dir + "/req.der -verify -noout -text", out), 0)
            << r.label << out;
        EXPECT_NE(out.find("verify OK"), std::string::npos) << r.label << out;
        EXPECT_NE(out.find(r.expect_key), std::string::npos) << r.label << out;
        EXPECT_NE(out.find(r.expect_subject), std::string::npos) << r.label << out;
        std::string sans;
        std::string n = r.names;
        // Picks out each quoted name from the JavaScript source: ['x.test', 'y.test'] becomes
        // DNS:x.test, DNS:y.test, the way openssl prints alternative names. It relies on quotes
        // coming in pairs; i moves past the closing one each time.
        for (size_t i = 0; (i = n.find('\'', i)) != std::string::npos;) {
            size_t end = n.find('\'', i + 1);
            if (!sans.empty()) sans += ", ";
            sans += "DNS:" + n.substr(i + 1, end - i - 1);
            i = end + 1;
        }
        EXPECT_NE(out.find(sans), std::string::npos) << r.label << " " << sans << "\n" << out;
    }
    // With no names there is nothing to request, and the result is empty instead of an error.
    EXPECT_EQ(eval(ctx, "system.generateCsr(key, [], {}).length"), "0");
}

TEST_F(js_cert_test, keys_give_their_public_parts) {
    // A P-256 coordinate has 32 bytes, which is 43 base64url characters without padding. The
    // stored key uses plain base64, so the replacements turn + into -, / into _ and drop the =
    // before comparing.
    EXPECT_EQ(eval(ctx, "var k = system.getEcKeyPair(); var j = JSON.parse(k); var p = system.parseKey(k); "
                        "p.kty + ' ' + p.crv + ' ' + p.x.length + ' ' + p.y.length + ' ' + "
                        "(p.x === j.x.replace(/\\+/g, '-').replace(/\\//g, '_').replace(/=/g, ''))"),
              "EC P-256 43 43 true");
    EXPECT_EQ(eval(ctx, "typeof system.parseKey('no key')"), "undefined");
}

TEST_F(js_cert_test, imported_certificates_are_cached_until_deleted) {
    std::string openssl;
    ASSERT_TRUE(test_peer::program("openssl", "openssl", openssl));
    ASSERT_EQ(test_shell::run(openssl + " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 "
                              "-subj /CN=t1.example.com -keyout " + dir + "/k.pem -out " + dir + "/c.pem"),
              0);
    set_global("chain", file_text(dir + "/c.pem"));
    set_global("key", file_text(dir + "/k.pem"));
    EXPECT_EQ(eval(ctx, "system.hasCertificate('domain', 't1.example.com')"), "false");
    // A key that cannot be read makes the import report false.
    EXPECT_EQ(eval(ctx, "system.importCertificate('domain', 't1.example.com', chain, 'not a key')"), "false");
    EXPECT_EQ(eval(ctx, "system.importCertificate('domain', 't1.example.com', chain, key)"), "true");
    EXPECT_EQ(eval(ctx, "system.hasCertificate('domain', 't1.example.com')"), "true");
    // Validity is in seconds since the epoch, while Date.now() counts milliseconds. The
    // certificate runs 30 days, and a day of slack on either side absorbs the time the test takes.
    EXPECT_EQ(eval(ctx, "var v = system.certificateValidity('domain', 't1.example.com') - Date.now() / 1000; "
                        "v > 29 * 86400 && v < 31 * 86400"),
              "true");
    // The certificate is self-signed, so its issuer is its own subject.
    EXPECT_EQ(eval(ctx, "system.chainIssuer(chain)").find("t1.example.com") != std::string::npos, true);
    eval(ctx, "system.deleteCertificate('domain', 't1.example.com')");
    EXPECT_EQ(eval(ctx, "system.hasCertificate('domain', 't1.example.com') + ' ' + "
                        "system.certificateValidity('domain', 't1.example.com')"),
              "false 0");
}

TEST(der_encode, lengths_take_their_forms) {
    struct row {
        int n;
        // Up to 127 the length is one byte. Above that, the first byte is 0x80 plus the number of
        // length bytes, highest byte first: 200 gives 81 c8, 300 gives 82 01 2c and 70000 gives 83
        // 01 11 70.
        const char* head;
        int head_size;
    } rows[] = {
        {127, "\x04\x7f", 2},
        {200, "\x04\x81\xc8", 3},
        {300, "\x04\x82\x01\x2c", 4},
        {70000, "\x04\x83\x01\x11\x70", 5},
    };
    for (const row& r : rows) {
        str out = der_encode(4, str(std::string(size_t(r.n), 'a').c_str(), r.n));
        EXPECT_EQ(out.length(), r.n + r.head_size) << r.n;
        EXPECT_EQ(out.substr(0, r.head_size), str(r.head, r.head_size)) << r.n;
    }
}

}  // namespace

}  // namespace js_cert_natives_test
