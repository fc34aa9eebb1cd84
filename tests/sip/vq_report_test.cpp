// The signalling items and histograms of a leg's voice-quality report.
#include "core/clock.h"
#include "sip/call_ports.h"
#include "sip/vq_report.h"
#include "util/encoding.h"
#include <gtest/gtest.h>
#include <string>

namespace vq_report_test {

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

}  // namespace

// Each row fills a leg's fields and compares the two texts made from them. A number of -1 stands
// for not known, and its item is left out of the text. An incoming leg gets no metrics text at
// all, even with a ring state and delays set, but still gets its term text.
TEST(vq_report, signalling_items_by_leg) {
    struct row {
        const char* what;
        bool inbound;
        const char* ring_state;
        int post_dial_delay, trunk_unanswered, disconnect_delay;
        const char* side;
        // Chooses the SDC code: no reason gives OK, "oneway" AM, "nomedia" NM and "duration" CO.
        const char* reason;
        const char* metrics;
        const char* term;
    } rows[] = {
        {"outgoing leg ended by us", false, "RG", 2300, -1, 40, "OR", "", "SVA=RG SRD=2300", "SDC=OK SDD=40 SDR=OR"},
        {"trunk leg", false, "RG", 2300, 3, -1, "", "", "SVA=RG SRD=2300 SFC=3", "SDC=OK"},
        {"ended by the peer", false, "NR", -1, -1, -1, "AN", "oneway", "SVA=NR", "SDC=AM SDR=AN"},
        {"incoming leg", true, "RG", 10, 1, 5, "AN", "nomedia", "", "SDC=NM SDD=5 SDR=AN"},
        {"nothing known", false, "", -1, -1, -1, "", "duration", "", "SDC=CO"},
    };
    for (const row& r : rows) {
        call_port port(1);
        // Comes before the row's values are set, so that it cannot wipe them.
        port.reset_quality();
        port.inbound = r.inbound;
        port.ring_state = str(r.ring_state);
        port.post_dial_delay = r.post_dial_delay;
        port.trunk_unanswered = r.trunk_unanswered;
        port.disconnect_delay = r.disconnect_delay;
        port.ending.edit().disconnect_side = str(r.side);
        port.ending.edit().end_reason = str(r.reason);
        EXPECT_EQ(s(sip_metrics_text(port)), r.metrics) << r.what;
        EXPECT_EQ(s(sip_term_text(port)), r.term) << r.what;
    }
}

TEST(vq_report, bye_response_sets_the_disconnect_delay_only_after_a_bye) {
    call_port port(1);
    port.reset_quality();
    port.note_bye_response();
    EXPECT_EQ(port.disconnect_delay, -1);
    // The clock counts microseconds and the delay milliseconds: 40000 back is 40 ms. Time goes on
    // until the response is noted, hence "at least 40" below.
    port.bye_time = usec_time(usec_time::now().value() - 40000);
    port.note_bye_response();
    EXPECT_GE(port.disconnect_delay, 40);
}

// Zeros alone give their count. Otherwise the smallest value is m and the differences are packed
// two to a byte: b for an even number of values, c for an odd number, whose last half byte is
// filler. A half byte holds up to 15, so 0x10 and 0x1f still fit, while 0x00 and 0x40 are 64 apart
// and go out unpacked as a.
TEST(vq_report, histogram_forms) {
    struct row {
        std::string bytes;
        std::string text;
    } rows[] = {
        {"", ""},
        {std::string(3, '\0'), "z=3"},
        // 0, 2 and 1 above the smallest, packed 0x02 0x10.
        {"\x05\x07\x06", "m=5,c=AhA="},
        {"\x05\x07", "m=5,b=" + s(base64_encode(str("\x02"), -1))},
        {std::string("\x00\x40", 2), "a=" + s(base64_encode(str("\x00\x40", 2), -1))},
        {"\x10\x1f\x10\x10", "m=16,b=" + s(base64_encode(str("\x0f\x00", 2), -1))},
    };
    // The length is passed along because the bytes may hold zeros.
    for (const row& r : rows)
        EXPECT_EQ(s(histogram_text(str(r.bytes.data(), int(r.bytes.size())))), r.text) << r.text;
}

}  // namespace vq_report_test
