// DTLS-SRTP set-up of a browser leg: full DTLS 1.2 server handshakes with the
// use_srtp extension and the export of the 60 bytes of keying material, per
// server CPU-second (thread CPU time of the server side only), ours against
// OpenSSL's DTLS server with the same ECDSA P-256 certificate; both are driven
// in this program by the same OpenSSL client over memory BIOs. Beside it the
// cost of our P-256 signature and ECDH agreement in microseconds.
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include "core/str.h"
#include "crypto/certificate_cache.h"
#include "crypto/p256.h"
#include "crypto/hash.h"
#include "crypto/tls.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Makes temporary certificates, then runs 200 handshakes with our server and 200 with OpenSSL's in
// turn, each against a new client in this process. Datagrams are carried by hand: drained from one
// side and written to the other, with the CPU clock read around the server's part. This directory
// must be filled before the certificate cache and server_ctx use it. The callbacks of our server
// report through variables at file level, so handshakes must run one at a time.
std::string dir;
const char* const profile = "SRTP_AES128_CM_SHA1_80";

str b(const std::string& v) { return str(v.data(), int(v.size())); }

// Empties the BIO until a read gives nothing. A memory BIO keeps no datagram borders, so one
// string can hold several records of a flight; their headers carry the lengths that separate them.
std::vector<std::string> drain(BIO* bio) {
    std::vector<std::string> out;
    char buf[4096];
    int n;
    while ((n = BIO_read(bio, buf, sizeof buf)) > 0) out.emplace_back(buf, size_t(n));
    return out;
}

// The certificates are self-signed, hence no verification. Without a session cache each handshake
// is a full one, and the single group fixes the key agreement to P-256.
SSL_CTX* client_ctx() {
    SSL_CTX* ctx = SSL_CTX_new(DTLS_client_method());
    SSL_CTX_set_tlsext_use_srtp(ctx, profile);
    SSL_CTX_set1_groups_list(ctx, "P-256");
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    return ctx;
}

SSL_CTX* server_ctx() {
    SSL_CTX* ctx = SSL_CTX_new(DTLS_server_method());
    SSL_CTX_set_tlsext_use_srtp(ctx, profile);
    SSL_CTX_set1_groups_list(ctx, "P-256");
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    // The two file names here must equal the default_ec_* names under which main writes the EC
    // pair, or this server has no certificate to offer.
    SSL_CTX_use_certificate_file(ctx, (dir + "/webrtc_certificate.pem").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx, (dir + "/webrtc_key.pem").c_str(), SSL_FILETYPE_PEM);
    return ctx;
}

struct client {
    SSL* ssl;
    BIO* in;
    BIO* out;
    explicit client(SSL_CTX* ctx) {
        ssl = SSL_new(ctx);
        in = BIO_new(BIO_s_mem());
        out = BIO_new(BIO_s_mem());
        // An empty BIO has to read as "try again", not as end of file, because the client runs
        // before the server's reply is there.
        BIO_set_mem_eof_return(in, -1);
        // The SSL object takes over both BIOs, so SSL_free in the destructor releases them as
        // well.
        SSL_set_bio(ssl, in, out);
        // A memory BIO has no network path to ask for its MTU, so the query is turned off and the
        // size set by hand.
        SSL_set_options(ssl, SSL_OP_NO_QUERY_MTU);
        DTLS_set_link_mtu(ssl, 1400);
        SSL_set_connect_state(ssl);
    }
    ~client() { SSL_free(ssl); }
};

// Our DTLS server as the media side sets it up, datagrams through its owner
// helpers; the keys are taken as the owner takes them.
std::vector<str> our_datagrams;
// Set by keys() when 60 bytes were exported: two directions of a 16-byte key and a 14-byte salt.
// It is cleared before each handshake, so an earlier success cannot count for a later one.
bool keys_seen = false;
bool collect(const str&, const str& bytes) {
    our_datagrams.push_back(bytes);
    return true;
}
void keys(const str&, const tls& session, const str&) { keys_seen = session.srtp_keying_material.length() == 60; }

// Adds its server time to cpu instead of setting it, so the caller can sum over runs. Creating and
// configuring the server is counted too.
bool handshake_ours(SSL_CTX* cctx, double& cpu) {
    static const tls_owner owner{collect, nullptr, keys, nullptr};
    client c(cctx);
    keys_seen = false;
    double t0 = bench::thread_cpu_seconds();
    tls server;
    server.set_verify_peer_name(false);
    server.compute_fingerprint();
    server.configure(str("tls12"), str("max"), str("tls12"), str("max"), str("tls12"), str("max"), str("ALL"), str());
    server.start_dtls(false);
    server.flight_ready = false;
    cpu += bench::thread_cpu_seconds() - t0;
    // In each round the client moves, the server answers under the clock, and the answer waits in
    // the client's BIO for the next round. The limit turns a stalled handshake into a failure
    // instead of an endless loop.
    for (int round = 0; round < 12; round++) {
        SSL_do_handshake(c.ssl);
        std::vector<std::string> to_server = drain(c.out);
        // collect() appends, so replies of the last round must go first or they would be delivered
        // again.
        our_datagrams.clear();
        t0 = bench::thread_cpu_seconds();
        for (const std::string& d : to_server) dtls_owner_receive(owner, str("m"), server, b(d));
        cpu += bench::thread_cpu_seconds() - t0;
        for (const str& d : our_datagrams) BIO_write(c.in, d.data(), d.length());
        // The server can have its keys before the client has read the last flight, so both ends
        // must be done.
        if (keys_seen && SSL_is_init_finished(c.ssl)) return true;
    }
    return false;
}

bool handshake_openssl(SSL_CTX* cctx, SSL_CTX* sctx, double& cpu) {
    client c(cctx);
    double t0 = bench::thread_cpu_seconds();
    SSL* s = SSL_new(sctx);
    BIO* sin = BIO_new(BIO_s_mem());
    BIO* sout = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(sin, -1);
    SSL_set_bio(s, sin, sout);
    SSL_set_options(s, SSL_OP_NO_QUERY_MTU);
    DTLS_set_link_mtu(s, 1400);
    SSL_set_accept_state(s);
    cpu += bench::thread_cpu_seconds() - t0;
    bool ok = false;
    for (int round = 0; round < 12 && !ok; round++) {
        SSL_do_handshake(c.ssl);
        std::vector<std::string> to_server = drain(c.out);
        t0 = bench::thread_cpu_seconds();
        for (const std::string& d : to_server) BIO_write(sin, d.data(), int(d.size()));
        SSL_do_handshake(s);
        unsigned char m[60];
        // The export is tried only once the server has finished; 19 is the length of the label.
        // done is worked out afresh each round, as the client finishes later than the server.
        bool done = SSL_is_init_finished(s) &&
                    SSL_export_keying_material(s, m, 60, "EXTRACTOR-dtls_srtp", 19, nullptr, 0, 0) == 1;
        std::vector<std::string> back = drain(sout);
        cpu += bench::thread_cpu_seconds() - t0;
        for (const std::string& d : back) BIO_write(c.in, d.data(), int(d.size()));
        ok = done && SSL_is_init_finished(c.ssl);
    }
    t0 = bench::thread_cpu_seconds();
    SSL_free(s);
    cpu += bench::thread_cpu_seconds() - t0;
    return ok;
}

void bench_setup() {
    SSL_CTX* cctx = client_ctx();
    SSL_CTX* sctx = server_ctx();
    const int n = 200;
    double ours_cpu = 0, peer_cpu = 0;
    int ours_ok = 0, peer_ok = 0;
    for (int i = 0; i < n; i++) {
        // Alternating the two spreads changes in machine load over both.
        if (handshake_ours(cctx, ours_cpu)) ours_ok++;
        if (handshake_openssl(cctx, sctx, peer_cpu)) peer_ok++;
    }
    // Failed handshakes are reported but do not stop the run; the ratio below counts successes,
    // while the CPU time includes the failures.
    if (ours_ok != n || peer_ok != n) fprintf(stderr, "handshakes: ours %d, openssl %d of %d\n", ours_ok, peer_ok, n);

    // Our P-256 operations that a handshake is made of.
    ec_key key;
    key.set_curve(0);
    key.generate();
    str priv;
    key.private_bytes(priv);
    key.set_private_key(priv);
    ec_key other;
    other.set_curve(0);
    other.generate();
    str peer_point = other.public_key();
    str hash = sha256_digest(str("dtls"));
    double sign_per_s = bench::ops_per_second([&](long count) {
        for (long i = 0; i < count; i++) (void)key.sign_der(hash);
    }, 300);
    double ecdh_per_s = bench::ops_per_second([&](long count) {
        for (long i = 0; i < count; i++) (void)key.shared_secret(peer_point);
    }, 300);
    // Seconds per operation in microseconds: 20,000 signatures per second print as 50.0 us.
    printf("dtls_srtp_setup: our P-256 sign %.1f us, ECDH %.1f us\n", 1e6 / sign_per_s, 1e6 / ecdh_per_s);
    bench::print_ratio("dtls_srtp_setup", ours_ok / ours_cpu, "openssl-dtls-server", peer_ok / peer_cpu,
                       "handshakes/cpu-s", 1);
    SSL_CTX_free(cctx);
    SSL_CTX_free(sctx);
}

}  // namespace

int main() {
    char t[] = "/tmp/dtls_srtp_bench_XXXXXX";
    // mkdtemp writes the chosen name into t, so t has to be a writable array.
    dir = mkdtemp(t);
    // The commands are joined with &&, so a failure in any step gives a non-zero status and ends
    // the run below.
    std::string cmd = "cd " + dir + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes" +
                      " -keyout " + default_ec_key_file + " -out " + default_ec_certificate_file +
                      " -subj /CN=pbx.test -days 2 2>/dev/null && openssl req -x509 -newkey rsa:2048 -nodes -keyout " +
                      default_key_file + " -out " + default_certificate_file + " -subj /CN=localhost -days 2 2>/dev/null";
    if (system(cmd.c_str()) != 0) bench::fail("openssl could not make the certificates (Debian package openssl)");
    certificate_cache_init(b(dir));
    bench_setup();
    certificate_cache_clear();
    std::string rm = "rm -rf " + dir;
    (void)system(rm.c_str());
    return 0;
}
