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

// EMSA-PKCS1-v1_5 (RFC 8017, 8.2.2 and 9.2) with the SHA-256 DigestInfo.
bool rsa_sha256_signature_valid(const str& signed_bytes, const str& signature, const str& modulus,
                                const str& exponent) {
    return rsa_pkcs1_verify(exponent, modulus, signature, rsa_digest_info(32) + sha256_digest(signed_bytes), false);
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
    certificate idp = certificate_from_der(str(), base64_decode(cert_text));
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
