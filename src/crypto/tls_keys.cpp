// The key schedule: the pseudo-random functions of TLS 1.0 to 1.2, HKDF of
// TLS 1.3, master secrets, key blocks, ChangeCipherSpec, Finished and the
// keying-material exporter of DTLS-SRTP.
#include "core/log.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "crypto/tls.h"
#include "crypto/tls_key_log.h"

namespace {

const str client_finished_label("client finished");
const str server_finished_label("server finished");

str xor_bytes(const str& a, const str& b) {
    str out = a;
    char* w = out.writable_data();
    for (int i = 0; i < out.length() && i < b.length(); i++) w[i] = char(w[i] ^ b.data()[i]);
    return out;
}

int key_length_of(int cipher) { return cipher == 3 ? 32 : cipher >= 1 ? 16 : 0; }

}  // namespace

// ---- pseudo-random functions ----

str tls::prf_tls12(const str& secret, const str& label, const str& seed, int length) {
    return p_hash_sha256(secret, label + seed, length).left(length);
}

str tls::prf_tls10(const str& secret, const str& label, const str& seed, int length) {
    int half = (secret.length() + 1) / 2;
    str s1 = secret.left(half), s2 = secret.right(half);
    return xor_bytes(p_hash_md5(s1, label + seed, length).left(length), p_hash_sha1(s2, label + seed, length).left(length));
}

str hkdf_extract(const str& salt, const str& ikm, int hash_length) {
    str s = salt.empty() ? str(char(0), hash_length) : salt;
    str k = ikm.empty() ? str(char(0), hash_length) : ikm;
    return hmac_sha256(s, k);
}

str hkdf_expand(const str& prk, const str& info, int length) {
    str out, t;
    for (int i = 1; out.length() < length; i++) {
        t = hmac_sha256(prk, t + info + str(char(i)));
        out += t;
    }
    return out.left(length);
}

str hkdf_expand_label(const str& secret, const str& label, const str& context, int length) {
    str info;
    info += char(length >> 8);
    info += char(length);
    info += char(label.length() + 6);
    info += "tls13 ";
    info += label;
    info += char(context.length());
    info += context;
    return hkdf_expand(secret, info, length);
}

// ---- TLS 1.0 to 1.2 ----

void tls::compute_master_secret(const str& premaster) {
    str seed = params.client_random + params.server_random;
    params.master_secret = is_tls12() ? prf_tls12(premaster, str("master secret"), seed, 48)
                                      : prf_tls10(premaster, str("master secret"), seed, 48);
    log_data(str("Client Random"), params.client_random);
    log_data(str("Server Random"), params.server_random);
    log_debug("Master Secret");
    tls_key_log_record(key_log_file, str(suite_name(cipher_suite)), params.client_random, params.master_secret);
}

void tls::change_cipher_spec() {
    params.cipher = suite_cipher(cipher_suite);
    params.mac = suite_mac(cipher_suite);
    params.block_size = suite_block_size(cipher_suite);
    params.block_cipher = suite_is_block_cipher(cipher_suite);
    params.gcm = suite_is_gcm(cipher_suite);
    log_data(str("Perform Change Cipher Spec"), cipher_suite);
    if (params.gcm) params.mac = 0;
    int m = params.gcm ? 0 : (params.mac == 1 ? 16 : params.mac == 3 ? 32 : params.mac == 2 ? 20 : 0);
    int k = key_length_of(params.cipher);
    int v = params.gcm ? 4 : (params.cipher >= 2 ? 16 : 0);
    str seed = params.server_random + params.client_random;
    int total = 2 * (m + k + v);
    str block = is_tls12() ? prf_tls12(params.master_secret, str("key expansion"), seed, total)
                           : prf_tls10(params.master_secret, str("key expansion"), seed, total);
    log_debug("Key Block");
    params.client_mac_secret = block.substr(0, m);
    params.server_mac_secret = block.substr(m, m);
    str client_key = block.substr(2 * m, k), server_key = block.substr(2 * m + k, k);
    str client_iv = block.substr(2 * m + 2 * k, v), server_iv = block.substr(2 * m + 2 * k + v, v);
    if (params.cipher >= 2) {
        int mode = params.gcm ? aes_mode_gcm : aes_mode_cbc;
        aes_read.init(8 * k, mode);
        aes_write.init(8 * k, mode);
        aes_read.set_nonce_xor(0);
        aes_write.set_nonce_xor(0);
        bool client = params.is_client == 1;
        aes_write.set_encrypt_key(client ? client_key : server_key, client ? client_iv : server_iv);
        if (params.gcm) aes_read.set_encrypt_key(client ? server_key : client_key, client ? server_iv : client_iv);
        else aes_read.set_decrypt_key(client ? server_key : client_key, client ? server_iv : client_iv);
        log_debug("Client Write Key");
        log_debug("Server Write Key");
    }
    secure_wipe(block);
    secure_wipe(client_key);
    secure_wipe(server_key);
}

void tls::receive_change_cipher_spec(const str& body) {
    if (tls13) {
        // The compatibility record of RFC 8446 appendix D.4: one byte 1,
        // only while the handshake runs.
        if (stage == tls_stage::established || body != str(char(1))) send_alert(tls_alert_unexpected_message, 2);
        return;
    }
    log_data(str("Receive Change Cipher Spec"), body);
    if (stage != tls_stage::change_cipher_spec || body != str(char(1))) {
        send_alert(tls_alert_unexpected_message, 2);
        return;
    }
    if (params.master_secret.empty()) {
        log(3, "Cannot change chipher spec without master secret");
        send_alert(tls_alert_unexpected_message, 2);
        return;
    }
    // A full-handshake server installs its keys now; a client and a resuming
    // server did so before their own ChangeCipherSpec.
    if (!write_protected && !(is_dtls && dtls_write_epoch == 1)) change_cipher_spec();
    read_protected = true;
    read_sequence_number = 0;
    stage = tls_stage::finished;
}

// ---- TLS 1.3 ----

str tls::tls13_signed_content(bool server_signature, const str& transcript_text) const {
    return str(' ', 64) +
           (server_signature ? "TLS 1.3, server CertificateVerify" : "TLS 1.3, client CertificateVerify") +
           str(char(0)) + sha256_digest(transcript_text);
}

void tls::install_tls13_keys(const str& client_secret, const str& server_secret, const char* client_label,
                             const char* server_label) {
    int k = key_length_of(suite_cipher(cipher_suite));
    str ck = hkdf_expand_label(client_secret, str("key"), str(), k);
    str civ = hkdf_expand_label(client_secret, str("iv"), str(), 12) + str(char(0), 4);
    str sk = hkdf_expand_label(server_secret, str("key"), str(), k);
    str siv = hkdf_expand_label(server_secret, str("iv"), str(), 12) + str(char(0), 4);
    bool client = params.is_client == 1;
    aes_read.init(8 * k, aes_mode_gcm);
    aes_write.init(8 * k, aes_mode_gcm);
    aes_read.set_nonce_xor(1);
    aes_write.set_nonce_xor(1);
    aes_write.set_encrypt_key(client ? ck : sk, client ? civ : siv);
    aes_read.set_encrypt_key(client ? sk : ck, client ? siv : civ);
    log_debug(client_label);
    log_debug(server_label);
    secure_wipe(ck);
    secure_wipe(sk);
}

bool tls::set_keys_with_hkdf(bool handshake_stage) {
    log_data(str("Set keys with HKDF"), cipher_suite);
    params.cipher = suite_cipher(cipher_suite);
    params.block_size = suite_block_size(cipher_suite);
    params.block_cipher = suite_is_block_cipher(cipher_suite);
    params.gcm = true;
    params.mac = 0;
    str empty_hash = sha256_digest(str());
    if (handshake_stage) {
        ec_curve_point q = ec_point_from_bytes(peer_key_share);
        if (peer_key_share.length() != 65 || peer_key_share.at(0) != 4 || !ec_key.is_on_curve(q)) {
            LOG_AT(log_tls, 1, log_domain, str("Point is not on the curve"));
            return false;
        }
        str shared = ec_key.shared_secret(peer_key_share);
        if (shared.empty()) return false;
        str hash = sha256_digest(transcript);
        str early = hkdf_extract(str(), str(), 32);
        str derived = hkdf_expand_label(early, str("derived"), empty_hash, 32);
        handshake_secret = hkdf_extract(derived, shared, 32);
        secure_wipe(shared);
        client_traffic_secret = hkdf_expand_label(handshake_secret, str("c hs traffic"), hash, 32);
        server_traffic_secret = hkdf_expand_label(handshake_secret, str("s hs traffic"), hash, 32);
        install_tls13_keys(client_traffic_secret, server_traffic_secret, "Client Handshake Key", "Server Handshake Key");
        read_protected = write_protected = true;
        read_sequence_number = write_sequence_number = 0;
        return true;
    }
    str derived = hkdf_expand_label(handshake_secret, str("derived"), empty_hash, 32);
    str master = hkdf_extract(derived, str(), 32);
    str hash = sha256_digest(transcript_at_finished);
    // The application traffic secrets stay for KeyUpdate.
    client_traffic_secret = hkdf_expand_label(master, str("c ap traffic"), hash, 32);
    server_traffic_secret = hkdf_expand_label(master, str("s ap traffic"), hash, 32);
    secure_wipe(master);
    secure_wipe(handshake_secret);
    install_tls13_keys(client_traffic_secret, server_traffic_secret, "Client App Key", "Server App Key");
    read_sequence_number = write_sequence_number = 0;
    return true;
}

void tls::receive_key_update(const str& body) {
    if (!tls13 || body.length() != 1 || body.at(0) > 1) {
        send_alert(tls_alert_decode_error, 2);
        return;
    }
    log(8, "Receive Key Update");
    bool client = params.is_client == 1;
    str& peer_secret = client ? server_traffic_secret : client_traffic_secret;
    str& own_secret = client ? client_traffic_secret : server_traffic_secret;
    int k = key_length_of(params.cipher);
    peer_secret = hkdf_expand_label(peer_secret, str("traffic upd"), str(), 32);
    aes_read.init(8 * k, aes_mode_gcm);
    aes_read.set_nonce_xor(1);
    aes_read.set_encrypt_key(hkdf_expand_label(peer_secret, str("key"), str(), k),
                             hkdf_expand_label(peer_secret, str("iv"), str(), 12) + str(char(0), 4));
    read_sequence_number = 0;
    if (body.at(0) == 1) {
        send_handshake_message(24, str(char(0)));
        own_secret = hkdf_expand_label(own_secret, str("traffic upd"), str(), 32);
        aes_write.init(8 * k, aes_mode_gcm);
        aes_write.set_nonce_xor(1);
        aes_write.set_encrypt_key(hkdf_expand_label(own_secret, str("key"), str(), k),
                                  hkdf_expand_label(own_secret, str("iv"), str(), 12) + str(char(0), 4));
        write_sequence_number = 0;
    }
}

// ---- Finished ----

str tls::finished_verify_data(bool own) {
    bool server_finished = (params.is_client == 0) == own;
    str verify;
    if (tls13) {
        const str& base = server_finished ? server_traffic_secret : client_traffic_secret;
        str key = hkdf_expand_label(base, str("finished"), str(), 32);
        verify = hmac_sha256(key, sha256_digest(transcript));
        return verify;
    }
    const str& label = server_finished ? server_finished_label : client_finished_label;
    if (is_tls12()) verify = prf_tls12(params.master_secret, label, sha256_digest(transcript), 12);
    else verify = prf_tls10(params.master_secret, label, md5_digest(transcript) + sha1_digest(transcript), 12);
    if (secure_renegotiation) {
        if (server_finished) {
            server_verify_data = verify;
            log_data(str("Secure renegotiation server verify data"), verify);
        } else {
            client_verify_data = verify;
            log_data(str("Secure renegotiation client verify data"), verify);
        }
    }
    return verify;
}

str tls::export_keying_material(const str& label, int length) const {
    str seed = params.client_random + params.server_random;
    return is_tls12() ? prf_tls12(params.master_secret, label, seed, length)
                      : prf_tls10(params.master_secret, label, seed, length);
}

void tls::send_finished() {
    finished_pending = false;
    str verify = finished_verify_data(true);
    log_data(str("Send Finished"), verify);
    send_handshake_message(20, verify);
}

void tls::receive_finished(const str& body) {
    log_data(str("Receive Process Finished"), body);
    str expected = finished_verify_data(false);
    if (!constant_time_equal(body, expected)) {
        log(3, "Finished failed");
        send_alert(tls_alert_decrypt_error, 2);
        return;
    }
    handshake_finished = true;
    str message = is_dtls ? str() : str(char(20)) + str(char(0)) + str(char(0)) + str(char(body.length())) + body;
    if (is_dtls) {
        message += char(20);
        message += char(0);
        message += char(0);
        message += char(body.length());
        message += char((receive_message_seq >> 8) & 0xFF);
        message += char(receive_message_seq & 0xFF);
        message += str(char(0), 3);
        message += char(0);
        message += char(0);
        message += char(body.length());
        message += body;
    }
    if (tls13) {
        if (params.is_client) {
            transcript += message;
            transcript_at_finished = transcript;
            send_change_cipher_spec();
            if (client_certificate_requested) {
                send_certificate();
                if (client_certificate_sent) send_certificate_verify(false);
            }
            send_finished();
        }
        set_keys_with_hkdf(false);
        stage = tls_stage::established;
        return;
    }
    transcript += message;
    if (finished_pending) {
        send_change_cipher_spec();
        send_finished();
    }
    stage = tls_stage::established;
    if (is_dtls) {
        srtp_keying_material = export_keying_material(str("EXTRACTOR-dtls_srtp"), 60);
        dtls_keys_ready = true;
        flight_ready = true;
    }
}
