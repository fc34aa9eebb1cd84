// TLS against OpenSSL's libssl: full TLS 1.3 handshakes (P-256 ECDHE, ECDSA
// P-256 certificate) per server CPU-second with a libssl client looping
// against our server and against a libssl server; full TLS 1.2 ECDHE-RSA
// client handshakes (RSA-2048 server certificate validated against the test
// authority, name checked) per client CPU-second, ours and libssl's client
// against one libssl server; AES-128-GCM records of 1,400 bytes sealed and
// opened per second between two sessions; the memory one established
// server session keeps; and whether a CBC record with a bad padding can be
// told by its time from one with a bad MAC (Welch's t over the cycles each
// takes, against a budget: a check that skipped the MAC on bad padding gives
// t in the thousands).
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include "core/pool.h"
#include "core/str.h"
#include "crypto/certificate.h"
#include "crypto/certificate_cache.h"
#include "crypto/p256.h"
#include "crypto/tls.h"

#include <algorithm>
#include <cmath>
#include <malloc.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <openssl/ssl.h>
#include <time.h>
#include <unistd.h>
#include <x86intrin.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Scratch directory that holds the generated keys and certificates. main sets it before anything
// else runs; the context builders for the servers and the verifying client read their files from
// it.
std::string dir;

// A file that cannot be opened yields an empty string, not an error.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Passes the length explicitly, so TLS records and other binary data with zero bytes in them
// survive the conversion.
str b(const std::string& v) { return str(v.data(), int(v.size())); }

// Version, cipher suite and group are pinned so that both servers are asked for the same work.
// Verification is off because ec.pem is self-signed, and without a session cache each connection
// is a full handshake.
SSL_CTX* client_ctx() {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_ciphersuites(ctx, "TLS_AES_128_GCM_SHA256");
    SSL_CTX_set1_groups_list(ctx, "P-256");
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    return ctx;
}

// Mirrors the client's pinned version, suite and group. ec.pem and ec.key must already exist in
// dir.
SSL_CTX* server_ctx() {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_ciphersuites(ctx, "TLS_AES_128_GCM_SHA256");
    SSL_CTX_set1_groups_list(ctx, "P-256");
    SSL_CTX_set_num_tickets(ctx, 0);   // our server sends none either
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_use_certificate_file(ctx, (dir + "/ec.pem").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx, (dir + "/ec.key").c_str(), SSL_FILETYPE_PEM);
    return ctx;
}

// Empties a memory BIO. Reading an empty one returns zero or less, which ends the loop, so having
// nothing to send gives an empty string.
std::string drain(BIO* bio) {
    std::string out;
    char buf[16384];
    int n;
    while ((n = BIO_read(bio, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    return out;
}

// A client without a socket: the caller writes the server's bytes to in and drains out.
// SSL_set_bio hands both BIOs to ssl, so the destructor frees ssl alone; freeing the BIOs as well
// would be a double free.
struct libssl_client {
    SSL* ssl;
    BIO* in;
    BIO* out;
    explicit libssl_client(SSL_CTX* ctx) {
        ssl = SSL_new(ctx);
        in = BIO_new(BIO_s_mem());
        out = BIO_new(BIO_s_mem());
        SSL_set_bio(ssl, in, out);
        SSL_set_connect_state(ssl);
        SSL_set_tlsext_host_name(ssl, "h.example.test");
    }
    ~libssl_client() { SSL_free(ssl); }
};

// One handshake of a libssl client against our server; server CPU time added.
bool handshake_ours(SSL_CTX* cctx, tls& server, double& server_cpu) {
    libssl_client c(cctx);
    server.configure(str(), str(), str(), str(), str(), str(), str("ALL"), str());
    // A normal TLS 1.3 handshake is done in the second round: the first carries the ClientHello
    // and the server's flight, the second the client's Finished. The limit of ten ends an exchange
    // that makes no progress.
    for (int round = 0; round < 10; round++) {
        SSL_do_handshake(c.ssl);
        std::string to_server = drain(c.out);
        // The clock runs just while our server takes input and produces its answer; the client's
        // work and the BIO copies between them are left out.
        double t0 = bench::thread_cpu_seconds();
        server.receive_data(b(to_server));
        str back = server.send_data(str());
        server_cpu += bench::thread_cpu_seconds() - t0;
        if (!back.empty()) BIO_write(c.in, back.data(), back.length());
        // Both ends must be done, since the client finishes before the server has seen its last
        // message.
        if (server.is_established() && SSL_is_init_finished(c.ssl)) return true;
        if (server.failed) return false;
    }
    return false;
}

// The libssl counterpart of handshake_ours, with the same rounds. When keep_server is given, the
// caller receives the server session and must free it, even if the handshake did not complete;
// otherwise it is freed here.
bool handshake_libssl(SSL_CTX* cctx, SSL_CTX* sctx, double& server_cpu, SSL** keep_server = nullptr) {
    libssl_client c(cctx);
    SSL* s = SSL_new(sctx);
    BIO* sin = BIO_new(BIO_s_mem());
    BIO* sout = BIO_new(BIO_s_mem());
    SSL_set_bio(s, sin, sout);
    SSL_set_accept_state(s);
    bool ok = false;
    for (int round = 0; round < 10; round++) {
        SSL_do_handshake(c.ssl);
        std::string to_server = drain(c.out);
        if (!to_server.empty()) BIO_write(sin, to_server.data(), int(to_server.size()));
        double t0 = bench::thread_cpu_seconds();
        SSL_do_handshake(s);
        std::string back = drain(sout);
        server_cpu += bench::thread_cpu_seconds() - t0;
        if (!back.empty()) BIO_write(c.in, back.data(), int(back.size()));
        if (SSL_is_init_finished(s) && SSL_is_init_finished(c.ssl)) {
            ok = true;
            break;
        }
    }
    if (keep_server) *keep_server = s;
    else SSL_free(s);
    return ok;
}

void bench_handshakes() {
    SSL_CTX* cctx = client_ctx();
    SSL_CTX* sctx = server_ctx();
    const int n = 300;
    double ours_cpu = 0, peer_cpu = 0;
    int ours_ok = 0, peer_ok = 0;
    // The two servers take turns within one loop, so a change in the machine's speed during the
    // run touches both alike.
    for (int i = 0; i < n; i++) {
        tls server;
        if (handshake_ours(cctx, server, ours_cpu)) ours_ok++;
        if (handshake_libssl(cctx, sctx, peer_cpu)) peer_ok++;
    }
    if (ours_ok != n || peer_ok != n) fprintf(stderr, "handshakes: ours %d, libssl %d of %d\n", ours_ok, peer_ok, n);
    // The rate is completed handshakes over all CPU time spent, so failed attempts lower it: 300
    // successes in 0.06 s give 5000 per CPU-second.
    bench::print_ratio("tls13_handshakes", ours_ok / ours_cpu, "openssl-s_server", peer_ok / peer_cpu,
                       "handshakes/cpu-s", 0.5);
    SSL_CTX_free(cctx);
    SSL_CTX_free(sctx);
}

void bench_records() {
    // Two sessions of ours over TLS 1.3 with AES-128-GCM.
    tls client, server;
    client.configure(str(), str(), str(), str(), str(), str(), str("ALL"), str());
    server.configure(str(), str(), str(), str(), str(), str(), str("ALL"), str());
    client.set_peer_name(str("h.example.test"));
    client.set_verify_peer_name(false);
    client.start_client_handshake();
    for (int i = 0; i < 10; i++) {
        server.receive_data(client.send_data(str()));
        client.receive_data(server.send_data(str()));
    }
    // Without a connection there is nothing to measure, so the function leaves before any ratio is
    // printed.
    if (!client.is_established() || !server.is_established()) {
        fprintf(stderr, "our sessions did not connect\n");
        return;
    }
    str record(char('r'), 1400);
    double ours = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            // One operation is a seal on the client and an open on the server. Records have to be
            // opened in the order they were sealed, because TLS derives each nonce from a running
            // sequence number; the length check stops the run if one does not come through whole.
            str wire = client.send_data(record);
            str plain = server.receive_data(wire);
            if (plain.length() != 1400) abort();
        }
    });

    SSL_CTX* cctx = client_ctx();
    SSL_CTX* sctx = server_ctx();
    SSL* c = SSL_new(cctx);
    SSL* s = SSL_new(sctx);
    BIO *cb, *sb;
    // Each direction buffers 65,536 bytes, far more than one sealed 1,400-byte record, so
    // SSL_write can finish before the peer reads, with both ends on a single thread.
    BIO_new_bio_pair(&cb, 1 << 16, &sb, 1 << 16);
    // The same BIO serves for reading and writing; the session takes it over and SSL_free releases
    // it.
    SSL_set_bio(c, cb, cb);
    SSL_set_bio(s, sb, sb);
    SSL_set_connect_state(c);
    SSL_set_accept_state(s);
    for (int i = 0; i < 20 && !(SSL_is_init_finished(c) && SSL_is_init_finished(s)); i++) {
        SSL_do_handshake(c);
        SSL_do_handshake(s);
    }
    std::string buf(1400, 'r');
    char in[2048];
    double peer = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            SSL_write(c, buf.data(), 1400);
            if (SSL_read(s, in, sizeof in) != 1400) abort();
        }
    });
    bench::print_ratio("tls_gcm_records", ours, "openssl-libssl", peer, "records/s", 0.8);
    SSL_free(c);
    SSL_free(s);
    SSL_CTX_free(cctx);
    SSL_CTX_free(sctx);
}

// ---- client handshakes: TLS 1.2, ECDHE-RSA, chain and name checked ----

SSL_CTX* rsa_server_ctx() {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // Minimum and maximum are both TLS 1.2, which brings a client that also offers 1.3 down to the
    // version under test.
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(ctx, "ECDHE-RSA-AES128-GCM-SHA256");
    SSL_CTX_set1_groups_list(ctx, "P-256");
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    // With tickets and the session cache both off no session can be resumed, so the certificate
    // work is repeated in each handshake.
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_use_certificate_chain_file(ctx, (dir + "/leaf_chain.pem").c_str());
    SSL_CTX_use_PrivateKey_file(ctx, (dir + "/leaf.key").c_str(), SSL_FILETYPE_PEM);
    return ctx;
}

// Like ours, the client offers TLS 1.3 too (with a P-256 key share); the
// server's TLS 1.2 decides.
SSL_CTX* verifying_client_ctx() {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(ctx, "ECDHE-RSA-AES128-GCM-SHA256");
    SSL_CTX_set1_groups_list(ctx, "P-256");
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    // The generated root is the trust anchor loaded here; the leaf is accepted because that root
    // signed it. The host name is not set here but on each connection.
    SSL_CTX_load_verify_locations(ctx, (dir + "/root.pem").c_str(), nullptr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    return ctx;
}

// The server half of a client handshake, driven one step at a time and kept off the client's
// clock. As in libssl_client, ssl owns both BIOs.
struct memory_server {
    SSL* ssl;
    BIO* in;
    BIO* out;
    explicit memory_server(SSL_CTX* ctx) {
        ssl = SSL_new(ctx);
        in = BIO_new(BIO_s_mem());
        out = BIO_new(BIO_s_mem());
        SSL_set_bio(ssl, in, out);
        SSL_set_accept_state(ssl);
    }
    ~memory_server() { SSL_free(ssl); }
    // Takes the client's bytes, answers.
    std::string step(const std::string& from_client) {
        if (!from_client.empty()) BIO_write(in, from_client.data(), int(from_client.size()));
        SSL_do_handshake(ssl);
        return drain(out);
    }
};

// One handshake of our client: the set-up every client connection uses.
bool client_handshake_ours(SSL_CTX* sctx, double& client_cpu) {
    memory_server srv(sctx);
    tls c;
    // The server already exists at this point, so the clock covers the client alone, including its
    // options and its first message.
    double t0 = bench::thread_cpu_seconds();
    tls_client_options o;
    o.log_prefix = str("HTTP h.example.test:443");
    o.peer_name = str("h.example.test");
    tls_client_start(c, o);
    str to_server = c.send_data(str());
    client_cpu += bench::thread_cpu_seconds() - t0;
    for (int round = 0; round < 10; round++) {
        std::string back = srv.step(std::string(to_server.data(), size_t(to_server.length())));
        t0 = bench::thread_cpu_seconds();
        c.receive_data(b(back));
        to_server = c.send_data(str());
        client_cpu += bench::thread_cpu_seconds() - t0;
        // A finished handshake counts as a success only if our client also recorded the expected
        // certificate name.
        if (c.is_established() && SSL_is_init_finished(srv.ssl)) return c.peer_certificate_name == "h.example.test";
        if (c.failed) return false;
    }
    return false;
}

bool client_handshake_libssl(SSL_CTX* cctx, SSL_CTX* sctx, double& client_cpu) {
    memory_server srv(sctx);
    double t0 = bench::thread_cpu_seconds();
    // Creating the session is timed here as it is for our client, so both sides pay for their
    // connection set-up.
    libssl_client c(cctx);
    // Turns on the host name check; a certificate for another name then fails verification.
    SSL_set1_host(c.ssl, "h.example.test");
    SSL_do_handshake(c.ssl);
    std::string to_server = drain(c.out);
    client_cpu += bench::thread_cpu_seconds() - t0;
    for (int round = 0; round < 10; round++) {
        std::string back = srv.step(to_server);
        t0 = bench::thread_cpu_seconds();
        if (!back.empty()) BIO_write(c.in, back.data(), int(back.size()));
        SSL_do_handshake(c.ssl);
        to_server = drain(c.out);
        client_cpu += bench::thread_cpu_seconds() - t0;
        if (SSL_is_init_finished(c.ssl) && SSL_is_init_finished(srv.ssl))
            return SSL_get_verify_result(c.ssl) == X509_V_OK;
    }
    return false;
}

void bench_client_handshakes() {
    SSL_CTX* cctx = verifying_client_ctx();
    SSL_CTX* sctx = rsa_server_ctx();
    const int n = 300;
    double ours_cpu = 0, peer_cpu = 0;
    int ours_ok = 0, peer_ok = 0;
    for (int i = 0; i < n; i++) {
        if (client_handshake_ours(sctx, ours_cpu)) ours_ok++;
        if (client_handshake_libssl(cctx, sctx, peer_cpu)) peer_ok++;
    }
    if (ours_ok != n || peer_ok != n) fprintf(stderr, "client handshakes: ours %d, libssl %d of %d\n", ours_ok, peer_ok, n);

    // What dominates both sides: one P-256 key agreement (a fresh key pair and
    // the shared secret, as the client's key exchange makes them).
    ec_key peer;
    peer.generate();
    str peer_point = peer.public_key();
    long agreements = 0;
    double t0 = bench::thread_cpu_seconds();
    // Repeats for at least 0.3 s of this thread's CPU time. The peer's key pair is made once
    // beforehand, so each pass costs one key generation and one shared secret.
    while (bench::thread_cpu_seconds() - t0 < 0.3) {
        ec_key k;
        k.generate();
        if (k.shared_secret(peer_point).empty()) abort();
        agreements++;
    }
    // Reads the clock again so the overrun of the last pass is included: 0.3 s over 3000
    // agreements is 100 us each.
    double ecdh_us = (bench::thread_cpu_seconds() - t0) * 1e6 / double(agreements);
    printf("tls client handshake: our P-256 ECDH (key pair and shared secret) %.1f us\n", ecdh_us);
    bench::print_ratio("tls_client_handshake", ours_ok / ours_cpu, "openssl-ssl_connect", peer_ok / peer_cpu,
                       "handshakes/cpu-s", 1.0);
    SSL_CTX_free(cctx);
    SSL_CTX_free(sctx);
}

// Adds what glibc's malloc reports as in use to the bytes in use in the string pool. Single
// readings mean little; callers take the difference of two.
int64_t heap_in_use() { return int64_t(mallinfo2().uordblks) + str_pool_bytes_in_use(); }

void bench_session_bytes() {
    SSL_CTX* cctx = client_ctx();
    SSL_CTX* sctx = server_ctx();
    const int n = 200;
    double cpu = 0;
    // Taken after both contexts exist, so their memory is not charged to the sessions.
    int64_t before = heap_in_use();
    std::vector<tls*> ours;
    for (int i = 0; i < n; i++) {
        tls* t = new tls;
        // The libssl client is local to this call and gone when it returns, so the server session
        // is what stays on the heap.
        handshake_ours(cctx, *t, cpu);
        ours.push_back(t);
    }
    // Must be read while the sessions are still alive. Growth of 4,096,000 bytes over 200 sessions
    // gives 20,480 each; the vector's own storage adds a few bytes to that.
    int64_t ours_bytes = (heap_in_use() - before) / n;
    for (tls* t : ours) delete t;

    // A new baseline after our sessions are deleted, so that whatever they leave behind is not
    // counted against libssl.
    before = heap_in_use();
    std::vector<SSL*> peers;
    for (int i = 0; i < n; i++) {
        SSL* s = nullptr;
        handshake_libssl(cctx, sctx, cpu, &s);
        peers.push_back(s);
    }
    int64_t peer_bytes = (heap_in_use() - before) / n;
    for (SSL* s : peers) SSL_free(s);
    printf("tls session bytes: ours=%lld openssl=%lld (goal: ours <= 40960)\n", (long long)ours_bytes,
           (long long)peer_bytes);
    // Fewer bytes are better, so the ratio is budget over usage: 20,480 bytes gives 2.000, and
    // anything above 40,960 falls below 1. Usage of zero or less prints 0 and avoids the division.
    printf("bench-ratio: tls_session_bytes ours=%lld peer=budget:40960 unit=bytes ratio=%.3f target=1\n",
           (long long)ours_bytes, ours_bytes > 0 ? 40960.0 / double(ours_bytes) : 0.0);
    fflush(stdout);
    SSL_CTX_free(cctx);
    SSL_CTX_free(sctx);
}

// Cycles of unprotect on records whose padding is wrong, interleaved with
// records of the same length whose padding is right and MAC wrong, decrypted
// by a server session set up for TLS 1.2 AES-128-CBC with HMAC-SHA-1.
void bench_cbc_failure_timing() {
    // No handshake takes place: the fields a negotiated session would have are filled in directly.
    // The read keys are set inside the loop, before each record.
    tls srv;
    srv.record_version = str("\x03\x03", 2);
    srv.params.cipher = 2;
    srv.params.block_cipher = true;
    srv.params.block_size = 16;
    srv.params.mac = 2;
    srv.params.client_mac_secret = str(char(3), 20);
    srv.params.server_mac_secret = str(char(4), 20);
    const int n = 3000;
    std::vector<double> bad_padding, bad_mac;
    str version("\x03\x03", 2);
    // Even passes have bad padding and odd ones a bad MAC, giving 3000 of each. Alternating them
    // keeps slow drift in clock speed or cache state from looking like a difference between the
    // two cases.
    for (int i = 0; i < 2 * n; i++) {
        // 200 bytes, a MAC of zeros (wrong) and 20 bytes of padding: one
        // length of 240 bytes, the padding right or with its first byte wrong.
        bool pad_bad = i % 2 == 0;
        // In TLS the last byte gives the number of padding bytes before it, and each of them must
        // hold the same value: 19 bytes of 19 plus the length byte 19 make 20. Changing the first
        // leaves the length byte intact, so the fault shows only when the whole padding is
        // checked.
        str padding(char(19), 20);
        if (pad_bad) padding.set_at(0, 0x55);
        // The leading 16 bytes take the place of the explicit IV that TLS 1.2 puts before CBC
        // data. With them the plaintext is 256 bytes, a whole number of 16-byte blocks.
        str record = str(char(0), 16) + str(char('p'), 200) + str(char(0), 20) + padding;
        aes_context enc;
        enc.init(128, aes_mode_cbc);
        enc.set_encrypt_key(str(char(1), 16), str(char(2), 16));
        str fragment = enc.encrypt(record, str(), str());
        // CBC decryption carries the last ciphertext block over as the next IV, so the context is
        // set up again for each record. This stays outside the timed span.
        srv.aes_read.init(128, aes_mode_cbc);
        srv.aes_read.set_decrypt_key(str(char(1), 16), str(char(2), 16));
        int inner = 0;
        unsigned long long t0 = __rdtsc();
        bool ok = srv.unprotect(23, version, fragment, 5, inner);
        unsigned long long t1 = __rdtsc();
        // Both kinds of record must be refused. If one is accepted, the timings no longer compare
        // two failures, so no budget line is printed.
        if (ok) {
            printf("tls cbc failure timing: a broken record was taken\n");
            return;
        }
        (pad_bad ? bad_padding : bad_mac).push_back(double(t1 - t0));
    }
    // The slowest tenth is the machine's (interrupts, other programs), not the code's.
    auto crop = [](std::vector<double>& v) {
        std::vector<double> sorted = v;
        std::sort(sorted.begin(), sorted.end());
        // With 3000 samples the limit is the value at index 2700 of the sorted copy. Only larger
        // values are dropped, so at least 2701 remain, and values equal to the limit stay.
        double limit = sorted[size_t(double(sorted.size()) * 0.9)];
        v.erase(std::remove_if(v.begin(), v.end(), [&](double x) { return x > limit; }), v.end());
    };
    crop(bad_padding);
    crop(bad_mac);
    auto mean = [](const std::vector<double>& v) {
        double sum = 0;
        for (double x : v) sum += x;
        return sum / double(v.size());
    };
    auto variance = [&](const std::vector<double>& v) {
        double m = mean(v), sum = 0;
        for (double x : v) sum += (x - m) * (x - m);
        return sum / double(v.size() - 1);
    };
    // Welch's t is the difference of the means over its standard error, without assuming equal
    // variances. Means of 5050 and 5000 cycles with variances of 40,000 and 2701 samples each give
    // 50 / 5.44, about 9.2.
    double t = (mean(bad_padding) - mean(bad_mac)) /
               std::sqrt(variance(bad_padding) / double(bad_padding.size()) + variance(bad_mac) / double(bad_mac.size()));
    printf("tls cbc failures: bad padding %.0f cycles, bad MAC %.0f cycles, Welch t %.2f\n", mean(bad_padding),
           mean(bad_mac), t);
    // The sign only tells which case was slower, so the magnitude is held to the budget of 200.
    // The floor of 0.01 keeps the reported value above zero.
    bench::print_budget("tls_cbc_failure_timing", std::max(std::fabs(t), 0.01), 200, "welch_t");
}

}  // namespace

int main() {
    char t[] = "/tmp/tls_bench_XXXXXX";
    dir = mkdtemp(t);
    // The commands are chained with &&, so the first failure stops the rest and shows in the exit
    // status. They make the self-signed EC and RSA certificates, then ca.cnf and the root.
    std::string cmd = "cd " + dir +
                      " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key"
                      " -out ec.pem -subj /CN=h.example.test -days 2 2>/dev/null"
                      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.pem"
                      " -subj /CN=localhost -days 2 2>/dev/null"
                      " && cp rsa.pem default_certificate.pem && cp rsa.key default_key.pem"
                      " && cp ec.pem webrtc_certificate.pem && cp ec.key webrtc_key.pem"
                      " && printf '[req]\\ndistinguished_name=dn\\n[dn]\\n[v3_ca]\\nbasicConstraints=critical,CA:TRUE\\n"
                      "keyUsage=critical,keyCertSign\\n[leaf]\\nbasicConstraints=CA:FALSE\\n"
                      "subjectAltName=DNS:h.example.test\\n' > ca.cnf"
                      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem"
                      " -subj '/CN=Bench Root' -days 2 -config ca.cnf -extensions v3_ca 2>/dev/null";
    if (system(cmd.c_str()) != 0) bench::fail("openssl could not make the certificates (Debian package openssl)");
    // Needs root.pem, root.key and ca.cnf from the first command. The leaf comes first in
    // leaf_chain.pem because OpenSSL takes the first certificate of a chain file as the server's
    // own.
    cmd = "cd " + dir +
          " && openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj /CN=h.example.test 2>/dev/null"
          " && openssl x509 -req -in leaf.csr -CA root.pem -CAkey root.key -CAcreateserial -out leaf.pem -days 2"
          " -extfile ca.cnf -extensions leaf 2>/dev/null && cat leaf.pem root.pem > leaf_chain.pem";
    if (system(cmd.c_str()) != 0) bench::fail("openssl could not make the certificates (Debian package openssl)");
    // The cache has to be filled before the benchmarks run, since our sessions are handed no
    // certificate files of their own. The EC certificate goes in with its key.
    certificate_cache_init(b(dir));
    certificate_cache_add_pem(str("domain"), str("h.example.test"), b(read_file(dir + "/ec.pem")),
                              b(read_file(dir + "/ec.key")));
    // The root is added with an empty key: its private half is needed only by the openssl command
    // that signs the leaf.
    certificate_cache_add_pem(str("server"), str("Bench Root"), b(read_file(dir + "/root.pem")), str());
    bench_handshakes();
    bench_client_handshakes();
    bench_records();
    bench_session_bytes();
    bench_cbc_failure_timing();
    certificate_cache_clear();
    // Comes last because the benchmarks above load their certificates from this directory; it also
    // removes the generated private keys.
    std::string rm = "rm -rf " + dir;
    (void)system(rm.c_str());
    return 0;
}
