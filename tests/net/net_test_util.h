// Helpers of the network layer's tests: raw addresses from text through the C
// library, a log capture of category GENERAL, and waiting for a descriptor.
#pragma once
#include "core/log.h"
#include "core/str.h"
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>

namespace net_test {

inline std::string text(const str& s) { return std::string(s.data(), size_t(s.length())); }

inline str raw(const char* t) {
    unsigned char b[16];
    if (inet_pton(AF_INET, t, b) == 1) return str(b, 4);
    EXPECT_EQ(inet_pton(AF_INET6, t, b), 1) << t;
    return str(b, 16);
}

// Waits until the descriptor reports one of the events; false after ~5 s.
inline bool wait_for(int fd, short events) {
    pollfd p{fd, events, 0};
    return poll(&p, 1, 5000) > 0 && (p.revents & events) != 0;
}

// Records every GENERAL message (and DNS) of the test's thread.
class log_capture : public ::testing::Test {
protected:
    void SetUp() override {
        log_start();
        for (int c = 0; c < log_category_count; c++) log_set_level(c, str("0"));
        log_set_level(log_general, str("9"));
        log_set_length(-1);
        log_set_duration(str());
        log_set_filename(str());
        log_set_stderr(false);
        clear_log();
    }
    void TearDown() override {
        log_set_level(log_general, str("0"));
        log_end();
    }
    static void clear_log() {
        log_buffer& b = log_buffer_global();
        b.records.clear();
        b.last_text.clear();
        b.repeat_count = 0;
    }
    // All recorded texts, each followed by "|".
    static std::string logged() {
        std::string out;
        for (const auto& r : log_buffer_global().records) out += text(r.text) + "|";
        return out;
    }
    static bool logged_contains(const std::string& part) { return logged().find(part) != std::string::npos; }
};

}  // namespace net_test
