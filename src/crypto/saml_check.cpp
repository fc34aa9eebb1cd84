#include "crypto/saml_check.h"
#include "core/log.h"
#include "core/str.h"
#include "crypto/certificate.h"
#include "crypto/hash.h"
#include "crypto/rsa.h"
#include "util/encoding.h"
#include "util/json.h"
#include "util/xml.h"

#include <map>
#include <string>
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

// Lowers the upper bound (and raises the lower one) by the element's own.
void narrow_window(const xml_element& e, saml_assertion_terms& t, bool& valid) {
    str before = e.attribute(str("NotBefore")), after = e.attribute(str("NotOnOrAfter"));
    if (!before.empty()) {
        int64_t v = saml_time_value(before);
        if (v < 0) valid = false;
        else if (v > t.not_before) t.not_before = v;
    }
    if (!after.empty()) {
        int64_t v = saml_time_value(after);
        if (v < 0) valid = false;
        else if (t.not_on_or_after == 0 || v < t.not_on_or_after) t.not_on_or_after = v;
    }
}

// Name id, subject and terms of the canonical assertion; false when a time
// bound does not read or the subject has no name id.
bool read_assertion(const xml_element& root, str& name_id, str& subject, saml_assertion_terms& t) {
    bool valid = true;
    t.id = root.attribute(str("ID"));
    int subjects = 0;
    for (const xml_element& child : child_elements(root)) {
        str name = local_name(child.tag_name());
        if (name.equals("Subject")) {
            subjects++;
            subject = child.to_text(false);
            for (const xml_element& part : child_elements(child)) {
                str part_name = local_name(part.tag_name());
                if (part_name.equals("NameID")) name_id = part.content();
                if (!part_name.equals("SubjectConfirmation")) continue;
                for (const xml_element& data : child_elements(part))
                    if (local_name(data.tag_name()).equals("SubjectConfirmationData")) narrow_window(data, t, valid);
            }
        } else if (name.equals("Conditions")) {
            narrow_window(child, t, valid);
            for (const xml_element& part : child_elements(child)) {
                if (!local_name(part.tag_name()).equals("AudienceRestriction")) continue;
                for (const xml_element& audience : child_elements(part))
                    if (local_name(audience.tag_name()).equals("Audience"))
                        t.audiences.push_back(audience.content().trim(blank_chars));
            }
        }
    }
    return valid && subjects == 1 && !name_id.empty();
}

int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::map<str, int64_t>& accepted_ids() {
    static std::map<str, int64_t> ids;
    return ids;
}

}  // namespace

int64_t saml_time_value(const str& text) {
    str trimmed = text.trim(blank_chars);
    const std::string s(trimmed.data(), size_t(trimmed.length()));
    const size_t length = s.size();
    auto ch = [&](size_t i) { return i < length ? s[i] : '\0'; };
    auto digits = [&](size_t at, size_t n, int64_t& out) {
        out = 0;
        for (size_t i = at; i < at + n; i++) {
            if (ch(i) < '0' || ch(i) > '9') return false;
            out = out * 10 + (ch(i) - '0');
        }
        return true;
    };
    int64_t y, mo, d, h, mi, se;
    if (!digits(0, 4, y) || !digits(5, 2, mo) || !digits(8, 2, d) || !digits(11, 2, h) || !digits(14, 2, mi) ||
        !digits(17, 2, se))
        return -1;
    if (ch(4) != '-' || ch(7) != '-' || ch(10) != 'T' || ch(13) != ':' || ch(16) != ':') return -1;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return -1;
    size_t at = 19;
    if (ch(at) == '.') {
        at++;
        while (ch(at) >= '0' && ch(at) <= '9') at++;
    }
    int64_t offset = 0;
    if (ch(at) == 'Z') {
        at++;
    } else if (ch(at) == '+' || ch(at) == '-') {
        int64_t oh, om;
        if (!digits(at + 1, 2, oh) || ch(at + 3) != ':' || !digits(at + 4, 2, om)) return -1;
        offset = (oh * 3600 + om * 60) * (ch(at) == '+' ? 1 : -1);
        at += 6;
    } else {
        return -1;  // a time without zone is not a UTC instant
    }
    if (at != length) return -1;
    return days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se - offset;
}

bool saml_terms_hold(const saml_assertion_terms& t, int64_t now, const str& audience) {
    if (t.id.empty() || t.not_on_or_after <= 0) return false;
    if (now + saml_clock_skew_s < t.not_before) return false;
    if (now - saml_clock_skew_s >= t.not_on_or_after) return false;
    for (const str& a : t.audiences)
        if (a.equals(audience)) return true;
    return false;
}

bool saml_assertion_id_fresh(const str& id, int64_t expires, int64_t now) {
    std::map<str, int64_t>& ids = accepted_ids();
    for (auto it = ids.begin(); it != ids.end();) it = it->second + saml_clock_skew_s < now ? ids.erase(it) : std::next(it);
    if (ids.count(id)) return false;
    ids[id] = expires;
    return true;
}

str digest_by_name(const str& text, const str& method) {
    if (method.find(str("sha256")) >= 0) return sha256_digest(text);
    if (method.find(str("sha384")) >= 0) return sha384_digest(text);
    if (method.find(str("sha512")) >= 0) return sha512_digest(text);
    return sha256_digest(text);
}

bool saml_check_assertion(const str& response, const str& settings, str& name_id, str& subject,
                          saml_assertion_terms* terms) {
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

    // What the assertion says is read from the bytes the digest covered; the
    // parser's own "nameId" and "subject" could come from another element.
    str verified_name, verified_subject;
    saml_assertion_terms verified_terms;
    if (!read_assertion(root, verified_name, verified_subject, verified_terms)) return false;
    name_id = verified_name;
    subject = verified_subject;
    if (terms) *terms = verified_terms;
    return true;
}
