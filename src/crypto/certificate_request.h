// PKCS#10 certificate signing requests (RFC 2986) for a list of host names,
// signed with the RSA or P-256 key a certificate record holds; scripts send
// them to a certificate authority.
#pragma once
#include "core/str.h"
#include <map>
#include <vector>

class certificate;

// The key's value, or the fallback when the key is absent.
str map_value_or(const std::map<str, str>& m, const str& key, const str& fallback);
// The DER CertificationRequest: the first name as commonName, every name as a
// dNSName in order, subject fields "C", "ST", "L", "O" and "emailAddress" from
// the map or their defaults. Empty when names is empty.
str certificate_request_der(const certificate& key, const std::vector<str>& names, const std::map<str, str>& subject);
