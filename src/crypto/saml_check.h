// Single sign-on with SAML: verifies the digest and the RSA signature of the
// assertion in an identity provider's response against the tenant's configured
// certificate, and picks a digest by its algorithm name.
#pragma once
#include "core/registry.h"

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

// True when the response's status is success, the signature over the
// canonicalised SignedInfo verifies (RSASSA-PKCS1-v1_5 with SHA-256) under the
// certificate in the settings' "saml_idp_cert", and the SignedInfo's single
// reference names the assertion and carries its digest. Only then are name_id
// and subject set; on any failure they keep their values.
bool saml_check_assertion(const str& response, const str& settings, str& name_id, str& subject);
