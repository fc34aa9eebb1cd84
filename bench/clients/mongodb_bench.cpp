// The MongoDB client's costly steps against their reference libraries: the
// SCRAM salted password (10,000 PBKDF2-HMAC-SHA-1 iterations) against
// OpenSSL's PKCS5_PBKDF2_HMAC_SHA1, and reading a reply-sized document (20
// members, one of them an embedded document) into a bson_map against
// libbson's bson_iter walking the same members and copying their values.
#include "bench/core/bench_ratio.h"
#include "clients/bson.h"
#include "clients/mongodb_client.h"
#include "core/clock.h"
#include "core/str.h"
#include <benchmark/benchmark.h>
#include <bson/bson.h>
#include <openssl/evp.h>
#include <map>
#include <string>

namespace {

void compare_scram() {
    str password("0123456789abcdef0123456789abcdef"), salt("saltsaltsaltsalt");
    double ours = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++) benchmark::DoNotOptimize(scram_salted_password(password, salt, 10000));
    });
    double peer = bench::ops_per_cpu_second([&](long n) {
        unsigned char out[20];
        for (long i = 0; i < n; i++) {
            PKCS5_PBKDF2_HMAC_SHA1(password.data(), password.length(), salt.udata(), salt.length(), 10000, 20, out);
            benchmark::DoNotOptimize(out);
        }
    });
    bench::print_ratio("scram_salted_password", ours, "openssl-pbkdf2-hmac-sha1", peer, "derivations/s", 1);
}

str reply_document() {
    str run;
    for (int i = 0; i < 6; i++) run += bson_string(str("s") + str(i), str("a value of some length"));
    for (int i = 0; i < 6; i++) run += bson_int32(str("i") + str(i), i * 1000);
    for (int i = 0; i < 4; i++) run += bson_int64(str("l") + str(i), int64_t(i) << 40);
    run += bson_bool(str("isWritablePrimary"), true);
    run += bson_double(str("ok"), 1);
    run += bson_datetime(str("localTime"), usec_time(1700000000000000ull));
    run += bson_subdocument(str("topologyVersion"),
                            bson_object_id(str("processId"), str("0123456789ab")) + bson_int64(str("counter"), 7),
                            false);
    return bson_document(run);
}

void compare_bson_parse() {
    str doc = reply_document();
    double ours = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++) {
            bson_map m;
            bson_parse(doc, m);
            benchmark::DoNotOptimize(m);
        }
    });
    double peer = bench::ops_per_cpu_second([&](long n) {
        for (long i = 0; i < n; i++) {
            // The same result as ours: every member's name and raw value kept.
            std::map<std::string, std::string> m;
            bson_t b;
            bson_iter_t it;
            if (!bson_init_static(&b, doc.udata(), size_t(doc.length())) || !bson_iter_init(&it, &b)) continue;
            while (bson_iter_next(&it))
                m[bson_iter_key(&it)] = std::string(reinterpret_cast<const char*>(it.raw) + it.d1, it.next_off - it.d1);
            benchmark::DoNotOptimize(m);
        }
    });
    bench::print_ratio("bson_parse", ours, "libbson-bson_iter", peer, "documents/s", 1);
}

}  // namespace

int main() {
    compare_scram();
    compare_bson_parse();
    return 0;
}
