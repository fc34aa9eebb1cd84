/*
 * Checks a certificate chain link by link, from the certificate at an index up to an issuer that
 * the certificate cache trusts for the given kind. validate_chain finds each issuer by its common
 * names, has x509_signature_valid check the signature with that issuer's key, and calls itself for
 * the next link; it may append known intermediates to the caller's chain. An empty result means
 * failure, and the first reason found stays in the optional failure output. chain_top_issuer walks
 * the same way by names alone, without checking signatures or dates, so root_ca_for_chain runs it
 * only after a successful validation.
 */
#include "crypto/chain_validation.h"
#include "core/log.h"
#include "crypto/certificate.h"
#include "crypto/certificate_cache.h"
#include "crypto/hash.h"
#include "crypto/p256.h"
#include "crypto/rsa.h"
#include "util/encoding.h"

namespace {

// Validity is checked only once the clock has been set past this instant
// (2018-05-22 05:08:40 UTC): a device booting with a clock at 1970 still connects.
constexpr uint64_t clock_sane_after = 1526965720;
// A chain that has reached 11 certificates is refused, so at most 10 are walked, appended
// intermediates included.
constexpr int chain_limit = 11;

// Eight bytes shared by the RSA signature algorithms; the ninth byte selects the hash in
// x509_signature_valid.
const str oid_rsa_prefix("\x2A\x86\x48\x86\xF7\x0D\x01\x01", 8);
const str oid_ecdsa_sha256("\x2A\x86\x48\xCE\x3D\x04\x03\x02", 8);
const str oid_ecdsa_sha384("\x2A\x86\x48\xCE\x3D\x04\x03\x03", 8);

void log_line(int level, const str& text) { LOG_AT(log_tls, level, 0, text); }

// The first reason wins, so a caller must start with none. A refused algorithm, for instance, is
// not overwritten by the bad_signature that validate_chain reports for the same link.
void set_failure(chain_failure* out, chain_failure f) {
    if (out && *out == chain_failure::none) *out = f;
}

str join_names(const std::vector<str>& names) {
    str out;
    for (size_t i = 0; i < names.size(); i++) {
        if (i) out += ' ';
        out += names[i];
    }
    return out;
}

}  // namespace

// The issuer's key chooses the path: a non-empty ec_point means ECDSA, and the RSA values are then
// not looked at. The algorithm OID must fit that key, else the algorithm is refused.
bool x509_signature_valid(const str& algorithm, const str& tbs, const str& signature, const str& ec_point,
                          const str& modulus, const str& exponent, bool use_cache, bool allow_sha1,
                          chain_failure* failure) {
    // A copy, because der_take takes the element off the text it is given.
    str text = algorithm;
    str oid = der_take(text, 0x06);
    if (!ec_point.empty()) {
        str digest;
        if (oid == oid_ecdsa_sha256) digest = sha256_digest(tbs);
        else if (oid == oid_ecdsa_sha384) digest = sha384_digest(tbs);
        else {
            log_line(4, str("Unknown DSA hash algorithm ") + hex_encode(oid, false));
            set_failure(failure, chain_failure::refused_algorithm);
            return false;
        }
        // The point is expected as bare coordinates of 32 bytes each; the leading byte 4 of the
        // uncompressed form is added for the call below.
        if (ec_point.length() != 64) return false;
        ec_key key;
        return key.verify(str(char(4)) + ec_point, str(), digest, signature);
    }
    // This is also where an issuer that was found nowhere ends: validate_chain then passes no key
    // at all.
    if (modulus.empty() || exponent.empty()) {
        log_line(6, "Chain validation with unknown signature algorithm");
        set_failure(failure, chain_failure::unknown_issuer);
        return false;
    }
    str digest;
    // MD5 signatures are forgeable, and SHA-1 ones for servers no longer
    // accepted: both count as unknown algorithms.
    if (oid.length() == 9 && oid.left(8) == oid_rsa_prefix) {
        switch (oid.at(8)) {
            case 0x05:
                if (allow_sha1) digest = sha1_digest(tbs);
                break;
            case 0x0B: digest = sha256_digest(tbs); break;
            case 0x0C: digest = sha384_digest(tbs); break;
            case 0x0D: digest = sha512_digest(tbs); break;
            default: break;
        }
    }
    // The digest is still empty when the switch accepted no hash, which includes SHA-1 without
    // allow_sha1.
    if (digest.empty()) {
        log_line(4, str("Unknown hash algorithm ") + hex_encode(oid, false));
        set_failure(failure, chain_failure::refused_algorithm);
        return false;
    }
    // rsa_public_op refuses (and logs) exponents over 3 bytes and moduli over 512.
    str sig = signature;
    // Restores leading zeros that the signature lost: 255 bytes under a 256-byte modulus get one
    // zero in front. The digest's length then selects the matching DigestInfo prefix.
    if (sig.length() < modulus.length()) sig = str(char(0), modulus.length() - sig.length()) + sig;
    return rsa_pkcs1_verify(exponent, modulus, sig, rsa_digest_info(digest.length()) + digest, use_cache);
}

// index is the certificate to check and depth the number of links already climbed; callers start
// with 0 and 0. On success the display name of the trusted issuer comes back.
str validate_chain(const str& kind, usec_time now, std::vector<str>& chain, int index, int depth,
                   chain_failure* failure) {
    // Visited certificates are not marked, so two that name each other as issuer would alternate
    // for ever. Climbing more links than the chain has certificates proves such a loop: with 2
    // certificates, depth 3 stops.
    if (int(chain.size()) < depth) {
        log_line(6, "Certificate chain validation went into loop");
        set_failure(failure, chain_failure::loop);
        return str();
    }
    if (int(chain.size()) >= chain_limit) {
        log_line(6, "Certificate chain too long");
        set_failure(failure, chain_failure::too_long);
        return str();
    }
    if (index < 0 || index >= int(chain.size())) return str();
    x509_certificate x = x509_parse(chain[size_t(index)]);
    if (now.seconds() > clock_sane_after &&
        (now < x509_time_to_usec(x.not_before) || x509_time_to_usec(x.not_after) < now)) {
        LOG_AT(log_tls, 4, 0,
               str("Certificate for ") + join_names(x.host_names) + " expired: " + x.not_before + " - " +
               x.not_after);
        set_failure(failure, chain_failure::expired);
        return str();
    }
    str issuer_text = x509_name_common_names(x.issuer);
    str issuer_display = x509_name_display_name(x.issuer);

    str ec_point, modulus, exponent;
    int issuer_position = -1;
    bool trusted = false;
    // The cache is asked before the chain, so a trusted issuer ends the walk even when the peer
    // also sent a certificate of that name.
    if (certificate_cache_has(kind, issuer_text)) {
        certificate anchor = certificate_cache_get(kind, issuer_text, false);
        // A point of 65 bytes carries the leading format byte, which x509_signature_valid adds
        // itself; it is cut off here.
        if (anchor.is_ec()) ec_point = anchor.ec_point().length() == 65 ? anchor.ec_point().substr(1) : anchor.ec_point();
        else {
            modulus = anchor.rsa_modulus();
            exponent = anchor.rsa_exponent();
        }
        trusted = true;
    } else {
        // Starts at 1 because the leaf at 0 can issue nothing, and skips index so that a
        // self-signed certificate cannot vouch for itself: unless the cache trusts its name, it
        // ends as an unknown issuer.
        for (int i = 1; i < int(chain.size()); i++) {
            if (i == index) continue;
            x509_certificate candidate = x509_parse(chain[size_t(i)]);
            if (x509_name_common_names(candidate.subject) != issuer_text) continue;
            // An issuer inside the chain must be an authority: a leaf cannot sign.
            if (!x509_is_authority(candidate.extensions)) {
                log_line(4, str("Issuer ") + issuer_text + " is not a certificate authority");
                set_failure(failure, chain_failure::not_authority);
                return str();
            }
            ec_point = candidate.is_ec ? candidate.ec_point : str();
            modulus = candidate.rsa_modulus;
            exponent = candidate.rsa_exponent;
            issuer_position = i;
            break;
        }
        if (issuer_position < 0) {
            const str* known = known_intermediate_find(issuer_text.to_lower());
            if (known) {
                // Index and depth stay: [leaf] becomes [leaf, intermediate], and the second pass
                // finds the issuer at 1. Being known is not being trusted, as the added
                // certificate must still lead to a trusted issuer. The chain grows by one each
                // time, so chain_limit ends any repetition.
                chain.push_back(*known);
                log_line(7, str("Adding intermediate ") + issuer_text);
                return validate_chain(kind, now, chain, index, depth, failure);
            }
            log_line(8, str("Issuer ") + issuer_text + " not found in list of intermediates");
        }
    }

    bool allow_sha1 = kind != "server";
    if (!x509_signature_valid(x.signature_algorithm, x.tbs, x.signature, ec_point, modulus, exponent, true,
                              allow_sha1, failure)) {
        // Without an issuer key the reason is already set to unknown_issuer; only a check made
        // with a key can be a bad signature.
        if (!ec_point.empty() || (!modulus.empty() && !exponent.empty())) {
            if (!failure || *failure == chain_failure::none) log_line(4, "Certificate hash validation mismatch");
            set_failure(failure, chain_failure::bad_signature);
        }
        return str();
    }
    const char* key_kind = ec_point.empty() ? "RSA" : "EC";
    if (!trusted) {
        LOG_AT(log_tls, 9, 0, str("Continue chain validation with ") + key_kind + " certificate " + issuer_display);
        // issuer_position is valid here: the signature check passed, so a key was found, and
        // without trust it came from the chain.
        return validate_chain(kind, now, chain, issuer_position, depth + 1, failure);
    }
    LOG_AT(log_tls, 8, 0, str("Chain validation with ") + key_kind + " certificate " + issuer_display);
    return issuer_display;
}

// Stops at a self-issued certificate, at an issuer trusted for servers, or where the issuer is not
// at hand. In the last case top_der is the last certificate reached while the name returned is
// that of its absent issuer. An empty result leaves top_der untouched.
str chain_top_issuer_at(std::vector<str>& chain, int index, int depth, str& top_der) {
    if (int(chain.size()) < depth || index < 0 || index >= int(chain.size())) return str();
    // Ends the recursion when certificates name each other as issuers.
    if (depth > chain_limit) return str();
    x509_certificate x = x509_parse(chain[size_t(index)]);
    str issuer_text = x509_name_common_names(x.issuer);
    if (issuer_text == x509_name_common_names(x.subject)) {
        top_der = chain[size_t(index)];
        return issuer_text;
    }
    if (certificate_cache_has(str("server"), issuer_text)) {
        certificate anchor = certificate_cache_get(str("server"), issuer_text, false);
        top_der = anchor.leaf_der();
        return issuer_text;
    }
    for (int i = 1; i < int(chain.size()); i++) {
        if (i == index) continue;
        if (x509_name_common_names(x509_parse(chain[size_t(i)]).subject) == issuer_text)
            return chain_top_issuer_at(chain, i, depth + 1, top_der);
    }
    top_der = chain[size_t(index)];
    return issuer_text;
}

str chain_top_issuer(const std::vector<str>& chain, str& top_der) {
    std::vector<str> copy = chain;
    return chain_top_issuer_at(copy, 0, 0, top_der);
}

str root_ca_for_chain(const std::vector<str>& chain, str& root_der) {
    root_der = str();
    if (chain.empty()) return str();
    std::vector<str> walked = chain;   // may grow by a known intermediate
    // Validation may append intermediates to walked, and the walk for the top below needs them to
    // get past a gap in the chain sent.
    str name = validate_chain(str("server"), usec_time::now(), walked, 0, 0);
    if (name.empty()) return str();
    chain_top_issuer(walked, root_der);
    if (root_der.empty()) return str();
    return name;
}

// Checks the signature with the certificate's own key, which proves possession of that key and not
// trust. EC certificates must use SHA-256 here, though chain links may also use SHA-384; for RSA,
// SHA-1 is accepted.
bool x509_self_signature_valid(const str& der) {
    x509_certificate x = x509_parse(der);
    if (x.is_ec) {
        str text = x.signature_algorithm;
        if (der_take(text, 0x06) != oid_ecdsa_sha256) {
            // The test above has already taken the OID off text, so it is filled again for the
            // log.
            log_line(4, str("Unknown DSA hash algorithm ") + hex_encode(der_take(text = x.signature_algorithm, 0x06), false));
            return false;
        }
    } else if (x.rsa_modulus.empty() || x.rsa_exponent.empty()) {
        return false;
    }
    return x509_signature_valid(x.signature_algorithm, x.tbs, x.signature, x.is_ec ? x.ec_point : str(),
                                x.rsa_modulus, x.rsa_exponent, false, true, nullptr);
}
