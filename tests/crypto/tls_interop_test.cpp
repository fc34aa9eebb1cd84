// Our TLS engine against real peers over loopback: openssl s_client and
// s_server, gnutls-cli and gnutls-serv, every suite in both roles, with
// 100 KB moved each way; resumption, refusals, and DTLS-SRTP key export
// compared with OpenSSL's.
#include "tests/crypto/tls_test_driver.h"
#include "tests/common/text_match.h"

#include <gtest/gtest.h>

namespace tls_interop_test {

using namespace tls_test;

namespace {

// Holds what the tests share: the certificate directory, the payload, and the process-wide
// certificate cache. Tests in the server role also register a certificate with
// use_server_certificate before they accept a connection.
class tls_interop : public ::testing::Test {
protected:
    static fixture fx;
    static std::string payload;

    static void SetUpTestSuite() {
        ASSERT_TRUE(have_program("openssl")) << "openssl is missing (Debian package openssl)";
        fx.make();
        ASSERT_FALSE(fx.dir.empty());
        payload = fx.text("payload.txt");
        // A TLS record holds at most 16384 bytes of plaintext, so 100000 bytes need at least seven
        // records in each direction.
        ASSERT_EQ(payload.size(), 100000u);
        // The default certificates come from files here, so no keys are made.
        std::string cmd = "cd " + fx.dir + " && cp rsa_chain.pem " + default_certificate_file + " && cp rsa.key " +
                          default_key_file + " && cp ec.pem " + default_ec_certificate_file + " && cp ec.key " +
                          default_ec_key_file;
        ASSERT_EQ(system(cmd.c_str()), 0);
        // Must come after the copies, because it looks for the default files in this directory.
        ASSERT_TRUE(certificate_cache_init(b(fx.dir)));
        // Lets our client role verify peers whose certificates lead to the test root.
        ASSERT_FALSE(certificate_cache_add_pem(str("server"), str("Test Root"), b(fx.text("root.pem")), str()).is_empty());
    }
    static void TearDownTestSuite() {
        // Certificates and sessions both live outside the fixture, so they are cleared by hand.
        certificate_cache_clear();
        tls_session_cache_clear();
        fx.remove();
    }

    // RSA and EC certificates go in under the same name, and the suite loops rely on the later
    // call taking effect for the next connection. A failed assertion here ends only this helper;
    // the calling test goes on.
    void use_server_certificate(bool ec) {
        certificate c = certificate_cache_add_pem(str("domain"), str("h.example.test"),
                                                  b(fx.text(ec ? "ec_chain.pem" : "rsa_chain.pem")),
                                                  b(fx.text(ec ? "ec.key" : "rsa.key")));
        ASSERT_FALSE(c.is_empty());
    }

    static tls server_session() {
        tls t;
        t.configure(str("tls12"), str("max"), str("tls12"), str("max"), str("tls12"), str("max"), str("ALL"), str());
        // Each connection gets a new tls object, so a session can be resumed only through the
        // shared cache that this turns on.
        t.set_session_cache(true);
        t.set_log_prefix(str("TEST"));
        return t;
    }

    static tls client_session() {
        tls t;
        t.configure(str("tls12"), str("max"), str("tls12"), str("max"), str("tls12"), str("max"), str("ALL"), str());
        t.set_log_prefix(str("TEST"));
        t.set_verify_peer_name(true);
        t.set_peer_name(str("h.example.test"));
        // Comes last: the first handshake message is made from the settings above, so the caller
        // receives a session that has already begun.
        t.start_client_handshake();
        return t;
    }
};

fixture tls_interop::fx;
std::string tls_interop::payload;

// One cipher suite, described three ways. Both option strings narrow the peer to that suite, so a
// successful handshake cannot have settled on another one.
struct server_case {
    const char* name;
    // Chooses the certificate: ECDSA suites need the EC key, and the RSA ones the RSA key.
    bool ec;
    const char* openssl_args;   // version and suite for s_client / s_server
    const char* gnutls_priority;
    // Two raw bytes, compared with an explicit length of 2. Read as a C string, "\x00\x2F" would
    // end at its first byte and be empty.
    const char* suite;          // what the session must have chosen
};

// The GnuTLS strings start from NORMAL, empty a category and add back a single entry. The GCM rows
// leave the MAC list alone, since GCM does its own authentication. Both TLS 1.3 rows expect the
// same number, because a 1.3 suite does not name the certificate's key type.
const server_case suites[] = {
    {"rsa_aes128_sha", false, "-tls1_2 -cipher AES128-SHA",
     "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+RSA:-CIPHER-ALL:+AES-128-CBC:-MAC-ALL:+SHA1", "\x00\x2F"},
    {"rsa_aes256_sha", false, "-tls1_2 -cipher AES256-SHA",
     "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+RSA:-CIPHER-ALL:+AES-256-CBC:-MAC-ALL:+SHA1", "\x00\x35"},
    {"ecdhe_rsa_aes128_sha", false, "-tls1_2 -cipher ECDHE-RSA-AES128-SHA",
     "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+ECDHE-RSA:-CIPHER-ALL:+AES-128-CBC:-MAC-ALL:+SHA1", "\xC0\x13"},
    {"ecdhe_rsa_aes256_sha", false, "-tls1_2 -cipher ECDHE-RSA-AES256-SHA",
     "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+ECDHE-RSA:-CIPHER-ALL:+AES-256-CBC:-MAC-ALL:+SHA1", "\xC0\x14"},
    {"ecdhe_rsa_aes128_sha256", false, "-tls1_2 -cipher ECDHE-RSA-AES128-SHA256",
     "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+ECDHE-RSA:-CIPHER-ALL:+AES-128-CBC:-MAC-ALL:+SHA256", "\xC0\x27"},
    {"ecdhe_rsa_aes128_gcm", false, "-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256",
     "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+ECDHE-RSA:-CIPHER-ALL:+AES-128-GCM", "\xC0\x2F"},
    {"ecdhe_ecdsa_aes128_sha", true, "-tls1_2 -cipher ECDHE-ECDSA-AES128-SHA",
     "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+ECDHE-ECDSA:-CIPHER-ALL:+AES-128-CBC:-MAC-ALL:+SHA1", "\xC0\x09"},
    {"ecdhe_ecdsa_aes256_sha", true, "-tls1_2 -cipher ECDHE-ECDSA-AES256-SHA",
     "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+ECDHE-ECDSA:-CIPHER-ALL:+AES-256-CBC:-MAC-ALL:+SHA1", "\xC0\x0A"},
    {"ecdhe_ecdsa_aes128_gcm", true, "-tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256",
     "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+ECDHE-ECDSA:-CIPHER-ALL:+AES-128-GCM", "\xC0\x2B"},
    {"tls13_rsa", false, "-tls1_3 -ciphersuites TLS_AES_128_GCM_SHA256",
     "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM", "\x13\x01"},
    {"tls13_ecdsa", true, "-tls1_3 -ciphersuites TLS_AES_128_GCM_SHA256",
     "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM", "\x13\x01"},
};

TEST_F(tls_interop, server_with_openssl_client_every_suite) {
    for (const server_case& c : suites) {
        SCOPED_TRACE(c.name);
        use_server_certificate(c.ec);
        int port = 0;
        // The socket listens before the client starts, so the client cannot connect too early. The
        // port goes in as 0 and comes back as the one in use.
        int lfd = listen_tcp(port);
        peer p;
        // -quiet keeps the session report out of the output, which must equal the payload exactly.
        // It also keeps s_client running after its input file ends, so it still receives our
        // bytes.
        p.start("cd " + fx.dir + " && exec openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                    " -servername h.example.test -CAfile root.pem -verify_return_error -quiet " + c.openssl_args,
                fx.dir, fx.path("payload.txt").c_str());
        int fd = accept_one(lfd);
        ASSERT_GE(fd, 0);
        tls t = server_session();
        tcp_run r = run_tcp(t, fd, payload, payload.size(), &p, std::string(), long(payload.size()));
        // Closed before the wait: a client that ignores the end of its input goes on until the
        // connection ends.
        close(fd);
        close(lfd);
        int status = p.wait();
        EXPECT_TRUE(r.established) << p.errors();
        EXPECT_EQ(t.cipher_suite, str(c.suite, 2));
        EXPECT_EQ(r.received.size(), payload.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of 100 KB.
        EXPECT_TRUE(r.received == payload);
        EXPECT_TRUE(p.output() == payload) << p.output().size();
        // With -verify_return_error a certificate that fails verification ends the client with an
        // error, so status 0 also covers our chain.
        EXPECT_EQ(status, 0) << p.errors();
    }
}

TEST_F(tls_interop, client_with_openssl_server_every_suite) {
    for (const server_case& c : suites) {
        SCOPED_TRACE(c.name);
        std::string key = c.ec ? "ec" : "rsa";
        peer p;
        // The server picks its own port, and start_server hands it back; a value of 0 or less
        // means that it did not come up.
        int port = start_server(p, SOCK_STREAM, fx.dir,
                                "cd " + fx.dir + " && exec openssl s_server -accept 127.0.0.1:0 -cert " + key +
                                    ".pem -key " + key + ".key -cert_chain root.pem -naccept 1 -quiet " + c.openssl_args);
        ASSERT_GT(port, 0) << p.errors();
        int fd = test_loopback::connect_tcp(port);
        ASSERT_GE(fd, 0);
        tls t = client_session();
        // This peer has no input file, so the payload is passed a second time as the text for it
        // to send to us.
        tcp_run r = run_tcp(t, fd, payload, payload.size(), &p, payload, long(payload.size()));
        close(fd);
        p.wait();
        EXPECT_TRUE(r.established) << p.errors();
        EXPECT_EQ(t.cipher_suite, str(c.suite, 2));
        EXPECT_TRUE(r.received == payload) << r.received.size();
        EXPECT_TRUE(p.output() == payload) << p.output().size();
        EXPECT_EQ(t.peer_certificate_name, str("h.example.test"));
    }
}

TEST_F(tls_interop, server_with_gnutls_client_every_suite) {
    // A missing program fails the test instead of skipping it, so a machine without GnuTLS cannot
    // report success.
    ASSERT_TRUE(have_program("gnutls-cli")) << "gnutls-cli is missing (Debian package gnutls-bin)";
    for (const server_case& c : suites) {
        SCOPED_TRACE(c.name);
        use_server_certificate(c.ec);
        int port = 0;
        int lfd = listen_tcp(port);
        peer p;
        // The client connects to an address, so the host name has to be given twice: once to send
        // to our server and once to check against the certificate.
        p.start("cd " + fx.dir + " && gnutls-cli --x509cafile root.pem --verify-hostname h.example.test"
                                 " --sni-hostname h.example.test -p " + std::to_string(port) +
                    " --priority '" + c.gnutls_priority + "' 127.0.0.1",
                fx.dir);
        int fd = accept_one(lfd);
        ASSERT_GE(fd, 0);
        tls t = server_session();
        tcp_run r = run_tcp(t, fd, payload, payload.size(), &p, payload, long(payload.size()));
        close(fd);
        close(lfd);
        p.wait();
        EXPECT_TRUE(r.established) << p.errors() << p.output().substr(0, 2000);
        EXPECT_EQ(t.cipher_suite, str(c.suite, 2));
        EXPECT_TRUE(r.received == payload) << r.received.size();
        // gnutls-cli writes its own report to the same output, so the payload is searched for
        // inside it.
        EXPECT_NE(p.output().find(payload), std::string::npos) << p.output().size();
    }
}

TEST_F(tls_interop, client_with_gnutls_server_every_suite) {
    ASSERT_TRUE(have_program("gnutls-serv")) << "gnutls-serv is missing (Debian package gnutls-bin)";
    for (const server_case& c : suites) {
        SCOPED_TRACE(c.name);
        std::string key = c.ec ? "ec" : "rsa";
        peer p;
        // --echo sends back what arrives, so comparing the received bytes covers both directions
        // and the peer needs no text of its own.
        int port = start_server(p, SOCK_STREAM, fx.dir,
                                "cd " + fx.dir + " && exec gnutls-serv --echo -p 0 --x509certfile " + key +
                                    "_chain.pem --x509keyfile " + key + ".key --priority '" + c.gnutls_priority + "'");
        ASSERT_GT(port, 0) << p.errors() << p.output();
        int fd = test_loopback::connect_tcp(port);
        ASSERT_GE(fd, 0);
        tls t = client_session();
        tcp_run r = run_tcp(t, fd, payload, payload.size(), &p, std::string(), 0);
        close(fd);
        // gnutls-serv goes on accepting connections, so it is stopped; waiting for it to end would
        // not work.
        p.stop();
        EXPECT_TRUE(r.established) << p.errors() << p.output().substr(0, 2000);
        EXPECT_EQ(t.cipher_suite, str(c.suite, 2));
        EXPECT_TRUE(r.received == payload) << r.received.size();
    }
}

// Six connections reach six separate tls objects. The first makes a full handshake and stores its
// session, and the other five must find it in the cache.
TEST_F(tls_interop, openssl_reconnect_resumes_the_session) {
    use_server_certificate(false);
    int port = 0;
    int lfd = listen_tcp(port);
    peer p;
    p.start("cd " + fx.dir + " && exec openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                " -servername h.example.test -CAfile root.pem -verify_return_error -tls1_2 -reconnect",
            fx.dir, "/dev/null");
    // s_client connects six times: once, then five reconnections.
    int resumed = 0;
    for (int i = 0; i < 6; i++) {
        int fd = accept_one(lfd);
        ASSERT_GE(fd, 0) << i;
        tls t = server_session();
        run_tcp(t, fd, std::string(), 0, nullptr, std::string(), 0, 10, false);
        // Let the peer finish and close.
        for (int k = 0; k < 20; k++) {
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n == 0) break;
            // Bytes that arrive after the handshake, such as the peer's closing alert, still go
            // through the engine. Replies collect in outq and are sent by hand here, since run_tcp
            // has returned.
            if (n > 0) tls_owner_receive(tcp_owner(), str("test"), t, str(buf, int(n)));
            if (!state().outq.empty()) {
                // The peer may have closed already; without MSG_NOSIGNAL the write would then
                // raise SIGPIPE and end the whole test program.
                send(fd, state().outq.data(), state().outq.size(), MSG_NOSIGNAL);
                state().outq.clear();
            }
            // Twenty rounds of 20 ms give a peer that does not close about 400 ms before the next
            // connection is served.
            usleep(20000);
        }
        if (t.resumed) resumed++;
        close(fd);
    }
    close(lfd);
    p.wait();
    std::string out = p.output();
    EXPECT_EQ(resumed, 5);
    EXPECT_NE(out.find("Reused, TLSv1.2"), std::string::npos) << out.substr(0, 3000);
    // The session must still be stored after it was used, since one entry can serve several
    // reconnections.
    EXPECT_GE(tls_session_count(), 1);
}

// One openssl s_client run against our server; its output and stderr.
std::string openssl_against_server(fixture& fx, tls& t, const std::string& args, const char* input = "/dev/null") {
    int port = 0;
    int lfd = listen_tcp(port);
    peer p;
    p.start("cd " + fx.dir + " && exec openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                " -servername h.example.test -CAfile root.pem " + args,
            fx.dir, input);
    int fd = accept_one(lfd);
    // If no client arrives, the text is still returned, so the caller's expectation fails and
    // shows what openssl said.
    if (fd >= 0) {
        run_tcp(t, fd, std::string(), 1, nullptr, std::string(), 0, 5, true);
        close(fd);
    }
    close(lfd);
    p.wait(5);
    return p.output() + p.errors();
}

TEST_F(tls_interop, refusals_seen_by_openssl) {
    use_server_certificate(false);
    {
        SCOPED_TRACE("TLS 1.0 without the operator naming it");
        tls t = server_session();
        // Security level 0 makes openssl itself willing to offer TLS 1.0; otherwise the client
        // would give up on its own and our refusal would not be seen.
        std::string out = openssl_against_server(fx, t, "-tls1 -cipher AES128-SHA@SECLEVEL=0");
        EXPECT_NE(out.find("alert protocol version"), std::string::npos) << out;
        EXPECT_FALSE(t.is_established());
    }
    {
        SCOPED_TRACE("TLS 1.0 named by the operator");
        tls t;
        // Here the first two ranges begin at tls10, where server_session starts them at tls12;
        // that is what lets this client in.
        t.configure(str("tls10"), str("max"), str("tls10"), str("max"), str("tls12"), str("max"), str("ALL"), str());
        std::string out = openssl_against_server(fx, t, "-tls1 -cipher AES128-SHA@SECLEVEL=0");
        EXPECT_NE(out.find("Protocol  : TLSv1"), std::string::npos) << out;
    }
    {
        SCOPED_TRACE("the downgrade sentinel when 1.2 is picked");
        tls t = server_session();
        // -msg prints the handshake messages as hex bytes. The mark appears only when a server
        // able to speak 1.3 settles for 1.2, so the client is held to 1.2 while our range stays
        // open to the top.
        std::string out = openssl_against_server(fx, t, "-tls1_2 -msg");
        // The ServerHello's random ends in DOWNGRD and 01.
        std::string hex;
        // The dump has blanks between bytes and breaks between lines; dropping everything but hex
        // digits lets the search run across them.
        for (char ch : out)
            if (isxdigit(static_cast<unsigned char>(ch))) hex += ch;
        EXPECT_NE(hex.find("444f574e47524401"), std::string::npos) << out.substr(0, 4000);
    }
    {
        SCOPED_TRACE("renegotiation asked with R");
        tls t = server_session();
        std::string in = fx.path("reneg.txt");
        // A line with R is s_client's command to renegotiate. It works because this call does not
        // pass -quiet, which would turn such commands off.
        std::ofstream(in) << "R\n";
        std::string out = openssl_against_server(fx, t, "-tls1_2", in.c_str());
        EXPECT_NE(out.find("RENEGOTIATING"), std::string::npos) << out;
        // The request is answered with an alert, which the client prints.
        EXPECT_NE(out.find("no renegotiation"), std::string::npos) << out;
    }
}

// ---- DTLS ----

struct udp_peer_state {
    int fd = -1;
    // Filled in by the test when we are the client; as a server we learn it from the datagram that
    // arrives.
    sockaddr_in to{};
    int drop_first = 0;   // datagrams of ours to drop (a lost flight)
    int sent = 0;
};

udp_peer_state& udp() {
    static udp_peer_state u;
    return u;
}

// A dropped datagram still reports success, as a real network would. The sender learns nothing of
// the loss, so only a repeated flight can recover it.
bool udp_send(const str&, const str& bytes) {
    udp().sent++;
    if (udp().drop_first > 0) {
        udp().drop_first--;
        return true;
    }
    sendto(udp().fd, bytes.data(), size_t(bytes.length()), 0, reinterpret_cast<sockaddr*>(&udp().to), sizeof udp().to);
    return true;
}

// Set only while run_dtls is running. The retransmit callback is given just a key and finds its
// session here.
tls* dtls_session = nullptr;
str dtls_keys_seen;
std::string dtls_role;

// Copies the exported keys out as soon as they are announced; an empty dtls_keys_seen afterwards
// means that the handshake never got this far.
void dtls_keys(const str&, const tls& session, const str& role) {
    dtls_keys_seen = session.srtp_keying_material;
    dtls_role = s(role);
}

// Declared ahead because dtls_owner names this function and its body calls dtls_owner.
void dtls_retransmit(const str& key);

tls_owner dtls_owner() { return tls_owner{udp_send, nullptr, dtls_keys, dtls_retransmit}; }

void dtls_retransmit(const str& key) {
    if (dtls_session) dtls_owner_transmit(dtls_owner(), key, *dtls_session);
}

// Runs a DTLS session on a UDP socket until keys are there and the peer ended.
void run_dtls(tls& t, peer& p, int seconds) {
    dtls_session = &t;
    auto start = std::chrono::steady_clock::now();
    // A client has its first flight waiting before anything arrives, while a server has to listen
    // first. The flag is cleared before sending so that the same flight is not taken for a new one
    // later.
    if (t.flight_ready) {
        t.flight_ready = false;
        dtls_owner_transmit(dtls_owner(), str("m"), t);
    }
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
        // Timers fire only from this call. Without it no lost flight would be sent again, and the
        // dropped-datagram case would have to rely on the peer.
        control_timer_queue.run_due(scheduler_now());
        pollfd pf{udp().fd, POLLIN, 0};
        // The short wait brings the loop round every 20 ms even when nothing arrives, so timers
        // and the peer's exit are noticed.
        poll(&pf, 1, 20);
        if (pf.revents & POLLIN) {
            char buf[65536];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(udp().fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n > 0) {
                // Stored before the datagram is processed, because a reply can be sent from inside
                // that call and udp_send needs the address by then.
                udp().to = from;
                dtls_owner_receive(dtls_owner(), str("m"), t, str(buf, int(n)));
            }
        }
        if (t.dtls_keys_ready && !t.closed && t.flight.size() <= 2 && !t.flight_ready) {
            // Done: say goodbye so that the peer ends.
            t.send_alert(tls_alert_close_notify, 1);
            t.flight_ready = false;
            dtls_owner_transmit(dtls_owner(), str("m"), t);
        }
        int status = 0;
        // WNOHANG keeps the loop turning while the peer still runs. Once the process has been
        // collected here its number is no longer valid, so pid becomes -1 and the caller knows not
        // to wait for it again.
        if (t.dtls_keys_ready && waitpid(p.pid, &status, WNOHANG) == p.pid) {
            p.pid = -1;
            break;
        }
    }
    // t belongs to the caller and is about to go out of scope. Cancelling the timer and clearing
    // the pointer keep a late retransmission from reaching it.
    t.retransmit_timer.cancel();
    dtls_session = nullptr;
}

// The port goes both ways: 0 asks the system for a free one, and getsockname reads back which it
// was.
int udp_socket_on(int& port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// Returns the hex text, or an empty string when openssl exported nothing; that cannot match 60
// bytes of keys.
std::string keying_material(const std::string& out) {
    std::vector<std::string> m;
    return text_search(out, "Keying material: ([0-9A-Fa-f]+)", &m) ? m[1] : std::string();
}

std::string lower_hex(const str& v) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < v.length(); i++) {
        out += d[v.at(i) >> 4];
        out += d[v.at(i) & 15];
    }
    return out;
}

// The peer may print its hex digits in upper case, while lower_hex does not.
std::string lower(std::string v) {
    for (char& c : v) c = char(tolower(c));
    return v;
}

TEST_F(tls_interop, dtls_server_keys_equal_openssl_client) {
    // The second round throws away the first datagram we send, so the handshake completes only if
    // that flight is repeated.
    for (int drop : {0, 1}) {
        SCOPED_TRACE(drop ? "our first flight lost" : "no loss");
        int port = 0;
        udp().fd = udp_socket_on(port);
        udp().drop_first = drop;
        // Cleared so that the second round cannot pass with the keys of the first.
        dtls_keys_seen.clear();
        peer p;
        // The exporter label and length must match our side. For this profile 60 bytes are two
        // 16-byte keys and two 14-byte salts, one pair for each direction.
        p.start("openssl s_client -dtls1_2 -connect 127.0.0.1:" + std::to_string(port) +
                    " -use_srtp SRTP_AES128_CM_SHA1_80 -keymatexport EXTRACTOR-dtls_srtp -keymatexportlen 60",
                fx.dir, "/dev/null");
        tls t;
        t.set_log_prefix(str("media"));
        t.set_verify_peer_name(false);
        t.compute_fingerprint();
        t.configure(str("tls12"), str("max"), str("tls12"), str("max"), str("tls12"), str("max"), str("ALL"), str());
        // false selects the server role and true the client role, as the role strings checked in
        // the two tests show.
        t.start_dtls(false);
        run_dtls(t, p, 15);
        // run_dtls may have collected the process already, in which case pid is -1 and there is
        // nothing left to wait for.
        if (p.pid > 0) p.wait(5);
        close(udp().fd);
        std::string out = p.output();
        ASSERT_EQ(dtls_keys_seen.length(), 60) << out << p.errors();
        EXPECT_EQ(dtls_role, "server");
        EXPECT_EQ(lower_hex(dtls_keys_seen), lower(keying_material(out))) << out;
        // The explicit length keeps the leading zero byte of the profile number, as with the suite
        // numbers above.
        EXPECT_EQ(t.srtp_profile, str("\x00\x01", 2));
        // A SHA-256 fingerprint in text form: 32 bytes as 64 hex digits with 31 colons between
        // them, 95 characters.
        EXPECT_EQ(t.local_fingerprint.length(), 95);
    }
}

TEST_F(tls_interop, dtls_client_keys_equal_openssl_server) {
    peer p;
    // SOCK_DGRAM because the port to be found is a UDP one here.
    int port = start_server(p, SOCK_DGRAM, fx.dir,
                            "cd " + fx.dir + " && exec openssl s_server -dtls1_2 -accept 127.0.0.1:0"
                                             " -cert ec.pem -key ec.key -use_srtp SRTP_AES128_CM_SHA1_80"
                                             " -keymatexport EXTRACTOR-dtls_srtp -keymatexportlen 60 -naccept 1");
    ASSERT_GT(port, 0) << p.errors();
    int local = 0;
    udp().fd = udp_socket_on(local);
    udp().drop_first = 0;
    // As the client we speak first, so the server's address must be complete before run_dtls sends
    // the opening flight.
    udp().to = sockaddr_in{};
    udp().to.sin_family = AF_INET;
    udp().to.sin_port = htons(uint16_t(port));
    udp().to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    dtls_keys_seen.clear();
    tls t;
    t.set_log_prefix(str("media"));
    t.configure(str("tls12"), str("max"), str("tls12"), str("max"), str("tls12"), str("max"), str("ALL"), str());
    t.start_dtls(true);
    run_dtls(t, p, 8);
    // Stopped without relying on the server to end by itself; its output is read only after that.
    p.stop();
    close(udp().fd);
    std::string out = p.output();
    ASSERT_EQ(dtls_keys_seen.length(), 60) << out << p.errors();
    EXPECT_EQ(dtls_role, "client");
    EXPECT_EQ(lower_hex(dtls_keys_seen), lower(keying_material(out))) << out;
    // No peer name was set, so the certificate's fingerprint is what identifies the other side.
    EXPECT_FALSE(t.peer_fingerprint.empty());
}

}  // namespace

}  // namespace tls_interop_test
