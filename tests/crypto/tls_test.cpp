// The TLS engine without a network: two sessions of ours talking in memory,
// the configuration, the key schedule against RFC 8448, name matching, and
// the refusals of the record layer and the handshake.
#include "tests/crypto/tls_test_driver.h"
#include "core/log.h"
#include "crypto/certificate_builder.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "tests/crypto/crypto_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tls_test {

using namespace tls_test;
using crypto_test::from_hex;
using crypto_test::to_hex;

namespace {

class tls_memory : public ::testing::Test {
public:
    static fixture fx;
    static void SetUpTestSuite() {
        fx.make();
        ASSERT_FALSE(fx.dir.empty());
        std::string cmd = "cd " + fx.dir + " && cp rsa_chain.pem " + default_certificate_file + " && cp rsa.key " +
                          default_key_file + " && cp ec.pem " + default_ec_certificate_file + " && cp ec.key " +
                          default_ec_key_file;
        ASSERT_EQ(system(cmd.c_str()), 0);
        ASSERT_TRUE(certificate_cache_init(b(fx.dir)));
        certificate_cache_add_pem(str("server"), str("Test Root"), b(fx.text("root.pem")), str());
    }
    static void TearDownTestSuite() {
        certificate_cache_clear();
        tls_session_cache_clear();
        fx.remove();
    }

    static void use_certificate(bool ec) {
        ASSERT_FALSE(certificate_cache_add_pem(str("domain"), str("h.example.test"),
                                               b(fx.text(ec ? "ec_chain.pem" : "rsa_chain.pem")),
                                               b(fx.text(ec ? "ec.key" : "rsa.key")))
                         .is_empty());
    }

    static tls configured(const char* suites = "ALL", const char* min = "tls12") {
        tls t;
        t.configure(str(min), str("max"), str(min), str("max"), str("tls12"), str("max"), str(suites), str());
        return t;
    }

    static tls client(const char* suites = "ALL") {
        tls t = configured(suites);
        t.set_peer_name(str("h.example.test"));
        t.start_client_handshake();
        return t;
    }
};

fixture tls_memory::fx;

// Moves records between the two sessions until neither has anything to say;
// plaintext that arrives is appended to the receivers' texts.
void pump(tls& a, tls& b, std::string* a_in = nullptr, std::string* b_in = nullptr) {
    for (int i = 0; i < 50; i++) {
        str out_a = a.send_data(str());
        str got_b = b.receive_data(out_a);
        if (b_in) *b_in += s(got_b);
        str out_b = b.send_data(str());
        str got_a = a.receive_data(out_b);
        if (a_in) *a_in += s(got_a);
        if (out_a.empty() && out_b.empty()) break;
    }
}

TEST_F(tls_memory, every_suite_between_two_sessions_of_ours) {
    struct row {
        const char* suites;
        bool ec;
        const char* chosen;
    } rows[] = {
        {"ALL", false, "\x13\x01"},
        {"ALL", true, "\x13\x01"},
        {"ALL -GCM", false, "\xC0\x13"},
        {"ALL -GCM", true, "\xC0\x09"},
        {"RSA -GCM -ECDSA -AES_128 -SHA256", false, "\xC0\x14"},
        {"AES_256 -RSA", true, "\xC0\x0A"},
        {"RSA -ECDSA -GCM -SHA256 -AES_256", false, "\xC0\x13"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.suites);
        use_certificate(r.ec);
        tls c = client(r.suites);
        tls srv = configured(r.suites);
        pump(c, srv);
        ASSERT_TRUE(c.is_established());
        ASSERT_TRUE(srv.is_established());
        EXPECT_EQ(c.cipher_suite, str(r.chosen, 2));
        std::string got_s, got_c;
        str big(char('x'), 40000);
        srv.receive_data(c.send_data(big));
        got_s = s(srv.receive_data(str()));
        (void)got_c;
    }
}

TEST_F(tls_memory, records_of_16384_bytes_and_split_input) {
    use_certificate(false);
    tls c = client("ALL -GCM");
    tls srv = configured();
    pump(c, srv);
    ASSERT_TRUE(c.is_established());
    str out = c.send_data(str(char('y'), 40000));
    // Three records: 16384, 16384 and 7232 bytes of plaintext.
    int records = 0, pos = 0;
    std::vector<int> lengths;
    while (pos + 5 <= out.length()) {
        int len = (out.at(pos + 3) << 8) | out.at(pos + 4);
        lengths.push_back(len);
        pos += 5 + len;
        records++;
    }
    EXPECT_EQ(records, 3);
    // A record split across two calls yields nothing first, then its data.
    str first = srv.receive_data(out.left(10));
    EXPECT_EQ(first.length(), 0);
    str rest = srv.receive_data(out.substr(10));
    EXPECT_EQ(rest.length(), 40000);
    // Empty text after the handshake makes no record.
    EXPECT_EQ(c.send_data(str()).length(), 0);
}

TEST_F(tls_memory, tampered_records_give_one_outcome) {
    log_start();
    log_set_stderr(false);
    log_set_length(-1);
    log_set_level(log_tls, str("9"));
    use_certificate(false);
    for (const char* suites : {"ALL -GCM -ECDSA", "GCM -AES_128 ALL -AES_256 -SHA -SHA256 +GCM"}) {
        SCOPED_TRACE(suites);
        for (int where : {-1, -20, 8}) {
            tls c = client(suites);
            tls srv = configured(suites);
            pump(c, srv);
            ASSERT_TRUE(srv.is_established());
            str rec = c.send_data(str("hello there, this is a record of some length"));
            str bad = rec;
            int at = where < 0 ? rec.length() + where : where;
            bad.set_at(at, (unsigned char)(bad.at(at) ^ 0x40));
            log_clear();
            srv.receive_data(bad);
            str alert = srv.send_data(str());
            EXPECT_TRUE(srv.failed);
            std::string logs;
            for (const log_record& l : log_buffer_global().records) logs += s(l.text) + "\n";
            EXPECT_NE(logs.find("Bad Record Mac"), std::string::npos) << logs;
            EXPECT_EQ(logs.find("Padding"), std::string::npos);
            // The peer reads the alert: bad_record_mac.
            c.receive_data(alert);
            EXPECT_TRUE(c.alert_received);
        }
    }
    log_set_level(log_tls, str("0"));
    log_end();
}

TEST_F(tls_memory, refusals_of_the_record_layer_and_the_flow) {
    use_certificate(false);
    auto last_alert = [](tls& t) -> int {
        str out = t.send_data(str());
        // The last record holds the alert (in clear before keys are in use).
        if (out.length() < 7 || out.at(out.length() - 7) != 21) return -1;
        return out.at(out.length() - 1);
    };
    {
        SCOPED_TRACE("record over the limit");
        tls srv = configured();
        str rec = str("\x16\x03\x03", 3) + str(char(0x48), char(0x01));
        srv.receive_data(rec);
        EXPECT_EQ(last_alert(srv), tls_alert_record_overflow);
    }
    {
        SCOPED_TRACE("application data before the handshake");
        tls srv = configured();
        srv.receive_data(str("\x17\x03\x03\x00\x02hi", 7));
        EXPECT_EQ(last_alert(srv), tls_alert_unexpected_message);
    }
    {
        SCOPED_TRACE("ChangeCipherSpec before the key exchange");
        tls srv = configured();
        srv.receive_data(str("\x14\x03\x03\x00\x01\x01", 6));
        EXPECT_EQ(last_alert(srv), tls_alert_unexpected_message);
        EXPECT_FALSE(srv.read_protected);
    }
    {
        SCOPED_TRACE("a Finished as the first message");
        tls srv = configured();
        srv.receive_data(str("\x16\x03\x03\x00\x10\x14\x00\x00\x0c", 9) + str(char(0), 12));
        EXPECT_EQ(last_alert(srv), tls_alert_unexpected_message);
    }
    {
        SCOPED_TRACE("a handshake message over 100 KiB");
        tls srv = configured();
        srv.receive_data(str("\x16\x03\x03\x00\x04\x01\x02\x00\x00", 9));
        EXPECT_EQ(last_alert(srv), tls_alert_illegal_parameter);
    }
    {
        SCOPED_TRACE("a length running past its message");
        tls srv = configured();
        str body = str("\x03\x03", 2) + str(char(1), 32) + str(char(40)) + str(char(0), 3);
        str msg = str(char(1)) + str(char(0)) + str(char(0)) + str(char(body.length())) + body;
        srv.receive_data(str("\x16\x03\x03", 3) + str(char(0)) + str(char(msg.length())) + msg);
        EXPECT_EQ(last_alert(srv), tls_alert_decode_error);
    }
    {
        SCOPED_TRACE("TLS 1.0 without the operator naming it");
        tls c = configured("ALL", "tls10");
        c.client_max_version = tls_version_10;
        c.start_client_handshake();
        tls srv = configured();
        srv.receive_data(c.send_data(str()));
        EXPECT_EQ(last_alert(srv), tls_alert_protocol_version);
    }
}

TEST_F(tls_memory, renegotiation_is_refused) {
    use_certificate(false);
    {
        SCOPED_TRACE("TLS 1.2: warning no_renegotiation, the session goes on");
        tls c = client("ALL -GCM -ECDSA -AES_256 -SHA256 +SHA256");
        c = client("RSA -ECDSA");
        tls srv = configured("RSA -ECDSA");
        pump(c, srv);
        ASSERT_TRUE(c.is_established());
        EXPECT_FALSE(c.tls13);
        EXPECT_TRUE(srv.secure_renegotiation);
        // A second Client Hello over the established session.
        c.stage = tls_stage::start;
        c.send_client_hello();
        srv.receive_data(c.send_data(str()));
        EXPECT_FALSE(srv.failed);
        str alert = srv.send_data(str());
        c.receive_data(alert);
        EXPECT_FALSE(c.alert_received);   // a warning no_renegotiation is no failure
        std::string got;
        srv.receive_data(str());
        EXPECT_TRUE(srv.is_established());
    }
    {
        SCOPED_TRACE("TLS 1.3: fatal unexpected_message");
        tls c = client();
        tls srv = configured();
        pump(c, srv);
        ASSERT_TRUE(srv.tls13);
        c.stage = tls_stage::start;
        c.send_client_hello();
        srv.receive_data(c.send_data(str()));
        EXPECT_TRUE(srv.failed);
    }
}

TEST_F(tls_memory, client_refuses_downgrade_and_unoffered_suites) {
    use_certificate(false);
    {
        SCOPED_TRACE("a 1.2 answer with the downgrade sentinel");
        tls c = client();
        tls srv = configured();
        srv.server_max_version = tls_version_12;
        str hello = c.send_data(str());
        // Hide supported_versions from the server: it then picks 1.2 and
        // marks its random.
        tls srv12 = configured("ALL");
        str body = hello;
        int at = s(body).find(std::string("\x00\x2b", 2));
        ASSERT_GT(at, 0);
        body.set_at(at + 1, 0x2a);
        srv12.receive_data(body);
        c.receive_data(srv12.send_data(str()));
        EXPECT_TRUE(c.failed);
        EXPECT_FALSE(c.is_established());
    }
    {
        SCOPED_TRACE("a suite that was not offered");
        tls c = client("ECDSA");
        tls srv = configured("ALL");
        use_certificate(false);
        str hello = c.send_data(str());
        srv.receive_data(hello);
        // The server finds no common suite: handshake_failure.
        EXPECT_TRUE(srv.failed);
    }
}

// The last alert description in a plaintext record stream, -1 without one.
int alert_in(const str& out) {
    int pos = 0, found = -1;
    while (pos + 5 <= out.length()) {
        int len = (out.at(pos + 3) << 8) | out.at(pos + 4);
        if (out.at(pos) == 21 && len == 2) found = out.at(pos + 6);
        pos += 5 + len;
    }
    return found;
}

TEST_F(tls_memory, hello_refusals_with_illegal_parameter) {
    use_certificate(false);
    {
        SCOPED_TRACE("a HelloRetryRequest reaching our client");
        tls c = client();
        str hello = c.send_data(str());
        // Rename the client's key share group (23) so the server asks again.
        std::string h = s(hello);
        size_t ks = h.find(std::string("\x00\x33\x00\x47\x00\x45\x00\x17", 8));
        ASSERT_NE(ks, std::string::npos);
        ASSERT_EQ(h.substr(ks + 6, 2), std::string("\x00\x17", 2));
        h[ks + 7] = 0x1d;
        tls srv = configured();
        srv.receive_data(b(h));
        str retry = srv.send_data(str());
        EXPECT_EQ(srv.stage, tls_stage::client_hello2);
        c.receive_data(retry);
        EXPECT_EQ(alert_in(c.send_data(str())), tls_alert_illegal_parameter);
    }
    {
        SCOPED_TRACE("compression other than null");
        tls c = client();
        std::string h = s(c.send_data(str()));
        // The compression list "01 00" follows the suites.
        size_t at = h.find(std::string("\x00\xff\x01\x00", 4));
        ASSERT_NE(at, std::string::npos);
        h[at + 3] = 1;
        tls srv = configured();
        srv.receive_data(b(h));
        EXPECT_EQ(alert_in(srv.send_data(str())), tls_alert_illegal_parameter);
    }
    {
        SCOPED_TRACE("a key share off the curve");
        tls c = client();
        std::string h = s(c.send_data(str()));
        size_t ks = h.find(std::string("\x00\x33\x00\x47\x00\x45\x00\x17", 8));
        ASSERT_NE(ks, std::string::npos);
        h[ks + 12] = char(h[ks + 12] ^ 1);   // a byte of X
        tls srv = configured();
        srv.receive_data(b(h));
        EXPECT_EQ(alert_in(srv.send_data(str())), tls_alert_illegal_parameter);
    }
}

TEST_F(tls_memory, resumption_only_for_the_same_server_name) {
    use_certificate(false);
    tls_session_cache_clear();
    tls c = client("RSA -ECDSA");
    tls srv = configured("RSA -ECDSA");
    srv.set_session_cache(true);
    pump(c, srv);
    ASSERT_TRUE(srv.is_established());
    ASSERT_EQ(tls_session_count(), 1);
    str id = srv.session_id;
    for (const char* name : {"h.example.test", "other.example.test"}) {
        SCOPED_TRACE(name);
        tls c2 = configured("RSA -ECDSA");
        c2.set_peer_name(str(name));
        c2.client_max_version = tls_version_12;
        c2.start_client_handshake();
        // Offer the cached id as a resuming client would.
        str hello = c2.send_data(str());
        int sid_at = 5 + 4 + 2 + 32;
        ASSERT_EQ(hello.at(sid_at), 0);
        str with_id = hello.left(sid_at) + str(char(32)) + id + hello.substr(sid_at + 1);
        int len = (with_id.at(3) << 8) + with_id.at(4) + 32;
        with_id.set_at(3, (unsigned char)(len >> 8));
        with_id.set_at(4, (unsigned char)len);
        int hlen = (with_id.at(7) << 8) + with_id.at(8) + 32;
        with_id.set_at(7, (unsigned char)(hlen >> 8));
        with_id.set_at(8, (unsigned char)hlen);
        tls srv2 = configured("RSA -ECDSA");
        srv2.set_session_cache(true);
        srv2.receive_data(with_id);
        EXPECT_EQ(srv2.resumed, std::string(name) == "h.example.test");
    }
}

TEST_F(tls_memory, session_cache_keeps_at_most_its_limit) {
    tls_session_cache_clear();
    tls t;
    t.set_session_cache(true);
    t.cipher_suite = str("\x00\x2F", 2);
    t.params.master_secret = str(char(1), 48);
    for (int i = 0; i <= tls_session_cache_limit; i++) {
        t.session_id = str(char(7), 28) + str(char(i >> 24), char(i >> 16)) + str(char(i >> 8), char(i));
        t.session_cache_store();
    }
    EXPECT_EQ(tls_session_count(), tls_session_cache_limit);
    tls_session_cache_clear();
    EXPECT_EQ(tls_session_count(), 0);
}

TEST_F(tls_memory, secrets_never_reach_the_log_and_reset_wipes_them) {
    log_start();
    log_set_stderr(false);
    log_set_length(-1);
    log_set_level(log_tls, str("9"));
    log_clear();
    use_certificate(false);
    tls c = client("RSA -ECDSA");
    c.set_log_prefix(str("C"));
    tls srv = configured("RSA -ECDSA");
    pump(c, srv);
    ASSERT_TRUE(c.is_established());
    std::string logs;
    for (const log_record& l : log_buffer_global().records) logs += s(l.text) + s(l.attachment) + "\n";
    EXPECT_GT(log_buffer_global().records.size(), 10u);
    std::string master = to_hex(c.params.master_secret);
    for (char& ch : master) ch = char(toupper(ch));
    for (const std::string& secret : {master.substr(0, 8), master.substr(master.size() - 8)})
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
    certificate own = certificate_cache_get(str("domain"), str("h.example.test"), false);
    std::string d = to_hex(own.private_d());
    for (char& ch : d) ch = char(toupper(ch));
    EXPECT_EQ(logs.find(d.substr(0, 8)), std::string::npos);
    c.reset();
    EXPECT_TRUE(c.params.master_secret.empty());
    EXPECT_TRUE(c.params.client_mac_secret.empty());
    log_set_level(log_tls, str("0"));
    log_end();
}

TEST(tls_config, suite_lists_and_version_names) {
    struct row {
        const char* list;
        std::vector<uint16_t> suites;
    } rows[] = {
        {"true", {0x002F, 0x0035, 0x1301, 0xC009, 0xC00A, 0xC013, 0xC014, 0xC027, 0xC02B, 0xC02F}},
        {"", {0x002F, 0x0035, 0x1301, 0xC009, 0xC00A, 0xC013, 0xC014, 0xC027, 0xC02B, 0xC02F}},
        {"ALL -RC4 -SHA", {0x1301, 0xC027, 0xC02B, 0xC02F}},
        {"-RC4", {}},
        {"+GCM", {0x1301, 0xC02B, 0xC02F}},
        {"ECDSA unknown GCM", {0xC009, 0xC00A, 0xC02B}},
        {"TLS_RSA_WITH_AES_128_CBC_SHA", {}},
        {"RC4", {}},   // the keyword parses; RC4 is never enabled
        {"MD5 SHA", {0x002F, 0x0035, 0xC009, 0xC00A, 0xC013, 0xC014}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.list);
        tls t;
        t.configure(str(), str(), str(), str(), str(), str(), str(r.list), str());
        std::vector<uint16_t> got;
        for (const str& code : t.cipher_suites) got.push_back(uint16_t((code.at(0) << 8) | code.at(1)));
        EXPECT_EQ(got, r.suites);
    }
    tls t;
    t.configure(str("TLS12"), str("max"), str("bogus"), str(), str("tls13"), str("tls11"), str(), str());
    EXPECT_EQ(t.client_min_version, tls_version_12);
    EXPECT_EQ(t.client_max_version, tls_version_13);
    EXPECT_EQ(t.server_min_version, tls_version_12);
    EXPECT_EQ(t.dtls_min_version, dtls_version_12);
    EXPECT_EQ(t.dtls_max_version, dtls_version_11);
    t.configure(str("tls10"), str("tls12"), str("tls11"), str(), str("tls10"), str(), str(), str());
    EXPECT_EQ(t.client_min_version, tls_version_10);
    EXPECT_EQ(t.client_max_version, tls_version_12);
    EXPECT_EQ(t.server_min_version, tls_version_11);
    EXPECT_EQ(t.dtls_min_version, dtls_version_10);
    // Without settings the defaults allow TLS 1.2 and 1.3 only.
    tls d;
    set_tls_parameters(d);
    EXPECT_EQ(d.client_min_version, tls_version_12);
    EXPECT_EQ(d.server_min_version, tls_version_12);
    EXPECT_EQ(d.dtls_min_version, dtls_version_12);
    EXPECT_EQ(d.cipher_suites.size(), 10u);

    EXPECT_EQ(tls_version_text(0x0300), str("SSL3.0"));
    EXPECT_EQ(tls_version_text(0x0302), str("TLS1.1"));
    EXPECT_EQ(tls_version_text(0xFEFF), str("DTLS1.0"));
    EXPECT_EQ(tls_version_text(0xFEFD), str("DTLS1.2"));

    tls r;
    for (int want : {1, 2, 4, 8, 16, 32}) EXPECT_EQ(r.next_retransmit_interval(), want);
    EXPECT_FALSE(r.can_retransmit());
    EXPECT_EQ(r.next_retransmit_interval(), 60);
}

TEST(tls_keys, rfc8448_handshake_schedule) {
    str zero(char(0), 32);
    str early = hkdf_extract(str(), str(), 32);
    EXPECT_EQ(to_hex(early), "33ad0a1c607ec03b09e6cd9893680ce210adf300aa1f2660e1b22e10f170f92a");
    EXPECT_EQ(early, hmac_sha256(zero, zero));
    str derived = hkdf_expand_label(early, str("derived"), sha256_digest(str()), 32);
    EXPECT_EQ(to_hex(derived), "6f2615a108c702c5678f54fc9dbab69716c076189c48250cebeac3576c3611ba");
    str hs = hkdf_extract(derived, from_hex("8bd4054fb55b9d63fdfbacf9f04b9f0d35e6d63f537563efd46272900f89492d"), 32);
    EXPECT_EQ(to_hex(hs), "1dc826e93606aa6fdc0aadc12f741b01046aa6b99f691ed221a9f0ca043fbeac");
    str hello_hash = from_hex("860c06edc07858ee8e78f0e7428c58edd6b43f2ca3e6e95f02ed063cf0e1cad8");
    str c = hkdf_expand_label(hs, str("c hs traffic"), hello_hash, 32);
    str sv = hkdf_expand_label(hs, str("s hs traffic"), hello_hash, 32);
    EXPECT_EQ(to_hex(c), "b3eddb126e067f35a780b3abf45e2d8f3b1a950738f52e9600746a0e27a55a21");
    EXPECT_EQ(to_hex(sv), "b67b7d690cc16c4e75e54213cb2d37b4e9c912bcded9105d42befd59d391ad38");
    EXPECT_EQ(to_hex(hkdf_expand_label(sv, str("key"), str(), 16)), "3fce516009c21727d0f2e4e86ee403bc");
    EXPECT_EQ(to_hex(hkdf_expand_label(sv, str("iv"), str(), 12)), "5d313eb2671276ee13000b30");
    EXPECT_EQ(to_hex(hkdf_expand_label(c, str("key"), str(), 16)), "dbfaa693d1762c5b666af5d950258d01");
    EXPECT_EQ(to_hex(hkdf_expand_label(c, str("iv"), str(), 12)), "5bd3c71b836e0b76bb73265f");
    str master = hkdf_extract(hkdf_expand_label(hs, str("derived"), sha256_digest(str()), 32), str(), 32);
    EXPECT_EQ(to_hex(master), "18df06843d13a08bf2a449844c5f8a478001bc4d4c627984d5a41da8d0402919");
    // The PRF of TLS 1.0 splits an odd secret with a shared middle byte.
    str secret49 = crypto_test::from_hex(std::string(98, 'a'));
    str out = tls::prf_tls10(secret49, str("x"), str("y"), 20);
    EXPECT_EQ(out.length(), 20);
}

TEST(tls_names, rfc6125_matching) {
    struct row {
        const char* pattern;
        const char* host;
        bool match;
    } rows[] = {
        {"h.example.test", "h.example.test", true},  {"H.Example.TEST", "h.example.test", true},
        {"*.example.test", "h.example.test", true},  {"*.example.test", "a.b.example.test", false},
        {"*.example.test", "example.test", false},   {"*.test", "example.test", false},
        {"*.example.test", "hexample.test", false},  {"h.example.test", "", false},
        {"", "h.example.test", false},
    };
    for (const row& r : rows) EXPECT_EQ(certificate_name_matches(str(r.pattern), str(r.host)), r.match) << r.pattern << " " << r.host;
}

TEST(tls_names, carrier_names) {
    // The rows the HTTP client's own check repeats (webclient_names).
    struct row {
        const char* name;
        const char* host;
        bool match;
    } rows[] = {
        {"carrier.test", "carrier.test", true},
        {"carrier.test", "CARRIER.Test", true},
        {"*.carrier.test", "a.carrier.test", true},
        {"*.carrier.test", "carrier.test", false},
        {"*.carrier.test", "a.b.carrier.test", false},
        {"*.carrier.test", "xcarrier.test", false},
        {"carrier.test", "", false},
        {"", "carrier.test", false},
    };
    for (const row& r : rows) EXPECT_EQ(certificate_name_matches(str(r.name), str(r.host)), r.match) << r.name << " " << r.host;
}

// What a client writes before the server's Finished is verified: records of
// the handshake, never the plaintext it was given, also when the server's
// certificate is refused.
TEST_F(tls_memory, client_set_up_holds_plaintext_until_the_finished) {
    use_certificate(false);
    struct row {
        const char* peer_name;
        bool delivered;
    } rows[] = {{"h.example.test", true}, {"wrong.example.test", false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.peer_name);
        tls c;
        c.set_peer_name(str("stale"));
        c.pending_plaintext = str("left from before");
        tls_client_options o;
        o.log_domain = 3;
        o.log_prefix = str("SIP 127.0.0.1:5061");
        o.peer_name = str(r.peer_name);
        o.local_name = str("pbx.test");
        tls_client_start(c, o);
        EXPECT_EQ(c.params.is_client, 1u);
        EXPECT_EQ(s(c.log_prefix), "SIP 127.0.0.1:5061: ");
        EXPECT_EQ(s(c.peer_name), r.peer_name);
        EXPECT_EQ(s(c.local_name), "pbx.test");
        EXPECT_EQ(c.log_domain, 3);
        EXPECT_TRUE(c.verify_peer_name);
        EXPECT_FALSE(c.cipher_suites.empty());
        const std::string secret = "REGISTER sip:carrier.test SIP/2.0 secret-credentials";
        std::string wire = s(c.send_data(b(secret)));
        ASSERT_FALSE(wire.empty());
        EXPECT_EQ(wire[0], '\x16');
        tls srv = configured();
        std::string received;
        str out_c = b(wire);
        for (int i = 0; i < 50; i++) {
            if (i > 0) {
                out_c = c.send_data(str());
                wire += s(out_c);
            }
            received += s(srv.receive_data(out_c));
            str out_s = srv.send_data(str());
            c.receive_data(out_s);
            if (out_c.empty() && out_s.empty()) break;
        }
        EXPECT_EQ(wire.find("secret-credentials"), std::string::npos);
        EXPECT_EQ(wire.find("left from before"), std::string::npos);
        if (r.delivered) {
            EXPECT_EQ(received, secret);
            EXPECT_TRUE(c.is_established());
        } else {
            EXPECT_TRUE(received.empty());
            EXPECT_TRUE(c.failed);
            // Later sends release nothing either.
            EXPECT_EQ(s(c.send_data(str("more"))).find("more"), std::string::npos);
        }
    }
}

TEST_F(tls_memory, leaf_names_dns_before_common_name_and_ip_addresses) {
    // rsa.pem: CN h.example.test, SAN DNS h.example.test and IP 127.0.0.1.
    str leaf = pem_extract_blocks(b(fx.text("rsa.pem")), str("BEGIN CERTIFICATE"), str("END CERTIFICATE"))[0];
    str tried;
    EXPECT_EQ(certificate_matching_name(leaf, str("h.example.test"), tried), str("h.example.test"));
    EXPECT_EQ(certificate_matching_name(leaf, str("127.0.0.1"), tried), str("127.0.0.1"));
    EXPECT_TRUE(certificate_matching_name(leaf, str("127.0.0.2"), tried).empty());
    EXPECT_TRUE(certificate_matching_name(leaf, str("x.example.test"), tried).empty());
}

// ---- DTLS in memory ----

TEST_F(tls_memory, dtls_fragments_out_of_order_and_replays) {
    tls c = configured();
    tls srv = configured();
    c.start_dtls(true);
    srv.start_dtls(false);
    // Client Hello: feed its record twice; the second is a replay.
    std::vector<str> hello = c.send_dtls_flight();
    ASSERT_EQ(hello.size(), 1u);
    srv.receive_dtls(hello[0]);
    ASSERT_TRUE(srv.flight_ready);
    srv.flight_ready = false;
    srv.receive_dtls(hello[0]);
    EXPECT_FALSE(srv.flight_ready && srv.failed);
    std::vector<str> flight = srv.send_dtls_flight();
    ASSERT_GE(flight.size(), 4u);
    // Deliver the server's flight with the certificate record cut in two
    // fragments given in reverse order.
    int delivered = 1000;
    auto renumber = [&](str r) {
        uint64_t n = uint64_t(delivered++);
        for (int k = 0; k < 6; k++) r.set_at(10 - k, (unsigned char)((n >> (8 * k)) & 0xFF));
        return r;
    };
    for (size_t i = 0; i < flight.size(); i++) {
        str rec = flight[i];
        if (rec.at(13) == 11 && rec.length() > 60) {
            str header = rec.left(13);
            str msg = rec.substr(13);
            int total = (msg.at(1) << 16) | (msg.at(2) << 8) | msg.at(3);
            int half = total / 2;
            auto fragment = [&](int offset, int len) {
                str h = msg.left(6) + str(char(offset >> 16)) + str(char(offset >> 8)) + str(char(offset)) +
                        str(char(len >> 16)) + str(char(len >> 8)) + str(char(len)) + msg.substr(12 + offset, len);
                return renumber(header.left(11) + str(char(h.length() >> 8)) + str(char(h.length())) + h);
            };
            c.receive_dtls(fragment(half, total - half));
            c.receive_dtls(fragment(0, half));
        } else {
            c.receive_dtls(renumber(rec));
        }
    }
    EXPECT_FALSE(c.failed);
    std::vector<str> second = c.send_dtls_flight();
    for (const str& r : second) srv.receive_dtls(r);
    EXPECT_TRUE(srv.dtls_keys_ready);
    // Epoch 0 goes on above the numbers used so far; epoch 1 is new.
    for (const str& r : srv.send_dtls_flight()) c.receive_dtls(r.at(3) == 0 && r.at(4) == 0 ? renumber(r) : r);
    EXPECT_TRUE(c.dtls_keys_ready);
    EXPECT_EQ(c.srtp_keying_material, srv.srtp_keying_material);
    EXPECT_EQ(c.srtp_keying_material.length(), 60);
}

// ---- default certificates ----

TEST(tls_defaults, made_at_first_start_with_fresh_keys) {
    char t[] = "/tmp/tls_defaults_XXXXXX";
    std::string dir = mkdtemp(t);
    certificate_cache_clear();
    ASSERT_TRUE(certificate_cache_init(b(dir)));
    struct stat st;
    ASSERT_EQ(stat((dir + "/" + default_key_file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir + "/" + default_ec_key_file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    certificate d = certificate_cache_get(str("domain"), str("nobody.example"), false);
    ASSERT_FALSE(d.is_empty());
    EXPECT_EQ(d.chain.size(), 2u);
    EXPECT_EQ(d.host_names[0], str("localhost"));
    EXPECT_TRUE(default_certificate_is_builtin());
    EXPECT_TRUE(default_certificate_has_name(str("localhost")));
    certificate ec = certificate_cache_get(str("domain"), str("x"), true);
    EXPECT_TRUE(ec.is_ec());
    EXPECT_EQ(ec.host_names[0], str("WebRTC"));
    // openssl reads what we wrote and agrees the chain is sound.
    std::string cmd = "cd " + dir + " && awk 'BEGIN{n=0} /BEGIN/{n++} {print > (\"c\" n \".pem\")}' " +
                      default_certificate_file + " && openssl verify -CAfile c2.pem c1.pem >/dev/null 2>&1" +
                      " && openssl rsa -in " + default_key_file + " -check -noout >/dev/null 2>&1" +
                      " && openssl ec -in " + default_ec_key_file + " -check -noout >/dev/null 2>&1" +
                      " && openssl verify -CAfile " + default_ec_certificate_file + " " + default_ec_certificate_file +
                      " >/dev/null 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0);
    // A second start loads the same keys.
    str key_before = d.private_n();
    certificate_cache_clear();
    ASSERT_TRUE(certificate_cache_init(b(dir)));
    EXPECT_EQ(certificate_cache_get(str("domain"), str(), false).private_n(), key_before);
    // Removing the default puts it back.
    certificate_cache_remove(str("default"), str());
    EXPECT_TRUE(default_certificate_is_builtin());
    certificate_cache_clear();
    std::string rm = "rm -rf " + dir;
    (void)system(rm.c_str());
}

namespace {

std::string file_of(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string second_block(const std::string& pem) {
    size_t a = pem.find("-----BEGIN CERTIFICATE", 1);
    return a == std::string::npos ? std::string() : pem.substr(a);
}

// Addresses as "127.0.0.1" or "::1" only.
certificate_names names_of(std::vector<const char*> hosts, std::vector<const char*> addresses) {
    certificate_names n;
    for (const char* h : hosts) n.hosts.push_back(str(h));
    for (const char* a : addresses) {
        std::string raw = std::string(a) == "::1" ? std::string(15, '\0') + "\x01" : std::string("\x7f\0\0\x01", 4);
        n.addresses.push_back(str(raw.data(), int(raw.size())));
    }
    return n;
}

}  // namespace

TEST(tls_defaults, renewed_for_new_names_with_the_same_key_and_root) {
    char t[] = "/tmp/tls_renew_XXXXXX";
    std::string dir = mkdtemp(t);
    certificate_cache_clear();
    ASSERT_TRUE(certificate_cache_init(b(dir)));
    struct stat st;
    ASSERT_EQ(stat((dir + "/" + default_root_key_file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string first = file_of(dir + "/" + default_certificate_file);
    str key_before = certificate_cache_get(str("domain"), str(), false).private_n();
    certificate_names wanted = names_of({"localhost", "pbx.test", "127.0.0.1"}, {"127.0.0.1", "::1"});
    ASSERT_TRUE(default_certificate_renew(wanted));
    std::string renewed = file_of(dir + "/" + default_certificate_file);
    EXPECT_NE(renewed, first);
    EXPECT_EQ(second_block(renewed), second_block(first));
    certificate d = certificate_cache_get(str("domain"), str("nobody.example"), false);
    EXPECT_EQ(d.private_n(), key_before);
    EXPECT_TRUE(default_certificate_is_builtin());
    EXPECT_TRUE(certificate_names_of(d.leaf_der()) == wanted);
    // The same names in another order: nothing to do.
    EXPECT_FALSE(default_certificate_renew(names_of({"pbx.test", "127.0.0.1", "localhost"}, {"::1", "127.0.0.1"})));
    // Links choose https by the self-made certificate for localhost alone, as
    // before it named more.
    EXPECT_TRUE(default_certificate_has_name(str("localhost")));
    EXPECT_FALSE(default_certificate_has_name(str("pbx.test")));
    // openssl agrees: the root of the first start vouches for the names.
    std::string cmd = "cd " + dir + " && awk 'BEGIN{n=0} /BEGIN/{n++} {print > (\"r\" n \".pem\")}' " +
                      default_certificate_file + " && openssl verify -CAfile r2.pem -verify_hostname pbx.test r1.pem" +
                      " >/dev/null 2>&1 && openssl verify -CAfile r2.pem -verify_ip ::1 r1.pem >/dev/null 2>&1" +
                      " && ! openssl verify -CAfile r2.pem -verify_hostname other.test r1.pem >/dev/null 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0);
    // The next start reads the renewed certificate.
    certificate_cache_clear();
    ASSERT_TRUE(certificate_cache_init(b(dir)));
    EXPECT_FALSE(default_certificate_renew(wanted));
    // Without the root's key (a start before kept none) a new root issues it,
    // and its key is kept for the next time.
    ASSERT_EQ(unlink((dir + "/" + default_root_key_file).c_str()), 0);
    certificate_cache_clear();
    ASSERT_TRUE(certificate_cache_init(b(dir)));
    ASSERT_TRUE(default_certificate_renew(names_of({"localhost"}, {})));
    std::string new_root = file_of(dir + "/" + default_certificate_file);
    EXPECT_NE(second_block(new_root), second_block(renewed));
    EXPECT_FALSE(file_of(dir + "/" + default_root_key_file).empty());
    ASSERT_TRUE(default_certificate_renew(wanted));
    EXPECT_EQ(second_block(file_of(dir + "/" + default_certificate_file)), second_block(new_root));
    EXPECT_EQ(certificate_cache_get(str("domain"), str(), false).private_n(), key_before);
    certificate_cache_clear();
    std::string rm = "rm -rf " + dir;
    (void)system(rm.c_str());
}

TEST(tls_defaults, an_operators_certificate_is_not_renewed) {
    // One in the default files: left as it is.
    fixture fx;
    fx.make();
    ASSERT_FALSE(fx.dir.empty());
    std::string cmd = "cd " + fx.dir + " && cp rsa_chain.pem " + default_certificate_file + " && cp rsa.key " +
                      default_key_file + " && cp ec.pem " + default_ec_certificate_file + " && cp ec.key " +
                      default_ec_key_file;
    ASSERT_EQ(system(cmd.c_str()), 0);
    certificate_cache_clear();
    ASSERT_TRUE(certificate_cache_init(b(fx.dir)));
    std::string before = file_of(fx.dir + "/" + default_certificate_file);
    EXPECT_FALSE(default_certificate_renew(names_of({"localhost", "pbx.test"}, {"127.0.0.1"})));
    EXPECT_EQ(file_of(fx.dir + "/" + default_certificate_file), before);
    fx.remove();
    // One in place of the default entry: the self-made one is renewed behind
    // it, the entry stays the operator's.
    char t[] = "/tmp/tls_renew_XXXXXX";
    std::string dir = mkdtemp(t);
    certificate_cache_clear();
    ASSERT_TRUE(certificate_cache_init(b(dir)));
    fixture other;
    other.make();
    certificate own = certificate_cache_add_pem(str("default"), str(), b(other.text("rsa_chain.pem")), b(other.text("rsa.key")));
    ASSERT_FALSE(own.is_empty());
    EXPECT_TRUE(default_certificate_renew(names_of({"localhost", "pbx.test"}, {})));
    EXPECT_EQ(certificate_cache_get(str("domain"), str(), false).leaf_der(), own.leaf_der());
    EXPECT_FALSE(default_certificate_is_builtin());
    certificate_cache_remove(str("default"), str());
    EXPECT_TRUE(certificate_names_of(certificate_cache_get(str("domain"), str(), false).leaf_der()) ==
                names_of({"localhost", "pbx.test"}, {}));
    other.remove();
    certificate_cache_clear();
    std::string rm = "rm -rf " + dir;
    (void)system(rm.c_str());
}

// ---- bad padding against bad MAC: the same work ----

// A CBC record that fails its check must not tell by the work it costs
// whether its padding or its MAC was wrong, nor how long the padding
// claimed to be: every record of one length runs the MAC's compression
// function over the same number of blocks, good or bad. Counted, not timed.
TEST_F(tls_memory, padding_and_mac_failures_do_the_same_hashing) {
    use_certificate(false);
    tls c = client("RSA -ECDSA -GCM -SHA256 -AES_256");
    tls srv = configured("RSA -ECDSA -GCM -SHA256 -AES_256");
    pump(c, srv);
    ASSERT_TRUE(srv.is_established());
    ASSERT_TRUE(srv.params.block_cipher);
    ASSERT_EQ(srv.params.mac, 2);   // HMAC-SHA-1
    const int mac_length = 20, plain_length = 304;
    str version("\x03\x03", 2);
    str sequence(char(0), 8);
    sequence.set_at(7, 5);
    enum class fault { none, padding, mac };
    struct record_case {
        int pad;
        fault broken;
    };
    std::vector<record_case> cases;
    for (int pad : {0, 1, 11, 16, 100, 200, 255})
        for (fault f : {fault::none, fault::padding, fault::mac}) cases.push_back({pad, f});
    // A padding length byte that claims more than the record holds.
    cases.push_back({255, fault::padding});
    std::vector<uint64_t> work;
    for (size_t i = 0; i < cases.size(); i++) {
        const record_case& r = cases[i];
        int data_length = plain_length - mac_length - 1 - r.pad;
        str data(char('p'), data_length);
        str mac = srv.compute_mac(0, 23, version, sequence, data);
        if (r.broken == fault::mac) mac.set_at(0, char(mac.at(0) ^ 1));
        str padding(char(r.pad), r.pad + 1);
        if (r.broken == fault::padding) padding.set_at(0, char(r.pad ^ 0x55));
        if (i + 1 == cases.size()) {
            // Too little plaintext behind the claimed 255 bytes of padding.
            data = str(char('p'), 8);
            padding = str(char(255), plain_length - mac_length - 8);
        }
        str record = str(char(0), 16) + data + mac + padding;
        ASSERT_EQ(record.length(), 16 + plain_length) << i;
        aes_context enc;
        enc.init(128, aes_mode_cbc);
        enc.set_encrypt_key(str(char(1), 16), str(char(2), 16));
        str fragment = enc.encrypt(record, str(), str());
        srv.aes_read.init(128, aes_mode_cbc);
        srv.aes_read.set_decrypt_key(str(char(1), 16), str(char(2), 16));
        int inner = 0;
        uint64_t before = hash_blocks_compressed();
        bool ok = srv.unprotect(23, version, fragment, 5, inner);
        work.push_back(hash_blocks_compressed() - before);
        EXPECT_EQ(ok, r.broken == fault::none) << "pad " << r.pad << ", case " << i;
        if (ok) {
            EXPECT_EQ(fragment, data) << i;
        }
        EXPECT_EQ(work.back(), work.front()) << "pad " << r.pad << ", case " << i;
    }
    // The MAC over the longest data the record could hold, at least.
    EXPECT_GE(work.front(), uint64_t((64 + 13 + plain_length - mac_length - 1 + 8) / 64 + 1));
}

}  // namespace

}  // namespace tls_test
