#include "crypto/saml_check.h"
#include "core/log.h"
#include "core/str.h"
#include "crypto/certificate.h"
#include "crypto/hash.h"
#include "crypto/rsa.h"
#include "util/encoding.h"
#include "util/json.h"
#include "util/xml.h"

#include <vector>

provider<str(const str&)> saml_response_parser("saml_response_parser", provider_need::optional);

namespace {

// DigestInfo of SHA-256 before the digest itself (RFC 8017, 9.2 note 1).
const unsigned char sha256_digest_info[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                            0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// The standard status is "urn:oasis:names:tc:SAML:2.0:status:Success"; a plain
// "success" is accepted as well. Only the last part counts, so that codes such
// as "...:status:Requester" or a text merely holding the word do not pass.
bool status_is_success(const str& status) {
    str s = status.trim(blank_chars);
    int colon = s.rfind(':');
    return (colon < 0 ? s : s.substr(colon + 1)).equals_nocase("success");
}

str local_name(const str& tag) {
    int colon = tag.rfind(':');
    return colon < 0 ? tag : tag.substr(colon + 1);
}

// The bytes of a Base64 element content. Canonical XML writes a CR of the
// original as "&#xD;", which IdPs put inside long values; references stand only
// for such whitespace here and are dropped, as the decoder drops line breaks.
str base64_content(const str& raw) {
    if (!raw.contains('&')) return base64_decode(raw);
    str text;
    for (int i = 0, n = raw.length(); i < n; i++) {
        if (raw.at(i) != '&') {
            text += char(raw.at(i));
            continue;
        }
        while (i < n && raw.at(i) != ';') i++;
    }
    return base64_decode(text);
}

std::vector<xml_element> child_elements(const xml_element& parent) {
    std::vector<xml_element> out;
    str rest = parent.content_raw();
    while (!rest.empty()) {
        xml_element child(xml_next_element(rest), 0);
        if (!child.tag_name().empty()) out.push_back(child);
    }
    return out;
}

// EMSA-PKCS1-v1_5 (RFC 8017, 8.2.2 and 9.2): the signature as long as the
// modulus, raised to the public exponent, must give 00 01 FF..FF 00, the
// DigestInfo and the SHA-256 digest of the signed bytes.
bool rsa_sha256_signature_valid(const str& signed_bytes, const str& signature, const str& modulus,
                                const str& exponent) {
    int k = modulus.length();
    const int info_len = int(sizeof sha256_digest_info);
    if (k < info_len + 32 + 11 || signature.length() != k) return false;
    str m = rsa_public_operation(exponent, modulus, signature, false);
    if (m.empty() || m.length() > k) return false;
    str expected;
    char* w = expected.writable(k);
    int pad = k - 3 - info_len - 32;
    int i = 0;
    w[i++] = 0;
    w[i++] = 1;
    for (int j = 0; j < pad; j++) w[i++] = char(0xFF);
    w[i++] = 0;
    for (int j = 0; j < info_len; j++) w[i++] = char(sha256_digest_info[j]);
    str digest = sha256_digest(signed_bytes);
    for (int j = 0; j < 32; j++) w[i++] = digest.data()[j];
    // The operation drops leading zero bytes; put them back before comparing.
    str em(char(0), k - m.length());
    em += m;
    return em.equals(expected);
}

// What the signed SignedInfo says about the one element it covers.
struct signed_reference {
    str signature_method;
    str target_id;       // the URI "#id" without "#"
    str digest_method;
    str digest;          // raw bytes
};

bool read_signed_info(const str& text, signed_reference& ref) {
    xml_element info(text, 0);
    if (!local_name(info.tag_name()).equals("SignedInfo")) return false;
    int references = 0;
    for (const xml_element& child : child_elements(info)) {
        str name = local_name(child.tag_name());
        if (name.equals("SignatureMethod")) {
            ref.signature_method = child.attribute("Algorithm");
        } else if (name.equals("Reference")) {
            references++;
            str uri = child.attribute("URI");
            if (uri.length() < 2 || uri.at(0) != '#') return false;
            ref.target_id = uri.substr(1);
            for (const xml_element& part : child_elements(child)) {
                str part_name = local_name(part.tag_name());
                if (part_name.equals("DigestMethod")) ref.digest_method = part.attribute("Algorithm");
                else if (part_name.equals("DigestValue")) ref.digest = base64_content(part.content_raw());
            }
        }
    }
    // Further references could cover other elements; a signature over exactly
    // the assertion is the only form accepted.
    return references == 1 && !ref.digest.empty();
}

}  // namespace

str digest_by_name(const str& text, const str& method) {
    if (method.find(str("sha256")) >= 0) return sha256_digest(text);
    if (method.find(str("sha384")) >= 0) return sha384_digest(text);
    if (method.find(str("sha512")) >= 0) return sha512_digest(text);
    return sha256_digest(text);
}

bool saml_check_assertion(const str& response, const str& settings, str& name_id, str& subject) {
    if (!saml_response_parser.provided()) {
        LOG_AT(log_script, 1, 0, str("JavaScript threw error for saml response processing"));
        return false;
    }
    json_value parsed = json_value::from_text(saml_response_parser(response));
    if (!status_is_success(parsed.get_string("status"))) return false;
    str assertion = parsed.get_string("canonicalizedAssertion");
    str signed_info = parsed.get_string("canonicalizedSignedInfo");
    str signature = base64_decode(parsed.get_string("signatureValue"));

    // The signature first: only a verified SignedInfo may say which element is
    // covered and what its digest is. The script's own copies of the digest
    // and the methods are not trusted.
    json_value config = json_value::from_text(settings);
    str cert_text = config.get_string("saml_idp_cert");
    if (cert_text.empty()) return false;
    certificate idp;
    idp.from_der(str(), base64_decode(cert_text));
    str modulus = idp.rsa_modulus(), exponent = idp.rsa_exponent();
    if (modulus.empty() || exponent.empty()) return false;
    if (!rsa_sha256_signature_valid(signed_info, signature, modulus, exponent)) return false;

    signed_reference ref;
    if (!read_signed_info(signed_info, ref)) return false;
    if (ref.signature_method.find(str("rsa-sha256")) < 0) return false;

    xml_element root(assertion, 0);
    if (root.tag_name().empty() || !root.attribute("ID").equals(ref.target_id)) return false;
    if (!digest_by_name(assertion, ref.digest_method).equals(ref.digest)) return false;

    name_id = parsed.get_string("nameId");
    subject = parsed.get_string("subject");
    return true;
}
