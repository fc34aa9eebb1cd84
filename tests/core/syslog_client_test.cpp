/*
 * Pins the text of syslog datagrams and drives a client through a fake transport. syslog_datagram
 * builds one string from level, host, text, domain and a fixed time, and the tests compare it with
 * literals. The name lookups, the transport hooks and the prefix setting are process-wide, so a
 * test that sets them puts them back before it ends.
 */
#include "core/syslog_client.h"
#include "core/str.h"
#include <gtest/gtest.h>
#include <ctime>
#include <string>
#include <vector>

namespace syslog_client_test {

namespace {
std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

tm record_time() {
    tm t{};
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    return t;
}

std::vector<std::string> sent;
str opened;
bool open_ok = true;
bool fake_open(const str& d) { opened = d; return open_ok; }
void fake_send(const str& d) { sent.push_back(s(d)); }

str name_of(int id) { return id == 3 ? str("acme.example.com") : str(); }
str display_of(int id) { return id == 3 ? str("Acme") : str(); }
}  // namespace

TEST(syslog_client, priority_by_level) {
    // The number is 128, facility 16 times 8, plus a severity: level 4 gives 132 and level 7 gives
    // 134. Levels 5 and 6 share 133, and 9 gets the same 135 as 8.
    struct { int level; const char* prio; } cases[] = {
        {0, "<128>"}, {4, "<132>"}, {5, "<133>"}, {6, "<133>"}, {7, "<134>"}, {8, "<135>"}, {9, "<135>"},
    };
    for (auto& c : cases) {
        std::string d = s(syslog_datagram(str(), str("pbx1"), 0, c.level, str("hello"), str(), record_time()));
        EXPECT_EQ(d, std::string(c.prio) + "Jan 05 07:08:09 pbx1 hello") << c.level;
    }
}

TEST(syslog_client, modes_and_attachments) {
    syslog_domain_name.provide(name_of);
    syslog_domain_display_name.provide(display_of);
    // In postfix mode the domain name follows the text in brackets, which stay as () when there is
    // no name. In prefix mode the display name and a colon come before the priority, and another
    // mode adds no name.
    struct { const char* mode; int domain; const char* attach; const char* want; } cases[] = {
        {"postfix", 0, "", "<134>Jan 05 07:08:09 h msg ()"},
        {"postfix", 3, "body", "<134>Jan 05 07:08:09 h msg (acme.example.com) body"},
        {"prefix", 0, "", ": <134>Jan 05 07:08:09 h msg"},
        {"prefix", 3, "", "Acme: <134>Jan 05 07:08:09 h msg"},
        {"other", 3, "att", "<134>Jan 05 07:08:09 h msg att"},
    };
    for (auto& c : cases)
        EXPECT_EQ(s(syslog_datagram(str(c.mode), str("h"), c.domain, 7, str("msg"), str(c.attach), record_time())), c.want)
            << c.mode;
    syslog_domain_name.provide(nullptr);
    syslog_domain_display_name.provide(nullptr);
    tm bad = record_time();
    bad.tm_mon = 12;
    // tm counts months from 0, so 12 is out of range and falls back to Jan. The priority <128>
    // fills the first 5 characters.
    EXPECT_EQ(s(syslog_datagram(str(), str("h"), 0, 0, str("x"), str(), bad)).substr(5, 3), "Jan");
}

TEST(syslog_client, long_datagrams_are_cut_to_1024_bytes) {
    str text('a', 2000);
    EXPECT_EQ(syslog_datagram(str(), str("h"), 0, 1, text, str(), record_time()).length(), 1024);
}

TEST(syslog_client, configure_and_send_through_the_transport) {
    syslog_transport_open.provide(fake_open);
    syslog_transport_send.provide(fake_send);
    syslog_set_prefix_setting(str("postfix"));
    syslog_client c;
    sent.clear();
    open_ok = true;
    c.configure(str("192.0.2.1:1514"));
    EXPECT_TRUE(c.enabled());
    EXPECT_EQ(s(opened), "192.0.2.1:1514");
    c.send(0, 5, str("hello"), str(), record_time());
    ASSERT_EQ(sent.size(), 1u);
    // The priority and the 16 characters of time make 21. The host after them is not set by the
    // test, so only the two ends are compared.
    EXPECT_EQ(sent[0].substr(0, 21), "<133>Jan 05 07:08:09 ");
    EXPECT_EQ(sent[0].substr(sent[0].size() - 9), " hello ()");
    // a destination the transport cannot open leaves the client off
    open_ok = false;
    c.configure(str("syslog.example.com"));
    EXPECT_FALSE(c.enabled());
    c.configure(str());
    EXPECT_FALSE(c.enabled());
    c.send(0, 5, str("not sent"), str(), record_time());
    EXPECT_EQ(sent.size(), 1u);
    syslog_transport_open.provide(nullptr);
    syslog_transport_send.provide(nullptr);
    syslog_set_prefix_setting(str());
}

}  // namespace syslog_client_test
