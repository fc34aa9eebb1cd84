// Loading a PEM certificate chain with its private key and checking that the
// two belong together, as a certificate upload does, per CPU-second: our
// certificate_load_pem against OpenSSL's PEM_read_bio_X509,
// PEM_read_bio_PrivateKey and X509_check_private_key on the same files, for
// an RSA-2048 and a P-256 key with self-signed certificates OpenSSL made.
#include "bench/core/bench_ratio.h"
#include "bench/core/server_process.h"
#include "core/str.h"
#include "crypto/certificate.h"
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Pairs loaded and checked per CPU-second, at least 0.5 s of CPU time.
template <class F>
double per_cpu_second(F&& load_and_check) {
    long n = 0;
    double start = cpu_now(), now = start;
    while (now - start < 0.5) {
        for (int i = 0; i < 20; i++)
            if (!load_and_check()) {
                fprintf(stderr, "a pair did not check\n");
                exit(1);
            }
        n += 20;
        now = cpu_now();
    }
    return double(n) / (now - start);
}

bool openssl_pair(const std::string& chain, const std::string& key) {
    BIO* c = BIO_new_mem_buf(chain.data(), int(chain.size()));
    BIO* k = BIO_new_mem_buf(key.data(), int(key.size()));
    X509* x = PEM_read_bio_X509(c, nullptr, nullptr, nullptr);
    EVP_PKEY* p = PEM_read_bio_PrivateKey(k, nullptr, nullptr, nullptr);
    bool ok = x && p && X509_check_private_key(x, p) == 1;
    X509_free(x);
    EVP_PKEY_free(p);
    BIO_free(c);
    BIO_free(k);
    return ok;
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/quilm_certkey_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string cmd = "cd " + dir +
                      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.pem -subj /CN=pbx.a.test"
                      " -days 30 && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key"
                      " -out ec.pem -subj /CN=pbx.a.test -days 30";
    if (system(("(" + cmd + ") >/dev/null 2>&1").c_str()) != 0) {
        fprintf(stderr, "openssl could not make the certificates: install the Debian package openssl\n");
        return 1;
    }
    struct pair {
        std::string chain, key;
        str chain_text, key_text;
    };
    std::vector<pair> pairs;
    for (const char* kind : {"rsa", "ec"}) {
        pair p;
        p.chain = bench::read_text(dir + "/" + kind + ".pem");
        p.key = bench::read_text(dir + "/" + kind + ".key");
        p.chain_text = str(p.chain.data(), int(p.chain.size()));
        p.key_text = str(p.key.data(), int(p.key.size()));
        pairs.push_back(p);
    }
    // Each round loads and checks both pairs.
    double ours = per_cpu_second([&] {
        bool ok = true;
        for (const pair& p : pairs) {
            certificate c;
            ok = certificate_load_pem(c, str("default"), p.chain_text, p.key_text) && !c.is_empty() && ok;
            c.wipe_private_key();
        }
        return ok;
    });
    double theirs = per_cpu_second([&] {
        bool ok = true;
        for (const pair& p : pairs) ok = openssl_pair(p.chain, p.key) && ok;
        return ok;
    });
    bench::print_ratio("cert_key_match", ours, "openssl", theirs, "pair-rounds/cpu-s", 1.0);
    bench::remove_folder(dir);
    return 0;
}
