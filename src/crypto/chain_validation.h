// Trust in a peer's certificate chain: walking from the peer's certificate up
// to a certificate trusted for the kind ("server" or "client"), checking each
// one's validity and signature, and the lighter walks that only look for the
// top of a chain or check a self-signature.
#pragma once
#include "core/clock.h"
#include "core/str.h"
#include <vector>

// Why a chain was not trusted; the TLS client turns it into its alert.
enum class chain_failure {
    none,
    loop,               // issuers naming each other
    too_long,           // 11 or more certificates
    expired,            // outside its validity
    unknown_issuer,     // no trusted or contained issuer
    not_authority,      // an issuer inside the chain without basicConstraints cA
    refused_algorithm,  // MD5, SHA-1 for servers, or an unknown algorithm
    bad_signature,
};

// The display name of the trust anchor, empty when the chain is not trusted.
// chain may grow by a known intermediate. failure, when given, says why.
str validate_chain(const str& kind, usec_time now, std::vector<str>& chain, int index, int depth,
                   chain_failure* failure = nullptr);
// The common-names text of the top issuer of a chain, without signature checks.
str chain_top_issuer(const std::vector<str>& chain, str& top_der);
str chain_top_issuer_at(std::vector<str>& chain, int index, int depth, str& top_der);
bool x509_self_signature_valid(const str& der);
// The trusted "server" root (DER) that anchors a chain (DER, leaf first) and
// the root's display name; both empty when the chain leads to no trusted root.
str root_ca_for_chain(const std::vector<str>& chain, str& root_der);
// Whether signature (the BIT STRING content of a certificate) over tbs is
// valid under the issuer key (64-byte EC point, or RSA modulus and exponent)
// for the signature algorithm content. Sets failure for a refused algorithm.
bool x509_signature_valid(const str& algorithm, const str& tbs, const str& signature, const str& ec_point,
                          const str& modulus, const str& exponent, bool use_cache, bool allow_sha1,
                          chain_failure* failure);
