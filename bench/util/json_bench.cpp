// Reading and writing a REST-style JSON document of about 1 MB (a list of
// account objects) against RapidJSON's DOM and nlohmann::json.
#include "bench/core/bench_ratio.h"
#include "core/str.h"
#include "util/json.h"
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// Builds an account list whose content depends on the index alone, compares the account counts of
// two readers, then times three parsers and two writers. The values parsed for that comparison,
// ours_value and rj, stay alive as the input of the write timing, so parsing is not counted there.
// Rates come back as runs per second and are turned into MB/s by the size of the text.
std::string make_document(size_t target) {
    static const char* first[] = {"Alice", "Bob", "Carla", "Dmitri", "Eve", "Fran\\u00e7ois", "Grace", "Hiro"};
    static const char* last[] = {"Example", "Miller", "Schmidt", "O'Brien", "Nakamura", "Garc\xC3\xAD" "a"};
    static const char* zones[] = {"Europe/Berlin", "America/New_York", "Asia/Tokyo", "UTC"};
    std::string d = "{\"status\":\"ok\",\"version\":3,\"accounts\":[";
    // One object with its terminator must fit: snprintf cuts longer text, which would leave the
    // JSON malformed.
    char buf[1600];
    for (int i = 0; d.size() < target; i++) {
        int t = i % 7;
        // The comma goes before every object but the first. For i = 1 this gives id 1001, name
        // "101", Bob Miller and balance -1.01; every seventh object, from i = 0, has type
        // srvflags.
        snprintf(buf, sizeof buf,
                 "%s{\"id\":%d,\"type\":\"%s\",\"name\":\"%d\",\"display_name\":\"%s %s\","
                 "\"email\":\"user%d@tenant%d.example.com\",\"domain\":\"tenant%d.example.com\",\"enabled\":%s,"
                 "\"balance\":%d.%02d,\"created\":\"2024-03-%02dT10:%02d:30Z\",\"tags\":[\"sales\",\"emea\",\"t%d\"],"
                 "\"settings\":{\"language\":\"en\",\"timezone\":\"%s\",\"max_calls\":%d,\"voicemail\":%s,"
                 "\"pin\":null,\"note\":\"%s\"},\"last_ip\":\"192.168.%d.%d\","
                 "\"devices\":[{\"mac\":\"001122aa%04x\",\"model\":\"phone-x%d\",\"registered\":%s}]}",
                 i ? "," : "", 1000 + i, t ? "extensions" : "srvflags", 100 + i, first[i % 8], last[i % 6], i,
                 t, t, i % 3 ? "true" : "false", -(i % 500), i % 100, 1 + i % 28, i % 60, t, zones[i % 4],
                 1 + i % 8, i % 2 ? "true" : "false", i % 5 ? "" : "line one\\nline \\\"two\\\"", i % 256,
                 (i * 7) % 256, i & 0xFFFF, i % 9, i % 4 ? "true" : "false");
        d += buf;
    }
    d += "]}";
    return d;
}

// The machine is shared: the contestants take turns, and each keeps its best rate.
template <class... F>
void best_rates(double* rates, F&&... runs) {
    // The fold runs the contestants in argument order and stores each at its own index, so rates
    // needs one element per callable, set to zero beforehand. Rounds of 90, 110 and 100 leave 110.
    for (int round = 0; round < 3; round++) {
        int k = 0;
        ((rates[k] = std::max(rates[k], bench::ops_per_second(runs)), k++), ...);
    }
}

}  // namespace

int main() {
    const std::string doc = make_document(1 << 20);
    const str doc_str(doc.data(), int(doc.size()));
    const double mb = double(doc.size()) / 1e6;

    // A reader that skipped part of the document would win unfairly.
    json_value ours_value = json_value::from_text(doc_str);
    rapidjson::Document rj;
    rj.Parse(doc.data(), doc.size());
    // The parse error is tested first, because looking up "accounts" is only valid on a parsed
    // object.
    if (rj.HasParseError() || ours_value.get_array(str("accounts")).array_items().size() != rj["accounts"].Size()) {
        fprintf(stderr, "json_bench: the readers disagree\n");
        return 1;
    }

    // Index 0 is ours, 1 RapidJSON and 2 nlohmann, following the order of the lambdas; the ratios
    // below rely on it.
    double parse[3] = {};
    best_rates(
        parse,
        [&](long n) {
            for (long i = 0; i < n; i++) {
                json_value v = json_value::from_text(doc_str);
                benchmark::DoNotOptimize(v);
            }
        },
        [&](long n) {
            for (long i = 0; i < n; i++) {
                // A new document per pass puts building and freeing the tree inside the timing, as
                // for the other parsers.
                rapidjson::Document d;
                d.Parse(doc.data(), doc.size());
                benchmark::DoNotOptimize(d);
            }
        },
        [&](long n) {
            for (long i = 0; i < n; i++) {
                nlohmann::json j = nlohmann::json::parse(doc);
                benchmark::DoNotOptimize(j);
            }
        });
    bench::print_ratio("json_parse_1mb", parse[0] * mb, "nlohmann-json", parse[2] * mb, "MB/s", 3);
    bench::print_ratio("json_parse_1mb", parse[0] * mb, "rapidjson-dom", parse[1] * mb, "MB/s", 0.5);

    // Both write the same members (in another order), so the output sizes match.
    double written_mb = double(json_value::to_text(ours_value).length()) / 1e6;
    double write[2] = {};
    best_rates(
        write,
        [&](long n) {
            for (long i = 0; i < n; i++) {
                str t = json_value::to_text(ours_value);
                benchmark::DoNotOptimize(t);
            }
        },
        [&](long n) {
            for (long i = 0; i < n; i++) {
                // A new buffer per pass, so its growth is timed too.
                rapidjson::StringBuffer sb;
                rapidjson::Writer<rapidjson::StringBuffer> w(sb);
                rj.Accept(w);
                benchmark::DoNotOptimize(sb);
            }
        });
    // Both rates are scaled by the length of our output, not by that of the parsed text.
    bench::print_ratio("json_write_1mb", write[0] * written_mb, "rapidjson-dom", write[1] * written_mb, "MB/s", 0.5);
    return 0;
}
