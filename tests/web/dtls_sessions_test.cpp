// The DTLS sessions of browser legs against OpenSSL's DTLS client in the same
// program (memory BIOs, use_srtp): with either SRTP profile the keys the leg
// gets are SSL_export_keying_material's 60 bytes, split by role; a client
// whose certificate is not the one the SDP announced gets no keys; and on a
// fake clock a lost flight goes again after 1, 2 and 4 seconds.
#include "core/callback.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/timer.h"
#include "crypto/certificate_cache.h"
#include "crypto/tls.h"
#include "media/media_fields.h"
#include "media/media_protocol.h"
#include "sip/call_ports.h"
#include "sip/sdp.h"
#include "tests/media/media_test_util.h"
#include "web/dtls_sessions.h"
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <string>
#include <vector>

namespace dtls_sessions_test {

namespace {

std::string text(const str& v) { return std::string(v.data(), size_t(v.length())); }

// "AB:CD:..." of the certificate's SHA-256, as an SDP announces it.
std::string fingerprint_of(X509* cert) {
    unsigned char md[32];
    unsigned int n = 0;
    X509_digest(cert, EVP_sha256(), md, &n);
    static const char d[] = "0123456789ABCDEF";
    std::string f;
    for (unsigned i = 0; i < n; i++) {
        if (i) f += ':';
        f += d[md[i] >> 4];
        f += d[md[i] & 15];
    }
    return f;
}

// OpenSSL's DTLS client with a fresh self-signed P-256 certificate; its
// datagrams go through memory BIOs.
struct openssl_client {
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    BIO* in = nullptr;    // what the client reads (our datagrams)
    BIO* out = nullptr;   // what it writes
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;

    explicit openssl_client(const char* profile) {
        key = EVP_EC_gen("P-256");
        cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("browser"), -1, -1, 0);
        X509_set_issuer_name(cert, X509_get_subject_name(cert));
        X509_sign(cert, key, EVP_sha256());
        ctx = SSL_CTX_new(DTLS_client_method());
        SSL_CTX_use_certificate(ctx, cert);
        SSL_CTX_use_PrivateKey(ctx, key);
        SSL_CTX_set_tlsext_use_srtp(ctx, profile);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        ssl = SSL_new(ctx);
        in = BIO_new(BIO_s_mem());
        out = BIO_new(BIO_s_mem());
        BIO_set_mem_eof_return(in, -1);
        SSL_set_bio(ssl, in, out);
        SSL_set_options(ssl, SSL_OP_NO_QUERY_MTU);
        DTLS_set_link_mtu(ssl, 1400);
        SSL_set_connect_state(ssl);
    }
    ~openssl_client() {
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    std::string fingerprint() const { return fingerprint_of(cert); }
    // The client's next datagrams (one text per write it made).
    std::vector<std::string> step() {
        SSL_do_handshake(ssl);
        std::vector<std::string> sent;
        char buf[4096];
        int n;
        while ((n = BIO_read(out, buf, sizeof buf)) > 0) sent.emplace_back(buf, size_t(n));
        return sent;
    }
    void receive(const std::string& datagram) { BIO_write(in, datagram.data(), int(datagram.size())); }
    std::string exported() {
        unsigned char m[60];
        if (SSL_export_keying_material(ssl, m, 60, "EXTRACTOR-dtls_srtp", 19, nullptr, 0, 0) != 1) return "";
        return std::string(reinterpret_cast<char*>(m), 60);
    }
};

uint64_t fake_now_us = 1000000000;
usec_time fake_now() { return usec_time(fake_now_us); }

class dtls_sessions_test : public media_test::media_dir_test {
protected:
    const char* call_id = "dtls@pbx";
    static inline std::string certificates;
    // The default certificates the sessions take (made by openssl here, so
    // that no key is made by the system under test).
    static void SetUpTestSuite() {
        char t[] = "/tmp/dtls_sessions_XXXXXX";
        certificates = mkdtemp(t);
        std::string cmd = "cd " + certificates + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout " +
                          default_key_file + " -out " + default_certificate_file +
                          " -subj /CN=pbx.test -days 30 2>/dev/null && openssl req -x509 -newkey ec -pkeyopt"
                          " ec_paramgen_curve:P-256 -nodes -keyout " + default_ec_key_file + " -out " +
                          default_ec_certificate_file + " -subj /CN=pbx.test -days 30 2>/dev/null";
        ASSERT_EQ(system(cmd.c_str()), 0) << "openssl is missing (Debian package openssl)";
    }
    static void TearDownTestSuite() {
        certificate_cache_clear();
        std::string cmd = "rm -rf " + certificates;
        (void)system(cmd.c_str());
    }
    void SetUp() override {
        media_dir_test::SetUp();
        ASSERT_TRUE(create_thread_pipes());
        (void)media_test::posted_commands();
        ASSERT_TRUE(certificate_cache_init(str(certificates.c_str())));
    }
    void TearDown() override {
        dtls_sessions_clear();
        scheduler_set_test_source(nullptr);
        close_thread_pipes();
        media_dir_test::TearDown();
    }
    // What the session sent from the media port since the last call.
    std::vector<std::string> sent_datagrams() {
        std::vector<std::string> out;
        for (auto& [tag, f] : media_test::posted_commands())
            if (tag == int(media_command::send_datagram)) out.push_back(text(f.text(media_field::payload)));
        return out;
    }
    void announce(call_port& p, const std::string& fingerprint) {
        std::string sdp_text = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 0\r\n"
                               "c=IN IP4 0.0.0.0\r\na=fingerprint:sha-256 " + fingerprint + "\r\n";
        p.offer.remote_sdp = sdp::from_text(str(sdp_text.c_str()));
    }
    // Datagrams both ways until neither side has more to say.
    void run_handshake(openssl_client& client) {
        for (int round = 0; round < 20; round++) {
            std::vector<std::string> from_client = client.step();
            for (const std::string& d : from_client) dtls_session_feed(str(call_id), str(d.data(), int(d.size())));
            std::vector<std::string> from_us = sent_datagrams();
            for (const std::string& d : from_us) client.receive(d);
            if (from_client.empty() && from_us.empty() && SSL_is_init_finished(client.ssl)) return;
        }
    }
};

TEST_F(dtls_sessions_test, keys_equal_openssl_exported_material_for_both_profiles) {
    struct row {
        const char* profile;
        const char* suite;
    } rows[] = {{"SRTP_AES128_CM_SHA1_80", "AES_CM_128_HMAC_SHA1_80"},
                {"SRTP_AES128_CM_SHA1_32", "AES_CM_128_HMAC_SHA1_32"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.profile);
        openssl_client client(r.profile);
        call_port& p = media_test::call_port_at(3, call_id);
        announce(p, client.fingerprint());
        dtls_session_open(str(call_id), 0);
        EXPECT_TRUE(dtls_session_is_fresh(str(call_id)));
        EXPECT_EQ(dtls_session_fingerprint_text(str(call_id)).length(), 95);
        run_handshake(client);
        ASSERT_TRUE(SSL_is_init_finished(client.ssl));
        EXPECT_FALSE(dtls_session_is_fresh(str(call_id)));
        std::string material = client.exported();
        ASSERT_EQ(material.size(), 60u);
        // The system is the DTLS server: it sends with the server's key and salt.
        const media_crypto& audio = p.offer.security.get().remote_audio_crypto;
        EXPECT_EQ(text(audio.local_key), material.substr(16, 16) + material.substr(46, 14));
        EXPECT_EQ(text(audio.remote_key), material.substr(0, 16) + material.substr(32, 14));
        EXPECT_EQ(text(audio.suite), r.suite);
        EXPECT_EQ(text(p.offer.security.get().remote_video_crypto.local_key), text(audio.local_key));
        // The session's certificate is the one whose fingerprint it gives.
        X509* ours = SSL_get_peer_certificate(client.ssl);
        ASSERT_NE(ours, nullptr);
        EXPECT_EQ(text(dtls_session_fingerprint_text(str(call_id))), fingerprint_of(ours));
        X509_free(ours);
        dtls_session_drop(str(call_id));
        EXPECT_FALSE(dtls_session_exists(str(call_id)));
        call_ports_shutdown();
    }
}

TEST_F(dtls_sessions_test, another_certificate_gets_no_keys) {
    openssl_client client("SRTP_AES128_CM_SHA1_80");
    openssl_client other("SRTP_AES128_CM_SHA1_80");
    call_port& p = media_test::call_port_at(3, call_id);
    announce(p, other.fingerprint());
    dtls_session_open(str(call_id), 0);
    log_clear();
    run_handshake(client);
    ASSERT_TRUE(SSL_is_init_finished(client.ssl));
    EXPECT_TRUE(p.offer.security.get().remote_audio_crypto.remote_key.empty());
    EXPECT_TRUE(test_log::logged("Port 3: DTLS fingerprint mismatch"));
}

TEST_F(dtls_sessions_test, lost_flight_goes_again_after_1_2_4_seconds) {
    // The web area's start names the retransmission timer for the statistics.
    log_clear();
    dtls_sessions_start();
    EXPECT_FALSE(test_log::logged("Callback dtls_session_retransmit not named: unknown name or no function"));
    EXPECT_EQ(text(callback_function_name(callback_function_id(&dtls_session_retransmit))), "dtls_session_retransmit");
    scheduler_set_test_source(fake_now);
    openssl_client client("SRTP_AES128_CM_SHA1_80");
    call_port& p = media_test::call_port_at(3, call_id);
    announce(p, client.fingerprint());
    dtls_session_open(str(call_id), 0);
    // The Client Hello, and (past a cookie exchange) the flight that answers it.
    for (int round = 0; round < 4; round++) {
        for (const std::string& d : client.step()) dtls_session_feed(str(call_id), str(d.data(), int(d.size())));
        std::vector<std::string> ours = sent_datagrams();
        ASSERT_FALSE(ours.empty());
        bool server_hello = false;
        for (const std::string& d : ours) server_hello = server_hello || (d.size() > 13 && d[13] == 2);
        if (server_hello) break;
        for (const std::string& d : ours) client.receive(d);
    }
    // That flight is lost; it goes again 1, 2 and 4 seconds after each send.
    std::string counts = text(callback_statistics_json());
    size_t named = counts.find("\"dtls_session_retransmit\":");
    ASSERT_NE(named, std::string::npos) << counts;
    EXPECT_GT(atoi(counts.c_str() + named + 26), 0) << counts;
    std::vector<std::string> again;
    uint64_t sent_at = fake_now_us;
    for (int wait : {1, 2, 4}) {
        SCOPED_TRACE(wait);
        fake_now_us = sent_at + uint64_t(wait) * 1000000 - 1000;
        control_timer_queue.run_due(fake_now());
        EXPECT_TRUE(sent_datagrams().empty());
        fake_now_us = sent_at + uint64_t(wait) * 1000000 + 1000;
        control_timer_queue.run_due(fake_now());
        again = sent_datagrams();
        EXPECT_FALSE(again.empty());
        sent_at = fake_now_us;
    }
    // The resent flight completes the handshake.
    for (const std::string& d : again) client.receive(d);
    run_handshake(client);
    EXPECT_TRUE(SSL_is_init_finished(client.ssl));
    EXPECT_FALSE(p.offer.security.get().remote_audio_crypto.remote_key.empty());
}

}  // namespace

namespace {

// Once SRTP flows the handshake state goes ("dtlsclean"): the session stays
// with its fingerprint for a new offer, takes no more datagrams, and leaves the
// keys where they are.
TEST_F(dtls_sessions_test, cleanup_keeps_the_fingerprint_and_takes_no_more_datagrams) {
    std::string level_before = std::to_string(log_level(log_sip));
    log_set_level(log_sip, str("9"));
    openssl_client client("SRTP_AES128_CM_SHA1_80");
    call_port& p = media_test::call_port_at(3, call_id);
    announce(p, client.fingerprint());
    dtls_session_open(str(call_id), 0);
    str fingerprint = dtls_session_fingerprint_text(str(call_id));
    run_handshake(client);
    ASSERT_TRUE(SSL_is_init_finished(client.ssl));
    str key = p.offer.security.get().remote_audio_crypto.remote_key;
    ASSERT_FALSE(key.empty());
    log_clear();
    dtls_session_cleanup(str(call_id));
    EXPECT_TRUE(test_log::logged("DTLS dtls@pbx: Cleanup"));
    EXPECT_TRUE(dtls_session_exists(str(call_id)));
    EXPECT_EQ(text(dtls_session_fingerprint_text(str(call_id))), text(fingerprint));
    // A stray Client Hello gets no answer.
    openssl_client late("SRTP_AES128_CM_SHA1_80");
    for (const std::string& d : late.step()) dtls_session_feed(str(call_id), str(d.data(), int(d.size())));
    EXPECT_TRUE(sent_datagrams().empty());
    EXPECT_EQ(text(p.offer.security.get().remote_audio_crypto.remote_key), text(key));
    dtls_session_cleanup(str("no such call"));
    log_set_level(log_sip, str(level_before.c_str()));
}

}  // namespace

}  // namespace dtls_sessions_test
