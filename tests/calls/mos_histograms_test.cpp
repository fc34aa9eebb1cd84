// MOS from RTCP-XR reports, call minutes counted into 6-minute slots (with the
// counting bounded to the last day), the Prometheus text, the PNG heat map read
// back by Python's zlib, and the JSON of the statistics file round trip.
#include "calls/mos_histograms.h"
#include "tests/calls/cdr_test_util.h"
#include "util/json.h"
#include <gtest/gtest.h>

namespace mos_histograms_test {

namespace {

using cdr_test::text;

// Checks how voice quality is read from reports, counted by call minutes and given out as
// Prometheus text, PNG and JSON. A mos_histogram holds slots of 360 seconds, each with one 16-bit
// counter for each tenth of MOS from 1.0 to 5.0; the index is the MOS in tenths minus 10, so 41 is
// counted at 31. The outputs cover the 86400 seconds before the time passed in, as 240 columns.
// Times are fixed around 1710493200, a slot boundary, so the expected columns can be worked out by
// hand.
int total(const mos_histogram& h) {
    int n = 0;
    for (const auto& [key, s] : h.slots)
        for (uint16_t c : s.counters) n += c;
    return n;
}

// The result is in tenths, and 127 means that no value was found. Local 4.2 and remote 3.9 average
// 4.05, which rounds to 41; a remote 0.9 is out of range and leaves the local 42. A value outside
// both sections, or one with two decimals such as 4.15, does not count.
TEST(mos_histograms, report_to_mos) {
    struct row {
        const char* report;
        int mos;
    } rows[] = {
        {"VQSessionReport: CallTerm\r\nLocalMetrics:\r\nQualityEst:MOSLQ=4.0 MOSCQ=4.2\r\nRemoteMetrics:\r\n"
         "QualityEst:MOSCQ=3.9\r\n",
         41},
        {"LocalMetrics:\nQualityEst: MOSCQ=4.2\n", 42},
        {"LocalMetrics:\rQualityEst:MOSCQ=4.2\rRemoteMetrics:\rQualityEst:MOSCQ=0.9\r", 42},
        {"RemoteMetrics:\n\rqualityest:moscq=3\n\r", 30},
        {"QualityEst:MOSCQ=4.2\r\n", 127},
        {"LocalMetrics:\r\nQualityEst:MOSCQ=4.15\r\n", 127},
        {"", 127},
        {"LocalMetrics:\r\nJitterBuffer:JBA=3\r\n", 127},
    };
    for (const row& r : rows) EXPECT_EQ(voice_quality_mos(str(r.report)), r.mos) << r.report;
}

TEST(mos_histograms, calls_count_started_minutes) {
    uint64_t base = 1710493200;   // a multiple of 360
    mos_histogram h;
    h.add_call(41, base, base + 130);
    // Minutes begin at 0, 60 and 120 s, so 130 s count as three, and all of them fall into the
    // slot that starts at base.
    EXPECT_EQ(total(h), 3);
    EXPECT_EQ(h.slot(base).counters[31], 3);
    h.add_call(41, base, base);
    EXPECT_EQ(total(h), 3);
    // 9 and 51 lie just outside the range of 10 to 50 and have no counter, so the total stays at
    // 3.
    h.add_call(9, base, base + 600);
    h.add_call(51, base, base + 600);
    EXPECT_EQ(total(h), 3);
    // The counter is full and must stay there: one more minute would wrap the 16 bits to 0.
    h.slot(base).counters[0] = 65535;
    h.add_call(10, base, base + 60);
    EXPECT_EQ(h.slot(base).counters[0], 65535);
}

TEST(mos_histograms, a_start_of_zero_counts_only_the_last_day) {
    uint64_t end = 1710493200;
    mos_histogram h;
    h.add_call(40, 0, end);
    EXPECT_EQ(total(h), 1440);
    // A day has 240 slots, and a day that starts within a slot touches one more.
    EXPECT_LE(h.slots.size(), 241u);
    mos_histogram later;
    later.add_call(40, end + 100, end);
    EXPECT_EQ(total(later), 0);
}

TEST(mos_histograms, prometheus_text) {
    uint64_t t = 1710493200;
    mos_histogram h;
    h.slot(t).counters[31] = 3;
    std::string p = text(h.to_prometheus(str("system_mos"), str("MOS"), t + 10));
    EXPECT_EQ(p.rfind("# HELP system_mos MOS\n# TYPE system_mos histogram\nsystem_mos_bucket{le=\"0.95\"} 0\n"
                      "system_mos_bucket{le=\"1.05\"} 0\n",
                      0),
              0u)
        << p;
    // The bucket limits lie halfway between the tenths, so the 3 minutes at 4.1 first appear under
    // 4.15. Buckets are cumulative and keep the 3 up to +Inf; the sum is 3 * 4.1 = 12.3.
    EXPECT_NE(p.find("system_mos_bucket{le=\"4.05\"} 0\nsystem_mos_bucket{le=\"4.15\"} 3\n"), std::string::npos);
    EXPECT_NE(p.find("system_mos_bucket{le=\"5.05\"} 3\nsystem_mos_bucket{le=\"+Inf\"} 3\nsystem_mos_sum 12.3\n"
                     "system_mos_count 3"),
              std::string::npos);
    EXPECT_NE(p.back(), '\n');
    EXPECT_TRUE(mos_prometheus_trunk(424242, str("t_mos"), str("MOS"), t).empty());
    // Asking for the text of an unknown trunk must not create a histogram for it, unlike asking
    // for its image.
    EXPECT_EQ(mos_trunk_histograms().count(424242), 0u);
}

TEST(mos_histograms, png_decodes_with_python) {
    uint64_t now = 1710493210;
    mos_histogram h;
    h.slot(now - 100).counters[40] = 4;   // MOS 5.0: row 0, newest column
    h.slot(now - 100).counters[0] = 2;    // MOS 1.0: row 40
    cdr_test::write("mos.png", text(h.to_png(now)));
    // Each pixel is a grey and an alpha byte, and each row starts with a filter byte, which the
    // script skips. The slot starts at 1710492840, so its column is 86030 * 240 / 86400, cut to
    // 238. Alpha is scaled to the largest counter: 4 gives 255 and 2 gives 127.
    std::string out = cdr_test::python(
        "import zlib, struct\n"
        "b = open('mos.png','rb').read()\n"
        "assert b[:8] == b'\\x89PNG\\r\\n\\x1a\\n'\n"
        "w, hgt, depth, ctype = struct.unpack('>IIBB', b[16:26])\n"
        "i = 8; data = b''\n"
        "while i < len(b):\n"
        "    n = struct.unpack('>I', b[i:i+4])[0]; kind = b[i+4:i+8]\n"
        "    if kind == b'IDAT': data += b[i+8:i+8+n]\n"
        "    i += 12 + n\n"
        "raw = zlib.decompress(data)\n"
        "row = lambda y: raw[y*(1+2*w)+1:(y+1)*(1+2*w)]\n"
        "col = (1710492840 - 1710493210 + 86400) * 240 // 86400\n"
        "print(w, hgt, depth, ctype, col, row(0)[2*col+1], row(40)[2*col+1], row(20)[2*col+1])\n");
    EXPECT_EQ(out, "240 41 8 4 238 255 127 0\n");
    // An id asked for its image gets an empty histogram: fully transparent.
    std::string empty = text(mos_image_trunk(777));
    EXPECT_EQ(mos_trunk_histograms().count(777), 1u);
    EXPECT_NE(text(extcall_object_counts()).find("\"trunk_mos_images\":"), std::string::npos);
    EXPECT_FALSE(empty.empty());
}

TEST(mos_histograms, json_round_trip) {
    uint64_t now = 1710493210;
    mos_histogram h;
    h.slot(now - 10).counters[33] = 5;   // MOS 4.3
    h.slot(now - 10).counters[31] = 2;   // MOS 4.1
    h.slot(now - 3600).counters[20] = 1;
    str json = h.to_json(now);
    // The slot starts 10 s before now: 86390 * 240 / 86400 is cut to column 239. The counts run
    // from the higher MOS down: 5 at 4.3, 0 at 4.2, 2 at 4.1.
    EXPECT_NE(text(json).find("\"239\":[7,5,0,2]"), std::string::npos) << text(json);
    mos_histogram back;
    back.from_json(now, now, json_value::from_text(json));
    // The members come in the order of the slots' keys, which the restore
    // makes anew: compare them one by one.
    json_value saved = json_value::from_text(json), restored = json_value::from_text(back.to_json(now));
    ASSERT_EQ(saved.object_members().size(), restored.object_members().size());
    for (const auto& [name, value] : saved.object_members()) {
        auto it = restored.object_members().find(name);
        ASSERT_NE(it, restored.object_members().end()) << text(name);
        EXPECT_EQ(text(json_value::to_text(it->second)), text(json_value::to_text(value)));
    }
    EXPECT_EQ(back.max_count(), 5);
    // The slot that starts right now has column 240 and is left out.
    mos_histogram current;
    current.slot(1710493200).counters[5] = 1;
    EXPECT_EQ(text(current.to_json(1710493200)), "{}");
}

}  // namespace

}  // namespace mos_histograms_test
