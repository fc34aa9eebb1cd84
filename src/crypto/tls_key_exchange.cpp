// The key exchange messages and the signatures of the handshake: Server Key
// Exchange, Client Key Exchange (RSA key transport and ECDHE on P-256) and
// Certificate Verify, in both roles.
#include "core/log.h"
#include "core/resource_scope.h"
#include "crypto/certificate_cache.h"
#include "crypto/hash.h"
#include "crypto/tls.h"
#include "util/encoding.h"
#include "util/random.h"

namespace {

// Schemes without a TLS 1.2 identifier: TLS 1.0 and 1.1 sign MD5 and SHA-1
// with RSA (no DigestInfo) and SHA-1 with ECDSA.
constexpr int scheme_legacy_rsa = -1;
constexpr int scheme_legacy_ecdsa = -2;

str be(int v, int n) {
    str out;
    for (int i = n - 1; i >= 0; i--) out += char((v >> (8 * i)) & 0xFF);
    return out;
}

bool scheme_is_ecdsa(int s) { return s == 0x0403 || s == 0x0503 || s == 0x0603 || s == scheme_legacy_ecdsa; }
bool scheme_is_pkcs1(int s) { return s == 0x0401 || s == 0x0501 || s == 0x0601 || s == scheme_legacy_rsa; }
bool scheme_is_pss(int s) { return s == 0x0804 || s == 0x0805 || s == 0x0806; }

// The schemes this side offers and accepts in TLS 1.2: no SHA-1.
bool scheme_accepted12(int s) {
    return s == 0x0403 || s == 0x0503 || s == 0x0603 || s == 0x0401 || s == 0x0501 || s == 0x0601 || scheme_is_pss(s);
}

str scheme_hash(int s, const str& data) {
    switch (s) {
        case 0x0501:
        case 0x0503:
        case 0x0805: return sha384_digest(data);
        case 0x0601:
        case 0x0603:
        case 0x0806: return sha512_digest(data);
        case scheme_legacy_rsa: return md5_digest(data) + sha1_digest(data);
        case scheme_legacy_ecdsa: return sha1_digest(data);
        default: return sha256_digest(data);
    }
}

// 0 when the constant-time selection picks a, all ones for b.
str select_bytes(uint32_t mask, const str& a, const str& b) {
    str out = a;
    char* w = out.writable_data();
    for (int i = 0; i < out.length(); i++)
        w[i] = char((uint32_t(uint8_t(a.data()[i])) & ~mask) | (uint32_t(uint8_t(b.data()[i])) & mask));
    return out;
}

inline uint32_t ct_nonzero(uint32_t a) { return uint32_t(0) - ((a | (uint32_t(0) - a)) >> 31); }

}  // namespace

str tls_random_nonzero_bytes(int n) {
    str out;
    while (out.length() < n) {
        str b = random_bytes_string(n);
        for (int i = 0; i < b.length() && out.length() < n; i++)
            if (b.at(i) != 0 && b.at(i) != 0xFF) out += char(b.at(i));
    }
    return out;
}

// Whether signature over data verifies under the peer's certificate key with
// scheme; sends the alert itself and answers false otherwise.
bool tls::verify_signature(int scheme, const str& data, const str& signature, bool, const char* failure_text) {
    str hash = scheme_hash(scheme, data);
    if (scheme_is_ecdsa(scheme)) {
        str point = certificate.ec_public_point();
        if (point.empty()) {
            log(3, "No public key available");
            send_alert(tls_alert_unknown_ca, 2);
            return false;
        }
        ::ec_key k;
        if (!k.verify(point, str(), hash, signature)) {
            log(3, "Hash mismatch");
            send_alert(tls_alert_decrypt_error, 2);
            return false;
        }
        return true;
    }
    str n = certificate.rsa_modulus(), e = certificate.rsa_exponent();
    if (n.empty() || e.empty()) {
        log(3, "No public key available");
        send_alert(tls_alert_unknown_ca, 2);
        return false;
    }
    if (scheme_is_pkcs1(scheme)) {
        str t = scheme == scheme_legacy_rsa ? hash : rsa_digest_info(hash.length()) + hash;
        if (!rsa_pkcs1_verify(e, n, signature, t, false)) {
            log(3, "Hash mismatch");
            send_alert(tls_alert_decrypt_error, 2);
            return false;
        }
        return true;
    }
    if (scheme_is_pss(scheme)) {
        str m = signature.length() == n.length() ? rsa_public_op(e, n, signature, false) : str();
        str em = m.empty() ? str() : str(char(0), n.length() - m.length()) + m;
        if (em.empty() || !rsa_verify_pss(hash, em, n.length())) {
            log(3, failure_text);
            send_alert(tls_alert_decrypt_error, 2);
            return false;
        }
        return true;
    }
    send_alert(tls_alert_handshake_failure, 2);
    return false;
}

// ---- Server Key Exchange ----

void tls::send_server_key_exchange() {
    if (tls13 || !suite_is_ecdhe(cipher_suite)) return;
    resource_scope scope("TLS Server Key Exchange");
    ec_key.generate();
    str server_params = str(char(3)) + be(23, 2) + str(char(65)) + ec_key.public_key();
    str signed_data = params.client_random + params.server_random + server_params;
    bool v12 = is_tls12();
    str signature;
    int scheme;
    if (suite_is_ecdsa(cipher_suite)) {
        scheme = v12 ? 0x0403 : scheme_legacy_ecdsa;
        ec_key.set_private_key(certificate.ec_private_key());
        signature = ec_key.sign_der(scheme_hash(scheme, signed_data));
    } else {
        scheme = v12 ? 0x0401 : scheme_legacy_rsa;
        ::rsa_key k;
        k.set_private(certificate.private_d(), certificate.private_e(), certificate.private_n(), certificate.private_p(),
                      certificate.private_q());
        str hash = scheme_hash(scheme, signed_data);
        signature = k.sign_pkcs1(scheme == scheme_legacy_rsa ? hash : rsa_digest_info(32) + hash);
    }
    if (signature.empty()) {
        log(1, "Cannot sign the key exchange");
        send_alert(tls_alert_internal_error, 2);
        return;
    }
    str body = server_params + (v12 ? be(scheme, 2) : str()) + be(signature.length(), 2) + signature;
    log_data(str("Send Server Key Exchange"), body);
    send_handshake_message(12, body);
}

void tls::receive_server_key_exchange(const str& body) {
    resource_scope scope("TLS Server Key Exchange");
    log_data(str("Receive Server Key Exchange"), body);
    if (!suite_is_ecdhe(cipher_suite)) {
        send_alert(tls_alert_unexpected_message, 2);
        return;
    }
    tls_reader r(body);
    int curve_type = r.number(1);
    int curve = r.number(2);
    str point = r.vector(1);
    int params_end = r.pos;
    int scheme = is_tls12() ? r.number(2) : (suite_is_ecdsa(cipher_suite) ? scheme_legacy_ecdsa : scheme_legacy_rsa);
    str signature = r.vector(2);
    if (r.bad || r.remaining()) {
        send_alert(tls_alert_decode_error, 2);
        return;
    }
    if (curve_type != 3 || curve != 23 || point.length() != 65) {
        log(3, "Unsupported curve");
        send_alert(tls_alert_illegal_parameter, 2);
        return;
    }
    if (point.at(0) != 4 || !ec_key.is_on_curve(ec_point_from_bytes(point))) {
        log(1, "Remote point from server is not on the curve");
        send_alert(tls_alert_illegal_parameter, 2);
        return;
    }
    bool suite_ecdsa = suite_is_ecdsa(cipher_suite);
    if ((is_tls12() && !scheme_accepted12(scheme)) || (suite_ecdsa != scheme_is_ecdsa(scheme))) {
        log(3, "Signature scheme not offered");
        send_alert(tls_alert_illegal_parameter, 2);
        return;
    }
    str signed_data = params.client_random + params.server_random + body.left(params_end);
    if (!verify_signature(scheme, signed_data, signature, false, "Server signature failed")) return;
    ec_key.generate();
    str premaster = ec_key.shared_secret(point);
    if (premaster.empty()) {
        send_alert(tls_alert_illegal_parameter, 2);
        return;
    }
    peer_key_share = point;
    log_debug("Pre Master Secret");
    compute_master_secret(premaster);
    secure_wipe(premaster);
    stage = tls_stage::certificate_request_or_done;
}

// ---- Client Key Exchange ----

void tls::send_client_key_exchange() {
    if (tls13) return;
    if (suite_is_rsa(cipher_suite)) {
        str n = certificate.rsa_modulus(), e = certificate.rsa_exponent();
        log_data(str("rsa_n"), n);
        log_data(str("rsa_e"), e);
        str premaster = offered_version + random_bytes_string(46);
        log_debug("Pre Master Secret");
        int pad = n.length() - 3 - 48;
        if (pad < 8) {
            send_alert(tls_alert_handshake_failure, 2);
            return;
        }
        str block = str(char(0)) + str(char(2)) + tls_random_nonzero_bytes(pad) + str(char(0)) + premaster;
        log_debug("Block Padded");
        ::rsa_key k;
        k.set_public(e, n);
        str encrypted = k.public_op(block);
        log_data(str("Encrypted Pre Master"), encrypted);
        compute_master_secret(premaster);
        secure_wipe(premaster);
        secure_wipe(block);
        str body = be(encrypted.length(), 2) + encrypted;
        log_data(str("Send Client Key Exchange"), body);
        send_handshake_message(16, body);
        return;
    }
    if (suite_is_ecdhe(cipher_suite)) {
        str body = str(char(65)) + ec_key.public_key();
        log_data(str("Send Client Key Exchange"), body);
        send_handshake_message(16, body);
    }
}

void tls::receive_client_key_exchange(const str& body) {
    log_data(str("Receive Client Key Exchange"), body);
    tls_reader r(body);
    str premaster;
    if (suite_is_rsa(cipher_suite)) {
        str encrypted = r.vector(2);
        if (r.bad || r.remaining()) {
            send_alert(tls_alert_decode_error, 2);
            return;
        }
        // RFC 5246 section 7.4.7.1: whatever is wrong with the block (padding,
        // length, version) the handshake goes on with a random premaster
        // secret, chosen without a branch, and fails at the Finished.
        int k = certificate.rsa_modulus().length();
        str fallback = random_bytes_string(48);
        str m = encrypted.length() == k ? rsa_key.private_op(encrypted) : str();
        if (m.length() != k || k < 59) m = str(char(0), k < 59 ? 59 : k);
        const unsigned char* p = m.udata();
        int len = m.length();
        uint32_t bad = p[0] | (p[1] ^ 2);
        for (int i = 2; i < len - 49; i++) bad |= ~ct_nonzero(p[i]) & 1;
        bad |= p[len - 49];
        bad |= uint32_t(p[len - 48] ^ uint8_t(offered_version.at(0))) | uint32_t(p[len - 47] ^ uint8_t(offered_version.at(1)));
        uint32_t mask = ct_nonzero(bad);
        premaster = select_bytes(mask, m.right(48), fallback);
        secure_wipe(m);
    } else if (suite_is_ecdhe(cipher_suite)) {
        str point = r.vector(1);
        if (r.bad || r.remaining()) {
            send_alert(tls_alert_decode_error, 2);
            return;
        }
        if (point.length() != 65 || point.at(0) != 4 || !ec_key.is_on_curve(ec_point_from_bytes(point))) {
            log(1, "Remote point from client is not on the curve");
            send_alert(tls_alert_illegal_parameter, 2);
            return;
        }
        premaster = ec_key.shared_secret(point);
        if (premaster.empty()) {
            send_alert(tls_alert_illegal_parameter, 2);
            return;
        }
    } else {
        log(1, cipher_suite.empty() ? str("No Cipher") : str("Unknown Cipher ") + hex_encode(cipher_suite, false));
        send_alert(tls_alert_handshake_failure, 2);
        return;
    }
    log_debug("Pre Master Secret");
    compute_master_secret(premaster);
    secure_wipe(premaster);
    session_cache_store();
    stage = peer_certificate_has_key ? tls_stage::client_certificate_verify : tls_stage::change_cipher_spec;
}

// ---- Certificate Verify ----

void tls::send_certificate_verify(bool server) {
    resource_scope scope("TLS Certificate Verify");
    ::certificate own = server ? certificate : own_certificate(is_dtls);
    bool ec = own.is_ec() && !own.ec_private_key().empty();
    str signature;
    int scheme;
    if (tls13) {
        str content = tls13_signed_content(server, transcript);
        if (ec) {
            scheme = 0x0403;
            ::ec_key k;
            k.set_curve(0);
            k.set_private_key(own.ec_private_key());
            signature = k.sign_der(sha256_digest(content));
        } else {
            scheme = 0x0804;
            ::rsa_key k;
            k.set_private(own.private_d(), own.private_e(), own.private_n(), own.private_p(), own.private_q());
            signature = k.sign_pss(content);
        }
    } else {
        bool v12 = is_tls12();
        scheme = ec ? (v12 ? 0x0403 : scheme_legacy_ecdsa) : (v12 ? 0x0401 : scheme_legacy_rsa);
        str hash = scheme_hash(scheme, transcript);
        if (ec) {
            ::ec_key k;
            k.set_curve(0);
            k.set_private_key(own.ec_private_key());
            signature = k.sign_der(hash);
        } else {
            ::rsa_key k;
            k.set_private(own.private_d(), own.private_e(), own.private_n(), own.private_p(), own.private_q());
            signature = k.sign_pkcs1(scheme == scheme_legacy_rsa ? hash : rsa_digest_info(32) + hash);
        }
    }
    own.wipe_private_key();
    if (signature.empty()) {
        log(1, "Cannot sign the handshake");
        send_alert(tls_alert_internal_error, 2);
        return;
    }
    str body = (scheme > 0 ? be(scheme, 2) : str()) + be(signature.length(), 2) + signature;
    log_data(str("Send Certificate Verify"), body);
    send_handshake_message(15, body);
}

void tls::receive_certificate_verify(const str& body) {
    resource_scope scope("TLS Certificate Verify");
    log_data(str("Receive Certificate Verify"), body);
    tls_reader r(body);
    bool v12 = tls13 || is_tls12();
    bool ec_key_peer = !certificate.ec_public_point().empty();
    int scheme = v12 ? r.number(2) : (ec_key_peer ? scheme_legacy_ecdsa : scheme_legacy_rsa);
    str signature = r.vector(2);
    if (r.bad || r.remaining()) {
        send_alert(tls_alert_decode_error, 2);
        return;
    }
    if (tls13) {
        // Only ECDSA P-256 with SHA-256 and RSA-PSS with SHA-256 are taken.
        if (scheme != 0x0403 && scheme != 0x0804) {
            log(3, "Signature scheme not offered");
            send_alert(tls_alert_illegal_parameter, 2);
            return;
        }
        str content = tls13_signed_content(params.is_client == 1, certificate_verify_transcript);
        if (!verify_signature(scheme, content, signature, true, "Certificate verify signature failed")) return;
        stage = tls_stage::finished;
        return;
    }
    if (v12 && !scheme_accepted12(scheme)) {
        log(3, "Signature scheme not offered");
        send_alert(tls_alert_illegal_parameter, 2);
        return;
    }
    if (!verify_signature(scheme, certificate_verify_transcript, signature, false, "Certificate verify signature failed"))
        return;
    if (!pending_client_domain.empty()) {
        client_certificate_domain = pending_client_domain;
        log(9, str("Client cert domain ") + client_certificate_domain);
    }
    stage = tls_stage::change_cipher_spec;
}
