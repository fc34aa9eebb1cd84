// Base64 of 64 KiB blocks (encrypted cells, certificates, mail bodies) against
// OpenSSL's EVP block coder, and single random draws against a generator of the
// same class: OpenSSL's DRBG filling a 1 KiB buffer at a time, handed out four
// bytes per draw under a lock with every value wiped once used, as ours does
// with ChaCha20 (a bare RAND_bytes(4) per draw would be mostly call overhead;
// libbsd's arc4random makes a getpid system call per draw). Rates per CPU
// second of this thread: others share the machine.
#include "bench/core/bench_ratio.h"
#include "core/str.h"
#include "util/encoding.h"
#include "util/random.h"
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <mutex>
#include <vector>

int main() {
    const int size = 64 * 1024;
    std::string data(size, '\0');
    for (int i = 0; i < size; i++) data[size_t(i)] = char((i * 2654435761u) >> 13);
    const str bytes(data.data(), size);
    const double mb = double(size) / 1e6;

    str ours_text = base64_encode(bytes, -1);
    std::vector<unsigned char> out(size_t(size) * 2);
    int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(data.data()), size);
    if (n != ours_text.length() || memcmp(out.data(), ours_text.data(), size_t(n)) != 0 ||
        !base64_decode(ours_text).equals(bytes)) {
        fprintf(stderr, "encoding_bench: the encoders disagree\n");
        return 1;
    }
    const std::string text(ours_text.data(), size_t(ours_text.length()));

    double ours = bench::ops_per_cpu_second([&](long k) {
        for (long i = 0; i < k; i++) {
            str t = base64_encode(bytes, -1);
            benchmark::DoNotOptimize(t);
        }
    });
    double theirs = bench::ops_per_cpu_second([&](long k) {
        for (long i = 0; i < k; i++) {
            int m = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(data.data()), size);
            benchmark::DoNotOptimize(m);
        }
    });
    bench::print_ratio("base64_encode_64k", ours * mb, "openssl-EVP_EncodeBlock", theirs * mb, "MB/s", 0.7);

    ours = bench::ops_per_cpu_second([&](long k) {
        for (long i = 0; i < k; i++) {
            str t = base64_decode(ours_text);
            benchmark::DoNotOptimize(t);
        }
    });
    theirs = bench::ops_per_cpu_second([&](long k) {
        for (long i = 0; i < k; i++) {
            int m = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
            benchmark::DoNotOptimize(m);
        }
    });
    bench::print_ratio("base64_decode_64k", ours * mb, "openssl-EVP_DecodeBlock", theirs * mb, "MB/s", 0.7);

    seed_random_generator();
    struct buffered_drbg {
        std::mutex lock;
        unsigned char buffer[1024];
        int position = 1024;
    } drbg;
    auto draw = [&drbg]() {
        std::lock_guard<std::mutex> hold(drbg.lock);
        if (drbg.position + 4 > int(sizeof drbg.buffer)) {
            if (RAND_bytes(drbg.buffer, int(sizeof drbg.buffer)) != 1) abort();
            drbg.position = 0;
        }
        uint32_t v;
        memcpy(&v, drbg.buffer + drbg.position, 4);
        memset(drbg.buffer + drbg.position, 0, 4);
        drbg.position += 4;
        return v;
    };
    ours = bench::ops_per_cpu_second([&](long k) {
        for (long i = 0; i < k; i++) benchmark::DoNotOptimize(random_int());
    });
    theirs = bench::ops_per_cpu_second([&](long k) {
        for (long i = 0; i < k; i++) benchmark::DoNotOptimize(draw());
    });
    bench::print_ratio("random_int", ours, "openssl-drbg-1KiB-buffered", theirs, "draws/s", 1);
    return 0;
}
