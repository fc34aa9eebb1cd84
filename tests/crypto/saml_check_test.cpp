/*
 * Plays an identity provider with the openssl and xmllint commands and checks which of its
 * responses saml_check_assertion accepts. The suite makes two keys with certificates and one
 * canonical assertion in a temporary directory, and the tests share them. A test starts from
 * good_parts, changes something, signs again if the change is meant to get past the signature, and
 * passes the parts through response_json and settings into the check. The remaining tests need no
 * commands: they cover the choice of digest, reading times, the validity window with its audience,
 * and the memory of assertion ids already used.
 */
#include "crypto/saml_check.h"
#include "crypto/hash.h"
#include "util/encoding.h"
#include "util/json.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace saml_check_test {

namespace {

// Both conversions go by length, so the zero bytes found in DER data, digests and signatures
// survive.
std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }
str b(const std::string& v) { return str(v.data(), int(v.size())); }

// A file that can't be opened gives an empty string, not an error.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& text) {
    // The stream is closed on return, so a command started afterwards sees the whole content.
    std::ofstream f(path, std::ios::binary);
    f << text;
}

void replace(std::string& text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    // ASSERT_NE leaves this function but not its caller: the test is marked as failed and goes on
    // with the text unchanged. Just the first occurrence is replaced.
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// The test passes the parsed-response JSON itself as the response, so the hook
// that the script layer sets in the running system is the identity here.
str echo_parser(const str& response) { return response; }

// Not in canonical form on purpose: the empty AttributeStatement element gets expanded by
// canonicalisation. The ID _a1b2 is what a valid reference has to name.
const char assertion_xml[] =
    "<saml:Assertion xmlns:saml=\"urn:oasis:names:tc:SAML:2.0:assertion\" ID=\"_a1b2\" Version=\"2.0\""
    " IssueInstant=\"2026-01-02T03:04:05Z\">\n"
    "  <saml:Issuer>https://idp.example/</saml:Issuer>\n"
    "  <saml:Subject><saml:NameID Format=\"urn:oasis:names:tc:SAML:1.1:nameid-format:emailAddress\">"
    "alice@example.org</saml:NameID></saml:Subject>\n"
    "  <saml:AttributeStatement/>\n"
    "</saml:Assertion>\n";

const char sha256_method[] = "http://www.w3.org/2001/04/xmlenc#sha256";
const char sha512_method[] = "http://www.w3.org/2001/04/xmlenc#sha512";
const char rsa_sha256_method[] = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
const char rsa_sha1_method[] = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
const char status_success[] = "urn:oasis:names:tc:SAML:2.0:status:Success";

// An identity provider made of the openssl command: its key and certificate,
// exclusive canonicalisation by xmllint and signatures by openssl dgst.
class saml_check : public ::testing::Test {
protected:
    static std::string dir;
    static std::string cert_b64;        // the IdP certificate, as configured
    static std::string other_cert_b64;  // a certificate of another key
    static std::string assertion;       // canonical form

    // Commands run inside dir, so they can use bare file names. A nonzero exit status fails the
    // test without stopping it. The helpers reuse the same file names, so each reads its result
    // before another command overwrites it.
    static std::string sh(const std::string& cmd) {
        std::string full = "cd " + dir + " && " + cmd;
        EXPECT_EQ(system(full.c_str()), 0) << cmd;
        return "";
    }

    // Digests and signatures cover exact bytes, so the text returned here, not the input, is what
    // must be hashed, signed and sent.
    static std::string canonical(const std::string& xml) {
        write_file(dir + "/in.xml", xml);
        sh("xmllint --exc-c14n in.xml > c14n.xml");
        return read_file(dir + "/c14n.xml");
    }

    static std::string digest_b64(const std::string& data, const char* algorithm) {
        write_file(dir + "/data.bin", data);
        sh(std::string("openssl dgst -") + algorithm + " -binary data.bin > digest.bin");
        // The second argument counts groups of four characters per line: 18 gives 72 characters. A
        // SHA-256 value has 44 and stays on one line, a SHA-512 value has 88 and is broken once.
        return s(base64_encode(b(read_file(dir + "/digest.bin")), 18));
    }

    // Hashes with SHA-256 and signs with the provider's key, whatever method the signed text
    // itself names. The signature is wrapped after 64 characters, so the check also has to cope
    // with line breaks in it.
    static std::string sign_b64(const std::string& data) {
        write_file(dir + "/signed.bin", data);
        sh("openssl dgst -sha256 -sign idp.key -out sig.bin signed.bin");
        return s(base64_encode(b(read_file(dir + "/sig.bin")), 16));
    }

    static void SetUpTestSuite() {
        // mkdtemp writes the final name over the X characters, so this must be a writable array.
        // The commands below depend on dir being set first.
        char t[] = "/tmp/saml_check_test_XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        // The key is stored without a passphrase so that signing can run unattended. The
        // certificate is DER, which becomes the configured value once it is base64-encoded.
        sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout idp.key -out idp.der -outform DER"
           " -subj /CN=idp.example -days 2 2>/dev/null");
        sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.der -outform DER"
           " -subj /CN=other.example -days 2 2>/dev/null");
        cert_b64 = s(base64_encode(b(read_file(dir + "/idp.der")), 16));
        other_cert_b64 = s(base64_encode(b(read_file(dir + "/other.der")), -1));
        assertion = canonical(assertion_xml);
    }

    static void TearDownTestSuite() {
        std::string cmd = "rm -rf " + dir;
        (void)system(cmd.c_str());
    }

    // Installed before each test and removed afterwards, so a test may drop the parser itself
    // without affecting the next one.
    void SetUp() override { saml_response_parser.provide(echo_parser); }
    void TearDown() override { saml_response_parser.provide(nullptr); }

    // A SignedInfo as an IdP writes it, in canonical form.
    static std::string signed_info(const std::string& uri, const char* digest_method, const std::string& digest,
                                   const char* signature_method, bool second_reference = false) {
        // The digest is pasted in as XML text, so a caller can pass a character reference in it.
        // Parsing during canonicalisation then treats it as it would in a real document.
        std::string reference =
            "<ds:Reference URI=\"" + uri + "\"><ds:Transforms>"
            "<ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
            "<ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/></ds:Transforms>"
            "<ds:DigestMethod Algorithm=\"" + std::string(digest_method) + "\"/>"
            "<ds:DigestValue>" + digest + "</ds:DigestValue></ds:Reference>";
        std::string xml =
            "<ds:SignedInfo xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">"
            "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
            "<ds:SignatureMethod Algorithm=\"" + std::string(signature_method) + "\"/>" + reference +
            (second_reference ? reference : std::string()) + "</ds:SignedInfo>";
        return canonical(xml);
    }

    // One field for each value that the tests vary in the response. digest_value, digest_method
    // and signature_method are the copies outside the signed text; changing them leaves
    // signed_info and its signature as they are.
    struct response_parts {
        std::string status = status_success;
        std::string assertion;
        std::string signed_info;
        std::string digest_value;
        std::string digest_method = sha256_method;
        std::string signature;
        std::string signature_method = rsa_sha256_method;
    };

    // A correctly signed response over the assertion.
    static response_parts good_parts() {
        // The order is a chain: the digest covers the assertion, signed_info contains the digest,
        // and the signature covers signed_info. After changing one link, a test must redo the
        // later ones if the response is still to carry a valid signature.
        response_parts p;
        p.assertion = assertion;
        p.digest_value = digest_b64(assertion, "sha256");
        p.signed_info = signed_info("#_a1b2", sha256_method, p.digest_value, rsa_sha256_method);
        p.signature = sign_b64(p.signed_info);
        return p;
    }

    static str response_json(const response_parts& p) {
        json_value v = json_value::from_text(str("{}"));
        v.set_string("status", b(p.status));
        v.set_string("canonicalizedAssertion", b(p.assertion));
        v.set_string("canonicalizedSignedInfo", b(p.signed_info));
        v.set_string("digestValue", b(p.digest_value));
        v.set_string("digestMethod", b(p.digest_method));
        v.set_string("signatureValue", b(p.signature));
        v.set_string("signatureMethod", b(p.signature_method));
        v.set_string("nameId", str("alice@example.org"));
        // Differs from the Subject element in the signed assertion, so a test can tell which of
        // the two the check returned.
        v.set_string("subject", str("Alice"));
        return json_value::to_text(v);
    }

    static str settings(const std::string& cert) {
        json_value v = json_value::from_text(str("{}"));
        v.set_string("saml_idp_cert", b(cert));
        return json_value::to_text(v);
    }

    // Runs the check with outputs preset, so that a failing check can be seen
    // to leave them alone.
    static bool check(const response_parts& p, const std::string& cert, std::string& name_id, std::string& subject) {
        str n("unchanged"), sub("unchanged");
        bool ok = saml_check_assertion(response_json(p), settings(cert), n, sub);
        name_id = s(n);
        subject = s(sub);
        return ok;
    }

    // A refusal doesn't tell which rule caused it. A new case should therefore break one thing and
    // keep the rest valid, or it may pass for another reason.
    static void expect_rejected(const response_parts& p, const std::string& cert, const char* what) {
        std::string n, sub;
        EXPECT_FALSE(check(p, cert, n, sub)) << what;
        EXPECT_EQ(n, "unchanged") << what;
        EXPECT_EQ(sub, "unchanged") << what;
    }
};
std::string saml_check::dir, saml_check::cert_b64, saml_check::other_cert_b64, saml_check::assertion;

TEST_F(saml_check, signed_assertion_passes_and_sets_outputs) {
    response_parts p = good_parts();
    std::string n, sub;
    EXPECT_TRUE(check(p, cert_b64, n, sub));
    EXPECT_EQ(n, "alice@example.org");
    // Both come from the signed assertion, not from the parser's members.
    EXPECT_EQ(sub.rfind("<saml:Subject>", 0), 0u) << sub;
    EXPECT_NE(sub.find("alice@example.org</saml:NameID>"), std::string::npos);
    // A canonical form: the empty element was expanded and the whitespace kept.
    EXPECT_NE(assertion.find("<saml:AttributeStatement></saml:AttributeStatement>"), std::string::npos);
}

TEST_F(saml_check, status_values) {
    // The status lies outside the assertion and SignedInfo, so one signed response serves all
    // rows. NoSuccess and unsuccessful make sure that merely containing the word is not enough.
    struct case_ {
        const char* status;
        bool ok;
    } cases[] = {
        {"urn:oasis:names:tc:SAML:2.0:status:Success", true},
        {"success", true},
        {"Success", true},
        {"urn:oasis:names:tc:SAML:2.0:status:Requester", false},
        {"urn:oasis:names:tc:SAML:2.0:status:NoSuccess", false},
        {"unsuccessful", false},
        {"", false},
    };
    response_parts p = good_parts();
    for (const auto& c : cases) {
        p.status = c.status;
        std::string n, sub;
        EXPECT_EQ(check(p, cert_b64, n, sub), c.ok) << c.status;
        EXPECT_EQ(n, c.ok ? "alice@example.org" : "unchanged") << c.status;
    }
}

TEST_F(saml_check, changed_assertion_is_rejected_even_with_a_matching_outer_digest) {
    response_parts p = good_parts();
    // The signed text still holds the digest of the original assertion, and the signature over it
    // remains valid.
    std::string forged = p.assertion;
    replace(forged, "alice@example.org", "mallory@example.org");
    p.assertion = forged;
    expect_rejected(p, cert_b64, "digest differs");
    // The script's digestValue is not the one that counts: only the digest
    // inside the signed SignedInfo is.
    p.digest_value = digest_b64(forged, "sha256");
    expect_rejected(p, cert_b64, "outer digest of the forged assertion");
}

TEST_F(saml_check, signature_must_verify_under_the_configured_certificate) {
    response_parts good = good_parts();

    response_parts p = good;
    std::string sig = s(base64_decode(b(p.signature)));
    // One bit changes in the middle and the length stays the same; the next case instead drops the
    // first byte, leaving 255 of 256.
    sig[sig.size() / 2] ^= 0x01;
    p.signature = s(base64_encode(b(sig), 18));
    expect_rejected(p, cert_b64, "flipped signature bit");

    p = good;
    p.signature = s(base64_encode(base64_decode(b(p.signature)).substr(1), 18));
    expect_rejected(p, cert_b64, "short signature");

    p = good;
    p.signed_info = good.signed_info;
    // The signature is not renewed, so it still belongs to the old text.
    replace(p.signed_info, "#_a1b2", "#_a1b3");
    expect_rejected(p, cert_b64, "SignedInfo changed after signing");

    expect_rejected(good, other_cert_b64, "certificate of another key");
    expect_rejected(good, "", "no certificate");
    expect_rejected(good, "bm90IGEgY2VydGlmaWNhdGU=", "certificate that is no DER");

    // Without a parser the response can't be read, which must count as a refusal. It comes last
    // because the cases above need the parser.
    saml_response_parser.provide(nullptr);
    expect_rejected(good, cert_b64, "no script layer");
}

TEST_F(saml_check, reference_must_name_the_assertion) {
    response_parts good = good_parts();
    // Each row is signed again over its own SignedInfo and carries the right digest, so the
    // reference is the one thing wrong.
    struct case_ {
        const char* uri;
        bool second_reference;
        const char* what;
    } cases[] = {
        {"#_other", false, "reference to another element"},
        {"", false, "reference to the whole document"},
        {"_a1b2", false, "reference without #"},
        {"#_a1b2", true, "two references"},
    };
    for (const auto& c : cases) {
        response_parts p = good;
        p.signed_info = signed_info(c.uri, sha256_method, good.digest_value, rsa_sha256_method, c.second_reference);
        p.signature = sign_b64(p.signed_info);
        expect_rejected(p, cert_b64, c.what);
    }
    // The same digest under an assertion whose ID differs from the reference.
    response_parts p = good;
    std::string renamed = assertion;
    // Digest and signature are made anew for the renamed assertion, so just the ID and the
    // reference disagree.
    replace(renamed, "ID=\"_a1b2\"", "ID=\"_zzzz\"");
    p.assertion = renamed;
    p.digest_value = digest_b64(renamed, "sha256");
    p.signed_info = signed_info("#_a1b2", sha256_method, p.digest_value, rsa_sha256_method);
    p.signature = sign_b64(p.signed_info);
    expect_rejected(p, cert_b64, "assertion ID differs from the reference");
}

TEST_F(saml_check, signature_method_must_be_rsa_sha256) {
    response_parts p = good_parts();
    // The signature is really made with SHA-256 and the outer signatureMethod still says so. The
    // refusal has to come from the method named inside the signed text.
    p.signed_info = signed_info("#_a1b2", sha256_method, p.digest_value, rsa_sha1_method);
    p.signature = sign_b64(p.signed_info);
    expect_rejected(p, cert_b64, "rsa-sha1 in SignedInfo");
}

TEST_F(saml_check, sha512_and_sha384_digests) {
    struct case_ {
        const char* method;
        const char* openssl_name;
        int length;
    } cases[] = {
        {sha512_method, "sha512", 64},
        {"http://www.w3.org/2001/04/xmldsig-more#sha384", "sha384", 48},
    };
    for (const auto& c : cases) {
        // The second pass matters for SHA-512 alone: a SHA-384 value has 64 characters, no line
        // break, and nothing to replace. The digest must match with either form of the break in
        // it.
        for (bool char_ref : {false, true}) {
            response_parts p = good_parts();
            // A SHA-512 value breaks after 72 characters. An XML reader turns
            // that CR LF into LF; a CR written as a character reference stays
            // in the canonical form as "&#xD;".
            p.digest_value = digest_b64(assertion, c.openssl_name);
            p.digest_method = c.method;
            std::string in_xml = p.digest_value;
            if (char_ref && in_xml.find("\r\n") != std::string::npos) replace(in_xml, "\r\n", "&#13;\n");
            p.signed_info = signed_info("#_a1b2", c.method, in_xml, rsa_sha256_method);
            if (char_ref && c.length == 64) {
                EXPECT_NE(p.signed_info.find("&#xD;"), std::string::npos);
            }
            p.signature = sign_b64(p.signed_info);
            std::string n, sub;
            EXPECT_TRUE(check(p, cert_b64, n, sub)) << c.method << " " << char_ref;
            EXPECT_EQ(n, "alice@example.org");
        }
    }
}

TEST(digest_by_name, picks_the_named_algorithm) {
    str text("The quick brown fox");
    // The name is looked for inside a longer URI as well as alone. The rows without a match, the
    // empty name among them, expect SHA-256 and not an error.
    struct case_ {
        const char* method;
        int length;
    } cases[] = {
        {"http://www.w3.org/2001/04/xmlenc#sha512", 64},
        {"http://www.w3.org/2001/04/xmldsig-more#sha384", 48},
        {"http://www.w3.org/2001/04/xmlenc#sha256", 32},
        {"sha512", 64},
        {"", 32},
        {"SHA512", 32},   // case-sensitive
        {"md5", 32},
    };
    for (const auto& c : cases) {
        str d = digest_by_name(text, str(c.method));
        EXPECT_EQ(d.length(), c.length) << c.method;
        str expected = c.length == 64 ? sha512_digest(text) : c.length == 48 ? sha384_digest(text) : sha256_digest(text);
        EXPECT_TRUE(d.equals(expected)) << c.method;
    }
}

}  // namespace

// An offset is taken off, so 02:02:03+01:00 equals 01:02:03Z, and fractions of a second are
// dropped. Unreadable text gives -1, since 0 is a valid time; a missing zone, month 13 and
// trailing characters all count as unreadable.
TEST(saml_terms, times_read_as_utc_instants) {
    struct case_ {
        const char* text;
        int64_t value;
    } cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2027-01-01T01:02:03Z", 1798765323},
        {"2027-01-01T01:02:03.999Z", 1798765323},
        {"2027-01-01T02:02:03+01:00", 1798765323},
        {"2027-01-01T01:02:03", -1},
        {"2027-13-01T01:02:03Z", -1},
        {"2027-01-01 01:02:03Z", -1},
        {"2027-01-01T01:02:03Zx", -1},
        {"", -1},
    };
    for (const case_& c : cases) EXPECT_EQ(saml_time_value(str(c.text)), c.value) << c.text;
}

TEST(saml_terms, window_with_skew_and_audience) {
    saml_assertion_terms t;
    t.id = str("_x");
    t.not_before = 1000;
    t.not_on_or_after = 2000;
    t.audiences = {str("https://other/rest/system/samllogin"), str("https://pbx/rest/system/samllogin")};
    str ours("https://pbx/rest/system/samllogin");
    // With 60 seconds of skew the window from 1000 to 2000 runs from 940 up to but not including
    // 2060. One matching audience in the list is enough, here the second, but it must match
    // exactly: a port or a capital letter makes it another one.
    struct case_ {
        int64_t now;
        const char* audience;
        bool ok;
    } cases[] = {
        {1500, "https://pbx/rest/system/samllogin", true},
        {940, "https://pbx/rest/system/samllogin", true},   // 60 s early is within the skew
        {939, "https://pbx/rest/system/samllogin", false},
        {2059, "https://pbx/rest/system/samllogin", true},
        {2060, "https://pbx/rest/system/samllogin", false},
        {1500, "https://pbx:8443/rest/system/samllogin", false},
        {1500, "https://PBX/rest/system/samllogin", false},
    };
    for (const case_& c : cases) EXPECT_EQ(saml_terms_hold(t, c.now, str(c.audience)), c.ok) << c.now << c.audience;
    saml_assertion_terms open = t;
    open.not_on_or_after = 0;  // nothing bounds how long it could be replayed
    EXPECT_FALSE(saml_terms_hold(open, 1500, ours));
    saml_assertion_terms nameless = t;
    // Without an id there is nothing to remember, so a second use could not be noticed.
    nameless.id = str();
    EXPECT_FALSE(saml_terms_hold(nameless, 1500, ours));
}

// The calls build on each other, because an accepted id is remembered between them; their order
// matters, and another test should use other ids. The arguments are id, end of validity and
// current time. The id is still known at 2060, while the window check refuses from 2060 on, so no
// moment is left in which a used assertion would pass both.
TEST(saml_terms, an_id_is_accepted_once_until_it_expires) {
    EXPECT_TRUE(saml_assertion_id_fresh(str("_once"), 2000, 1500));
    EXPECT_FALSE(saml_assertion_id_fresh(str("_once"), 2000, 1501));
    EXPECT_FALSE(saml_assertion_id_fresh(str("_once"), 2000, 2060));
    EXPECT_TRUE(saml_assertion_id_fresh(str("_other"), 2000, 1502));
    // Past its time (and the skew) the id is forgotten; the window check refuses it anyway.
    EXPECT_TRUE(saml_assertion_id_fresh(str("_once"), 9000, 2061));
}

}  // namespace saml_check_test
