// The timed switch (an entered duration, "true", one word, anything else) and
// the trunk's capture test on it, which clears every non-empty value that is
// off, once, in the row and its file.
#include "calls/timed_switch.h"
#include "config/columns/trunks.h"
#include "config/pcap_mark.h"
#include "core/clock.h"
#include "core/file.h"
#include "storage/table.h"
#include "tests/common/loaded_dir.h"
#include <gtest/gtest.h>
#include <string>

namespace timed_switch_test {

namespace {

str at(int64_t seconds_from_now) {
    return usec_time(uint64_t(int64_t(usec_time::now().v) + seconds_from_now * 1000000)).to_text();
}

std::string text(const str& v) { return std::string(v.data(), size_t(v.length())); }

class trunk_capture_test : public loaded_dir_test {};

TEST_F(trunk_capture_test, an_expired_switch_is_cleared_once) {
    int timed = trunks::rows.new_row(false);
    trunks::rows.set(timed, trunks::pcap, timed_switch_from_duration(str("3600")), false, false);
    EXPECT_TRUE(trunk_capture_is_on(timed));
    int on = trunks::rows.new_row(false);
    trunks::rows.set(on, trunks::pcap, str("true"), false, false);
    int expired = trunks::rows.new_row(false);
    trunks::rows.set(expired, trunks::pcap, at(-1) + str(" 60"), false, false);
    EXPECT_TRUE(trunk_capture_is_on(on));
    EXPECT_EQ(trunks::rows.get(on, trunks::pcap), "true");
    EXPECT_FALSE(trunk_capture_is_on(expired));
    EXPECT_EQ(trunks::rows.get(expired, trunks::pcap), "");
    EXPECT_FALSE(trunk_capture_is_on(expired));
}

TEST_F(trunk_capture_test, switch_table) {
    // 3600 entered: an expiry an hour from now and the 3600 (the form itself
    // is the extension switch's test).
    str hour = timed_switch_from_duration(str("3600"));
    EXPECT_TRUE(text(hour).ends_with(" 3600")) << text(hour);
    EXPECT_EQ(text(timed_switch_from_duration(str("true"))), "true");
    EXPECT_EQ(text(timed_switch_from_duration(str())), "");

    struct row {
        const char* name;
        str value;
        bool on;
        const char* stored_after;   // nullptr: unchanged
    } rows[] = {
        {"an hour entered", hour, true, nullptr},
        {"true", str("true"), true, nullptr},
        {"empty", str(), false, nullptr},
        {"one word (an expiry without duration)", at(3600), false, ""},
        {"run out", at(-5) + str(" 60"), false, ""},
        {"any other word", str("false"), false, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(timed_switch_is_on(r.value), r.on);
        int trunk = trunks::rows.new_row(false);
        trunks::rows.set(trunk, trunks::pcap, r.value, true, false);
        EXPECT_EQ(trunk_capture_is_on(trunk), r.on);
        std::string stored = text(trunks::rows.get(trunk, trunks::pcap));
        EXPECT_EQ(stored, r.stored_after ? r.stored_after : text(r.value));
        // Whatever the test wrote is in the row file too.
        std::string file = text(load_file(str(("trunks/" + std::to_string(trunk) + ".xml").c_str()), false));
        if (r.stored_after) {
            EXPECT_EQ(file.find(text(r.value)), std::string::npos) << file;
        } else if (!r.value.empty()) {
            EXPECT_NE(file.find(text(r.value)), std::string::npos) << file;
        }
    }
}

}  // namespace

}  // namespace timed_switch_test
