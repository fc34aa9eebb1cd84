// Single sign-on with SAML: verifies the digest and the RSA signature of the
// assertion in an identity provider's response against the tenant's configured
// certificate, and picks a digest by its algorithm name.
#pragma once
#include "core/registry.h"
#include "core/str.h"

#include <cstdint>
#include <vector>

class str;

// The digest of text by the algorithm a method name or URI names: SHA-256 for
// "sha256", SHA-384 for "sha384", SHA-512 for "sha512" (case-sensitive
// substrings, in that order), SHA-256 for anything else.
str digest_by_name(const str& text, const str& method);

// Registered by the script layer: parses and canonicalises a SAML response and
// returns JSON text with the string members "status", "canonicalizedAssertion",
// "canonicalizedSignedInfo", "digestValue", "digestMethod", "signatureValue",
// "signatureMethod", "nameId" and "subject"; empty when the script fails.
extern provider<str(const str& response)> saml_response_parser;

// What a verified assertion says about its own use, read from its canonical
// form (never from the parser's separate members).
struct saml_assertion_terms {
    str id;
    int64_t not_before = 0;       // seconds since 1970; 0 when no bound is given
    int64_t not_on_or_after = 0;  // the earliest upper bound given; 0 when none is
    std::vector<str> audiences;
};

// Clock difference allowed to an identity provider on either side of its window.
constexpr int64_t saml_clock_skew_s = 60;

// True when the response's status is success, the signature over the
// canonicalised SignedInfo verifies (RSASSA-PKCS1-v1_5 with SHA-256) under the
// certificate in the settings' "saml_idp_cert", and the SignedInfo's single
// reference names the assertion and carries its digest. Only then are name_id
// (the assertion's Subject/NameID), subject (its Subject element) and terms set;
// on any failure they keep their values.
bool saml_check_assertion(const str& response, const str& settings, str& name_id, str& subject,
                          saml_assertion_terms* terms = nullptr);

// Whether now lies inside the window with the skew on both sides, an upper
// bound exists (so that a replay can be remembered until then) and one
// audience equals the expected one.
bool saml_terms_hold(const saml_assertion_terms& terms, int64_t now, const str& audience);

// False when the assertion id was accepted before; else it is remembered until
// expires and true. Ids whose time has passed are forgotten.
bool saml_assertion_id_fresh(const str& id, int64_t expires, int64_t now);

// Seconds since 1970 of an xs:dateTime in UTC ("2027-01-01T01:02:03Z", optional
// fraction, "Z" or "+hh:mm"); -1 when it does not read as one.
int64_t saml_time_value(const str& text);
