// saml.js reads a response in one of two ways: the plain objects of the first
// reading whenever the text holds "__proto__" or "hasOwnProperty", the
// scopes made while reading otherwise. A comment before the document element
// changes neither the canonical forms nor any refusal, so each response of
// the table is read both ways (with and without such a comment) and must give
// the same answer.
#include "core/file.h"
#include "script/js_engine.h"
#include "script/js_hooks.h"
#include "tests/script/script_test_util.h"
#include <gtest/gtest.h>
#include <string>

namespace js_saml_parse_test {

namespace {

// Bound to the prefix d on the response's root, so every d: element in the sample belongs to this
// namespace.
const std::string ds = "http://www.w3.org/2000/09/xmldsig#";

// A response of the form identity providers send (no valid signature: the
// script only reads and canonicalises), with pieces a case puts in.
std::string response(const std::string& assertion_attributes, const std::string& subject_extra,
                     const std::string& transform_extra, const std::string& method_extra) {
    // The root declares p, a, d and x, so a case may write x:b or <x:open> without declaring the
    // prefix, while u in the undeclared-prefix case is bound nowhere. The digest and signature
    // values hold a line break, and the latter a blank as well, so that reading them has white
    // space to remove. The four arguments are pasted in unescaped, which lets a case put broken
    // markup at exactly one place.
    return "<?xml version=\"1.0\"?>\n"
           "<p:Response xmlns:p=\"urn:oasis:names:tc:SAML:2.0:protocol\" xmlns:a=\"urn:oasis:names:tc:SAML:2.0:assertion\""
           " xmlns:d=\"" + ds + "\" xmlns:x=\"urn:x\" ID=\"r1\" Version=\"2.0\">"
           "<a:Issuer>https://idp.test</a:Issuer>"
           "<p:Status><p:StatusCode Value=\"urn:oasis:names:tc:SAML:2.0:status:Success\"/></p:Status>"
           "<a:Assertion ID=\"a1\" Version=\"2.0\"" + assertion_attributes + ">"
           "<a:Issuer>https://idp.test</a:Issuer>"
           "<d:Signature><d:SignedInfo>"
           "<d:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\">" + method_extra +
           "</d:CanonicalizationMethod>"
           "<d:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
           "<d:Reference URI=\"#a1\"><d:Transforms>"
           "<d:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
           "<d:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\">" + transform_extra + "</d:Transform>"
           "</d:Transforms><d:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
           "<d:DigestValue>AAAA\nBBBB</d:DigestValue></d:Reference></d:SignedInfo>"
           "<d:SignatureValue>CCCC\nDD DD</d:SignatureValue></d:Signature>"
           "<a:Subject" + subject_extra + "><a:NameID Format=\"f\">user@mail.example</a:NameID></a:Subject>"
           "<a:Conditions NotBefore=\"2027-01-01T00:00:00Z\" NotOnOrAfter=\"2027-01-01T00:05:00Z\">"
           "<a:AudienceRestriction><a:Audience>https://pbx.test</a:Audience></a:AudienceRestriction></a:Conditions>"
           "</a:Assertion></p:Response>";
}

// Puts an empty assertion a2 just before the closing tag of the response, as a sibling of a1. The
// text must contain that closing tag: without it rfind gives npos and replace throws
// std::out_of_range.
std::string with_second_assertion(std::string xml) {
    const std::string end = "</p:Response>";
    return xml.replace(xml.rfind(end), end.size(), "<a:Assertion ID=\"a2\"/>" + end);
}

// Runs the saml.js of the source tree itself, so a change to that script is tested without a copy
// to keep in step.
class js_saml_parse_test : public script_engine_test {
protected:
    void SetUp() override {
        script_engine_test::SetUp();
        std::string path = std::string(QUILM_SOURCE_DIR) + "/web/saml.js";
        // The script has to be in the file table before start_global, which is why the global
        // context is started last. A missing or empty file ends SetUp at the assertion below, with
        // the path in the message, and the test body does not run.
        script_test::files()[str("saml.js")] = load_file(str(path.c_str()), true);
        ASSERT_FALSE(script_test::files()[str("saml.js")].empty()) << path;
        start_global();
    }
    // Hands over the text with its length and returns the script's answer as it came. An empty
    // string means that the response was refused.
    std::string parse(const std::string& xml) {
        str out = js_saml_parse(str(xml.data(), int(xml.size())));
        return std::string(out.data(), size_t(out.length()));
    }
};

TEST_F(js_saml_parse_test, both_readings_give_the_same_forms_and_refusals) {
    // Declares its own prefix ec, so it can stand in both the canonicalization method and the
    // transform. Its list names x, which the root declares, and the default namespace.
    const std::string inclusive = "<ec:InclusiveNamespaces xmlns:ec=\"http://www.w3.org/2001/10/xml-exc-c14n#\" "
                                  "PrefixList=\"x #default\"/>";
    // Each refused case breaks one thing in an otherwise accepted response. A new case must not
    // contain "__proto__" or "hasOwnProperty" itself: the text without the leading comment would
    // then take the first reading too, and the comparison would prove nothing.
    struct response_case {
        const char* name;
        std::string xml;
        bool accepted;
    } cases[] = {
        {"plain", response("", "", "", ""), true},
        {"attributes to sort, prefixed and entity-coded", response(" x:b=\"2\" z=\"&amp;&#x41;&#65;&lt;\" a=\"1\"", "", "", ""), true},
        {"a default namespace and a prefix declared again below", response(" xmlns=\"urn:default\"",
                                                                           " xmlns:a=\"urn:oasis:names:tc:SAML:2.0:assertion\" xmlns:q=\"urn:q\"",
                                                                           "", ""), true},
        {"inclusive prefix lists", response("", "", inclusive, inclusive), true},
        {"a prefix named like an object's own property", response(" xmlns:toString=\"urn:t\" toString:v=\"1\"", "", "", ""), true},
        {"comment, instruction and CDATA in text", response("", "", "", "<!-- c --><?pi body?><![CDATA[ <x> & ]]>"), true},
        {"blanks and a carriage return in tags", response(" \r\n b\t=\t'1' ", "", "", ""), true},
        {"an undeclared prefix", response(" u:v=\"1\"", "", "", ""), false},
        {"a repeated attribute", response(" b=\"1\" b=\"2\"", "", "", ""), false},
        {"an unquoted value", response(" b=1", "", "", ""), false},
        {"a \"<\" in a value", response(" b=\"<\"", "", "", ""), false},
        {"a mismatched end tag", response("", "", "<x:open></x:shut>", ""), false},
        {"a document type", "<!DOCTYPE r>" + response("", "", "", ""), false},
        {"a second assertion", with_second_assertion(response("", "", "", "")), false},
    };
    for (const response_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The word in the comment is what forces the first reading; the text after it is the same
        // as in the second call.
        std::string first_reading = parse("<!-- __proto__ -->" + c.xml);
        std::string scoped_reading = parse(c.xml);
        EXPECT_EQ(first_reading, scoped_reading);
        // Equal answers alone would also come from two readings that refuse everything, so the
        // expected outcome is checked as well. One check is enough for both, since they were just
        // compared.
        EXPECT_EQ(!scoped_reading.empty(), c.accepted) << scoped_reading;
        if (c.accepted) {
            // The canonical form has to begin at the assertion's own start tag, with its prefix
            // kept.
            EXPECT_NE(scoped_reading.find("\"canonicalizedAssertion\":\"<a:Assertion"), std::string::npos);
            // The sample's "CCCC\nDD DD" must come out as "CCCCDDDD", without the line break and
            // the blank.
            EXPECT_NE(scoped_reading.find("\"signatureValue\":\"CCCCDDDD\""), std::string::npos);
        }
    }
}

}  // namespace

}  // namespace js_saml_parse_test
