// Public-key operations against OpenSSL's libcrypto: RSA-2048 PKCS#1 v1.5
// signing and verification, P-256 ECDH and ECDSA signing and verification,
// in operations per second.
#include "bench/core/bench_ratio.h"
#include "core/str.h"
#include "crypto/ecdsa.h"
#include "crypto/hash.h"
#include "crypto/rsa.h"
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <cstdio>
#include <string>

namespace {

// These 19 bytes go in front of the 32-byte digest inside a signature block. Our signing call
// takes them as an argument, while OpenSSL adds its own once the context is told the digest is
// SHA-256.
const unsigned char sha256_prefix_bytes[19] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                               0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// Starting from a null b makes OpenSSL allocate the number, so it has to be freed here.
// BN_num_bytes gives the shortest length, so leading zero bytes are dropped and the result can be
// shorter than the key's nominal size.
str bn_param(EVP_PKEY* key, const char* name) {
    BIGNUM* b = nullptr;
    EVP_PKEY_get_bn_param(key, name, &b);
    std::string buf(size_t(BN_num_bytes(b)), '\0');
    BN_bn2bin(b, reinterpret_cast<unsigned char*>(buf.data()));
    BN_free(b);
    return str(buf.data(), int(buf.size()));
}

str public_point(EVP_PKEY* key) {
    // An uncompressed P-256 point takes 1 + 32 + 32 = 65 bytes: a format byte, then the two
    // coordinates.
    unsigned char buf[65];
    size_t len = 0;
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, buf, sizeof buf, &len);
    return str(buf, int(len));
}

// Both sides use one freshly generated key, exported from OpenSSL into ours, so the figures
// compare the same arithmetic on the same numbers.
void compare_rsa() {
    EVP_PKEY* pkey = EVP_RSA_gen(2048);
    str n = bn_param(pkey, OSSL_PKEY_PARAM_RSA_N), e = bn_param(pkey, OSSL_PKEY_PARAM_RSA_E);
    rsa_key key;
    // The arguments go in as private exponent, public exponent, modulus and the two primes.
    key.set_private(bn_param(pkey, OSSL_PKEY_PARAM_RSA_D), e, n, bn_param(pkey, OSSL_PKEY_PARAM_RSA_FACTOR1),
                    bn_param(pkey, OSSL_PKEY_PARAM_RSA_FACTOR2));
    str prefix(sha256_prefix_bytes, 19);
    str hash = sha256_digest(str("the data a certificate or handshake signs"));

    // The contexts are set up once, outside the timed loops, so only the operations themselves are
    // counted. Each init call must come before the padding and digest settings, which apply to the
    // operation it chose.
    EVP_PKEY_CTX* sign_ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_sign_init(sign_ctx);
    EVP_PKEY_CTX_set_rsa_padding(sign_ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(sign_ctx, EVP_sha256());
    EVP_PKEY_CTX* verify_ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_verify_init(verify_ctx);
    EVP_PKEY_CTX_set_rsa_padding(verify_ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(verify_ctx, EVP_sha256());
    unsigned char sig[256];

    double ours = bench::ops_per_second([&](long count) {
        for (long i = 0; i < count; i++) benchmark::DoNotOptimize(key.sign_pkcs1_digest(hash, prefix));
    });
    double theirs = bench::ops_per_second([&](long count) {
        for (long i = 0; i < count; i++) {
            // EVP_PKEY_sign reads len as the room in sig and overwrites it with the length
            // written, so it is set again for each call.
            size_t len = sizeof sig;
            EVP_PKEY_sign(sign_ctx, sig, &len, hash.udata(), size_t(hash.length()));
            benchmark::DoNotOptimize(sig);
        }
    });
    bench::print_ratio("rsa2048_sign", ours, "openssl-rsa2048", theirs, "ops/s", 0.25);

    str signature = key.sign_pkcs1_digest(hash, prefix);
    // The block the public operation should recover: 3 framing bytes, 256 - 3 - 51 = 202 bytes of
    // 0xff, and 51 of prefix and digest (19 + 32). The leading zero byte is cut off, which leaves
    // 255 bytes to compare.
    str expected = (str(char(0), char(1)) + str(char(0xff), 256 - 3 - 51) + str(char(0)) + prefix + hash).substr(1);
    // A mismatch is only reported; the timing goes on and the exit status stays 0.
    if (rsa_public_op(e, n, signature, false) != expected) fprintf(stderr, "rsa2048: our signature does not verify\n");
    ours = bench::ops_per_second([&](long count) {
        for (long i = 0; i < count; i++) {
            bool ok = rsa_public_op(e, n, signature, false) == expected;
            benchmark::DoNotOptimize(ok);
        }
    });
    theirs = bench::ops_per_second([&](long count) {
        for (long i = 0; i < count; i++) {
            int ok = EVP_PKEY_verify(verify_ctx, signature.udata(), 256, hash.udata(), size_t(hash.length()));
            benchmark::DoNotOptimize(ok);
        }
    });
    bench::print_ratio("rsa2048_verify", ours, "openssl-rsa2048", theirs, "ops/s", 0.25);
    EVP_PKEY_CTX_free(sign_ctx);
    EVP_PKEY_CTX_free(verify_ctx);
    EVP_PKEY_free(pkey);
}

// Our key is given OpenSSL's private scalar, so both sides agree and sign with the same key; the
// second key pair only supplies the other party's point for ECDH.
void compare_p256() {
    EVP_PKEY* pkey = EVP_EC_gen("P-256");
    EVP_PKEY* peer = EVP_EC_gen("P-256");
    str pub = public_point(pkey), peer_pub = public_point(peer);
    unsigned char d[32];
    BIGNUM* priv = nullptr;
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &priv);
    // Padded to a fixed 32 bytes, unlike bn_param: a scalar with a zero top byte would otherwise
    // come out as 31 bytes and shift within d.
    BN_bn2binpad(priv, d, 32);
    BN_free(priv);

    ec_key key;
    key.generate();
    key.set_private_key(str(d, 32));

    // ECDH: our agreement key with the peer's point; OpenSSL's key with the same.
    double ours = bench::ops_per_second([&](long count) {
        for (long i = 0; i < count; i++) benchmark::DoNotOptimize(key.shared_secret(peer_pub));
    });
    EVP_PKEY_CTX* derive = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_derive_init(derive);
    EVP_PKEY_derive_set_peer(derive, peer);
    // The ECDH result on P-256 is one 32-byte x coordinate.
    unsigned char secret[32];
    double theirs = bench::ops_per_second([&](long count) {
        for (long i = 0; i < count; i++) {
            size_t len = sizeof secret;
            EVP_PKEY_derive(derive, secret, &len);
            benchmark::DoNotOptimize(secret);
        }
    });
    bench::print_ratio("p256_ecdh", ours, "openssl-p256", theirs, "ops/s", 0.25);

    str hash = sha256_digest(str("the data a certificate or handshake signs"));
    ours = bench::ops_per_second([&](long count) {
        for (long i = 0; i < count; i++) benchmark::DoNotOptimize(key.sign_der(hash));
    });
    EVP_PKEY_CTX* sign_ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_sign_init(sign_ctx);
    // A DER signature for P-256 takes at most 72 bytes: two integers of up to 33 bytes with 2
    // header bytes each, plus 2 for the sequence.
    unsigned char sig[80];
    theirs = bench::ops_per_second([&](long count) {
        for (long i = 0; i < count; i++) {
            // ECDSA signatures vary in length, so a len left over from a shorter one could make
            // the next call fail for lack of room.
            size_t len = sizeof sig;
            EVP_PKEY_sign(sign_ctx, sig, &len, hash.udata(), size_t(hash.length()));
            benchmark::DoNotOptimize(sig);
        }
    });
    bench::print_ratio("p256_ecdsa_sign", ours, "openssl-p256", theirs, "ops/s", 0.25);

    str der = key.sign_der(hash);
    ec_key verifier;
    // Checking against pub, the point of OpenSSL's key, also shows that our key took over the
    // matching private scalar.
    if (!verifier.verify(pub, str("P-256"), hash, der)) fprintf(stderr, "p256: our signature does not verify\n");
    ours = bench::ops_per_second([&](long count) {
        for (long i = 0; i < count; i++) {
            // Our side is handed the encoded point and the curve name on each call, while
            // OpenSSL's context already holds the built key.
            bool ok = verifier.verify(pub, str("P-256"), hash, der);
            benchmark::DoNotOptimize(ok);
        }
    });
    EVP_PKEY_CTX* verify_ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_verify_init(verify_ctx);
    theirs = bench::ops_per_second([&](long count) {
        for (long i = 0; i < count; i++) {
            int ok = EVP_PKEY_verify(verify_ctx, der.udata(), size_t(der.length()), hash.udata(), size_t(hash.length()));
            benchmark::DoNotOptimize(ok);
        }
    });
    bench::print_ratio("p256_ecdsa_verify", ours, "openssl-p256", theirs, "ops/s", 0.25);

    EVP_PKEY_CTX_free(derive);
    EVP_PKEY_CTX_free(sign_ctx);
    EVP_PKEY_CTX_free(verify_ctx);
    EVP_PKEY_free(pkey);
    EVP_PKEY_free(peer);
}

}  // namespace

int main() {
    compare_rsa();
    compare_p256();
    return 0;
}
