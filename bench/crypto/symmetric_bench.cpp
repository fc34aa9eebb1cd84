// Digests and AES against OpenSSL's libcrypto: MD5, SHA-1 and SHA-256 over 1 KB
// and 1 MB, the SRTP counter-mode keystream and AES-128-GCM over 160-byte
// packets (20 ms of G.711) and over 1 MB.
#include "bench/core/bench_ratio.h"
#include "core/str.h"
#include "crypto/aes.h"
#include "crypto/hash.h"
#include "crypto/srtp_keystream.h"
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <cstring>
#include <random>

namespace {

// Seeds the generator with the length, so each run gets the same bytes, and two calls with the
// same n return identical strings. Callers that need different values ask for different lengths,
// as the 16-byte key and 14-byte salt do.
str random_bytes(int n) {
    std::mt19937 rng{uint32_t(n)};
    str s;
    char* p = s.writable(n);
    for (int i = 0; i < n; i++) p[i] = char(rng());
    return s;
}

// Counts decimal megabytes although the sizes are binary: 1000 passes a second over 1,048,576
// bytes come out as 1048.6 MB/s.
double megabytes_per_second(double ops, int size) { return ops * size / 1e6; }

// ---------------------------------------------------------------- digests

using digest_function = str (*)(const str&);

// Both sides hash the same bytes. The algorithm is fetched once and the context reused, so neither
// the lookup nor the allocation is paid for in the timed loop; EVP_DigestInit_ex2 starts the
// context afresh for each digest.
void compare_digest(const char* name, digest_function ours, const char* peer_name, const char* ossl_name, int size) {
    str data = random_bytes(size);
    double ops = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) benchmark::DoNotOptimize(ours(data));
    });
    EVP_MD* md = EVP_MD_fetch(nullptr, ossl_name, nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    double peer_ops = bench::ops_per_second([&](long n) {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        for (long i = 0; i < n; i++) {
            EVP_DigestInit_ex2(ctx, md, nullptr);
            EVP_DigestUpdate(ctx, data.data(), size_t(data.length()));
            EVP_DigestFinal_ex(ctx, out, &len);
            benchmark::DoNotOptimize(out);
        }
    });
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    bench::print_ratio(name, megabytes_per_second(ops, size), peer_name, megabytes_per_second(peer_ops, size), "MB/s",
                       0.5);
}

// ---------------------------------------------------------------- SRTP keystream

void compare_srtp_ctr(const char* name, int size) {
    str key = random_bytes(16), salt = random_bytes(14), payload = random_bytes(size);
    srtp_keystream ks;
    ks.set_key(key, salt);
    double ops = bench::ops_per_second([&](long n) {
        for (long i = 0; i < n; i++) {
            // The per-packet IV as the media engine forms it.
            memcpy(ks.counter_block, ks.base_block, 16);
            // The packet index goes into bytes 12 and 13 by XOR in place, so the block must first
            // be restored from base_block or the indexes of earlier packets would stay mixed in.
            // For i = 258, byte 13 is XORed with 2 and byte 12 with 1.
            ks.counter_block[13] ^= static_cast<unsigned char>(i);
            ks.counter_block[12] ^= static_cast<unsigned char>(i >> 8);
            benchmark::DoNotOptimize(ks.crypt(payload));
        }
    });
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key.udata(), nullptr);
    unsigned char* out = new unsigned char[size_t(size)];
    unsigned char iv[16];
    memcpy(iv, salt.data(), 14);
    // The salt fills the first 14 bytes and the last two count blocks from zero. A 160-byte packet
    // takes 10 blocks; 1 MB takes 65,536, which uses exactly the values 0 to 65535.
    iv[14] = iv[15] = 0;
    double peer_ops = bench::ops_per_second([&](long n) {
        int len = 0;
        for (long i = 0; i < n; i++) {
            iv[13] ^= static_cast<unsigned char>(i);
            // Null cipher and key arguments keep the key schedule set up above and replace just
            // the IV, so key expansion stays out of the per-packet cost.
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv);
            EVP_EncryptUpdate(ctx, out, &len, payload.udata(), size);
            benchmark::DoNotOptimize(out);
        }
    });
    delete[] out;
    EVP_CIPHER_CTX_free(ctx);
    bench::print_ratio(name, megabytes_per_second(ops, size), "openssl-aes-128-ctr",
                       megabytes_per_second(peer_ops, size), "MB/s", 0.5);
}

// ---------------------------------------------------------------- AES-GCM

// A TLS 1.3 style record: 12-byte IV from the key setting, the sequence number
// XORed in, 13 bytes of additional data, 16-byte tag.
void compare_gcm(const char* name, int size) {
    str key = random_bytes(16), iv = random_bytes(12), aad = random_bytes(13), payload = random_bytes(size);
    aes_context a;
    a.init(128, aes_mode_gcm);
    a.set_nonce_xor(1);
    a.set_encrypt_key(key, iv);
    double ops = bench::ops_per_second([&](long n) {
        unsigned char seq[8] = {};
        for (long i = 0; i < n; i++) {
            // The low 16 bits of the index are stored big-endian at the end of the sequence
            // number: i = 258 gives seq[6] = 1 and seq[7] = 2. The rest stays zero, so the
            // sequence repeats after 65,536 records.
            seq[7] = static_cast<unsigned char>(i);
            seq[6] = static_cast<unsigned char>(i >> 8);
            benchmark::DoNotOptimize(a.encrypt(payload, aad, str(seq, 8)));
        }
    });
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, key.udata(), nullptr);
    // GCM ciphertext is as long as the payload; the extra 16 bytes hold the tag, written directly
    // behind it.
    unsigned char* out = new unsigned char[size_t(size) + 16];
    unsigned char nonce[12];
    memcpy(nonce, iv.data(), 12);
    double peer_ops = bench::ops_per_second([&](long n) {
        int len = 0, fin = 0;
        for (long i = 0; i < n; i++) {
            nonce[11] ^= static_cast<unsigned char>(i);
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce);
            // A null output pointer marks the input as additional data. It has to go in before the
            // payload, and the next call overwrites len with the ciphertext length.
            EVP_EncryptUpdate(ctx, nullptr, &len, aad.udata(), aad.length());
            EVP_EncryptUpdate(ctx, out, &len, payload.udata(), size);
            // Finishing adds no bytes in GCM but completes the tag, so it must come before the tag
            // is read.
            EVP_EncryptFinal_ex(ctx, out + len, &fin);
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out + size);
            benchmark::DoNotOptimize(out);
        }
    });
    delete[] out;
    EVP_CIPHER_CTX_free(ctx);
    bench::print_ratio(name, megabytes_per_second(ops, size), "openssl-aes-128-gcm",
                       megabytes_per_second(peer_ops, size), "MB/s", 0.5);
}

}  // namespace

// Each algorithm runs at a small and a large size: the small one shows the fixed cost of each
// call, while at 1 MB that cost vanishes and the bulk rate remains.
int main() {
    const int kb = 1024, mb = 1024 * 1024;
    compare_digest("md5_1KB", md5_digest, "openssl-md5", "MD5", kb);
    compare_digest("md5_1MB", md5_digest, "openssl-md5", "MD5", mb);
    compare_digest("sha1_1KB", sha1_digest, "openssl-sha1", "SHA1", kb);
    compare_digest("sha1_1MB", sha1_digest, "openssl-sha1", "SHA1", mb);
    compare_digest("sha256_1KB", sha256_digest, "openssl-sha256", "SHA256", kb);
    compare_digest("sha256_1MB", sha256_digest, "openssl-sha256", "SHA256", mb);
    compare_srtp_ctr("aes128_ctr_srtp_160B", 160);
    compare_srtp_ctr("aes128_ctr_srtp_1MB", mb);
    compare_gcm("aes128_gcm_160B", 160);
    compare_gcm("aes128_gcm_1MB", mb);
    return 0;
}
